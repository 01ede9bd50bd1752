#include "platform/packages/Transfer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "platform/engine/Runtime.h"
#include "platform/packages/Storage.h"

namespace Platform::Packages::Detail {
namespace {
constexpr std::size_t kWriteBuffer = 128 * 1024;
}

std::string SecondsText(double seconds) { return fmt::format("{:g} s", seconds); }

namespace {

// Passes the transfer's outcome on, unless the time-out came first. Runs on by itself and
// holds the completion only until the transfer ends, so nothing of a finished transfer
// stays behind a time-out that has yet to fire.
Tasks::Task<void> Forward(Tasks::Task<Http::Response> sent, std::shared_ptr<Tasks::Completion<Http::Response>> done) {
    try {
        auto response = co_await sent;
        done->TrySetResult(std::move(response));
    } catch (...) {
        done->TrySetException(std::current_exception());
    }
}

}  // namespace

void WatchedSend::Expire(const std::string& why) const {
    Abort();
    if (auto done = slot.lock()) done->TrySetError(TimeoutError(why));
}

void WatchedSend::Abort() const {
    if (cancel) cancel->store(true);
}

WatchedSend StartWatchedSend(Http::Request request, double transferTimeoutSeconds) {
    auto done = std::make_shared<Tasks::Completion<Http::Response>>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    request.timeoutSeconds = transferTimeoutSeconds;
    request.cancel = cancel;
    auto sent = Http::Client::Shared().Send(std::move(request));
    WatchedSend watched{done->GetTask(), done, cancel};
    Tasks::Scheduler::Forget(Forward(std::move(sent), std::move(done)));
    return watched;
}

Tasks::Task<Http::Response> SendWithTimeout(Http::Request request, double timeoutSeconds) {
    auto watched = StartWatchedSend(std::move(request), timeoutSeconds);
    if (timeoutSeconds > 0 && !watched.task.IsCompleted()) {
        auto& runtime = Engine::Runtime::Current();
        runtime.AddTimer(runtime.clock().Now() + timeoutSeconds, [watched, timeoutSeconds] {
            watched.Expire("timed out after " + SecondsText(timeoutSeconds));
        });
    }
    return watched.task;
}

std::string WithTimeStamp(const std::string& url) {
    auto stamp = std::to_string(Engine::Time::UtcNowMilliseconds());
    return url + (url.find('?') == std::string::npos ? "?t=" : "&t=") + stamp;
}

namespace {

// One attempt at one URL; the reason when it failed, the body when it did not.
Tasks::Task<std::string> FetchOnce(std::string url, TextRequest request, std::shared_ptr<std::string> failure) {
    Http::Request http;
    http.url = request.appendTimeStamp ? WithTimeStamp(url) : url;
    http.headers = request.headers;
    http.maxResponseBytes = request.maxBytes;
    try {
        auto sending = SendWithTimeout(std::move(http), request.timeoutSeconds);
        auto response = co_await sending;
        if (!response.IsSuccess()) {
            *failure = url + ": HTTP " + std::to_string(response.status);
            co_return std::string();
        }
        co_return std::move(response.body);
    } catch (const Http::HttpError& e) {
        *failure = url + ": " + (e.kind() == Http::HttpError::Kind::TooLarge
                                     ? "larger than " + std::to_string(request.maxBytes) + " bytes"
                                     : std::string(e.what()));
    } catch (const std::exception& e) {
        *failure = url + ": " + e.what();
    }
    co_return std::string();
}

}  // namespace

Tasks::Task<std::string> FetchRemoteText(std::shared_ptr<IRemoteServices> remote, TextRequest request) {
    auto main = remote->GetRemoteMainURL(request.fileName);
    auto failure = std::make_shared<std::string>();
    auto first = FetchOnce(main, request, failure);
    auto body = co_await first;
    if (failure->empty()) co_return body;
    auto fallback = remote->GetRemoteFallbackURL(request.fileName);
    if (fallback == main) throw std::runtime_error(*failure);
    auto mainFailure = *failure;
    failure->clear();
    auto second = FetchOnce(fallback, request, failure);
    body = co_await second;
    if (failure->empty()) co_return body;
    throw std::runtime_error(mainFailure + "; fallback " + *failure);
}

// --- PartWriter ---

PartWriter::PartWriter(const std::filesystem::path& path, Mode mode, std::int64_t limit) : limit_(limit) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC);
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
        int error = errno;
        throw StorageError("cannot write " + path.string() + ": " + ErrnoText(error), error);
    }
}

PartWriter::~PartWriter() { Close(); }

bool PartWriter::Write(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || error_ != 0) return false;
    if (written_ + static_cast<std::int64_t>(size) > limit_) {
        overflowed_ = true;
        return false;
    }
    if (buffer_.capacity() == 0) buffer_.reserve(kWriteBuffer);
    if (buffer_.size() + size > kWriteBuffer && !FlushLocked()) return false;
    if (size >= kWriteBuffer) {
        // Large pieces go straight to the file.
        std::size_t done = 0;
        while (done < size) {
            ssize_t wrote = ::write(fd_, data + done, size - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                error_ = wrote < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
    } else {
        buffer_.insert(buffer_.end(), data, data + size);
    }
    written_ += static_cast<std::int64_t>(size);
    return true;
}

bool PartWriter::FlushLocked() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error_ = wrote < 0 ? errno : EIO;
            buffer_.clear();
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    buffer_.clear();
    return true;
}

void PartWriter::Close() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    if (error_ == 0) FlushLocked();
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    std::vector<char>().swap(buffer_);
}

std::int64_t PartWriter::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

int PartWriter::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool PartWriter::Overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
}

}  // namespace Platform::Packages::Detail
