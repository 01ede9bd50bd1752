// The cache across versions: what an activation writes, what stays after each update,
// damaged records, a run killed during its clean-up, updates during a clean-up, files that
// may not have reached the disk, and a disk that is full.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "platform/packages/Storage.h"
#include "tests/platform/packages/PackageFixture.h"
#include "tests/support/ChildTest.h"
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
    static std::string ReadAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteAll(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Starts over with an empty cache.
    void Forget() {
        Restart();
        fs::remove_all(CacheRoot("Raw"));
    }
    bool InCache(const std::string& folder, const std::string& name) const {
        return fs::exists(CacheRoot("Raw") / folder / name);
    }
};

// Holds the cache's clean-up before each file it removes until opened; lets it go when it
// goes.
class HeldCleanup {
public:
    HeldCleanup() {
        Detail::SetCleanupRemovalHook([this](const fs::path&) {
            held_ = true;
            gate_.Wait();
        });
    }
    ~HeldCleanup() {
        gate_.Open();
        Detail::SetCleanupRemovalHook(nullptr);
    }
    bool Held() const { return held_; }
    void Release() { gate_.Open(); }

private:
    TestSupport::Gate gate_;
    std::atomic<bool> held_{false};
};

TEST_F(CacheTest, ActivatingTheRecordedVersionWritesNothing) {
    Publish("Raw", "1", {{"a.bytes", Bytes(3000, 1)}});
    DownloadAndClean(*Activate("1"));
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
    EXPECT_EQ(Folder("."),
              (std::set<std::string>{"active.version", "files", "files.sync", "manifests", "previous.version"}));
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

    auto forge = [&] {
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
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
        // Files the start finds missing: those of the signed manifest, never the index's.
        int missing = 0;
    };
    std::vector<Case> cases = {
        {"missing", [&] { fs::remove(indexPath); }},
        {"cut", [&] { std::ofstream(indexPath, std::ios::binary) << good.substr(0, good.size() / 2); }},
        {"forged", forge},
        {"forged while the real file is gone",
         [&] {
             forge();
             fs::remove(CacheRoot("Raw") / "files" / ContentName(real));
         },
         1},
    };
    for (auto& c : cases) {
        c.damage();
        Restart();
        auto package = Activate("1");
        EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), c.missing) << c.what;
        if (c.missing > 0) DownloadAndClean(*package);
        EXPECT_EQ(LoadBytes(*package, Location("a.bytes")), real) << c.what;
        EXPECT_EQ(readAll(indexPath), good) << c.what << ": the index was not made again";
    }
}

// --- damaged records ---

// With 2 active and 1 before it, a damaged active record names no version: whatever the
// next start makes active, the version before stays recorded and so do its files, and a
// version that does not exist is never recorded as the one before. A pipe is read without
// waiting for a writer. An active record the device cannot replace (a folder) leaves the
// version active for that run only, and still nothing the previous record names goes.
TEST_F(CacheTest, ADamagedActiveRecordNeverLosesThePreviousVersion) {
    const auto shared = Bytes(5000, 50), first = Bytes(2000, 51), second = Bytes(3000, 52), third = Bytes(4000, 53);
    Publish("Raw", "1", {{"shared.bytes", shared}, {"own.bytes", first}});
    Publish("Raw", "2", {{"shared.bytes", shared}, {"own.bytes", second}});
    Publish("Raw", "3", {{"shared.bytes", shared}, {"own.bytes", third}});
    enum class Kind { Text, Folder, Pipe };
    struct Damage {
        const char* what;
        std::string text;  // written as the record
        Kind kind = Kind::Text;
    };
    const std::vector<Damage> damages = {
        {"empty", ""},
        {"random bytes", Bytes(40, 54)},
        {"too long", std::string(300, '2')},
        {"a path", "../../etc/passwd\n"},
        {"a folder", "", Kind::Folder},
        {"a pipe", "", Kind::Pipe},
        {"a version that does not exist", "9\n"},
    };
    for (const std::string next : {"2", "3"}) {
        for (const auto& damage : damages) {
            SCOPED_TRACE(damage.what + std::string(", then version ") + next);
            Forget();
            DownloadAndClean(*Activate("1"));
            Restart();
            DownloadAndClean(*Activate("2"));
            auto active = CacheRoot("Raw") / "active.version";
            fs::remove(active);
            switch (damage.kind) {
                case Kind::Text: WriteAll(active, damage.text); break;
                case Kind::Folder: fs::create_directories(active / "inside"); break;
                case Kind::Pipe: ASSERT_EQ(::mkfifo(active.c_str(), 0600), 0); break;
            }

            Restart();
            DownloadAndClean(*Activate(next));
            EXPECT_EQ(Record("previous.version"), "1");
            // Nothing replaces a folder.
            if (damage.kind != Kind::Folder) {
                EXPECT_EQ(Record("active.version"), next);
            }
            auto kept = Folder("files");
            for (const auto& bytes : {shared, first, next == "2" ? second : third})
                EXPECT_TRUE(kept.count(ContentName(bytes))) << "a file of a recorded version went";
            EXPECT_TRUE(InCache("manifests", "Raw_1.manifest"));

            // The version before is all there for a server that rolls back to it.
            Restart();
            auto requests = server_->Requests().size();
            auto package = Activate("1");
            EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
            EXPECT_EQ(server_->Requests().size(), requests);
        }
    }
}

// --- a run killed during its clean-up ---

constexpr const char* kKilledRunRoot = "PACKAGE_TEST_KILLED_RUN_ROOT";

class KilledRunTest : public CacheTest {
protected:
    void SetUp() override {
        if (auto root = TestSupport::ChildTestValue(kKilledRunRoot)) root_ = *root;
        CacheTest::SetUp();
    }
    fs::path Marker() const { return Root() / "killed-here"; }
};

TEST_F(KilledRunTest, TheNextStartFinishesACleanUpThatAKillCutShort) {
    const auto shared = Bytes(5000, 70), first = Bytes(2000, 71), second = Bytes(3000, 72), third = Bytes(4000, 73);
    if (TestSupport::ChildTestValue(kKilledRunRoot)) {
        // The run that is killed: three versions, the last one's clean-up ends half-way.
        Publish("Raw", "1", {{"shared.bytes", shared}, {"own.bytes", first}});
        Publish("Raw", "2", {{"shared.bytes", shared}, {"own.bytes", second}});
        Publish("Raw", "3", {{"shared.bytes", shared}, {"own.bytes", third}});
        DownloadAndClean(*Activate("1"));
        Restart();
        DownloadAndClean(*Activate("2"));
        Restart();
        auto marker = Marker();
        std::atomic<int> removals{0};
        Detail::SetCleanupRemovalHook([&removals, marker](const fs::path&) {
            if (++removals < 2) return;
            std::ofstream{marker};
            for (;;) ::pause();
        });
        DownloadAndClean(*Activate("3"));
        ADD_FAILURE() << "the run was not killed";
        return;
    }
    auto child = TestSupport::StartChildTest(kKilledRunRoot, Root().string());
    ASSERT_TRUE(TestSupport::WaitForFile(child, Marker())) << "the run never reached its clean-up";
    TestSupport::KillChild(child);
    const std::vector<std::pair<std::string, std::string>> unused = {
        {"files", ContentName(first)}, {"manifests", "Raw_1.manifest"}, {"manifests", "Raw_1.index"}};
    auto left =
        std::count_if(unused.begin(), unused.end(), [this](auto& file) { return InCache(file.first, file.second); });
    ASSERT_GT(left, 0) << "the clean-up ended before the kill";
    ASSERT_LT(left, 3) << "the clean-up had not begun";

    auto package = Activate("3");
    log_->Clear();
    EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), 0);
    ASSERT_TRUE(TestSupport::RunFramesUntil(
        *runtime_, [this] { return !log_->StartingWith(kCleaned).empty(); }, std::chrono::seconds(5)))
        << "the clean-up was not finished";
    EXPECT_EQ(Folder("files"), Contents({shared, second, third}));
    EXPECT_EQ(Folder("manifests"),
              (std::set<std::string>{"Raw_2.index", "Raw_2.manifest", "Raw_3.index", "Raw_3.manifest"}));
    EXPECT_FALSE(InCache(".", "cleanup.due"));
}

// --- updates during a clean-up ---

// A clean-up removes what the versions it was given do not use. A manifest that an update
// fetches while one runs stays in the cache, whether the clean-up began before the update
// or while its manifest was on the way.
TEST_F(CacheTest, AManifestFetchedDuringACleanUpStaysInTheCache) {
    Publish("Raw", "1", {{"own.bytes", Bytes(2000, 80)}});
    Publish("Raw", "2", {{"own.bytes", Bytes(3000, 81)}});
    Publish("Raw", "3", {{"own.bytes", Bytes(4000, 82)}});
    for (bool cleanupFirst : {true, false}) {
        SCOPED_TRACE(cleanupFirst ? "the clean-up began first" : "the update began first");
        Forget();
        DownloadAndClean(*Activate("1"));
        Restart();
        DownloadAndClean(*Activate("2"));
        // A start with 2 active, whose update info names 3.
        Restart();
        auto package = InitHost("Raw", "3");
        ASSERT_EQ(package->ActiveVersion(), "2");
        // Something to remove, where the clean-up is held.
        WriteAll(CacheRoot("Raw") / "files" / "stray", "x");
        HeldCleanup held;
        std::shared_ptr<CacheCleanupOperation> cleanup;
        std::shared_ptr<ManifestOperation> manifest;
        if (cleanupFirst) {
            cleanup = package->ClearUnusedCacheFiles();
            ASSERT_TRUE(TestSupport::RunFramesUntil(*runtime_, [&held] { return held.Held(); }));
            manifest = package->UpdateManifest("3", 60);
            // An update that went on now would fetch and store its manifest before the
            // clean-up gets to the manifests.
            TestSupport::RunFramesUntil(
                *runtime_, [this] { return InCache("manifests", "Raw_3.manifest"); }, std::chrono::milliseconds(500));
            EXPECT_TRUE(server_->RequestsFor("Raw_3.manifest").empty())
                << "the update went on while a clean-up that began before it ran";
        } else {
            server_->SetFaults([](const std::string& path, int) {
                return path.ends_with("Raw_3.manifest") ? Fault{Fault::Hold} : Fault{};
            });
            manifest = package->UpdateManifest("3", 60);
            ASSERT_TRUE(TestSupport::RunFramesUntil(
                *runtime_, [this] { return !server_->RequestsFor("Raw_3.manifest").empty(); }));
            cleanup = package->ClearUnusedCacheFiles();
            ASSERT_TRUE(TestSupport::RunFramesUntil(*runtime_, [&held] { return held.Held(); }));
            server_->gate().Open();
            ASSERT_TRUE(
                TestSupport::RunFramesUntil(*runtime_, [this] { return InCache("manifests", "Raw_3.manifest"); }));
        }
        held.Release();
        Await(*manifest);
        EXPECT_EQ(manifest->Status(), OperationStatus::Succeed) << manifest->Error();
        Await(*cleanup);
        server_->SetFaults({});
        EXPECT_TRUE(InCache("manifests", "Raw_3.manifest"));
        EXPECT_EQ(Record("active.version"), "3");

        // The next start needs no manifest from the server.
        Restart();
        auto requests = server_->RequestsFor("Raw_3.manifest").size();
        Activate("3");
        EXPECT_EQ(server_->RequestsFor("Raw_3.manifest").size(), requests);
    }
}

// --- files that may not have reached the disk ---

// A download names its files as not on the disk yet before the first of them arrives, and
// once it has ended (the cache synced) records that they all are.
TEST_F(CacheTest, ADownloadRecordsItsFilesAsPendingUntilItsSyncEnds) {
    const auto a = Bytes(3000, 90), b = Bytes(2000, 91);
    Publish("Raw", "1", {{"a.bytes", a}, {"b.bytes", b}});
    auto package = Activate("1");
    auto held = ContentName(b);
    server_->SetFaults(
        [held](const std::string& path, int) { return path.ends_with(held) ? Fault{Fault::Hold} : Fault{}; });
    auto downloader = package->CreateDownloader({});
    downloader->BeginDownload();
    ASSERT_TRUE(TestSupport::RunFramesUntil(*runtime_, [&] { return InCache("files", ContentName(a)); }));
    auto names = std::vector<std::string>{ContentName(a), ContentName(b)};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(ReadSyncRecord(ReadAll(CacheRoot("Raw") / "files.sync")), (SyncRecord{false, names}));
    server_->gate().Open();
    Await(*downloader);
    EXPECT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    EXPECT_EQ(ReadSyncRecord(ReadAll(CacheRoot("Raw") / "files.sync")), (SyncRecord{true, {}}));
}

// A file that stands at its full size with bytes that never reached the disk (here: one
// changed in place) is trusted by its size only when the record says the sync of its
// download completed; otherwise the next start checks it by its hash and fetches it again.
// A cache of a shell that kept no such record is checked once the same way.
TEST_F(CacheTest, CachedFilesAreTrustedByTheirSizeOnlyOnceTheirSyncIsRecorded) {
    const auto a = Bytes(3000, 92), b = Bytes(2000, 93);
    Publish("Raw", "1", {{"a.bytes", a}, {"b.bytes", b}});
    const auto record = CacheRoot("Raw") / "files.sync";
    struct Case {
        const char* what;
        std::function<void()> leave;
        int fetchedAgain;
    };
    const std::vector<Case> cases = {
        {"synced", [] {}, 0},
        {"pending",
         [&] {
             WriteAll(record, WriteSyncRecord({false, {ContentName(a), ContentName(b)}}));
         },
         1},
        {"damaged", [&] { WriteAll(record, "quilar-cache-sync 1\npending\nnot-a-name\n"); }, 1},
        {"none (an earlier shell's cache)", [&] { fs::remove(record); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        DownloadAndClean(*Activate("1"));
        ASSERT_EQ(ReadAll(record), WriteSyncRecord({true, {}}));
        {
            std::fstream file(CacheRoot("Raw") / "files" / ContentName(a),
                              std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(100);
            file.put('\x7f');
        }
        c.leave();
        Restart();
        auto package = Activate("1");
        EXPECT_EQ(package->CreateDownloader({})->TotalDownloadCount(), c.fetchedAgain);
        EXPECT_EQ(ReadAll(record), WriteSyncRecord({true, {}}));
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
