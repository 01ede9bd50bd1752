#pragma once
// What the files behind Package share: the package's state and the steps each file
// implements. Package.cpp holds the public members; PackageSetup.cpp what an
// initialisation finds on the device; PackageVersions.cpp the latest version, the
// manifest update and the version records; PackageLoading.cpp loading assets (and the
// web mode's slots); PackageCleanup.cpp the cache's clean-up. Internal to the manager.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/Http.h"
#include "platform/packages/Downloader.h"
#include "platform/packages/Formats.h"
#include "platform/packages/PackageManager.h"
#include "platform/packages/Records.h"
#include "platform/packages/Storage.h"
#include "platform/task/Task.h"

namespace Platform::Packages {

namespace Detail {

enum class Mode { None, Editor, Offline, Host, Web };

inline const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Editor: return "editor simulation";
        case Mode::Offline: return "offline";
        case Mode::Host: return "host";
        case Mode::Web: return "web";
        case Mode::None: break;
    }
    return "no";
}

// The trusted keys' text from the app's resources, and the keys in it; without the text no
// remote manifest can be accepted (FormatError).
std::optional<std::string> TrustedKeysText();
TrustedKeys ParseTrustedKeys(const std::optional<std::string>& text);

inline std::string Describe(const std::exception& e) { return e.what(); }

}  // namespace Detail

struct Package::State {
    std::string name;
    OperationStatus initStatus = OperationStatus::None;
    int generation = 0;
    Detail::Mode mode = Detail::Mode::None;
    std::optional<Detail::BuiltInPackage> builtIn;
    std::optional<Detail::CacheLayout> cache;
    std::shared_ptr<IRemoteServices> remote;
    bool disableWebCache = false;
    std::shared_ptr<const Detail::SimulateRecord> simulate;
    Detail::ManifestPtr active;
    // What the cache's records hold on the device (host mode), and what is known of the
    // versions they name.
    Detail::CacheRecords records;
    Detail::KnownVersions known;
    // The cache's record of files that may not have reached the disk.
    std::shared_ptr<Detail::CacheSync> sync;
    // The version active before the active one (its files stay in the cache), and its
    // manifest when this run had it in hand.
    std::string previousVersion;
    Detail::ManifestPtr previous;
    // The active version changed (in this run, or in one that ended before its clean-up
    // did): the cache is cleaned once the active version's files are all there.
    bool cleanupDue = false;
    // The last clean-up; the cache's manifests are read and stored, and a new version
    // becomes active, only once it has ended.
    Tasks::Task<void> cleanup;
    // Versions whose manifest an update is reading or storing: a clean-up keeps their
    // manifests (one that began before them has ended first). Not reset with the set-up:
    // each update lets go of its own.
    std::vector<std::string> activating;
    // Versions the records named before a write of them failed: kept for the rest of the
    // set-up.
    std::vector<std::string> namedBefore;
    // Which files of the active manifest the device lacks: found off the main thread when
    // the manifest was last activated, then kept up to date by the downloads and by loads
    // that find a file damaged. `missing` holds indices into presenceOf's files, in order;
    // `present` tells, per file, whether it has arrived since.
    Detail::ManifestPtr presenceOf;
    std::vector<std::size_t> missing;
    std::vector<char> present;
    void SetPresence(Detail::ManifestPtr manifest, std::vector<std::size_t> lacking) {
        present.assign(manifest->files.size(), 1);
        for (auto i : lacking) present[i] = 0;
        missing = std::move(lacking);
        presenceOf = std::move(manifest);
    }
    void MarkPresent(const Detail::ManifestPtr& manifest, const std::string& fileName, bool arrived) {
        if (presenceOf != manifest) return;
        const auto* file = manifest->FindFile(fileName);
        if (!file) return;
        auto i = static_cast<std::size_t>(file - manifest->files.data());
        auto at = std::lower_bound(missing.begin(), missing.end(), i);
        if (!arrived && (at == missing.end() || *at != i)) missing.insert(at, i);
        present[i] = arrived ? 1 : 0;
    }
    int webMaxConcurrency = 4;
    int webInFlight = 0;
    std::deque<Tasks::Completion<void>> webWaiting;
    std::vector<std::weak_ptr<Downloader>> downloaders;

    bool Ready() const { return initStatus == OperationStatus::Succeed; }
    std::string NotReady() const {
        return initStatus == OperationStatus::Processing ? "the package " + name + " is still initialising"
                                                         : "the package " + name + " is not initialised";
    }
    void Reset() {
        mode = Detail::Mode::None;
        builtIn.reset();
        cache.reset();
        remote.reset();
        simulate.reset();
        active.reset();
        records = {};
        known = {};
        sync.reset();
        previousVersion.clear();
        previous.reset();
        namedBefore.clear();
        cleanupDue = false;
        presenceOf.reset();
        missing.clear();
        present.clear();
        for (auto& weak : downloaders) {
            if (auto downloader = weak.lock()) downloader->CancelDownload();
        }
        downloaders.clear();
        // Loads waiting for a web slot belong to the old set-up: let them go and fail.
        auto waiting = std::move(webWaiting);
        webWaiting.clear();
        webInFlight = 0;
        for (auto& waiter : waiting) waiter.TrySetResult();
    }
};

namespace Detail {

using StatePtr = std::shared_ptr<Package::State>;

// --- the set-up (PackageSetup.cpp) ---

// What the main thread knows before the background work starts.
struct SetupInput {
    std::string name;
    InitializeParameters parameters;
    std::filesystem::path defaultBuiltInRoot;
    std::filesystem::path defaultCacheRoot;
    std::optional<std::string> keysText;
};

// The files of `manifest` from `begin` to `end` that the device lacks: neither among the
// app's files nor in the cache with their size. Indices into the manifest's files, in
// order. Background threads.
std::vector<std::size_t> FindMissing(const Manifest& manifest, std::size_t begin, std::size_t end,
                                     const CacheLayout& cache, const std::optional<BuiltInPackage>& builtIn);
// The same for the whole manifest, in parts checked side by side.
std::vector<std::size_t> FindAllMissing(const Manifest& manifest, const CacheLayout& cache,
                                        const std::optional<BuiltInPackage>& builtIn);
// Keeps the compact index of a verified manifest beside it (best effort).
void StoreIndex(const CacheLayout& cache, const Manifest& manifest, std::string_view body);
// The verified manifest of `version` stored in the cache; none when the cache has none.
// Throws when it is there but unreadable, damaged or not validly signed. `alongside`, when
// given, is handed what the manifest's index holds while that is still being checked
// against the signed body (on a background thread): what it does with it holds only when
// the manifest returned is that very one. It must not throw.
ManifestPtr ReadCachedManifest(const CacheLayout& cache, const std::string& name, const std::string& version,
                               const std::optional<std::string>& keysText,
                               const std::function<void(const ManifestPtr&)>& alongside = {});

// Each runner keeps its operation's completion (`running`) until it has ended the
// operation; see Operation::MarkProcessing.
Tasks::Task<void> RunInitialize(StatePtr state, std::shared_ptr<InitializeOperation> op, std::shared_ptr<void> running,
                                std::shared_ptr<const SetupInput> input, int generation);

// --- versions and their records (PackageVersions.cpp) ---

Tasks::Task<void> RunFetchVersion(StatePtr state, std::shared_ptr<VersionOperation> op, std::shared_ptr<void> running,
                                  bool appendTimeStamp, double timeoutSeconds);
Tasks::Task<void> RunUpdateManifest(StatePtr state, std::shared_ptr<ManifestOperation> op,
                                    std::shared_ptr<void> running, std::string version, double timeoutSeconds);

// --- loading assets (PackageLoading.cpp) ---

// The headers of a request to the web servers: no cached answers when the set-up says so.
Http::Headers WebHeaders(const Package::State& state);
Tasks::Task<void> RunLoad(StatePtr state, std::shared_ptr<RawFileHandle> handle, std::shared_ptr<void> running);
Tasks::Task<void> RunLoad(StatePtr state, std::shared_ptr<SceneHandle> handle, std::shared_ptr<void> running);

// --- the cache's clean-up (PackageCleanup.cpp) ---

// Clean-ups run one after another, each from the versions of its own start.
std::shared_ptr<CacheCleanupOperation> StartCleanup(const StatePtr& state);

}  // namespace Detail

}  // namespace Platform::Packages
