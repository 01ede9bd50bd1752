#pragma once
// Time for the main loop. The program runs on the real clock; tests use the manual
// clock, whose frames advance by a chosen duration instantly.

#include <cstdint>

namespace Platform::Engine {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds since the clock was made.
    virtual double Now() const = 0;
    // Wall time, UTC Unix milliseconds.
    virtual std::int64_t UtcNowMilliseconds() const = 0;
    // Blocks until Now() reaches `until` (the real clock sleeps; the manual one jumps).
    virtual void WaitUntil(double until) = 0;
    virtual bool IsManual() const = 0;
};

class RealClock final : public Clock {
public:
    RealClock();
    double Now() const override;
    std::int64_t UtcNowMilliseconds() const override;
    void WaitUntil(double until) override;
    bool IsManual() const override { return false; }

private:
    std::int64_t startNanoseconds_;
};

class ManualClock final : public Clock {
public:
    // Wall time starts at 2027-01-01T00:00:00Z unless set.
    explicit ManualClock(std::int64_t utcStartMilliseconds = 1798761600000);
    double Now() const override { return now_; }
    std::int64_t UtcNowMilliseconds() const override;
    void WaitUntil(double until) override;
    bool IsManual() const override { return true; }

    void Advance(double seconds);
    void SetUtcMilliseconds(std::int64_t utc);

private:
    double now_ = 0;
    std::int64_t utcStart_;
    double utcSetAt_ = 0;
};

}  // namespace Platform::Engine
