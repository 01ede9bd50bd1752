/*
 * Advances the engine on the calling thread, polling a condition around each frame.
 */
#include "tests/support/MainLoop.h"

#include <thread>

namespace TestSupport {

bool RunFramesUntil(Platform::Engine::Runtime& runtime, const std::function<bool()>& done,
                    std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Tested before the deadline, so a condition that already holds succeeds without running a
    // frame, even with a zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (runtime.clock().IsManual()) {
            runtime.Step(1.0 / 60);
        } else {
            runtime.RunFrame();
        }
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace TestSupport
