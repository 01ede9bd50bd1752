#pragma once
// The manager's background threads: file reads, hashing, signature checks and renames
// run there, and their results come back to the main thread. Internal to the manager.

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>
#include <type_traits>
#include <utility>

#include "platform/task/Task.h"

namespace Platform::Packages::Detail {

// Queues `job` for a background thread. Prompt jobs go before every bulk job that waits:
// short steps something waits on (a download slot, the start of a transfer), rather than
// long stretches of writing and hashing.
enum class Urgency { Bulk, Prompt };
void SubmitBackground(std::function<void()> job, Urgency urgency = Urgency::Bulk);
// Runs `work` on the main loop that was installed when the job was handed over (from any
// thread); dropped when that loop has gone, so a result never reaches a later engine and
// never runs on the background thread.
void PostToMain(std::uint64_t loop, std::function<void()> work);
// Waits for the jobs in hand, drops queued ones and stops the threads; they start again on
// the next submission.
void StopBackground();

// Runs the parts side by side on the background threads and returns once all have run;
// from a background job too: a part nobody has taken yet runs on the calling thread
// rather than waiting behind other jobs, so the pool never waits on itself. The first
// failure of a part is rethrown once all have ended.
void ForkJoin(std::vector<std::function<void()>> parts);

struct Done {};

// Runs `work` on a background thread; the task completes on the main thread with its
// result or its failure.
template <class F>
auto RunInBackground(F work) {
    using R = std::invoke_result_t<F>;
    using Value = std::conditional_t<std::is_void_v<R>, Done, R>;
    Tasks::Completion<Value> done;
    auto loop = Tasks::Scheduler::InstalledId();
    SubmitBackground([work = std::move(work), done, loop]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                PostToMain(loop, [done]() mutable { done.TrySetResult(Done{}); });
            } else {
                auto value = std::make_shared<Value>(work());
                PostToMain(loop, [done, value]() mutable { done.TrySetResult(std::move(*value)); });
            }
        } catch (...) {
            auto failure = std::current_exception();
            PostToMain(loop, [done, failure]() mutable { done.TrySetException(failure); });
        }
    });
    return done.GetTask();
}

}  // namespace Platform::Packages::Detail
