#pragma once

// The login state machine of the native account bridge.
//
// It drives the native account SDK of the app's activity through the native
// request channel: privacy consent and SDK initialisation (Initialize), the
// account login with its consent documents and, in the CN market, the
// compliance screen (Login), then the game authorisation that ends in the
// one-shot login line, the renewal of a direct game entry, the refresh of
// the account session and the logout.
//
// Runs and phases. At most one run is in progress (`busy_`). A run is named
// by the value of `epoch_` when it started, and `phase_` says which step of
// it is waiting for an answer (the table below). Every reply callback is
// built by OnReply/OnFailure with the run number and the phase it was
// issued for, and does nothing at all unless that run is still in progress
// at that phase (Current). `epoch_` only grows: it advances when a run
// starts and when a run is ended by failure or from outside, never when a
// run succeeds. So a late native answer can never act on a newer run.
//
//   phase  step                                          in flight                      limit
//   0      Initialize: privacy consent                   "consent.present"              none
//          Login: account screen (or the kept session)   "account.present_login"        none
//   1      Initialize: SDK initialisation                "sdk.init"                     45 s
//          Login: session accepted; consent status       "consent_status"               45 s
//   2      Login: consents checked; consent screen       "account.present_consent"      none
//   3      Login: consents accepted; CN compliance       "account.present_compliance"   none
//   4      authorisation: context, or combined road      "game_context"/"game_prepare"  45 s
//   5      separate road: role grant                     "game_role"                    45 s
//   6      separate road: policy grant                   "game_policy"                  45 s
//   7      separate road: authorisation                  "game_authorize"               45 s
//   8      separate road: ticket checked; stays          none                           none
//   20     native road: policy grant                     "game_policy"                  45 s
//   21     native road: role lookup (and its polls)      "game_role"                    45 s
//   22     native road: authorisation; stays             "game_authorize"               45 s
//   23     role creation: eligibility                    "game_creation_eligibility"    45 s
//   24     role creation: authorisation                  "game_creation_authorize"      45 s
//   25     combined road finished                        none                           none
//   30     direct-entry renewal: session refresh         "refresh"                      95 s
//   31     renewal: consent status                       "consent_status"               45 s
//   32     renewal: CN compliance status                 "cn_compliance_status"         45 s
//   33     refresh for a fresh access token              "refresh"                      95 s
//
// Phase 4 is always set by the caller of Authorize, never by Authorize.
// The step limit is the login's own deadline on the request clock, set when
// the request is sent; the channel's shorter limits (30 s, 90 s for
// "refresh", none for the screens) normally end a request first, and this
// deadline is the backstop.
//
// What it keeps. Every document it holds (the session, the login ticket, the
// screen target) is a private deep copy made through the compact JSON text,
// never the reply object the channel handed over. After a failure nothing
// survives but `initialized_` and what Fail decides to keep. No token, login
// line or grant is ever logged.
//
// Time comes only from the `now` (UTC, Unix seconds: token and ticket
// validity) and `elapsed` (request clock, seconds: deadlines) functions it is
// given.
//
// Threading: main thread only. Replies may arrive synchronously inside the
// call that sent the request (the channel's refusals, a resumed session), so
// a step sets its phase before it sends, and sending is its last action.
// Only adding and removing event handlers is safe from other threads.
//
// Where the members are defined:
//   NativeTolvexTcpLogin.cpp            constructors, properties, run discipline,
//                                       Request/Send, Tick, Fail, session keeping,
//                                       ReleaseConnection, Cancel, snapshot
//   NativeTolvexTcpLoginAccount.cpp     Initialize, Login
//   NativeTolvexTcpLoginAuthorize.cpp   Authorize and the separate road,
//                                       AuthorizeAccountSession, the checks of
//                                       the role grant and the login ticket
//                                       that every road shares
//   NativeTolvexTcpLoginNative.cpp      the combined and native roads, role
//                                       creation and its poll
//   NativeTolvexTcpLoginDirectEntry.cpp the login line's hand-out (direct and
//                                       lobby mode), renewal, refresh, logout

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native_bridge/channel/NativeAccountInvoke.h"
#include "native_bridge/login/NativeLoginEvent.h"
#include "native_bridge/protocol/NativeTolvexGameTarget.h"
#include "platform/json/Json.h"

namespace Tessaforge {

// Tests reach the run state (phase, deadline, the current entry) through it.
class NativeTolvexTcpLoginTestAccess;

class NativeTolvexTcpLogin final {
public:
    using Json = Platform::Json::Value;
    using NowFunction = std::function<std::int64_t()>;
    using ElapsedFunction = std::function<double()>;
    using Success = std::function<void()>;
    using Failure = std::function<void(const std::string& code)>;
    // The end of a game authorisation: the original account, the server
    // number and the ticket's expiry in Unix seconds.
    using Ready = std::function<void(const std::string& account, std::int32_t serverNumber, std::int64_t expiry)>;
    // The end of AuthorizeAccountSession: the login ticket and its expiry.
    using TicketReady = std::function<void(const Json& ticket, std::int64_t expiry)>;

    // Step limits of the login itself, in seconds of the request clock.
    static constexpr double StepSeconds = 45;
    static constexpr double RefreshStepSeconds = 95;

    // Every constructor throws ArgumentError with the code as its message:
    // "native_tcp_host_required" when `target`, `invoke`, `now` or `elapsed`
    // is missing; "cn_creation_forbidden_in_global" when CN creation or the
    // combined road is asked for on a "global" target. The combined road exists
    // only together with CN creation: `combineCnLogin` is kept as
    // allowCnCreation && combineCnLogin.
    NativeTolvexTcpLogin(std::optional<NativeTolvexGameTarget> target, NativeAccountInvoke invoke, NowFunction now,
                         ElapsedFunction elapsed, bool directGame, bool allowCnCreation);
    NativeTolvexTcpLogin(std::optional<NativeTolvexGameTarget> target, NativeAccountInvoke invoke, NowFunction now,
                         ElapsedFunction elapsed, bool directGame, bool allowCnCreation, bool allowPostLoginConsentUi);
    NativeTolvexTcpLogin(std::optional<NativeTolvexGameTarget> target, NativeAccountInvoke invoke, NowFunction now,
                         ElapsedFunction elapsed, bool directGame, bool allowCnCreation, bool allowPostLoginConsentUi,
                         bool combineCnLogin);

    // A login that may create the first role of a new account on a "global"
    // target (no CN creation, no combined road). Throws as the constructors do,
    // and ArgumentError("global_creation_requires_global_target") for a target
    // of another market.
    static std::unique_ptr<NativeTolvexTcpLogin> ForGlobalNewAccounts(std::optional<NativeTolvexGameTarget> target,
                                                                      NativeAccountInvoke invoke, NowFunction now,
                                                                      ElapsedFunction elapsed, bool directGame,
                                                                      bool allowPostLoginConsentUi);

    // Reply callbacks in the channel refer to the login: the channel must be
    // cleared, or outlived by the login, before the login goes. (Callbacks
    // that arrive after it is gone anyway do nothing.)
    NativeTolvexTcpLogin(const NativeTolvexTcpLogin&) = delete;
    NativeTolvexTcpLogin& operator=(const NativeTolvexTcpLogin&) = delete;
    ~NativeTolvexTcpLogin() = default;

    // --- Properties.

    // The original account of the current entry, or "".
    std::string OriginalAccount() const;
    // The target's server number.
    std::int32_t Realm() const;
    bool Initialized() const;
    // Idle, with a session kept for reuse and the identity to retry it with.
    bool CanRetryDirectGameEntry() const;
    // Whole seconds the held access token has left; 0 without a session or a
    // readable "access_expires_at".
    std::int64_t AccountSessionRemainingSeconds() const;
    // Idle, holding a login line whose ticket has not expired, with a session
    // that still validates.
    bool CurrentEntry() const;

    // --- Events.

    // A new account session was stored (also when a kept session is accepted
    // again). Not raised when the session is dropped.
    NativeLoginEvent AccountSessionChanged;
    // Raised right after the account session of a Login is accepted, on a
    // login built for the combined road in direct mode.
    NativeLoginEvent AccountAuthenticated;

    // --- Operations.

    // Privacy consent, then SDK initialisation. "native_login_busy" at once
    // while a run is in progress. May be called again after a failure.
    void Initialize(Success success, Failure failure);
    // Signs the player in: the login screen (or the session kept by an
    // earlier failure), the consent documents, the CN compliance screen, then
    // the game authorisation, which ends in `ready`. At once and without any
    // change: "native_login_busy", "native_init_required",
    // "native_account_target_invalid".
    void Login(const Json& accountTarget, Ready ready, Failure failure);
    // Once per frame: ends a run whose step deadline or creation window has
    // passed, and fires a pending role-lookup poll.
    void Tick();
    // A deep copy of the held session after it passed the session validator
    // for the target at `now`; throws InvalidOperationError without a valid one.
    Json AccountSessionSnapshot() const;
    // The game entry was released or the bridge is going: ends the run in
    // flight without calling it back. On the combined road the session is kept
    // for a retry (unless a renewal's refresh was in flight); otherwise it is
    // abandoned.
    void ReleaseConnection();
    // The session ended: ends the run in flight without calling it back and
    // abandons the session.
    void Cancel();

    // Authorises a session the caller already holds, without consents or
    // screens, on whichever road this login takes, and hands back a deep copy
    // of the login ticket with its expiry instead of a login line: nothing is
    // left to claim afterwards. `mayCreate` false: the run never creates a
    // role. At once and without any change: "native_login_busy",
    // "native_account_session_invalid". The run's own failures reach `failure`
    // as those of a Login do.
    void AuthorizeAccountSession(const Json& accountSession, bool mayCreate, TicketReady ready, Failure failure);

    // --- The login line after an authorisation (NativeTolvexTcpLoginDirectEntry.cpp).
    //
    // Direct mode (the bridge's): an authorisation leaves a current entry;
    // ClaimDirectGameEntry hands its line out once, FinishDirectGameEntry
    // records the game server's answer and spends the line, and
    // EnsureDirectGameEntry or RenewDirectGameEntry produce the next one. The
    // accepted identity (account and role) lasts until Logout, Cancel, a new
    // Login, an abandoned session or a renewal that came back with another
    // role.

    // The login line, for the entry's original account and the target's
    // server number, while it is current and not claimed yet; "" otherwise,
    // with nothing changed.
    std::string ClaimDirectGameEntry(std::string_view originalAccount, std::int32_t realm);
    // The game server accepted the claimed line for this account and role:
    // true, and that identity is the one later entries must keep. Any other
    // call gives false and leaves the accepted identity alone. Either way the
    // line is spent.
    bool FinishDirectGameEntry(std::string_view originalAccount, std::string_view originalRole);
    // The current entry at once while it has more than 10 s left; otherwise a
    // renewal for the accepted identity (or the current entry's account and
    // role when none was accepted yet). At once: "native_login_busy",
    // "native_entry_requires_authenticated_role" (not initialised, not direct
    // mode, no session, no identity), "native_entry_already_claimed" (the line
    // is out and not finished).
    void EnsureDirectGameEntry(Ready ready, Failure failure);
    // Always a renewal for the accepted identity, even over a current or
    // claimed entry (which it voids). At once: "native_login_busy",
    // "native_renewal_requires_accepted_role".
    //
    // A renewal refreshes the session first when its access token has expired,
    // checks consents and (CN) compliance unless the combined road does, and
    // authorises the game again, never creating a role. It ends in `ready` only
    // for the same account and role; another one abandons the session and
    // fails with "native_renewal_role_changed". Its other failures end the
    // run as any run's do (Fail), with "native_account_session_invalid",
    // "native_refresh_invalid", "native_refresh_binding_invalid",
    // "native_consent_document_changed", "native_compliance_invalid", the
    // channel's codes or those of the authorisation.
    void RenewDirectGameEntry(Ready ready, Failure failure);
    // `ready` once the access token has more than `minimumRemainingSeconds`
    // (10 to 300) left, refreshing the session when it has not; the current
    // entry stays as it is. Null callbacks throw ArgumentNullError("callback").
    // At once: "native_refresh_window_invalid", "native_login_busy",
    // "native_refresh_requires_accepted_role" (no session or no accepted
    // identity), "native_account_session_invalid" (time enough, but the
    // session no longer validates), "native_refresh_invalid" (no usable
    // refresh token). The refresh itself fails with
    // "native_refresh_binding_invalid" or the channel's code.
    void EnsureFreshAccountSession(std::int64_t minimumRemainingSeconds, Success ready, Failure failure);
    // Ends the run in flight without calling it back, forgets the accepted
    // identity and the entry, drops the session and logs it out with the
    // account service: `success` at once without a session, else on any
    // answer; `failure` with the channel's code, or "native_logout_failed"
    // when the session has no readable access token. The session is gone
    // locally either way.
    void Logout(Success success, Failure failure);

    // Lobby mode (a login built without direct mode; each refuses in direct
    // mode): the line goes to the lobby once, the lobby's account reply (type
    // 7, no returned token, a positive check code, the last realm 0 or this
    // server) is accepted once, the line goes to the game server once for that
    // check code, and the game server's answer spends it. A refused account
    // reply or game answer voids the entry; the claims change nothing when
    // they refuse. Lobby mode records no accepted identity.
    std::string ClaimLobbyEntry();
    // `returnedToken` none stands for a null text, which is refused.
    bool AcceptAccountReply(std::string_view original, std::int32_t type, std::optional<std::string_view> returnedToken,
                            std::int64_t code, std::int32_t lastRealm);
    std::string ClaimGameEntry(std::int32_t realm, std::int64_t code);
    bool FinishGameEntry(std::string_view originalRole, std::int32_t result);

private:
    friend class NativeTolvexTcpLoginTestAccess;

    NativeTolvexTcpLogin(std::optional<NativeTolvexGameTarget> target, NativeAccountInvoke invoke, NowFunction now,
                         ElapsedFunction elapsed, bool directGame, bool allowCnCreation, bool allowPostLoginConsentUi,
                         bool combineCnLogin, bool allowGlobalCreation);

    // --- Run discipline (NativeTolvexTcpLogin.cpp).

    // Opens a run: `failed_` = failure, busy, the starting phase, the next
    // epoch and a step deadline of StepSeconds. Returns the run's number.
    std::int32_t StartRun(Failure failure, std::int32_t startPhase);
    // Whether run `expected` is in progress at phase `expectedPhase`.
    bool Current(std::int32_t expected, std::int32_t expectedPhase) const;
    // A success callback that calls `handler` only while `run` is current at
    // `phase`; a stale result does nothing.
    NativeSuccess OnReply(std::int32_t run, std::int32_t phase, std::function<void(const Json&)> handler);
    // A failure callback that passes the code to Fail unchanged while `run` is
    // current at `phase`.
    NativeFailure OnFailure(std::int32_t run, std::int32_t phase);
    // The same with a handler of its own for the code.
    NativeFailure OnFailure(std::int32_t run, std::int32_t phase, std::function<void(const std::string&)> handler);

    // One account-service operation ("account.request"); sets the step
    // deadline (RefreshStepSeconds for "refresh", else StepSeconds).
    void Request(const std::string& operation, Json body, const std::string& access, NativeSuccess success,
                 NativeFailure failure);
    // Any other native account method; no step deadline for the four screens.
    void Send(const std::string& method, Json data, NativeSuccess success, NativeFailure failure);
    void Invoke(const std::string& method, Json payload, NativeSuccess success, NativeFailure failure);

    // Ends the run in flight with `error` and decides about the session.
    void Fail(const std::string& error);
    bool KeepsSession(const std::string& error) const;
    // Drops the session and sends a "logout" for it without waiting.
    void AbandonSession();
    // Resets the current entry (`pollAt_` stays).
    void ClearEntry();
    void ObserveAccountSession();

    static Json Obj();
    // {"body": {"ok": true, "data": data}}: one member of a combined reply in
    // the form the reply validators read.
    static Json Wrapped(const Json& data);
    // Throws InvalidOperationError("native_creation_response_invalid") unless
    // the member `name` of `value` is a boolean equal to `expected`.
    static void Flag(const Json& value, std::string_view name, bool expected);

    // --- Initialize and Login (NativeTolvexTcpLoginAccount.cpp).

    bool AccountTargetValid(const Json& accountTarget) const;
    void ConsentPresented(std::int32_t run, const Json& result, const Success& success);
    void SdkInitialized(std::int32_t run, const Json& result, const Success& success);
    void SessionStep(std::int32_t run, const Json& result, const Json& accountTarget, const Ready& ready);
    void ConsentStatusStep(std::int32_t run, const Json& reply, const std::string& access, const Json& screen,
                           const Ready& ready);
    void ConsentStep(std::int32_t run, const Json& document, const std::string& access, const Json& screen,
                     const Ready& ready);
    void ComplianceStep(std::int32_t run, const Json& result, const std::string& access, const Ready& ready);

    // --- Game authorisation (NativeTolvexTcpLoginAuthorize.cpp).

    // The role grant of an authorisation with what its payload names: the
    // original account and its role on the game server.
    struct OriginalRole {
        Json Grant;
        std::string Account;
        std::string Role;
    };

    // The authorisation step of a run that has set phase 4: the combined road
    // when this login is built for it; otherwise the game context, then the
    // native road when role creation is allowed, else the separate road.
    // Ends in `ready` (with the entry stored, `failed_` cleared, not busy) or
    // in Fail.
    void Authorize(std::int32_t run, const std::string& access, Ready ready);
    void ContextStep(std::int32_t run, const Json& reply, const std::string& access, const Ready& ready);
    void RoleStep(std::int32_t run, const Json& reply, const std::string& access, const Json& context,
                  const Ready& ready);
    void PolicyStep(std::int32_t run, const Json& reply, const std::string& access, const Json& context,
                    const OriginalRole& role, const Ready& ready);
    // The phases of a "game_authorize" step: the one it is sent and guarded
    // at, and the one its accepted answer moves the run to.
    struct TicketPhases {
        std::int32_t Sent;
        std::int32_t Accepted;
    };
    // The separate road moves on to 8 with the ticket; the native road stays
    // at 22.
    static constexpr TicketPhases SeparateRoadTicket{7, 8};
    static constexpr TicketPhases NativeRoadTicket{22, 22};
    // Sends "game_authorize" with the role and policy grants at
    // `phases.Sent`. Its answer moves the run to `phases.Accepted`, must be
    // the login ticket for the role's account, and ends the road.
    void RequestTicket(std::int32_t run, TicketPhases phases, const std::string& access, const OriginalRole& role,
                       const Json& policy, const Ready& ready);
    void TicketStep(const Json& reply, std::int32_t acceptedPhase, const OriginalRole& role, const Ready& ready);

    // Runs `check`; when it throws, ends the run with `code` and returns false.
    bool Checked(const std::function<void()>& check, const char* code);
    // The policy grant of a "game_policy" reply (or of the policy member of a
    // combined answer), checked against `context`; a deep copy.
    Json ReadPolicy(const Json& reply, const Json& context) const;
    // The account forms a role grant may name outside the "global" market.
    enum class CnAccounts {
        // A non-zero unsigned 64-bit decimal only.
        NumericOnly,
        // That, or "tolvex_c_" + the context's regional identity.
        NumericOrRegional,
    };
    // The role grant of a "game_role" reply (or of the role member of a
    // combined answer) with its account and role, checked against `context`
    // at `now`. The account must be "tolvex_g_" + the context's regional
    // identity on a "global" target; elsewhere one of `cnAccounts`. The role
    // must be a positive signed 64-bit decimal. Throws on any mismatch.
    OriginalRole ReadOriginalRole(const Json& reply, const Json& context, std::int64_t now,
                                  CnAccounts cnAccounts) const;
    // Takes the login ticket of a "game_authorize" reply for `account`: the
    // held session must still validate, the ticket too and name `account`,
    // and its login line must fit. Sets `expires_`, `preparedTicket_` and
    // `wire_`; throws on any mismatch.
    void AcceptTicket(const Json& reply, const std::string& account, std::int64_t now);
    // The successful end of every road once the ticket is taken: the entry's
    // account and role, the run over, then `ready`.
    void FinishAuthorization(const OriginalRole& role, const Ready& ready);

    // --- Combined and native roads, role creation (NativeTolvexTcpLoginNative.cpp).

    void PrepareNative(std::int32_t run, const std::string& access, Ready ready);
    void PreparationStep(std::int32_t run, const Json& reply, const std::string& access, const Ready& ready);
    void AuthorizeNative(std::int32_t run, const std::string& access, const Json& context, Ready ready);
    // What a role lookup that finds no role does next.
    enum class MissingRole {
        // Asks for the creation of the player's first role.
        RequestCreation,
        // Looks again a second later (a renewal, or a creation under way).
        PollAgain,
    };
    void LookupNativeRole(std::int32_t run, const std::string& access, const Json& context, const Json& policy,
                          Ready ready, MissingRole missing);
    void LookupFailed(std::int32_t run, const std::string& access, const Json& context, const Json& policy,
                      const Ready& ready, MissingRole missing);
    void RequestNativeCreation(std::int32_t run, const std::string& access, const Json& context, const Json& policy,
                               Ready ready);
    void PermitStep(std::int32_t run, const Json& reply, const std::string& access, const Json& context,
                    const Json& policy, const Ready& ready);
    // The eligibility grant of a "game_creation_eligibility" reply.
    Json Eligibility(const Json& reply, const Json& context) const;
    // The expiry (Unix seconds) of the creation permit of a
    // "game_creation_authorize" reply; throws unless the permit is for this
    // target, authorises creation only and lapses within 30 s after `now`.
    std::int64_t CreationPermitExpiry(const Json& reply, std::int64_t now) const;

    // --- The login line after an authorisation (NativeTolvexTcpLoginDirectEntry.cpp).

    // The identity a renewal must come back with, and whom it reports to.
    struct Renewal {
        std::string Account;
        std::string Role;
        Ready ready;
        Failure failure;
    };
    // An accepted refresh answer: a deep copy of the new session and its
    // access token.
    struct RefreshedSession {
        Json Session;
        std::string Access;
    };

    // The renewal run shared by Ensure- and RenewDirectGameEntry: phase 30,
    // then the refresh when the access token has expired, then
    // AuthorizeRenewal. The caller holds a session and is not busy.
    void PrepareDirectGameEntry(const std::string& expectedAccount, const std::string& expectedRole, Ready ready,
                                Failure failure);
    // The combined road at once; otherwise "consent_status" (phase 31), then
    // on CN "cn_compliance_status" (phase 32), then the authorisation.
    void AuthorizeRenewal(std::int32_t run, const std::string& access, const Renewal& renewal);
    // `operation` at `phase` of `run`; its data must pass `accepted`, else the
    // run ends with `code`; then `next`.
    void CheckRenewalStatus(std::int32_t run, std::int32_t phase, const char* operation, const std::string& access,
                            bool (*accepted)(const Json&), const char* code, std::function<void()> next);
    // Phase 4 and the authorisation, ending in RenewalCompletion.
    void AuthorizeRenewed(std::int32_t run, const std::string& access, const Renewal& renewal);
    // The `ready` the renewal hands to Authorize: the same identity, or the
    // session given up.
    Ready RenewalCompletion(const Renewal& renewal);
    // The held session's refresh token when it has its form and its
    // "refresh_expires_at" is still ahead; none otherwise.
    std::optional<std::string> UsableRefreshToken() const;
    // "refresh" with {"refresh_token": token} at `phase` of `run`, which held
    // `previous`. A bound answer is stored (a deep copy), AccountSessionChanged
    // is raised and, while the run is still current, `next` gets the new
    // access token; an unbound one ends the run with
    // "native_refresh_binding_invalid", a failure with the channel's code.
    void RefreshSession(std::int32_t run, std::int32_t phase, const Json& previous, const std::string& token,
                        std::function<void(const std::string& access)> next);
    // The refresh answer when it is a valid session that continues `previous`:
    // the same session id and player, the next generation, another refresh
    // token than `sent`. None otherwise.
    std::optional<RefreshedSession> BindRefresh(const Json& reply, const Json& previous, const std::string& sent) const;
    // ClearEntry for a line that was handed out and is now void; the
    // role-creation poll and window of a run in flight stay.
    void SpendEntry();

    // --- Fields.

    NativeTolvexGameTarget target_;
    NativeAccountInvoke invoke_;
    NowFunction now_;
    ElapsedFunction elapsed_;
    bool directGame_;
    bool allowCnCreation_;
    bool allowGlobalCreation_;
    bool allowPostLoginConsentUi_;
    bool combineCnLogin_;

    std::function<void()> creationPoll_;
    double pollAt_ = 0;
    double creationDeadline_ = 0;
    std::optional<Json> session_;
    std::optional<Json> preparedTicket_;
    std::optional<std::string> acceptedAccount_;
    std::optional<std::string> acceptedRole_;
    bool renewing_ = false;
    bool recoverableSession_ = false;
    std::optional<std::string> wire_;
    std::optional<std::string> account_;
    std::optional<std::string> role_;
    std::int64_t expires_ = 0;
    std::int64_t checkCode_ = 0;
    std::int32_t epoch_ = 0;
    std::int32_t phase_ = 0;
    bool busy_ = false;
    bool initialized_ = false;
    bool lobbyClaimed_ = false;
    bool accountAccepted_ = false;
    bool gameClaimed_ = false;
    double deadline_ = 0;
    Failure failed_;

    // Reply callbacks hold a weak reference to this, so that one arriving
    // after the login is gone does nothing.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace Tessaforge
