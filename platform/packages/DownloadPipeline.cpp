/*
 * Runs the tries of a downloader's files on background threads and records what happened for the
 * main thread. Pump claims slots for queued starts; RunTry picks a plan from the bytes on disk and
 * sends the request; AfterTransfer gives the slot back, lets Judge weigh the response and Finalize
 * check and name the file; EndTry posts the news. The queue, the counters, the slots, the news and
 * what is known of the server's range support share one mutex, which is released before file work,
 * job submission and callbacks.
 */
#include "platform/packages/DownloadPipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/packages/Background.h"

namespace Platform::Packages::Detail {

namespace fs = std::filesystem;

namespace {

TryOutcome Failure(std::string error, bool counts = true) { return {false, false, counts, std::move(error)}; }

// Marks the device as unusable only for errors that IsDeviceError recognises; any other error is
// an ordinary failure that uses up a try.
TryOutcome DeviceFailure(const std::string& fileName, int error) {
    return {false, IsDeviceError(error), true,
            "cannot write " + fileName + " to the package cache: " + ErrnoText(error)};
}

// Used where the outcome is already decided, so a missing file or a failed removal changes
// nothing.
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

// Bytes appended before a failure stay in `to`. They follow its old end in order, so it remains a
// correct beginning of the file.
void AppendFile(const fs::path& from, const fs::path& to) {
    auto open = [](const fs::path& path, int flags, const char* what) {
        std::optional<Files::Descriptor> file;
        try {
            file = Files::OpenRegularFile(path, flags, 0644, what);
        } catch (const Files::FileError& e) {
            throw StorageError(e.what(), e.error());
        }
        if (!file)
            throw StorageError("cannot " + std::string(what) + " " + path.string() + ": " + ErrnoText(ENOENT), ENOENT);
        return std::move(*file);
    };
    auto input = open(from, O_RDONLY, "read");
    // Without O_CREAT the partial file has to exist already; a missing one ends as a StorageError
    // with ENOENT.
    auto output = open(to, O_WRONLY | O_APPEND, "write");
    const int in = input.get(), out = output.get();
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        // A write may take fewer bytes than offered, so the loop goes on from `done`. A write of
        // zero bytes becomes EIO, or the loop would never end.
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
    // Closing can report a write error that came late; it counts only when no earlier error
    // explains the failure.
    if (!output.Close() && !error) error = errno;
    if (error) throw StorageError("cannot write " + to.string() + ": " + ErrnoText(error), error);
}

// After the transfer: joins a scratch file, checks size and SHA-256 (from the bytes as
// they arrived when the writer hashed them, else by reading the file), and only then
// gives the file its name. A file that does not match never becomes visible.
TryOutcome Finalize(Plan plan, long status, const CacheLayout& cache, const ManifestFile& file,
                    std::optional<FileDigest> streamed) {
    auto part = cache.PartPath(file.name);
    auto resume = cache.ResumePath(file.name);
    try {
        if (plan == Plan::Scratch) {
            // After a 206 the scratch file holds only the tail, such as bytes 400 to 999 behind a
            // 400-byte partial file, and is appended. Judge otherwise lets a scratch file through
            // only after a 200, when it holds the whole file and replaces the partial one.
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
            // The bad bytes have to go: a partial file of full size would make the next try choose
            // VerifyOnly and fail the same check again.
            RemoveQuietly(part);
            return Failure("the downloaded bytes do not match the manifest (" + std::to_string(digest.size) + " of " +
                           std::to_string(file.size) + " bytes, SHA-256 " + digest.sha256.substr(0, 16) + "...)");
        }
        // If the rename fails, the checked partial file stays at full size, so a later try can
        // verify and name it without a transfer.
        if (::rename(part.c_str(), cache.FilePath(file.name).c_str()) != 0) return DeviceFailure(file.name, errno);
    } catch (const StorageError& e) {
        RemoveQuietly(resume);
        return {false, IsDeviceError(e.error()), true, e.what()};
    }
    return {true, false, false, {}};
}

}  // namespace

void DownloadPipeline::SlotLease::Return() {
    // Emptying `owner_` first makes a second call do nothing, so the destructor can follow an
    // explicit Return without lowering `inFlight_` twice.
    auto owner = std::exchange(owner_, nullptr);
    if (!owner) return;
    {
        std::lock_guard lock(owner->mutex_);
        --owner->inFlight_;
    }
    // Called after the lock is released because Pump takes the same mutex, which is not recursive.
    owner->Pump();
}

void DownloadPipeline::EnqueueAll() {
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < positions_.size(); ++i) queue_.push_back({i, 0});
    }
    Pump();
}

void DownloadPipeline::Enqueue(Start start, bool first) {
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

void DownloadPipeline::Pump() {
    std::vector<Start> starting;
    {
        std::lock_guard lock(mutex_);
        // Claims slots under the lock, so callers on several threads together never exceed the
        // limit: with a limit of 4, 3 in flight and 5 queued, one start leaves the queue.
        // `inFlight_` falls when the lease returns, `activeTries_` only when the try ends, so
        // files being checked hold no slot.
        while (!stopping_ && inFlight_ < MaxConcurrency() && !queue_.empty()) {
            starting.push_back(queue_.front());
            queue_.pop_front();
            ++inFlight_;
            ++activeTries_;
        }
    }
    for (auto& start : starting) {
        SubmitBackground([self = shared_from_this(), start] { self->RunTry(start); }, Urgency::Prompt);
    }
}

void DownloadPipeline::Stop(const std::string& reason, bool abort) {
    std::lock_guard lock(mutex_);
    // The first reason stays. A later call can still add the abort to a stop that let transfers
    // run on.
    if (!stopping_) {
        stopping_ = true;
        stopReason_ = reason;
    }
    if (!abort) return;
    // Stays set for a try that has passed its stop check but has no entry in `slots_` yet; RunTry
    // looks at it when it adds one.
    abortAll_ = true;
    for (auto& slot : slots_) {
        slot.writer->Abandon();
        slot.cancel->store(true);
    }
}

bool DownloadPipeline::Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::string DownloadPipeline::StopReason() const {
    std::lock_guard lock(mutex_);
    return stopReason_;
}

int DownloadPipeline::ActiveTries() const {
    std::lock_guard lock(mutex_);
    return activeTries_;
}

void DownloadPipeline::TakeNews(std::deque<News>& into) {
    std::lock_guard lock(mutex_);
    for (auto& news : news_) into.push_back(std::move(news));
    news_.clear();
}

void DownloadPipeline::EndTry(std::size_t index, TryOutcome outcome) {
    std::int64_t partBytes = 0;
    // Reads the size from disk before taking the lock, so that file access does not hold up the
    // other threads.
    if (!outcome.ok) partBytes = FileSize(cache_.PartPath(File(index).name)).value_or(0);
    {
        std::lock_guard lock(mutex_);
        --activeTries_;
        // A device failure stops the whole pipeline, since the next file would meet the same
        // device. An earlier stop keeps its reason.
        if (outcome.device && !stopping_) {
            stopping_ = true;
            stopReason_ = outcome.error;
        }
        // The count drops and the news appears under one lock, so no thread sees the pipeline idle
        // without the news that made it so.
        news_.push_back({News::Ended, index, std::move(outcome), partBytes});
    }
    // Goes before the idle check: a try started here raises `activeTries_` again, and idleness is
    // not reported while work goes on.
    Pump();
    NotifyIfIdle();
}

void DownloadPipeline::NotifyIfIdle() {
    bool idle;
    {
        std::lock_guard lock(mutex_);
        // Queued starts do not count while stopping, as Pump will never take them.
        idle = activeTries_ == 0 && (queue_.empty() || stopping_) && !news_.empty();
    }
    // Runs without the lock, so the callback may call methods that take the mutex.
    if (idle && onIdle) onIdle();
}

void DownloadPipeline::RunTry(Start start) {
    // Shared with the transfer's callback, so the slot outlives this function while bytes arrive
    // and is returned by the last holder on any other way out.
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
        // A retry comes through here again with the same index; the flag keeps Begun to one report
        // per file.
        if (!begun_[start.index]) {
            begun_[start.index] = true;
            news_.push_back({News::Begun, start.index, {}, 0});
        }
    }
    if (FileSize(cache_.FilePath(file.name)) == file.size) {
        // Another downloader of the package brought it meanwhile.
        return end({true, false, false, {}});
    }
    auto part = cache_.PartPath(file.name);
    std::int64_t have = FileSize(part).value_or(0);
    // More bytes than the manifest allows cannot be the beginning of this file, so nothing of it
    // is worth resuming.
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
        // While range support is unknown the server may answer with the whole file, so the bytes
        // go to a scratch file and the partial one stays untouched.
        plan = ranges == Ranges::Yes ? Plan::Append : Plan::Scratch;
    }
    if (plan == Plan::VerifyOnly) return end(Finalize(plan, 0, cache_, file, std::nullopt));
    std::shared_ptr<PartWriter> writer;
    // The writer is told how many bytes may come: with 400 of 1000 on disk, 600 when appending,
    // but 1000 for a scratch file, which may receive everything.
    try {
        // A scratch file may turn out to hold the whole file or its end: it is read
        // back once that is known.
        writer = PartWriter::Open(plan == Plan::Scratch ? cache_.ResumePath(file.name) : part,
                                  plan == Plan::Append ? PartWriter::Mode::Append : PartWriter::Mode::Truncate,
                                  plan == Plan::Append ? file.size - have : file.size, plan != Plan::Scratch);
    } catch (const StorageError& e) {
        return end({false, true, true,
                    "cannot write " + file.name +
                        " to the package cache: " + (e.error() ? ErrnoText(e.error()) : std::string(e.what()))});
    }
    Http::Request request;
    // Tries 0 and 2 go to the main host, 1 and 3 to the fallback.
    request.url =
        start.failedTries % 2 == 0 ? remote_->GetRemoteMainURL(file.name) : remote_->GetRemoteFallbackURL(file.name);
    if (plan != Plan::Fresh) request.rangeFrom = have;
    request.bodySink = [writer](const char* data, std::size_t size) { return writer->Write(data, size); };
    request.timeoutSeconds = options_.timeoutSeconds;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    request.cancel = cancel;
    std::int64_t base = plan == Plan::Fresh ? 0 : have;
    {
        std::lock_guard lock(mutex_);
        // Registered before the request is sent, so Watch and Stop can reach the transfer from its
        // start.
        slots_.push_back({start.index, base, writer, cancel});
        // An abort between the first stop check and this lock found no slot to cancel. The request
        // is still sent, already cancelled, so the try ends by the usual path.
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
            SubmitBackground([self, slot, start, plan, have, writer,
                              shared] { self->AfterTransfer(*slot, start, plan, have, writer, std::move(*shared)); },
                             Urgency::Prompt);
        });
}

void DownloadPipeline::AfterTransfer(SlotLease& slot, Start start, Plan plan, std::int64_t have,
                                     std::shared_ptr<PartWriter> writer, Http::Client::Outcome outcome) {
    // Comes before the writer's error, byte count and digest are read below.
    writer->Finish();
    bool watchExpired = false;
    {
        std::lock_guard lock(mutex_);
        // Searches by writer, which belongs to this try alone. The iterator hides the lease of the
        // same name only inside this block.
        auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.writer == writer; });
        if (slot != slots_.end()) {
            watchExpired = slot->timedOut;
            slots_.erase(slot);
        }
    }
    bool timedOut = false;
    // A device that could not take the bytes takes no further file.
    if (int error = writer->Error(); error != 0 && IsDeviceError(error)) {
        // Has to precede the return of the slot, whose Pump would otherwise start another file on
        // the failing device. Transfers already running are left to finish.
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
    // Watch has abandoned the writer, so even a complete response no longer vouches for the bytes
    // on disk; the time-out replaces it.
    if (watchExpired) {
        timedOut = true;
        response.reset();
        transferError = "timed out after " + SecondsText(options_.timeoutSeconds);
    }
    if (auto failed = Judge(plan, have, file, response, transferError, timedOut, *writer)) {
        EndTry(start.index, std::move(*failed));
        return;
    }
    EndTry(start.index, Finalize(plan, response->status, cache_, file, writer->Digest()));
}

// Checks go from the local disk outwards: write errors, too many bytes, no response, then the
// status. None is returned only for a complete, matching 206 to a range request, or for a 200 to a
// fresh or scratch plan.
std::optional<TryOutcome> DownloadPipeline::Judge(Plan plan, std::int64_t have, const ManifestFile& file,
                                                  const std::optional<Http::Response>& response,
                                                  const std::string& transferError, bool timedOut,
                                                  const PartWriter& writer) {
    auto part = cache_.PartPath(file.name);
    auto resume = cache_.ResumePath(file.name);
    // Puts the disk back as it was before the try. If an error page added 250 bytes to a 400-byte
    // partial file, the file is cut back to 400.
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
    // Comes before the response check, because a transfer cut short for sending too much may have
    // no response to judge.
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
        // A timed-out try that gained bytes from a server known to serve ranges does not use up
        // one of the file's tries, so a slow link can finish a large file in several steps.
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
        // With 400 bytes there and 500 received of a 1000-byte file, an appended partial file
        // keeps its 900 for the next try, while a scratch tail is dropped.
        if (have + writer.Written() != file.size) {
            if (plan == Plan::Scratch) RemoveQuietly(resume);
            return Failure("the transfer ended early");
        }
        return std::nullopt;
    }
    if (status == 200) {
        if (plan == Plan::Fresh) {
            auto accept = response->Header("Accept-Ranges");
            // The header only settles an unknown state; it does not overturn a No learned from an
            // ignored range.
            if (accept && *accept == "bytes" && ranges_ == Ranges::Unknown) ranges_ = Ranges::Yes;
            if (accept && *accept == "none") ranges_ = Ranges::No;
            // The length is not checked here: Finalize compares size and digest, so a short body
            // fails there.
            return std::nullopt;
        }
        ranges_ = Ranges::No;
        lock.unlock();
        // The body started at byte 0 but was written behind the old bytes, so the partial file is
        // spoiled. The next try finds nothing and starts fresh, at no cost in tries.
        if (plan == Plan::Append) {
            RemoveQuietly(part);
            return Failure("the server does not serve ranges; the file starts over", false);
        }
        return std::nullopt;  // the scratch file holds the whole file
    }
    lock.unlock();
    // The server refused the offset itself, so keeping the partial file would repeat the same
    // request; without it the next try asks for the whole file.
    if (status == 416) {
        RemoveQuietly(part);
        RemoveQuietly(resume);
    } else {
        undo();
    }
    return Failure("HTTP " + std::to_string(status));
}

}  // namespace Platform::Packages::Detail
