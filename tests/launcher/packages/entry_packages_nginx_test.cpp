// End to end: packages made by the package builder, hosted by nginx, set up, updated and
// downloaded by the entry component in the host mode; their files then load.

#include <gtest/gtest.h>

#include "launcher/EntryComponent.h"
#include "platform/packages/PackageManager.h"
#include "tests/launcher/support/BootScene.h"
#include "tests/launcher/support/EntryComponentTestAccess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/PackageSite.h"
#include "tests/support/TestCa.h"
#include "tools/nginx/StaticHost.h"

using namespace Quilar::Harrowmoss::Static;
using Access = Quilar::Harrowmoss::Static::EntryComponentTestAccess;
using Platform::Packages::OperationStatus;
using Platform::Packages::PackageManager;
using TestSupport::PatternBytes;
namespace fs = std::filesystem;

TEST(EntryPackagesFromNginx, HostModeDownloadsWhatTheBuilderMade) {
    if (!Tools::StaticHost::Available()) GTEST_SKIP() << "nginx is not installed";
    TestSupport::TempDir temp;
    // nginx's workers may run as another user: the host's folders must be readable.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    TestSupport::PackageSite site(temp.path());
    auto www = temp.path() / "www";
    std::string scene = R"({"scene":"GameMain","objects":[]})";
    site.Build("Default", "2027.1", {{"_BinaryAssets/Scenes/GameMain.scene.json", scene}},
               www / "res" / "Default" / "2027.1");
    TestSupport::PackageFiles raw;
    for (int i = 0; i < 24; ++i) raw["_BinaryAssets/Data/part" + std::to_string(i) + ".bytes"] = PatternBytes(70000, i);
    raw["_BinaryAssets/Hotfix/Game.dll.bytes"] = PatternBytes(300000, 99);
    site.Build("Raw", "41", raw, www / "res" / "Raw" / "41");
    Tools::StaticHost nginx(www, temp.path() / "nginx");

    LauncherTests::BootSceneOptions options;
    options.persistentDataDir = temp.path() / "data";
    options.currentDir = temp.path();
    LauncherTests::BootSceneRun run(options);
    site.Trust(run.app().Dir());
    auto entry = run.Entry();
    entry->enabled = false;
    EntryComponent::Config.PlayModeInPlay = Platform::Packages::PackagePlayMode::HostPlayMode;
    UpdateInfo info;
    info.ResourceUrl = nginx.Url("/res");
    info.DefaultResourceVersion = "2027.1";
    info.RawResourceVersion = "41";
    Access::SetUpdateInfo(*entry, info);

    auto init = Access::InitPackages(*entry);
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(run.runtime(), init));
    ASSERT_FALSE(init.IsFaulted());
    auto update = Access::UpdatePackage(*entry);
    ASSERT_TRUE(TestSupport::RunFramesUntilDone(run.runtime(), update));
    ASSERT_TRUE(update.Result());

    auto module = PackageManager::GetPackage("Raw")->LoadRawFile("Assets/_BinaryAssets/Hotfix/Game.dll.bytes");
    auto main = PackageManager::DefaultPackage()->LoadScene("Assets/_BinaryAssets/Scenes/GameMain.scene.json");
    TestSupport::RunFramesUntil(run.runtime(), [&] { return module->IsDone() && main->IsDone(); });
    ASSERT_EQ(module->Status(), OperationStatus::Succeed) << module->Error();
    EXPECT_EQ(module->Bytes(), PatternBytes(300000, 99));
    ASSERT_EQ(main->Status(), OperationStatus::Succeed) << main->Error();
    EXPECT_EQ(main->Description(), scene);
    PackageManager::Shutdown();
}
