#pragma once

// The local play-time gate of a TapTap player.
//
// The app's native side runs TapTap's compliance checks (play time and
// real-name verification) and reports their outcomes as official codes. The
// gate turns those codes into a local yes or no for play, under two rules
// that keep a silent or confused native side from letting play go on:
//  - every check has a window of 60 seconds in the foreground; a check that
//    is still running when the window closes blocks play with code 1200;
//  - every switch between background and foreground restarts the check, so a
//    player who comes back must be confirmed again.
//
// Every outcome is tied to the generation it was asked for: Begin, each
// change of foreground, each block by Tick and End start a new generation,
// and an outcome observed for an older one is refused.
//
// Times are seconds of a monotonic clock that the caller supplies; the gate
// never reads a clock of its own. Not thread-safe: one thread uses it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tessaforge {

class NativeTapComplianceGate final {
public:
    enum class Phase : std::int32_t { Inactive = 0, Checking = 1, Allowed = 2, Blocked = 3, Ended = 4 };

    // Official codes and the gate's own.
    static constexpr std::int32_t PlayAllowedCode = 500;
    static constexpr std::int32_t EndedCode = 1000;
    static constexpr std::int32_t ExitedCode = 1001;
    static constexpr std::int32_t CheckFailedCode = 1200;

    static constexpr double CheckWindowSeconds = 60;
    // In UTF-16 code units, the way the native side counts.
    static constexpr std::size_t MaxBindingLength = 160;

    static constexpr std::string_view BindingInvalidCode = "tap_compliance_binding_invalid";
    static constexpr std::string_view ClockInvalidCode = "tap_compliance_clock_invalid";

    // Starts a check under `sessionBinding` at `now`: Checking, no code, and a
    // deadline one window ahead. Returns the new generation. Throws
    // std::invalid_argument("tap_compliance_binding_invalid") for an empty
    // binding, one longer than MaxBindingLength or not UTF-8, or a clock value
    // that is negative or not finite; the gate is then unchanged.
    std::int64_t Begin(std::string_view sessionBinding, double now);

    // Applies an official code to the check of generation `epoch` under
    // `sessionBinding`: 1000 and 1001 end the gate, 500 allows play in the
    // foreground (and blocks it in the background), every other code blocks.
    // Returns false and changes nothing when the generation or the binding is
    // not the current one, or the gate has ended.
    bool Observe(std::int64_t epoch, std::string_view sessionBinding, std::int32_t officialCode);

    // Tells the gate the app went to the foreground (true) or the background
    // (false). A real switch starts a new generation and, while a check is
    // bound and the gate has not ended, restarts the check at `now`. Throws
    // std::invalid_argument("tap_compliance_clock_invalid") for a clock value
    // that is negative or not finite.
    void SetForeground(bool active, double now);

    // Blocks a running check with 1200 once its window has closed in the
    // foreground, or at once for a clock value that is negative or not finite.
    // In the background a check never becomes overdue.
    void Tick(double now);

    bool AllowsGameplay(bool serverAdmissionCurrent) const;
    bool AllowsPayment(bool serverAdmissionCurrent, bool officialPaymentLimitAllows) const;

    // Ends the gate with 1000 and drops its binding; only Begin leaves Ended.
    void End();

    Phase State() const noexcept { return state_; }
    // The last official code applied, or 1000 after End, 1200 after a failed or
    // overdue check; 0 while a check is running.
    std::int32_t LastCode() const noexcept { return lastCode_; }
    std::int64_t Generation() const noexcept { return generation_; }

private:
    // Finite and not negative: the only clock values the gate trusts.
    static bool Finite(double value);

    void Restart(double now);

    Phase state_ = Phase::Inactive;
    std::int32_t lastCode_ = 0;
    std::int64_t generation_ = 0;
    std::optional<std::string> binding_;
    bool foreground_ = true;
    double deadline_ = 0;
};

}  // namespace Tessaforge
