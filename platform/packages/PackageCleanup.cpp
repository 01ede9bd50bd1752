// The cache's clean-up: every file, manifest and index that no version a record names, the
// version in use or an update under way needs is removed, off the main thread.

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "platform/files/DurableFile.h"
#include "platform/packages/Background.h"
#include "platform/packages/PackageState.h"

namespace Platform::Packages::Detail {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

std::shared_ptr<CacheCleanupOperation> StartCleanup(const StatePtr& state) {
    state->cleanupDue = false;
    auto op = std::make_shared<CacheCleanupOperation>();
    auto running = op->MarkProcessing();
    auto task = RunCleanup(state, op, std::move(running), state->cleanup);
    state->cleanup = task;
    Tasks::Scheduler::Forget(task);
    return op;
}

void SetCleanupRemovalHook(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(cleanupHookMutex);
    cleanupHook = std::move(hook);
}

}  // namespace Platform::Packages::Detail
