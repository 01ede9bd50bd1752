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

bool QuilarNativeTolvexBridge::Release(std::optional<Completion>& field, const Completion& run) {
    if (!field || !field->GetTask().SameAs(run.GetTask())) return false;
    field.reset();
    return true;
}

template <class Begin, class OnReady, class OnFailed>
QuilarNativeTolvexBridge::Task<bool> QuilarNativeTolvexBridge::StartRun(std::optional<Completion>& field, Begin start,
                                                                        OnReady ready, OnFailed failed) {
    // What awaits a run resumes from the main loop once the bridge has settled, never in
    // the middle of ending a session: a retry started there would be ended by the rest
    // of that drop (the channel's clearing, the login's cancel).
    Completion run(::Platform::Tasks::Continuations::Asynchronous);
    field = run;
    auto task = run.GetTask();
    auto guardedFailed = [&field, run, failed](const std::string& code) {
        if (!Release(field, run)) return;
        failed(run, code);
    };
    auto guardedReady = [&field, run, ready](const auto&... values) {
        if (!Release(field, run)) return;
        ready(run, values...);
    };
    try {
        start(std::move(guardedReady), guardedFailed);
    } catch (const std::exception&) {
        guardedFailed("");
    }
    return task;
}

void QuilarNativeTolvexBridge::CompleteOrCancel(Completion run, bool trusted) {
    if (!trusted) CancelEntry();
    Complete(std::move(run), trusted);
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
    return StartRun(
        signingIn,
        [this](auto ready, auto failed) {
            login->Login(accountTarget.value_or(Json()), std::move(ready), std::move(failed));
        },
        [this](Completion run, const std::string& originalAccount, std::int32_t, std::int64_t) {
            // When the player may not play now, nothing of this sign-in may stay.
            const bool allowed = TapAllowsGameplay();
            if (allowed) account = originalAccount;
            CompleteOrCancel(std::move(run), allowed);
        },
        [this](Completion run, const std::string& code) {
            Log::Warning("[NativeLogin] failed code=" + LoggedCode(code, LoginFailedCode));
            account.reset();
            Complete(std::move(run), false);
        });
}

// --- The login line.

std::string QuilarNativeTolvexBridge::ClaimGameEntry(std::string_view originalAccount) {
    if (!TapAllowsGameplay() || !login) return "";
    return login->ClaimDirectGameEntry(originalAccount, ServerNumber);
}

bool QuilarNativeTolvexBridge::FinishGameEntry(std::string_view originalAccount, std::string_view originalRole) {
    const bool accepted = TapAllowsGameplay() && login && login->FinishDirectGameEntry(originalAccount, originalRole);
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
    return StartRun(
        ensuring,
        [this](auto ready, auto failed) { login->EnsureDirectGameEntry(std::move(ready), std::move(failed)); },
        [this, expected](Completion run, const std::string& originalAccount, std::int32_t serverNumber, std::int64_t) {
            // An entry for someone or somewhere else cannot be trusted. The line may also be
            // the one at hand, handed back without asking anyone: its session must still
            // validate.
            CompleteOrCancel(std::move(run),
                             serverNumber == ServerNumber && originalAccount == expected && AccountSessionValid());
        },
        [this, expected](Completion run, const std::string&) { CompleteEntryFailure(std::move(run), expected); });
}

QuilarNativeTolvexBridge::Task<bool> QuilarNativeTolvexBridge::RenewGameEntryAsync() {
    if (renewing) return renewing->GetTask();
    // After a failure the login kept for a retry, the entry is prepared again rather
    // than renewed: nothing was accepted since.
    if (!gameEntryAccepted && login && login->CanRetryDirectGameEntry()) return EnsureGameEntryAsync();
    if (!Ready() || !account || !gameEntryAccepted) return Task<bool>::FromResult(false);

    gameEntryAccepted = false;
    const std::string expected = *account;
    return StartRun(
        renewing, [this](auto ready, auto failed) { login->RenewDirectGameEntry(std::move(ready), std::move(failed)); },
        [this, expected](Completion run, const std::string& originalAccount, std::int32_t serverNumber, std::int64_t) {
            // A renewed line comes from an authorisation that has just checked the session;
            // an entry for someone or somewhere else cannot be trusted.
            CompleteOrCancel(std::move(run), serverNumber == ServerNumber && originalAccount == expected);
        },
        [this, expected](Completion run, const std::string&) { CompleteEntryFailure(std::move(run), expected); });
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
        const ::Tessaforge::NativeTolvexRoleReporter reporter(
            target, std::move(invoke), std::move(session), [] { return std::int64_t{0}; }, &UtcNowSeconds);
        const std::string serverNumber = std::to_string(target.ServerNumber());
        auto attempt =
            reporter.PrepareLegacySnapshot(serverNumber, std::nullopt, View(roleName), roleId, View(roleLevel));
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
    return StartRun(
        paymentRefreshing,
        [this](auto ready, auto failed) {
            login->EnsureFreshAccountSession(PaymentSessionMinimumSeconds, std::move(ready), std::move(failed));
        },
        [this, expected](Completion run) {
            // The player or the entry may have changed while the session was refreshed.
            const bool current = account == expected && gameEntryAccepted && PaymentSessionCurrent();
            Log::Info(current ? "[NativePaymentSession] stage=refreshed"
                              : "[NativePaymentSession] stage=binding-changed");
            Complete(std::move(run), current);
        },
        [](Completion run, const std::string& code) {
            Log::Warning("[NativePaymentSession] stage=failed code=" + LoggedCode(code, PaymentRefreshFailedCode));
            Complete(std::move(run), false);
        });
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

    // Resumes its awaiters from the main loop, as the runs do (StartRun).
    ::Platform::Tasks::Completion<void> done(::Platform::Tasks::Continuations::Asynchronous);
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
