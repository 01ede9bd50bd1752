// Feeds arbitrary lifecycle messages to a TapTap lifecycle state that is
// bound to a TapTap account session. The input is a script of lines: each
// line is one message for Apply, except the commands "#b" (to the
// background), "#f" (to the foreground), "#t" (thirty seconds pass and a
// frame ticks), "#r" (reset and sign in again), "#p" (a password sign-in,
// which drops the TapTap account) and "#s" (the TapTap session is bound
// again, as after a refresh). Apply must never throw, and after every
// step the state's answers must agree with one another; a crash, an escaped
// exception, a sanitizer report or a broken invariant is a finding.
//
// The bound session matches the seed corpus, so mutated seeds get past the
// session check to the binding and sequence rules.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "native_bridge/compliance/NativeTapLifecycleState.h"

namespace {

using Tessaforge::NativeTapComplianceGate;
using Tessaforge::NativeTapLifecycleState;
using Phase = NativeTapComplianceGate::Phase;

// Its session hash is 3828ba63caa804ddc8b60691013ea249531e5b3f565cd81beb8d384ff13d635f.
constexpr std::string_view SessionId = "02jr4w9m3n5p7q0s2t4v6x8y0d";

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void CheckInvariants(const NativeTapLifecycleState& state) {
    const NativeTapComplianceGate& gate = state.Gate();
    Check(!state.Waiting() || state.Active(), "waiting without a TapTap account");
    Check(!state.LocallyAllowed() || (state.Active() && gate.State() == Phase::Allowed),
          "play allowed without an allowing gate");
    Check(gate.State() != Phase::Checking || gate.LastCode() == 0, "a running check carries a code");
    Check(gate.State() != Phase::Allowed || gate.LastCode() == NativeTapComplianceGate::PlayAllowedCode,
          "allowed without the allowing code");
    Check(state.RestrictionCode() >= 0 && state.RestrictionCode() <= NativeTapLifecycleState::MaxCode,
          "restriction code out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    NativeTapLifecycleState state;
    double now = 0;
    state.BindAccount(SessionId, 1, "taptap", now);
    CheckInvariants(state);

    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        now += 1;

        if (line == "#b") {
            state.SetForeground(false, now);
        } else if (line == "#f") {
            state.SetForeground(true, now);
        } else if (line == "#t") {
            now += 30;
            state.Tick(now);
        } else if (line == "#r") {
            state.Reset();
            Check(!state.Active() && state.RestrictionCode() == 0, "reset left an account bound");
            state.BindAccount(SessionId, 1, "taptap", now);
        } else if (line == "#p") {
            state.BindAccount("", 0, "password", now);
            Check(!state.Active(), "a password sign-in left a TapTap account bound");
        } else if (line == "#s") {
            state.BindAccount(SessionId, 1, "taptap", now);
        } else {
            const std::int32_t before = state.RestrictionCode();
            const bool applied = state.Apply(line, now);
            // Only an applied message can lift a restriction: the start of a check
            // under a new binding.
            Check(applied || state.RestrictionCode() != 0 || before == 0, "an unapplied message lifted a restriction");
        }
        CheckInvariants(state);
    }
    return 0;
}
