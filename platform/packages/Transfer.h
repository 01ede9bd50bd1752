#pragma once
// Requests to the remote services: time-outs on the engine's clock, the main URL then the
// fallback one, bounded bodies, and the writer that streams a download to disk. Internal
// to the manager.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/Http.h"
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

// Streams a download into a file, from the HTTP client's worker thread, with a bounded
// buffer. Refuses bytes past `limit`. Close (main thread) flushes and closes; after it, or
// after Abandon, further bytes are refused and nothing more is written.
class PartWriter {
public:
    enum class Mode { Truncate, Append };
    // Throws StorageError when the file cannot be opened for writing.
    PartWriter(const std::filesystem::path& path, Mode mode, std::int64_t limit);
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    bool Write(const char* data, std::size_t size);
    void Close();
    void Abandon() { Close(); }

    std::int64_t Written() const;
    // errno of the first failed write or flush; 0 when none.
    int Error() const;
    bool Overflowed() const;

private:
    bool FlushLocked();

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::int64_t limit_;
    std::int64_t written_ = 0;
    int error_ = 0;
    bool overflowed_ = false;
};

}  // namespace Platform::Packages::Detail
