/*
 * Opens the login's runs, sends their requests, guards their replies, times them out and ends
 * them. StartRun numbers a run, Request and Send set the step deadline and hand the call to
 * invoke_, and callbacks from OnReply and OnFailure act only while their run and phase are
 * current. Tick turns a passed deadline into Fail, which closes the run, asks KeepsSession whether
 * the session survives, and reports last. ReleaseConnection and Cancel end a run without a report.
 */
#include "native_bridge/login/NativeTolvexTcpLogin.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <re2/re2.h>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/login/NativeDateTime.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/InvalidOperationError.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"

namespace Tessaforge {
namespace {

using Protocol = NativeTolvexGameProtocol;

constexpr double NoLimit = std::numeric_limits<double>::infinity();

bool IsScreen(std::string_view method) {
    return method == "consent.present" || method == "account.present_login" || method == "account.present_consent" ||
           method == "account.present_compliance";
}

const NativeTolvexGameTarget& RequireTarget(const std::optional<NativeTolvexGameTarget>& target) {
    if (!target) throw ArgumentError("native_tcp_host_required", "target");
    return *target;
}

bool IsServerError(const std::string& code) {
    static const RE2 pattern(R"(\Aaccount_http_5[0-9]{2}\z)");
    return RE2::FullMatch(code, pattern);
}

}  // namespace

// --- Construction.

NativeTolvexTcpLogin::NativeTolvexTcpLogin(std::optional<NativeTolvexGameTarget> target, NativeAccountInvoke invoke,
                                           NowFunction now, ElapsedFunction elapsed, bool directGame,
                                           bool allowCnCreation)
    : NativeTolvexTcpLogin(std::move(target), std::move(invoke), std::move(now), std::move(elapsed), directGame,
                           allowCnCreation, true, false, false) {}

NativeTolvexTcpLogin::NativeTolvexTcpLogin(std::optional<NativeTolvexGameTarget> target, NativeAccountInvoke invoke,
                                           NowFunction now, ElapsedFunction elapsed, bool directGame,
                                           bool allowCnCreation, bool allowPostLoginConsentUi)
    : NativeTolvexTcpLogin(std::move(target), std::move(invoke), std::move(now), std::move(elapsed), directGame,
                           allowCnCreation, allowPostLoginConsentUi, false, false) {}

NativeTolvexTcpLogin::NativeTolvexTcpLogin(std::optional<NativeTolvexGameTarget> target, NativeAccountInvoke invoke,
                                           NowFunction now, ElapsedFunction elapsed, bool directGame,
                                           bool allowCnCreation, bool allowPostLoginConsentUi, bool combineCnLogin)
    : NativeTolvexTcpLogin(std::move(target), std::move(invoke), std::move(now), std::move(elapsed), directGame,
                           allowCnCreation, allowPostLoginConsentUi, combineCnLogin, false) {}

// The other constructors end here. target_ is the first field declared, so a missing target is
// reported before a missing function.
NativeTolvexTcpLogin::NativeTolvexTcpLogin(std::optional<NativeTolvexGameTarget> target, NativeAccountInvoke invoke,
                                           NowFunction now, ElapsedFunction elapsed, bool directGame,
                                           bool allowCnCreation, bool allowPostLoginConsentUi, bool combineCnLogin,
                                           bool allowGlobalCreation)
    : target_(RequireTarget(target)),
      invoke_(std::move(invoke)),
      now_(std::move(now)),
      elapsed_(std::move(elapsed)),
      directGame_(directGame),
      allowCnCreation_(allowCnCreation),
      allowGlobalCreation_(allowGlobalCreation),
      allowPostLoginConsentUi_(allowPostLoginConsentUi),
      combineCnLogin_(allowCnCreation && combineCnLogin) {
    if (!invoke_) throw ArgumentError("native_tcp_host_required", "invoke");
    if (!now_) throw ArgumentError("native_tcp_host_required", "now");
    if (!elapsed_) throw ArgumentError("native_tcp_host_required", "elapsed");
    const bool global = target_.Market() == "global";
    // This tests the raw combineCnLogin argument: combineCnLogin_ is already false without CN
    // creation and would let a combined request on a global target through.
    if ((allowCnCreation || combineCnLogin) && global) throw ArgumentError("cn_creation_forbidden_in_global", "target");
    if (allowGlobalCreation && !global) throw ArgumentError("global_creation_requires_global_target", "target");
}

std::unique_ptr<NativeTolvexTcpLogin> NativeTolvexTcpLogin::ForGlobalNewAccounts(
    std::optional<NativeTolvexGameTarget> target, NativeAccountInvoke invoke, NowFunction now, ElapsedFunction elapsed,
    bool directGame, bool allowPostLoginConsentUi) {
    return std::unique_ptr<NativeTolvexTcpLogin>(
        new NativeTolvexTcpLogin(std::move(target), std::move(invoke), std::move(now), std::move(elapsed), directGame,
                                 false, allowPostLoginConsentUi, false, true));
}

// --- Properties.

std::string NativeTolvexTcpLogin::OriginalAccount() const { return account_.value_or(""); }

std::int32_t NativeTolvexTcpLogin::Realm() const { return target_.ServerNumber(); }

bool NativeTolvexTcpLogin::Initialized() const { return initialized_; }

bool NativeTolvexTcpLogin::CanRetryDirectGameEntry() const {
    return !busy_ && recoverableSession_ && session_ && acceptedAccount_ && acceptedRole_;
}

std::int64_t NativeTolvexTcpLogin::AccountSessionRemainingSeconds() const {
    if (!session_ || !session_->is_object()) return 0;
    const auto found = session_->find("access_expires_at");
    if (found == session_->end() || !found->is_string()) return 0;
    const auto expiry = NativeDateTime::ReadOffsetDateTime(NativeDateTime::CutFraction(found->get<std::string>()));
    if (!expiry) return 0;
    std::int64_t remaining = 0;
    // Expiry 1000 at now 940 gives 60; at now 1060 the difference is -60 and becomes 0 below. A
    // difference that does not fit 64 bits also counts as no time left.
    if (__builtin_sub_overflow(*expiry, now_(), &remaining)) return 0;
    return std::max<std::int64_t>(0, remaining);
}

bool NativeTolvexTcpLogin::CurrentEntry() const {
    try {
        if (busy_ || !wire_ || !session_) return false;
        // One reading of the clock serves both checks, so ticket and session are judged at the
        // same second. A ticket whose expiry equals now is already over.
        const std::int64_t current = now_();
        if (!(current < expires_)) return false;
        return !Protocol::Access(*session_, target_, current).empty();
    } catch (...) {
        return false;
    }
}

NativeTolvexTcpLogin::Json NativeTolvexTcpLogin::AccountSessionSnapshot() const {
    if (!session_) throw InvalidOperationError(std::string(Protocol::InvalidCode));
    Protocol::Access(*session_, target_, now_());
    return CompactJson::Copy(*session_);
}

// --- Run discipline.

std::int32_t NativeTolvexTcpLogin::StartRun(Failure failure, std::int32_t startPhase) {
    failed_ = std::move(failure);
    busy_ = true;
    phase_ = startPhase;
    ++epoch_;
    deadline_ = elapsed_() + StepSeconds;
    return epoch_;
}

// The run number shuts out answers to an ended run, the phase those to an earlier step of this
// one. busy_ is needed because success leaves epoch_ unchanged.
bool NativeTolvexTcpLogin::Current(std::int32_t expected, std::int32_t expectedPhase) const {
    return busy_ && expected == epoch_ && expectedPhase == phase_;
}

NativeSuccess NativeTolvexTcpLogin::OnReply(std::int32_t run, std::int32_t phase,
                                            std::function<void(const Json&)> handler) {
    return [this, alive = std::weak_ptr<const bool>(alive_), run, phase,
            handler = std::move(handler)](const Json& result) {
        // alive must be tested first: Current reads members, which are gone once the login is
        // destroyed. The weak reference does not prolong the login's life.
        if (alive.expired() || !Current(run, phase)) return;
        handler(result);
    };
}

NativeFailure NativeTolvexTcpLogin::OnFailure(std::int32_t run, std::int32_t phase) {
    return OnFailure(run, phase, [this](const std::string& code) { Fail(code); });
}

NativeFailure NativeTolvexTcpLogin::OnFailure(std::int32_t run, std::int32_t phase,
                                              std::function<void(const std::string&)> handler) {
    return [this, alive = std::weak_ptr<const bool>(alive_), run, phase,
            handler = std::move(handler)](const std::string& code) {
        if (alive.expired() || !Current(run, phase)) return;
        handler(code);
    };
}

void NativeTolvexTcpLogin::Request(const std::string& operation, Json body, const std::string& access,
                                   NativeSuccess success, NativeFailure failure) {
    const bool refresh = operation == "refresh";
    // Set before the call goes out, since an answer may arrive inside it and send the next
    // request; setting the deadline afterwards would overwrite the one that request set.
    deadline_ = elapsed_() + (refresh ? RefreshStepSeconds : StepSeconds);
    Json payload = Json::object();
    payload["operation"] = operation;
    payload["body"] = std::move(body);
    // A refresh authenticates with its refresh token, sent in the body. The
    // native side outside the CN market takes it without any bearer member;
    // every other request carries the member, empty or not.
    if (!(refresh && target_.Market() != "cn" && access.empty())) payload["accessToken"] = access;
    Invoke("account.request", std::move(payload), std::move(success), std::move(failure));
}

void NativeTolvexTcpLogin::Send(const std::string& method, Json data, NativeSuccess success, NativeFailure failure) {
    // A screen waits for the player, so its deadline is infinity, which no finite clock reading in
    // Tick reaches.
    deadline_ = IsScreen(method) ? NoLimit : elapsed_() + StepSeconds;
    Invoke(method, std::move(data), std::move(success), std::move(failure));
}

void NativeTolvexTcpLogin::Invoke(const std::string& method, Json payload, NativeSuccess success,
                                  NativeFailure failure) {
    // The channel reports its own refusals through `failure`; anything it
    // throws means there is no way to the native side at all.
    NativeFailure fallback = failure;
    try {
        // failure is moved into this call, so only the copy made above is still usable in the
        // catch.
        invoke_(method, std::move(payload), std::move(success), std::move(failure));
    } catch (...) {
        fallback("native_transport_unavailable");
    }
}

// --- Ending runs.

void NativeTolvexTcpLogin::Tick() {
    if (!busy_) return;
    const double time = elapsed_();
    if (time >= deadline_) {
        // A creationDeadline_ above 0 marks an open creation window, in which even a step timeout
        // gets the creation code. With a step deadline of 145 and a window ending at 130, the
        // check below ends the run at 130.
        Fail(creationDeadline_ > 0 ? "native_creation_pending_reconciliation" : "native_login_timeout");
        return;
    }
    if (creationDeadline_ > 0 && time >= creationDeadline_) {
        Fail("native_creation_pending_reconciliation");
        return;
    }
    if (creationPoll_ && time >= pollAt_) {
        // The poll is taken out and the field emptied before the call, because the poll may set up
        // the next one, which clearing afterwards would lose.
        auto poll = std::move(creationPoll_);
        creationPoll_ = nullptr;
        poll();
    }
}

bool NativeTolvexTcpLogin::KeepsSession(const std::string& error) const {
    if (!combineCnLogin_ || !session_) return false;
    // A refresh that may have reached the service has likely spent the refresh
    // token: only one the native side vouches it never sent leaves the session
    // usable.
    if (phase_ == 30 || phase_ == 33) return error == "account_refresh_not_sent";
    // These codes tell of a service that was out of reach, too slow or refusing for now, not of a
    // bad session. A 403 counts only from phase 4 on: at phase 1 (consent status) it drops the
    // session, at phase 4 (game authorisation) it keeps it.
    return error == "account_network_unavailable" || error == "native_transport_unavailable" ||
           error == "native_request_timeout" || error == "native_login_timeout" ||
           error == "native_creation_pending_reconciliation" || error == "account_http_429" || IsServerError(error) ||
           (error == "account_http_403" && phase_ >= 4);
}

void NativeTolvexTcpLogin::Fail(const std::string& error) {
    if (!busy_) return;
    // Copied before ClearEntry empties account_ and role_. An accepted identity wins; the current
    // entry's is used only where there is none.
    auto retryAccount = acceptedAccount_ ? acceptedAccount_ : account_;
    auto retryRole = acceptedRole_ ? acceptedRole_ : role_;
    const bool keep = KeepsSession(error);

    recoverableSession_ = keep;
    busy_ = false;
    ++epoch_;
    ClearEntry();
    if (keep) {
        acceptedAccount_ = std::move(retryAccount);
        acceptedRole_ = std::move(retryRole);
    } else {
        AbandonSession();
        acceptedAccount_.reset();
        acceptedRole_.reset();
    }
    renewing_ = false;
    // The callback runs last and from a local, because it may start a new run: StartRun then fills
    // failed_, and clearing it after the call would wipe that run's callback.
    auto failed = std::move(failed_);
    failed_ = nullptr;
    if (failed) failed(error);
}

void NativeTolvexTcpLogin::AbandonSession() {
    // A moved-from optional still has a value, so the reset is what empties session_. That happens
    // before the logout goes out, so a repeated call sends nothing more.
    auto held = std::move(session_);
    session_.reset();
    if (!held) return;
    std::string token;
    try {
        token = Protocol::Text(*held, "access_token");
    } catch (...) {
        return;
    }
    // Fire and forget: the reply is not awaited and a refusal changes nothing.
    try {
        // Request also sets deadline_, which has no effect after Fail, Cancel and
        // ReleaseConnection: they clear busy_ first, so Tick returns before reading it.
        Request(
            "logout", Obj(), token, [](const Json&) {}, [](const std::string&) {});
    } catch (...) {
    }
}

// Leaves the session and the accepted identity to the caller. creationDeadline_ must go back to 0,
// or Tick would end a later run on an old window.
void NativeTolvexTcpLogin::ClearEntry() {
    preparedTicket_.reset();
    wire_.reset();
    account_.reset();
    role_.reset();
    expires_ = 0;
    checkCode_ = 0;
    lobbyClaimed_ = false;
    accountAccepted_ = false;
    gameClaimed_ = false;
    creationPoll_ = nullptr;
    creationDeadline_ = 0;
}

void NativeTolvexTcpLogin::ReleaseConnection() {
    // Worked out before busy_ is cleared below. phase_ keeps its value after a run ends, so 30
    // alone may be left over; only together with busy_ does it mean a refresh in flight.
    const bool keep = combineCnLogin_ && session_ && !(busy_ && phase_ == 30);
    if (keep) {
        // Fills gaps only, and must come before ClearEntry, which empties account_ and role_. With
        // accepted account A and current account B, A stays.
        if (!acceptedAccount_) acceptedAccount_ = account_;
        if (!acceptedRole_) acceptedRole_ = role_;
    }
    busy_ = false;
    ++epoch_;
    failed_ = nullptr;
    renewing_ = false;
    ClearEntry();
    recoverableSession_ = keep;
    if (!keep) {
        acceptedRole_.reset();
        acceptedAccount_.reset();
        AbandonSession();
    }
}

void NativeTolvexTcpLogin::Cancel() {
    acceptedRole_.reset();
    acceptedAccount_.reset();
    renewing_ = false;
    busy_ = false;
    ++epoch_;
    failed_ = nullptr;
    ClearEntry();
    AbandonSession();
}

// --- Helpers.

void NativeTolvexTcpLogin::ObserveAccountSession() {
    // Handlers run inside this call and may come back into the login, even to Cancel, so a caller
    // with more to do must test Current again afterwards.
    if (AccountSessionChanged.HasHandlers()) AccountSessionChanged.Raise();
}

NativeTolvexTcpLogin::Json NativeTolvexTcpLogin::Obj() { return Json::object(); }

NativeTolvexTcpLogin::Json NativeTolvexTcpLogin::Wrapped(const Json& data) {
    Json body = Json::object();
    body["ok"] = true;
    body["data"] = data;
    Json reply = Json::object();
    reply["body"] = std::move(body);
    return reply;
}

// Strict on type as well as value: with expected true, a missing member, the number 1 and the text
// "true" all throw, as does a value that is not an object.
void NativeTolvexTcpLogin::Flag(const Json& value, std::string_view name, bool expected) {
    if (value.is_object()) {
        const auto found = value.find(name);
        if (found != value.end() && found->is_boolean() && found->get<bool>() == expected) return;
    }
    throw InvalidOperationError("native_creation_response_invalid");
}

}  // namespace Tessaforge
