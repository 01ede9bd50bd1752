// The latest version, the manifest update and the version records: a manifest read from the
// cache or fetched and verified, stored durably, then recorded as active.

#include <algorithm>

#include "platform/files/DurableFile.h"
#include "platform/packages/Background.h"
#include "platform/packages/PackageState.h"
#include "platform/packages/Transfer.h"

namespace Platform::Packages::Detail {

namespace fs = std::filesystem;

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

namespace {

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

}  // namespace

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

}  // namespace Platform::Packages::Detail
