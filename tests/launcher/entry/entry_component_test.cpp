/*
 * Loads the boot scene with chosen options and checks what the launcher component does on
 * creation, on focus and pause events, and in its first frame. Building a BootSceneRun creates the
 * scene, and each Step runs one frame; the first turns scene values and the boot record into the
 * static EntryComponent::Config, which later frames leave alone. Results are read from the
 * runtime, the log, the scene's objects and that static configuration. A memory log has to exist
 * before the run, because creation already writes lines.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/EntryComponent.h"
#include "platform/engine/Log.h"
#include "tests/launcher/support/BootScene.h"
#include "tests/support/LocalServer.h"

using namespace Quilar::Harrowmoss::Static;
using LauncherTests::BootSceneOptions;
using LauncherTests::BootSceneRun;
using Platform::Engine::LogLevel;
using Platform::Engine::LogLine;
using Platform::Engine::ScopedMemoryLog;
using Platform::Packages::PackagePlayMode;

namespace {

// Compared as a whole line, so it must match the logged text byte for byte.
const std::string kNoBootRecordLine =
    "Boot配置读取失败，将使用代码内置的测试服更新检查地址。请确认 Assets/Resources/boot_config.json 已打进APK。";

// Expected sizes equal to the given ones mean that nothing is limited and no line is logged.
struct ScreenCase {
    bool mobile;
    int width, height;
    int expectedWidth, expectedHeight;
};

}  // namespace

TEST(EntryCreation, SetsRunTimeBehaviourAndCapsPhoneResolution) {
    // The short side is held to 1080 and the long side shrinks with it: 3200 * 1080 / 1440 = 2400.
    // For 1170 x 2532 the long side comes to about 2337.2 and 2336 is expected, the even number
    // below. A short side of exactly 1080 stays, 1081 doesn't, and desktop sizes are left alone.
    const std::vector<ScreenCase> cases = {
        {true, 1440, 3200, 1080, 2400}, {true, 1170, 2532, 1080, 2336}, {true, 2400, 1440, 1800, 1080},
        {true, 1080, 2400, 1080, 2400}, {true, 1081, 1081, 1080, 1080}, {false, 1440, 3200, 1440, 3200},
    };
    for (auto& c : cases) {
        // Made before the run, since the resolution line is logged while the scene is being
        // created.
        ScopedMemoryLog log;
        BootSceneRun run({.mobile = c.mobile, .screenWidth = c.width, .screenHeight = c.height});
        auto& rt = run.runtime();
        EXPECT_EQ(rt.screenWidth, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(rt.screenHeight, c.expectedHeight) << c.width << "x" << c.height;
        EXPECT_TRUE(rt.runInBackground);
        EXPECT_EQ(rt.sleepTimeout, static_cast<int>(Platform::Engine::SleepTimeout::SystemSetting));
        EXPECT_EQ(rt.vSyncCount, 0);
        EXPECT_EQ(rt.targetFrameRate, 60);
        auto lines = log->StartingWith("[Performance]");
        if (c.expectedWidth == c.width && c.expectedHeight == c.height) {
            EXPECT_TRUE(lines.empty());
        } else {
            // Checked just where the resolution was changed; in the other cases the component need
            // not touch full screen.
            EXPECT_TRUE(rt.fullScreen);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], (LogLine{LogLevel::Info,
                                         "[Performance] Mobile render resolution limited: " + std::to_string(c.width) +
                                             "x" + std::to_string(c.height) + " -> " + std::to_string(c.expectedWidth) +
                                             "x" + std::to_string(c.expectedHeight)}));
        }
    }
}

TEST(EntryCreation, FocusAndPauseSetFrameRateAndAudio) {
    BootSceneRun run;
    auto& rt = run.runtime();
    struct Event {
        enum { Focus, Pause } kind;
        bool value;
        int fps;
        bool audioPaused;
    };
    // The state carries over from row to row, so the order matters. In the last four, the app is
    // paused, loses focus and regains it: it stays at 15 frames and silent, because it is still
    // paused, until the pause ends.
    const std::vector<Event> events = {
        {Event::Focus, false, 15, true},  {Event::Focus, true, 60, false},  {Event::Pause, true, 15, true},
        {Event::Pause, false, 60, false}, {Event::Pause, true, 15, true},   {Event::Focus, false, 15, true},
        {Event::Focus, true, 15, true},   {Event::Pause, false, 60, false},
    };
    int i = 0;
    for (auto& e : events) {
        // Set to 1 before each event, so the 0 found afterwards must come from the event's
        // handler.
        rt.vSyncCount = 1;
        if (e.kind == Event::Focus) {
            rt.SetApplicationFocus(e.value);
        } else {
            rt.SetApplicationPause(e.value);
        }
        EXPECT_EQ(rt.targetFrameRate, e.fps) << "event " << i;
        EXPECT_EQ(rt.audioPaused, e.audioPaused) << "event " << i;
        EXPECT_EQ(rt.vSyncCount, 0) << "event " << i;
        ++i;
    }
}

TEST(EntryFirstFrame, WithoutBootRecordRunsFromSceneValues) {
    // Four ways to have no record: no file, blank text, a JSON null and broken JSON. All end in
    // the same configuration, and the broken one adds a parse error to the log.
    for (std::optional<std::string> bootConfig :
         {std::optional<std::string>(), std::optional<std::string>(" \n"), std::optional<std::string>("null"),
          std::optional<std::string>("{")}) {
        ScopedMemoryLog log;
        BootSceneRun run({.entryFields = {{"channel", 7},
                                          {"playModeInEditor", "HostPlayMode"},
                                          {"playModeInPlay", "WebPlayMode"},
                                          {"language", "English"}},
                          .bootConfig = bootConfig});
        // Config is static and the pass before has filled it, so this also shows that a new run
        // starts from a cleared one.
        EXPECT_EQ(EntryComponent::Config, Config::StaticGameConfig{});  // all zero until the first frame
        run.Step();
        auto& config = EntryComponent::Config;
        EXPECT_FALSE(config.BootConfig.has_value());
        // The scene gave the channel as the number 7; the other fields are given by name.
        EXPECT_EQ(config.Channel, Channel::ZervaMainland);
        EXPECT_EQ(config.PlayModeInEditor, PackagePlayMode::HostPlayMode);
        EXPECT_EQ(config.PlayModeInPlay, PackagePlayMode::WebPlayMode);
        EXPECT_EQ(config.Language, Language::English);
        EXPECT_EQ(config.Region(), "");

        auto lines = log->Lines();
        // Dropped from this copy so that one expected list fits all four inputs; the parse error
        // is counted in the log itself below.
        std::erase_if(lines, [](const LogLine& l) { return l.text.starts_with("Failed to parse boot config: "); });
        // The launch flow, started at the end of the frame, logs after these.
        lines.resize(std::min<std::size_t>(lines.size(), 2));
        // With the list cut to at most two lines, a missing line shows as a shorter list instead
        // of an empty entry.
        EXPECT_EQ(lines, (std::vector<LogLine>{{LogLevel::Info, "Current channel: ZervaMainland"},
                                               {LogLevel::Error, kNoBootRecordLine}}))
            << bootConfig.value_or("<none>");
        // An absent optional compares unequal to the text, so it expects 0 lines like the blank
        // and null records.
        EXPECT_EQ(log->StartingWith("Failed to parse boot config: ").size(), bootConfig == "{" ? 1u : 0u);
        EXPECT_TRUE(run.Object("Canvas/HealthTip").activeSelf());
    }
}

TEST(EntryFirstFrame, BootRecordMakesTheConfigurationOnce) {
    ScopedMemoryLog log;
    // The launch flow asks its update info where nobody answers.
    auto updateInfoUrl = "http://127.0.0.1:" + std::to_string(TestSupport::UnusedPort()) + "/update_info";
    // The record mixes numbers and names for its enum values: language 2 is read as English and
    // play mode 4 as CustomPlayMode. The environment is left out and sdk_profile is null.
    BootSceneRun run({.bootConfig = R"({"profile_key": "gp_release", "channel": "GooglePlay", "region": "",
                                        "platform": "Android", "language": 2, "play_mode_in_editor": 4,
                                        "play_mode_in_play": "HostPlayMode", "sdk_profile": null,
                                        "update_info_url": ")" +
                                    updateInfoUrl + R"("})"});
    run.Step();
    // A copy, so the checks below don't depend on the static value, which is changed further down.
    auto config = EntryComponent::Config;
    ASSERT_TRUE(config.BootConfig.has_value());
    EXPECT_EQ(config.BootConfig->ProfileKey, "gp_release");
    EXPECT_EQ(config.Channel, Channel::GooglePlay);
    EXPECT_EQ(config.PlayModeInEditor, PackagePlayMode::CustomPlayMode);
    // The in-play mode applies in this run, not the editor's CustomPlayMode.
    EXPECT_EQ(config.PlayMode(), PackagePlayMode::HostPlayMode);
    EXPECT_EQ(config.Language, Language::English);
    auto lines = log->Lines();
    lines.resize(std::min<std::size_t>(lines.size(), 2));  // the launch flow logs after these
    // The environment that was left out and the null SDK profile both print as empty text.
    EXPECT_EQ(lines,
              (std::vector<LogLine>{
                  {LogLevel::Info, "Current channel: GooglePlay"},
                  {LogLevel::Info, "Boot profile: gp_release, region: , environment: , platform: Android, sdk: "}}));
    // Overseas channel: no health tip, whatever the scene's channel says.
    EXPECT_FALSE(run.Object("Canvas/HealthTip").activeSelf());

    // Later frames leave the configuration alone.
    EntryComponent::Config.Channel = Channel::Xiaomi;
    // Xiaomi serves as a marker: making the configuration again would bring back GooglePlay.
    for (int i = 0; i < 3; ++i) run.Step();
    EXPECT_EQ(EntryComponent::Config.Channel, Channel::Xiaomi);
}

TEST(EntryFirstFrame, HealthTipShownOnMainlandChannelsOnly) {
    // Runs one past both ends of the shown range: the tip belongs to 0 and to 4 through 10, and
    // the numbers around them must hide it, -1 and 11 included.
    for (int value = -1; value <= 11; ++value) {
        BootSceneRun run({.entryFields = {{"channel", value}}});
        // Switched on first, so a hidden tip proves that the first frame switched it off.
        run.Object("Canvas/HealthTip").SetActive(true);
        run.Step();
        bool expected = value == 0 || (value >= 4 && value <= 10);
        EXPECT_EQ(run.Object("Canvas/HealthTip").activeSelf(), expected) << value;
    }
}

// Covers a null reference, a reference to an unsuitable object, a path to no object, an unknown
// channel name, and a number beyond 32 bits: 4294967296 is 2 to the 32nd and would turn into 0 if
// it were cut to an int.
TEST(EntryScene, RefusesMissingReferencesAndUnknownMembers) {
    for (auto& [key, value] :
         std::vector<std::pair<std::string, nlohmann::ordered_json>>{{"Progress", nullptr},
                                                                     {"Mask", "Canvas/ProgressText"},
                                                                     {"TipPanel", "Canvas/Nothing"},
                                                                     {"channel", "Taptap"},
                                                                     {"language", 4294967296LL}}) {
        // Building the run is what throws: a bad scene is refused while loading, before any Step.
        EXPECT_THROW(BootSceneRun({.entryFields = {{key, value}}}), Platform::Engine::SceneError) << key;
    }
}
