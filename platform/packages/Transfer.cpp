#include "platform/packages/Transfer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/engine/Runtime.h"
#include "platform/packages/Background.h"
#include "platform/packages/Storage.h"

namespace Platform::Packages::Detail {
namespace {
// What a file's bytes are written in, and how many of them may wait for the disk.
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::size_t kWaitingChunks = 4;
// Bytes stored after which the writer asks the kernel to start writing them to the disk.
constexpr std::size_t kWritebackBytes = 1024 * 1024;

// Starts writing the file's stored bytes to the disk without waiting for it, so that the
// disk works while the rest of the package arrives rather than all at once afterwards
// (when the cache is synced to make the package durable). Only a hint: it reports
// nothing, and a write that does not reach the disk fails where it would without it.
void StartWriteback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
}  // namespace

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
        *failure =
            url + ": " +
            (e.kind() == Http::HttpError::Kind::TooLarge ? "larger than " + std::to_string(request.maxBytes) + " bytes"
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

std::shared_ptr<PartWriter> PartWriter::Open(const std::filesystem::path& path, Mode mode, std::int64_t limit,
                                             bool hash) {
    std::unique_ptr<Sha256> hasher;
    std::int64_t before = 0;
    if (hash) {
        hasher = std::make_unique<Sha256>();
        if (mode == Mode::Append) {
            try {
                before = HashFileInto(path, *hasher);
            } catch (const std::system_error& e) {
                throw StorageError("cannot read " + path.string() + ": " + ErrnoText(e.code().value()),
                                   e.code().value());
            }
        }
    }
    int flags = O_WRONLY | O_CREAT | (mode == Mode::Append ? O_APPEND : O_TRUNC);
    std::optional<Files::Descriptor> file;
    try {
        file = Files::OpenRegularFile(path, flags, 0644, "write");
    } catch (const Files::FileError& e) {
        throw StorageError(e.what(), e.error());
    }
    return std::shared_ptr<PartWriter>(new PartWriter(file->Release(), limit, before, std::move(hasher)));
}

PartWriter::PartWriter(int fd, std::int64_t limit, std::int64_t before, std::unique_ptr<Sha256> hash)
    : fd_(fd), limit_(limit), before_(before), hash_(std::move(hash)) {}

PartWriter::~PartWriter() {
    // Only reached once no chunk job holds the writer: nothing is waiting to be written.
    if (fd_ >= 0) ::close(fd_);
}

bool PartWriter::Write(const char* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    if (finished_ || abandoned_ || error_ != 0) return false;
    if (accepted_.load(std::memory_order_relaxed) + static_cast<std::int64_t>(size) > limit_) {
        overflowed_ = true;
        return false;
    }
    while (size > 0) {
        if (current_.capacity() == 0) current_.reserve(kChunkBytes);
        auto take = std::min(size, kChunkBytes - current_.size());
        current_.insert(current_.end(), data, data + take);
        data += take;
        size -= take;
        accepted_.fetch_add(static_cast<std::int64_t>(take), std::memory_order_relaxed);
        if (current_.size() < kChunkBytes) break;
        // The disk is behind: the transfer waits for it rather than memory growing, and
        // writes the waiting chunks itself when no other thread is at it (a chunk job may
        // still wait for a thread, or have been dropped with a stopping pool).
        while (waiting_.size() >= kWaitingChunks && error_ == 0) {
            if (!storing_) {
                storing_ = true;
                StoreWaiting(lock);
                storing_ = false;
                room_.notify_all();
            } else {
                room_.wait(lock, [this] { return waiting_.size() < kWaitingChunks || !storing_ || error_ != 0; });
            }
        }
        if (error_ != 0) return false;
        waiting_.push_back(std::move(current_));
        current_ = {};
        if (!scheduled_ && !storing_) {
            scheduled_ = true;
            SubmitBackground([self = shared_from_this()] { self->Drain(); });
        }
    }
    return true;
}

void PartWriter::Store(const std::vector<char>& chunk) {
    // Called by the one thread that drains; the lock is not held.
    std::size_t done = 0;
    while (done < chunk.size()) {
        ssize_t wrote = ::write(fd_, chunk.data() + done, chunk.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            std::lock_guard lock(mutex_);
            if (error_ == 0) error_ = wrote < 0 ? errno : EIO;
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (hash_) hash_->Update(chunk.data(), chunk.size());
    unsynced_ += chunk.size();
    if (unsynced_ >= kWritebackBytes) {
        StartWriteback(fd_);
        unsynced_ = 0;
    }
}

void PartWriter::StoreWaiting(std::unique_lock<std::mutex>& lock) {
    while (!waiting_.empty() && error_ == 0) {
        auto chunk = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        room_.notify_all();
        Store(chunk);
        lock.lock();
    }
    waiting_.clear();
}

void PartWriter::Drain() {
    std::unique_lock lock(mutex_);
    scheduled_ = false;
    // Finish may have taken the chunks over meanwhile.
    if (storing_ || fd_ < 0) return;
    storing_ = true;
    StoreWaiting(lock);
    storing_ = false;
    lock.unlock();
    room_.notify_all();
}

void PartWriter::Finish() {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    // A chunk job that is storing ends by itself (it waits for nothing but the disk); one
    // that has yet to start finds its chunks gone.
    room_.wait(lock, [this] { return !storing_; });
    storing_ = true;
    waiting_.push_back(std::move(current_));
    current_ = {};
    StoreWaiting(lock);
    storing_ = false;
    if (error_ == 0 && unsynced_ > 0) StartWriteback(fd_);
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    if (hash_ && error_ == 0) digest_ = FileDigest{before_ + accepted_.load(), hash_->FinishHex()};
    lock.unlock();
    room_.notify_all();
}

void PartWriter::Abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
}

int PartWriter::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool PartWriter::Overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
}

std::optional<FileDigest> PartWriter::Digest() const {
    std::lock_guard lock(mutex_);
    return digest_;
}

}  // namespace Platform::Packages::Detail
