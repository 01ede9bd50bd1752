#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "platform/engine/Runtime.h"
#include "platform/files/DurableFile.h"
#include "platform/packages/Background.h"
#include "platform/packages/DownloaderImpl.h"
#include "platform/packages/PackageManager.h"
#include "platform/packages/Records.h"
#include "platform/packages/Storage.h"
#include "platform/packages/Transfer.h"

namespace Platform::Packages {

using Detail::BuiltInPackage;
using Detail::CacheLayout;
using Detail::CacheRecords;
using Detail::ManifestPtr;
using Detail::RunInBackground;
using Detail::SimulateRecord;
using Detail::StorageError;
using Detail::VersionRecord;
namespace fs = std::filesystem;

namespace {

enum class Mode { None, Editor, Offline, Host, Web };

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Editor: return "editor simulation";
        case Mode::Offline: return "offline";
        case Mode::Host: return "host";
        case Mode::Web: return "web";
        case Mode::None: break;
    }
    return "no";
}

std::optional<std::string> TrustedKeysText() { return Engine::Resources::LoadText(std::string(kTrustedKeysResource)); }

TrustedKeys ParseTrustedKeys(const std::optional<std::string>& text) {
    if (!text) {
        auto file = Engine::Application::DataPath() / "Resources" / (std::string(kTrustedKeysResource) + ".json");
        throw FormatError("the app has no trusted package keys (" + file.string() +
                          "), so no manifest from the remote services can be accepted");
    }
    return TrustedKeys::Parse(*text);
}

std::string Describe(const std::exception& e) { return e.what(); }

// Everything an initialisation finds on the device, gathered off the main thread.
struct Setup {
    Mode mode = Mode::None;
    std::optional<BuiltInPackage> builtIn;
    std::optional<CacheLayout> cache;
    std::shared_ptr<IRemoteServices> remote;
    bool disableWebCache = false;
    int webMaxConcurrency = 4;
    std::shared_ptr<const SimulateRecord> simulate;
    ManifestPtr active;
    // What the cache's records hold (host mode), and what is known of their versions.
    CacheRecords records;
    Detail::KnownVersions known;
    std::shared_ptr<Detail::CacheSync> sync;
    // The files of `active` the device lacks.
    std::vector<std::size_t> missing;
    std::vector<std::string> warnings;
};

// What the main thread knows before the background work starts.
struct SetupInput {
    std::string name;
    InitializeParameters parameters;
    fs::path defaultBuiltInRoot;
    fs::path defaultCacheRoot;
    std::optional<std::string> keysText;
};

fs::path RootOr(const FileSystemParameters& parameters, const fs::path& fallback) {
    return parameters.root.empty() ? fallback : parameters.root;
}

void ExpectKind(const FileSystemParameters& parameters, FileSystemKind kind, const char* what) {
    if (parameters.kind != kind)
        throw std::invalid_argument(std::string("the ") + what + " parameters are of another file system");
}

// The files of `manifest` from `begin` to `end` that the device lacks: neither among the
// app's files nor in the cache with their size. Indices into the manifest's files, in
// order. Background threads.
std::vector<std::size_t> FindMissing(const Manifest& manifest, std::size_t begin, std::size_t end,
                                     const CacheLayout& cache, const std::optional<BuiltInPackage>& builtIn) {
    // One folder handle each, so every check is a single call without a path walk.
    struct Folder {
        int fd;
        explicit Folder(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
        ~Folder() {
            if (fd >= 0) ::close(fd);
        }
        bool Holds(const ManifestFile& file) const {
            struct stat info {};
            return fd >= 0 && ::fstatat(fd, file.name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode) &&
                   info.st_size == file.size;
        }
    };
    Folder files(cache.FilesFolder());
    std::optional<Folder> app;
    if (builtIn) app.emplace(builtIn->root);
    std::vector<std::size_t> missing;
    for (auto i = begin; i < end; ++i) {
        const auto& file = manifest.files[i];
        if (app && builtIn->manifest->FindFile(file.name) && app->Holds(file)) continue;
        if (!files.Holds(file)) missing.push_back(i);
    }
    return missing;
}

// The same for the whole manifest, from a background thread: in parts checked side by
// side (a start waits for this).
std::vector<std::size_t> FindAllMissing(const Manifest& manifest, const CacheLayout& cache,
                                        const std::optional<BuiltInPackage>& builtIn) {
    constexpr std::size_t kPart = 1024;
    constexpr std::size_t kMaxParts = 4;
    const auto count = manifest.files.size();
    auto parts = std::clamp<std::size_t>((count + kPart - 1) / kPart, 1, kMaxParts);
    auto step = (count + parts - 1) / parts;
    std::vector<std::vector<std::size_t>> found(parts);
    std::vector<std::function<void()>> checks;
    for (std::size_t part = 0; part < parts; ++part) {
        checks.push_back([&, part] {
            auto begin = std::min(count, part * step);
            found[part] = FindMissing(manifest, begin, std::min(count, begin + step), cache, builtIn);
        });
    }
    Detail::ForkJoin(std::move(checks));
    std::vector<std::size_t> missing;
    for (auto& part : found) missing.insert(missing.end(), part.begin(), part.end());
    return missing;
}

// Keeps the compact index of a verified manifest beside it, so the next read needs no
// JSON parsing. Only for a body in the canonical form (an index of any other could never
// be matched against it). Best effort: without an index the manifest is read in full.
void StoreIndex(const CacheLayout& cache, const Manifest& manifest, std::string_view body) {
    try {
        if (!IsCanonicalManifestText(manifest, body)) return;
        Detail::WriteFileAtomic(cache.IndexPath(manifest.package, manifest.version), WriteManifestIndex(manifest));
    } catch (const std::exception&) {
    }
}

// The verified manifest of `version` stored in the cache; none when the cache has none.
// Throws when it is there but unreadable, damaged or not validly signed.
//
// The signature is checked every time. The files and assets then come from the compact
// index when there is one and the canonical text of what it holds is exactly the signed
// body, so a damaged, cut or forged index is never used: the manifest is parsed instead
// and the index made again.
ManifestPtr ReadCachedManifest(const CacheLayout& cache, const std::string& name, const std::string& version,
                               const std::optional<std::string>& keysText) {
    auto text = Detail::ReadFileIfExists(cache.ManifestPath(name, version), kMaxManifestBytes);
    if (!text) return nullptr;
    auto keys = ParseTrustedKeys(keysText);
    ManifestCheck check{name, version, &keys};
    // The signature is checked while the index is read and matched: on a large package the
    // two are most of what a start has to do. The index is matched against where the body
    // begins if the envelope is sound (after the header's blank line), bytes the check
    // leaves alone; the match counts only if the checked body is that very one.
    ManifestPtr result;
    std::string_view body, expected;
    if (auto split = text->find("\n\n"); split != std::string::npos)
        expected = std::string_view(*text).substr(split + 2);
    Detail::ForkJoin({[&] { body = OpenVerifiedManifestInPlace(*text, check); },
                      [&] {
                          try {
                              if (auto index =
                                      Detail::ReadFileIfExists(cache.IndexPath(name, version), kMaxManifestBytes)) {
                                  auto indexed = std::make_shared<Manifest>(ReadManifestIndex(*index, name, version));
                                  if (IsCanonicalManifestText(*indexed, expected)) result = std::move(indexed);
                              }
                          } catch (const std::exception&) {
                              result.reset();
                          }
                      }});
    if (result && body.data() == expected.data() && body.size() == expected.size()) return result;
    // No index, or one that is damaged, cut or not this manifest's: the manifest itself.
    auto manifest = std::make_shared<Manifest>(ReadManifestJson(body));
    ExpectManifestFor(*manifest, check);
    StoreIndex(cache, *manifest, body);
    return manifest;
}

// The manifest a host-mode cache last activated, when it still verifies.
ManifestPtr LoadCachedActive(const SetupInput& input, const CacheLayout& cache,
                             const std::optional<BuiltInPackage>& builtIn, const std::optional<std::string>& version,
                             std::vector<std::string>& warnings) {
    if (!version) return builtIn ? builtIn->manifest : nullptr;
    if (builtIn && builtIn->version == *version) return builtIn->manifest;
    try {
        auto manifest = ReadCachedManifest(cache, input.name, *version, input.keysText);
        if (manifest) return manifest;
        warnings.push_back("the cache lacks the manifest of its active version " + *version);
    } catch (const std::exception& e) {
        warnings.push_back("the cached manifest of version " + *version + " is not used: " + Describe(e));
    }
    return builtIn ? builtIn->manifest : nullptr;
}

Setup PrepareSetup(const SetupInput& input) {
    Setup setup;
    const auto& name = input.name;
    if (auto* editor = std::get_if<EditorSimulateModeParameters>(&input.parameters)) {
        ExpectKind(editor->editorFileSystem, FileSystemKind::Editor, "editor file system");
        if (editor->editorFileSystem.root.empty())
            throw std::invalid_argument("the editor file system needs a package root");
        setup.mode = Mode::Editor;
        setup.simulate =
            std::make_shared<SimulateRecord>(Detail::ReadSimulateRecord(editor->editorFileSystem.root, name));
    } else if (auto* offline = std::get_if<OfflinePlayModeParameters>(&input.parameters)) {
        ExpectKind(offline->builtInFileSystem, FileSystemKind::BuiltIn, "built-in file system");
        setup.mode = Mode::Offline;
        auto root = RootOr(offline->builtInFileSystem, input.defaultBuiltInRoot);
        setup.builtIn = Detail::LoadBuiltInPackage(root, name);
        if (!setup.builtIn)
            throw StorageError("the app ships no files of the package " + name + " (" + root.string() + ")");
        setup.active = setup.builtIn->manifest;
    } else if (auto* host = std::get_if<HostPlayModeParameters>(&input.parameters)) {
        ExpectKind(host->cacheFileSystem, FileSystemKind::Cache, "cache file system");
        if (!host->cacheFileSystem.remoteServices)
            throw std::invalid_argument("the cache file system needs remote services");
        setup.mode = Mode::Host;
        setup.remote = host->cacheFileSystem.remoteServices;
        if (host->builtInFileSystem) {
            ExpectKind(*host->builtInFileSystem, FileSystemKind::BuiltIn, "built-in file system");
            setup.builtIn =
                Detail::LoadBuiltInPackage(RootOr(*host->builtInFileSystem, input.defaultBuiltInRoot), name);
        }
        CacheLayout cache{RootOr(host->cacheFileSystem, input.defaultCacheRoot)};
        Detail::CreateFolders(cache.FilesFolder());
        Detail::CreateFolders(cache.ManifestsFolder());
        auto& records = setup.records;
        records = Detail::ReadCacheRecords(cache);
        for (const auto* record : {&records.active, &records.previous}) {
            if (record->kind != VersionRecord::Kind::Damaged) continue;
            auto file =
                (record == &records.active ? cache.ActiveVersionPath() : cache.PreviousVersionPath()).filename();
            setup.warnings.push_back("the cache's record " + file.string() + " is damaged (" + record->problem +
                                     "); it names no version");
        }
        // Files an earlier run wrote may not have reached the disk: they are checked before
        // anything trusts them by their size.
        setup.sync = Detail::CacheSync::For(cache);
        auto check = setup.sync->CheckEarlierRun();
        setup.warnings.insert(setup.warnings.end(), check.warnings.begin(), check.warnings.end());
        if (check.removed > 0) {
            setup.warnings.push_back(std::to_string(check.removed) +
                                     " cached files that had not reached the disk intact have been removed");
        }
        std::optional<std::string> recorded;
        if (records.active.kind == VersionRecord::Kind::Version) recorded = records.active.version;
        setup.active = LoadCachedActive(input, cache, setup.builtIn, recorded, setup.warnings);
        auto& known = setup.known;
        known.builtIn = setup.builtIn ? setup.builtIn->version : std::string();
        known.activeUsable = recorded && setup.active && setup.active->version == *recorded;
        if (records.previous.kind == VersionRecord::Kind::Version) {
            const auto& previous = records.previous.version;
            known.previousUsable =
                previous == known.builtIn || Detail::FileSize(cache.ManifestPath(name, previous)).has_value();
        }
        // What a downloader of that version would fetch, found while still off the main thread.
        if (setup.active) setup.missing = FindAllMissing(*setup.active, cache, setup.builtIn);
        setup.cache = std::move(cache);
    } else if (auto* web = std::get_if<WebPlayModeParameters>(&input.parameters)) {
        ExpectKind(web->webServerFileSystem, FileSystemKind::WebServer, "web server file system");
        ExpectKind(web->webRemoteFileSystem, FileSystemKind::WebRemote, "web remote file system");
        if (!web->webRemoteFileSystem.remoteServices)
            throw std::invalid_argument("the web remote file system needs remote services");
        if (web->bundleLoadingMaxConcurrency < 1)
            throw std::invalid_argument("the bundle-loading concurrency must be at least 1");
        setup.mode = Mode::Web;
        setup.remote = web->webRemoteFileSystem.remoteServices;
        setup.disableWebCache = web->webServerFileSystem.disableWebCache || web->webRemoteFileSystem.disableWebCache;
        setup.webMaxConcurrency = web->bundleLoadingMaxConcurrency;
        setup.builtIn = Detail::LoadBuiltInPackage(RootOr(web->webServerFileSystem, input.defaultBuiltInRoot), name);
        if (setup.builtIn) setup.active = setup.builtIn->manifest;
    }
    return setup;
}

// A cached file that did not match its manifest and has been removed.
class DamagedFileError : public StorageError {
public:
    using StorageError::StorageError;
};

// Reads a file of the device whole, checked against its manifest entry.
std::string ReadChecked(const fs::path& path, const ManifestFile& file, bool checkHash, bool removeWhenBad) {
    auto size = Detail::FileSize(path);
    if (!size) throw StorageError("the file " + path.string() + " does not exist");
    std::optional<std::string> bytes;
    if (*size == file.size) bytes = Detail::ReadFileIfExists(path, static_cast<std::size_t>(file.size));
    bool good = bytes && static_cast<std::int64_t>(bytes->size()) == file.size &&
                (!checkHash || Sha256Hex(*bytes) == file.sha256);
    if (!good) {
        if (removeWhenBad) {
            std::error_code ignored;
            fs::remove(path, ignored);
            throw DamagedFileError("the cached file " + file.name +
                                   " was damaged and has been removed; update the package again");
        }
        throw StorageError("the file " + path.string() + " does not match its manifest");
    }
    return std::move(*bytes);
}

}  // namespace

struct Package::State {
    std::string name;
    OperationStatus initStatus = OperationStatus::None;
    int generation = 0;
    Mode mode = Mode::None;
    std::optional<BuiltInPackage> builtIn;
    std::optional<CacheLayout> cache;
    std::shared_ptr<IRemoteServices> remote;
    bool disableWebCache = false;
    std::shared_ptr<const SimulateRecord> simulate;
    ManifestPtr active;
    // What the cache's records hold on the device (host mode), and what is known of the
    // versions they name.
    CacheRecords records;
    Detail::KnownVersions known;
    // The cache's record of files that may not have reached the disk.
    std::shared_ptr<Detail::CacheSync> sync;
    // The version active before the active one (its files stay in the cache), and its
    // manifest when this run had it in hand.
    std::string previousVersion;
    ManifestPtr previous;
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
    ManifestPtr presenceOf;
    std::vector<std::size_t> missing;
    std::vector<char> present;
    void SetPresence(ManifestPtr manifest, std::vector<std::size_t> lacking) {
        present.assign(manifest->files.size(), 1);
        for (auto i : lacking) present[i] = 0;
        missing = std::move(lacking);
        presenceOf = std::move(manifest);
    }
    void MarkPresent(const ManifestPtr& manifest, const std::string& fileName, bool arrived) {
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
        mode = Mode::None;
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

namespace {

using StatePtr = std::shared_ptr<Package::State>;

// Each runner keeps its operation's completion (`running`) until it has ended the
// operation; see Operation::MarkProcessing.
Tasks::Task<void> RunInitialize(StatePtr state, std::shared_ptr<InitializeOperation> op,
                                [[maybe_unused]] std::shared_ptr<void> running, std::shared_ptr<const SetupInput> input,
                                int generation) {
    std::string error;
    try {
        auto preparing = RunInBackground([input] { return PrepareSetup(*input); });
        auto setup = co_await preparing;
        if (generation != state->generation) {
            op->Fail("the package " + state->name + " was set up again before this initialisation ended");
            co_return;
        }
        for (auto& warning : setup.warnings) PackageManager::LogWarning("Package " + state->name + ": " + warning);
        state->mode = setup.mode;
        state->builtIn = std::move(setup.builtIn);
        state->cache = std::move(setup.cache);
        state->remote = std::move(setup.remote);
        state->disableWebCache = setup.disableWebCache;
        state->webMaxConcurrency = setup.webMaxConcurrency;
        state->simulate = std::move(setup.simulate);
        state->active = std::move(setup.active);
        state->records = setup.records;
        state->known = setup.known;
        state->sync = std::move(setup.sync);
        if (setup.records.previous.kind == VersionRecord::Kind::Version)
            state->previousVersion = setup.records.previous.version;
        // A clean-up that a killed run left unfinished is finished by this one.
        state->cleanupDue = setup.records.cleanupDue;
        if (state->mode == Mode::Host && state->active) state->SetPresence(state->active, std::move(setup.missing));
        state->initStatus = OperationStatus::Succeed;
        std::string version = state->mode == Mode::Editor ? std::string(kSimulateVersion)
                              : state->active             ? state->active->version
                                                          : std::string("none");
        PackageManager::LogInfo("Package " + state->name + " initialised in " + ModeName(state->mode) +
                                " mode, active version " + version);
        op->Succeed();
        co_return;
    } catch (const std::exception& e) {
        error = Describe(e);
    }
    if (generation == state->generation) state->initStatus = OperationStatus::Failed;
    PackageManager::LogError("Package " + state->name + " failed to initialise: " + error);
    op->Fail(error);
}

Tasks::Task<void> RunFetchVersion(StatePtr state, std::shared_ptr<VersionOperation> op,
                                  [[maybe_unused]] std::shared_ptr<void> running, bool appendTimeStamp,
                                  double timeoutSeconds) {
    std::string error;
    try {
        if (!state->Ready()) throw std::runtime_error(state->NotReady());
        std::string version;
        switch (state->mode) {
            case Mode::Editor: version = kSimulateVersion; break;
            case Mode::Offline: version = state->builtIn->version; break;
            case Mode::Host:
            case Mode::Web: {
                auto fetching = Detail::FetchRemoteText(
                    state->remote,
                    {VersionFileName(state->name), kMaxVersionFileBytes, timeoutSeconds, appendTimeStamp, {}});
                auto text = co_await fetching;
                version = ReadVersionFile(text);
                break;
            }
            case Mode::None: throw std::runtime_error(state->NotReady());
        }
        op->SetVersion(version);
        op->Succeed();
        co_return;
    } catch (const std::exception& e) {
        error = Describe(e);
    }
    op->Fail(error);
}

Http::Headers WebHeaders(const Package::State& state) {
    if (!state.disableWebCache) return {};
    return {{"Cache-Control", "no-cache"}};
}

struct Verified {
    ManifestPtr manifest;
    std::string storeError;
};

// Makes `version` the one the cache's records name (Records.h decides what they become).
// Activating the version they already name writes nothing, so an unchanged version starts
// on a full disk. A record the device cannot take is a warning: the version is active for
// this run, and the next one starts from the records as they stand (nothing they name is
// removed meanwhile: a clean-up keeps every version a record names).
Tasks::Task<void> RecordActivation(StatePtr state, std::string version, bool stored) {
    if (!Detail::PlanActivation(state->records, state->known, version).write) co_return;
    // A clean-up under way works from the versions it was given.
    if (state->cleanup.Valid()) {
        auto pending = state->cleanup;
        co_await pending;
    }
    int generation = state->generation;
    // The records as they stand after the wait.
    auto plan = Detail::PlanActivation(state->records, state->known, version);
    if (!plan.write) co_return;
    if (stored) {
        auto cache = *state->cache;
        auto before = state->records;
        auto writing = RunInBackground(
            [cache, before, plan, version] { return Detail::WriteActivation(cache, before, plan, version); });
        auto outcome = co_await writing;
        if (generation != state->generation) co_return;
        state->known = Detail::KnownAfter(before, state->known, outcome.records, plan, version);
        state->records = outcome.records;
        if (!outcome.error.empty()) {
            // Some of the records may have changed before the failure: what they named
            // before stays for this run too.
            for (const auto* record : {&before.active, &before.previous}) {
                if (record->kind == VersionRecord::Kind::Version) state->namedBefore.push_back(record->version);
            }
            PackageManager::LogWarning("Package " + state->name + ": the cache could not record version " + version +
                                       " as active (" + outcome.error + "); it is active for this run only");
        }
    }
    state->previous = state->active && state->active->version == plan.previous ? state->active : nullptr;
    state->previousVersion = plan.previous;
    state->cleanupDue = true;
}

// Holds a version among the package's `activating` ones while it lives.
class ActivatingVersion {
public:
    ActivatingVersion(StatePtr state, std::string version) : state_(std::move(state)), version_(std::move(version)) {
        state_->activating.push_back(version_);
    }
    ~ActivatingVersion() {
        auto& activating = state_->activating;
        if (auto it = std::find(activating.begin(), activating.end(), version_); it != activating.end())
            activating.erase(it);
    }
    ActivatingVersion(const ActivatingVersion&) = delete;
    ActivatingVersion& operator=(const ActivatingVersion&) = delete;

private:
    StatePtr state_;
    std::string version_;
};

Tasks::Task<void> RunUpdateManifest(StatePtr state, std::shared_ptr<ManifestOperation> op,
                                    [[maybe_unused]] std::shared_ptr<void> running, std::string version,
                                    double timeoutSeconds) {
    std::string error;
    try {
        if (!state->Ready()) throw std::runtime_error(state->NotReady());
        if (!IsValidVersion(version)) throw std::runtime_error("invalid package version \"" + version + "\"");
        int generation = state->generation;
        const auto& name = state->name;
        ManifestPtr manifest;
        // Whether the cache holds the manifest (one it could not take is not recorded).
        bool stored = true;
        std::optional<ActivatingVersion> activating;
        switch (state->mode) {
            case Mode::Editor:
                if (version != kSimulateVersion) {
                    throw std::runtime_error("the editor simulation of " + name + " has only the version " +
                                             std::string(kSimulateVersion));
                }
                break;
            case Mode::Offline:
                if (state->builtIn->version != version) {
                    throw std::runtime_error("the app ships version " + state->builtIn->version + " of " + name +
                                             ", not " + version);
                }
                manifest = state->builtIn->manifest;
                break;
            case Mode::Host:
            case Mode::Web: {
                if (state->active && state->active->version == version) {
                    manifest = state->active;
                } else if (state->builtIn && state->builtIn->version == version) {
                    manifest = state->builtIn->manifest;
                } else {
                    std::optional<CacheLayout> cache = state->cache;
                    auto keysText = TrustedKeysText();
                    if (cache) {
                        // A clean-up that began before this update may not know its version:
                        // the cache's manifest is read and stored only once it has ended (any
                        // later one keeps it).
                        activating.emplace(state, version);
                        if (state->cleanup.Valid()) {
                            auto pending = state->cleanup;
                            co_await pending;
                        }
                        if (generation != state->generation)
                            throw std::runtime_error("the package " + name + " was set up again");
                    }
                    // A manifest stored by an earlier update needs no download.
                    if (cache) {
                        auto reading = RunInBackground([cache, keysText, name, version]() -> ManifestPtr {
                            try {
                                return ReadCachedManifest(*cache, name, version, keysText);
                            } catch (const std::exception&) {
                                std::error_code ignored;
                                fs::remove(cache->ManifestPath(name, version), ignored);
                                fs::remove(cache->IndexPath(name, version), ignored);
                                return nullptr;
                            }
                        });
                        manifest = co_await reading;
                    }
                    if (!manifest) {
                        auto fetching =
                            Detail::FetchRemoteText(state->remote, {ManifestFileName(name, version), kMaxManifestBytes,
                                                                    timeoutSeconds, false, WebHeaders(*state)});
                        auto fetched = co_await fetching;
                        auto text = std::make_shared<const std::string>(std::move(fetched));
                        auto verifying = RunInBackground([text, keysText, name, version, cache] {
                            auto keys = ParseTrustedKeys(keysText);
                            Verified verified{
                                std::make_shared<Manifest>(ReadSealedManifest(*text, {name, version, &keys})), {}};
                            if (cache) {
                                try {
                                    // Durable before a record can name it.
                                    Detail::WriteFileDurably(cache->ManifestPath(name, version), *text);
                                    StoreIndex(*cache, *verified.manifest, OpenSealedManifest(*text).body);
                                } catch (const std::exception& e) {
                                    verified.storeError = Describe(e);
                                }
                            }
                            return verified;
                        });
                        auto verified = co_await verifying;
                        manifest = verified.manifest;
                        if (!verified.storeError.empty()) {
                            PackageManager::LogWarning("Package " + name + ": the manifest of version " + version +
                                                       " is not kept in the cache: " + verified.storeError);
                            stored = false;
                        }
                    }
                }
                break;
            }
            case Mode::None: throw std::runtime_error(state->NotReady());
        }
        if (generation != state->generation) throw std::runtime_error("the package " + name + " was set up again");
        if (manifest && state->cache) {
            auto activating = RecordActivation(state, version, stored);
            co_await activating;
            if (generation != state->generation) throw std::runtime_error("the package " + name + " was set up again");
        }
        if (manifest && manifest != state->active) {
            state->active = manifest;
            PackageManager::LogInfo("Package " + name + ": the manifest of version " + version + " is active (" +
                                    std::to_string(manifest->files.size()) + " files, " +
                                    std::to_string(manifest->TotalBytes()) + " bytes)");
        }
        if (manifest && state->mode == Mode::Host && state->presenceOf != manifest) {
            // What a downloader of this version will fetch, found now and off the main thread.
            auto scanning = RunInBackground([manifest, cache = *state->cache, builtIn = state->builtIn] {
                return FindAllMissing(*manifest, cache, builtIn);
            });
            auto missing = co_await scanning;
            if (generation != state->generation) throw std::runtime_error("the package " + name + " was set up again");
            if (state->active == manifest) state->SetPresence(manifest, std::move(missing));
        }
        op->Succeed();
        co_return;
    } catch (const std::exception& e) {
        error = Describe(e);
    }
    op->Fail(error);
}

Tasks::Task<void> AcquireWebSlot(StatePtr state) {
    if (state->webInFlight < state->webMaxConcurrency) {
        ++state->webInFlight;
        co_return;
    }
    // The package keeps the only copy of the completion: a frame that held one too would
    // keep itself alive.
    Tasks::Task<void> turn;
    {
        Tasks::Completion<void> waiting;
        turn = waiting.GetTask();
        state->webWaiting.push_back(std::move(waiting));
    }
    co_await turn;
}

void ReleaseWebSlot(const StatePtr& state) {
    if (!state->webWaiting.empty()) {
        auto next = state->webWaiting.front();
        state->webWaiting.pop_front();
        next.TrySetResult();  // the slot passes to the next load
        return;
    }
    if (state->webInFlight > 0) --state->webInFlight;
}

Tasks::Task<std::string> FetchWebFile(StatePtr state, ManifestFile file, int generation) {
    auto acquiring = AcquireWebSlot(state);
    co_await acquiring;
    if (generation != state->generation) throw std::runtime_error("the package " + state->name + " was set up again");
    struct Release {
        StatePtr state;
        int generation;
        ~Release() {
            if (generation == state->generation) ReleaseWebSlot(state);
        }
    } release{state, generation};
    auto fetching = Detail::FetchRemoteText(
        state->remote, {file.name, static_cast<std::size_t>(file.size), 60, false, WebHeaders(*state)});
    auto fetched = co_await fetching;
    auto body = std::make_shared<std::string>(std::move(fetched));
    auto checking = RunInBackground([body, file] {
        if (static_cast<std::int64_t>(body->size()) != file.size || Sha256Hex(*body) != file.sha256) {
            throw std::runtime_error("the remote file " + file.name + " does not match its manifest");
        }
        return std::move(*body);
    });
    co_return co_await checking;
}

// The bytes of the asset at `location`, from whichever file system holds them.
Tasks::Task<std::string> LoadAssetBytes(StatePtr state, std::string location) {
    if (!state->Ready()) throw std::runtime_error(state->NotReady());
    int generation = state->generation;
    if (state->mode == Mode::Editor) {
        auto it = state->simulate->files.find(location);
        if (it == state->simulate->files.end()) {
            throw std::runtime_error("the package " + state->name + " has no asset " + location);
        }
        auto path = it->second;
        auto reading = RunInBackground([path] {
            auto bytes = Detail::ReadFileIfExists(path, std::size_t{1} << 32);
            if (!bytes) throw StorageError("the asset file " + path.string() + " does not exist");
            return std::move(*bytes);
        });
        co_return co_await reading;
    }
    if (!state->active) throw std::runtime_error("the package " + state->name + " has no active manifest");
    const ManifestFile* entry = state->active->FileOfLocation(location);
    if (!entry) throw std::runtime_error("the package " + state->name + " has no asset " + location);
    ManifestFile file = *entry;
    std::optional<fs::path> shipped, cached;
    if (state->builtIn && state->builtIn->manifest->FindFile(file.name)) shipped = state->builtIn->root / file.name;
    if (state->cache) cached = state->cache->FilePath(file.name);
    if (shipped || cached) {
        auto manifest = state->active;
        auto reading = RunInBackground([shipped, cached, file, location]() -> std::optional<std::string> {
            // Files shipped inside the app are trusted as they are; the size still guards
            // against a truncated install.
            if (shipped && Detail::FileSize(*shipped)) return ReadChecked(*shipped, file, false, false);
            if (!cached) return std::nullopt;
            if (!Detail::FileSize(*cached)) {
                throw std::runtime_error("the file of " + location + " (" + file.name + ") has not been downloaded");
            }
            return ReadChecked(*cached, file, true, true);
        });
        std::optional<std::string> bytes;
        try {
            bytes = co_await reading;
        } catch (const DamagedFileError&) {
            // The next downloader fetches it again.
            if (generation == state->generation) state->MarkPresent(manifest, file.name, false);
            throw;
        }
        if (bytes) co_return std::move(*bytes);
    }
    if (state->mode == Mode::Web) {
        auto fetching = FetchWebFile(state, file, generation);
        co_return co_await fetching;
    }
    throw std::runtime_error("the file of " + location + " (" + file.name + ") is not among the app's files");
}

// Raw files and scenes load alike; only what the handle keeps differs.
template <class Handle>
Tasks::Task<void> RunLoad(StatePtr state, std::shared_ptr<Handle> handle,
                          [[maybe_unused]] std::shared_ptr<void> running) {
    std::string error;
    try {
        auto loading = LoadAssetBytes(state, handle->Location());
        auto bytes = co_await loading;
        if constexpr (std::is_same_v<Handle, SceneHandle>) {
            handle->SetDescription(std::move(bytes));
        } else {
            handle->SetBytes(std::move(bytes));
        }
        handle->Succeed();
        co_return;
    } catch (const std::exception& e) {
        error = Describe(e);
    }
    PackageManager::LogError("Package " + state->name + ": cannot load " + handle->Location() + ": " + error);
    handle->Fail(error);
}

// --- the cache's clean-up ---

struct CleanupPlan {
    std::string name;
    CacheLayout cache;
    // The versions whose files stay, with their manifests when in hand (else read from
    // the cache).
    std::vector<std::pair<std::string, ManifestPtr>> keep;
    // Versions whose manifests (and indexes) stay, being read or stored by an update.
    std::vector<std::string> manifestsOnly;
    std::optional<std::string> keysText;
};

struct CleanupResult {
    int removed = 0;
    std::int64_t freed = 0;
    int failed = 0;
    std::string firstFailure;
    // Why nothing was removed, when something kept the clean-up from knowing what stays.
    std::string skipped;
};

std::mutex cleanupHookMutex;
std::function<void(const fs::path&)> cleanupHook;

void BeforeCleanupRemoves(const fs::path& path) {
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(cleanupHookMutex);
        hook = cleanupHook;
    }
    if (hook) hook(path);
}

bool StripSuffix(std::string& name, std::string_view suffix) {
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
    name.resize(name.size() - suffix.size());
    return true;
}

CleanupResult CleanCache(const CleanupPlan& plan) {
    CleanupResult result;
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> manifests;
    for (const auto& [version, inHand] : plan.keep) {
        if (version.empty()) continue;
        manifests.insert(ManifestFileName(plan.name, version));
        manifests.insert(ManifestIndexFileName(plan.name, version));
        auto manifest = inHand;
        if (!manifest) {
            try {
                manifest = ReadCachedManifest(plan.cache, plan.name, version, plan.keysText);
            } catch (const StorageError& e) {
                // Unreadable is not unusable: better keep too much than lose a rollback.
                result.skipped = "the manifest of version " + version + " cannot be read: " + Describe(e);
                return result;
            } catch (const std::exception&) {
                // Damaged or no longer trusted: that version cannot be used again anyway.
            }
        }
        if (manifest) {
            for (const auto& file : manifest->files) files.insert(file.name);
        }
    }
    for (const auto& version : plan.manifestsOnly) {
        manifests.insert(ManifestFileName(plan.name, version));
        manifests.insert(ManifestIndexFileName(plan.name, version));
    }
    auto remove = [&result](const fs::directory_entry& entry) {
        std::error_code error;
        auto size = entry.file_size(error);
        if (error) size = 0;
        BeforeCleanupRemoves(entry.path());
        if (fs::remove(entry.path(), error)) {
            ++result.removed;
            result.freed += static_cast<std::int64_t>(size);
        } else if (error) {
            if (result.failed++ == 0) result.firstFailure = entry.path().string() + ": " + error.message();
        }
    };
    auto sweep = [&result, &remove](const fs::path& folder, const std::function<bool(const std::string&)>& stays) {
        std::error_code error;
        std::vector<fs::directory_entry> doomed;
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            std::error_code kind;
            if (!it->is_regular_file(kind) || stays(it->path().filename().string())) continue;
            doomed.push_back(*it);
        }
        if (error && error != std::errc::no_such_file_or_directory && result.failed++ == 0) {
            result.firstFailure = folder.string() + ": " + error.message();
        }
        for (auto& entry : doomed) remove(entry);
    };
    const auto& cache = plan.cache;
    sweep(cache.FilesFolder(), [&files, &cache](const std::string& fileName) {
        if (files.count(fileName)) return true;
        // A partial file stays for the resume of a file that is still to come.
        std::string base = fileName;
        if (!StripSuffix(base, ".part") && !StripSuffix(base, ".resume")) return false;
        return files.count(base) > 0 && !Detail::FileSize(cache.FilePath(base));
    });
    // A manifest being written by this process stands under a temporary name until its
    // rename.
    sweep(cache.ManifestsFolder(), [&manifests](const std::string& fileName) {
        return manifests.count(fileName) > 0 ||
               (Files::IsTemporaryName(fileName) && !Detail::IsAtomicWriteLeftover(fileName));
    });
    sweep(cache.root, [](const std::string& fileName) { return !Detail::IsAtomicWriteLeftover(fileName); });
    // Done: no start needs to finish it.
    if (result.failed == 0) {
        std::error_code error;
        fs::remove(cache.CleanupDuePath(), error);
        if (error && result.failed++ == 0)
            result.firstFailure = cache.CleanupDuePath().string() + ": " + error.message();
    }
    return result;
}

// Holds the package's state only weakly: the state keeps the task of its last clean-up.
Tasks::Task<void> RunCleanup(std::weak_ptr<Package::State> weak, std::shared_ptr<CacheCleanupOperation> op,
                             [[maybe_unused]] std::shared_ptr<void> running, Tasks::Task<void> before) {
    if (before.Valid()) co_await before;
    auto state = weak.lock();
    if (!state || !state->Ready() || state->mode != Mode::Host || !state->cache) {
        op->Succeed();
        co_return;
    }
    CleanupPlan plan{state->name, *state->cache, {}, state->activating, TrustedKeysText()};
    auto inUse = state->active ? state->active->version : std::string();
    auto keep = Detail::VersionsToKeep(state->records, inUse, state->previousVersion);
    for (const auto& version : state->namedBefore) {
        if (std::find(keep.begin(), keep.end(), version) == keep.end()) keep.push_back(version);
    }
    for (const auto& version : keep) {
        ManifestPtr inHand;
        if (state->active && state->active->version == version) {
            inHand = state->active;
        } else if (state->previous && state->previous->version == version) {
            inHand = state->previous;
        } else if (state->builtIn && state->builtIn->version == version) {
            inHand = state->builtIn->manifest;
        }
        plan.keep.emplace_back(version, std::move(inHand));
    }
    state.reset();
    CleanupResult result;
    try {
        auto cleaning = RunInBackground([plan] { return CleanCache(plan); });
        result = co_await cleaning;
    } catch (const std::exception& e) {
        result.skipped = Describe(e);
    }
    const auto& name = plan.name;
    if (result.skipped.empty()) {
        PackageManager::LogInfo("Package " + name + ": removed " + std::to_string(result.removed) +
                                " unused cache files, " + std::to_string(result.freed) + " bytes freed");
    }
    if (result.failed > 0) {
        PackageManager::LogWarning("Package " + name + ": " + std::to_string(result.failed) +
                                   " unused cache files could not be removed; first: " + result.firstFailure);
    }
    if (!result.skipped.empty())
        PackageManager::LogWarning("Package " + name + ": the cache was not cleaned: " + result.skipped);
    op->SetRemoved(result.removed, result.freed);
    op->Succeed();
}

// Clean-ups run one after another, each from the versions of its own start.
std::shared_ptr<CacheCleanupOperation> StartCleanup(const StatePtr& state) {
    state->cleanupDue = false;
    auto op = std::make_shared<CacheCleanupOperation>();
    auto running = op->MarkProcessing();
    auto task = RunCleanup(state, op, std::move(running), state->cleanup);
    state->cleanup = task;
    Tasks::Scheduler::Forget(task);
    return op;
}

}  // namespace

void Detail::SetCleanupRemovalHook(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(cleanupHookMutex);
    cleanupHook = std::move(hook);
}

Package::Package(std::string name) : name_(std::move(name)), state_(std::make_shared<State>()) { state_->name = name_; }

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
    auto input = std::make_shared<SetupInput>(
        SetupInput{name_, std::move(parameters), DefaultBuiltInRoot(name_), DefaultCacheRoot(name_), std::nullopt});
    if (std::holds_alternative<HostPlayModeParameters>(input->parameters)) input->keysText = TrustedKeysText();
    Tasks::Scheduler::Forget(RunInitialize(state_, op, std::move(running), std::move(input), state_->generation));
    return op;
}

OperationStatus Package::InitializeStatus() const { return state_->initStatus; }

std::shared_ptr<VersionOperation> Package::FetchLatestVersion(bool appendTimeStamp, double timeoutSeconds) {
    auto op = std::make_shared<VersionOperation>();
    auto running = op->MarkProcessing();
    Tasks::Scheduler::Forget(RunFetchVersion(state_, op, std::move(running), appendTimeStamp, timeoutSeconds));
    return op;
}

std::shared_ptr<ManifestOperation> Package::UpdateManifest(const std::string& version, double timeoutSeconds) {
    auto op = std::make_shared<ManifestOperation>();
    auto running = op->MarkProcessing();
    Tasks::Scheduler::Forget(RunUpdateManifest(state_, op, std::move(running), version, timeoutSeconds));
    return op;
}

std::string Package::ActiveVersion() const {
    if (!state_->Ready()) return {};
    if (state_->mode == Mode::Editor) return std::string(kSimulateVersion);
    return state_->active ? state_->active->version : std::string();
}

std::shared_ptr<Downloader> Package::CreateDownloader(DownloaderOptions options) {
    Detail::DownloadPlan plan;
    plan.packageName = name_;
    plan.options = options;
    auto& state = *state_;
    if (state.Ready() && state.mode == Mode::Host && state.active) {
        plan.cache = *state.cache;
        plan.remote = state.remote;
        const auto& manifest = state.active;
        if (state.presenceOf != manifest) {
            // Made before any activation of this manifest finished its check: the files are
            // checked here (activating through UpdateManifest checks them off the main thread).
            state.SetPresence(manifest, FindMissing(*manifest, 0, manifest->files.size(), plan.cache, state.builtIn));
        }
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
    if (plan.files.empty() && state.cleanupDue && state.active) StartCleanup(state_);
    auto downloader = Detail::MakeDownloader(std::move(plan));
    std::erase_if(state.downloaders, [](auto& weak) { return weak.expired(); });
    state.downloaders.push_back(downloader);
    return downloader;
}

bool Package::HasAsset(std::string_view location) const {
    if (!state_->Ready()) return false;
    if (state_->mode == Mode::Editor) return state_->simulate->files.count(std::string(location)) > 0;
    return state_->active && state_->active->FileOfLocation(location);
}

std::shared_ptr<RawFileHandle> Package::LoadRawFile(const std::string& location) {
    auto handle = std::make_shared<RawFileHandle>(location, name_);
    auto running = handle->MarkProcessing();
    Tasks::Scheduler::Forget(RunLoad(state_, handle, std::move(running)));
    return handle;
}

std::shared_ptr<SceneHandle> Package::LoadScene(const std::string& location) {
    auto handle = std::make_shared<SceneHandle>(location);
    auto running = handle->MarkProcessing();
    Tasks::Scheduler::Forget(RunLoad(state_, handle, std::move(running)));
    return handle;
}

std::shared_ptr<CacheCleanupOperation> Package::ClearUnusedCacheFiles() { return StartCleanup(state_); }

void Package::Close() {
    ++state_->generation;
    state_->Reset();
    state_->initStatus = OperationStatus::None;
}

}  // namespace Platform::Packages
