/*
 * Starts a package's asynchronous work and answers queries from one shared State. Methods that
 * start work create an operation or handle, take its completion with MarkProcessing and hand both,
 * with the state, to a detached task; the caller keeps the returned object to follow the outcome.
 * Initialize, Close and the destructor raise the state's generation before Reset, so work begun
 * earlier can see that it has been superseded. CreateDownloader differs: it plans the download
 * during the call, from the active manifest and the record of present files.
 */
#include "platform/packages/PackageState.h"

#include <algorithm>

#include "platform/packages/DownloaderImpl.h"

namespace Platform::Packages {

using Detail::Mode;
using Detail::StartCleanup;

// The state carries its own copy of the name because running tasks share the state and may outlive
// the package.
Package::Package(std::string name) : name_(std::move(name)), state_(std::make_shared<State>()) { state_->name = name_; }

// Loads under way may still hold the state, so dropping the package must end its generation as
// Close does.
Package::~Package() {
    ++state_->generation;
    state_->Reset();
}

std::shared_ptr<InitializeOperation> Package::Initialize(InitializeParameters parameters) {
    auto op = std::make_shared<InitializeOperation>();
    auto running = op->MarkProcessing();
    // The generation moves first: whatever the old set-up still runs sees it has ended.
    ++state_->generation;
    state_->Reset();
    state_->initStatus = OperationStatus::Processing;
    auto input = std::make_shared<Detail::SetupInput>(Detail::SetupInput{
        name_, std::move(parameters), DefaultBuiltInRoot(name_), DefaultCacheRoot(name_), std::nullopt});
    // Outside host mode keysText stays nullopt.
    if (std::holds_alternative<HostPlayModeParameters>(input->parameters)) input->keysText = Detail::TrustedKeysText();
    // The generation is passed by value: the task keeps the number it was started under even when
    // a later call raises the state's.
    Tasks::Scheduler::Forget(
        Detail::RunInitialize(state_, op, std::move(running), std::move(input), state_->generation));
    return op;
}

OperationStatus Package::InitializeStatus() const { return state_->initStatus; }

std::shared_ptr<VersionOperation> Package::FetchLatestVersion(bool appendTimeStamp, double timeoutSeconds) {
    auto op = std::make_shared<VersionOperation>();
    auto running = op->MarkProcessing();
    Tasks::Scheduler::Forget(Detail::RunFetchVersion(state_, op, std::move(running), appendTimeStamp, timeoutSeconds));
    return op;
}

std::shared_ptr<ManifestOperation> Package::UpdateManifest(const std::string& version, double timeoutSeconds) {
    auto op = std::make_shared<ManifestOperation>();
    auto running = op->MarkProcessing();
    Tasks::Scheduler::Forget(Detail::RunUpdateManifest(state_, op, std::move(running), version, timeoutSeconds));
    return op;
}

// Empty both before set-up is ready and while no manifest is active; editor mode answers with a
// constant.
std::string Package::ActiveVersion() const {
    if (!state_->Ready()) return {};
    if (state_->mode == Mode::Editor) return std::string(kSimulateVersion);
    return state_->active ? state_->active->version : std::string();
}

// Outside a ready host mode with an active manifest the plan names no files, yet a downloader is
// still made from it.
std::shared_ptr<Downloader> Package::CreateDownloader(DownloaderOptions options) {
    Detail::DownloadPlan plan;
    plan.packageName = name_;
    plan.options = options;
    auto& state = *state_;
    if (state.Ready() && state.mode == Mode::Host && state.active) {
        plan.cache = *state.cache;
        plan.remote = state.remote;
        const auto& manifest = state.active;
        // The presence table is indexed by position in one manifest's file list, so it counts only
        // for that very manifest object.
        if (state.presenceOf != manifest) {
            // Made before any activation of this manifest finished its check: the files are
            // checked here (activating through UpdateManifest checks them off the main thread).
            state.SetPresence(manifest,
                              Detail::FindMissing(*manifest, 0, manifest->files.size(), plan.cache, state.builtIn));
        }
        // Drops what has arrived since the check: with missing {1, 3, 4} and present[3] set, files
        // 1 and 4 are planned.
        std::erase_if(state.missing, [&state](std::size_t i) { return state.present[i] != 0; });
        plan.manifest = manifest;
        plan.files = state.missing;
        std::weak_ptr<State> weakState = state_;
        plan.onFileVerified = [weakState, manifest](const std::string& fileName) {
            if (auto alive = weakState.lock()) alive->MarkPresent(manifest, fileName, true);
        };
        // No file reaches the cache before a record says it may not be on the disk yet, and
        // the download ends once the disk has them all (one sync of the cache).
        if (state.sync && !plan.files.empty()) {
            // The index list is copied, since state.missing may change before the hook runs; the
            // captured manifest keeps the indexes meaningful.
            plan.beforeFiles = [sync = state.sync, manifest, files = plan.files] {
                std::vector<std::string> names;
                names.reserve(files.size());
                for (auto i : files) names.push_back(manifest->files[i].name);
                sync->FilesBegin(names);
            };
            plan.afterFiles = [sync = state.sync](int arrived) { return sync->FilesEnded(arrived); };
        }
    }
    // A download that ends verified leaves the cache complete: what older versions left
    // can go then.
    std::weak_ptr<State> weak = state_;
    plan.onVerified = [weak] {
        if (auto alive = weak.lock()) StartCleanup(alive);
    };
    // With nothing to fetch, a clean-up that is due starts now; StartCleanup clears the flag, so
    // the next call does not repeat it.
    if (plan.files.empty() && state.cleanupDue && state.active) StartCleanup(state_);
    auto downloader = Detail::MakeDownloader(std::move(plan));
    // The list holds only weak pointers, and pruning here keeps dropped downloaders from piling
    // up.
    std::erase_if(state.downloaders, [](auto& weak) { return weak.expired(); });
    state.downloaders.push_back(downloader);
    return downloader;
}

// True means the location is known, not that its file is on the device: a load can still fail
// because it was not downloaded.
bool Package::HasAsset(std::string_view location) const {
    if (!state_->Ready()) return false;
    if (state_->mode == Mode::Editor) return state_->simulate->files.count(std::string(location)) > 0;
    return state_->active && state_->active->FileOfLocation(location);
}

std::shared_ptr<RawFileHandle> Package::LoadRawFile(const std::string& location) {
    auto handle = std::make_shared<RawFileHandle>(location, name_);
    auto running = handle->MarkProcessing();
    Tasks::Scheduler::Forget(Detail::RunLoad(state_, handle, std::move(running)));
    return handle;
}

std::shared_ptr<SceneHandle> Package::LoadScene(const std::string& location) {
    auto handle = std::make_shared<SceneHandle>(location);
    auto running = handle->MarkProcessing();
    Tasks::Scheduler::Forget(Detail::RunLoad(state_, handle, std::move(running)));
    return handle;
}

// Outside a ready host mode the operation succeeds with nothing removed.
std::shared_ptr<CacheCleanupOperation> Package::ClearUnusedCacheFiles() { return StartCleanup(state_); }

// The state object stays, so the package can be initialized again.
void Package::Close() {
    ++state_->generation;
    state_->Reset();
    state_->initStatus = OperationStatus::None;
}

}  // namespace Platform::Packages
