// The other play modes and the app's own files: offline, host with built-in files, the
// editor simulation and the web player.

#include <fstream>
#include <thread>

#include "tests/platform/packages/PackageFixture.h"

using namespace Platform;
using namespace Platform::Packages;
using namespace PackageTests;
namespace fs = std::filesystem;

namespace {

// Runs packages end to end through the fixture's publishing and its test server, and asserts on
// active versions, download counts and loaded bytes. Init creates a package, starts its
// initialization with the parameters of one play mode and awaits the result, so the tests can go
// on with a package whose status is already checked. From there the path is the same in the modes:
// learn a version, make its manifest active, count or run downloads, then load. An operation's
// result is read only after Await.
class PlayModeTest : public PackageFixture {
protected:
    // The status check is an EXPECT because a fatal assertion needs a function that returns void.
    // A mismatch is therefore reported, and the test still goes on with the package.
    std::shared_ptr<Package> Init(const std::string& name, InitializeParameters parameters, OperationStatus expected) {
        auto package = PackageManager::CreatePackage(name);
        auto op = package->Initialize(std::move(parameters));
        Await(*op);
        EXPECT_EQ(op->Status(), expected) << op->Error();
        lastError_ = op->Error();
        return package;
    }
    // Each Init overwrites this, successful or not, so a test that expects a failure has to read
    // it before the next Init.
    std::string lastError_;
};

TEST_F(PlayModeTest, OfflineUsesOnlyTheFilesShippedInsideTheApp) {
    Publish("Raw", "5", {{"Hotfix/Game.dll.bytes", Bytes(4000, 1)}}, true);
    // With the web root gone, whatever succeeds from here on can only come from the files
    // published into the app.
    fs::remove_all(WebRoot());
    auto package = Init("Raw", OfflinePlayModeParameters{FileSystemParameters::BuiltIn()}, OperationStatus::Succeed);
    EXPECT_EQ(package->ActiveVersion(), "5");
    auto version = package->FetchLatestVersion(true, 10);
    Await(*version);
    EXPECT_EQ(version->PackageVersion(), "5");
    // Asking for a version the app does not carry fails through the operation, not with an
    // exception, and the text names both versions.
    auto other = package->UpdateManifest("6", 60);
    Await(*other);
    EXPECT_EQ(other->Status(), OperationStatus::Failed);
    EXPECT_EQ(other->Error(), "the app ships version 5 of Raw, not 6");
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
    EXPECT_EQ(LoadBytes(*package, Location("Hotfix/Game.dll.bytes")), Bytes(4000, 1));

    // Only Raw was published, so here the initialization itself fails, before any manifest is
    // asked for.
    Init("Default", OfflinePlayModeParameters{FileSystemParameters::BuiltIn()}, OperationStatus::Failed);
    EXPECT_NE(lastError_.find("the app ships no files of the package Default"), std::string::npos) << lastError_;
}

TEST_F(PlayModeTest, HostModeTakesShippedFilesFirstOnlyWhenAsked) {
    // a.bytes is identical in both versions, while b.bytes changes in content and in length, 3000
    // against 3500 bytes. That lets the counts below tell a reused file from a fetched one.
    Files shipped = {{"a.bytes", Bytes(3000, 2)}, {"b.bytes", Bytes(3000, 3)}};
    Publish("Raw", "1", shipped, true);
    Files next = {{"a.bytes", Bytes(3000, 2)}, {"b.bytes", Bytes(3500, 4)}};
    Publish("Raw", "2", next);

    auto withBuiltIn = InitHost("Raw", "2", true);
    EXPECT_EQ(withBuiltIn->ActiveVersion(), "1") << "the shipped manifest is active before any update";
    EXPECT_EQ(LoadBytes(*withBuiltIn, Location("b.bytes")), Bytes(3000, 3));
    auto update = withBuiltIn->UpdateManifest("2", 60);
    Await(*update);
    ASSERT_EQ(update->Status(), OperationStatus::Succeed) << update->Error();
    auto downloader = withBuiltIn->CreateDownloader({});
    EXPECT_EQ(downloader->TotalDownloadCount(), 1) << "a.bytes ships with the app";
    EXPECT_EQ(downloader->TotalDownloadBytes(), 3500);
    downloader->BeginDownload();
    Await(*downloader);
    EXPECT_EQ(LoadBytes(*withBuiltIn, Location("a.bytes")), Bytes(3000, 2));
    EXPECT_EQ(LoadBytes(*withBuiltIn, Location("b.bytes")), Bytes(3500, 4));
    // Cached files are named by their content. The missing name shows that a.bytes was loaded from
    // the app without a copy being made in the cache.
    EXPECT_FALSE(fs::exists(CacheRoot("Raw") / "files" / ContentName(Bytes(3000, 2))));

    // The second half needs a fresh start: the shutdown comes before the folder is deleted, and
    // without the deletion the b.bytes downloaded above could lower the count expected below.
    PackageManager::Shutdown();
    PackageManager::Initialize(nullptr);
    fs::remove_all(DataDir());
    auto without = InitHost("Raw", "2", false);
    EXPECT_EQ(without->ActiveVersion(), "");
    auto again = without->UpdateManifest("2", 60);
    Await(*again);
    // Version 1 still ships with the app, yet without the built-in files even the unchanged
    // a.bytes has to be downloaded, so both files count.
    EXPECT_EQ(without->CreateDownloader({})->TotalDownloadCount(), 2);
}

TEST_F(PlayModeTest, EditorSimulationMapsTheAssetFolder) {
    auto assets = AppDir() / "_BinaryAssets";
    fs::create_directories(assets / "Scenes");
    std::ofstream(assets / "Scenes" / "GameMain.scene.json") << R"({"scene":"GameMain"})";
    // A side file next to the asset, there to show that the simulated build leaves it out of the
    // manifest.
    std::ofstream(assets / "Scenes" / "GameMain.scene.json.meta") << "meta";
    auto root = PackageManager::SimulateBuild("Default");
    EXPECT_EQ(root, DefaultSimulateRoot("Default"));
    EXPECT_TRUE(fs::exists(root / "Default_Simulate.json"));

    auto package =
        Init("Default", EditorSimulateModeParameters{FileSystemParameters::Editor(root)}, OperationStatus::Succeed);
    EXPECT_EQ(package->ActiveVersion(), "Simulate");
    // An asset's location is its path below the app folder with "Assets/" in front.
    EXPECT_TRUE(package->HasAsset("Assets/_BinaryAssets/Scenes/GameMain.scene.json"));
    EXPECT_FALSE(package->HasAsset("Assets/_BinaryAssets/Scenes/GameMain.scene.json.meta"));
    // The simulation accepts the same sequence of fetch, update and load as the other modes, with
    // the fixed version it reported above.
    auto version = package->FetchLatestVersion(true, 10);
    Await(*version);
    auto manifest = package->UpdateManifest(version->PackageVersion(), 60);
    Await(*manifest);
    EXPECT_EQ(manifest->Status(), OperationStatus::Succeed) << manifest->Error();
    auto scene = package->LoadScene("Assets/_BinaryAssets/Scenes/GameMain.scene.json");
    Await(*scene);
    EXPECT_EQ(scene->Description(), R"({"scene":"GameMain"})");

    Init("Raw", EditorSimulateModeParameters{FileSystemParameters::Editor(Root() / "nowhere")},
         OperationStatus::Failed);
    EXPECT_NE(lastError_.find("does not exist"), std::string::npos) << lastError_;
}

TEST_F(PlayModeTest, WebModeFetchesFilesOnDemandWithBoundedConcurrency) {
    Files files;
    // Each file gets its own seed, so a handle that returned another file's bytes would fail the
    // comparison below.
    for (int i = 0; i < 6; ++i) files["f" + std::to_string(i) + ".bytes"] = Bytes(1000, 10 + i);
    Publish("Default", "7", files);
    // The delay keeps requests open long enough to overlap, without which the server might never
    // see two at once.
    server_->SetDelayMilliseconds(30);
    WebPlayModeParameters parameters;
    parameters.webServerFileSystem = FileSystemParameters::WebServer();
    parameters.webRemoteFileSystem =
        FileSystemParameters::WebRemote(std::make_shared<FixedRemote>(PackageUrl("Default", "7")));
    parameters.bundleLoadingMaxConcurrency = 2;
    auto package = Init("Default", parameters, OperationStatus::Succeed);
    auto version = package->FetchLatestVersion(true, 10);
    Await(*version);
    ASSERT_EQ(version->PackageVersion(), "7");
    auto manifest = package->UpdateManifest("7", 60);
    Await(*manifest);
    ASSERT_EQ(manifest->Status(), OperationStatus::Succeed) << manifest->Error();
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0) << "the web player has no cache of its own";

    std::vector<std::shared_ptr<RawFileHandle>> handles;
    // All six loads start before the first is awaited. Awaiting inside this loop would run them
    // one by one and leave the limit of 2 untested.
    for (auto& [path, bytes] : files) handles.push_back(package->LoadRawFile(Location(path)));
    for (auto& handle : handles) Await(*handle);
    // The handles were pushed in the iteration order of files, which has not changed since, so a
    // running index pairs them up again.
    int i = 0;
    for (auto& [path, bytes] : files) EXPECT_EQ(handles[i++]->Bytes(), bytes) << path;
    EXPECT_LE(server_->MaxConcurrent(), 2);
    EXPECT_TRUE(fs::is_empty(DataDir()));
}

TEST_F(PlayModeTest, OperationsBeforeSetUpFailWithAClearText) {
    auto package = PackageManager::CreatePackage("Raw");
    EXPECT_EQ(PackageManager::CreatePackage("Raw"), package);
    // A name containing path parts is refused before it can lead to a folder outside the package's
    // own.
    EXPECT_THROW(PackageManager::CreatePackage("../Raw"), std::invalid_argument);
    EXPECT_THROW(PackageManager::GetPackage("Nope"), std::invalid_argument);
    auto version = package->FetchLatestVersion(true, 10);
    Await(*version);
    EXPECT_EQ(version->Error(), "the package Raw is not initialised");
    EXPECT_STREQ(OperationStatusName(version->Status()), "Failed");
    // Even without a manifest there is a downloader to ask, and it has nothing to do.
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
}

}  // namespace
