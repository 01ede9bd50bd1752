#include "native_bridge/compliance/NativeTapLifecycleState.h"

#include <array>
#include <exception>
#include <stdexcept>

#include <openssl/evp.h>

#include "native_bridge/protocol/InvalidOperationError.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "native_bridge/protocol/ProtocolPatterns.h"
#include "platform/json/Utf8.h"

namespace Tessaforge {

namespace {

using Platform::Json::Value;
using Phase = NativeTapComplianceGate::Phase;

constexpr std::string_view MessageInvalidCode = "tap_lifecycle_message_invalid";
constexpr std::size_t MessageMembers = 9;

void Require(bool condition) {
    if (!condition) throw InvalidOperationError(std::string(MessageInvalidCode));
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A GUID in its hyphenated 8-4-4-4-12 form, hexadecimal digits of either
// case, other than the nil GUID.
bool IsBindingGuid(std::string_view text) {
    if (text.size() != 36) return false;
    bool nonZero = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!IsHexDigit(c)) {
            return false;
        } else if (c != '0') {
            nonZero = true;
        }
    }
    return nonZero;
}

// The lower-case hexadecimal SHA-256 of the identifier's bytes: how the
// native side names the session a message belongs to without repeating the
// identifier itself.
std::string SessionHash(std::string_view sessionId) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(sessionId.data(), sessionId.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(Digits[digest[i] >> 4]);
        hex.push_back(Digits[digest[i] & 0x0f]);
    }
    return hex;
}

bool IsEndCode(std::int64_t code) {
    return code == NativeTapComplianceGate::EndedCode || code == NativeTapComplianceGate::ExitedCode;
}

}  // namespace

std::string NativeTapLifecycleState::Text(const Value& value, std::string_view key) {
    return NativeTolvexGameProtocol::Text(value, key);
}

std::int64_t NativeTapLifecycleState::Integer(const Value& value, std::string_view key) {
    return NativeTolvexGameProtocol::Integer(value, key);
}

bool NativeTapLifecycleState::LocallyAllowed() const {
    return tapAccount_ && binding_.has_value() && observedHash_ == expectedHash_ &&
           observedGeneration_ == expectedGeneration_ && gate_.AllowsGameplay(true);
}

bool NativeTapLifecycleState::Waiting() const { return tapAccount_ && gate_.State() == Phase::Checking; }

void NativeTapLifecycleState::Retire() {
    if (!binding_) return;
    retired_.insert(*binding_);
    binding_.reset();
}

bool NativeTapLifecycleState::Apply(std::string_view raw, double now) {
    try {
        return Read(raw, now);
    } catch (const std::exception&) {
        // Whatever went wrong on the way (a refused shape, a clock the gate
        // does not trust) leaves the bound player without a trustworthy check.
        Invalidate();
        return false;
    }
}

void NativeTapLifecycleState::Invalidate() {
    if (!tapAccount_) return;
    waiting_ = false;
    restrictionCode_ = NativeTapComplianceGate::CheckFailedCode;
    gate_.Observe(gate_.Generation(), binding_.value_or(std::string()), NativeTapComplianceGate::CheckFailedCode);
}

bool NativeTapLifecycleState::Read(std::string_view raw, double now) {
    if (raw.empty()) {
        // Nothing to report is normal before a TapTap sign-in and a fault after.
        Require(!tapAccount_);
        return false;
    }
    // A UTF-16 code unit takes at most three UTF-8 bytes, so a longer text
    // cannot be within the limit and need not be decoded.
    Require(raw.size() <= 3 * MaxMessageLength);
    const auto length = Platform::Json::Utf16Length(raw);
    Require(length && *length <= MaxMessageLength);

    // Every member is a scalar: nesting of any depth is already a wrong shape.
    const Value message = Platform::Json::Parse(raw, {.MaxBytes = 3 * MaxMessageLength, .MaxDepth = 2});
    Require(message.is_object() && message.size() == MessageMembers);
    Require(Text(message, "schema") == Schema);
    Require(Text(message, "provider") == Provider);
    const auto serverVerified = message.find("serverVerified");
    Require(serverVerified != message.end() && serverVerified->is_boolean() && !serverVerified->get<bool>());
    const auto localAllowedMember = message.find("localAllowed");
    Require(localAllowedMember != message.end() && localAllowedMember->is_boolean());
    const bool localAllowed = localAllowedMember->get<bool>();

    const std::string binding = Text(message, "binding");
    const std::string sessionHash = Text(message, "sessionHash");
    const std::int64_t sequence = Integer(message, "sequence");
    const std::int64_t code = Integer(message, "code");
    const std::int64_t sessionGeneration = Integer(message, "sessionGeneration");

    // Stale or repeated: the native side may resend, and that is no fault.
    if (sequence < 0 || sequence <= sequence_) return false;

    if (!tapAccount_ && binding.empty() && sessionHash.empty() && code == 0 && sessionGeneration == 0) {
        sequence_ = sequence;
        return false;
    }

    Require(IsBindingGuid(binding));
    Require(code >= 0 && code <= MaxCode);
    Require(ProtocolPatterns::Matches(sessionHash, ProtocolPatterns::LowerHex64()));
    Require(sessionGeneration >= 1 && sessionGeneration <= MaxSessionGeneration);

    // A message for another session (an earlier sign-in, say) is not ours to
    // act on.
    if (tapAccount_ && (sessionHash != expectedHash_ || sessionGeneration != expectedGeneration_)) return false;

    if (retired_.contains(binding) || (binding == binding_ && gate_.State() == Phase::Ended)) return false;

    if (binding != binding_) {
        // Only the start of a check may bring a new binding; an outcome under a
        // binding nobody started is not believed.
        if (code != 0 || localAllowed) return false;
        Retire();
        binding_ = binding;
        restrictionCode_ = 0;
    }

    observedHash_ = sessionHash;
    sequence_ = sequence;
    observedGeneration_ = sessionGeneration;

    if (code == 0) {
        Require(!localAllowed);
        gate_.Begin(*binding_, now);
        waiting_ = true;
        return true;
    }
    if (code == NativeTapComplianceGate::PlayAllowedCode) {
        Require(localAllowed);
        // An approval nobody waits for (one that arrived in the background,
        // say) is recorded but does not open the gate.
        if (!waiting_ && !LocallyAllowed()) return false;
        waiting_ = false;
        return gate_.Observe(gate_.Generation(), *binding_, NativeTapComplianceGate::PlayAllowedCode);
    }
    waiting_ = false;
    if (!IsEndCode(code) || restrictionCode_ == 0) restrictionCode_ = static_cast<std::int32_t>(code);
    return gate_.Observe(gate_.Generation(), *binding_, static_cast<std::int32_t>(code));
}

void NativeTapLifecycleState::BindAccount(std::string_view sessionId, std::int64_t sessionGeneration,
                                          std::string_view provider, double now) {
    if (provider == "password" || provider.empty()) {
        Reset();
        return;
    }
    if (provider != Provider) throw std::invalid_argument(std::string(ProviderInvalidCode));
    if (!NativeTolvexGameProtocol::IsId(sessionId) || sessionGeneration < 1 ||
        sessionGeneration > MaxSessionGeneration) {
        throw std::invalid_argument(std::string(SessionInvalidCode));
    }
    std::string hash = SessionHash(sessionId);

    tapAccount_ = true;
    expectedHash_ = hash;
    expectedGeneration_ = sessionGeneration;

    // The last recorded message already allowed play for this very session
    // (a refresh of the same sign-in): no new check is needed.
    if (LocallyAllowed()) {
        waiting_ = false;
        return;
    }
    // A binding of another session's check must not carry over.
    if (observedHash_ != hash) Retire();
    gate_.Begin(binding_ ? *binding_ : hash, now);
    waiting_ = true;
}

void NativeTapLifecycleState::SetForeground(bool active, double now) {
    gate_.SetForeground(active, now);
    // Coming back, the native side must confirm again; an approval that lands
    // in the background is not waited for.
    if (tapAccount_) waiting_ = active;
}

void NativeTapLifecycleState::Tick(double now) {
    gate_.Tick(now);
    if (tapAccount_ && gate_.State() == Phase::Blocked &&
        gate_.LastCode() == NativeTapComplianceGate::CheckFailedCode) {
        waiting_ = false;
        restrictionCode_ = NativeTapComplianceGate::CheckFailedCode;
    }
}

void NativeTapLifecycleState::Reset() {
    Retire();
    expectedHash_.reset();
    waiting_ = false;
    tapAccount_ = false;
    expectedGeneration_ = 0;
    restrictionCode_ = 0;
    gate_.End();
}

}  // namespace Tessaforge
