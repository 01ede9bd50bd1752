/*
 * Sums clock time over separate runs: accumulated_ holds the seconds of finished runs, and a run
 * still going is added from startedAt_ only when the total is read, so reading never disturbs the
 * count.
 */
#include "platform/engine/Stopwatch.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace Platform::Engine {

namespace {
// One monotonic clock for every stopwatch that is given none: its zero is arbitrary, and
// only differences are ever read.
std::shared_ptr<const Clock> ProcessClock() {
    static const auto clock = std::make_shared<const RealClock>();
    return clock;
}
}  // namespace

Stopwatch::Stopwatch() : clock_(ProcessClock()) {}

Stopwatch::Stopwatch(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {
    if (!clock_) throw std::invalid_argument("a stopwatch needs a clock");
}

Stopwatch Stopwatch::StartNew() {
    Stopwatch watch;
    watch.Start();
    return watch;
}

void Stopwatch::Start() {
    if (running_) return;
    startedAt_ = clock_->Now();
    running_ = true;
}

void Stopwatch::Stop() {
    if (!running_) return;
    accumulated_ += clock_->Now() - startedAt_;
    running_ = false;
}

// startedAt_ may keep its old value, since it is read only while running_ is true and Start sets
// it first.
void Stopwatch::Reset() {
    accumulated_ = 0;
    running_ = false;
}

void Stopwatch::Restart() {
    // Reset must come first, because Start returns at once on a running watch.
    Reset();
    Start();
}

std::chrono::duration<double> Stopwatch::Elapsed() const {
    double seconds = accumulated_;
    if (running_) seconds += clock_->Now() - startedAt_;
    return std::chrono::duration<double>(seconds);
}

std::int64_t Stopwatch::ElapsedMilliseconds() const {
    // 0.0129 s gives 12.9 and is reported as 12.
    return static_cast<std::int64_t>(std::floor(Elapsed().count() * 1000.0));
}

}  // namespace Platform::Engine
