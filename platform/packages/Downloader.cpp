#include "platform/packages/Downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/engine/Runtime.h"
#include "platform/packages/Background.h"
#include "platform/packages/DownloaderImpl.h"
#include "platform/packages/PackageManager.h"
#include "platform/packages/Transfer.h"

namespace Platform::Packages {

using Detail::PartWriter;
using Detail::StorageError;
namespace fs = std::filesystem;

namespace {

// How one try writes: a new file, after the bytes already there (the server is known to
// serve ranges), or into a scratch file whose bytes join the partial file once the
// response shows the server honoured the range.
enum class Plan { Fresh, Append, Scratch, VerifyOnly };

enum class Ranges { Unknown, Yes, No };

struct TryOutcome {
    bool ok = false;
    // The device cannot take the file: retrying does not help.
    bool device = false;
    // Whether the try uses up one of the file's tries.
    bool counts = true;
    std::string error;
};

TryOutcome Failure(std::string error, bool counts = true) { return {false, false, counts, std::move(error)}; }

TryOutcome DeviceFailure(const std::string& fileName, int error) {
    return {false, Detail::IsDeviceError(error), true,
            "cannot write " + fileName + " to the package cache: " + Detail::ErrnoText(error)};
}

void RemoveQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// "bytes <from>-<size-1>/<size or *>"
bool ContentRangeMatches(const std::optional<std::string>& header, std::int64_t from, std::int64_t size) {
    if (!header) return false;
    std::string_view text = *header;
    if (!text.starts_with("bytes ")) return false;
    text.remove_prefix(6);
    auto number = [&text](std::int64_t& value) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end == text.data()) return false;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return true;
    };
    std::int64_t first = 0, last = 0, total = 0;
    if (!number(first) || !text.starts_with('-')) return false;
    text.remove_prefix(1);
    if (!number(last) || !text.starts_with('/')) return false;
    text.remove_prefix(1);
    if (text != "*" && (!number(total) || !text.empty() || total != size)) return false;
    return first == from && last == size - 1;
}

void AppendFile(const fs::path& from, const fs::path& to) {
    auto open = [](const fs::path& path, int flags, const char* what) {
        std::optional<Files::Descriptor> file;
        try {
            file = Files::OpenRegularFile(path, flags, 0644, what);
        } catch (const Files::FileError& e) {
            throw StorageError(e.what(), e.error());
        }
        if (!file)
            throw StorageError("cannot " + std::string(what) + " " + path.string() + ": " + Detail::ErrnoText(ENOENT),
                               ENOENT);
        return std::move(*file);
    };
    auto input = open(from, O_RDONLY, "read");
    auto output = open(to, O_WRONLY | O_APPEND, "write");
    const int in = input.get(), out = output.get();
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        for (ssize_t done = 0; done < got && !error;) {
            ssize_t wrote = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0)
                error = wrote < 0 ? errno : EIO;
            else
                done += wrote;
        }
        if (error) break;
    }
    if (!output.Close() && !error) error = errno;
    if (error) throw StorageError("cannot write " + to.string() + ": " + Detail::ErrnoText(error), error);
}

// After the transfer: joins a scratch file, checks size and SHA-256 (from the bytes as
// they arrived when the writer hashed them, else by reading the file), and only then
// gives the file its name. A file that does not match never becomes visible.
TryOutcome Finalize(Plan plan, long status, const Detail::CacheLayout& cache, const ManifestFile& file,
                    std::optional<FileDigest> streamed) {
    auto part = cache.PartPath(file.name);
    auto resume = cache.ResumePath(file.name);
    try {
        if (plan == Plan::Scratch) {
            if (status == 206) {
                AppendFile(resume, part);
                RemoveQuietly(resume);
            } else if (::rename(resume.c_str(), part.c_str()) != 0) {
                return DeviceFailure(file.name, errno);
            }
        }
        FileDigest digest;
        if (streamed) {
            digest = *streamed;
        } else {
            try {
                digest = DigestFile(part);
            } catch (const std::system_error& e) {
                return DeviceFailure(file.name, e.code().value());
            }
        }
        if (digest.size != file.size || digest.sha256 != file.sha256) {
            RemoveQuietly(part);
            return Failure("the downloaded bytes do not match the manifest (" + std::to_string(digest.size) + " of " +
                           std::to_string(file.size) + " bytes, SHA-256 " + digest.sha256.substr(0, 16) + "...)");
        }
        if (::rename(part.c_str(), cache.FilePath(file.name).c_str()) != 0) return DeviceFailure(file.name, errno);
    } catch (const StorageError& e) {
        RemoveQuietly(resume);
        return {false, Detail::IsDeviceError(e.error()), true, e.what()};
    }
    return {true, false, false, {}};
}

// The worker side of a downloader: it starts the tries, streams their bytes to disk,
// checks and names the files, and starts the next file as soon as a transfer ends, on
// the manager's background threads and the HTTP client's worker. It never waits for the
// main thread; what the main thread needs to hear (a file begun, a try ended) waits in
// `news` until the main thread's next frame takes it.
class Pipeline : public std::enable_shared_from_this<Pipeline> {
public:
    struct Start {
        std::size_t index;
        // Tries alternate between the main and the fallback host.
        int failedTries = 0;
    };
    struct News {
        enum Kind { Begun, Ended } kind;
        std::size_t index;
        TryOutcome outcome;
        // Bytes of the partial file after a failed try; -1 when the try touched nothing.
        std::int64_t partBytes = 0;
    };
    // A transfer in flight.
    struct Slot {
        std::size_t index;
        std::int64_t base;
        std::shared_ptr<PartWriter> writer;
        std::shared_ptr<std::atomic<bool>> cancel;
        // Engine clock, kept by the main thread; 0 until it has seen the transfer.
        double deadline = 0;
        bool timedOut = false;
    };

    Pipeline(Detail::CacheLayout cache, std::shared_ptr<const Manifest> manifest, std::vector<std::size_t> files,
             std::shared_ptr<IRemoteServices> remote, DownloaderOptions options)
        : cache_(std::move(cache)),
          manifest_(std::move(manifest)),
          positions_(std::move(files)),
          remote_(std::move(remote)),
          options_(options),
          begun_(positions_.size(), false) {}

    // The file of an item (any thread: the list never changes).
    const ManifestFile& File(std::size_t index) const { return manifest_->files[positions_[index]]; }

    // Hands every item to the worker side at once.
    void EnqueueAll() {
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < positions_.size(); ++i) queue_.push_back({i, 0});
        }
        Pump();
    }

    // Any thread.
    void Enqueue(Start start, bool first) {
        {
            std::lock_guard lock(mutex_);
            if (first) {
                queue_.push_front(start);
            } else {
                queue_.push_back(start);
            }
        }
        Pump();
    }

    // Starts tries while slots are free. Any thread.
    void Pump() {
        std::vector<Start> starting;
        {
            std::lock_guard lock(mutex_);
            while (!stopping_ && inFlight_ < MaxConcurrency() && !queue_.empty()) {
                starting.push_back(queue_.front());
                queue_.pop_front();
                ++inFlight_;
                ++activeTries_;
            }
        }
        for (auto& start : starting) {
            Detail::SubmitBackground([self = shared_from_this(), start] { self->RunTry(start); },
                                     Detail::Urgency::Prompt);
        }
    }

    // Nothing further starts; with `abort` the transfers in flight stop too (what they
    // received stays for a later resume).
    void Stop(const std::string& reason, bool abort) {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            stopReason_ = reason;
        }
        if (!abort) return;
        abortAll_ = true;
        for (auto& slot : slots_) {
            slot.writer->Abandon();
            slot.cancel->store(true);
        }
    }

    bool Stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }
    std::string StopReason() const {
        std::lock_guard lock(mutex_);
        return stopReason_;
    }
    // Tries begun and not yet ended.
    int ActiveTries() const {
        std::lock_guard lock(mutex_);
        return activeTries_;
    }

    // Main thread, once a frame: gives up transfers past their time-out and reports the
    // bytes of each transfer in flight.
    template <class Report>
    void Watch(double now, Report report) {
        std::lock_guard lock(mutex_);
        for (auto& slot : slots_) {
            if (slot.deadline == 0 && options_.timeoutSeconds > 0) slot.deadline = now + options_.timeoutSeconds;
            if (slot.deadline > 0 && now >= slot.deadline && !slot.timedOut) {
                slot.timedOut = true;
                slot.writer->Abandon();
                slot.cancel->store(true);
            }
            report(slot.index, slot.base + slot.writer->Written());
        }
    }

    // Called on the worker side each time it has nothing left to do (no try begun and
    // not ended, none waiting for a slot) and news waits: the last file has just ended,
    // or every file left waits for a retry. Set before the first try starts.
    std::function<void()> onIdle;

    // Main thread: what has happened since the last call.
    void TakeNews(std::deque<News>& into) {
        std::lock_guard lock(mutex_);
        for (auto& news : news_) into.push_back(std::move(news));
        news_.clear();
    }

private:
    int MaxConcurrency() const { return std::max(1, options_.maxConcurrency); }

    // A try has ended: its slot (when it still held one) goes to the next file first.
    void EndTry(std::size_t index, TryOutcome outcome) {
        std::int64_t partBytes = 0;
        if (!outcome.ok) partBytes = Detail::FileSize(cache_.PartPath(File(index).name)).value_or(0);
        {
            std::lock_guard lock(mutex_);
            --activeTries_;
            if (outcome.device && !stopping_) {
                stopping_ = true;
                stopReason_ = outcome.error;
            }
            news_.push_back({News::Ended, index, std::move(outcome), partBytes});
        }
        Pump();
        NotifyIfIdle();
    }

    void NotifyIfIdle() {
        bool idle;
        {
            std::lock_guard lock(mutex_);
            idle = activeTries_ == 0 && (queue_.empty() || stopping_) && !news_.empty();
        }
        if (idle && onIdle) onIdle();
    }

    // One of the concurrency slots that Pump hands out, owned by a try until its transfer
    // has ended (or until it ends without one). It goes back exactly once, whichever way
    // the try ends, and its going back starts the next file.
    class SlotLease {
    public:
        explicit SlotLease(std::shared_ptr<Pipeline> owner) : owner_(std::move(owner)) {}
        ~SlotLease() { Return(); }
        SlotLease(const SlotLease&) = delete;
        SlotLease& operator=(const SlotLease&) = delete;

        void Return() {
            auto owner = std::exchange(owner_, nullptr);
            if (!owner) return;
            {
                std::lock_guard lock(owner->mutex_);
                --owner->inFlight_;
            }
            owner->Pump();
        }

    private:
        std::shared_ptr<Pipeline> owner_;
    };

    // Background thread.
    void RunTry(Start start) {
        auto slot = std::make_shared<SlotLease>(shared_from_this());
        // A try that ends before any transfer hands its slot to the next file first.
        auto end = [&](TryOutcome outcome) {
            slot->Return();
            EndTry(start.index, std::move(outcome));
        };
        const auto& file = File(start.index);
        {
            std::unique_lock lock(mutex_);
            if (stopping_) {
                // Stopped while this try waited for a thread: it never begins (and the
                // slot it leaves starts nothing, since nothing starts while stopping).
                --activeTries_;
                news_.push_back({News::Ended, start.index, Failure("stopped", false), -1});
                lock.unlock();
                NotifyIfIdle();
                return;
            }
            if (!begun_[start.index]) {
                begun_[start.index] = true;
                news_.push_back({News::Begun, start.index, {}, 0});
            }
        }
        if (Detail::FileSize(cache_.FilePath(file.name)) == file.size) {
            // Another downloader of the package brought it meanwhile.
            return end({true, false, false, {}});
        }
        auto part = cache_.PartPath(file.name);
        std::int64_t have = Detail::FileSize(part).value_or(0);
        if (have > file.size) {
            RemoveQuietly(part);
            have = 0;
        }
        Ranges ranges;
        {
            std::lock_guard lock(mutex_);
            ranges = ranges_;
        }
        Plan plan = Plan::Fresh;
        if (have == file.size && have > 0) {
            plan = Plan::VerifyOnly;
        } else if (have > 0 && ranges == Ranges::No) {
            have = 0;
        } else if (have > 0) {
            plan = ranges == Ranges::Yes ? Plan::Append : Plan::Scratch;
        }
        if (plan == Plan::VerifyOnly) return end(Finalize(plan, 0, cache_, file, std::nullopt));
        std::shared_ptr<PartWriter> writer;
        try {
            // A scratch file may turn out to hold the whole file or its end: it is read
            // back once that is known.
            writer = PartWriter::Open(plan == Plan::Scratch ? cache_.ResumePath(file.name) : part,
                                      plan == Plan::Append ? PartWriter::Mode::Append : PartWriter::Mode::Truncate,
                                      plan == Plan::Append ? file.size - have : file.size, plan != Plan::Scratch);
        } catch (const StorageError& e) {
            return end({false, true, true,
                        "cannot write " + file.name + " to the package cache: " +
                            (e.error() ? Detail::ErrnoText(e.error()) : std::string(e.what()))});
        }
        Http::Request request;
        request.url = start.failedTries % 2 == 0 ? remote_->GetRemoteMainURL(file.name)
                                                 : remote_->GetRemoteFallbackURL(file.name);
        if (plan != Plan::Fresh) request.rangeFrom = have;
        request.bodySink = [writer](const char* data, std::size_t size) { return writer->Write(data, size); };
        request.timeoutSeconds = options_.timeoutSeconds;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        request.cancel = cancel;
        std::int64_t base = plan == Plan::Fresh ? 0 : have;
        {
            std::lock_guard lock(mutex_);
            slots_.push_back({start.index, base, writer, cancel});
            if (stopping_ && abortAll_) {
                writer->Abandon();
                cancel->store(true);
            }
        }
        auto self = shared_from_this();
        Http::Client::Shared().SendOffMainThread(
            std::move(request), [self, slot, start, plan, have, writer](Http::Client::Outcome outcome) {
                // The client's worker moves on at once; the rest is a background job.
                auto shared = std::make_shared<Http::Client::Outcome>(std::move(outcome));
                Detail::SubmitBackground(
                    [self, slot, start, plan, have, writer, shared] {
                        self->AfterTransfer(*slot, start, plan, have, writer, std::move(*shared));
                    },
                    Detail::Urgency::Prompt);
            });
    }

    // Background thread, once the transfer has ended.
    void AfterTransfer(SlotLease& slot, Start start, Plan plan, std::int64_t have, std::shared_ptr<PartWriter> writer,
                       Http::Client::Outcome outcome) {
        writer->Finish();
        bool watchExpired = false;
        {
            std::lock_guard lock(mutex_);
            auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.writer == writer; });
            if (slot != slots_.end()) {
                watchExpired = slot->timedOut;
                slots_.erase(slot);
            }
        }
        bool timedOut = false;
        // A device that could not take the bytes takes no further file.
        if (int error = writer->Error(); error != 0 && Detail::IsDeviceError(error)) {
            Stop(DeviceFailure(File(start.index).name, error).error, false);
        }
        // The slot goes to the next file before this one's bytes are checked.
        slot.Return();
        const auto& file = File(start.index);
        std::optional<Http::Response> response;
        std::string transferError;
        if (auto* ok = std::get_if<Http::Response>(&outcome)) {
            response = std::move(*ok);
        } else {
            const auto& error = std::get<Http::HttpError>(outcome);
            timedOut = error.kind() == Http::HttpError::Kind::Timeout;
            transferError = error.what();
        }
        if (watchExpired) {
            timedOut = true;
            response.reset();
            transferError = "timed out after " + Detail::SecondsText(options_.timeoutSeconds);
        }
        if (auto failed = Judge(plan, have, file, response, transferError, timedOut, *writer)) {
            EndTry(start.index, std::move(*failed));
            return;
        }
        EndTry(start.index, Finalize(plan, response->status, cache_, file, writer->Digest()));
    }

    // Looks at what the transfer gave; none when the bytes may go on to the check.
    std::optional<TryOutcome> Judge(Plan plan, std::int64_t have, const ManifestFile& file,
                                    const std::optional<Http::Response>& response, const std::string& transferError,
                                    bool timedOut, const PartWriter& writer) {
        auto part = cache_.PartPath(file.name);
        auto resume = cache_.ResumePath(file.name);
        auto undo = [&] {
            if (plan == Plan::Fresh) RemoveQuietly(part);
            if (plan == Plan::Scratch) RemoveQuietly(resume);
            if (plan == Plan::Append) {
                std::error_code ignored;
                fs::resize_file(part, static_cast<std::uintmax_t>(have), ignored);
            }
        };
        if (int error = writer.Error()) {
            undo();
            return DeviceFailure(file.name, error);
        }
        std::unique_lock lock(mutex_);
        if (writer.Overflowed()) {
            if (plan == Plan::Append) {
                // The bytes after the partial file began at 0: the server ignored the range.
                ranges_ = Ranges::No;
                lock.unlock();
                RemoveQuietly(part);
            } else {
                lock.unlock();
                undo();
            }
            return Failure("the server sent more than the manifest's " + std::to_string(file.size) + " bytes");
        }
        if (!response) {
            bool progressed = timedOut && ranges_ == Ranges::Yes && writer.Written() > 0;
            lock.unlock();
            // What a scratch file holds is of unknown offset; a partial file keeps its
            // bytes for the next try.
            if (plan == Plan::Scratch) RemoveQuietly(resume);
            return Failure(transferError, !progressed);
        }
        long status = response->status;
        if (status == 206 && plan != Plan::Fresh) {
            if (!ContentRangeMatches(response->Header("Content-Range"), have, file.size)) {
                lock.unlock();
                undo();
                return Failure("the server answered the range request with another range");
            }
            ranges_ = Ranges::Yes;
            lock.unlock();
            if (have + writer.Written() != file.size) {
                if (plan == Plan::Scratch) RemoveQuietly(resume);
                return Failure("the transfer ended early");
            }
            return std::nullopt;
        }
        if (status == 200) {
            if (plan == Plan::Fresh) {
                auto accept = response->Header("Accept-Ranges");
                if (accept && *accept == "bytes" && ranges_ == Ranges::Unknown) ranges_ = Ranges::Yes;
                if (accept && *accept == "none") ranges_ = Ranges::No;
                return std::nullopt;
            }
            ranges_ = Ranges::No;
            lock.unlock();
            if (plan == Plan::Append) {
                RemoveQuietly(part);
                return Failure("the server does not serve ranges; the file starts over", false);
            }
            return std::nullopt;  // the scratch file holds the whole file
        }
        lock.unlock();
        if (status == 416) {
            RemoveQuietly(part);
            RemoveQuietly(resume);
        } else {
            undo();
        }
        return Failure("HTTP " + std::to_string(status));
    }

    const Detail::CacheLayout cache_;
    const std::shared_ptr<const Manifest> manifest_;
    const std::vector<std::size_t> positions_;
    const std::shared_ptr<IRemoteServices> remote_;
    const DownloaderOptions options_;

    mutable std::mutex mutex_;
    std::deque<Start> queue_;
    std::vector<bool> begun_;
    std::vector<Slot> slots_;
    std::vector<News> news_;
    int inFlight_ = 0;
    int activeTries_ = 0;
    bool stopping_ = false;
    bool abortAll_ = false;
    std::string stopReason_;
    Ranges ranges_ = Ranges::Unknown;
};

}  // namespace

// The main thread's side: the notifications, the counts, the retries (their pauses run
// on the engine's clock), the time-outs and the end.
struct Downloader::Impl : std::enable_shared_from_this<Downloader::Impl> {
    struct Item {
        int failedTries = 0;
        std::int64_t counted = 0;
    };

    // One run of the downloads, held by the frame wait that watches it (and by nothing
    // else): the downloader, so that its notifications still reach its callbacks when its
    // caller lets go of it, and the completion of the downloader's operation. When the
    // main loop drops that wait before the run has ended (the engine shut down), the run
    // goes with it, and so do the downloader and whatever awaits it.
    struct Run {
        std::shared_ptr<Downloader> downloader;
        std::shared_ptr<void> completion;
    };
    using RunPtr = std::shared_ptr<Run>;

    // Whatever is let go, the worker side stops with it (keeping what arrived for later).
    ~Impl() { pipeline->Stop("the download was let go", true); }

    Detail::DownloadPlan plan;
    std::shared_ptr<Pipeline> pipeline;
    std::vector<Item> items;
    std::deque<Pipeline::News> news;
    std::weak_ptr<Downloader> owner;
    std::weak_ptr<Run> run;
    int settled = 0;
    int succeeded = 0;
    int failedFiles = 0;
    int waitingRetries = 0;
    std::int64_t totalBytes = 0;
    std::int64_t currentBytes = 0;
    bool started = false;
    bool tickScheduled = false;
    bool finished = false;
    // The bytes done changed since progress was last raised.
    bool progressDue = false;
    std::string firstError;

    const ManifestFile& File(std::size_t index) const { return pipeline->File(index); }

    DownloadProgressData Progress() const {
        return {plan.packageName, static_cast<int>(items.size()), succeeded, totalBytes, currentBytes};
    }

    void RaiseProgress() {
        auto downloader = owner.lock();
        if (downloader && downloader->onDownloadProgress) downloader->onDownloadProgress(Progress());
    }

    bool Count(std::size_t index, std::int64_t bytes) {
        auto& item = items[index];
        bytes = std::clamp<std::int64_t>(bytes, 0, File(index).size);
        if (bytes == item.counted) return false;
        currentBytes += bytes - item.counted;
        item.counted = bytes;
        return true;
    }

    // Once a frame while the download runs: transfers past their time-out are given up,
    // the bytes of those in flight are counted, and every piece of news of the worker side
    // is handled. What a file costs the main thread is kept small instead of the news
    // being rationed (the log writes on a thread of its own), so the download never waits
    // for frames the main thread would spend idle.
    void Tick(const RunPtr& current) {
        tickScheduled = false;
        if (finished) return;
        double now = Engine::Runtime::Current().clock().Now();
        pipeline->Watch(now, [&](std::size_t index, std::int64_t bytes) {
            if (Count(index, bytes)) progressDue = true;
        });
        HandleNews();
        if (finished) return;
        if (progressDue) {
            progressDue = false;
            RaiseProgress();
        }
        MaybeFinish();
        ScheduleTick(current);
    }

    // The worker side has nothing left to do: its last news is handled now rather than on
    // the next frame, so that the end of a download is heard of as soon as it happens.
    void OnWorkerIdle() {
        if (finished || !started) return;
        HandleNews();
        MaybeFinish();
    }

    // Everything the worker side has told so far.
    void HandleNews() {
        pipeline->TakeNews(news);
        while (!news.empty() && !finished) {
            auto item = std::move(news.front());
            news.pop_front();
            if (Handle(item)) progressDue = true;
        }
    }

    void ScheduleTick(const RunPtr& current) {
        auto* runtime = Engine::Runtime::TryCurrent();
        if (tickScheduled || finished || !runtime || !current) return;
        tickScheduled = true;
        runtime->OnNextFrame([self = shared_from_this(), current] { self->Tick(current); });
    }

    void Begin() {
        if (started) return;
        started = true;
        auto downloader = owner.lock();
        if (!downloader) return;
        auto current = std::make_shared<Run>();
        current->completion = downloader->MarkProcessing();
        current->downloader = std::move(downloader);
        run = current;
        if (!items.empty()) {
            PackageManager::LogInfo("Package " + plan.packageName + ": downloading " + std::to_string(items.size()) +
                                    " files, " + std::to_string(totalBytes) + " bytes");
        }
        StartFiles();
        MaybeFinish();
        ScheduleTick(current);
    }

    void Cancel(const std::string& reason) {
        if (finished) return;
        pipeline->Stop(reason, true);
        started = true;
        MaybeFinish();
    }

    void MaybeFinish() {
        if (finished || !started) return;
        bool allSettled = settled == static_cast<int>(items.size());
        bool stopping = pipeline->Stopping();
        if (!allSettled && !(stopping && pipeline->ActiveTries() == 0 && waitingRetries == 0)) return;
        // Whatever the worker side still has to tell belongs to this end.
        pipeline->TakeNews(news);
        while (!news.empty()) {
            auto item = std::move(news.front());
            news.pop_front();
            if (Handle(item)) progressDue = true;
        }
        if (progressDue) {
            progressDue = false;
            RaiseProgress();
        }
        allSettled = settled == static_cast<int>(items.size());
        finished = true;
        bool ok = allSettled && failedFiles == 0 && !stopping;
        // The run's completion stays in hand until the downloader has ended.
        auto current = run.lock();
        auto downloader = current && current->downloader ? std::move(current->downloader) : owner.lock();
        if (!items.empty()) {
            if (ok) {
                PackageManager::LogInfo("Package " + plan.packageName + ": downloaded " + std::to_string(succeeded) +
                                        " files");
            } else {
                PackageManager::LogWarning("Package " + plan.packageName + ": download ended with " +
                                           std::to_string(succeeded) + " of " + std::to_string(items.size()) +
                                           " files");
            }
        }
        EndFiles(ok, std::move(current), std::move(downloader));
    }

    void End(bool ok, const std::shared_ptr<Downloader>& downloader) {
        if (ok && !items.empty() && plan.onVerified) plan.onVerified();
        if (!downloader) return;
        if (downloader->onDownloadFinish) downloader->onDownloadFinish({plan.packageName, ok});
        auto stopReason = pipeline->StopReason();
        if (ok) {
            downloader->Succeed();
        } else if (!stopReason.empty() && failedFiles == 0) {
            downloader->Fail(stopReason);
        } else {
            downloader->Fail(std::to_string(failedFiles) + " of " + std::to_string(items.size()) +
                             " files failed to download; first: " + firstError);
        }
    }

    // --- the plan's steps around the files (beforeFiles, afterFiles) ---

    // beforeFiles has run: afterFiles is owed.
    bool filesBegun = false;

    void StartFiles() {
        if (!plan.beforeFiles || items.empty()) {
            pipeline->EnqueueAll();
            return;
        }
        Tasks::Scheduler::Forget(BeginFiles(weak_from_this(), plan.beforeFiles, plan.afterFiles));
    }

    // The files start once beforeFiles has run on a background thread. A downloader that
    // ended or went meanwhile (cancelled) is owed afterFiles with nothing arrived.
    static Tasks::Task<void> BeginFiles(std::weak_ptr<Impl> weak, std::function<void()> before,
                                        std::function<std::string(int)> after) {
        std::string error;
        try {
            auto preparing = Detail::RunInBackground(std::move(before));
            co_await preparing;
        } catch (const std::exception& e) {
            error = e.what();
        }
        auto self = weak.lock();
        if (error.empty() && (!self || self->finished)) {
            if (after) Detail::SubmitBackground([after] { after(0); });
            co_return;
        }
        if (!self) co_return;
        if (!error.empty()) {
            PackageManager::LogWarning("Package " + self->plan.packageName + ": no file can be downloaded: " + error);
            self->pipeline->Stop(error, false);
            co_return;
        }
        self->filesBegun = true;
        self->pipeline->EnqueueAll();
    }

    // The downloader ends once afterFiles has run (off the main thread), holding its run
    // until then.
    void EndFiles(bool ok, RunPtr current, std::shared_ptr<Downloader> downloader) {
        if (!filesBegun || !plan.afterFiles) {
            End(ok, downloader);
            return;
        }
        filesBegun = false;
        Tasks::Scheduler::Forget(AfterFilesThenEnd(shared_from_this(), std::move(current), std::move(downloader), ok));
    }

    static Tasks::Task<void> AfterFilesThenEnd(std::shared_ptr<Impl> self, [[maybe_unused]] RunPtr current,
                                               std::shared_ptr<Downloader> downloader, bool ok) {
        std::string warning;
        try {
            auto ending = Detail::RunInBackground(
                [after = self->plan.afterFiles, arrived = self->succeeded] { return after(arrived); });
            warning = co_await ending;
        } catch (const std::exception& e) {
            warning = e.what();
        }
        if (!warning.empty()) PackageManager::LogWarning("Package " + self->plan.packageName + ": " + warning);
        self->End(ok, downloader);
    }

    void Settle(std::size_t index, bool ok, const std::string& error) {
        ++settled;
        const auto& file = File(index);
        if (ok) {
            ++succeeded;
            Count(index, file.size);
            if (plan.onFileVerified) plan.onFileVerified(file.name);
            return;
        }
        ++failedFiles;
        if (firstError.empty()) firstError = file.name + ": " + error;
        auto downloader = owner.lock();
        if (downloader && downloader->onDownloadError)
            downloader->onDownloadError({plan.packageName, file.name, error});
    }

    // One piece of news; true when the bytes done changed.
    bool Handle(Pipeline::News& item) {
        const auto& file = File(item.index);
        if (item.kind == Pipeline::News::Begun) {
            auto downloader = owner.lock();
            if (downloader && downloader->onDownloadFileBegin) {
                downloader->onDownloadFileBegin({plan.packageName, file.name, file.size});
            }
            return false;
        }
        auto& outcome = item.outcome;
        if (outcome.ok) {
            Settle(item.index, true, {});
            return true;
        }
        bool changed = item.partBytes >= 0 && Count(item.index, item.partBytes);
        auto& state = items[item.index];
        if (pipeline->Stopping() && !outcome.device) return changed;
        if (outcome.counts) ++state.failedTries;
        int tries = plan.options.retryCount + 1;
        if (outcome.device || state.failedTries >= tries) {
            Settle(item.index, false, outcome.error);
            return changed;
        }
        PackageManager::LogWarning("Package " + plan.packageName + ": download of " + file.name + " failed (try " +
                                   std::to_string(state.failedTries) + " of " + std::to_string(tries) +
                                   "): " + outcome.error + "; trying again");
        Pipeline::Start again{item.index, state.failedTries};
        if (!outcome.counts) {
            pipeline->Enqueue(again, true);
            return changed;
        }
        ++waitingRetries;
        auto& runtime = Engine::Runtime::Current();
        std::weak_ptr<Impl> weak = weak_from_this();
        runtime.AddTimer(runtime.clock().Now() + std::min(1.0 * state.failedTries, 5.0), [weak, again] {
            auto impl = weak.lock();
            if (!impl) return;
            --impl->waitingRetries;
            if (impl->finished) return;
            if (impl->pipeline->Stopping()) {
                impl->MaybeFinish();
                return;
            }
            impl->pipeline->Enqueue(again, true);
        });
        return changed;
    }
};

Downloader::Downloader(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Downloader::~Downloader() = default;

const std::string& Downloader::PackageName() const { return impl_->plan.packageName; }
int Downloader::TotalDownloadCount() const { return static_cast<int>(impl_->items.size()); }
std::int64_t Downloader::TotalDownloadBytes() const { return impl_->totalBytes; }
int Downloader::CurrentDownloadCount() const { return impl_->succeeded; }
std::int64_t Downloader::CurrentDownloadBytes() const { return impl_->currentBytes; }
void Downloader::BeginDownload() { impl_->Begin(); }
void Downloader::CancelDownload() { impl_->Cancel("cancelled"); }

namespace Detail {

std::shared_ptr<Downloader> MakeDownloader(DownloadPlan plan) {
    auto impl = std::make_shared<Downloader::Impl>();
    for (auto position : plan.files) impl->totalBytes += plan.manifest->files[position].size;
    impl->items.resize(plan.files.size());
    impl->pipeline =
        std::make_shared<Pipeline>(plan.cache, plan.manifest, std::move(plan.files), plan.remote, plan.options);
    // From a worker thread, to the main loop that runs now (and to no later one).
    std::weak_ptr<Downloader::Impl> weak = impl;
    impl->pipeline->onIdle = [weak, installation = Tasks::Scheduler::InstalledId()] {
        Tasks::Scheduler::TryPostTo(installation, [weak] {
            if (auto alive = weak.lock()) alive->OnWorkerIdle();
        });
    };
    plan.files.clear();
    impl->plan = std::move(plan);
    auto downloader = std::make_shared<Downloader>(impl);
    impl->owner = downloader;
    return downloader;
}

}  // namespace Detail
}  // namespace Platform::Packages
