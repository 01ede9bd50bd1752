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

    // --- Fields, in the order the session depends on them.

    ::Platform::Engine::Stopwatch clock;
    ::Platform::Engine::Stopwatch requestClock;
    std::unique_ptr<::Tessaforge::NativeClientRequestBook> requests;
    std::unique_ptr<::Tessaforge::NativeTolvexTcpLogin> login;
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
