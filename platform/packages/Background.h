#pragma once
// The manager's background threads: file reads, hashing, signature checks and renames
// run there, and their results come back to the main thread. Internal to the manager.

#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/task/Task.h"

namespace Platform::Packages::Detail {

// Queues `job` for a background thread.
void SubmitBackground(std::function<void()> job);
// Runs `work` (from any thread) on the main loop that was installed as `mainLoop`
// (Tasks::Scheduler::InstalledId, taken on the main thread); dropped once that main loop
// has gone, so a result never reaches a destroyed engine or a later one.
void PostToMain(std::uint64_t mainLoop, std::function<void()> work);
// Waits for the jobs in hand, drops queued ones and stops the threads; they start again on
// the next submission.
void StopBackground();

struct Done {};

// Runs `work` on a background thread; the task completes on the main thread with its
// result or its failure.
template <class F>
auto RunInBackground(F work) {
    using R = std::invoke_result_t<F>;
    using Value = std::conditional_t<std::is_void_v<R>, Done, R>;
    Tasks::Completion<Value> done;
    auto mainLoop = Tasks::Scheduler::InstalledId();
    SubmitBackground([work = std::move(work), done, mainLoop]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                PostToMain(mainLoop, [done]() mutable { done.TrySetResult(Done{}); });
            } else {
                auto value = std::make_shared<Value>(work());
                PostToMain(mainLoop, [done, value]() mutable { done.TrySetResult(std::move(*value)); });
            }
        } catch (...) {
            auto failure = std::current_exception();
            PostToMain(mainLoop, [done, failure]() mutable { done.TrySetException(failure); });
        }
    });
    return done.GetTask();
}

}  // namespace Platform::Packages::Detail
