/*
 * Drives the compliance gate through its phases with made-up clock values and compares phase, last
 * code and generation after the steps. Begin opens a check and returns its generation, and Observe
 * applies a code only when generation and binding both match that check. Switching between
 * foreground and background, End and an overdue Tick raise the generation too, which is how late
 * answers are told apart from current ones. The tables cover the accepted bindings and clocks, the
 * phase each code leads to, and what finally permits play and payment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "native_bridge/compliance/NativeTapComplianceGate.h"
#include "tests/native_bridge/support/FailureCode.h"

namespace Tessaforge {
namespace {

using Gate = NativeTapComplianceGate;
using Phase = Gate::Phase;
using Testing::ArgumentCode;

constexpr double Infinity = std::numeric_limits<double>::infinity();
// NaN compares false with every number, so a plain test for a negative clock would let it through;
// it gets its own rows for that reason.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* Binding = "binding-a";

// Comparing the three values together lets a test for "nothing changed" also notice a generation
// that moved while phase and code stayed the same.
struct Snapshot {
    Phase state;
    std::int32_t lastCode;
    std::int64_t generation;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Of(const Gate& gate) { return {gate.State(), gate.LastCode(), gate.Generation()}; }

TEST(TapComplianceGate, StartsInactiveAndBeginStartsACheck) {
    Gate gate;
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Inactive, 0, 0}));
    EXPECT_EQ(gate.Begin(Binding, 10), 1);
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Checking, 0, 1}));
    ASSERT_TRUE(gate.Observe(1, Binding, 500));
    // A new Begin drops the approval of the earlier binding: the code returns to 0 and the phase
    // to Checking, under generation 2.
    EXPECT_EQ(gate.Begin("binding-b", 20), 2);
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Checking, 0, 2}));
}

struct BeginCase {
    const char* name;
    std::string binding;
    double now;
    bool passes;
};

class TapComplianceGateBegin : public testing::TestWithParam<BeginCase> {};

// The gate is first brought to Allowed with code 500 and generation 1, a state that a refused
// Begin must leave as it is. Bad bindings and bad clocks share one error code here, while
// SetForeground has a separate one for its clock.
TEST_P(TapComplianceGateBegin, RefusesBadBindingsAndClocksAndLeavesTheGateAlone) {
    Gate gate;
    gate.Begin(Binding, 1);
    ASSERT_TRUE(gate.Observe(1, Binding, 500));
    const std::string code = ArgumentCode([&] { gate.Begin(GetParam().binding, GetParam().now); });
    if (GetParam().passes) {
        EXPECT_EQ(code, "");
        EXPECT_EQ(Of(gate), (Snapshot{Phase::Checking, 0, 2}));
    } else {
        EXPECT_EQ(code, "tap_compliance_binding_invalid");
        EXPECT_EQ(Of(gate), (Snapshot{Phase::Allowed, 500, 1}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TapComplianceGateBegin,
    testing::Values(BeginCase{"ordinary", "b", 0, true}, BeginCase{"length_160", std::string(160, 'b'), 5, true},
                    // 160 characters of which each takes two UTF-8 bytes.
                    BeginCase{"length_160_non_ascii",
                              [] {
                                  std::string text;
                                  // This text is 320 bytes long and passes, while 161 plain
                                  // letters are refused: the limit counts characters, not bytes.
                                  for (int i = 0; i < 160; ++i) text += "\xC3\xA9";
                                  return text;
                              }(),
                              5, true},
                    BeginCase{"empty", "", 5, false}, BeginCase{"length_161", std::string(161, 'b'), 5, false},
                    BeginCase{"not_utf8", "b\xFF", 5, false}, BeginCase{"negative_clock", "b", -0.5, false},
                    BeginCase{"infinite_clock", "b", Infinity, false}, BeginCase{"nan_clock", "b", NaN, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ObserveCase {
    std::int32_t code;
    bool foreground;
    Phase phase;
};

class TapComplianceGateObserve : public testing::TestWithParam<ObserveCase> {};

TEST_P(TapComplianceGateObserve, AppliesTheOfficialCode) {
    Gate gate;
    // The switch comes before Begin because a later one would restart the check and make the
    // generation returned by Begin stale.
    if (!GetParam().foreground) gate.SetForeground(false, 0);
    const std::int64_t generation = gate.Begin(Binding, 1);
    EXPECT_TRUE(gate.Observe(generation, Binding, GetParam().code));
    EXPECT_EQ(Of(gate), (Snapshot{GetParam().phase, GetParam().code, generation}));
}

// Code 500 allows play only in the foreground. The end codes 1000 and 1001 lead to Ended, the
// latter here even in the background, and the remaining codes block. In each row the code stays
// readable as LastCode.
INSTANTIATE_TEST_SUITE_P(Codes, TapComplianceGateObserve,
                         testing::Values(ObserveCase{500, true, Phase::Allowed},
                                         ObserveCase{500, false, Phase::Blocked}, ObserveCase{1000, true, Phase::Ended},
                                         ObserveCase{1001, false, Phase::Ended},
                                         ObserveCase{1200, true, Phase::Blocked}, ObserveCase{7, true, Phase::Blocked},
                                         ObserveCase{100000, true, Phase::Blocked}));

TEST(TapComplianceGate, ObserveRefusesAnythingButTheCurrentCheck) {
    Gate gate;
    // Generation 0 is what a fresh gate reports, so a matching number is not enough: without a
    // Begin the answer is refused, with or without a binding.
    EXPECT_FALSE(gate.Observe(0, "", 500)) << "no check has begun";
    EXPECT_FALSE(gate.Observe(0, Binding, 500));
    const std::int64_t first = gate.Begin(Binding, 1);
    // Both checks use the same binding, so only the generation can tell an answer to the first
    // from one to the second.
    const std::int64_t second = gate.Begin(Binding, 2);
    EXPECT_FALSE(gate.Observe(first, Binding, 500)) << "stale generation";
    EXPECT_FALSE(gate.Observe(second, "binding-b", 500)) << "another binding";
    EXPECT_FALSE(gate.Observe(second, "", 500));
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Checking, 0, second}));

    // Generation and binding still match after this, yet the approval that follows is refused;
    // otherwise a late 500 could reopen play that has ended.
    ASSERT_TRUE(gate.Observe(second, Binding, 1001));
    EXPECT_FALSE(gate.Observe(second, Binding, 500)) << "ended";
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Ended, 1001, second}));
}

TEST(TapComplianceGate, EndDropsTheBindingUntilTheNextBegin) {
    Gate gate;
    gate.Begin(Binding, 1);
    gate.End();
    // End moves the generation from 1 to 2, so the next line asks with the current number and is
    // refused because of the phase, not because it is stale.
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Ended, 1000, 2}));
    EXPECT_FALSE(gate.Observe(2, Binding, 500));

    // A foreground change does not leave Ended either.
    gate.SetForeground(false, 2);
    gate.SetForeground(true, 3);
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Ended, 1000, 4}));

    EXPECT_EQ(gate.Begin(Binding, 4), 5);
    EXPECT_TRUE(gate.Observe(5, Binding, 500));
    EXPECT_EQ(gate.State(), Phase::Allowed);
}

TEST(TapComplianceGate, EverySwitchOfForegroundRestartsTheCheck) {
    Gate gate;
    const std::int64_t generation = gate.Begin(Binding, 1);
    ASSERT_TRUE(gate.Observe(generation, Binding, 500));

    gate.SetForeground(true, 2);  // no switch
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Allowed, 500, generation}));

    gate.SetForeground(false, 3);
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Checking, 0, generation + 1}));
    EXPECT_FALSE(gate.Observe(generation, Binding, 500)) << "an answer to the check before the switch";
    // Observe returns true because the code was applied, not because play is allowed: in the
    // background a 500 leaves the gate Blocked.
    ASSERT_TRUE(gate.Observe(generation + 1, Binding, 500));
    EXPECT_EQ(gate.State(), Phase::Blocked) << "approval in the background";

    // Returning does not revive the approval given before the switch; a new one has to arrive
    // under the new generation.
    gate.SetForeground(true, 4);
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Checking, 0, generation + 2}));
    ASSERT_TRUE(gate.Observe(generation + 2, Binding, 500));
    EXPECT_EQ(gate.State(), Phase::Allowed);
}

TEST(TapComplianceGate, ForegroundWithoutACheckOnlyCountsTheGeneration) {
    Gate gate;
    // No check has begun, so there is nothing to restart and the phase stays Inactive, but the
    // switch still raises the generation to 1.
    gate.SetForeground(false, 1);
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Inactive, 0, 1}));
}

TEST(TapComplianceGate, SetForegroundRefusesBadClocks) {
    for (const double now : {-1.0, Infinity, NaN}) {
        Gate gate;
        gate.Begin(Binding, 1);
        // The clock is refused before anything changes. The gate is thus still in the foreground,
        // which makes the second call below one that would switch nothing.
        EXPECT_EQ(ArgumentCode([&] { gate.SetForeground(false, now); }), "tap_compliance_clock_invalid");
        EXPECT_EQ(Of(gate), (Snapshot{Phase::Checking, 0, 1}));
        // Even a call that would change nothing is refused.
        EXPECT_EQ(ArgumentCode([&] { gate.SetForeground(true, now); }), "tap_compliance_clock_invalid");
    }
}

// The limit is inclusive: a check begun at 100 still runs at 159.999 and is blocked at 160.
// Blocking raises the generation to 2, which is why the answer for generation 1 comes too late.
TEST(TapComplianceGate, ACheckBecomesOverdueAfterSixtySecondsInTheForeground) {
    Gate gate;
    gate.Begin(Binding, 100);
    gate.Tick(159.999);
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Checking, 0, 1}));
    gate.Tick(160);
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Blocked, 1200, 2}));
    EXPECT_FALSE(gate.Observe(1, Binding, 500)) << "too late for the overdue check";
    gate.Tick(1000);
    EXPECT_EQ(gate.Generation(), 2) << "only a running check is blocked";
}

TEST(TapComplianceGate, InTheBackgroundACheckNeverBecomesOverdue) {
    Gate gate;
    gate.SetForeground(false, 0);
    gate.Begin(Binding, 100);
    gate.Tick(100000);
    EXPECT_EQ(gate.State(), Phase::Checking);

    // Back in the foreground, the window counts from the return.
    gate.SetForeground(true, 100000);
    gate.Tick(100059);
    EXPECT_EQ(gate.State(), Phase::Checking);
    gate.Tick(100060);
    // Generation 4 adds up from the switch to the background, Begin, the return and the block.
    EXPECT_EQ(Of(gate), (Snapshot{Phase::Blocked, 1200, 4}));
}

TEST(TapComplianceGate, ABadClockBlocksARunningCheckAtOnce) {
    for (const double now : {-1.0, Infinity, NaN}) {
        Gate gate;
        // No time window runs in the background, so the block below can come only from the bad
        // clock. Unlike SetForeground, Tick does not throw on such a value but blocks the check.
        gate.SetForeground(false, 0);
        gate.Begin(Binding, 1);
        gate.Tick(now);
        EXPECT_EQ(Of(gate), (Snapshot{Phase::Blocked, 1200, 3}));
    }
}

struct AllowsCase {
    const char* name;
    bool foreground;
    std::int32_t code;  // observed after Begin; 0 for none
    bool admission;
    bool paymentLimit;
    bool gameplay;
    bool payment;
};

class TapComplianceGateAllows : public testing::TestWithParam<AllowsCase> {};

TEST_P(TapComplianceGateAllows, NeedsTheForegroundAnAllowedCheckAndTheServer) {
    const AllowsCase& c = GetParam();
    Gate gate;
    const std::int64_t generation = gate.Begin(Binding, 1);
    if (c.code != 0) gate.Observe(generation, Binding, c.code);
    // Switching after the approval restarts the check, so the "background" row asks a gate that is
    // Checking again, not one that observed 500 in the background.
    if (!c.foreground) gate.SetForeground(false, 2);
    EXPECT_EQ(gate.AllowsGameplay(c.admission), c.gameplay);
    EXPECT_EQ(gate.AllowsPayment(c.admission, c.paymentLimit), c.payment);
}

// Payment needs all that gameplay needs and the payment limit as well: with the limit refused,
// gameplay stays true and payment is false, while a missing admission refuses both.
INSTANTIATE_TEST_SUITE_P(Table, TapComplianceGateAllows,
                         testing::Values(AllowsCase{"allowed", true, 500, true, true, true, true},
                                         AllowsCase{"payment_limit", true, 500, true, false, true, false},
                                         AllowsCase{"no_admission", true, 500, false, true, false, false},
                                         AllowsCase{"checking", true, 0, true, true, false, false},
                                         AllowsCase{"blocked", true, 7, true, true, false, false},
                                         AllowsCase{"ended", true, 1000, true, true, false, false},
                                         AllowsCase{"background", false, 500, true, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tessaforge
