// What an initialisation finds on the device: the mode's file systems, the cache's records
// and the files the active version lacks, gathered off the main thread.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <latch>

#include "platform/engine/Runtime.h"
#include "platform/packages/Background.h"
#include "platform/packages/PackageState.h"

namespace Platform::Packages::Detail {

namespace fs = std::filesystem;

std::optional<std::string> TrustedKeysText() { return Engine::Resources::LoadText(std::string(kTrustedKeysResource)); }

TrustedKeys ParseTrustedKeys(const std::optional<std::string>& text) {
    if (!text) {
        auto file = Engine::Application::DataPath() / "Resources" / (std::string(kTrustedKeysResource) + ".json");
        throw FormatError("the app has no trusted package keys (" + file.string() +
                          "), so no manifest from the remote services can be accepted");
    }
    return TrustedKeys::Parse(*text);
}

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
                               const std::optional<std::string>& keysText,
                               const std::function<void(const ManifestPtr&)>& alongside) {
    // On a large package these steps are most of what a start has to do, so they run side
    // by side: the index is read (and handed to `alongside`) while the manifest is read and
    // its signature checked; the index is then matched against the body.
    std::optional<std::string> text;
    std::optional<TrustedKeys> keys;
    std::optional<ManifestCheck> check;
    ManifestPtr indexed;
    std::latch indexRead(1);
    std::string_view body, expected;
    bool matched = false;
    Detail::ForkJoin({
        // The first part runs on the calling thread before any other that the pool has not
        // taken, so the part that waits for it never waits for a part nobody runs.
        [&] {
            {
                struct Read {
                    std::latch& latch;
                    ~Read() { latch.count_down(); }
                } read{indexRead};
                try {
                    if (auto index = Detail::ReadFileIfExists(cache.IndexPath(name, version), kMaxManifestBytes))
                        indexed = std::make_shared<Manifest>(ReadManifestIndex(*index, name, version));
                } catch (const std::exception&) {
                    indexed.reset();
                }
            }
            if (indexed && alongside) alongside(indexed);
        },
        [&] {
            text = Detail::ReadFileIfExists(cache.ManifestPath(name, version), kMaxManifestBytes);
            if (!text) return;
            keys = ParseTrustedKeys(keysText);
            check = ManifestCheck{name, version, &*keys};
            // The index is matched against where the body begins if the envelope is sound
            // (after the header's blank line), bytes the check leaves alone; the match counts
            // only if the checked body is that very one.
            if (auto split = text->find("\n\n"); split != std::string::npos)
                expected = std::string_view(*text).substr(split + 2);
            body = OpenVerifiedManifestInPlace(*text, *check);
            indexRead.wait();
            if (!indexed) return;
            try {
                matched = IsCanonicalManifestText(*indexed, expected);
            } catch (const std::exception&) {
            }
        },
    });
    if (!text) return nullptr;
    if (matched && body.data() == expected.data() && body.size() == expected.size()) return indexed;
    // No index, or one that is damaged, cut or not this manifest's: the manifest itself.
    auto manifest = std::make_shared<Manifest>(ReadManifestJson(body));
    ExpectManifestFor(*manifest, *check);
    StoreIndex(cache, *manifest, body);
    return manifest;
}

namespace {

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

fs::path RootOr(const FileSystemParameters& parameters, const fs::path& fallback) {
    return parameters.root.empty() ? fallback : parameters.root;
}

void ExpectKind(const FileSystemParameters& parameters, FileSystemKind kind, const char* what) {
    if (parameters.kind != kind)
        throw std::invalid_argument(std::string("the ") + what + " parameters are of another file system");
}

// The manifest a host-mode cache last activated, when it still verifies; `alongside` as
// for ReadCachedManifest.
ManifestPtr LoadCachedActive(const SetupInput& input, const CacheLayout& cache,
                             const std::optional<BuiltInPackage>& builtIn, const std::optional<std::string>& version,
                             std::vector<std::string>& warnings,
                             const std::function<void(const ManifestPtr&)>& alongside) {
    if (!version) return builtIn ? builtIn->manifest : nullptr;
    if (builtIn && builtIn->version == *version) return builtIn->manifest;
    try {
        auto manifest = ReadCachedManifest(cache, input.name, *version, input.keysText, alongside);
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
        // What a downloader of that version would fetch, looked for while its cached manifest
        // is still being checked; what is found counts only for the manifest it was found in.
        ManifestPtr lookedIn;
        std::vector<std::size_t> missing;
        auto lookForMissing = [&](const ManifestPtr& manifest) {
            try {
                missing = FindAllMissing(*manifest, cache, setup.builtIn);
                lookedIn = manifest;
            } catch (const std::exception&) {
            }
        };
        setup.active = LoadCachedActive(input, cache, setup.builtIn, recorded, setup.warnings, lookForMissing);
        auto& known = setup.known;
        known.builtIn = setup.builtIn ? setup.builtIn->version : std::string();
        known.activeUsable = recorded && setup.active && setup.active->version == *recorded;
        if (records.previous.kind == VersionRecord::Kind::Version) {
            const auto& previous = records.previous.version;
            known.previousUsable =
                previous == known.builtIn || Detail::FileSize(cache.ManifestPath(name, previous)).has_value();
        }
        // Found while still off the main thread.
        if (setup.active) {
            setup.missing =
                setup.active == lookedIn ? std::move(missing) : FindAllMissing(*setup.active, cache, setup.builtIn);
        }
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

}  // namespace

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

}  // namespace Platform::Packages::Detail
