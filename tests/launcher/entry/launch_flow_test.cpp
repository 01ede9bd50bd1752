// The start-up proper and the main scene, run for real: packages built with the package
// builder (in the app, or on a local host with the update info), the test game's code
// modules, the desktop phone, the engine on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "launcher/EntryComponent.h"
#include "launcher/H5RawFileLoader.h"
#include "launcher/StartupStatus.h"
#include "platform/engine/Awaitables.h"
#include "platform/engine/Log.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Ui.h"
#include "platform/modules/Modules.h"
#include "platform/packages/PackageManager.h"
#include "tests/launcher/support/EntryComponentTestAccess.h"
#include "tests/launcher/support/LaunchRun.h"

using namespace Quilar::Harrowmoss::Static;
using namespace Platform::Engine;
using LauncherTests::LaunchOptions;
using LauncherTests::LaunchRun;
using Json = nlohmann::ordered_json;

namespace {

// The line that ends a successful launch; tests wait for it, or check that it stays away after a
// failure.
constexpr const char* kEntered = "Successfully load Main Scene";
// The start of the line about a raw file that is still held. Tests of failed module loads expect
// not to find it.
constexpr const char* kUnreleased = "Package Raw: the raw file ";

// The progress values the launch sets, in order. Frames take no time, so the bar never
// moves by itself; after each frame it is read and reset to 0, so that a value set in the
// next frame shows at once. Of values set in one frame only the first shows (a higher one
// after it would only be aimed at).
class ProgressRecorder {
public:
    // The observer keeps `this` and the run by reference, so the recorder must stay where it is
    // for as long as frames run.
    explicit ProgressRecorder(LaunchRun& run) {
        run.frameSeconds = 0;
        run.runtime().AddFrameObserver([this, &run] {
            auto bar = run.Find("Canvas/Progress");
            auto text = run.Find("Canvas/ProgressText");
            // Once the view is closed, its objects are gone while frames go on.
            if (!bar || !text) return;
            float shown = bar->GetComponent<Scrollbar>()->size();
            // Still at the 0 set after the last frame, so no new value has arrived.
            if (shown <= 0) return;
            values.push_back(shown);
            texts.push_back(text->GetComponent<Text>()->text);
            // Reports the same text again, so the reset changes the bar and not the message.
            EntryComponent::ReportStartupProgress(0, texts.back());
        });
    }
    // Compares with a small tolerance, because values such as 0.65 + 0.2 / 3 are rounded in float.
    bool Saw(float value) const {
        for (auto seen : values) {
            if (std::fabs(seen - value) < 1e-6f) return true;
        }
        return false;
    }
    std::vector<float> values;
    std::vector<std::string> texts;
};

// Gives an empty Ref when the button isn't in the scene. Tests press it without a check, so they
// first wait until the dialog is open.
Ref<Button> DialogButton(LaunchRun& run) {
    auto button = run.Find("Canvas/TipPanel/ConfirmButton");
    return button ? button->GetComponent<Button>() : Ref<Button>();
}

// A missing panel counts as closed, so this can be polled from the first frame and after the view
// is gone.
bool DialogOpen(LaunchRun& run) {
    auto panel = run.Find("Canvas/TipPanel");
    return panel && panel->activeSelf();
}

// Needs the panel's content object to exist: unlike DialogOpen it doesn't check for it, and
// neither does DialogLabel.
std::string DialogText(LaunchRun& run) { return run.Find("Canvas/TipPanel/Content")->GetComponent<Text>()->text; }

std::string DialogLabel(LaunchRun& run) {
    return run.Find("Canvas/TipPanel/ConfirmButton/Label")->GetComponent<Text>()->text;
}

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
    int count = 0;
    for (auto& line : lines) count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

// The lines starting with one of `prefixes`, in log order.
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
    std::vector<std::string> picked;
    for (auto& line : lines) {
        for (auto& prefix : prefixes) {
            if (line.starts_with(prefix)) {
                picked.push_back(line);
                // A line that fits several prefixes is picked once.
                break;
            }
        }
    }
    return picked;
}

}  // namespace

TEST(LaunchFlow, OfflineStartsFromBuiltInPackagesWithTheScenesModulesAndKeepsTheViewOverTheMainScene) {
    LaunchRun run;
    run.PublishGame({"Game.Core", "Game.Hotfix"}, /*builtIn=*/true);
    run.Start();
    // Attached before the first wait, so the frames run there are recorded from the opening 0.05
    // on.
    ProgressRecorder progress(run);
    ASSERT_TRUE(run.RunUntilLogged(kEntered)) << ::testing::PrintToString(run.Lines());
    // The game's component may start after the line about the main scene, so it gets a wait of its
    // own.
    ASSERT_TRUE(run.RunUntilLogged("Game.Core component started"));

    auto lines = run.Lines();
    EXPECT_EQ(StartupStatus::Current().Describe(), "in the main scene");
    EXPECT_EQ(Count(lines, "Get update info url"), 0);
    EXPECT_EQ(Only(lines, {"Loaded dll: ", kEntered}),
              (std::vector<std::string>{"Loaded dll: Game.Core", "Loaded dll: Game.Hotfix", kEntered}));
    // Both statics stay empty offline: there is no remote place to read raw files from.
    EXPECT_FALSE(H5RawFileLoader::RemoteRoot);
    EXPECT_FALSE(H5RawFileLoader::RemoteVersion);
    EXPECT_EQ(run.runtime().ActiveScene()->name(), "GameMain");
    // The boot scene's objects live on beside the main scene, the startup view among them.
    EXPECT_TRUE(run.Find("Launcher"));
    EXPECT_TRUE(run.Find("Canvas/Progress"));
    EXPECT_EQ(run.Find("Canvas/TipPanel/Title")->GetComponent<Text>()->text, "Tips");

    // Two modules: the bar aims at 0.75 after the first, 0.85 after the second.
    for (float want : {0.05f, 0.75f, 0.85f}) {
        // With two modules the loading step runs from 0.65 to 0.85: 0.65 + 0.2 * 1 / 2 = 0.75,
        // then 0.85.
        EXPECT_TRUE(progress.Saw(want)) << want << " in " << ::testing::PrintToString(progress.values);
    }
    // Equal neighbours pass; a bar that goes back doesn't.
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    // 0.9 comes in the frame of the last module; its text is the last one shown.
    EXPECT_EQ(progress.texts.back(), "Entering game");

    // The game closes the view: the bar shows full, the boot scene's objects go, once.
    EntryComponent::CloseStartupView();
    // Closing removes the boot scene's Launcher and Canvas, while the main scene's Game stays.
    EXPECT_FALSE(run.Find("Launcher"));
    EXPECT_FALSE(run.Find("Canvas"));
    EXPECT_TRUE(run.Find("Game"));
    EntryComponent::ReportStartupProgress(0.5f, "Tips");  // nothing left to show it
    // Cleared after the first close, so the lines below belong to the second alone. Both calls are
    // static and still work with the component gone.
    run.log().Clear();
    EntryComponent::CloseStartupView();
    EXPECT_EQ(run.Lines(),
              (std::vector<std::string>{"Close startup loading view", "Startup loading view already closed"}));
    EXPECT_TRUE(run.Find("Game"));
}

TEST(LaunchFlow, HostModeChecksTheUpdateInfoDownloadsAndLoadsTheServicesModulesInOrder) {
    LaunchRun run;
    std::vector<std::string> modules{"Game.Core", "Game.Hotfix", "Game.Extra"};
    // Not built in, so the packages can only come from the local host. Version 7 here must match
    // the one in the update info, which names what to download.
    run.PublishGame(modules, /*builtIn=*/false, "7");
    run.ServeUpdateInfo(run.UpdateInfo(modules, "7"));  // min native version 100 = the app's: passes
    // The scene names other modules: the update info's list wins.
    run.Start({.playMode = "HostPlayMode", .entryFields = {{"HotUpdateDllNames", {"Game.Extra"}}}});
    ProgressRecorder progress(run);
    ASSERT_TRUE(run.RunUntilLogged(kEntered)) << ::testing::PrintToString(run.Lines());

    auto lines = run.Lines();
    EXPECT_EQ(
        Only(lines, {"Native version check", "Loaded dll: ", kEntered}),
        (std::vector<std::string>{"Native version check: current=100, min=100, latest=100", "Loaded dll: Game.Core",
                                  "Loaded dll: Game.Hotfix", "Loaded dll: Game.Extra", kEntered}));
    // The raw file loader is pointed at the host and version that the update info gave.
    EXPECT_EQ(H5RawFileLoader::RemoteRoot, run.server().Url("/res"));
    EXPECT_EQ(H5RawFileLoader::RemoteVersion, "7");
    // After each of the three modules the bar aims at 0.65 + 0.2 (i + 1) / 3.
    for (float want : {0.7166667f, 0.7833333f, 0.85f}) {
        // Three modules divide the same 0.2: steps of about 0.0667 from 0.65, ending at 0.85 just
        // as two modules do.
        EXPECT_TRUE(progress.Saw(want)) << want << " in " << ::testing::PrintToString(progress.values);
    }
    // The type comes with Game.Extra's code, so finding it shows that the module really took
    // effect, beyond its log line.
    EXPECT_TRUE(ComponentTypes::Has("GameExtraProbe"));
}

TEST(LaunchFlow, UpdateInfoThatDoesNotArriveIsAskedAgainAfterEachPressOfRetry) {
    LaunchRun run;
    run.PublishGame({"Game.Core"}, false);
    run.Start({.playMode = "HostPlayMode"});  // nothing served yet: 404
    // The failed request opens the dialog; the launch then waits there for a press.
    ASSERT_TRUE(run.RunUntil([&] { return DialogOpen(run); }));
    EXPECT_EQ(DialogText(run), "Update failed, please try again later");
    EXPECT_EQ(DialogLabel(run), "Retry");
    EXPECT_TRUE(run.Logged("Show startup confirm: Update failed, please try again later"));
    EXPECT_EQ(StartupStatus::Current().Describe(),
              "waiting at the dialog \"Update failed, please try again later\" (checking for updates)");

    // An answer larger than the client reads is no answer either: the dialog shows again.
    auto oversized = run.UpdateInfo({"Game.Core"});
    // 1024 * 1024 is the limit of 1048576 bytes itself, so the JSON around the padding takes the
    // body over it.
    oversized["padding"] = std::string(1024 * 1024, 'x');
    run.ServeUpdateInfo(oversized);
    DialogButton(run)->Press();
    // Counts the showings instead of asking whether the dialog is open, which could still be true
    // of the first one right after the press.
    ASSERT_TRUE(run.RunUntil([&] { return Count(run.Lines(), "Show startup confirm:") == 2; }));
    EXPECT_TRUE(
        run.Logged("Failed to get update info: Platform::Http::HttpError: the response body passed the "
                   "limit of 1048576 bytes"));
    // Served before the press, because the press sends the next request.
    run.ServeUpdateInfo(run.UpdateInfo({"Game.Core"}));
    DialogButton(run)->Press();
    ASSERT_TRUE(run.RunUntilLogged(kEntered)) << ::testing::PrintToString(run.Lines());
    // The 404, the oversized answer and the good one: one request at the start and one per press,
    // with no silent repeats.
    EXPECT_EQ(Count(run.Lines(), "Get update info url"), 3);
}

// The update info arrives here and the failure comes later, in the package update. The dialog is
// the same, but the status names the other step.
TEST(LaunchFlow, PackageUpdateThatFailsIsRepeatedWholeAfterEachPressOfRetry) {
    LaunchRun run;
    run.PublishGame({"Game.Core"}, false, "1");
    // The service names a version the host does not have yet.
    run.ServeUpdateInfo(run.UpdateInfo({"Game.Core"}, "2"));
    run.Start({.playMode = "HostPlayMode"});
    ASSERT_TRUE(run.RunUntil([&] { return DialogOpen(run); }, std::chrono::seconds(120)));
    EXPECT_EQ(DialogText(run), "Update failed, please try again later");
    // No module is loaded before the packages are up to date.
    EXPECT_FALSE(run.Logged("Loaded dll"));
    EXPECT_EQ(StartupStatus::Current().Describe(),
              "waiting at the dialog \"Update failed, please try again later\" (updating the resource packages)");

    // Publishing version 2 makes the update info already being served come true, so it needn't be
    // served again.
    run.PublishGame({"Game.Core"}, false, "2");
    DialogButton(run)->Press();
    ASSERT_TRUE(run.RunUntilLogged(kEntered, std::chrono::seconds(120))) << ::testing::PrintToString(run.Lines());
    EXPECT_FALSE(DialogOpen(run));
    EXPECT_EQ(StartupStatus::Current().Describe(), "in the main scene");
}

TEST(LaunchFlow, AnUpdateThatKeepsFailingLogsEachFailureOnOneLineWithoutAStackTrace) {
    LaunchRun run;
    run.PublishGame({"Game.Core"}, false, "1");
    // Moves the engine's clock by a quarter of a second per frame.
    run.frameSeconds = 0.25;
    run.Start({.playMode = "HostPlayMode"});  // no update info served: each request ends in 404
    // The dialog is pressed whenever it shows, until three failures of a kind are logged.
    // How many rounds fit into some seconds of the engine's clock depends on how fast the
    // local server answers, so the rounds are counted, not the seconds.
    auto retryUntilLogged = [&](const std::string& failure) {
        // The condition also acts: it presses the button whenever it finds the dialog open.
        // Without that the launch would stop at the first failure and the count would never reach
        // three.
        return run.RunUntil([&] {
            if (DialogOpen(run)) DialogButton(run)->Press();
            return Count(run.Lines(), failure) >= 3;
        });
    };
    ASSERT_TRUE(retryUntilLogged("Failed to get update info: Platform::Http::HttpError: "));
    // Then the service names a version the host does not have: each manifest update fails.
    run.ServeUpdateInfo(run.UpdateInfo({"Game.Core"}, "2"));
    // Counts the same way for the next kind of failure. The dialog may still be open from the last
    // round, and the next press fetches the new update info.
    ASSERT_TRUE(retryUntilLogged("Failed to update manifest of package "));

    auto lines = run.Lines();
    // Looks at every line logged, not just the failures: a stack trace would bring a line break
    // into one of them.
    for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// A channel with callsActivity set sends the player to the download through the phone's activity;
// the others open a web address.
struct NativeGateCase {
    const char* channel;
    bool callsActivity;
};

class NativeGate : public ::testing::TestWithParam<NativeGateCase> {};

// Drives the launch into the version check with an app that is too old, then presses the button
// repeatedly. No press may let the launch go on.
TEST_P(NativeGate, AnAppOlderThanTheMinimumNeverGetsPastTheEndlessUpdateDialog) {
    LaunchRun run;
    run.PublishGame({"Game.Core"}, false);
    auto info = run.UpdateInfo({"Game.Core"});
    // One above the app's 100, the smallest minimum that refuses it; a minimum of 100 passes in
    // the host mode test.
    info["min_native_version"] = 101;
    info["latest_native_version"] = 105;
    run.ServeUpdateInfo(info);
    run.Start({.playMode = "HostPlayMode", .channel = GetParam().channel});
    ASSERT_TRUE(run.RunUntil([&] { return DialogOpen(run); }));
    EXPECT_TRUE(run.Logged("Native version check: current=100, min=101, latest=105"));
    EXPECT_TRUE(run.log().Contains(LogLevel::Warning, "Native package is too old: current=100, min=101"));
    EXPECT_EQ(DialogText(run), "This version is outdated. Please download the latest version!");
    EXPECT_EQ(DialogLabel(run), "Download");
    EXPECT_EQ(StartupStatus::Current().stage, StartupStage::NativeUpdateRequired);

    // Every press has to act once and bring the dialog back: after the third, the channel's own
    // way counts 3 and the other way still 0.
    for (int press = 1; press <= 3; ++press) {
        DialogButton(run)->Press();
        ASSERT_TRUE(run.RunUntil([&] { return DialogOpen(run); }));
        // Counted from the start of the run, so the total equals the number of presses so far.
        auto calls = run.device().activity()->CallsOf("updateNative").size();
        EXPECT_EQ(calls, GetParam().callsActivity ? static_cast<std::size_t>(press) : 0u);
        EXPECT_EQ(run.runtime().OpenedUrls().size(), GetParam().callsActivity ? 0u : static_cast<std::size_t>(press));
    }
    if (!GetParam().callsActivity) {
        EXPECT_EQ(run.runtime().OpenedUrls().front(), "https://downloads.example/harrowmoss");
        EXPECT_TRUE(run.Logged("Have to update native, opening jump url https://downloads.example/harrowmoss"));
    }
    // A few seconds on, still nothing else has happened.
    run.RunUntil([] { return false; }, std::chrono::milliseconds(300));
    auto lines = run.Lines();
    // No package line at all: the check comes before any work on packages.
    EXPECT_EQ(Count(lines, "Package "), 0);
    EXPECT_EQ(Count(lines, "Loaded dll"), 0);
    EXPECT_EQ(Count(lines, kEntered), 0);
    EXPECT_EQ(run.runtime().ActiveScene()->name(), "Boot");
}

// The channel doubles as the test's name, and GoogleTest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Channels, NativeGate,
                         ::testing::Values(NativeGateCase{"TapTapMainland", true}, NativeGateCase{"ForceLogin", false},
                                           NativeGateCase{"GooglePlay", false}),
                         [](const auto& info) { return std::string(info.param.channel); });

// An empty list from the service is taken as it is: it means no modules and doesn't fall back to
// others.
TEST(LaunchFlow, AnEmptyModuleListOfTheServiceLoadsNoModuleAtAll) {
    LaunchRun run;
    // The main scene is described with RectTransform here, because no module will be loaded to
    // bring a component type of the game.
    run.PublishGame({"Game.Core"}, false, "1", LauncherTests::MainSceneDescription("RectTransform"));
    run.ServeUpdateInfo(run.UpdateInfo({}));
    run.Start({.playMode = "HostPlayMode"});
    ASSERT_TRUE(run.RunUntilLogged(kEntered)) << ::testing::PrintToString(run.Lines());
    EXPECT_FALSE(run.Logged("Loaded dll"));
    // The loader's own list confirms it, as a missing log line alone could also mean that loading
    // wasn't logged.
    EXPECT_TRUE(Platform::Modules::ModuleLoader::Loaded().empty());
}

// A request that fails leads to the retry dialog; an address that can't be parsed ends the launch
// with an unhandled error instead.
TEST(LaunchFlow, AnUpdateInfoAddressThatIsNoAddressEndsTheStartWithoutADialog) {
    LaunchRun run;
    run.Start({.playMode = "HostPlayMode", .updateInfoUrl = "not an address"});
    ASSERT_TRUE(run.RunUntilLogged("Unhandled error: "));
    // Taking the front is fine, since the wait above has already seen such a line.
    auto errors = run.log().StartingWith("Unhandled error: ");
    EXPECT_NE(errors.front().text.find("not a valid absolute address"), std::string::npos) << errors.front().text;
    // Gives the launch time to go on before checking that it didn't; right after the error the
    // checks would prove little.
    run.RunUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(run.Logged("Show startup confirm"));
    EXPECT_FALSE(run.Logged("Package "));
    EXPECT_FALSE(DialogOpen(run));
}

// One way for a module to be unusable. `what` becomes the test's name, and `error` is a part of
// the message expected in both the log and the startup status.
struct BrokenModuleCase {
    const char* what;
    // Bytes of Game.Broken's module file; none: the package has no such file.
    std::optional<std::string> bytes;
    const char* error;
};

class BrokenModule : public ::testing::TestWithParam<BrokenModuleCase> {};

TEST_P(BrokenModule, EndsTheStartWithAnUnhandledErrorTheModulesBeforeStayAndNoSceneIsLoaded) {
    LaunchRun run;
    LauncherTests::Files raw{{"_BinaryAssets/Hotfix/Game.Core.dll.bytes", LauncherTests::ModuleBytes("Game.Core")},
                             {"_BinaryAssets/Hotfix/Game.Hotfix.dll.bytes", LauncherTests::ModuleBytes("Game.Hotfix")}};
    // Without bytes the file is left out of the package while the scene still lists the module.
    if (GetParam().bytes) raw["_BinaryAssets/Hotfix/Game.Broken.dll.bytes"] = *GetParam().bytes;
    run.Publish("Raw", "1", raw, true);
    run.Publish("Default", "1", {{"_BinaryAssets/Scenes/GameMain.scene.json", LauncherTests::MainSceneDescription()}},
                true);
    run.Start({.entryFields = {{"HotUpdateDllNames", {"Game.Core", "Game.Broken", "Game.Hotfix"}}}});
    ASSERT_TRUE(run.RunUntilLogged("Unhandled error: ")) << ::testing::PrintToString(run.Lines());
    auto error = run.log().StartingWith("Unhandled error: ").front().text;
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    EXPECT_EQ(StartupStatus::Current().stage, StartupStage::Failed);
    // The status keeps the failure's text, so the reason can be read without the log.
    EXPECT_NE(StartupStatus::Current().failure.find(GetParam().error), std::string::npos);

    run.RunUntil([] { return false; }, std::chrono::milliseconds(200));
    // Game.Hotfix's file is good and present, so its absence here comes from the launch having
    // stopped.
    EXPECT_EQ(Only(run.Lines(), {"Loaded dll: ", kEntered}), (std::vector<std::string>{"Loaded dll: Game.Core"}));
    EXPECT_TRUE(ComponentTypes::Has("GameCoreProbe"));
    EXPECT_FALSE(ComponentTypes::Has("GameHotfixProbe"));
    EXPECT_EQ(run.runtime().ActiveScene()->name(), "Boot");
    EXPECT_TRUE(run.Find("Canvas/Progress"));
    EXPECT_FALSE(DialogOpen(run));
    // The file must be given back on the failure path too, not just after a successful load.
    EXPECT_FALSE(run.Logged(kUnreleased)) << "the module's raw file was not released";
}

// Bytes that are no module at all, the first 4096 bytes of a real one, and no file: each is
// refused with a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenModule,
    ::testing::Values(BrokenModuleCase{"NotAModule", std::string(256, 'x'), "Cannot load module Game.Broken.dll: "},
                      BrokenModuleCase{"Truncated", LauncherTests::ModuleBytes("Game.Extra").substr(0, 4096),
                                       "truncated"},
                      BrokenModuleCase{"MissingFile", std::nullopt, "Game.Broken.dll.bytes"}),
    [](const auto& info) { return std::string(info.param.what); });

// With debug symbols the usual "Loaded dll" line isn't written, so the test reads the loader's
// list instead.
TEST(LaunchFlow, WithLoadPdbEachModuleLoadsWithItsDebugSymbolsAndNoLoadedLine) {
    LaunchRun run;
    run.PublishGame({"Game.Core", "Game.Hotfix"}, true);
    run.Start({.entryFields = {{"loadPdb", true}}});
    ASSERT_TRUE(run.RunUntilLogged(kEntered)) << ::testing::PrintToString(run.Lines());
    EXPECT_FALSE(run.Logged("Loaded dll"));
    auto loaded = Platform::Modules::ModuleLoader::Loaded();
    // Asserted, because the lines below index the list. Its order is the order of loading.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->Name(), "Game.Core");
    EXPECT_EQ(loaded[1]->Name(), "Game.Hotfix");
    EXPECT_TRUE(loaded[0]->HasDebugSymbols());
    EXPECT_TRUE(loaded[1]->HasDebugSymbols());
}

// The module file is good and its debug file is missing. That ends the launch: the module isn't
// loaded without symbols as a way out.
TEST(LaunchFlow, WithLoadPdbAModuleWithoutItsDebugFileEndsTheStartAndReleasesTheModuleFile) {
    LaunchRun run;
    // Published by hand with the module file alone; PublishGame also supplies the debug files, as
    // the test before this one shows.
    run.Publish("Raw", "1", {{"_BinaryAssets/Hotfix/Game.Core.dll.bytes", LauncherTests::ModuleBytes("Game.Core")}},
                true);
    run.Publish("Default", "1", {{"_BinaryAssets/Scenes/GameMain.scene.json", LauncherTests::MainSceneDescription()}},
                true);
    run.Start({.entryFields = {{"HotUpdateDllNames", {"Game.Core"}}, {"loadPdb", true}}});
    ASSERT_TRUE(run.RunUntilLogged("Unhandled error: ")) << ::testing::PrintToString(run.Lines());
    EXPECT_NE(run.log().StartingWith("Unhandled error: ").front().text.find("Game.Core.pdb.bytes"), std::string::npos);
    run.RunUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(Platform::Modules::ModuleLoader::Loaded().empty());
    // The module's file was already taken when the debug file failed, so it has to be released on
    // the way out.
    EXPECT_FALSE(run.Logged(kUnreleased)) << "the module's raw file was not released";
}

TEST(LaunchFlow, AMainSceneThatCannotBeLoadedIsAnUnhandledErrorAndTheViewStays) {
    LaunchRun run;
    run.Publish("Raw", "1", {{"_BinaryAssets/Hotfix/Game.Core.dll.bytes", LauncherTests::ModuleBytes("Game.Core")}},
                true);
    // The package itself is fine, but it holds Other in place of GameMain, so the failure comes
    // from loading the scene and not from the packages or modules.
    run.Publish("Default", "1", {{"_BinaryAssets/Scenes/Other.scene.json", LauncherTests::MainSceneDescription()}},
                true);
    run.Start({.entryFields = {{"HotUpdateDllNames", {"Game.Core"}}}});
    ASSERT_TRUE(run.RunUntilLogged("Unhandled error: ")) << ::testing::PrintToString(run.Lines());
    EXPECT_TRUE(run.Logged("Loaded dll: Game.Core"));
    EXPECT_FALSE(run.Logged(kEntered));
    // Entering the main scene is the launch's last step: its failure is the launch's.
    EXPECT_EQ(StartupStatus::Current().stage, StartupStage::Failed);
    EXPECT_EQ(run.runtime().ActiveScene()->name(), "Boot");
    EXPECT_TRUE(run.Find("Canvas/Progress"));
    // The text was set before the scene was asked for, and it stays because nothing closes the
    // view after the failure.
    EXPECT_EQ(run.Find("Canvas/ProgressText")->GetComponent<Text>()->text, "Entering game");
}

TEST(LaunchFlow, EnteringTheMainSceneWithoutThePackageDefaultIsAnUnhandledErrorAndTheViewStays) {
    LaunchRun run;
    run.Start({.entryFields = {{"PackageNames", {"Raw"}}}});  // the start itself ends at the set-up
    ASSERT_TRUE(run.RunUntilLogged("Unhandled error: "));
    // The premise of the second half: EnterMain must find no package of that name.
    ASSERT_FALSE(Platform::Packages::PackageManager::TryGetPackage("Default"));
    // The start has already logged an unhandled error; without clearing, the next wait would end
    // at once on the old line.
    run.log().Clear();

    auto launcher = run.Find("Launcher");
    // Calls the last step directly, since a normal launch doesn't get this far without its
    // packages. Nobody awaits the result, so its error turns up as an unhandled one in the log.
    RunAndForget(EntryComponentTestAccess::EnterMain(*launcher->GetComponent<EntryComponent>()));
    ASSERT_TRUE(run.RunUntilLogged("Unhandled error: "));
    // The message has to name the package that is missing.
    EXPECT_NE(run.log().StartingWith("Unhandled error: ").front().text.find("Default"), std::string::npos);
    EXPECT_FALSE(run.Logged(kEntered));
    EXPECT_EQ(run.runtime().ActiveScene()->name(), "Boot");
    EXPECT_TRUE(run.Find("Canvas/Progress"));
    EXPECT_EQ(run.Find("Canvas/ProgressText")->GetComponent<Text>()->text, "Entering game");
}

TEST(LaunchFlow, ClosingTheViewBeforeTheMainSceneOnlyLogsAndKeepsTheComponent) {
    LaunchRun run;
    run.Start({.updateInfoUrl = std::nullopt});  // no packages: the start ends early
    // Lets the start run to its early end, so that its lines are in the log before it is cleared.
    run.RunUntil([] { return false; }, std::chrono::milliseconds(100));
    run.log().Clear();
    EntryComponent::CloseStartupView();
    // The same two lines as for a second close: before the main scene is entered there is nothing
    // to remove, and the call leaves the boot scene's objects in place.
    EXPECT_EQ(run.Lines(),
              (std::vector<std::string>{"Close startup loading view", "Startup loading view already closed"}));
    EXPECT_TRUE(run.Find("Launcher"));
    EXPECT_TRUE(run.Find("Canvas/Progress"));
    // It did show the bar full.
    EXPECT_FLOAT_EQ(run.Find("Canvas/Progress")->GetComponent<Scrollbar>()->size(), 1.0f);
}
