#pragma once
// Requests to the remote services: time-outs on the engine's clock, the main URL then the
// fallback one, bounded bodies, and the writer that streams a download to disk. Internal
// to the manager.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/Http.h"
#include "platform/packages/Crypto.h"
#include "platform/packages/Parameters.h"
#include "platform/task/Task.h"

namespace Platform::Packages::Detail {

class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seconds as the error texts show them ("10 s", "0.5 s").
std::string SecondsText(double seconds);

// A transfer whose time-out its owner watches: Expire fails it with TimeoutError (when it
// has not ended yet) and stops the transfer itself; Abort only stops the transfer, whose
// task then fails as aborted. `transferTimeoutSeconds` bounds the transfer as well.
struct WatchedSend {
    Tasks::Task<Http::Response> task;
    std::weak_ptr<Tasks::Completion<Http::Response>> slot;
    std::shared_ptr<std::atomic<bool>> cancel;
    void Expire(const std::string& why) const;
    void Abort() const;
};
WatchedSend StartWatchedSend(Http::Request request, double transferTimeoutSeconds);

// Sends `request`; fails with TimeoutError when it has not completed after `timeoutSeconds`
// on the engine's clock (none when 0). The transfer's own time-out is set to the same
// value, so an abandoned transfer ends by itself too.
Tasks::Task<Http::Response> SendWithTimeout(Http::Request request, double timeoutSeconds);

// `url` with the time appended as a query parameter, so no cache on the way answers.
std::string WithTimeStamp(const std::string& url);

struct TextRequest {
    std::string fileName;
    std::size_t maxBytes = 0;
    double timeoutSeconds = 0;
    bool appendTimeStamp = false;
    Http::Headers headers;
};
// The body of a remote file (status 2xx), from the main URL, else from the fallback URL
// when it differs. Fails with std::runtime_error naming the URL and the reason.
Tasks::Task<std::string> FetchRemoteText(std::shared_ptr<IRemoteServices> remote, TextRequest request);

// Streams a download into a file. The HTTP client's worker thread hands the bytes over
// (Write), which only copies them into fixed-size chunks; full chunks are written, and
// hashed when asked, on the manager's background threads, one chunk of a file at a time
// and in order, so the file's SHA-256 is known the moment its last byte is written and
// never has to be read back. A few chunks may wait per file; beyond that Write stores
// them itself (or waits for the thread that does), so the transfer waits for the disk
// rather than memory growing. Refuses bytes past `limit`. Made and finished on background threads: opening,
// writing, flushing and closing never happen on the main thread.
class PartWriter : public std::enable_shared_from_this<PartWriter> {
public:
    enum class Mode { Truncate, Append };
    // Throws StorageError when the file cannot be opened for writing, or (with `hash`, in
    // the append mode) when what it already holds cannot be read to start the hash.
    static std::shared_ptr<PartWriter> Open(const std::filesystem::path& path, Mode mode, std::int64_t limit,
                                            bool hash);
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // From the transfer; false refuses the bytes (and so ends the transfer).
    bool Write(const char* data, std::size_t size);
    // Writes what is still waiting and closes the file. After the transfer has ended.
    void Finish();
    // Any thread: every further byte is refused. What was accepted is still written.
    void Abandon();

    // Bytes accepted so far (any thread).
    std::int64_t Written() const { return accepted_.load(std::memory_order_relaxed); }
    // errno of the first failed write or close; 0 when none.
    int Error() const;
    bool Overflowed() const;
    // After Finish, when hashing: the size and SHA-256 of the whole file (the bytes it
    // held before included).
    std::optional<FileDigest> Digest() const;

private:
    PartWriter(int fd, std::int64_t limit, std::int64_t before, std::unique_ptr<Sha256> hash);
    void Drain();
    void StoreWaiting(std::unique_lock<std::mutex>& lock);
    void Store(const std::vector<char>& chunk);

    mutable std::mutex mutex_;
    std::condition_variable room_;
    int fd_ = -1;
    std::int64_t limit_;
    std::int64_t before_;
    std::atomic<std::int64_t> accepted_{0};
    std::vector<char> current_;
    std::deque<std::vector<char>> waiting_;
    // A chunk job has been handed to a background thread and has not started yet; a
    // thread is writing chunks (at most one at a time, so they go out in order).
    bool scheduled_ = false;
    bool storing_ = false;
    bool finished_ = false;
    bool abandoned_ = false;
    int error_ = 0;
    bool overflowed_ = false;
    // Bytes stored since the kernel was last asked to write the file out (by the thread
    // that stores).
    std::size_t unsynced_ = 0;
    std::unique_ptr<Sha256> hash_;
    std::optional<FileDigest> digest_;
};

}  // namespace Platform::Packages::Detail
