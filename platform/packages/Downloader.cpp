#include "platform/packages/Downloader.h"

#include <algorithm>
#include <deque>

#include "platform/engine/Runtime.h"
#include "platform/packages/Background.h"
#include "platform/packages/DownloadPipeline.h"
#include "platform/packages/DownloaderImpl.h"
#include "platform/packages/PackageManager.h"

namespace Platform::Packages {

using Detail::DownloadPipeline;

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
    std::shared_ptr<DownloadPipeline> pipeline;
    std::vector<Item> items;
    std::deque<DownloadPipeline::News> news;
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
        HandleNews();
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
    bool Handle(DownloadPipeline::News& item) {
        const auto& file = File(item.index);
        if (item.kind == DownloadPipeline::News::Begun) {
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
        DownloadPipeline::Start again{item.index, state.failedTries};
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
        std::make_shared<DownloadPipeline>(plan.cache, plan.manifest, std::move(plan.files), plan.remote, plan.options);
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
