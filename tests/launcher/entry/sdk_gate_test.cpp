// The SDK gate in front of the start-up: which gate a build profile takes, and what a
// refusal does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "launcher/StartupStatus.h"
#include "platform/device/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Ui.h"
#include "tests/launcher/support/BootScene.h"

using namespace LauncherTests;
using Platform::Device::SdkAnswer;
using Platform::Engine::LogLevel;
using Platform::Engine::ScopedMemoryLog;
using Quilar::Harrowmoss::Static::StartupStage;
using Quilar::Harrowmoss::Static::StartupStatus;

namespace {

constexpr const char* kPublisherWait = "Waiting for SDK-New privacy consent before update and game initialization";
constexpr const char* kUnifiedRefused = "Tolvex SDK release profile unavailable; startup stopped";
constexpr const char* kPublisherRefused = "SDK-New privacy consent was not completed; startup stopped";

std::string BootRecord(const std::string& profile, const std::string& channel) {
    return nlohmann::json{
        {"channel", channel}, {"sdk_profile", profile}, {"region", "CN"}, {"play_mode_in_play", "OfflinePlayMode"}}
        .dump();
}

// A boot scene on a desktop phone whose publisher SDK answers its privacy dialog so.
struct GateRun {
    GateRun(const std::string& profile, const std::string& channel, SdkAnswer privacy)
        : run({.bootConfig = BootRecord(profile, channel)}),
          device({.externalStorage = run.app().Dir() / "sdcard", .publisherSdk = {.privacy = privacy}}) {}
    // The start-up proper has begun: it titles the dialog first.
    bool Started() { return run.Get<Platform::Engine::Text>("Canvas/TipPanel/Title").text == "提示"; }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) run.Step();
    }
    BootSceneRun run;
    Platform::Device::Device device;
};

}  // namespace

TEST(SdkGate, TheProfileAndChannelChooseTheGate) {
    enum class Gate { None, Publisher, Unified };
    struct Case {
        std::string profile;
        std::string channel;
        Gate gate;
    };
    const Case cases[] = {
        {"Vantor_CN", "TapTapMainland", Gate::Publisher},
        {"Vantor_CN", "ZervaMainland", Gate::Publisher},
        {"Vantor_CN", "GooglePlay", Gate::None},
        {"Vantor_CN", "Huawei", Gate::None},
        {"", "TapTapMainland", Gate::None},
        {"   ", "TapTapMainland", Gate::None},
        {"None", "TapTapMainland", Gate::None},
        {"nOnE", "ZervaMainland", Gate::None},
        {"Unified_CN_Native", "GooglePlay", Gate::Unified},
        {"Unified_CN_Native", "TapTapMainland", Gate::Unified},
        // Another letter case is not the unified profile.
        {"unified_cn_native", "TapTapMainland", Gate::Publisher},
        {"unified_cn_native", "Huawei", Gate::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile + " on " + c.channel);
        ScopedMemoryLog log;
        GateRun gate(c.profile, c.channel, SdkAnswer::Succeed);
        gate.Frames(5);
        EXPECT_EQ(log->Contains(LogLevel::Info, kPublisherWait), c.gate == Gate::Publisher);
        // The unified bridge refuses this configuration (only ZervaMainland, CN, Production
        // and Android pass it), so its gate stops the start.
        EXPECT_EQ(log->Contains(LogLevel::Error, kUnifiedRefused), c.gate == Gate::Unified);
        EXPECT_EQ(gate.run.runtime().QuitRequested(), c.gate == Gate::Unified);
        EXPECT_EQ(gate.Started(), c.gate != Gate::Unified);
    }
}

TEST(SdkGate, WithoutAGateTheStartBeginsOnTheFirstFrame) {
    GateRun gate("", "TapTapMainland", SdkAnswer::Hold);
    gate.run.Step();
    EXPECT_TRUE(gate.Started());
}

TEST(SdkGate, ThePublisherGateWaitsForTheConsentAndQuitsWhenItIsRefused) {
    {
        ScopedMemoryLog log;
        GateRun gate("Vantor_CN", "TapTapMainland", SdkAnswer::Hold);
        gate.Frames(120);  // the dialog has no time limit
        EXPECT_FALSE(gate.Started());
        EXPECT_EQ(StartupStatus::Current().stage, StartupStage::SdkGate);
        EXPECT_FALSE(gate.run.runtime().QuitRequested());
        EXPECT_EQ(gate.device.activity()->CallsOf("sdkShowPrivacyDialog").size(), 1u);
    }
    ScopedMemoryLog log;
    GateRun gate("Vantor_CN", "ZervaMainland", SdkAnswer::Fail);
    gate.Frames(5);
    EXPECT_TRUE(log->Contains(LogLevel::Error, kPublisherRefused));
    EXPECT_TRUE(gate.run.runtime().QuitRequested());
    EXPECT_EQ(gate.run.runtime().ExitCode(), 1);
    EXPECT_FALSE(gate.Started());
    EXPECT_EQ(StartupStatus::Current().stage, StartupStage::GateRefused);
}
