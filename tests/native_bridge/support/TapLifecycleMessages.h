#pragma once

// TapTap lifecycle messages as the native side sends them, for one account
// session: each message gets the next sequence number, so a test (or a
// scripted native side) writes the story of a check and the numbers follow.
//
//   TapLifecycleMessages tap;          // NativeTestIds::Session, generation 1
//   state.Apply(tap.Started(), now);   // code 0 under DefaultBinding
//   state.Apply(tap.Allowed(), now);   // code 500, "localAllowed" true

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/Json.h"

namespace Tessaforge::Testing {

using Json = Platform::Json::Value;

class TapLifecycleMessages {
public:
    static constexpr std::string_view DefaultBinding = "3f2b8c1e-6d4a-4e9b-a7c5-0b1d2e3f4a5b";
    static constexpr std::string_view OtherBinding = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

    explicit TapLifecycleMessages(std::string sessionId = DefaultSessionId(), std::int64_t sessionGeneration = 1,
                                  std::int64_t firstSequence = 1);

    // The lower-case hexadecimal SHA-256 of the identifier: the "sessionHash"
    // of its messages.
    static std::string SessionHash(std::string_view sessionId);
    static std::string DefaultSessionId();

    const std::string& SessionId() const { return sessionId_; }
    std::int64_t SessionGeneration() const { return sessionGeneration_; }
    // The sequence number the next message gets.
    std::int64_t NextSequence() const { return nextSequence_; }
    void SetNextSequence(std::int64_t sequence) { nextSequence_ = sequence; }

    // The nine-member document with the next sequence number; the number is
    // used up. Edit it (JsonEdit) and write it with Text() to break one member.
    Json Document(std::int64_t code, bool localAllowed, std::string_view binding = DefaultBinding);
    // The empty message (no binding, no session), with the next sequence.
    Json EmptyDocument();

    // The compact text of a document, as the native side sends it.
    static std::string Text(const Json& document);

    // Compact texts with the next sequence number.
    std::string Started(std::string_view binding = DefaultBinding) { return Text(Document(0, false, binding)); }
    std::string Allowed(std::string_view binding = DefaultBinding) { return Text(Document(500, true, binding)); }
    std::string Outcome(std::int64_t code, std::string_view binding = DefaultBinding) {
        return Text(Document(code, false, binding));
    }
    std::string Empty() { return Text(EmptyDocument()); }

private:
    std::string sessionId_;
    std::int64_t sessionGeneration_;
    std::int64_t nextSequence_;
};

}  // namespace Tessaforge::Testing
