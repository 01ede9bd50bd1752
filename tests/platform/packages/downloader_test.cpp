// The downloader against a flaky host: retries, resumed transfers, bytes that do not
// match, a device that cannot take the file, and its concurrency bound.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/packages/Transfer.h"

#include "tests/platform/packages/PackageFixture.h"
#include "tests/support/LiveCount.h"
#include "tests/support/MainLoop.h"

using namespace Platform;
using namespace Platform::Packages;
using namespace PackageTests;
namespace fs = std::filesystem;

namespace {

// Tests here publish one package through Prepare, then set faults by path and attempt number,
// counted from 1, so that the manifest itself arrives undisturbed. Download drives a downloader to
// its end. The outcome is then read from four sides: the callbacks gathered in Run, the requests
// the server saw, the log, and the files in the cache folder.
class DownloaderTest : public PackageFixture {
protected:
    // The callbacks keep a raw pointer to this struct, so Download makes it on the heap: its
    // address stays the same when the unique_ptr goes back to the test.
    struct Run {
        std::shared_ptr<Downloader> downloader;
        std::vector<DownloadErrorData> errors;
        std::vector<DownloadFileData> begun;
    };

    // Publishes, initialises and updates the manifest; the downloader is made, not begun.
    std::shared_ptr<Package> Prepare(const Files& files) {
        Publish("Raw", "3", files);
        auto package = InitHost("Raw", "3");
        auto manifest = package->UpdateManifest("3", 60);
        Await(*manifest);
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns one. After a failed update the test therefore carries on with the
        // package.
        EXPECT_EQ(manifest->Status(), OperationStatus::Succeed) << manifest->Error();
        return package;
    }

    // The options are, in order, files at once, retries after the first try, and the time-out of a
    // try in seconds: {10, 1, 5} gives a file that never answers two tries of 5 s each. Success is
    // not checked here, since many callers expect a failure.
    std::unique_ptr<Run> Download(Package& package, DownloaderOptions options = {}) {
        auto run = std::make_unique<Run>();
        run->downloader = package.CreateDownloader(options);
        // Callbacks are attached before BeginDownload, so that no early event is missed.
        run->downloader->onDownloadError = [r = run.get()](const DownloadErrorData& data) {
            r->errors.push_back(data);
        };
        run->downloader->onDownloadFileBegin = [r = run.get()](const DownloadFileData& data) {
            r->begun.push_back(data);
        };
        run->downloader->BeginDownload();
        Await(*run->downloader);
        return run;
    }

    // The cache names a file by its content, not by its location in the package, so the bytes
    // alone are enough to find it.
    fs::path Cached(const std::string& bytes) { return CacheRoot("Raw") / "files" / ContentName(bytes); }

    // Awaits `operation` in a frame whose local counts it alive.
    static Tasks::Task<void> AwaitCounted(std::shared_ptr<Operation> operation, int* live) {
        // The shared_ptr parameter lives in the coroutine frame too, so destroying the frame
        // lowers the count and drops this reference together. The int behind `live` has to outlive
        // the frame.
        const TestSupport::LiveCount alive(live);
        co_await *operation;
    }
    // Tests also write here to imitate a leftover of an earlier run. An ofstream makes no folders,
    // so that works only after Prepare, when the cache's folder exists.
    fs::path Part(const std::string& bytes) { return CacheRoot("Raw") / "files" / (ContentName(bytes) + ".part"); }
};

TEST_F(DownloaderTest, AFileThatFailsTwiceThenSucceeds) {
    auto bytes = Bytes(70000, 1);
    auto package = Prepare({{"a.bytes", bytes}});
    auto name = ContentName(bytes);
    // Tries 1 and 2 get HTTP 500 and try 3 gets the file, which is one try fewer than the default
    // options allow.
    server_->SetFaults([name](const std::string& path, int attempt) {
        return path.ends_with(name) && attempt <= 2 ? Fault{Fault::Status, 500} : Fault{};
    });
    log_->Clear();
    auto run = Download(*package);
    EXPECT_EQ(run->downloader->Status(), OperationStatus::Succeed) << run->downloader->Error();
    // The error callback is for a file that is given up. Tries that fail before a success show up
    // only as warnings in the log.
    EXPECT_TRUE(run->errors.empty());
    EXPECT_EQ(run->begun.size(), 1u) << "the file begins once, whatever its tries";
    EXPECT_EQ(server_->RequestsFor(name).size(), 3u);
    auto warnings = log_->StartingWith("Package Raw: download of " + name + " failed (try ");
    ASSERT_EQ(warnings.size(), 2u);
    // The 4 is the first try plus the three retries of the default options.
    EXPECT_NE(warnings[0].text.find("(try 1 of 4): HTTP 500"), std::string::npos) << warnings[0].text;
    EXPECT_NE(warnings[1].text.find("(try 2 of 4)"), std::string::npos);
    EXPECT_EQ(LoadBytes(*package, Location("a.bytes")), bytes);
}

TEST_F(DownloaderTest, ADroppedConnectionResumesWithARangeRequest) {
    auto bytes = Bytes(200000, 2);
    auto package = Prepare({{"a.bytes", bytes}});
    auto name = ContentName(bytes);
    // The connection is cut after 80000 of the 200000 bytes, so the second request has to ask for
    // the remaining 120000, from offset 80000 on.
    server_->SetFaults([name](const std::string& path, int attempt) {
        return path.ends_with(name) && attempt == 1 ? Fault{Fault::DropAfter, 0, 80000} : Fault{};
    });
    auto run = Download(*package);
    ASSERT_EQ(run->downloader->Status(), OperationStatus::Succeed) << run->downloader->Error();
    auto requests = server_->RequestsFor(name);
    ASSERT_EQ(requests.size(), 2u);
    // There is no part yet at the first try, so it asks for the whole file without a range.
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=80000-");
    EXPECT_EQ(LoadBytes(*package, Location("a.bytes")), bytes);
    EXPECT_FALSE(fs::exists(Part(bytes)));
}

TEST_F(DownloaderTest, ResumesInPlaceOnceTheHostIsKnownToServeRanges) {
    auto first = Bytes(1000, 3), second = Bytes(150000, 4);
    auto package = Prepare({{"a.bytes", first}, {"b.bytes", second}});
    auto secondName = ContentName(second);
    server_->SetFaults([secondName](const std::string& path, int attempt) {
        return path.ends_with(secondName) && attempt == 1 ? Fault{Fault::DropAfter, 0, 50000} : Fault{};
    });
    // One at a time, so the first file's answer (which advertises ranges) comes first.
    auto run = Download(*package, {1, 3, 60});
    ASSERT_EQ(run->downloader->Status(), OperationStatus::Succeed) << run->downloader->Error();
    // Only the second file is cut, at 50000 bytes; its first try and the resumed one make the two
    // requests.
    auto requests = server_->RequestsFor(secondName);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=50000-");
    EXPECT_FALSE(fs::exists(CacheRoot("Raw") / "files" / (secondName + ".resume")));
    EXPECT_EQ(LoadBytes(*package, Location("b.bytes")), second);
}

// A file of many write chunks, cut mid-way: the second try appends to what the first
// left, and the hash of the whole comes from the bytes as they arrived (the existing part
// hashed first), never from reading the finished file back.
TEST_F(DownloaderTest, ALargeFileResumedMidWayIsCheckedWhole) {
    // The odd sizes keep both the end of the file and the cut off round chunk boundaries: the cut
    // comes at 2097169 of 5243201 bytes, which leaves 3146032 for the second try.
    auto bytes = Bytes(5 * 1024 * 1024 + 321, 14), small = Bytes(100, 16);
    // One at a time, the small file first: its answer shows the host serves ranges, so the
    // large one resumes in place.
    ASSERT_LT(ContentName(small), ContentName(bytes));
    // The order of the two names follows from the contents, so another size or seed can flip it.
    // The assertion before this line then stops the test, rather than letting it run with the
    // large file first.
    auto package = Prepare({{"large.bytes", bytes}, {"small.bytes", small}});
    auto name = ContentName(bytes);
    server_->SetFaults([name](const std::string& path, int attempt) {
        return path.ends_with(name) && attempt == 1 ? Fault{Fault::DropAfter, 0, 2 * 1024 * 1024 + 17} : Fault{};
    });
    auto run = Download(*package, {1, 3, 60});
    ASSERT_EQ(run->downloader->Status(), OperationStatus::Succeed) << run->downloader->Error();
    auto requests = server_->RequestsFor(name);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(2 * 1024 * 1024 + 17) + "-");
    EXPECT_EQ(LoadBytes(*package, Location("large.bytes")), bytes);
}

// Two writers fill one file in turn. The first truncates and stops at its limit of 1 MiB, the
// second appends the other 2097157 of the 3145733 bytes, and its digest must still cover the file
// from the start.
TEST(PartWriter, WritesEveryPieceInOrderAndHashesWhatTheFileHolds) {
    TestSupport::TempDir dir;
    auto path = dir.path() / "f.part";
    auto bytes = Bytes(3 * 1024 * 1024 + 5, 17);
    {
        auto writer = Detail::PartWriter::Open(path, Detail::PartWriter::Mode::Truncate, 1 << 20, true);
        // The HTTP client hands bytes over in small pieces.
        std::size_t at = 0;
        // The sizes run 1, 8, 57, 400, 2801, 19608, 17257 and so on. The added 1 keeps a piece
        // from ever being empty, which would stall the loop.
        for (std::size_t piece = 1; at < (1 << 20); piece = piece * 7 % 40000 + 1) {
            // The last piece is cut to fit, so the writer stands exactly at its limit and the next
            // single byte must be refused.
            auto size = std::min(piece, (std::size_t{1} << 20) - at);
            ASSERT_TRUE(writer->Write(bytes.data() + at, size));
            at += size;
        }
        EXPECT_FALSE(writer->Write("x", 1)) << "past the limit";
        EXPECT_TRUE(writer->Overflowed());
        writer->Finish();
        // Running into the limit is reported by Overflowed alone; Error stays 0, as the device did
        // nothing wrong.
        ASSERT_EQ(writer->Error(), 0);
        ASSERT_TRUE(writer->Digest());
        EXPECT_EQ(writer->Digest()->size, 1 << 20);
        // The refused byte is neither in the size nor in the hash.
        EXPECT_EQ(writer->Digest()->sha256, Sha256Hex(bytes.substr(0, 1 << 20)));
    }
    // The first writer went with the block above, so the file has one writer at a time. In Append
    // mode the limit counts only the new bytes, not those already in the file: a write of exactly
    // this size has to pass.
    auto writer = Detail::PartWriter::Open(path, Detail::PartWriter::Mode::Append,
                                           static_cast<std::int64_t>(bytes.size()) - (1 << 20), true);
    ASSERT_TRUE(writer->Write(bytes.data() + (1 << 20), bytes.size() - (1 << 20)));
    // Abandon refuses what comes later but does not undo what was accepted: after Finish the
    // digest and the file are still complete.
    writer->Abandon();
    EXPECT_FALSE(writer->Write("x", 1)) << "after Abandon";
    writer->Finish();
    ASSERT_TRUE(writer->Digest());
    EXPECT_EQ(writer->Digest()->sha256, Sha256Hex(bytes));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(DownloaderTest, AHostThatIgnoresRangesMakesTheFileStartOver) {
    auto bytes = Bytes(100000, 5);
    auto package = Prepare({{"a.bytes", bytes}});
    // What an interrupted earlier run left.
    std::ofstream(Part(bytes), std::ios::binary) << bytes.substr(0, 30000);
    server_->SetFaults([](const std::string&, int) { return Fault{Fault::IgnoreRange}; });
    auto run = Download(*package);
    ASSERT_EQ(run->downloader->Status(), OperationStatus::Succeed) << run->downloader->Error();
    auto requests = server_->RequestsFor(ContentName(bytes));
    // One request is enough: the answer that starts at byte 0 replaces the part within the same
    // try. Appending it to the 30000 bytes already there would have made a file of 130000.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=30000-");
    EXPECT_EQ(LoadBytes(*package, Location("a.bytes")), bytes);
}

TEST_F(DownloaderTest, APartialAnswerFromAnotherPlaceIsRefusedAndThePartKept) {
    auto bytes = Bytes(100000, 8);
    auto package = Prepare({{"a.bytes", bytes}});
    auto name = ContentName(bytes);
    // With a part of 30000 bytes in place, the very first request already asks for a range, which
    // the fault then answers with a different one.
    std::ofstream(Part(bytes), std::ios::binary) << bytes.substr(0, 30000);
    server_->SetFaults(
        [](const std::string&, int attempt) { return attempt == 1 ? Fault{Fault::OtherRange} : Fault{}; });
    log_->Clear();
    auto run = Download(*package);
    ASSERT_EQ(run->downloader->Status(), OperationStatus::Succeed) << run->downloader->Error();
    auto warnings = log_->StartingWith("Package Raw: download of " + name + " failed (try 1 of 4)");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.find("another range"), std::string::npos) << warnings[0].text;
    auto requests = server_->RequestsFor(name);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "bytes=30000-");
    // Had the refused answer been appended, the part would have grown and this range would start
    // beyond 30000.
    EXPECT_EQ(requests[1].range, "bytes=30000-") << "the bytes before the range stay";
    EXPECT_EQ(LoadBytes(*package, Location("a.bytes")), bytes);
}

TEST_F(DownloaderTest, BytesThatDoNotMatchTheManifestAreNeverCached) {
    auto good = Bytes(1000, 6), bad = Bytes(64000, 7);
    auto package = Prepare({{"good.bytes", good}, {"bad.bytes", bad}});
    auto badName = ContentName(bad);
    // The fault ignores the attempt number, so every try of this file gets wrong bytes and the
    // retries run out.
    server_->SetFaults([badName](const std::string& path, int) {
        return path.ends_with(badName) ? Fault{Fault::WrongBytes} : Fault{};
    });
    auto run = Download(*package);
    EXPECT_EQ(run->downloader->Status(), OperationStatus::Failed);
    EXPECT_NE(run->downloader->Error().find("1 of 2 files failed"), std::string::npos) << run->downloader->Error();
    ASSERT_EQ(run->errors.size(), 1u);
    EXPECT_EQ(run->errors[0].fileName, badName);
    EXPECT_NE(run->errors[0].errorInfo.find("do not match the manifest"), std::string::npos)
        << run->errors[0].errorInfo;
    EXPECT_EQ(server_->RequestsFor(badName).size(), 4u) << "a mismatch counts as a failed try";
    EXPECT_FALSE(fs::exists(Cached(bad)));
    // Unlike the part of a dropped connection, one with wrong bytes must go: a later try that
    // resumed from it would fail the hash again, however good the rest.
    EXPECT_FALSE(fs::exists(Part(bad)));
    EXPECT_TRUE(fs::exists(Cached(good))) << "the other files still arrive";
    auto handle = package->LoadRawFile(Location("bad.bytes"));
    Await(*handle);
    EXPECT_NE(handle->Error().find("has not been downloaded"), std::string::npos);
}

TEST_F(DownloaderTest, AFullDeviceFailsTheFileAtOnceAndStartsNothingMore) {
    auto package =
        Prepare({{"a.bytes", Bytes(200000, 8)}, {"b.bytes", Bytes(200000, 9)}, {"c.bytes", Bytes(200000, 10)}});
    // Files may not grow past 64 KiB: writes beyond fail as they do on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process. Going over it raises SIGXFSZ, which ends the process
    // by default; with the signal ignored, the write fails with EFBIG instead, whose text is
    // checked below.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again without privileges.
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    // One file at a time, so that no second request is already under way when the first file
    // fails.
    auto run = Download(*package, {1, 3, 60});
    // Restored before the first ASSERT, which may leave the test early: later tests in this
    // process would otherwise run under the small limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(run->downloader->Status(), OperationStatus::Failed);
    // Three files were due but one error is reported, as the other two never began.
    ASSERT_EQ(run->errors.size(), 1u);
    EXPECT_NE(run->errors[0].errorInfo.find("cannot write"), std::string::npos) << run->errors[0].errorInfo;
    EXPECT_NE(run->errors[0].errorInfo.find("File too large"), std::string::npos) << run->errors[0].errorInfo;
    int fileRequests = 0;
    // The server's list also holds the requests Prepare made for the manifest, so only paths of
    // content files are counted.
    for (auto& request : server_->Requests()) fileRequests += request.path.ends_with(".bin");
    EXPECT_EQ(fileRequests, 1) << "no retry and no further file";

    // A device that is full must get its space back, so here even the partial file has to be gone.
    for (auto& entry : fs::directory_iterator(CacheRoot("Raw") / "files"))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(DownloaderTest, AnUnwritableCacheFailsWithAClearText) {
    auto bytes = Bytes(1000, 11);
    auto package = Prepare({{"a.bytes", bytes}});
    fs::remove_all(CacheRoot("Raw") / "files");
    // A plain file in the folder's place makes every path below it impossible to open, even for a
    // run as root, which permission bits would not stop.
    std::ofstream(CacheRoot("Raw") / "files") << "not a folder";
    auto run = Download(*package);
    EXPECT_EQ(run->downloader->Status(), OperationStatus::Failed);
    ASSERT_EQ(run->errors.size(), 1u);
    EXPECT_NE(run->errors[0].errorInfo.find("cannot write " + ContentName(bytes) + " to the package cache"),
              std::string::npos)
        << run->errors[0].errorInfo;
    // The local file is opened before the server is asked, so a cache that cannot be written costs
    // no traffic.
    EXPECT_TRUE(server_->RequestsFor(ContentName(bytes)).empty());
}

TEST_F(DownloaderTest, NoMoreThanTheFileConcurrencyIsInFlight) {
    Files files;
    // Each file has its own seed, because equal bytes would share one content name and make fewer
    // than 12 downloads.
    for (int i = 0; i < 12; ++i) files["f" + std::to_string(i) + ".bytes"] = Bytes(2000, 100 + i);
    auto package = Prepare(files);
    // The delay keeps answers open long enough to overlap; with instant ones, a downloader without
    // a bound could pass too.
    server_->SetDelayMilliseconds(30);
    auto run = Download(*package, {3, 3, 60});
    ASSERT_EQ(run->downloader->Status(), OperationStatus::Succeed) << run->downloader->Error();
    EXPECT_LE(server_->MaxConcurrent(), 3);
    EXPECT_EQ(run->downloader->CurrentDownloadCount(), 12);
}

// However many files ended since the last frame, the next frame hears of all of them: the
// news is never rationed over frames while the main thread has nothing else to do.
TEST_F(DownloaderTest, OneFrameHandlesTheNewsOfEveryFileThatEnded) {
    Files files;
    std::vector<std::string> contents;
    for (int i = 0; i < 300; ++i) {
        // The seed is the same for all, but the lengths differ, and so do the contents and their
        // names.
        contents.push_back(Bytes(500 + i, 21));
        files["f" + std::to_string(i) + ".bytes"] = contents.back();
    }
    auto package = Prepare(files);
    auto downloader = package->CreateDownloader({});
    int begun = 0;
    downloader->onDownloadFileBegin = [&](const DownloadFileData&) { ++begun; };
    downloader->BeginDownload();
    // Frames until the first transfer has started (the cache records what it will write
    // first), then none while the worker side brings every file.
    auto requested = [&] {
        return std::any_of(contents.begin(), contents.end(),
                           [&](auto& bytes) { return !server_->RequestsFor(ContentName(bytes)).empty(); });
    };
    ASSERT_TRUE(TestSupport::RunFramesUntil(*runtime_, requested));
    auto allCached = [&] {
        return std::all_of(contents.begin(), contents.end(), [&](auto& bytes) { return fs::exists(Cached(bytes)); });
    };
    // The deadline is on the real clock, since the engine gets no frames in this loop. It only
    // keeps a stuck worker from hanging the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!allCached() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(allCached());
    int frames = 0;
    while (downloader->CurrentDownloadCount() < 300 && frames < 20) {
        runtime_->Step(1.0 / 60);
        ++frames;
        // A file can stand in the cache a moment before its news is posted. This pause gives the
        // worker side time to catch up, and is also why up to three frames pass below instead of
        // one.
        if (downloader->CurrentDownloadCount() < 300) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Rationing shows up here: at 50 files a frame, 300 would take 6 frames.
    EXPECT_LE(frames, 3);
    EXPECT_EQ(begun, 300);
    Await(*downloader);
    EXPECT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
}

// On the real clock, with frames ten seconds apart: the last file's news is handled as
// soon as the worker side has nothing left to do, not on the next frame.
TEST_F(DownloaderTest, TheEndOfADownloadIsHeardOfAtOnceNotOnTheNextFrame) {
    // The old runtime goes first; assigning the new one directly would build it while the old one
    // still exists.
    runtime_.reset();
    Engine::RuntimeOptions options;
    options.appDir = AppDir();
    options.persistentDataDir = DataDir();
    options.currentDir = Root();
    runtime_ = std::make_unique<Engine::Runtime>(options);
    Files files;
    for (int i = 0; i < 5; ++i) files["f" + std::to_string(i) + ".bytes"] = Bytes(3000, 120 + i);
    auto package = Prepare(files);
    // At 60 refreshes a second, 600 of them make ten seconds a frame. It is set after Prepare,
    // whose wait for the manifest needs frames of its own.
    runtime_->vSyncCount = 600;
    auto downloader = package->CreateDownloader({});
    // A vector instead of a flag, so that a second finish callback would show as well.
    std::vector<bool> finished;
    int progressAtEnd = -1;
    downloader->onDownloadProgress = [&](const DownloadProgressData& data) {
        progressAtEnd = data.currentDownloadCount;
    };
    downloader->onDownloadFinish = [&](const DownloadFinishData& data) {
        finished.push_back(data.succeed);
        runtime_->Quit();
    };
    downloader->BeginDownload();
    auto started = std::chrono::steady_clock::now();
    // Quit in the finish callback normally ends the run; the 25 seconds only bound one whose
    // callback never comes.
    auto frames = runtime_->Run({.seconds = 25});
    EXPECT_EQ(finished, std::vector<bool>{true});
    // The single frame starts the download, and everything after it has to be handled in the wait
    // before the second.
    EXPECT_EQ(frames, 1) << "the download waited for a frame";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
    EXPECT_EQ(progressAtEnd, 5) << "the last progress counts every file";
    EXPECT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
}

TEST_F(DownloaderTest, ATransferPastItsTimeOutFailsTheTryOnTheEngineClock) {
    auto bytes = Bytes(10000, 13);
    auto package = Prepare({{"a.bytes", bytes}});
    server_->SetFaults(
        [](const std::string& path, int) { return path.ends_with(".bin") ? Fault{Fault::Hold} : Fault{}; });
    double started = clock_->Now();
    auto run = Download(*package, {10, 1, 5});
    EXPECT_EQ(run->downloader->Status(), OperationStatus::Failed);
    ASSERT_EQ(run->errors.size(), 1u);
    EXPECT_EQ(run->errors[0].errorInfo, "timed out after 5 s");
    EXPECT_EQ(server_->RequestsFor(ContentName(bytes)).size(), 2u) << "one try and one retry";
    // Two tries of 5 s each make 10 s, measured on the clock the frames move on and not in real
    // time.
    EXPECT_GE(clock_->Now() - started, 10.0);
    // Lets the requests the server still holds come to an end.
    server_->gate().Open();
}

TEST_F(DownloaderTest, CancelEndsTheDownloaderAndKeepsWhatArrivedForLater) {
    auto bytes = Bytes(50000, 12);
    auto package = Prepare({{"a.bytes", bytes}});
    server_->SetFaults(
        [](const std::string& path, int) { return path.ends_with(".bin") ? Fault{Fault::Hold} : Fault{}; });
    auto downloader = package->CreateDownloader({});
    std::vector<bool> finished;
    downloader->onDownloadFinish = [&](const DownloadFinishData& data) { finished.push_back(data.succeed); };
    downloader->BeginDownload();
    // One frame gets the download going, while the fault keeps the file from arriving before the
    // cancel.
    runtime_->Step(0.1);
    downloader->CancelDownload();
    // Opened only after the cancel, so the answer is free to arrive late; even then the file must
    // not appear in the cache.
    server_->gate().Open();
    Await(*downloader);
    EXPECT_EQ(downloader->Status(), OperationStatus::Failed);
    EXPECT_EQ(downloader->Error(), "cancelled");
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(Cached(bytes)));
}

TEST_F(DownloaderTest, TheEngineShuttingDownFreesADownloadAndAnUpdateInFlight) {
    auto bytes = Bytes(30000, 14);
    auto package = Prepare({{"a.bytes", bytes}, {"b.bytes", Bytes(30000, 15)}});
    Publish("Raw", "4", {{"c.bytes", Bytes(100, 16)}});
    server_->SetFaults([](const std::string& path, int) {
        // The condition takes in both sides of the ||: content files and whatever belongs to
        // version 4 are held, so the download and the manifest update are both unfinished when the
        // runtime goes.
        return path.ends_with(".bin") || path.find("/4/") != std::string::npos ? Fault{Fault::Hold} : Fault{};
    });
    // Declared outside the block below, because the coroutine frames write to it until the runtime
    // is destroyed.
    int live = 0;
    std::weak_ptr<Downloader> downloader;
    {
        auto made = package->CreateDownloader({});
        // A weak_ptr watches the downloader without keeping it alive once `made` goes at the end
        // of the block.
        downloader = made;
        made->BeginDownload();
        Tasks::Scheduler::Forget(AwaitCounted(made, &live));
        Tasks::Scheduler::Forget(AwaitCounted(package->UpdateManifest("4", 60), &live));
    }
    runtime_->Step(0.1);
    // Both coroutines are suspended on operations that cannot end while the gate is shut.
    EXPECT_EQ(live, 2);
    EXPECT_FALSE(downloader.expired()) << "the run keeps the downloader its caller let go of";

    runtime_.reset();
    EXPECT_EQ(live, 0);
    // The test still holds the package at this point, so the downloader has to go with the runtime
    // and not with its package.
    EXPECT_TRUE(downloader.expired());
    // Opened only after the checks: the shutdown must free everything without any answer from the
    // server.
    server_->gate().Open();
}

}  // namespace
