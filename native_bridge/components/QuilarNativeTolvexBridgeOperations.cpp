// The operations of the unified bridge that the downloaded game code calls: sign-in, the
// login line and its renewal, role reports, the payment session, wallet choice and
// checkout, the cashier display and logout. Each checks the bridge's own state first and
// then hands the work to the login, the role reporter or the payment client.

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "native_bridge/components/QuilarNativeTolvexBridge.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/InvalidOperationError.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "native_bridge/roles/NativeTolvexRoleReporter.h"
#include "platform/engine/IoError.h"
#include "platform/engine/Log.h"

namespace Quilar::Harrowmoss::Static {

namespace {

using ::Platform::Engine::Log;
using ::Tessaforge::CompactJson;
using ::Tessaforge::InvalidOperationError;
using ::Tessaforge::NativeTolvexRoleReportException;
using ::Tessaforge::NativeTolvexTcpLogin;
using Protocol = ::Tessaforge::NativeTolvexGameProtocol;
using Completion = ::Platform::Tasks::Completion<bool>;

// The one server the bridge's game target has (the initialisation refuses any other).
constexpr std::int32_t ServerNumber = 1;
// The payment session is renewed when this many seconds or fewer are left on it.
constexpr std::int64_t PaymentSessionMinimumSeconds = 90;

constexpr const char* LoginFailedCode = "native_login_failed";
constexpr const char* PaymentRefreshFailedCode = "native_payment_refresh_failed";
constexpr const char* RoleReportUnavailableCode = "role_report_unavailable";
constexpr const char* GameSessionRequiredCode = "native_payment_game_session_required";
constexpr const char* EntryTemporarilyUnavailableCode = "native_game_entry_temporarily_unavailable";

// What may be written to the log as a failure code: a word of lower-case letters, digits
// and underscores. Anything else (a text from outside, which could be anything up to a
// token) is written as the operation's own default code instead.
std::string LoggedCode(std::string_view code, std::string_view fallback) {
    static const RE2 pattern(R"(\A[a-z][a-z0-9_]{2,100}\z)");
    if (RE2::FullMatch(re2::StringPiece(code.data(), code.size()), pattern)) return std::string(code);
    return std::string(fallback);
}

void Complete(Completion run, bool value) { run.TrySetResult(value); }

std::optional<std::string_view> View(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace

// --- Runs.

bool QuilarNativeTolvexBridge::Holds(const std::optional<Completion>& field, const Completion& run) {
    return field && field->GetTask().SameAs(run.GetTask());
}

bool QuilarNativeTolvexBridge::Release(std::optional<Completion>& field, const Completion& run) {
    if (!Holds(field, run)) return false;
    field.reset();
    return true;
}

bool QuilarNativeTolvexBridge::AccountSessionValid() const {
    if (!login) return false;
    try {
        (void)login->AccountSessionSnapshot();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- Sign-in.

QuilarNativeTolvexBridge::Task<bool> QuilarNativeTolvexBridge::LoginAsync() {
    if (!Ready() || signingIn) return Task<bool>::FromResult(false);
    account.reset();
    gameEntryAccepted = false;

    Completion run(::Platform::Tasks::Continuations::Inline);
    signingIn = run;
    auto task = run.GetTask();
    auto failed = [this, run](const std::string& code) {
        if (!Holds(signingIn, run)) return;
        Log::Warning("[NativeLogin] failed code=" + LoggedCode(code, LoginFailedCode));
        account.reset();
        signingIn.reset();
        Complete(run, false);
    };
    auto ready = [this, run](const std::string& originalAccount, std::int32_t, std::int64_t) {
        if (!Holds(signingIn, run)) return;
        if (!TapAllowsGameplay()) {
            // The player may not play now: nothing of this sign-in may stay.
            CancelEntry();
            Complete(run, false);
            return;
        }
        account = originalAccount;
        signingIn.reset();
        Complete(run, true);
    };
    try {
        login->Login(accountTarget.value_or(Json()), ready, failed);
    } catch (const std::exception&) {
        failed("");
    }
    return task;
}

// --- The login line.

std::string QuilarNativeTolvexBridge::ClaimGameEntry(std::string_view originalAccount) {
    if (!TapAllowsGameplay() || !login) return "";
    return login->ClaimDirectGameEntry(originalAccount, ServerNumber);
}

bool QuilarNativeTolvexBridge::FinishGameEntry(std::string_view originalAccount, std::string_view originalRole) {
    const bool accepted =
        TapAllowsGameplay() && login && login->FinishDirectGameEntry(originalAccount, originalRole);
    gameEntryAccepted = accepted;
    if (!accepted) return false;
    // Payments and role reports lean on the accepted entry: it must come with a session
    // they can use.
    if (!AccountSessionValid()) gameEntryAccepted = false;
    return gameEntryAccepted;
}

std::string QuilarNativeTolvexBridge::GatewayAccessToken() const {
    if (!TapAllowsGameplay() || !account || !login) return "";
    try {
        return Protocol::Text(login->AccountSessionSnapshot(), "access_token");
    } catch (const std::exception&) {
        return "";
    }
}

QuilarNativeTolvexBridge::Task<bool> QuilarNativeTolvexBridge::EnsureGameEntryAsync() {
    if (ensuring) return ensuring->GetTask();
    if (!Ready() || !account || gameEntryAccepted || renewing) return Task<bool>::FromResult(false);

    const std::string expected = *account;
    Completion run(::Platform::Tasks::Continuations::Inline);
    ensuring = run;
    auto task = run.GetTask();
    auto failed = [this, run, expected](const std::string&) {
        if (!Release(ensuring, run)) return;
        CompleteEntryFailure(run, expected);
    };
    auto ready = [this, run, expected](const std::string& originalAccount, std::int32_t serverNumber, std::int64_t) {
        if (!Holds(ensuring, run)) return;
        if (serverNumber == ServerNumber && originalAccount == expected && AccountSessionValid()) {
            ensuring.reset();
            Complete(run, true);
            return;
        }
        // An entry for someone or somewhere else: the session cannot be trusted.
        CancelEntry();
        Complete(run, false);
    };
    try {
        login->EnsureDirectGameEntry(ready, failed);
    } catch (const std::exception&) {
        failed("");
    }
    return task;
}

QuilarNativeTolvexBridge::Task<bool> QuilarNativeTolvexBridge::RenewGameEntryAsync() {
    if (renewing) return renewing->GetTask();
    // After a failure the login kept for a retry, the entry is prepared again rather
    // than renewed: nothing was accepted since.
    if (!gameEntryAccepted && login && login->CanRetryDirectGameEntry()) return EnsureGameEntryAsync();
    if (!Ready() || !account || !gameEntryAccepted) return Task<bool>::FromResult(false);

    gameEntryAccepted = false;
    const std::string expected = *account;
    Completion run(::Platform::Tasks::Continuations::Inline);
    renewing = run;
    auto task = run.GetTask();
    auto failed = [this, run, expected](const std::string&) {
        if (!Release(renewing, run)) return;
        CompleteEntryFailure(run, expected);
    };
    auto ready = [this, run, expected](const std::string& originalAccount, std::int32_t serverNumber, std::int64_t) {
        if (!Release(renewing, run)) return;
        if (serverNumber == ServerNumber && originalAccount == expected) {
            Complete(run, true);
            return;
        }
        CancelEntry();
        Complete(run, false);
    };
    try {
        login->RenewDirectGameEntry(ready, failed);
    } catch (const std::exception&) {
        failed("");
    }
    return task;
}

void QuilarNativeTolvexBridge::CompleteEntryFailure(Completion run, const std::string& expected) {
    // The login's own code stays out of the log here: the game code gets the outcome.
    if (login && login->CanRetryDirectGameEntry()) {
        account = expected;
        run.TrySetError(::Platform::Engine::IoError(EntryTemporarilyUnavailableCode));
        return;
    }
    account.reset();
    run.TrySetResult(false);
}

// --- Role reports.

QuilarNativeTolvexBridge::Task<bool> QuilarNativeTolvexBridge::ReportRoleAsync(std::string roleId,
                                                                               std::optional<std::string> roleName,
                                                                               std::optional<std::string> roleLevel) {
    // Only weak references to the bridge: this frame waits on a request of the bridge's
    // own channel, and holding the bridge would keep the two alive through each other.
    // Nothing of the bridge is touched after the await except through `bridge`.
    const std::weak_ptr<QuilarNativeTolvexBridge> bridge = Self<QuilarNativeTolvexBridge>();
    if (!TapAllowsGameplay() || !gameEntryAccepted || !account || !login || !requests || activity.IsNull()) {
        co_return false;
    }
    const std::weak_ptr<NativeTolvexTcpLogin> expectedLogin = login;
    const std::string expectedAccount = *account;

    bool reported = false;
    std::string failure;
    try {
        const std::string snapshot = CompactJson::Write(login->AccountSessionSnapshot());
        // The report counts only for the session, entry and player it was made for.
        auto current = [bridge, expectedLogin, expectedAccount, snapshot]() -> bool {
            try {
                auto owner = bridge.lock();
                auto made = expectedLogin.lock();
                return owner && made && !owner->IsDestroyed() && owner->TapAllowsGameplay() &&
                       owner->gameEntryAccepted && owner->account == expectedAccount && owner->login == made &&
                       CompactJson::Write(made->AccountSessionSnapshot()) == snapshot;
            } catch (...) {
                return false;
            }
        };
        const auto target =
            Protocol::ReleaseTarget(::Platform::Json::Parse(activity.Call<std::string>("nativeGameTarget")));
        ::Tessaforge::NativeAccountInvoke invoke = [bridge](std::string method, Json payload,
                                                            ::Tessaforge::NativeSuccess success,
                                                            ::Tessaforge::NativeFailure failed) {
            auto owner = bridge.lock();
            if (!owner || !owner->requests) throw InvalidOperationError("native_activity_unavailable");
            owner->requests->Invoke(std::move(method), std::move(payload), std::move(success), std::move(failed));
        };
        auto session = [current, expectedLogin]() -> Json {
            auto made = expectedLogin.lock();
            if (!made || !current()) throw InvalidOperationError("role_report_session_invalid");
            return made->AccountSessionSnapshot();
        };
        const ::Tessaforge::NativeTolvexRoleReporter reporter(target, std::move(invoke), std::move(session),
                                                              [] { return std::int64_t{0}; }, &UtcNowSeconds);
        const std::string serverNumber = std::to_string(target.ServerNumber());
        auto attempt = reporter.PrepareLegacySnapshot(serverNumber, std::nullopt, View(roleName), roleId,
                                                      View(roleLevel));
        auto sent = attempt->SendAsync();
        (void)co_await sent;
        reported = current();
    } catch (const NativeTolvexRoleReportException& error) {
        failure = LoggedCode(error.Code(), RoleReportUnavailableCode);
    } catch (const std::exception&) {
        failure = RoleReportUnavailableCode;
    }
    if (!failure.empty()) Log::Warning("[NativeRoleReport] code=" + failure);
    co_return reported;
}

// --- Payments.

QuilarNativeTolvexBridge::Task<bool> QuilarNativeTolvexBridge::EnsurePaymentSessionAsync() {
    if (paymentRefreshing) return paymentRefreshing->GetTask();
    if (!Ready() || !account || !gameEntryAccepted) return Task<bool>::FromResult(false);
    if (!PaymentSessionNeedsRenewal()) return Task<bool>::FromResult(true);

    const std::string expected = *account;
    Completion run(::Platform::Tasks::Continuations::Inline);
    paymentRefreshing = run;
    auto task = run.GetTask();
    auto failed = [this, run](const std::string& code) {
        if (!Release(paymentRefreshing, run)) return;
        Log::Warning("[NativePaymentSession] stage=failed code=" + LoggedCode(code, PaymentRefreshFailedCode));
        Complete(run, false);
    };
    auto ready = [this, run, expected] {
        if (!Release(paymentRefreshing, run)) return;
        // The player or the entry may have changed while the session was refreshed.
        const bool current = account == expected && gameEntryAccepted && PaymentSessionCurrent();
        Log::Info(current ? "[NativePaymentSession] stage=refreshed" : "[NativePaymentSession] stage=binding-changed");
        Complete(run, current);
    };
    try {
        login->EnsureFreshAccountSession(PaymentSessionMinimumSeconds, ready, failed);
    } catch (const std::exception&) {
        failed("");
    }
    return task;
}

QuilarNativeTolvexBridge::Task<std::string> QuilarNativeTolvexBridge::ChoosePaymentProviderAsync() {
    if (!PaymentSessionCurrent() || !payments) throw InvalidOperationError(GameSessionRequiredCode);
    return payments->ChooseWalletAsync();
}

QuilarNativeTolvexBridge::Task<QuilarNativeTolvexBridge::Json> QuilarNativeTolvexBridge::CheckoutAndLaunchAsync(
    std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor) {
    return CheckoutAndLaunchAsync(std::move(serverPreparedOrder), serverPreparedAmountMinor, "alipay");
}

QuilarNativeTolvexBridge::Task<QuilarNativeTolvexBridge::Json> QuilarNativeTolvexBridge::CheckoutAndLaunchAsync(
    std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor, std::string serverPreparedProvider) {
    if (!TapAllowsGameplay() || !gameEntryAccepted || !payments) throw InvalidOperationError(GameSessionRequiredCode);
    return payments->CheckoutAndLaunchAsync(std::move(serverPreparedOrder), serverPreparedAmountMinor,
                                            std::move(serverPreparedProvider));
}

void QuilarNativeTolvexBridge::SetCashierDisplay(std::optional<std::string_view> product, std::int64_t amountMinor) {
    if (!gameEntryAccepted || activity.IsNull()) return;
    try {
        activity.Call<void>("setNativeCashierDisplay", std::string(product.value_or("")), amountMinor);
    } catch (const std::exception&) {
        Log::Warning("[NativeTolvex] Cashier display unavailable.");
    }
}

// --- Logout.

QuilarNativeTolvexBridge::Task<void> QuilarNativeTolvexBridge::LogoutAsync() {
    // The TapTap state stays: the same device and player may sign in again at once.
    DropSession();
    if (!login) return Task<void>::CompletedTask();

    ::Platform::Tasks::Completion<void> done(::Platform::Tasks::Continuations::Inline);
    auto task = done.GetTask();
    // The account service's answer, whatever it is, only tells when the logout is over:
    // the session is already gone here.
    auto finished = [done]() mutable { done.TrySetResult(); };
    try {
        login->Logout(finished, [finished](const std::string&) mutable { finished(); });
    } catch (const std::exception&) {
        finished();
    }
    return task;
}

}  // namespace Quilar::Harrowmoss::Static
