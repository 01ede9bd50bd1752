#pragma once

// Binds the TapTap compliance gate to the current account session and feeds
// it with the native side's lifecycle messages.
//
// A lifecycle message is a JSON text of at most 1024 UTF-16 code units
// holding one object with exactly these nine members:
//   "schema"            "cn-taptap-lifecycle-v1"
//   "provider"          "taptap"
//   "serverVerified"    false: the gate is a local view, the game server keeps
//                       its own admission
//   "localAllowed"      false with code 0, true with code 500
//   "binding"           the native side's binding of its check: a hyphenated
//                       GUID that is not all zeros
//   "sequence"          an integer that grows with every message
//   "code"              0 (a check started), 500 (play allowed), 1000 or 1001
//                       (ended), anything else up to 100000 restricts play
//   "sessionHash"       the session hash of the session it belongs to
//   "sessionGeneration" that session's generation, 1 to 2147483647
// The session hash is the lower-case hexadecimal SHA-256 of the session
// identifier's UTF-8 bytes. The empty message (empty binding and hash, code
// and generation 0) only moves the sequence on while no TapTap account is
// bound.
//
// Each message is either applied, ignored (stale, repeated, for another
// session, for a retired binding) or invalid. While a TapTap account is bound
// an invalid message restricts play with 1200, because a native side that
// speaks nonsense cannot vouch for the player. Bindings that were given up
// are retired and never accepted again, and sequence numbers must keep
// growing across sign-ins for the life of the state, so that no message of an
// earlier session can be replayed into a later one.
//
// Times are seconds of the caller's monotonic clock. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "native_bridge/compliance/NativeTapComplianceGate.h"
#include "platform/json/Json.h"

namespace Tessaforge {

class NativeTapLifecycleState final {
public:
    static constexpr std::size_t MaxMessageLength = 1024;
    static constexpr std::string_view Schema = "cn-taptap-lifecycle-v1";
    static constexpr std::string_view Provider = "taptap";
    static constexpr std::int64_t MaxCode = 100000;
    static constexpr std::int64_t MaxSessionGeneration = 2147483647;

    static constexpr std::string_view ProviderInvalidCode = "tap_account_provider_invalid";
    static constexpr std::string_view SessionInvalidCode = "tap_account_session_invalid";

    // Applies one lifecycle message. True when it started a check or an
    // outcome reached the gate; false when it was ignored, invalid, or an
    // approval that nothing was waiting for. Never throws for bad input.
    bool Apply(std::string_view raw, double now);

    // Binds the state to a new account session. "taptap" starts a check (60
    // seconds in the foreground) unless the last recorded message already
    // allowed play for this very session; "password" and the empty provider
    // reset the state. Throws std::invalid_argument with
    // "tap_account_provider_invalid" for any other provider, and
    // "tap_account_session_invalid" for a TapTap session whose identifier is
    // not of the identifier form or whose generation lies outside 1 to
    // 2147483647.
    void BindAccount(std::string_view sessionId, std::int64_t sessionGeneration, std::string_view provider, double now);

    // The app went to the foreground or the background; the check restarts.
    void SetForeground(bool active, double now);
    // Called every frame; an overdue check restricts play with 1200.
    void Tick(double now);
    // Drops the account: the binding is retired and the gate ended. Sequence,
    // retired bindings and the last recorded session are kept.
    void Reset();

    // A TapTap account is bound.
    bool Active() const noexcept { return tapAccount_; }
    // The bound TapTap session may play now, as far as this device knows.
    bool LocallyAllowed() const;
    // A check for the bound TapTap session is running.
    bool Waiting() const;
    // 0 while nothing restricts play, else the code that restricted or ended it.
    std::int32_t RestrictionCode() const noexcept { return restrictionCode_; }

    // The gate, for reading its phase and codes.
    const NativeTapComplianceGate& Gate() const noexcept { return gate_; }

private:
    // The member `key` as a JSON string; InvalidOperationError otherwise.
    static std::string Text(const Platform::Json::Value& value, std::string_view key);
    // The member `key` as a JSON integer (never a fraction or an exponent);
    // InvalidOperationError otherwise.
    static std::int64_t Integer(const Platform::Json::Value& value, std::string_view key);

    // Apply without the invalid outcome: throws for an invalid message.
    bool Read(std::string_view raw, double now);
    void Invalidate();
    void Retire();

    NativeTapComplianceGate gate_;
    std::unordered_set<std::string> retired_;
    std::optional<std::string> binding_;
    std::int64_t sequence_ = -1;
    bool waiting_ = false;
    bool tapAccount_ = false;
    std::optional<std::string> expectedHash_;
    std::optional<std::string> observedHash_;
    std::int64_t expectedGeneration_ = 0;
    std::int64_t observedGeneration_ = 0;
    std::int32_t restrictionCode_ = 0;
};

}  // namespace Tessaforge
