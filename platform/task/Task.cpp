#include "platform/task/Task.h"

#include <cstdio>
#include <shared_mutex>
#include <unordered_map>

namespace Platform::Tasks {
namespace {

std::atomic<Scheduler*> current{nullptr};

// Posts from other threads hold this shared while they call into the scheduler; Install
// takes it exclusively, so a scheduler being removed is never entered again.
std::shared_mutex& InstallMutex() {
    static std::shared_mutex mutex;
    return mutex;
}
std::uint64_t installedId = 0;
std::uint64_t lastInstalledId = 0;

// Completions kept for a main loop's installation (MainLoopCompletion), by key.
struct KeptCompletions {
    std::mutex mutex;
    std::uint64_t next = 0;
    struct Entry {
        std::uint64_t installation;
        std::shared_ptr<void> completion;
    };
    std::unordered_map<std::uint64_t, Entry> entries;

    // Takes out everything kept for that installation.
    std::vector<std::shared_ptr<void>> TakeAll(std::uint64_t installation) {
        std::vector<std::shared_ptr<void>> taken;
        std::lock_guard lock(mutex);
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->second.installation == installation) {
                taken.push_back(std::move(it->second.completion));
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }
};
KeptCompletions& Kept() {
    static KeptCompletions kept;
    return kept;
}

}  // namespace

void Scheduler::Install(Scheduler* scheduler) {
    std::uint64_t ended;
    {
        std::unique_lock lock(InstallMutex());
        ended = installedId;
        current.store(scheduler, std::memory_order_release);
        installedId = scheduler ? ++lastInstalledId : 0;
    }
    // Let go outside the lock: freed frames may post or keep further work.
    if (ended != 0) Kept().TakeAll(ended).clear();
}

Scheduler* Scheduler::Current() { return current.load(std::memory_order_acquire); }

void Scheduler::PostToMain(std::function<void()> work) {
    {
        std::shared_lock lock(InstallMutex());
        if (auto* scheduler = Current()) {
            scheduler->Post(std::move(work));
            return;
        }
    }
    work();
}

std::uint64_t Scheduler::InstalledId() {
    std::shared_lock lock(InstallMutex());
    return installedId;
}

bool Scheduler::TryPostTo(std::uint64_t id, std::function<void()> work) {
    {
        std::shared_lock lock(InstallMutex());
        auto* scheduler = Current();
        if (id != 0 && id == installedId && scheduler) {
            scheduler->Post(std::move(work));
            return true;
        }
    }
    // Dropped outside the lock: destroying it may post further work.
    work = nullptr;
    return false;
}

void Scheduler::ReportFailure(std::exception_ptr failure) {
    if (auto* scheduler = Current()) {
        scheduler->ReportUnhandled(failure);
        return;
    }
    // No main loop to report to (a test without one, the process's very end).
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Unhandled error: %s\n", e.what());
    } catch (...) {
        std::fputs("Unhandled error of an unknown kind\n", stderr);
    }
}

Scheduler::KeptKey Scheduler::Keep(std::shared_ptr<void> completion) {
    auto installation = InstalledId();
    if (installation == 0) return {};
    auto& kept = Kept();
    std::lock_guard lock(kept.mutex);
    auto key = ++kept.next;
    kept.entries.emplace(key, KeptCompletions::Entry{installation, std::move(completion)});
    return {installation, key};
}

std::shared_ptr<void> Scheduler::TakeKept(std::uint64_t key) {
    if (key == 0) return nullptr;
    auto& kept = Kept();
    std::lock_guard lock(kept.mutex);
    auto it = kept.entries.find(key);
    if (it == kept.entries.end()) return nullptr;
    auto completion = std::move(it->second.completion);
    kept.entries.erase(it);
    return completion;
}

bool Scheduler::ReleaseKept() {
    auto installation = InstalledId();
    if (installation == 0) return false;
    auto released = Kept().TakeAll(installation);
    bool any = !released.empty();
    // Let go outside the lock: freed frames may keep further work.
    released.clear();
    return any;
}

}  // namespace Platform::Tasks
