#include "platform/packages/Downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <optional>
#include <system_error>

#include "platform/engine/Awaitables.h"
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
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw StorageError("cannot read " + from.string() + ": " + Detail::ErrnoText(errno), errno);
    int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out < 0) {
        int error = errno;
        ::close(in);
        throw StorageError("cannot write " + to.string() + ": " + Detail::ErrnoText(error), error);
    }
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
            if (wrote <= 0) error = wrote < 0 ? errno : EIO;
            else done += wrote;
        }
        if (error) break;
    }
    ::close(in);
    if (::close(out) != 0 && !error) error = errno;
    if (error) throw StorageError("cannot write " + to.string() + ": " + Detail::ErrnoText(error), error);
}

// After the transfer: joins a scratch file, checks size and SHA-256, and only then gives
// the file its name. A file that does not match never becomes visible.
TryOutcome Finalize(Plan plan, long status, const Detail::CacheLayout& cache, const ManifestFile& file) {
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
        try {
            digest = DigestFile(part);
        } catch (const std::system_error& e) {
            return DeviceFailure(file.name, e.code().value());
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

}  // namespace

struct Downloader::Impl : std::enable_shared_from_this<Downloader::Impl> {
    struct Item {
        ManifestFile file;
        int failedTries = 0;
        bool begun = false;
        std::int64_t counted = 0;
        // While a transfer runs: where its bytes begin in the file, and its writer.
        std::int64_t base = 0;
        std::shared_ptr<PartWriter> writer;
        Detail::WatchedSend transfer;
        double deadline = 0;  // engine clock; none when 0
    };

    Detail::DownloadPlan plan;
    std::vector<Item> items;
    std::deque<std::size_t> queue;
    std::weak_ptr<Downloader> owner;
    std::shared_ptr<Downloader> keepAlive;
    int inFlight = 0;
    int active = 0;
    int settled = 0;
    int succeeded = 0;
    int failedFiles = 0;
    std::int64_t totalBytes = 0;
    std::int64_t currentBytes = 0;
    bool started = false;
    bool tickScheduled = false;
    bool stopping = false;
    bool finished = false;
    std::string firstError;
    std::string stopReason;
    Ranges ranges = Ranges::Unknown;

    int MaxConcurrency() const { return std::max(1, plan.options.maxConcurrency); }

    DownloadProgressData Progress() const {
        return {plan.packageName, static_cast<int>(items.size()), succeeded, totalBytes, currentBytes};
    }

    void RaiseProgress() {
        auto downloader = owner.lock();
        if (downloader && downloader->onDownloadProgress) downloader->onDownloadProgress(Progress());
    }

    bool Count(std::size_t index, std::int64_t bytes) {
        auto& item = items[index];
        bytes = std::clamp<std::int64_t>(bytes, 0, item.file.size);
        if (bytes == item.counted) return false;
        currentBytes += bytes - item.counted;
        item.counted = bytes;
        return true;
    }

    void SetCounted(std::size_t index, std::int64_t bytes) {
        if (Count(index, bytes)) RaiseProgress();
    }

    // Once a frame: the bytes of files in flight are counted, however fast they arrive, and
    // a transfer past its time-out is given up (one watch for all, rather than a timer
    // per file that would outlive the file).
    void Tick() {
        tickScheduled = false;
        if (finished) return;
        bool changed = false;
        double now = Engine::Runtime::Current().clock().Now();
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto& item = items[i];
            if (!item.writer) continue;
            changed = Count(i, item.base + item.writer->Written()) || changed;
            if (item.deadline > 0 && now >= item.deadline) {
                item.deadline = 0;
                item.transfer.Expire("timed out after " + Detail::SecondsText(plan.options.timeoutSeconds));
            }
        }
        if (changed) RaiseProgress();
        ScheduleTick();
    }

    void ScheduleTick() {
        auto* runtime = Engine::Runtime::TryCurrent();
        if (tickScheduled || finished || !runtime) return;
        tickScheduled = true;
        std::weak_ptr<Impl> weak = weak_from_this();
        runtime->OnNextFrame([weak] {
            if (auto impl = weak.lock()) impl->Tick();
        });
    }

    void Begin() {
        if (started) return;
        started = true;
        auto downloader = owner.lock();
        if (!downloader) return;
        keepAlive = downloader;
        downloader->MarkProcessing();
        if (!items.empty()) {
            PackageManager::LogInfo("Package " + plan.packageName + ": downloading " + std::to_string(items.size()) +
                                    " files, " + std::to_string(totalBytes) + " bytes");
        }
        Pump();
        MaybeFinish();
        ScheduleTick();
    }

    void Cancel(std::string reason) {
        if (finished) return;
        if (!stopping) {
            stopping = true;
            stopReason = std::move(reason);
        }
        for (auto& item : items) {
            if (item.writer) item.writer->Abandon();
            item.transfer.Abort();
        }
        if (!started) {
            started = true;
            keepAlive = owner.lock();
        }
        MaybeFinish();
    }

    // The device cannot take more: nothing further starts.
    void StopForDevice(const std::string& error) {
        if (stopping) return;
        stopping = true;
        stopReason = error;
    }

    void Pump() {
        while (!stopping && inFlight < MaxConcurrency() && !queue.empty()) {
            auto index = queue.front();
            queue.pop_front();
            ++inFlight;
            ++active;
            Tasks::Scheduler::Forget(RunFile(shared_from_this(), index));
        }
    }

    void MaybeFinish() {
        if (finished || !started) return;
        bool allSettled = settled == static_cast<int>(items.size());
        if (!allSettled && !(stopping && active == 0)) return;
        finished = true;
        bool ok = allSettled && failedFiles == 0 && !stopping;
        auto downloader = keepAlive ? keepAlive : owner.lock();
        keepAlive.reset();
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
        if (ok && !items.empty() && plan.onVerified) plan.onVerified();
        if (!downloader) return;
        if (downloader->onDownloadFinish) downloader->onDownloadFinish({plan.packageName, ok});
        if (ok) {
            downloader->Succeed();
        } else if (!stopReason.empty() && failedFiles == 0) {
            downloader->Fail(stopReason);
        } else {
            downloader->Fail(std::to_string(failedFiles) + " of " + std::to_string(items.size()) +
                             " files failed to download; first: " + firstError);
        }
    }

    void FailFile(std::size_t index, const std::string& error) {
        ++failedFiles;
        if (firstError.empty()) firstError = items[index].file.name + ": " + error;
        auto downloader = owner.lock();
        if (downloader && downloader->onDownloadError) {
            downloader->onDownloadError({plan.packageName, items[index].file.name, error});
        }
    }

    void Settle(std::size_t index, bool ok, const std::string& error) {
        ++settled;
        if (ok) {
            ++succeeded;
            Count(index, items[index].file.size);
            RaiseProgress();
        } else {
            FailFile(index, error);
        }
    }

    // Looks at what the transfer gave; none when the bytes may go on to the check.
    std::optional<TryOutcome> Judge(Plan tryPlan, std::int64_t have, const ManifestFile& file,
                                    const std::optional<Http::Response>& response, const std::string& transferError,
                                    bool timedOut, const PartWriter& writer) {
        auto part = plan.cache.PartPath(file.name);
        auto resume = plan.cache.ResumePath(file.name);
        auto undo = [&] {
            if (tryPlan == Plan::Fresh) RemoveQuietly(part);
            if (tryPlan == Plan::Scratch) RemoveQuietly(resume);
            if (tryPlan == Plan::Append) {
                std::error_code ignored;
                fs::resize_file(part, static_cast<std::uintmax_t>(have), ignored);
            }
        };
        if (int error = writer.Error()) {
            undo();
            return DeviceFailure(file.name, error);
        }
        if (writer.Overflowed()) {
            if (tryPlan == Plan::Append) {
                // The bytes after the partial file began at 0: the server ignored the range.
                ranges = Ranges::No;
                RemoveQuietly(part);
            } else {
                undo();
            }
            return Failure("the server sent more than the manifest's " + std::to_string(file.size) + " bytes");
        }
        if (!response) {
            // What a scratch file holds is of unknown offset; a partial file keeps its
            // bytes for the next try.
            if (tryPlan == Plan::Scratch) RemoveQuietly(resume);
            bool progressed = timedOut && ranges == Ranges::Yes && writer.Written() > 0;
            return Failure(transferError, !progressed);
        }
        long status = response->status;
        if (status == 206 && tryPlan != Plan::Fresh) {
            if (!ContentRangeMatches(response->Header("Content-Range"), have, file.size)) {
                undo();
                return Failure("the server answered the range request with another range");
            }
            ranges = Ranges::Yes;
            if (have + writer.Written() != file.size) {
                if (tryPlan == Plan::Scratch) RemoveQuietly(resume);
                return Failure("the transfer ended early");
            }
            return std::nullopt;
        }
        if (status == 200) {
            if (tryPlan == Plan::Fresh) {
                auto accept = response->Header("Accept-Ranges");
                if (accept && *accept == "bytes" && ranges == Ranges::Unknown) ranges = Ranges::Yes;
                if (accept && *accept == "none") ranges = Ranges::No;
                return std::nullopt;
            }
            ranges = Ranges::No;
            if (tryPlan == Plan::Append) {
                RemoveQuietly(part);
                return Failure("the server does not serve ranges; the file starts over", false);
            }
            return std::nullopt;  // the scratch file holds the whole file
        }
        if (status == 416) {
            RemoveQuietly(part);
            RemoveQuietly(resume);
        } else {
            undo();
        }
        return Failure("HTTP " + std::to_string(status));
    }

    static Tasks::Task<void> RunFile(std::shared_ptr<Impl> self, std::size_t index) {
        auto& item = self->items[index];
        const ManifestFile file = item.file;
        const auto cache = self->plan.cache;
        if (!item.begun) {
            item.begun = true;
            auto downloader = self->owner.lock();
            if (downloader && downloader->onDownloadFileBegin) {
                downloader->onDownloadFileBegin({self->plan.packageName, file.name, file.size});
            }
        }
        auto part = cache.PartPath(file.name);
        TryOutcome outcome;
        bool slotHeld = true;
        if (Detail::FileSize(cache.FilePath(file.name)) == file.size) {
            // Another downloader of the package brought it meanwhile.
            outcome.ok = true;
        } else {
            std::int64_t have = Detail::FileSize(part).value_or(0);
            if (have > file.size) {
                RemoveQuietly(part);
                have = 0;
            }
            Plan tryPlan = Plan::Fresh;
            if (have == file.size && have > 0) {
                tryPlan = Plan::VerifyOnly;
            } else if (have > 0 && self->ranges == Ranges::No) {
                have = 0;
            } else if (have > 0) {
                tryPlan = self->ranges == Ranges::Yes ? Plan::Append : Plan::Scratch;
            }
            long status = 0;
            bool check = true;
            if (tryPlan != Plan::VerifyOnly) {
                std::shared_ptr<PartWriter> writer;
                try {
                    writer = std::make_shared<PartWriter>(tryPlan == Plan::Scratch ? cache.ResumePath(file.name) : part,
                                                          tryPlan == Plan::Append ? PartWriter::Mode::Append
                                                                                  : PartWriter::Mode::Truncate,
                                                          tryPlan == Plan::Append ? file.size - have : file.size);
                } catch (const StorageError& e) {
                    outcome = {false, true, true,
                               "cannot write " + file.name + " to the package cache: " +
                                   (e.error() ? Detail::ErrnoText(e.error()) : std::string(e.what()))};
                    check = false;
                    self->StopForDevice(outcome.error);
                }
                if (writer) {
                    item.writer = writer;
                    Http::Request request;
                    auto& remote = *self->plan.remote;
                    // Tries alternate between the main and the fallback host.
                    request.url = item.failedTries % 2 == 0 ? remote.GetRemoteMainURL(file.name)
                                                            : remote.GetRemoteFallbackURL(file.name);
                    if (tryPlan != Plan::Fresh) request.rangeFrom = have;
                    request.bodySink = [writer](const char* data, std::size_t size) { return writer->Write(data, size); };
                    item.base = tryPlan == Plan::Fresh ? 0 : have;
                    std::optional<Http::Response> response;
                    std::string transferError;
                    bool timedOut = false;
                    try {
                        auto timeout = self->plan.options.timeoutSeconds;
                        auto watched = Detail::StartWatchedSend(std::move(request), timeout);
                        item.transfer = watched;
                        item.deadline = timeout > 0 ? Engine::Runtime::Current().clock().Now() + timeout : 0;
                        response = co_await watched.task;
                    } catch (const Detail::TimeoutError& e) {
                        timedOut = true;
                        transferError = e.what();
                    } catch (const Http::HttpError& e) {
                        timedOut = e.kind() == Http::HttpError::Kind::Timeout;
                        transferError = e.what();
                    } catch (const std::exception& e) {
                        transferError = e.what();
                    }
                    writer->Close();
                    item.writer.reset();
                    item.transfer = {};
                    if (response) status = response->status;
                    if (auto failed = self->Judge(tryPlan, have, file, response, transferError, timedOut, *writer)) {
                        outcome = *failed;
                        check = false;
                        if (outcome.device) self->StopForDevice(outcome.error);
                    }
                    // The slot goes to the next file before this one's bytes are checked.
                    --self->inFlight;
                    slotHeld = false;
                    self->Pump();
                }
            }
            if (slotHeld) {
                --self->inFlight;
                slotHeld = false;
                self->Pump();
            }
            if (check) {
                auto finalizing = Detail::RunInBackground([tryPlan, status, cache, file] {
                    return Finalize(tryPlan, status, cache, file);
                });
                outcome = co_await finalizing;
            }
        }
        if (slotHeld) {
            --self->inFlight;
            self->Pump();
        }
        auto after = AfterTry(self, index, std::move(outcome));
        co_await after;
    }

    static Tasks::Task<void> AfterTry(std::shared_ptr<Impl> self, std::size_t index, TryOutcome outcome) {
        auto& item = self->items[index];
        const auto& name = item.file.name;
        if (outcome.ok) {
            self->Settle(index, true, {});
            --self->active;
            self->MaybeFinish();
            co_return;
        }
        self->SetCounted(index, Detail::FileSize(self->plan.cache.PartPath(name)).value_or(0));
        if (self->stopping && !outcome.device) {
            --self->active;
            self->MaybeFinish();
            co_return;
        }
        if (outcome.counts) ++item.failedTries;
        int tries = self->plan.options.retryCount + 1;
        if (outcome.device || item.failedTries >= tries) {
            self->Settle(index, false, outcome.error);
            if (outcome.device) self->StopForDevice(outcome.error);
            --self->active;
            self->MaybeFinish();
            co_return;
        }
        PackageManager::LogWarning("Package " + self->plan.packageName + ": download of " + name + " failed (try " +
                                   std::to_string(item.failedTries) + " of " + std::to_string(tries) +
                                   "): " + outcome.error + "; trying again");
        if (outcome.counts) co_await Engine::Delay(std::min(1.0 * item.failedTries, 5.0));
        --self->active;
        if (self->stopping) {
            self->MaybeFinish();
            co_return;
        }
        self->queue.push_front(index);
        self->Pump();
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
    for (auto& file : plan.files) {
        impl->totalBytes += file.size;
        impl->queue.push_back(impl->items.size());
        impl->items.push_back({file, 0, false, 0, 0, nullptr, {}, 0});
    }
    plan.files.clear();
    impl->plan = std::move(plan);
    auto downloader = std::make_shared<Downloader>(impl);
    impl->owner = downloader;
    return downloader;
}

}  // namespace Detail
}  // namespace Platform::Packages
