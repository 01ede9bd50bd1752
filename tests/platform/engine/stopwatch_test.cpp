/*
 * Drives a stopwatch from a hand-advanced clock, where exact sums can be demanded, and from the
 * real one, where just order and sign can be.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "platform/engine/Stopwatch.h"

using namespace Platform::Engine;

TEST(Stopwatch, AddsUpTheRunningSpansOnItsClock) {
    auto clock = std::make_shared<ManualClock>();
    Stopwatch watch(clock);
    EXPECT_FALSE(watch.IsRunning());
    clock->Advance(5);
    EXPECT_EQ(watch.Elapsed().count(), 0);

    watch.Start();
    clock->Advance(1.25);
    watch.Start();  // already running: the span goes on
    EXPECT_EQ(watch.ElapsedMilliseconds(), 1250);
    watch.Stop();
    watch.Stop();
    clock->Advance(10);  // stopped time does not count
    watch.Start();
    clock->Advance(0.5);
    EXPECT_TRUE(watch.IsRunning());
    // 1.25 from the first span plus 0.5 from the second; the 10 between them fell into stopped
    // time. These are exact binary fractions, so the comparison needs no tolerance.
    EXPECT_EQ(watch.Elapsed().count(), 1.75);

    watch.Restart();
    clock->Advance(0.25);
    EXPECT_EQ(watch.Elapsed().count(), 0.25);
    watch.Reset();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.ElapsedMilliseconds(), 0);

    EXPECT_THROW(Stopwatch(nullptr), std::invalid_argument);
}

TEST(Stopwatch, RealClockNeverRunsBackwards) {
    auto watch = Stopwatch::StartNew();
    EXPECT_TRUE(watch.IsRunning());
    auto first = watch.Elapsed();
    EXPECT_GE(watch.Elapsed(), first);
    EXPECT_GE(first.count(), 0);
}
