// The cache across versions: what an activation writes, what stays after each update,
// and a disk that is full.

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "tests/platform/packages/PackageFixture.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SmallFileSystem.h"

using namespace Platform;
using namespace Platform::Packages;
using namespace PackageTests;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCleaned = "Package Raw: removed ";

class CacheTest : public PackageFixture {
protected:
    // A new run of the app: the manager forgets everything it held.
    void Restart() {
        PackageManager::Shutdown();
        PackageManager::Initialize(nullptr);
    }

    std::shared_ptr<Package> Activate(const std::string& version) {
        auto package = InitHost("Raw", version);
        auto manifest = package->UpdateManifest(version, 60);
        Await(*manifest);
        EXPECT_EQ(manifest->Status(), OperationStatus::Succeed) << manifest->Error();
        return package;
    }

    // Downloads what the active version lacks and waits for the clean-up after it.
    std::shared_ptr<Downloader> DownloadAndClean(Package& package) {
        log_->Clear();
        auto downloader = package.CreateDownloader({});
        downloader->BeginDownload();
        Await(*downloader);
        EXPECT_TRUE(TestSupport::RunFramesUntil(
            *runtime_, [this] { return !log_->StartingWith(kCleaned).empty(); }, std::chrono::seconds(5)))
            << "no clean-up";
        return downloader;
    }

    std::set<std::string> Folder(const std::string& folder) const {
        std::set<std::string> names;
        for (auto& entry : fs::directory_iterator(CacheRoot("Raw") / folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::set<std::string> Contents(std::initializer_list<std::string> bytes) const {
        std::set<std::string> names;
        for (auto& b : bytes) names.insert(ContentName(b));
        return names;
    }
    std::string Record(const std::string& name) const {
        std::ifstream in(CacheRoot("Raw") / name);
        std::string line;
        std::getline(in, line);
        return line;
    }
};

TEST_F(CacheTest, ActivatingTheRecordedVersionWritesNothing) {
    Publish("Raw", "1", {{"a.bytes", Bytes(3000, 1)}});
    InstallHost("Raw", "1");
    auto record = CacheRoot("Raw") / "active.version";
    struct stat before {};
    ASSERT_EQ(::stat(record.c_str(), &before), 0);
    auto rootBefore = Folder("."), manifestsBefore = Folder("manifests");

    Restart();
    auto package = Activate("1");
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
    struct stat after {};
    ASSERT_EQ(::stat(record.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the record was written again";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Folder("."), rootBefore);
    EXPECT_EQ(Folder("manifests"), manifestsBefore);
}

// Three versions that share one file, each with a file of its own.
TEST_F(CacheTest, EachUpdateKeepsExactlyTheFilesOfTheCurrentAndThePreviousVersion) {
    const auto shared = Bytes(5000, 10), first = Bytes(2000, 11), second = Bytes(3000, 12), third = Bytes(4000, 13);
    Publish("Raw", "1", {{"shared.bytes", shared}, {"own.bytes", first}});
    Publish("Raw", "2", {{"shared.bytes", shared}, {"own.bytes", second}});
    Publish("Raw", "3", {{"shared.bytes", shared}, {"own.bytes", third}});

    DownloadAndClean(*Activate("1"));
    EXPECT_EQ(Folder("files"), Contents({shared, first}));
    EXPECT_EQ(Folder("manifests"), (std::set<std::string>{"Raw_1.index", "Raw_1.manifest"}));

    Restart();
    DownloadAndClean(*Activate("2"));
    EXPECT_EQ(Folder("files"), Contents({shared, first, second}));
    EXPECT_EQ(Folder("manifests"),
              (std::set<std::string>{"Raw_1.index", "Raw_1.manifest", "Raw_2.index", "Raw_2.manifest"}));
    EXPECT_EQ(Record("active.version"), "2");
    EXPECT_EQ(Record("previous.version"), "1");

    // What an interrupted earlier run left: a partial file of the oldest version, one of
    // a file that is complete meanwhile, and a torn record write.
    std::ofstream(CacheRoot("Raw") / "files" / (ContentName(first) + ".part")) << "xx";
    std::ofstream(CacheRoot("Raw") / "files" / (ContentName(second) + ".part")) << "xxx";
    std::ofstream(CacheRoot("Raw") / "active.version.tmp4242-0") << "2";
    auto oldManifest = static_cast<std::int64_t>(fs::file_size(CacheRoot("Raw") / "manifests" / "Raw_1.manifest") +
                                                 fs::file_size(CacheRoot("Raw") / "manifests" / "Raw_1.index"));

    Restart();
    DownloadAndClean(*Activate("3"));
    EXPECT_EQ(Folder("files"), Contents({shared, second, third}));
    EXPECT_EQ(Folder("manifests"),
              (std::set<std::string>{"Raw_2.index", "Raw_2.manifest", "Raw_3.index", "Raw_3.manifest"}));
    EXPECT_EQ(Folder("."), (std::set<std::string>{"active.version", "files", "manifests", "previous.version"}));
    auto cleaned = log_->StartingWith(kCleaned);
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0].text, "Package Raw: removed 6 unused cache files, " +
                                   std::to_string(2000 + oldManifest + 2 + 3 + 1) + " bytes freed");

    // The server rolls back one version: nothing to download, and the version rolled
    // away from stays too.
    Restart();
    auto requestsBefore = server_->Requests().size();
    auto package = Activate("2");
    log_->Clear();
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
    EXPECT_EQ(server_->Requests().size(), requestsBefore) << "the rollback asked the server for something";
    EXPECT_EQ(LoadBytes(*package, Location("own.bytes")), second);
    ASSERT_TRUE(TestSupport::RunFramesUntil(*runtime_, [this] { return !log_->StartingWith(kCleaned).empty(); }));
    EXPECT_EQ(Folder("files"), Contents({shared, second, third}));
    EXPECT_EQ(Record("active.version"), "2");
    EXPECT_EQ(Record("previous.version"), "3");
}

TEST_F(CacheTest, AFailedUpdateRemovesNothingTheActiveVersionNeeds) {
    const auto one = Bytes(2000, 20), two = Bytes(3000, 21), three = Bytes(4000, 22), lost = Bytes(1000, 23);
    Publish("Raw", "1", {{"own.bytes", one}});
    Publish("Raw", "2", {{"own.bytes", two}});
    Publish("Raw", "3", {{"own.bytes", three}, {"lost.bytes", lost}});
    DownloadAndClean(*Activate("1"));
    Restart();
    DownloadAndClean(*Activate("2"));

    Restart();
    auto package = Activate("3");
    auto lostName = ContentName(lost);
    server_->SetFaults([lostName](const std::string& path, int) {
        return path.ends_with(lostName) ? Fault{Fault::Status, 404} : Fault{};
    });
    log_->Clear();
    auto downloader = package->CreateDownloader({});
    downloader->BeginDownload();
    Await(*downloader);
    EXPECT_EQ(downloader->Status(), OperationStatus::Failed);
    for (int i = 0; i < 30; ++i) runtime_->Step(0.1);
    EXPECT_TRUE(log_->StartingWith(kCleaned).empty()) << "a failed download cleaned the cache";
    EXPECT_EQ(Folder("files"), Contents({one, two, three}));

    // Back to the version that still works: all of it is there.
    server_->SetFaults({});
    Restart();
    package = Activate("2");
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
    EXPECT_EQ(LoadBytes(*package, Location("own.bytes")), two);
}

// A start reads a cached manifest through its compact index, but only an index that is
// exactly the signed manifest: one that is missing, cut or forged (here: pointing an
// asset at a file someone put into the cache) is set aside and made again.
TEST_F(CacheTest, TheIndexOfACachedManifestIsUsedOnlyWhenItIsTheSignedOne) {
    const auto real = Bytes(3000, 40), other = Bytes(2000, 41), planted = Bytes(3000, 42);
    Publish("Raw", "1", {{"a.bytes", real}, {"b.bytes", other}});
    InstallHost("Raw", "1");
    auto indexPath = CacheRoot("Raw") / "manifests" / "Raw_1.index";
    auto readAll = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto good = readAll(indexPath);
    ASSERT_FALSE(good.empty());

    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    std::vector<Case> cases = {
        {"missing", [&] { fs::remove(indexPath); }},
        {"cut", [&] { std::ofstream(indexPath, std::ios::binary) << good.substr(0, good.size() / 2); }},
        {"forged",
         [&] {
             auto forged = ReadManifestIndex(good, "Raw", "1");
             for (auto& file : forged.files) {
                 if (file.name != ContentName(real)) continue;
                 file.sha256 = Sha256Hex(planted);
                 file.name = ContentFileName(file.sha256);
             }
             for (auto& asset : forged.assets) {
                 if (asset.file == ContentName(real)) asset.file = ContentName(planted);
             }
             forged.Normalize();
             std::ofstream(indexPath, std::ios::binary) << WriteManifestIndex(forged);
             std::ofstream(CacheRoot("Raw") / "files" / ContentName(planted), std::ios::binary) << planted;
         }},
    };
    for (auto& c : cases) {
        c.damage();
        Restart();
        auto package = Activate("1");
        EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0) << c.what;
        EXPECT_EQ(LoadBytes(*package, Location("a.bytes")), real) << c.what;
        EXPECT_EQ(readAll(indexPath), good) << c.what << ": the index was not made again";
    }
}

// --- a full disk, on a real file system ---

class FullDiskTest : public CacheTest {
protected:
    void SetUp() override {
        if (auto root = TestSupport::SmallFileSystemRoot()) dataDir_ = *root / "data";
        CacheTest::SetUp();
    }

    // True in the child that runs on the small file system; in the parent, runs the test
    // there and reports its outcome.
    bool OnSmallFileSystem() {
        if (TestSupport::SmallFileSystemRoot()) return true;
        auto outcome = TestSupport::RunOnSmallFileSystem(1 << 20);
        if (outcome.kind == TestSupport::ChildOutcome::Unavailable) {
            skipReason_ = outcome.reason;
        } else {
            EXPECT_EQ(outcome.kind, TestSupport::ChildOutcome::Passed) << outcome.reason;
        }
        return false;
    }
    void Fill() { TestSupport::FillFileSystem(*TestSupport::SmallFileSystemRoot() / "filler"); }

    std::string skipReason_;
};

TEST_F(FullDiskTest, AnUnchangedVersionStartsOnAFullDisk) {
    if (!OnSmallFileSystem()) {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        return;
    }
    const auto bytes = Bytes(100000, 30);
    Publish("Raw", "1", {{"a.bytes", bytes}});
    InstallHost("Raw", "1");
    Fill();

    Restart();
    auto package = Activate("1");
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
    EXPECT_EQ(LoadBytes(*package, Location("a.bytes")), bytes);
}

TEST_F(FullDiskTest, ADownloadThatFillsTheDiskFailsClearlyAndTheEarlierVersionStillStarts) {
    if (!OnSmallFileSystem()) {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        return;
    }
    const auto small = Bytes(100000, 31), large = Bytes(3 << 20, 32);
    Publish("Raw", "1", {{"a.bytes", small}});
    Publish("Raw", "2", {{"a.bytes", small}, {"b.bytes", large}});
    InstallHost("Raw", "1");

    Restart();
    auto package = Activate("2");
    std::vector<DownloadErrorData> errors;
    auto downloader = package->CreateDownloader({});
    downloader->onDownloadError = [&errors](const DownloadErrorData& data) { errors.push_back(data); };
    downloader->BeginDownload();
    Await(*downloader);
    EXPECT_EQ(downloader->Status(), OperationStatus::Failed);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].errorInfo,
              "cannot write " + ContentName(large) + " to the package cache: No space left on device");
    // A first try leaves nothing to resume from: its bytes are gone, and with them the
    // disk is usable again.
    EXPECT_EQ(Folder("files"), Contents({small}));

    // Even with the disk full to the last byte, the version before starts.
    Fill();
    Restart();
    package = Activate("1");
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
    EXPECT_EQ(LoadBytes(*package, Location("a.bytes")), small);
    EXPECT_EQ(package->ActiveVersion(), "1");
}

}  // namespace
