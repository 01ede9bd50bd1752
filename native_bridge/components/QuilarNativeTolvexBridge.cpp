#include "native_bridge/components/QuilarNativeTolvexBridge.h"

#include <stdexcept>
#include <utility>

#include "config/BuildSettings.h"
#include "config/StaticGameConfig.h"
#include "native_bridge/components/BridgeObject.h"
#include "native_bridge/protocol/InvalidOperationError.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "platform/json/Utf8.h"

namespace Quilar::Harrowmoss::Static {

namespace {

using ::Platform::Engine::GameObject;
using ::Platform::Engine::Log;
using ::Platform::Engine::Ref;
using ::Platform::Engine::Stopwatch;
using ::Tessaforge::InvalidOperationError;
using Protocol = ::Tessaforge::NativeTolvexGameProtocol;
namespace BuildSettings = ::Quilar::Harrowmoss::Static::Config::BuildSettings;

// A check of the initialisation that did not hold; InitializeAsync answers false for it
// like for every other failure, so it carries nothing but its name.
class InitializationRefused : public std::runtime_error {
public:
    InitializationRefused() : std::runtime_error("the unified native bridge cannot start") {}
};

void Require(bool condition) {
    if (!condition) throw InitializationRefused();
}

// A running stopwatch on the engine's clock (the manual clock of a test, or the
// process's monotonic clock when the engine runs on real time).
Stopwatch RunningStopwatch() {
    auto* runtime = ::Platform::Engine::Runtime::TryCurrent();
    std::shared_ptr<const ::Platform::Engine::Clock> engineClock;
    if (runtime) engineClock = runtime->options().clock;
    Stopwatch watch = engineClock ? Stopwatch(engineClock) : Stopwatch();
    watch.Start();
    return watch;
}

}  // namespace

// --- Construction and creation.

QuilarNativeTolvexBridge::QuilarNativeTolvexBridge() : clock(RunningStopwatch()), requestClock(RunningStopwatch()) {
    HandleMessage("OnUnifiedSdkResult", [this](const std::string& raw) { OnUnifiedSdkResult(raw); });
    HandleMessage("OnNativeTapLifecycle", [this](const std::string& raw) { OnNativeTapLifecycle(raw); });
    HandleMessage("OnLogoutSuccess", [this](const std::string& argument) { OnLogoutSuccess(argument); });
}

QuilarNativeTolvexBridge::~QuilarNativeTolvexBridge() = default;

bool QuilarNativeTolvexBridge::Requested(std::optional<std::string_view> profile) {
    return profile && *profile == Profile;
}

Ref<QuilarNativeTolvexBridge> QuilarNativeTolvexBridge::GetOrCreate() {
    if (instance) return instance;
    auto bridge = Detail::ComponentOnObject<QuilarNativeTolvexBridge>(BridgeObjectName);
    instance = bridge;
    if (bridge) GameObject::DontDestroyOnLoad(bridge->gameObject());
    return instance;
}

void QuilarNativeTolvexBridge::Awake() {
    if (instance && instance.Get() != this) {
        // One bridge per process: a second one goes, its object stays.
        GameObject::Destroy(SelfRef<Component>());
        return;
    }
    instance = SelfRef<QuilarNativeTolvexBridge>();
    requests = std::make_unique<::Tessaforge::NativeClientRequestBook>(
        [this](const std::string& envelope) { SendToActivity(envelope); }, [this] { return RequestClockSeconds(); },
        [](const std::string& line) { Log::Info(line); }, "cn");
}

void QuilarNativeTolvexBridge::SendToActivity(const std::string& envelope) {
    if (activity.IsNull()) throw InvalidOperationError("native_activity_unavailable");
    activity.Call<void>("unifiedSdkInvoke", envelope);
}

// --- Initialisation.

QuilarNativeTolvexBridge::Task<bool> QuilarNativeTolvexBridge::InitializeAsync() {
    if (login && login->Initialized()) return Task<bool>::FromResult(true);
    if (initializing) return initializing->GetTask();

    // Resumes its awaiters from the main loop, as the game code's runs do (StartRun).
    Completion run(::Platform::Tasks::Continuations::Asynchronous);
    initializing = run;
    auto task = run.GetTask();
    try {
        BeginInitialize(run);
    } catch (...) {
        // Every refusal and failure on the way is the answer false; what the run stored
        // before it failed (activity, targets, payment client) stays until the next run.
        if (login) login->Cancel();
        login.reset();
        OnInitialized(run, false);
    }
    return task;
}

void QuilarNativeTolvexBridge::BeginInitialize(const Completion& run) {
    const Config::StaticGameConfig config = Config::ProcessConfig;
    Require(Requested(config.SdkProfile()));
    Require(config.Channel == Channel::ZervaMainland);
    Require(config.Region() == "CN");
    Require(config.Environment() == "Production");
    Require(config.Platform() == "Android");
    Require(requests != nullptr);

    activity = Detail::ReadCurrentActivity();
    Require(!activity.IsNull() && activity.Call<bool>("isNativeTolvexAccountMode"));

    accountTarget = ::Platform::Json::Parse(activity.Call<std::string>("nativeAccountTarget"));
    const auto target =
        Protocol::ReleaseTarget(::Platform::Json::Parse(activity.Call<std::string>("nativeGameTarget")));
    // The app must be this very game, on its one server.
    Require(target.ApplicationId() == BuildSettings::NativeTolvexApplicationId);
    Require(target.DistributionId() == BuildSettings::NativeTolvexDistributionId);
    Require(target.ServerNumber() == 1);
    Require(Protocol::Text(*accountTarget, "clientVersion") == ::Platform::Engine::Application::Version());

    bool allowCnCreation = false;
    try {
        allowCnCreation = activity.Call<bool>("supportsCnNativeRoleCreation");
    } catch (...) {
        // An activity that cannot say whether it creates roles does not create them.
        allowCnCreation = false;
    }

    ::Tessaforge::NativeAccountInvoke invoke = [this](std::string method, Json payload,
                                                      ::Tessaforge::NativeSuccess success,
                                                      ::Tessaforge::NativeFailure failure) {
        requests->Invoke(std::move(method), std::move(payload), std::move(success), std::move(failure));
    };
    login = std::make_shared<::Tessaforge::NativeTolvexTcpLogin>(
        target, std::move(invoke), &UtcNowSeconds, [this] { return RequestClockSeconds(); },
        /*directGame=*/true, allowCnCreation, /*allowPostLoginConsentUi=*/false, /*combineCnLogin=*/true);
    login->AccountSessionChanged.Add([this] { ObserveTapAccount(); });
    login->AccountAuthenticated.Add([this] {
        Log::Info("[LoginFlow] native-account-authenticated");
        try {
            AccountAuthenticated.Raise();
        } catch (...) {
            // A listener that fails to present the account must not disturb the login.
            Log::Warning("[NativeLogin] account-presentation-unavailable");
        }
    });

    // The client for market "cn" in environment "production", which refuses a target of
    // any other market. Payment operations in flight may outlive a destroyed bridge by a
    // moment; they find no session then.
    std::weak_ptr<QuilarNativeTolvexBridge> weak = Self<QuilarNativeTolvexBridge>();
    payments = std::make_unique<::Tessaforge::NativeCnPayment>(
        requests.get(), &target,
        [weak]() -> Json {
            auto self = weak.lock();
            if (!self || self->IsDestroyed() || !self->gameEntryAccepted || !self->login) {
                throw InvalidOperationError("native_payment_game_session_required");
            }
            return self->login->AccountSessionSnapshot();
        },
        &UtcNowSeconds);

    login->Initialize([this, run] { OnInitialized(run, true); },
                      [this, run](const std::string&) { OnInitialized(run, false); });
}

void QuilarNativeTolvexBridge::OnInitialized(const Completion& run, bool ready) {
    Release(initializing, run);
    Completion finished = run;
    finished.TrySetResult(ready);
}

// --- Properties.

bool QuilarNativeTolvexBridge::Ready() const { return login && login->Initialized(); }

bool QuilarNativeTolvexBridge::SignedIn() const { return account.has_value(); }

std::string QuilarNativeTolvexBridge::OriginalAccount() const { return account.value_or(""); }

bool QuilarNativeTolvexBridge::PaymentSessionCurrent() const {
    return TapAllowsGameplay() && gameEntryAccepted && account && login && login->AccountSessionRemainingSeconds() > 10;
}

bool QuilarNativeTolvexBridge::PaymentSessionNeedsRenewal() const {
    return !PaymentSessionCurrent() || login->AccountSessionRemainingSeconds() < 91;
}

bool QuilarNativeTolvexBridge::TapAllowsGameplay() const {
    if (tapBindingInvalid) return false;
    if (tapLifecycle.Active()) return tapLifecycle.LocallyAllowed();
    return true;
}

// --- Engine messages.

void QuilarNativeTolvexBridge::OnUnifiedSdkResult(std::optional<std::string_view> raw) {
    if (requests) requests->Receive(raw);
}

void QuilarNativeTolvexBridge::OnNativeTapLifecycle(std::optional<std::string_view> raw) {
    if (!raw) return;
    // A text that is not UTF-8 is measured in bytes, which never undercounts; the
    // lifecycle state refuses it when it is applied.
    const auto units = ::Platform::Json::Utf16Length(*raw);
    if (units.value_or(raw->size()) > MaxTapEventLength) return;
    std::lock_guard lock(tapEventsLock);
    if (tapEvents.size() >= MaxTapEvents) {
        // A message was lost, so the TapTap state can no longer vouch for the player.
        tapBindingInvalid = true;
        return;
    }
    tapEvents.emplace_back(*raw);
}

void QuilarNativeTolvexBridge::OnLogoutSuccess(std::optional<std::string_view>) {
    if (!account && !gameEntryAccepted) return;
    DismissCashier();
    CancelEntry();
    SessionEnded.Raise();
}

// --- TapTap plumbing.

void QuilarNativeTolvexBridge::DrainTapEvents() {
    std::lock_guard lock(tapEventsLock);
    while (!tapEvents.empty()) {
        const std::string raw = std::move(tapEvents.front());
        tapEvents.pop_front();
        tapLifecycle.Apply(raw, ClockSeconds());
    }
}

void QuilarNativeTolvexBridge::ObserveTapAccount() {
    bool bound = false;
    try {
        DrainTapEvents();
        if (!login) throw InitializationRefused();
        const Json snapshot = login->AccountSessionSnapshot();
        const Json& session = Protocol::Object(snapshot, "session");
        const std::string provider =
            session.contains("authentication_provider") ? Protocol::Text(session, "authentication_provider") : "";
        tapLifecycle.BindAccount(Protocol::Text(session, "id"), Protocol::Integer(session, "generation"), provider,
                                 ClockSeconds());
        if (tapLifecycle.Active()) {
            // The check may have finished on the native side before the session reached
            // the bridge: its latest message settles it.
            const auto latest = activity.Call<std::optional<std::string>>("nativeTapLifecycle");
            if (latest && !latest->empty() && *latest != "{}") tapLifecycle.Apply(*latest, ClockSeconds());
        }
        bound = true;
    } catch (...) {
        bound = false;
    }
    tapBindingInvalid = !bound;
}

// --- Ending and releasing a session.

void QuilarNativeTolvexBridge::CancelEntry() {
    tapLifecycle.Reset();
    tapBindingInvalid = false;
    DropSession();
    if (login) login->Cancel();
}

void QuilarNativeTolvexBridge::DropSession() {
    Finish(ensuring, false);
    Finish(paymentRefreshing, false);
    account.reset();
    gameEntryAccepted = false;
    Finish(renewing, false);
    if (requests) requests->Clear();
    Finish(signingIn, false);
    Finish(initializing, false);
}

void QuilarNativeTolvexBridge::ReleaseGameEntry() {
    if (login) login->ReleaseConnection();
    gameEntryAccepted = false;
    Finish(ensuring, false);
    Finish(paymentRefreshing, false);
    Finish(renewing, false);
    Finish(signingIn, false);
    Finish(initializing, false);
    if (requests) requests->Clear();
}

void QuilarNativeTolvexBridge::DismissCashier() {
    if (activity.IsNull()) return;
    try {
        activity.Call<void>("dismissNativeCashier");
    } catch (...) {
        // Closing a display that may not be open is best effort.
    }
}

void QuilarNativeTolvexBridge::Finish(std::optional<Completion>& field, bool value) {
    if (!field) return;
    Completion run = std::move(*field);
    field.reset();
    run.TrySetResult(value);
}

// --- Engine steps.

void QuilarNativeTolvexBridge::Update() {
    DrainTapEvents();
    tapLifecycle.Tick(ClockSeconds());
    if (account && (tapBindingInvalid || (tapLifecycle.Active() && tapLifecycle.RestrictionCode() != 0))) {
        OnLogoutSuccess();
    }
    if (requests) requests->Tick();
    if (login) login->Tick();
}

void QuilarNativeTolvexBridge::OnApplicationPause(bool paused) {
    if (paused) {
        requestClock.Stop();
    } else {
        requestClock.Start();
    }
    if (account) tapLifecycle.SetForeground(!paused, ClockSeconds());
}

void QuilarNativeTolvexBridge::OnDestroy() {
    ReleaseGameEntry();
    if (requests) requests->Clear();
    activity.Dispose();
    if (instance.SameAs(SelfRef<QuilarNativeTolvexBridge>())) instance.Reset();
}

// --- Time.

double QuilarNativeTolvexBridge::ClockSeconds() const { return clock.Elapsed().count(); }

double QuilarNativeTolvexBridge::RequestClockSeconds() const { return requestClock.Elapsed().count(); }

std::int64_t QuilarNativeTolvexBridge::UtcNowSeconds() {
    const std::int64_t milliseconds = ::Platform::Engine::Time::UtcNowMilliseconds();
    // Whole seconds rounded down, also before 1970.
    return milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
}

}  // namespace Quilar::Harrowmoss::Static
