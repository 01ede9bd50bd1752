// Loading a package's assets: from the app's files, from the cache (checked against the
// manifest) or, in web mode, from the web servers a few at a time.

#include <optional>

#include "platform/packages/Background.h"
#include "platform/packages/PackageState.h"
#include "platform/packages/Transfer.h"

namespace Platform::Packages::Detail {

namespace fs = std::filesystem;

// The header asks HTTP caches to check with the server before reusing a stored answer.
Http::Headers WebHeaders(const Package::State& state) {
    if (!state.disableWebCache) return {};
    return {{"Cache-Control", "no-cache"}};
}

namespace {

// A cached file that did not match its manifest and has been removed.
class DamagedFileError : public StorageError {
public:
    using StorageError::StorageError;
};

// Reads a file of the device whole, checked against its manifest entry.
std::string ReadChecked(const fs::path& path, const ManifestFile& file, bool checkHash, bool removeWhenBad) {
    // The size is compared first, so a file of the wrong length is refused without being read or
    // hashed. The length of what was read is checked again, as the file may change in between.
    auto size = Detail::FileSize(path);
    if (!size) throw StorageError("the file " + path.string() + " does not exist");
    std::optional<std::string> bytes;
    if (*size == file.size) bytes = Detail::ReadFileIfExists(path, static_cast<std::size_t>(file.size));
    bool good = bytes && static_cast<std::int64_t>(bytes->size()) == file.size &&
                (!checkHash || Sha256Hex(*bytes) == file.sha256);
    if (!good) {
        if (removeWhenBad) {
            // A failed removal is ignored: the damage is reported either way, and the caller then
            // marks the file as not present.
            std::error_code ignored;
            fs::remove(path, ignored);
            throw DamagedFileError("the cached file " + file.name +
                                   " was damaged and has been removed; update the package again");
        }
        throw StorageError("the file " + path.string() + " does not match its manifest");
    }
    return std::move(*bytes);
}

// Takes one of webMaxConcurrency slots or queues for one. With a limit of 2, the third load waits;
// when the first ends, its slot goes to the third and webInFlight stays 2 throughout.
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
        // The waiter leaves the queue before it is completed, so the queue is already right if it
        // resumes inside TrySetResult. The count is untouched, because the slot is still in use.
        state->webWaiting.pop_front();
        next.TrySetResult();  // the slot passes to the next load
        return;
    }
    if (state->webInFlight > 0) --state->webInFlight;
}

// Downloads one file within the slot limit and accepts it only if size and hash match the
// manifest. The entry is taken by value so that it lives in the coroutine's frame across every
// wait.
Tasks::Task<std::string> FetchWebFile(StatePtr state, ManifestFile file, int generation) {
    auto acquiring = AcquireWebSlot(state);
    co_await acquiring;
    // The wait may have outlasted the set-up. Leaving before the guard below exists means a
    // superseded load gives back no slot.
    if (generation != state->generation) throw std::runtime_error("the package " + state->name + " was set up again");
    // Gives the slot back on every way out, exceptions included, unless the generation has moved
    // on. It lives until the background check is over, so the limit covers hashing as well as the
    // transfer.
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
    // Sharing the body lets the lambda be copied without copying the bytes, and lets its const
    // call operator move the string out at the end.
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
    // Sources are tried in order: the simulated files in editor mode, then the file shipped with
    // the app, the cache, and last the web. Failures are thrown, and LoadInto turns them into the
    // handle's error.
    if (!state->Ready()) throw std::runtime_error(state->NotReady());
    // Remembered before the first wait, to tell afterwards whether the package was set up again.
    int generation = state->generation;
    if (state->mode == Mode::Editor) {
        auto it = state->simulate->files.find(location);
        if (it == state->simulate->files.end()) {
            throw std::runtime_error("the package " + state->name + " has no asset " + location);
        }
        // Copied out so that the background work uses no part of the state.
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
    // The entry points into the active manifest, which may be replaced during a wait, so the copy
    // is used from here on.
    ManifestFile file = *entry;
    std::optional<fs::path> shipped, cached;
    if (state->builtIn && state->builtIn->manifest->FindFile(file.name)) shipped = state->builtIn->root / file.name;
    if (state->cache) cached = state->cache->FilePath(file.name);
    if (shipped || cached) {
        // Kept so that damage found later is recorded against the manifest this load used, not one
        // activated meanwhile.
        auto manifest = state->active;
        // An empty result means that neither place applies: the shipped file is absent and the
        // package has no cache. Web mode then goes on to fetch it, while other modes reach the
        // final error. With a cache, an absent file is an error at once.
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
        // The presence record is changed here, after the wait, rather than in the background
        // lambda, which leaves the state alone.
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
Tasks::Task<void> LoadInto(StatePtr state, std::shared_ptr<Handle> handle,
                           [[maybe_unused]] std::shared_ptr<void> running) {
    // The coroutine's frame holds `running`, the operation's completion, until the end; without it
    // Succeed and Fail would find nothing to complete and awaiting code would not see its result.
    // The frame holds the handle too, so a load goes on if the caller drops its own.
    std::string error;
    try {
        auto loading = LoadAssetBytes(state, handle->Location());
        auto bytes = co_await loading;
        if constexpr (std::is_same_v<Handle, SceneHandle>) {
            handle->SetDescription(std::move(bytes));
        } else {
            handle->SetBytes(std::move(bytes));
        }
        // The content is stored first, because code awaiting the handle may read it as soon as it
        // is completed.
        handle->Succeed();
        co_return;
    } catch (const std::exception& e) {
        error = Describe(e);
    }
    PackageManager::LogError("Package " + state->name + ": cannot load " + handle->Location() + ": " + error);
    handle->Fail(error);
}

}  // namespace

// The two overloads give other files a plain function to call, as the template is local to this
// one.
Tasks::Task<void> RunLoad(StatePtr state, std::shared_ptr<RawFileHandle> handle, std::shared_ptr<void> running) {
    return LoadInto(std::move(state), std::move(handle), std::move(running));
}

Tasks::Task<void> RunLoad(StatePtr state, std::shared_ptr<SceneHandle> handle, std::shared_ptr<void> running) {
    return LoadInto(std::move(state), std::move(handle), std::move(running));
}

}  // namespace Platform::Packages::Detail
