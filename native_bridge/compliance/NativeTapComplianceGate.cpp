/*
 * Moves one compliance check through its phases and answers play and payment questions from the
 * phase it has reached. Begin and SetForeground arm the check through Restart; Observe or Tick
 * then settles it. The binding outlives a block, so a later foreground switch can arm the same
 * check again.
 */
#include "native_bridge/compliance/NativeTapComplianceGate.h"

#include <cmath>
#include <stdexcept>

#include "platform/json/Utf8.h"

namespace Tessaforge {

bool NativeTapComplianceGate::Finite(double value) { return std::isfinite(value) && value >= 0; }

void NativeTapComplianceGate::Restart(double now) {
    state_ = Phase::Checking;
    lastCode_ = 0;
    deadline_ = now + CheckWindowSeconds;
}

std::int64_t NativeTapComplianceGate::Begin(std::string_view sessionBinding, double now) {
    const auto length = Platform::Json::Utf16Length(sessionBinding);
    if (sessionBinding.empty() || !length || *length > MaxBindingLength || !Finite(now)) {
        throw std::invalid_argument(std::string(BindingInvalidCode));
    }
    binding_ = std::string(sessionBinding);
    ++generation_;
    Restart(now);
    return generation_;
}

bool NativeTapComplianceGate::Observe(std::int64_t epoch, std::string_view sessionBinding, std::int32_t officialCode) {
    // An accepted code leaves the generation as it is, so a further code for the same check can
    // still turn Allowed into Blocked, until the phase is Ended.
    if (epoch != generation_ || !binding_ || *binding_ != sessionBinding || state_ == Phase::Ended) return false;
    lastCode_ = officialCode;
    if (officialCode == EndedCode || officialCode == ExitedCode) {
        state_ = Phase::Ended;
    } else if (officialCode == PlayAllowedCode) {
        // An approval that lands while the app is in the background does not
        // count for the player who comes back: the return restarts the check.
        state_ = foreground_ ? Phase::Allowed : Phase::Blocked;
    } else {
        state_ = Phase::Blocked;
    }
    return true;
}

void NativeTapComplianceGate::SetForeground(bool active, double now) {
    if (!Finite(now)) throw std::invalid_argument(std::string(ClockInvalidCode));
    if (active == foreground_) return;
    foreground_ = active;
    ++generation_;
    if (binding_ && state_ != Phase::Ended) Restart(now);
}

void NativeTapComplianceGate::Tick(double now) {
    if (state_ != Phase::Checking) return;
    // With Begin at 10 the deadline is 70: a tick at 69.9 returns, one at 70 blocks. A NaN clock
    // fails Finite and blocks even in the background.
    if (Finite(now) && !(foreground_ && now >= deadline_)) return;
    // Moving the generation on makes Observe refuse a late approval that still carries the overdue
    // check's epoch.
    ++generation_;
    state_ = Phase::Blocked;
    lastCode_ = CheckFailedCode;
}

bool NativeTapComplianceGate::AllowsGameplay(bool serverAdmissionCurrent) const {
    return foreground_ && state_ == Phase::Allowed && serverAdmissionCurrent;
}

bool NativeTapComplianceGate::AllowsPayment(bool serverAdmissionCurrent, bool officialPaymentLimitAllows) const {
    return AllowsGameplay(serverAdmissionCurrent) && officialPaymentLimitAllows;
}

void NativeTapComplianceGate::End() {
    binding_.reset();
    ++generation_;
    state_ = Phase::Ended;
    lastCode_ = EndedCode;
}

}  // namespace Tessaforge
