#pragma once
// Running the engine's real main loop while a test waits on another thread's work (the
// HTTP client's worker, a local server).

#include <chrono>
#include <functional>

#include "platform/engine/Runtime.h"
#include "platform/task/Task.h"

namespace TestSupport {

// Runs frames until `done` or until `limit` of wall time has passed; a manual clock moves
// one 60th of a second per frame. Between frames the thread pauses for a millisecond, the
// time the network needs, so the wait does not spin. True when `done`.
bool RunFramesUntil(Platform::Engine::Runtime& runtime, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

template <class T>
bool RunFramesUntilDone(Platform::Engine::Runtime& runtime, const Platform::Tasks::Task<T>& task,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return RunFramesUntil(
        runtime, [&task] { return task.IsCompleted(); }, limit);
}

}  // namespace TestSupport
