// The entry component's package steps against a local static host with injected faults:
// set-up per play mode, manifests, downloads and their progress text.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "launcher/EntryComponent.h"
#include "launcher/StaticLanguage.h"
#include "launcher/packages/RemoteServices.h"
#include "platform/engine/Log.h"
#include "platform/engine/Ui.h"
#include "platform/packages/PackageManager.h"
#include "tests/launcher/support/BootScene.h"
#include "tests/launcher/support/EntryComponentTestAccess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/PackageServer.h"
#include "tests/support/PackageSite.h"
#include "tests/support/TestCa.h"

using namespace Quilar::Harrowmoss::Static;
using namespace Platform;
using Access = Quilar::Harrowmoss::Static::EntryComponentTestAccess;
namespace Manager = ::Platform::Packages;
using Platform::Packages::OperationStatus;
using Platform::Packages::PackageManager;
using Platform::Packages::PackagePlayMode;
using TestSupport::Fault;
using TestSupport::PatternBytes;
namespace fs = std::filesystem;

namespace {

const std::string kModule = "Assets/_BinaryAssets/Hotfix/Game.dll.bytes";

class EntryPackagesTest : public ::testing::Test {
protected:
    struct Options {
        PackagePlayMode playMode = PackagePlayMode::HostPlayMode;
        std::optional<std::string> bootConfig;
        bool webPlayer = false;
    };

    void Start(Options options) {
        LauncherTests::BootSceneOptions scene;
        scene.bootConfig = options.bootConfig;
        scene.webPlayer = options.webPlayer;
        scene.persistentDataDir = temp_.path() / "data";
        scene.currentDir = temp_.path();
        run_ = std::make_unique<LauncherTests::BootSceneRun>(scene);
        site_.Trust(run_->app().Dir());
        entry_ = run_->Entry();
        // The steps run alone here: the first frame's launch flow stays out of the way.
        entry_->enabled = false;
        EntryComponent::Config.PlayModeInPlay = options.playMode;
        if (options.bootConfig) {
            std::optional<Config::BootConfig> record;
            ASSERT_TRUE(Config::BootConfig::TryLoad(record));
            EntryComponent::Config.BootConfig = record;
        }
    }

    void TearDown() override {
        PackageManager::Shutdown();
        server_.reset();
        run_.reset();
    }

    void Publish(const std::string& package, const std::string& version, const TestSupport::PackageFiles& files,
                 bool builtIn = false) {
        site_.Build(package, version, files, temp_.path() / "www" / "res" / package / version,
                    builtIn ? std::optional<fs::path>(run_->app().Dir()) : std::nullopt);
    }

    void SetVersions(const std::string& defaultVersion, const std::string& rawVersion, std::string resourceUrl = "") {
        UpdateInfo info;
        info.ResourceUrl = resourceUrl.empty() ? server_->Url("/res/") : resourceUrl;
        info.DefaultResourceVersion = defaultVersion;
        info.RawResourceVersion = rawVersion;
        Access::SetUpdateInfo(*entry_, info);
    }

    template <class T>
    T Await(const Tasks::Task<T>& task) {
        EXPECT_TRUE(TestSupport::RunFramesUntilDone(run_->runtime(), task)) << "the step did not end";
        if constexpr (!std::is_void_v<T>) return task.Result();
    }

    // Both packages of version "1" set up and their manifests updated; downloaders whose
    // files the host holds back until its gate opens.
    std::vector<Access::DownloaderPtr> HeldDownloaders() {
        SetVersions("1", "1");
        server_->SetFaults(
            [](const std::string& path, int) { return path.ends_with(".bin") ? Fault{Fault::Hold} : Fault{}; });
        Await(Access::InitPackages(*entry_));
        std::vector<Access::DownloaderPtr> downloaders;
        for (auto name : {"Default", "Raw"}) {
            auto package = PackageManager::GetPackage(name);
            auto manifest = package->UpdateManifest("1", 60);
            TestSupport::RunFramesUntil(run_->runtime(), [&] { return manifest->IsDone(); });
            downloaders.push_back(package->CreateDownloader({10, 3, 60}));
        }
        return downloaders;
    }

    float Bar() { return run_->Get<Engine::Scrollbar>("Canvas/Progress").size(); }
    std::string Line() { return run_->Get<Engine::Text>("Canvas/ProgressText").text; }

    TestSupport::TempDir temp_;
    TestSupport::PackageSite site_{temp_.path()};
    std::unique_ptr<TestSupport::PackageServer> server_ =
        std::make_unique<TestSupport::PackageServer>(temp_.path() / "www");
    std::unique_ptr<LauncherTests::BootSceneRun> run_;
    std::shared_ptr<EntryComponent> entry_;
    Engine::ScopedMemoryLog log_;
};

TEST_F(EntryPackagesTest, HostModeSetsUpUpdatesAndDownloadsBothPackages) {
    Start({});
    Publish("Default", "v1", {{"_BinaryAssets/Scenes/GameMain.scene.json", R"({"scene":"GameMain"})"}});
    Publish("Raw", "3", {{"_BinaryAssets/Hotfix/Game.dll.bytes", PatternBytes(40000, 1)}});
    SetVersions("v1", "3", server_->Url("/res//"));

    Await(Access::InitPackages(*entry_));
    EXPECT_EQ(PackageManager::DefaultPackage(), PackageManager::GetPackage("Default"));
    EXPECT_TRUE(log_->Contains(Engine::LogLevel::Info, "Package Default is running in HostPlayMode mode."));
    EXPECT_TRUE(log_->Contains(Engine::LogLevel::Info, "Package Raw is running in HostPlayMode mode."));

    EXPECT_TRUE(Await(Access::UpdatePackage(*entry_)));
    EXPECT_TRUE(log_->Contains(Engine::LogLevel::Info, "The newest version of Raw: 3"));
    EXPECT_TRUE(
        log_->Contains(Engine::LogLevel::Info, "Successfully update manifest of Default package to version v1"));
    EXPECT_EQ(log_->StartingWith("Total file count: 2, Total file size: ").size(), 1u);
    EXPECT_EQ(log_->StartingWith("Download file ").size(), 2u);
    // Each package from its own root: the resource URL without its trailing slashes.
    EXPECT_EQ(server_->RequestsFor("Default_v1.manifest").at(0).path, "res/Default/v1/Default_v1.manifest");
    EXPECT_EQ(server_->RequestsFor("Raw_3.manifest").at(0).path, "res/Raw/3/Raw_3.manifest");

    auto module = PackageManager::GetPackage("Raw")->LoadRawFile(kModule);
    TestSupport::RunFramesUntil(run_->runtime(), [&] { return module->IsDone(); });
    ASSERT_EQ(module->Status(), OperationStatus::Succeed) << module->Error();
    EXPECT_EQ(module->Bytes(), PatternBytes(40000, 1));

    // Everything is there now: no download, and the bar moves on at once.
    log_->Clear();
    EXPECT_TRUE(Await(Access::UpdatePackage(*entry_)));
    EXPECT_TRUE(log_->Contains(Engine::LogLevel::Info, "Not found any download files !"));
    EXPECT_FLOAT_EQ(Bar(), 0.65f);
    EXPECT_EQ(Line(), StaticLanguage::Translate("CheckVersionLoadingDll"));
}

TEST_F(EntryPackagesTest, TheBootRecordDecidesOnTheAppsOwnFiles) {
    struct Case {
        std::optional<std::string> bootConfig;
        bool builtIn;
    };
    for (auto& c : std::vector<Case>{{std::nullopt, true},
                                     {R"({"channel":4})", true},
                                     {R"({"embed_buildin_file_system":true})", true},
                                     {R"({"embed_buildin_file_system":false})", false}}) {
        Start({PackagePlayMode::HostPlayMode, c.bootConfig});
        EXPECT_EQ(Access::ShouldUseBuildinFileSystem(), c.builtIn) << c.bootConfig.value_or("no record");
        Publish("Default", "1", {{"a.bytes", PatternBytes(1000, 2)}}, true);
        Publish("Raw", "1", {{"b.bytes", PatternBytes(1000, 3)}});
        SetVersions("1", "1");
        Await(Access::InitPackages(*entry_));
        log_->Clear();
        EXPECT_TRUE(Await(Access::UpdatePackage(*entry_)));
        auto expected = c.builtIn ? "Total file count: 1, " : "Total file count: 2, ";
        EXPECT_EQ(log_->StartingWith(expected).size(), 1u) << c.bootConfig.value_or("no record");
        PackageManager::Shutdown();
        run_.reset();
        fs::remove_all(temp_.path() / "data");
    }
}

TEST_F(EntryPackagesTest, AVersionRequestThatFailsTwiceIsTriedAgainFiveSecondsLater) {
    Start({PackagePlayMode::OfflinePlayMode});
    Publish("Raw", "8", {{"a.bytes", PatternBytes(100, 4)}});
    server_->SetFaults([](const std::string& path, int attempt) {
        return path.ends_with("Raw.version") && attempt <= 2 ? Fault{Fault::Status, 502} : Fault{};
    });
    // A package whose version comes from a remote source, in a mode that asks for it.
    PackageManager::Initialize(nullptr);
    auto package = PackageManager::CreatePackage("Raw");
    Manager::HostPlayModeParameters parameters;
    parameters.cacheFileSystem =
        Manager::FileSystemParameters::Cache(std::make_shared<Quilar::Harrowmoss::Static::Packages::RemoteServices>(
            server_->Url("/res/Raw/8"), server_->Url("/res/Raw/8")));
    auto init = package->Initialize(parameters);
    TestSupport::RunFramesUntil(run_->runtime(), [&] { return init->IsDone(); });

    double started = run_->runtime().clock().Now();
    EXPECT_TRUE(Await(Access::UpdateManifest(*entry_, package)));
    // Two pauses of five seconds. The requests themselves take frames too, as many as the
    // local server needs wall time to answer, so only the pauses bound it from below.
    const double elapsed = run_->runtime().clock().Now() - started;
    EXPECT_GE(elapsed, 10 - 1e-6);
    EXPECT_LT(elapsed, 12);
    auto errors = log_->StartingWith("Failed to fetch latest version of package Raw: ");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].text.ends_with("Raw.version: HTTP 502, tried 1")) << errors[0].text;
    EXPECT_TRUE(errors[1].text.ends_with(", tried 2")) << errors[1].text;
    EXPECT_TRUE(log_->Contains(Engine::LogLevel::Info, "The newest version of Raw: 8"));
    auto queries = server_->RequestsFor("Raw.version");
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[2].query.rfind("t=", 0), 0u);
}

TEST_F(EntryPackagesTest, AManifestThatCannotBeUpdatedGivesUpAfterThreeTries) {
    Start({});
    server_->SetFaults([](const std::string& path, int) {
        return path.ends_with(".manifest") ? Fault{Fault::Status, 500} : Fault{};
    });
    Publish("Default", "1", {{"a.bytes", "a"}});
    Publish("Raw", "1", {{"b.bytes", "b"}});
    SetVersions("1", "1");
    Await(Access::InitPackages(*entry_));
    EXPECT_FALSE(Await(Access::UpdatePackage(*entry_)));
    EXPECT_EQ(log_->StartingWith("Failed to update manifest of package Raw: ").size(), 3u);
    EXPECT_TRUE(log_->Contains(Engine::LogLevel::Error, "Failed to update manifest of package Raw after 3 tries."));
    EXPECT_TRUE(log_->StartingWith("Total file count").empty());

    // An empty version in the update info is refused before anything is asked.
    SetVersions("1", "  ");
    log_->Clear();
    EXPECT_FALSE(Await(Access::UpdatePackage(*entry_)));
    EXPECT_TRUE(log_->Contains(Engine::LogLevel::Error, "The newest version of package Raw is empty string"));
}

TEST_F(EntryPackagesTest, TheProgressTextIsRebuiltAtMostOnceASecond) {
    Start({});
    Publish("Default", "1", {{"a.bytes", PatternBytes(1048576, 5)}});
    Publish("Raw", "1", {{"b.bytes", PatternBytes(1048576, 6)}});
    auto downloaders = HeldDownloaders();
    auto download = Access::Download(*entry_, downloaders);
    auto report = [&](std::size_t i, std::int64_t bytes) {
        downloaders[i]->onDownloadProgress({downloaders[i]->PackageName(), 1, 0, 1048576, bytes});
    };
    std::string before = Line();
    run_->Step(0.5);
    report(0, 1048576);
    EXPECT_EQ(Line(), before) << "nothing in the first second";
    run_->Step(0.6);
    report(1, 0);
    EXPECT_EQ(Line(), "资源包下载中：50.00% - 1.0MB/2.0MB (1.00 MB/S)");
    EXPECT_FLOAT_EQ(Bar(), 0.5f);
    run_->Step(0.9);
    report(1, 1023);
    EXPECT_EQ(Line(), "资源包下载中：50.00% - 1.0MB/2.0MB (1.00 MB/S)") << "within a second of the last refresh";
    run_->Step(0.2);
    report(1, 1023);
    EXPECT_TRUE(Line().ends_with("(1023.00 B/S)")) << Line();
    run_->Step(1.1);
    report(1, 1023 + 1024);
    EXPECT_TRUE(Line().ends_with("(1.00 KB/S)")) << Line();

    server_->gate().Open();
    EXPECT_TRUE(Await(download));
}

TEST_F(EntryPackagesTest, FilesOfNoBytesShowAsDoneRatherThanZeroByZero) {
    Start({});
    Publish("Default", "1", {{"empty.bytes", ""}});
    Publish("Raw", "1", {{"empty.bytes", ""}});
    auto downloaders = HeldDownloaders();
    ASSERT_EQ(downloaders[0]->TotalDownloadCount(), 1);
    auto download = Access::Download(*entry_, downloaders);
    run_->Step(1.5);
    downloaders[0]->onDownloadProgress({"Default", 1, 1, 0, 0});
    EXPECT_EQ(Line(), "资源包下载中：100.00% - 0.0MB/0.0MB (0.00 B/S)");
    EXPECT_FLOAT_EQ(Bar(), 1.0f);
    server_->gate().Open();
    EXPECT_TRUE(Await(download));
}

TEST_F(EntryPackagesTest, AFailedFileIsLoggedAndTheDownloadYieldsFalse) {
    Start({});
    Publish("Default", "1", {{"a.bytes", PatternBytes(3000, 7)}});
    Publish("Raw", "1", {{"b.bytes", PatternBytes(3000, 8)}});
    SetVersions("1", "1");
    auto bad = Manager::ContentFileName(Manager::Sha256Hex(PatternBytes(3000, 8)));
    server_->SetFaults(
        [bad](const std::string& path, int) { return path.ends_with(bad) ? Fault{Fault::WrongBytes} : Fault{}; });
    Await(Access::InitPackages(*entry_));
    EXPECT_FALSE(Await(Access::UpdatePackage(*entry_)));
    auto errors = log_->StartingWith("Download Error: " + bad + ", ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.find("do not match the manifest"), std::string::npos) << errors[0].text;
}

TEST_F(EntryPackagesTest, TheWebPlayerRunsTheHostModeAsTheWebMode) {
    Start({PackagePlayMode::HostPlayMode, std::nullopt, true});
    Publish("Default", "2", {{"a.bytes", PatternBytes(500, 9)}});
    Publish("Raw", "2", {{"_BinaryAssets/Hotfix/Game.dll.bytes", PatternBytes(700, 10)}});
    SetVersions("2", "2");
    Await(Access::InitPackages(*entry_));
    EXPECT_TRUE(log_->Contains(Engine::LogLevel::Info, "Package Raw initialised in web mode, active version none"));
    EXPECT_TRUE(Await(Access::UpdatePackage(*entry_)));
    EXPECT_TRUE(log_->Contains(Engine::LogLevel::Info, "Not found any download files !"));
    auto module = PackageManager::GetPackage("Raw")->LoadRawFile(kModule);
    TestSupport::RunFramesUntil(run_->runtime(), [&] { return module->IsDone(); });
    EXPECT_EQ(module->Bytes(), PatternBytes(700, 10));
    EXPECT_FALSE(fs::exists(temp_.path() / "data" / "Packages"));
}

TEST_F(EntryPackagesTest, SetUpFailuresFailTheWholeSetUp) {
    Start({PackagePlayMode::OfflinePlayMode});
    auto init = Access::InitPackages(*entry_);
    Await(init);
    ASSERT_TRUE(init.IsFaulted());
    try {
        init.Result();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Failed to initialize package Default: Failed");
    }
    PackageManager::Shutdown();

    for (auto mode : {PackagePlayMode::WebPlayMode, PackagePlayMode::CustomPlayMode, static_cast<PackagePlayMode>(9)}) {
        EntryComponent::Config.PlayModeInPlay = mode;
        auto failed = Access::InitPackages(*entry_);
        Await(failed);
        EXPECT_TRUE(failed.IsFaulted());
        EXPECT_THROW(failed.Result(), std::out_of_range);
        PackageManager::Shutdown();
    }
}

TEST_F(EntryPackagesTest, VersionsComeFromTheUpdateInfoByPackageName) {
    Start({});
    SetVersions("d7", "r3");
    EXPECT_EQ(Access::GetUpdatePackageVersion(*entry_, "Raw"), "r3");
    EXPECT_EQ(Access::GetUpdatePackageVersion(*entry_, "Default"), "d7");
    try {
        Access::GetUpdatePackageVersion(*entry_, "raw");
        ADD_FAILURE() << "names compare exactly";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown package raw");
    }
    EXPECT_EQ(Access::GetRuntimePackageNames(*entry_), (std::vector<std::string>{"Default", "Raw"}));
}

TEST_F(EntryPackagesTest, TheEditorSimulationIsRebuiltWhenAnAssetChanged) {
    Start({PackagePlayMode::EditorSimulateMode});
    auto assets = run_->app().Dir() / "_BinaryAssets";
    auto root = temp_.path() / "Bundles" / "Android" / "Default" / "Simulate";
    EXPECT_TRUE(Access::NeedsRefreshEditorSimulateBuild("Default", root.string())) << "no build yet";

    fs::create_directories(assets / "Hotfix");
    std::ofstream(assets / "Hotfix" / "Game.dll.bytes") << "module";
    Await(Access::InitPackages(*entry_));
    EXPECT_TRUE(fs::exists(root / "Default_Simulate.json"));
    EXPECT_FALSE(Access::NeedsRefreshEditorSimulateBuild("Default", root.string()));

    auto later = fs::last_write_time(root / "Default_Simulate.json") + std::chrono::seconds(5);
    std::ofstream(assets / "Hotfix" / "Game.dll.bytes.meta") << "editor data";
    fs::last_write_time(assets / "Hotfix" / "Game.dll.bytes.meta", later);
    EXPECT_FALSE(Access::NeedsRefreshEditorSimulateBuild("Default", root.string())) << ".meta files do not count";
    fs::last_write_time(assets / "Hotfix" / "Game.dll.bytes", later);
    auto rawRoot = temp_.path() / "Bundles" / "Android" / "Raw" / "Simulate";
    EXPECT_FALSE(Access::NeedsRefreshEditorSimulateBuild("Raw", rawRoot.string())) << "only Default is checked";
    log_->Clear();
    EXPECT_TRUE(Access::NeedsRefreshEditorSimulateBuild("Default", root.string()));
    EXPECT_EQ(log_->StartingWith("Editor simulation build of package Default is out of date: ").size(), 1u);
    fs::remove_all(assets);
    EXPECT_FALSE(Access::NeedsRefreshEditorSimulateBuild("Default", root.string())) << "no asset folder";
}

}  // namespace

TEST(EntryPackageHelpers, RemoteUrlsFromTemplatesAndPlainRoots) {
    struct Case {
        const char* resourceUrl;
        const char* expected;
    };
    for (auto& c : std::vector<Case>{{"https://cdn.example/res/", "https://cdn.example/res/Raw/3"},
                                     {"https://cdn.example/res///", "https://cdn.example/res/Raw/3"},
                                     {"https://cdn.example/res", "https://cdn.example/res/Raw/3"},
                                     {"https://cdn.example/{0}/{1}", "https://cdn.example/Raw/3"},
                                     {"https://cdn.example/p/{0}-v{1}/", "https://cdn.example/p/Raw-v3/"},
                                     {"", ""},
                                     {" \t", ""}}) {
        EXPECT_EQ(Access::BuildRemotePackageUrl(c.resourceUrl, "Raw", "3"), c.expected) << c.resourceUrl;
    }
    EXPECT_EQ(Access::BuildRemotePackageUrl("https://cdn.example/{0}/{1}", "Raw", "7"), "https://cdn.example/Raw/7");
    EXPECT_THROW(Access::BuildRemotePackageUrl("https://cdn.example/{0}/{2}", "Raw", "3"), FormatError);
    Quilar::Harrowmoss::Static::Packages::RemoteServices remote("https://cdn.example/res/Raw/3",
                                                                "https://b.example/Raw/3");
    EXPECT_EQ(remote.GetRemoteMainURL("a.bundle"), "https://cdn.example/res/Raw/3/a.bundle");
    EXPECT_EQ(remote.GetRemoteFallbackURL("a.bundle"), "https://b.example/Raw/3/a.bundle");
    Quilar::Harrowmoss::Static::Packages::RemoteServices empty("", "");
    EXPECT_EQ(empty.GetRemoteMainURL("a.bundle"), "/a.bundle");
}

TEST(EntryPackageHelpers, SizesAndSpeeds) {
    EXPECT_FLOAT_EQ(Access::BToMb(1048576), 1.0f);
    EXPECT_FLOAT_EQ(Access::BToMb(1572864), 1.5f);
    struct Case {
        float bytes;
        const char* text;
    };
    for (auto& c : std::vector<Case>{{0, "0.00 B/S"},
                                     {1023, "1023.00 B/S"},
                                     {1024, "1.00 KB/S"},
                                     {1048575, "1024.00 KB/S"},
                                     {1048576, "1.00 MB/S"},
                                     {1572864, "1.50 MB/S"}}) {
        EXPECT_EQ(Access::ByteToSpeedString(c.bytes), c.text) << c.bytes;
    }
}

TEST(EntryPackageHelpers, EmbeddedH5VersionsAndStartupTags) {
    struct Case {
        const char* embedded;
        const char* remote;
        bool usable;
    };
    for (auto& c : std::vector<Case>{{"12", "9", true},
                                     {"9", "12", false},
                                     {"abc", "abc", true},
                                     {"abc", "abd", false},
                                     {"", "", false},
                                     {" ", " ", false},
                                     {"12", "x", false},
                                     {" 12 ", "+12", true},
                                     {"-3", "-4", true},
                                     {"99999999999999999999", "1", false}}) {
        EXPECT_EQ(Access::CanUseEmbeddedH5Package(c.embedded, c.remote), c.usable) << c.embedded << " / " << c.remote;
    }
    EntryComponent::Config = {};
    EXPECT_EQ(Access::GetH5StartupTags(), (std::array<std::string, 2>{"h5-base", "region-global"}));
    Config::BootConfig record;
    record.Region = "cn";
    EntryComponent::Config.BootConfig = record;
    EXPECT_EQ(Access::GetH5StartupTags(), (std::array<std::string, 2>{"h5-base", "region-cn"}));
    EntryComponent::Config = {};
}
