#pragma once
// A stopwatch for measuring how long code takes. It is made stopped at zero; the time
// between each Start and the following Stop adds up until Reset.
//
// It reads the process's monotonic clock unless it is given another clock (tests give
// it a manual clock, whose time they move by hand).

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/engine/Clock.h"

namespace Platform::Engine {

class Stopwatch {
public:
    Stopwatch();
    // Throws std::invalid_argument for a null clock.
    explicit Stopwatch(std::shared_ptr<const Clock> clock);

    // A new stopwatch, already running.
    static Stopwatch StartNew();

    // Starting a running stopwatch or stopping a stopped one changes nothing.
    void Start();
    void Stop();
    // Stopped at zero.
    void Reset();
    // Running from zero.
    void Restart();

    bool IsRunning() const { return running_; }
    std::chrono::duration<double> Elapsed() const;
    // Whole milliseconds, rounded down.
    std::int64_t ElapsedMilliseconds() const;

private:
    std::shared_ptr<const Clock> clock_;
    double accumulated_ = 0;
    double startedAt_ = 0;
    bool running_ = false;
};

}  // namespace Platform::Engine
