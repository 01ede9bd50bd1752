#pragma once
// Awaitables measured on the engine's main loop and clock.

#include <coroutine>

#include "platform/engine/Runtime.h"
#include "platform/task/Task.h"

namespace Platform::Engine {

// Resumes the awaiting coroutine in the next frame. The main loop holds the waiting frame
// until then; the engine's shutdown frees it.
struct NextFrameAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> frame) {
        Runtime::Current().OnNextFrame(Tasks::Detail::MakeResume(frame));
    }
    void await_resume() const noexcept {}
};
inline NextFrameAwaiter NextFrame() { return {}; }

// Resumes the awaiting coroutine in the first frame at which `seconds` have passed on the
// engine's clock. Zero or less continues at once. The timer holds the waiting frame until
// then; the engine's shutdown frees it.
struct DelayAwaiter {
    double seconds;
    bool await_ready() const noexcept { return seconds <= 0; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> frame) {
        auto& runtime = Runtime::Current();
        runtime.AddTimer(runtime.clock().Now() + seconds, Tasks::Detail::MakeResume(frame));
    }
    void await_resume() const noexcept {}
};
inline DelayAwaiter Delay(double seconds) { return {seconds}; }

// Lets `task` run on without being awaited (as every started operation does); its failure
// is logged as an unhandled error once it has ended.
template <class T>
void RunAndForget(Tasks::Task<T> task) {
    Tasks::Scheduler::Forget(std::move(task));
}

}  // namespace Platform::Engine
