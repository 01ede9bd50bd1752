#pragma once
// The manager's background threads: file reads, hashing, signature checks and renames
// run there, and their results come back to the main thread. Internal to the manager.

#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/task/Task.h"

namespace Platform::Packages::Detail {

// Queues `job` for a background thread. Prompt jobs go before every bulk job that waits:
// short steps something waits on (a download slot, the start of a transfer), rather than
// long stretches of writing and hashing.
enum class Urgency { Bulk, Prompt };
void SubmitBackground(std::function<void()> job, Urgency urgency = Urgency::Bulk);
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
// result or its failure. The main loop keeps the task's completion meanwhile: a job that
// was dropped, or whose result comes after the engine has shut down, leaves nothing
// waiting behind (the engine's shutdown frees whatever awaited it).
template <class F>
auto RunInBackground(F work) {
    using R = std::invoke_result_t<F>;
    using Value = std::conditional_t<std::is_void_v<R>, Done, R>;
    Tasks::MainLoopCompletion<Value> done;
    auto task = done.GetTask();
    SubmitBackground([work = std::move(work), done]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                done.PostResult(Done{});
            } else {
                done.PostResult(work());
            }
        } catch (...) {
            done.PostException(std::current_exception());
        }
    });
    return task;
}

}  // namespace Platform::Packages::Detail
