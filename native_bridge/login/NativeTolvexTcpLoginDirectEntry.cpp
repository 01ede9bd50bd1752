// What happens to the login line once an authorisation has produced it: the
// hand-out to the game server and the record of its answer (direct mode,
// and the lobby mode of a login built without it), the next entry for the
// same account and role (the current one while it lasts, else a renewal
// that refreshes the account session when its access token has run out,
// re-checks the consents and the compliance where the road needs it and
// authorises the game again), a fresh access token for payments, and the
// logout.
//
// A renewal must come back with the identity the game server accepted: a
// different account or role means the player would silently enter the game
// as somebody else, so the session is given up instead.
//
// Tokens and the login line are never logged; the refresh token travels only
// in the body of its one request.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/login/NativeDateTime.h"
#include "native_bridge/login/NativeLoginChecks.h"
#include "native_bridge/login/NativeTolvexTcpLogin.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"

namespace Tessaforge {
namespace {

using Protocol = NativeTolvexGameProtocol;
using NativeLoginChecks::Holds;
using NativeLoginChecks::Require;

// A current entry is handed back as it is only while it has more than this
// left: the game code still has to reach the game server with it.
constexpr std::int64_t EntryMarginSeconds = 10;
// The bounds of the time a payment may ask the access token to have left.
constexpr std::int64_t MinimumRefreshWindow = 10;
constexpr std::int64_t MaximumRefreshWindow = 300;

// The only lobby reply that carries the account's check code.
constexpr std::int32_t AccountReplyType = 7;

void Tell(const NativeTolvexTcpLogin::Failure& failure, const char* code) {
    if (failure) failure(code);
}

// `later` - `earlier` > `seconds`, for any clock values.
bool MoreThan(std::int64_t later, std::int64_t earlier, std::int64_t seconds) {
    __extension__ typedef __int128 Wide;
    return Wide{later} - Wide{earlier} > Wide{seconds};
}

// The access token's expiry as a renewal reads it: strictly
// "yyyy-MM-ddTHH:mm:ss[.fffffff]" with "Z" or "+hh:mm"/"-hh:mm", after a
// fraction of eight or nine digits was cut to seven. A time without an
// offset is not read: the device's zone says nothing about the service's.
std::optional<std::int64_t> StrictAccessExpiry(const Json& session) {
    std::optional<std::int64_t> expiry;
    Holds([&] {
        expiry = Protocol::Timestamp(NativeDateTime::CutFraction(Protocol::Text(session, "access_expires_at")));
        return true;
    });
    return expiry;
}

}  // namespace

// --- Direct mode: the hand-out and the game server's answer.

std::string NativeTolvexTcpLogin::ClaimDirectGameEntry(std::string_view originalAccount, std::int32_t realm) {
    if (!directGame_ || !CurrentEntry() || gameClaimed_ || !account_ || originalAccount != *account_ ||
        realm != target_.ServerNumber()) {
        return "";
    }
    gameClaimed_ = true;
    return *wire_;
}

bool NativeTolvexTcpLogin::FinishDirectGameEntry(std::string_view originalAccount, std::string_view originalRole) {
    const bool accepted = directGame_ && CurrentEntry() && gameClaimed_ && account_ && role_ &&
                          originalAccount == *account_ && originalRole == *role_;
    if (accepted) {
        acceptedAccount_ = std::string(originalAccount);
        acceptedRole_ = std::string(originalRole);
    }
    // Whatever the server said, this line has been used.
    SpendEntry();
    return accepted;
}

void NativeTolvexTcpLogin::SpendEntry() {
    // A role-creation poll and its window belong to a run in flight, not to a
    // line that was handed out; voiding a line must not stall that run.
    auto poll = std::move(creationPoll_);
    const double window = creationDeadline_;
    ClearEntry();
    if (busy_) {
        creationPoll_ = std::move(poll);
        creationDeadline_ = window;
    }
}

// --- Direct mode: the next entry.

void NativeTolvexTcpLogin::EnsureDirectGameEntry(Ready ready, Failure failure) {
    if (busy_) {
        Tell(failure, "native_login_busy");
        return;
    }
    if (!initialized_ || !directGame_ || !session_) {
        Tell(failure, "native_entry_requires_authenticated_role");
        return;
    }
    if (gameClaimed_) {
        Tell(failure, "native_entry_already_claimed");
        return;
    }
    const auto account = acceptedAccount_ ? acceptedAccount_ : account_;
    const auto role = acceptedRole_ ? acceptedRole_ : role_;
    if (!account || !role) {
        Tell(failure, "native_entry_requires_authenticated_role");
        return;
    }
    if (CurrentEntry() && MoreThan(expires_, now_(), EntryMarginSeconds)) {
        const std::string current = *account_;
        const std::int64_t expiry = expires_;
        if (ready) ready(current, target_.ServerNumber(), expiry);
        return;
    }
    PrepareDirectGameEntry(*account, *role, std::move(ready), std::move(failure));
}

void NativeTolvexTcpLogin::RenewDirectGameEntry(Ready ready, Failure failure) {
    if (busy_) {
        Tell(failure, "native_login_busy");
        return;
    }
    if (!initialized_ || !directGame_ || !session_ || !acceptedAccount_ || !acceptedRole_) {
        Tell(failure, "native_renewal_requires_accepted_role");
        return;
    }
    // The callee changes the accepted identity; it gets values of its own.
    const std::string account = *acceptedAccount_;
    const std::string role = *acceptedRole_;
    PrepareDirectGameEntry(account, role, std::move(ready), std::move(failure));
}

void NativeTolvexTcpLogin::PrepareDirectGameEntry(const std::string& expectedAccount, const std::string& expectedRole,
                                                  Ready ready, Failure failure) {
    const Json previous = CompactJson::Copy(*session_);
    acceptedAccount_ = expectedAccount;
    acceptedRole_ = expectedRole;
    recoverableSession_ = false;
    ClearEntry();
    const std::int32_t run = StartRun(failure, 30);
    renewing_ = true;
    const Renewal renewal{expectedAccount, expectedRole, std::move(ready), std::move(failure)};

    const std::int64_t now = now_();
    const auto expiry = StrictAccessExpiry(previous);
    if (!expiry) {
        Fail("native_account_session_invalid");
        return;
    }
    if (now < *expiry) {
        std::string access;
        if (!Holds([&] {
                access = Protocol::Access(previous, target_, now);
                return true;
            })) {
            Fail("native_account_session_invalid");
            return;
        }
        AuthorizeRenewal(run, access, renewal);
        return;
    }

    const auto token = UsableRefreshToken();
    if (!token) {
        Fail("native_refresh_invalid");
        return;
    }
    RefreshSession(run, 30, previous, *token,
                   [this, run, renewal](const std::string& access) { AuthorizeRenewal(run, access, renewal); });
}

void NativeTolvexTcpLogin::AuthorizeRenewal(std::int32_t run, const std::string& access, const Renewal& renewal) {
    // The combined road checks the consents and the compliance itself, on the
    // service's side (`combineCnLogin_` is only ever set together with CN
    // creation).
    if (combineCnLogin_ && allowCnCreation_) {
        AuthorizeRenewed(run, access, renewal);
        return;
    }
    phase_ = 31;
    CheckRenewalStatus(run, 31, "consent_status", access, &Protocol::AcceptedConsents,
                       "native_consent_document_changed", [this, run, access, renewal] {
                           if (target_.Market() == "global") {
                               AuthorizeRenewed(run, access, renewal);
                               return;
                           }
                           phase_ = 32;
                           CheckRenewalStatus(run, 32, "cn_compliance_status", access, &Protocol::VerifiedCompliance,
                                              "native_compliance_invalid",
                                              [this, run, access, renewal] { AuthorizeRenewed(run, access, renewal); });
                       });
}

void NativeTolvexTcpLogin::CheckRenewalStatus(std::int32_t run, std::int32_t phase, const char* operation,
                                              const std::string& access, bool (*accepted)(const Json&),
                                              const char* code, std::function<void()> next) {
    Request(operation, Obj(), access,
            OnReply(run, phase,
                    [this, accepted, code, next = std::move(next)](const Json& reply) {
                        if (!Holds([&] { return accepted(Protocol::ResponseData(reply)); })) {
                            Fail(code);
                            return;
                        }
                        next();
                    }),
            OnFailure(run, phase));
}

void NativeTolvexTcpLogin::AuthorizeRenewed(std::int32_t run, const std::string& access, const Renewal& renewal) {
    phase_ = 4;
    Authorize(run, access, RenewalCompletion(renewal));
}

NativeTolvexTcpLogin::Ready NativeTolvexTcpLogin::RenewalCompletion(const Renewal& renewal) {
    // Called by the last step of the road with the new entry stored, the run
    // over and `failed_` cleared.
    return [this, renewal](const std::string& account, std::int32_t serverNumber, std::int64_t expiry) {
        renewing_ = false;
        if (account == renewal.Account && role_ && *role_ == renewal.Role) {
            if (renewal.ready) renewal.ready(account, serverNumber, expiry);
            return;
        }
        ClearEntry();
        AbandonSession();
        acceptedAccount_.reset();
        acceptedRole_.reset();
        Tell(renewal.failure, "native_renewal_role_changed");
    };
}

// --- A fresh access token for payments.

void NativeTolvexTcpLogin::EnsureFreshAccountSession(std::int64_t minimumRemainingSeconds, Success ready,
                                                     Failure failure) {
    if (!ready || !failure) throw ArgumentNullError("callback");
    if (minimumRemainingSeconds < MinimumRefreshWindow || minimumRemainingSeconds > MaximumRefreshWindow) {
        failure("native_refresh_window_invalid");
        return;
    }
    if (busy_) {
        failure("native_login_busy");
        return;
    }
    if (!initialized_ || !directGame_ || !session_ || !acceptedAccount_ || !acceptedRole_) {
        failure("native_refresh_requires_accepted_role");
        return;
    }
    if (AccountSessionRemainingSeconds() > minimumRemainingSeconds) {
        if (Holds([&] { return !Protocol::Access(*session_, target_, now_()).empty(); })) {
            ready();
        } else {
            failure("native_account_session_invalid");
        }
        return;
    }
    const auto token = UsableRefreshToken();
    if (!token) {
        failure("native_refresh_invalid");
        return;
    }

    const Json previous = CompactJson::Copy(*session_);
    const std::int32_t run = StartRun(failure, 33);
    renewing_ = true;
    recoverableSession_ = false;
    RefreshSession(run, 33, previous, *token, [this, ready](const std::string&) {
        failed_ = nullptr;
        busy_ = false;
        renewing_ = false;
        recoverableSession_ = true;
        const Success done = ready;
        done();
    });
}

// --- The refresh shared by the renewal and the payment session.

std::optional<std::string> NativeTolvexTcpLogin::UsableRefreshToken() const {
    std::optional<std::string> usable;
    Holds([&] {
        std::string token = Protocol::Text(*session_, "refresh_token");
        const auto expiry = NativeDateTime::ReadOffsetDateTime(
            NativeDateTime::CutFraction(Protocol::Text(*session_, "refresh_expires_at")));
        if (Protocol::IsRefreshToken(token) && expiry && *expiry > now_()) usable = std::move(token);
        return true;
    });
    return usable;
}

void NativeTolvexTcpLogin::RefreshSession(std::int32_t run, std::int32_t phase, const Json& previous,
                                          const std::string& token, std::function<void(const std::string&)> next) {
    auto answered = [this, run, phase, previous, token, next = std::move(next)](const Json& reply) {
        auto refreshed = BindRefresh(reply, previous, token);
        if (!refreshed) {
            Fail("native_refresh_binding_invalid");
            return;
        }
        session_ = std::move(refreshed->Session);
        // The run is still in progress while the handlers see the new session;
        // one of them may end it (a logout, say).
        ObserveAccountSession();
        if (!Current(run, phase)) return;
        next(refreshed->Access);
    };
    Json body = Obj();
    body["refresh_token"] = token;
    // A refresh proves itself with the refresh token alone.
    Request("refresh", std::move(body), "", OnReply(run, phase, std::move(answered)), OnFailure(run, phase));
}

std::optional<NativeTolvexTcpLogin::RefreshedSession> NativeTolvexTcpLogin::BindRefresh(const Json& reply,
                                                                                        const Json& previous,
                                                                                        const std::string& sent) const {
    RefreshedSession refreshed;
    const bool bound = Holds([&] {
        const Json& data = Protocol::ResponseData(reply);
        refreshed.Access = Protocol::Access(data, target_, now_());
        // The same session of the same player, one refresh further on, with a
        // refresh token of its own: anything else is not this session's refresh.
        const Json& next = Protocol::Object(data, "session");
        const Json& before = Protocol::Object(previous, "session");
        Require(Protocol::Text(next, "id") == Protocol::Text(before, "id"));
        Require(Protocol::Text(next, "player_account_id") == Protocol::Text(before, "player_account_id"));
        const std::int64_t generation = Protocol::Integer(before, "generation");
        Require(generation < std::numeric_limits<std::int64_t>::max() &&
                Protocol::Integer(next, "generation") == generation + 1);
        Require(Protocol::Text(data, "refresh_token") != sent);
        refreshed.Session = CompactJson::Copy(data);
        return true;
    });
    if (!bound) return std::nullopt;
    return refreshed;
}

// --- Logout.

void NativeTolvexTcpLogin::Logout(Success success, Failure failure) {
    acceptedAccount_.reset();
    acceptedRole_.reset();
    renewing_ = false;
    busy_ = false;
    ++epoch_;
    // The run in flight is dropped without being told; its late replies fail
    // the run guard.
    failed_ = nullptr;
    ClearEntry();

    auto held = std::move(session_);
    session_.reset();
    if (!held) {
        if (success) success();
        return;
    }
    std::string token;
    if (!Holds([&] {
            token = Protocol::Text(*held, "access_token");
            return true;
        })) {
        Tell(failure, "native_logout_failed");
        return;
    }
    // Not a run: whatever starts next, this answer still goes to its caller.
    Request(
        "logout", Obj(), token,
        [success](const Json&) {
            if (success) success();
        },
        [failure](const std::string& code) {
            if (failure) failure(code);
        });
}

// --- Lobby mode.

std::string NativeTolvexTcpLogin::ClaimLobbyEntry() {
    if (directGame_ || !CurrentEntry() || lobbyClaimed_) return "";
    lobbyClaimed_ = true;
    return *wire_;
}

bool NativeTolvexTcpLogin::AcceptAccountReply(std::string_view original, std::int32_t type,
                                              std::optional<std::string_view> returnedToken, std::int64_t code,
                                              std::int32_t lastRealm) {
    const bool accepted = !directGame_ && CurrentEntry() && lobbyClaimed_ && type == AccountReplyType &&
                          !accountAccepted_ && account_ && original == *account_ && returnedToken &&
                          returnedToken->empty() && code > 0 && (lastRealm == 0 || lastRealm == target_.ServerNumber());
    if (!accepted) {
        // The lobby answered something else for this line: it is void.
        SpendEntry();
        return false;
    }
    checkCode_ = code;
    accountAccepted_ = true;
    return true;
}

std::string NativeTolvexTcpLogin::ClaimGameEntry(std::int32_t realm, std::int64_t code) {
    if (directGame_ || !CurrentEntry() || !accountAccepted_ || gameClaimed_ || realm != target_.ServerNumber() ||
        code != checkCode_) {
        return "";
    }
    gameClaimed_ = true;
    return *wire_;
}

bool NativeTolvexTcpLogin::FinishGameEntry(std::string_view originalRole, std::int32_t result) {
    const bool accepted =
        !directGame_ && CurrentEntry() && result == 0 && gameClaimed_ && role_ && originalRole == *role_;
    SpendEntry();
    return accepted;
}

}  // namespace Tessaforge
