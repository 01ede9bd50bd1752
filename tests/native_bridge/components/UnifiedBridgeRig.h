#pragma once

// The unified bridge on a running engine (manual clock) and a desktop phone whose
// activity speaks for the native account SDK: its targets come from the document
// factory, and every request envelope goes to a scripted native side whose answers
// travel back as the engine message OnUnifiedSdkResult, as on the phone.
//
//   UnifiedBridgeRig rig;                  // process configuration of the unified build
//   auto started = rig.Bridge()->InitializeAsync();
//   rig.AnswerStart();                     // consent, then SDK start, each on a frame
//   rig.HoldSession(rig.Documents.Session());  // a login run holding that session
//   rig.SignIn();                          // or: signed in, the entry accepted
//
// The process configuration is put back when the rig goes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/BuildSettings.h"
#include "launcher/EntryComponent.h"
#include "native_bridge/components/QuilarNativeTolvexBridge.h"
#include "native_bridge/protocol/CompactJson.h"
#include "platform/device/Device.h"
#include "platform/engine/Runtime.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"
#include "tests/native_bridge/support/NativeLoginHarness.h"
#include "tests/native_bridge/support/ScriptedNativeSide.h"
#include "tests/native_bridge/support/TapLifecycleMessages.h"
#include "tests/support/TestCa.h"

namespace Quilar::Harrowmoss::Static {

class QuilarNativeTolvexBridgeTestAccess {
public:
    using Bridge = QuilarNativeTolvexBridge;

    static void SetAccount(Bridge& bridge, std::optional<std::string> account) { bridge.account = std::move(account); }
    static void SetGameEntryAccepted(Bridge& bridge, bool accepted) { bridge.gameEntryAccepted = accepted; }
    static ::Tessaforge::NativeTolvexTcpLogin* Login(Bridge& bridge) { return bridge.login.get(); }
    static ::Tessaforge::NativeCnPayment* Payments(Bridge& bridge) { return bridge.payments.get(); }
    static ::Tessaforge::NativeClientRequestBook& Requests(Bridge& bridge) { return *bridge.requests; }
    static const ::Tessaforge::NativeTapLifecycleState& Tap(const Bridge& bridge) { return bridge.tapLifecycle; }
    static bool TapAllowsGameplay(const Bridge& bridge) { return bridge.TapAllowsGameplay(); }
    static bool TapBindingInvalid(const Bridge& bridge) { return bridge.tapBindingInvalid; }
    static std::size_t QueuedTapEvents(const Bridge& bridge) {
        std::lock_guard lock(bridge.tapEventsLock);
        return bridge.tapEvents.size();
    }
    static double Clock(const Bridge& bridge) { return bridge.ClockSeconds(); }
    static double RequestClock(const Bridge& bridge) { return bridge.RequestClockSeconds(); }
};

namespace Testing {

using Json = ::Platform::Json::Value;
using Access = QuilarNativeTolvexBridgeTestAccess;

inline const Json ConsentAccepted = Json{{"status", "accepted"}};
inline const Json SdkReady = Json{{"status", "ready"}, {"gameplay_authorized", false}};

class UnifiedBridgeRig {
public:
    static constexpr const char* AppVersion = "1.4.2";

    // The game target the build is for: the build's application and distribution.
    static ::Tessaforge::NativeTolvexGameTarget BuildTarget(std::int32_t serverNumber = 1) {
        namespace Settings = ::Quilar::Harrowmoss::Static::Config::BuildSettings;
        return ::Tessaforge::NativeTolvexGameTarget(Settings::NativeTolvexApplicationId,
                                                    Settings::NativeTolvexDistributionId,
                                                    ::Tessaforge::Testing::NativeTestIds::Server, serverNumber,
                                                    ::Tessaforge::Testing::NativeDocumentFactory::DefaultGateway);
    }

    // The process configuration of a unified CN release on Android.
    static ::Quilar::Harrowmoss::Static::Config::StaticGameConfig UnifiedConfig() {
        ::Quilar::Harrowmoss::Static::Config::BootConfig boot;
        boot.SdkProfile = "Unified_CN_Native";
        boot.Region = "CN";
        boot.Environment = "Production";
        boot.Platform = "Android";
        boot.Channel = Channel::ZervaMainland;
        ::Quilar::Harrowmoss::Static::Config::StaticGameConfig config;
        config.BootConfig = boot;
        config.Channel = Channel::ZervaMainland;
        return config;
    }

    UnifiedBridgeRig() {
        EntryComponent::Config = UnifiedConfig();
        Phone = std::make_unique<::Platform::Device::Device>(
            ::Platform::Device::DeviceSettings{.externalStorage = Storage.path(), .nativeAccount = AccountSdk()});
        RouteToSide();
    }
    ~UnifiedBridgeRig() {
        // The engine goes first: the bridge's destruction still reaches the activity.
        Engine.reset();
        Phone.reset();
        EntryComponent::Config = savedConfig_;
    }

    // What the activity's account SDK says: account mode on, the targets of Documents,
    // CN role creation supported.
    ::Platform::Device::NativeAccountSettings AccountSdk() const {
        ::Platform::Device::NativeAccountSettings settings;
        settings.accountMode = true;
        settings.accountTarget = ::Tessaforge::CompactJson::Write(AccountTarget());
        settings.gameTarget = ::Tessaforge::CompactJson::Write(Documents.NativeTarget());
        settings.supportsCnRoleCreation = true;
        return settings;
    }
    Json AccountTarget() const {
        Json target = Json::object();
        target["applicationId"] = Documents.Target().ApplicationId();
        target["distributionId"] = Documents.Target().DistributionId();
        target["clientVersion"] = AppVersion;
        target["baseUrl"] = "https://account.tolvex.test/";
        return target;
    }
    // Changes one setting of the account SDK.
    template <class Edit>
    void EditAccountSdk(Edit&& edit) {
        auto settings = Phone->NativeAccount();
        edit(settings);
        Phone->SetNativeAccount(std::move(settings));
    }
    // Request envelopes go to the scripted side (the device's own account SDK is set
    // aside).
    void RouteToSide() {
        Activity().SetHandler("unifiedSdkInvoke", [this](const std::vector<::Platform::Java::Value>& args) {
            Side.Capture(::Platform::Java::TextArg(args, 0, "unifiedSdkInvoke"));
            return ::Platform::Java::Value();
        });
    }

    ::Platform::Device::Activity& Activity() { return *Phone->activity(); }
    ::Platform::Engine::Ref<QuilarNativeTolvexBridge> Bridge() { return QuilarNativeTolvexBridge::GetOrCreate(); }

    // One frame after `seconds` on the engine's clock.
    void Frame(double seconds = 0) { Engine->Step(seconds); }

    // Answers the privacy consent, then the SDK start, each delivered on a frame.
    void AnswerStart() {
        Side.Succeed("consent.present", ConsentAccepted);
        Frame();
        Side.Succeed("sdk.init", SdkReady);
        Frame();
    }
    // A ready bridge.
    void Start() {
        auto started = Bridge()->InitializeAsync();
        AnswerStart();
        ASSERT_TRUE(started.IsCompleted() && started.Result()) << "the bridge did not start";
    }
    // A login run on the bridge's login that holds `session` and waits for the consent
    // status, as a sign-in leaves it before the game authorisation.
    ::Tessaforge::Testing::NativeLoginOutcome HoldSession(const Json& session) {
        ::Tessaforge::Testing::NativeLoginOutcome outcome;
        auto* login = Access::Login(*Bridge());
        EXPECT_NE(login, nullptr);
        if (!login) return outcome;
        login->Login(AccountTarget(), outcome.Ready(), outcome.Failure());
        Side.Succeed("account.present_login", session);
        Frame();
        EXPECT_NE(Side.Oldest("consent_status"), nullptr) << "the login did not take the session";
        return outcome;
    }
    // Signs in through the bridge's LoginAsync, answered as AnswerSignIn does with the
    // default session (or `session`).
    ::Platform::Tasks::Task<bool> LoginAsync(std::optional<Json> session = std::nullopt) {
        auto signedIn = Bridge()->LoginAsync();
        AnswerSignIn(session ? std::move(*session) : Documents.Session());
        return signedIn;
    }
    // Answers the sign-in in flight: the login screen with `session`, then the consent
    // status, the compliance screen and the game preparation, each delivered on a frame.
    void AnswerSignIn(const Json& session) {
        Side.Succeed("account.present_login", session);
        Frame();
        Side.Reply("consent_status", Documents.ConsentStatus());
        Frame();
        Side.Succeed("account.present_compliance", Documents.Compliance());
        Frame();
        Settle(&::Tessaforge::Testing::AnswerAuthorizationStep);
    }
    // Claims the login line and reports it accepted with the default role, as the game
    // code does once its game server let the player in.
    void AcceptEntry() {
        auto bridge = Bridge();
        ASSERT_FALSE(bridge->ClaimGameEntry(bridge->OriginalAccount()).empty()) << "no login line to claim";
        ASSERT_TRUE(
            bridge->FinishGameEntry(bridge->OriginalAccount(), ::Tessaforge::Testing::NativeDocumentFactory::RoleId))
            << "the entry was not accepted";
    }
    // A player signed in through LoginAsync (with the default session or `session`)
    // whose entry the game server accepted (unless `entryAccepted` is false).
    void SignIn(std::optional<Json> session = std::nullopt, bool entryAccepted = true) {
        auto signedIn = LoginAsync(std::move(session));
        ASSERT_TRUE(signedIn.IsCompleted() && signedIn.Result()) << "the sign-in failed";
        if (entryAccepted) AcceptEntry();
    }
    // A TapTap player signed in whose play-time check the native side had started
    // before the sign-in and allows by the time the session reaches the bridge.
    void SignInWithTapTap(bool entryAccepted = true) {
        SendTap(Tap.Started());
        Frame();
        EditAccountSdk([&](auto& sdk) { sdk.tapLifecycle = Tap.Allowed(); });
        auto session = Documents.Session();
        session["session"]["authentication_provider"] = "taptap";
        SignIn(session, entryAccepted);
    }
    void SendTap(const std::string& message) {
        Engine->SendEngineMessage(QuilarNativeTolvexBridge::BridgeObjectName, "OnNativeTapLifecycle", message);
    }
    // Away and back: play waits until the native side confirms the TapTap check again.
    void AwayAndBack() {
        Engine->SetApplicationPause(true);
        Engine->SetApplicationPause(false);
    }
    // The bridge's session fields set directly, for the tests of what the bridge does
    // with a signed-in player in states the sign-in itself refuses.
    void MarkSignedIn(bool entryAccepted = true) {
        Access::SetAccount(*Bridge(), std::string(::Tessaforge::Testing::NativeDocumentFactory::Account));
        Access::SetGameEntryAccepted(*Bridge(), entryAccepted);
    }
    // Runs `step` (one answer to the native side), then a frame that delivers it, until
    // the step finds nothing more to answer.
    template <class Step>
    void Settle(Step step) {
        while (step(Side, Documents)) Frame();
    }
    // Moves the UTC clock so that the default session's access token has `seconds` left.
    void LeaveOnSession(std::int64_t seconds) { Clock->SetUtcMilliseconds((Documents.Now() + 3600 - seconds) * 1000); }
    // The texts of the log lines that start with `prefix`.
    std::vector<std::string> LogLines(std::string_view prefix) const {
        std::vector<std::string> texts;
        for (const auto& line : Log->StartingWith(prefix)) texts.push_back(line.text);
        return texts;
    }
    // How many calls of `method` the activity received.
    std::size_t Calls(std::string_view method) { return Activity().CallsOf(method).size(); }

    ::Tessaforge::Testing::NativeDocumentFactory Documents{BuildTarget()};
    // The TapTap messages of the default session.
    ::Tessaforge::Testing::TapLifecycleMessages Tap{::Tessaforge::Testing::NativeTestIds::Session, 1};
    std::shared_ptr<::Platform::Engine::ManualClock> Clock =
        std::make_shared<::Platform::Engine::ManualClock>(Documents.Now() * 1000);
    std::unique_ptr<::Platform::Engine::Runtime> Engine = std::make_unique<::Platform::Engine::Runtime>(
        ::Platform::Engine::RuntimeOptions{.clock = Clock, .appVersion = AppVersion});
    ::Platform::Engine::ScopedMemoryLog Log;
    ::Tessaforge::Testing::ScriptedNativeSide Side{[](const std::string& envelope) {
        ::Platform::Device::Activity::SendEngineMessage(QuilarNativeTolvexBridge::BridgeObjectName,
                                                        "OnUnifiedSdkResult", envelope);
    }};
    TestSupport::TempDir Storage;
    std::unique_ptr<::Platform::Device::Device> Phone;

private:
    ::Quilar::Harrowmoss::Static::Config::StaticGameConfig savedConfig_ = EntryComponent::Config;
};

// Counts the raises of one of the bridge's events.
class EventCount {
public:
    explicit EventCount(BridgeEvent& event) {
        event.Add([count = count_] { ++*count; });
    }
    int operator*() const { return *count_; }

private:
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

}  // namespace Testing
}  // namespace Quilar::Harrowmoss::Static
