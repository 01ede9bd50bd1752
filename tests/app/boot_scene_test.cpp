#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/ShellApp.h"
#include "app/TerminalPresenter.h"
#include "launcher/EntryComponent.h"
#include "platform/device/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "tests/support/TestCa.h"

using namespace Platform::Engine;
using Quilar::Harrowmoss::Static::EntryComponent;

namespace {

// The health tip keeps its two lines; the second is indented as every continued line.
const std::string kHealthTip =
    "抵制不良游戏，拒绝盗版游戏。注意自我保护，谨防受骗上当。\n  "
    "适度游戏益脑，沉迷游戏伤身。合理安排时间，享受健康生活。"
    "\n";

// The demo's boot scene, run by the engine on the manual clock from `appDir`, on a desktop
// phone whose publisher SDK agrees to its privacy dialog (the demo's profile asks for it).
class BootSceneOfTheApp {
public:
    explicit BootSceneOfTheApp(const std::filesystem::path& appDir)
        : runtime_({.clock = std::make_shared<ManualClock>(), .appDir = appDir}),
          device_({.externalStorage = storage_.path() / "sdcard"}) {
        EntryComponent::Config = {};
        Shell::RegisterShellComponentTypes();
        runtime_.LoadScene(*runtime_.LoadTextResource("boot_scene"));
    }
    ~BootSceneOfTheApp() { EntryComponent::Config = {}; }
    Runtime& runtime() { return runtime_; }
    std::shared_ptr<EntryComponent> Entry() {
        return GameObject::Find("Launcher")->GetComponent<EntryComponent>().Lock();
    }

private:
    Runtime runtime_;
    TestSupport::TempDir storage_;
    Platform::Device::Device device_;
};

}  // namespace

TEST(ShellBootScene, DemoShowsTheStartupViewAndTheDialogIsPressedByAutoConfirm) {
    ScopedMemoryLog log;
    BootSceneOfTheApp app(SHELL_DEMO_APP_DIR);
    auto& runtime = app.runtime();
    runtime.Step(1.0 / 60);
    EXPECT_TRUE(log->Contains(LogLevel::Info, "Current channel: TapTapMainland"));
    EXPECT_TRUE(
        log->Contains(LogLevel::Info, "Waiting for SDK-New privacy consent before update and game initialization"));
    // The consent arrives as an engine message; then the start-up proper begins.
    const std::string started = "[#.......................] 5%\n加载中\n" + kHealthTip;
    EXPECT_TRUE(runtime.RunUntil([&] { return Shell::RenderScreen(runtime) == started; }, 10));
    EXPECT_TRUE(
        log->Contains(LogLevel::Info,
                      "Boot profile: cn_taptap_release, region: CN, environment: Production, platform: Android, "
                      "sdk: Vantor_CN"));
    // The launch flow has begun: its first progress shows (the app has no packages, so it
    // ends there).
    EXPECT_EQ(Shell::RenderScreen(runtime), "[#.......................] 5%\n加载中\n" + kHealthTip);

    EntryComponent::ReportStartupProgress(0.5f, "CheckVersionEnteringGame");
    auto wait = app.Entry()->Confirm("无法获取更新信息，请稍后再试");
    EXPECT_EQ(Shell::RenderScreen(runtime), "[#.......................] 5%\n加载中\n" + kHealthTip +
                                                "提示\n无法获取更新信息，请稍后再试\n[ 重试 ]\n");

    // Only the dialog's own button is a confirmation's target, never the mask.
    auto button = Shell::FindConfirmButton(runtime);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->Owner().name(), "ConfirmButton");
    Shell::AutoConfirm confirm(runtime);
    runtime.AddFrameObserver([&] { confirm.OnFrame(); });
    EXPECT_TRUE(runtime.RunUntil([&] { return wait.IsCompleted(); }, 200, 0.25));
    EXPECT_FALSE(GameObject::Find("TipPanel"));
    EXPECT_EQ(Shell::RenderScreen(runtime), "[############............] 50%\n加载中\n" + kHealthTip);
}

TEST(ShellBootScene, MalformedBootConfigRunsFromTheSceneValues) {
    auto dir = std::filesystem::temp_directory_path() / ("shell-bad-boot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Resources");
    std::filesystem::copy_file(std::filesystem::path(SHELL_DEMO_APP_DIR) / "Resources" / "boot_scene.json",
                               dir / "Resources" / "boot_scene.json",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(dir / "Resources" / "boot_config.json") << "{\"channel\": \"TapTapMainland\",";
    {
        ScopedMemoryLog log;
        BootSceneOfTheApp app(dir);
        app.runtime().Step(1.0 / 60);
        EXPECT_EQ(log->StartingWith("Failed to parse boot config: ").size(), 1u);
        EXPECT_EQ(log->StartingWith("Boot配置读取失败").size(), 1u);
        EXPECT_FALSE(EntryComponent::Config.BootConfig.has_value());
        EXPECT_EQ(EntryComponent::Config.Channel, Quilar::Harrowmoss::Static::Channel::TapTapMainland);
        EXPECT_EQ(EntryComponent::Config.PlayMode(), Platform::Packages::PackagePlayMode::OfflinePlayMode);
        EXPECT_EQ(Shell::RenderScreen(app.runtime()), "[#.......................] 5%\n加载中\n" + kHealthTip);
    }
    std::filesystem::remove_all(dir);
}
