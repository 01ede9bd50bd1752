#pragma once
// The worker side of a downloader (DownloadPipeline.cpp): the tries of its files, on the
// manager's background threads and the HTTP client's worker, and the news it keeps for
// the main thread's side (Downloader.cpp). Internal to the manager.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/Http.h"
#include "platform/packages/Downloader.h"
#include "platform/packages/Formats.h"
#include "platform/packages/Parameters.h"
#include "platform/packages/Storage.h"
#include "platform/packages/Transfer.h"

namespace Platform::Packages::Detail {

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

// The worker side of a downloader: it starts the tries, streams their bytes to disk,
// checks and names the files, and starts the next file as soon as a transfer ends, on
// the manager's background threads and the HTTP client's worker. It never waits for the
// main thread; what the main thread needs to hear (a file begun, a try ended) waits in
// `news` until the main thread's next frame takes it.
class DownloadPipeline : public std::enable_shared_from_this<DownloadPipeline> {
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

    DownloadPipeline(CacheLayout cache, std::shared_ptr<const Manifest> manifest, std::vector<std::size_t> files,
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
    void EnqueueAll();

    // Any thread.
    void Enqueue(Start start, bool first);

    // Starts tries while slots are free. Any thread.
    void Pump();

    // Nothing further starts; with `abort` the transfers in flight stop too (what they
    // received stays for a later resume).
    void Stop(const std::string& reason, bool abort);

    bool Stopping() const;
    std::string StopReason() const;
    // Tries begun and not yet ended.
    int ActiveTries() const;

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
    void TakeNews(std::deque<News>& into);

private:
    int MaxConcurrency() const { return std::max(1, options_.maxConcurrency); }

    // A try has ended: its slot (when it still held one) goes to the next file first.
    void EndTry(std::size_t index, TryOutcome outcome);

    void NotifyIfIdle();

    // One of the concurrency slots that Pump hands out, owned by a try until its transfer
    // has ended (or until it ends without one). It goes back exactly once, whichever way
    // the try ends, and its going back starts the next file.
    class SlotLease {
    public:
        explicit SlotLease(std::shared_ptr<DownloadPipeline> owner) : owner_(std::move(owner)) {}
        ~SlotLease() { Return(); }
        SlotLease(const SlotLease&) = delete;
        SlotLease& operator=(const SlotLease&) = delete;

        void Return();

    private:
        std::shared_ptr<DownloadPipeline> owner_;
    };

    // Background thread.
    void RunTry(Start start);

    // Background thread, once the transfer has ended.
    void AfterTransfer(SlotLease& slot, Start start, Plan plan, std::int64_t have, std::shared_ptr<PartWriter> writer,
                       Http::Client::Outcome outcome);

    // Looks at what the transfer gave; none when the bytes may go on to the check.
    std::optional<TryOutcome> Judge(Plan plan, std::int64_t have, const ManifestFile& file,
                                    const std::optional<Http::Response>& response, const std::string& transferError,
                                    bool timedOut, const PartWriter& writer);

    const CacheLayout cache_;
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

}  // namespace Platform::Packages::Detail
