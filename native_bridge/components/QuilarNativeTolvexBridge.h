#pragma once
// The unified native bridge: the one engine component through which the launcher's SDK
// gate and the downloaded game code reach the native account, payment and compliance
// SDKs of the app's Android activity.
//
// It owns the request channel to the activity, the login state machine, the CN payment
// client and the TapTap lifecycle state, receives the activity's engine messages and
// drives all of them from its per-frame update. It sits on the engine object
// "VanTorSDKBridge", which the publisher SDK bridge shares; the activity addresses its
// messages to that object by method name.
//
// Life of a session: InitializeAsync makes the bridge ready (privacy consent and SDK
// start on the native side); a sign-in sets the account; the game server accepting the
// login line sets the accepted entry; the session ends through OnLogoutSuccess (the
// native side's message, or the per-frame check of the TapTap state), CancelEntry or a
// logout.
//
// Runs and completions. Every awaitable operation of this component is a run held in a
// field (`initializing`, `signingIn`, ...) while it is in flight; none means no run of
// that kind. Completions are plain (continuations may run inline, inside the native
// message that completed them) and "try": a second completion does nothing. A field is
// cleared before its completion is completed, so a continuation may start the next run.
//
// Two clocks. `clock` never stops and times the TapTap gate, which must keep counting in
// the background; `requestClock` stops while the app is paused, so that request and
// login deadlines never expire while the player is away.
//
// Threading: main thread only, except OnNativeTapLifecycle, which the native side may
// call from any thread; it touches only the TapTap queue (under its lock) and the
// invalid-binding flag. Subscribing to the events is safe from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "native_bridge/channel/NativeClientRequestBook.h"
#include "native_bridge/compliance/NativeTapLifecycleState.h"
#include "native_bridge/components/BridgeEvent.h"
#include "native_bridge/login/NativeTolvexTcpLogin.h"
#include "native_bridge/payment/NativeCnPayment.h"
#include "platform/engine/Object.h"
#include "platform/engine/Stopwatch.h"
#include "platform/java/Java.h"
#include "platform/json/Json.h"
#include "platform/task/Task.h"

namespace Quilar::Harrowmoss::Static {

// Tests reach the session fields (account, accepted entry, the login) through it.
class QuilarNativeTolvexBridgeTestAccess;

class QuilarNativeTolvexBridge final : public ::Platform::Engine::Component {
public:
    using Json = ::Platform::Json::Value;
    template <class T>
    using Task = ::Platform::Tasks::Task<T>;

    // The build profile that selects this bridge.
    static constexpr std::string_view Profile = "Unified_CN_Native";
    // The engine object the activity addresses its messages to.
    static constexpr const char* BridgeObjectName = "VanTorSDKBridge";
    // TapTap lifecycle messages waiting for the main thread, and the longest one taken,
    // in UTF-16 code units.
    static constexpr std::size_t MaxTapEvents = 32;
    static constexpr std::size_t MaxTapEventLength = 1024;

    QuilarNativeTolvexBridge();
    ~QuilarNativeTolvexBridge() override;

    // True only for the profile "Unified_CN_Native" exactly (none and every other text,
    // also in another letter case, give false).
    static bool Requested(std::optional<std::string_view> profile);
    // The registered live component; otherwise the component of the object
    // "VanTorSDKBridge" (found or created, kept across scene loads), added when missing.
    static ::Platform::Engine::Ref<QuilarNativeTolvexBridge> GetOrCreate();

    // The SDK gate: checks the process configuration and the activity's account mode,
    // targets and client version, builds the login and the payment client, and starts
    // the native privacy consent and SDK start. True when the native side is ready,
    // false for every refusal and failure; the task never fails and has no time limit of
    // its own (the consent dialog waits for the user). A second call while a run is in
    // flight gives the same task; a call once the login is initialised gives true at
    // once without any native call; a call after false starts afresh.
    Task<bool> InitializeAsync();

    // A login exists and is initialised.
    bool Ready() const;
    // A player is signed in.
    bool SignedIn() const;
    // The signed-in player's original account, or "".
    std::string OriginalAccount() const;
    // Play is allowed, the game server accepted the entry, a player is signed in and the
    // account session has more than 10 seconds left.
    bool PaymentSessionCurrent() const;
    // Not current, or 90 seconds or less left on the account session.
    bool PaymentSessionNeedsRenewal() const;

    // Raised when the session ends (OnLogoutSuccess). A failing handler is not caught.
    BridgeEvent SessionEnded;
    // Raised when the login reports an authenticated account. A failing handler is
    // logged and does not disturb the login.
    BridgeEvent AccountAuthenticated;

    // --- The activity's engine messages.

    // A result envelope for the request channel.
    void OnUnifiedSdkResult(std::optional<std::string_view> raw);
    // Queues a TapTap lifecycle message for the next frame. Any thread. A message that
    // is none or longer than MaxTapEventLength is dropped; one that finds the queue full
    // is dropped and makes the TapTap binding untrustworthy.
    void OnNativeTapLifecycle(std::optional<std::string_view> raw);
    // Ends the session: the cashier is closed, the entry cancelled and SessionEnded
    // raised. Nothing happens without a signed-in player or an accepted entry. The
    // argument is ignored.
    void OnLogoutSuccess(std::optional<std::string_view> ignored = std::nullopt);

    // --- Ending and releasing a session.

    // Drops the whole session state: TapTap state, account, accepted entry, every run in
    // flight (false), every pending native request (cancelled) and the login's run and
    // session. The login stays initialised.
    void CancelEntry();
    // Drops the game entry but keeps the signed-in account, the TapTap state and the
    // login's account session: runs in flight end with false, pending requests are
    // cancelled.
    void ReleaseGameEntry();
    // Asks the activity to close its cashier display; a failing call is ignored.
    void DismissCashier();

    // --- Operations of the game code (QuilarNativeTolvexBridgeOperations.cpp).
    //
    // The game code's road: LoginAsync gives true; ClaimGameEntry(OriginalAccount())
    // gives the login line, which the game code presents to its game server; once the
    // server accepted it, FinishGameEntry(account, role) gives true. From then on role
    // reports and payments are possible (EnsurePaymentSessionAsync, then
    // ChoosePaymentProviderAsync and CheckoutAndLaunchAsync, with SetCashierDisplay and
    // DismissCashier around the checkout). A later login line comes from
    // EnsureGameEntryAsync (entry not accepted) or RenewGameEntryAsync (entry accepted)
    // and is claimed and finished again. LogoutAsync ends the session.
    //
    // Every awaitable completes on the main thread, possibly inline inside the native
    // message that completed it. Refusals are false, "" or an early awaitable; only the
    // entry operations (an IoError) and the payment operations (InvalidOperationError)
    // ever fail. Failure codes are logged only when they have the form of a code
    // (otherwise the operation's own default code is written); no token, login line or
    // refresh token is ever logged.

    // Signs the player in through the native account screens and the game
    // authorisation. False at once without an initialised login or while a sign-in is
    // in flight (the first goes on); false when the login fails (logged) or when the
    // TapTap gate does not allow play once it is ready (the whole session is dropped).
    Task<bool> LoginAsync();
    // The login line for `originalAccount` on server 1, handed out once; "" while the
    // TapTap gate blocks play, without a login, or when there is none to hand out.
    std::string ClaimGameEntry(std::string_view originalAccount);
    // The game server accepted the claimed line for this account and role: true, and
    // the entry is accepted, when play is allowed, the login agrees and its account
    // session is still valid. False otherwise, with the entry not accepted. Either way
    // the line is spent.
    bool FinishGameEntry(std::string_view originalAccount, std::string_view originalRole);
    // The access token of the signed-in player's account session, for the game code's
    // exchange of its login line at the game-login gateway (NativeTolvexGameTransport),
    // which sends it as the bearer of that one request; "" while play is not allowed,
    // without a signed-in player or without a valid session. It is a secret: the game
    // code hands it to the exchange and keeps, shows and logs it nowhere.
    std::string GatewayAccessToken() const;
    // A fresh login line for the signed-in player while the entry is not accepted: the
    // current one when it has time left, else a renewal. False at once without a
    // signed-in player, with an accepted entry or while a renewal runs; a run in flight
    // gives its awaitable. Fails with IoError("native_game_entry_temporarily_unavailable")
    // when the login kept a session it can retry with (the player stays signed in);
    // false for every other failure (signed out) and for an entry on another account
    // or server (the whole session is dropped).
    Task<bool> EnsureGameEntryAsync();
    // A renewal of the accepted entry for the same account and role; the entry is not
    // accepted while it runs and afterwards until the new line is finished. Without an
    // accepted entry but with a login that can retry, the same as EnsureGameEntryAsync
    // (and its run). False at once without a signed-in player or an accepted entry; a
    // renewal in flight gives its awaitable; failures as for EnsureGameEntryAsync.
    Task<bool> RenewGameEntryAsync();
    // Reports the player's role on the game target's server to the account service.
    // True when the service confirmed it and the session it was made under is still the
    // current one; false for every refusal and failure (the failure code is logged).
    Task<bool> ReportRoleAsync(std::string roleId, std::optional<std::string> roleName,
                               std::optional<std::string> roleLevel);
    // Makes sure the account session has more than 90 seconds left for a payment,
    // refreshing it when it has not. True when the payment session is current
    // afterwards; false at once without a signed-in player and an accepted entry, and
    // for every failure (logged). A run in flight gives its awaitable.
    Task<bool> EnsurePaymentSessionAsync();
    // The wallet the player chose in the native chooser ("alipay" or "wechat-pay").
    // Throws InvalidOperationError("native_payment_game_session_required") without a
    // current payment session; the task carries the payment client's failures.
    Task<std::string> ChoosePaymentProviderAsync();
    // Checks out a server-prepared order (with provider "alipay" unless given) and
    // launches the wallet; the wallet's outcome, which is a client-side report only.
    // Throws InvalidOperationError("native_payment_game_session_required") while play is
    // blocked, without an accepted entry or a payment client; the task carries the
    // payment client's failures. The remaining session time is not checked here: that
    // is what EnsurePaymentSessionAsync is for.
    Task<Json> CheckoutAndLaunchAsync(std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor);
    Task<Json> CheckoutAndLaunchAsync(std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor,
                                      std::string serverPreparedProvider);
    // Shows the native cashier display for a product (none: "") and an amount in minor
    // units; nothing before the entry is accepted. A failing display only logs.
    void SetCashierDisplay(std::optional<std::string_view> product, std::int64_t amountMinor);
    // Ends the session: every run in flight ends with false, every pending request is
    // cancelled, and the login logs the account out with the account service. Completes
    // once the service answered (never fails); at once without a login. The TapTap state
    // stays, the login stays initialised and SessionEnded is not raised.
    Task<void> LogoutAsync();

    // --- Engine steps.
    void Awake() override;
    void Update() override;
    void OnApplicationPause(bool paused) override;
    void OnDestroy() override;

private:
    friend class QuilarNativeTolvexBridgeTestAccess;
    using Completion = ::Platform::Tasks::Completion<bool>;

    bool TapAllowsGameplay() const;
    void DrainTapEvents();
    void ObserveTapAccount();
    // The request channel's send: the activity's unifiedSdkInvoke.
    void SendToActivity(const std::string& envelope);
    double ClockSeconds() const;
    double RequestClockSeconds() const;
    // The current UTC time in whole Unix seconds, from the engine's clock.
    static std::int64_t UtcNowSeconds();
    // Takes the run out of `field` and completes it with `value`; nothing without one.
    static void Finish(std::optional<Completion>& field, bool value);
    // The steps of InitializeAsync that may fail; `run` is the run they belong to.
    void BeginInitialize(const Completion& run);
    void OnInitialized(const Completion& run, bool ready);
    // Signs the player out and ends every run in flight with false and every pending
    // request with the channel's cancellation, in the order in which they depend on one
    // another: the runs that lean on the entry go before the player, the requests before
    // the sign-in and the initialisation they may belong to.
    void DropSession();
    // Takes `run` out of `field` when it is still the run held there, and says so. A
    // run that something else has ended (CancelEntry, ReleaseGameEntry, LogoutAsync)
    // is no longer held, and the login's late answer for it changes nothing.
    static bool Release(std::optional<Completion>& field, const Completion& run);
    // Starts a run of a game-code operation in `field` (a field of this bridge) and gives
    // its awaitable. `start(ready, failed)` hands the two callbacks to the login. Each of
    // them does nothing once `field` no longer holds the run (something else ended it);
    // otherwise it takes the run out of the field first and then calls `ready(run, ...)`
    // with the login's values or `failed(run, code)`, so that whatever those call
    // (CancelEntry, a continuation that starts the next run) finds the field free. A
    // `start` that throws is the failure "". Only the field and the login's callbacks
    // hold the completion; no frame waits while holding it.
    template <class Begin, class OnReady, class OnFailed>
    Task<bool> StartRun(std::optional<Completion>& field, Begin start, OnReady ready, OnFailed failed);
    // Gives true when `trusted`; otherwise drops the whole session (CancelEntry) and then
    // gives false.
    void CompleteOrCancel(Completion run, bool trusted);
    // The end of a failed ensure or renewal: a login that can retry keeps the player
    // signed in as `expected` and fails `run` with an IoError; otherwise the player is
    // signed out and `run` gives false.
    void CompleteEntryFailure(Completion run, const std::string& expected);
    // The login's account session still validates.
    bool AccountSessionValid() const;

    // --- Fields, in the order the session depends on them.

    ::Platform::Engine::Stopwatch clock;
    ::Platform::Engine::Stopwatch requestClock;
    std::unique_ptr<::Tessaforge::NativeClientRequestBook> requests;
    // Shared so that a role report in flight can tell whether it is still this login.
    std::shared_ptr<::Tessaforge::NativeTolvexTcpLogin> login;
    std::unique_ptr<::Tessaforge::NativeCnPayment> payments;
    bool gameEntryAccepted = false;
    ::Tessaforge::NativeTapLifecycleState tapLifecycle;
    // Raw TapTap lifecycle messages waiting for the main thread, oldest first.
    std::deque<std::string> tapEvents;
    mutable std::mutex tapEventsLock;
    std::atomic<bool> tapBindingInvalid{false};
    std::optional<Completion> paymentRefreshing;
    // The app's activity; a null proxy while there is none.
    ::Platform::Java::JavaObjectProxy activity;
    std::optional<Json> accountTarget;
    std::optional<Completion> initializing;
    std::optional<Completion> signingIn;
    std::optional<Completion> renewing;
    std::optional<Completion> ensuring;
    std::optional<std::string> account;

    static inline ::Platform::Engine::Ref<QuilarNativeTolvexBridge> instance;
};

}  // namespace Quilar::Harrowmoss::Static
