#pragma once
// The manager's background threads: file reads, hashing, signature checks and renames
// run there, and their results come back to the main thread. Internal to the manager.

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/task/Task.h"

namespace Platform::Packages::Detail {

// Queues `job` for a background thread.
void SubmitBackground(std::function<void()> job);
// Runs `work` on the main loop (from any thread); dropped when the engine has stopped.
void PostToMain(std::function<void()> work);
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
    SubmitBackground([work = std::move(work), done]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                PostToMain([done]() mutable { done.TrySetResult(Done{}); });
            } else {
                auto value = std::make_shared<Value>(work());
                PostToMain([done, value]() mutable { done.TrySetResult(std::move(*value)); });
            }
        } catch (...) {
            auto failure = std::current_exception();
            PostToMain([done, failure]() mutable { done.TrySetException(failure); });
        }
    });
    return done.GetTask();
}

}  // namespace Platform::Packages::Detail
