// The host mode from set-up to loaded bytes: versions, signed manifests, the cache.

#include <fstream>

#include "tests/platform/packages/PackageFixture.h"

using namespace Platform;
using namespace Platform::Packages;
using namespace PackageTests;
namespace fs = std::filesystem;

namespace {

class HostModeTest : public PackageFixture {};

// Follows the order a client has to keep: ask for the version, activate its manifest, download
// what is missing, then load. Each operation is awaited before the next one uses its result.
TEST_F(HostModeTest, UpdatesDownloadsAndLoadsAPackage) {
    // Four paths but three different contents: Game.dll and Same.bytes hold equal bytes and share
    // one cached file. That gives 300000 + 1000 + 0 = 301000 bytes to download, with the empty
    // file still counted as a file.
    Files files = {{"_BinaryAssets/Hotfix/Game.dll.bytes", Bytes(300000, 1)},
                   {"_BinaryAssets/Hotfix/Game.pdb.bytes", Bytes(1000, 2)},
                   {"_BinaryAssets/Same.bytes", Bytes(300000, 1)},
                   {"_BinaryAssets/Empty.bytes", ""}};
    Publish("Raw", "3", files);
    auto package = InitHost("Raw", "3");
    // With an empty cache, setting up the package activates nothing; the version appears only
    // after UpdateManifest succeeds.
    EXPECT_EQ(package->ActiveVersion(), "");

    auto version = package->FetchLatestVersion(true, 10);
    Await(*version);
    ASSERT_EQ(version->Status(), OperationStatus::Succeed) << version->Error();
    EXPECT_EQ(version->PackageVersion(), "3");
    auto versionRequests = server_->RequestsFor("Raw.version");
    ASSERT_EQ(versionRequests.size(), 1u);
    // rfind with start 0 matches only at the very beginning, so this tests that the query starts
    // with t=.
    EXPECT_EQ(versionRequests[0].query.rfind("t=", 0), 0u) << "the time stamp keeps caches from answering";

    auto manifest = package->UpdateManifest("3", 60);
    Await(*manifest);
    ASSERT_EQ(manifest->Status(), OperationStatus::Succeed) << manifest->Error();
    EXPECT_EQ(package->ActiveVersion(), "3");
    EXPECT_TRUE(fs::exists(CacheRoot("Raw") / "manifests" / "Raw_3.manifest"));

    auto downloader = package->CreateDownloader({});
    EXPECT_EQ(downloader->TotalDownloadCount(), 3);  // the same bytes twice are one file
    EXPECT_EQ(downloader->TotalDownloadBytes(), 301000);
    // The callbacks capture these lists by reference, so they must live until the download has
    // ended, and the callbacks are set before BeginDownload so that no event is missed.
    std::vector<std::string> begun;
    std::vector<std::int64_t> progress;
    std::vector<bool> finished;
    downloader->onDownloadFileBegin = [&](const DownloadFileData& data) { begun.push_back(data.fileName); };
    downloader->onDownloadProgress = [&](const DownloadProgressData& data) {
        EXPECT_TRUE(runtime_->IsMainThread());
        progress.push_back(data.currentDownloadBytes);
    };
    downloader->onDownloadFinish = [&](const DownloadFinishData& data) { finished.push_back(data.succeed); };
    downloader->onDownloadError = [&](const DownloadErrorData& data) { ADD_FAILURE() << data.errorInfo; };
    downloader->BeginDownload();
    Await(*downloader);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    EXPECT_EQ(begun.size(), 3u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 301000);
    // Progress is a running total over all files: it may repeat a value but never falls, and it
    // ends at the full 301000.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Comparing with a list of one element also checks that the finish callback ran exactly once.
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(downloader->CurrentDownloadCount(), 3);

    for (auto& [path, bytes] : files) {
        EXPECT_EQ(LoadBytes(*package, Location(path)), bytes) << path;
        EXPECT_TRUE(fs::exists(CacheRoot("Raw") / "files" / ContentName(bytes)));
    }
    for (auto& entry : fs::directory_iterator(CacheRoot("Raw") / "files")) {
        EXPECT_EQ(entry.path().extension(), ".bin") << "no temporary file stays: " << entry.path();
    }
    // A new downloader counts only what the cache lacks, so after a complete download it has
    // nothing to do.
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);

    // An unknown location doesn't throw; the handle ends as Failed and its error names the
    // location.
    auto missing = package->LoadRawFile("Assets/none");
    Await(*missing);
    EXPECT_EQ(missing->Status(), OperationStatus::Failed);
    EXPECT_NE(missing->Error().find("has no asset Assets/none"), std::string::npos);
}

TEST_F(HostModeTest, TheCacheServesTheNextRunWithoutTheNetwork) {
    Publish("Default", "v1", {{"Scenes/GameMain.scene.json", R"({"scene":"GameMain"})"}});
    InstallHost("Default", "v1");
    // Shutting down drops the state in memory and stopping the server removes the source, so
    // whatever works afterwards comes from the files on disk.
    PackageManager::Shutdown();
    server_->Stop();

    PackageManager::Initialize(nullptr);
    auto package = InitHost("Default", "v1");
    // Unlike on a first run, the version is active straight after set-up, before UpdateManifest
    // has been called.
    EXPECT_EQ(package->ActiveVersion(), "v1");
    auto manifest = package->UpdateManifest("v1", 60);
    Await(*manifest);
    EXPECT_EQ(manifest->Status(), OperationStatus::Succeed) << manifest->Error();
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
    auto scene = package->LoadScene(Location("Scenes/GameMain") + std::string(kSceneFileExtension));
    Await(*scene);
    ASSERT_EQ(scene->Status(), OperationStatus::Succeed) << scene->Error();
    EXPECT_EQ(scene->Description(), R"({"scene":"GameMain"})");
}

TEST_F(HostModeTest, ADamagedCachedFileIsRemovedAndDownloadedAgain) {
    Publish("Raw", "3", {{"a.bytes", Bytes(5000, 3)}});
    auto package = InstallHost("Raw", "3");
    auto cached = CacheRoot("Raw") / "files" / ContentName(Bytes(5000, 3));
    {
        // Opening for both reading and writing keeps the content; writing alone would truncate the
        // file. One byte at offset 100 is replaced, so the size stays 5000 and only the hash can
        // show the damage. The enclosing block closes the file before it is loaded.
        std::fstream file(cached, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100);
        file.put('\x7f');
    }
    auto handle = package->LoadRawFile(Location("a.bytes"));
    Await(*handle);
    // The load that finds the damage fails and deletes the file without fetching it again. The
    // deletion is what makes the next downloader count it as missing.
    EXPECT_EQ(handle->Status(), OperationStatus::Failed);
    EXPECT_NE(handle->Error().find("damaged"), std::string::npos) << handle->Error();
    EXPECT_FALSE(fs::exists(cached));
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 1);
}

// One forged manifest: the name becomes the end of the test's name, and the error is a part of the
// message that must appear. The forge function gets the published text and the site's own key, so
// that it can also sign what it changes.
struct ManifestCase {
    const char* name;
    // Rewrites the published manifest text.
    std::function<std::string(const std::string&, const SigningKey&)> forge;
    const char* error;
};

class ManifestRefusalTest : public PackageFixture, public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(ManifestRefusalTest, NothingIsStoredOrActivated) {
    Publish("Raw", "3", {{"a.bytes", Bytes(100, 4)}});
    auto path = WebRoot() / "res" / "Raw" / "3" / "Raw_3.manifest";
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The text is read beforehand because opening with trunc empties the file. The temporary
    // stream closes with this statement, so the server has the whole forgery to hand out.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << GetParam().forge(text, site_->Key());

    auto package = InitHost("Raw", "3");
    auto manifest = package->UpdateManifest("3", 60);
    Await(*manifest);
    EXPECT_EQ(manifest->Status(), OperationStatus::Failed);
    EXPECT_NE(manifest->Error().find(GetParam().error), std::string::npos) << manifest->Error();
    EXPECT_EQ(package->ActiveVersion(), "");
    // is_empty throws if the directory doesn't exist, so this also expects set-up to have created
    // it.
    EXPECT_TRUE(fs::is_empty(CacheRoot("Raw") / "manifests"));
    EXPECT_FALSE(fs::exists(CacheRoot("Raw") / "active.version"));
}

// Returns the manifest JSON behind the first blank line, which separates it from the signature
// header. The argument must be a sealed text containing that blank line.
std::string Body(const std::string& sealed) { return sealed.substr(sealed.find("\n\n") + 2); }

// The cases reach different checks. The oversized text is one byte over the limit and isn't a
// manifest at all, yet the error speaks of its size, so the size is checked before the content.
INSTANTIATE_TEST_SUITE_P(
    Forgeries, ManifestRefusalTest,
    ::testing::Values(
        ManifestCase{"BadSignature",
                     [](const std::string& text, const SigningKey&) {
                         auto forged = text;
                         // The offset 7 lands on the first digit, turning 100 into 900 without
                         // changing the length or the JSON form.
                         forged[forged.find("\"size\":100") + 7] = '9';
                         return forged;
                     },
                     "signature is not valid"},
        ManifestCase{"Unsigned", [](const std::string& text, const SigningKey&) { return Body(text); }, "not signed"},
        ManifestCase{"UntrustedKey",
                     [](const std::string& text, const SigningKey&) {
                         // The new signature is correct in itself but made with a key the client
                         // doesn't know, and is reported just like a broken one.
                         return SealManifest(ReadManifestJson(Body(text)), SigningKey::Generate());
                     },
                     "signature is not valid"},
        ManifestCase{"OtherVersion",
                     [](const std::string& text, const SigningKey& key) {
                         // Signed again with the site's own key, so the signature holds and only
                         // the comparison with the requested version can refuse it. The next case
                         // does the same for the package name.
                         auto manifest = ReadManifestJson(Body(text));
                         manifest.version = "2";
                         return SealManifest(manifest, key);
                     },
                     "for the version 2, not 3"},
        ManifestCase{"OtherPackage",
                     [](const std::string& text, const SigningKey& key) {
                         auto manifest = ReadManifestJson(Body(text));
                         manifest.package = "Default";
                         return SealManifest(manifest, key);
                     },
                     "for the package Default, not Raw"},
        ManifestCase{"Oversized",
                     [](const std::string&, const SigningKey&) { return std::string(kMaxManifestBytes + 1, 'x'); },
                     "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostModeTest, VersionRequestTimesOutOnTheEngineClock) {
    Publish("Raw", "3", {{"a.bytes", "a"}});
    // Only the version file is held back; other paths get the default Fault.
    server_->SetFaults(
        [](const std::string& path, int) { return path.ends_with(".version") ? Fault{Fault::Hold} : Fault{}; });
    auto package = InitHost("Raw", "3");
    auto version = package->FetchLatestVersion(false, 10);
    // Taken from the fixture's clock, which the timeout also follows, so the 10 seconds are
    // measured in its time and not in real time.
    double started = clock_->Now();
    Await(*version);
    EXPECT_EQ(version->Status(), OperationStatus::Failed);
    EXPECT_NE(version->Error().find("timed out after 10 s"), std::string::npos) << version->Error();
    EXPECT_NEAR(clock_->Now() - started, 10, 0.1);
    // Passing false leaves the query empty, the counterpart of the t= query in the first test.
    EXPECT_TRUE(server_->RequestsFor("Raw.version")[0].query.empty());
    // Releases the held request before the fixture is torn down.
    server_->gate().Open();
}

TEST_F(HostModeTest, FailuresOfTheVersionRequestNameTheUrlAndTheReason) {
    server_->SetFaults([](const std::string&, int) { return Fault{Fault::Status, 503}; });
    auto package = InitHost("Raw", "3");
    auto version = package->FetchLatestVersion(true, 10);
    Await(*version);
    EXPECT_EQ(version->Status(), OperationStatus::Failed);
    EXPECT_NE(version->Error().find("/res/Raw/3/Raw.version: HTTP 503"), std::string::npos) << version->Error();

    // The server still answers each request with 503, so an error about the version shows that the
    // name was refused before any answer could matter.
    auto invalid = package->UpdateManifest("../x", 60);
    Await(*invalid);
    EXPECT_NE(invalid->Error().find("invalid package version"), std::string::npos);
}

}  // namespace
