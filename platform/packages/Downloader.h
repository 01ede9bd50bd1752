#pragma once
// Downloads every file that a package's active manifest needs and the device lacks, into
// the package's cache.
//
// * At most `maxConcurrency` files are in flight at once; each file is tried once and
//   retried up to `retryCount` times. A try fails on a transfer error, an HTTP status
//   other than 200/206, bytes that do not match the manifest (size or SHA-256), or when
//   it has not ended after `timeoutSeconds` (engine clock). A try that timed out after
//   receiving bytes from a server that serves ranges goes on where it stopped and does not
//   use up a retry, so a large file on a slow line still arrives.
// * Bytes stream to a temporary file beside the cache ("<name>.part") and are hashed as
//   they arrive (a resumed file's earlier bytes first); the file becomes visible under its
//   name only after its size and SHA-256 matched. A partial file is resumed with a range
//   request on the next try (and started over when the server does not serve ranges).
// * A file that cannot be written (a full disk, an unwritable cache) fails at once
//   without retries, no further files start, and what that try wrote is removed.
// * The files' work never runs on the main thread: opening, writing, flushing, closing,
//   checking and renaming happen on the manager's background threads, which also start
//   the next file the moment a transfer ends. The main thread hears of the results once a
//   frame, all of them at once (a file costs it about a microsecond or two), and of the
//   last ones as soon as the worker side has nothing left to do, so that the end of a
//   download never waits for a frame.
// * In the host mode the files reach the disk before the downloader ends: before the
//   first file starts, the cache records which files may not be on the disk yet; once
//   the last one has ended, the cache's file system is synced (once, off the main thread)
//   and recorded as such, and only then does the downloader end (FORMAT.md, the records).
// * Every notification is raised on the main thread: progress (bytes done so far, counting
//   bytes of files still in flight; at most once a frame), the first try of each file,
//   each file that failed for good, and the end. The downloader ends Failed when any file
//   failed, once every file in flight has ended.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/packages/Operations.h"

namespace Platform::Packages {

struct DownloaderOptions {
    int maxConcurrency = 10;
    int retryCount = 3;
    double timeoutSeconds = 60;
};

struct DownloadProgressData {
    std::string packageName;
    int totalDownloadCount = 0;
    int currentDownloadCount = 0;
    std::int64_t totalDownloadBytes = 0;
    std::int64_t currentDownloadBytes = 0;
};

struct DownloadFileData {
    std::string packageName;
    std::string fileName;
    std::int64_t fileSize = 0;
};

struct DownloadErrorData {
    std::string packageName;
    std::string fileName;
    std::string errorInfo;
};

struct DownloadFinishData {
    std::string packageName;
    bool succeed = false;
};

class Downloader final : public Operation {
public:
    struct Impl;
    explicit Downloader(std::shared_ptr<Impl> impl);
    ~Downloader() override;

    const std::string& PackageName() const;
    int TotalDownloadCount() const;
    std::int64_t TotalDownloadBytes() const;
    int CurrentDownloadCount() const;
    std::int64_t CurrentDownloadBytes() const;

    // Starts the downloads; later calls do nothing. With nothing to download it succeeds
    // at once.
    void BeginDownload();
    // Stops: files in flight are abandoned (their partial bytes kept for a later resume)
    // and the downloader fails with "cancelled".
    void CancelDownload();

    std::function<void(const DownloadProgressData&)> onDownloadProgress;
    std::function<void(const DownloadFileData&)> onDownloadFileBegin;
    std::function<void(const DownloadErrorData&)> onDownloadError;
    std::function<void(const DownloadFinishData&)> onDownloadFinish;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Platform::Packages
