/*
 * Provides a real clock, which measures from its construction on the steady clock so that changes
 * to the system's wall time do not disturb waits, and a manual clock that moves only when told to.
 */
#include "platform/engine/Clock.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace Platform::Engine {
namespace {
std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

RealClock::RealClock() : startNanoseconds_(SteadyNanoseconds()) {}

double RealClock::Now() const { return static_cast<double>(SteadyNanoseconds() - startNanoseconds_) / 1e9; }

std::int64_t RealClock::UtcNowMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void RealClock::WaitUntil(double until) {
    double left = until - Now();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

ManualClock::ManualClock(std::int64_t utcStartMilliseconds) : utcStart_(utcStartMilliseconds) {}

std::int64_t ManualClock::UtcNowMilliseconds() const {
    // Wall time runs on from the moment it was last set: set to 5000 when now_ is 2.0, it reads
    // 6500 when now_ is 3.5.
    return utcStart_ + static_cast<std::int64_t>(std::llround((now_ - utcSetAt_) * 1000.0));
}

void ManualClock::WaitUntil(double until) {
    if (until > now_) now_ = until;
}

void ManualClock::Advance(double seconds) {
    // Zero and negative steps are ignored, which keeps Now() from running backwards.
    if (seconds > 0) now_ += seconds;
}

void ManualClock::SetUtcMilliseconds(std::int64_t utc) {
    utcStart_ = utc;
    utcSetAt_ = now_;
}

}  // namespace Platform::Engine
