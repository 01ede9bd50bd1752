#include "platform/task/Task.h"

#include <cstdio>
#include <unordered_map>

namespace Platform::Tasks {
namespace {

std::atomic<Scheduler*> current{nullptr};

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

void Scheduler::Install(Scheduler* scheduler) { current.store(scheduler, std::memory_order_release); }

Scheduler* Scheduler::Current() { return current.load(std::memory_order_acquire); }

void Scheduler::PostToMain(std::function<void()> work) {
    if (auto* scheduler = Current()) {
        scheduler->Post(std::move(work));
    } else {
        work();
    }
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
