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

struct Forgotten {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<Detail::StateBase>> kept;
};
Forgotten& ForgottenOnes() {
    static Forgotten forgotten;
    return forgotten;
}

}  // namespace

void Scheduler::Install(Scheduler* scheduler) {
    std::unique_lock lock(InstallMutex());
    current.store(scheduler, std::memory_order_release);
    installedId = scheduler ? ++lastInstalledId : 0;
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

void Scheduler::KeepUntilDone(std::shared_ptr<Detail::StateBase> keep,
                              const std::function<void(std::function<void()>)>& subscribe) {
    auto& forgotten = ForgottenOnes();
    std::uint64_t id;
    {
        std::lock_guard lock(forgotten.mutex);
        id = ++forgotten.next;
        forgotten.kept.emplace(id, keep);
    }
    std::weak_ptr<Detail::StateBase> weak = keep;
    keep.reset();
    subscribe([weak, id] {
        auto state = weak.lock();
        if (!state) return;
        {
            auto& f = ForgottenOnes();
            std::lock_guard lock(f.mutex);
            f.kept.erase(id);
        }
        if (auto failure = state->Failure()) {
            if (auto* scheduler = Current()) {
                scheduler->ReportUnhandled(failure);
            } else {
                std::fputs("unhandled failure of a forgotten operation\n", stderr);
            }
        }
    });
}

void Scheduler::DropForgotten() {
    std::unordered_map<std::uint64_t, std::shared_ptr<Detail::StateBase>> dropped;
    {
        auto& forgotten = ForgottenOnes();
        std::lock_guard lock(forgotten.mutex);
        dropped.swap(forgotten.kept);
    }
    // Destroyed outside the lock: a frame's locals may forget further operations.
    dropped.clear();
}

}  // namespace Platform::Tasks
