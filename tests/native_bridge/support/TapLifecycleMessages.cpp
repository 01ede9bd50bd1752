#include "tests/native_bridge/support/TapLifecycleMessages.h"

#include <utility>

#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"

namespace Tessaforge::Testing {

namespace {

Json Message(std::int64_t sequence, std::int64_t code, bool localAllowed, std::string_view binding,
             std::string sessionHash, std::int64_t sessionGeneration) {
    Json message = Json::object();
    message["schema"] = "cn-taptap-lifecycle-v1";
    message["provider"] = "taptap";
    message["serverVerified"] = false;
    message["localAllowed"] = localAllowed;
    message["binding"] = std::string(binding);
    message["sequence"] = sequence;
    message["code"] = code;
    message["sessionHash"] = std::move(sessionHash);
    message["sessionGeneration"] = sessionGeneration;
    return message;
}

}  // namespace

TapLifecycleMessages::TapLifecycleMessages(std::string sessionId, std::int64_t sessionGeneration,
                                           std::int64_t firstSequence)
    : sessionId_(std::move(sessionId)), sessionGeneration_(sessionGeneration), nextSequence_(firstSequence) {}

std::string TapLifecycleMessages::SessionHash(std::string_view sessionId) {
    return NativeDocumentFactory::Sha256(sessionId);
}

std::string TapLifecycleMessages::DefaultSessionId() { return NativeTestIds::Session; }

Json TapLifecycleMessages::Document(std::int64_t code, bool localAllowed, std::string_view binding) {
    return Message(nextSequence_++, code, localAllowed, binding, SessionHash(sessionId_), sessionGeneration_);
}

Json TapLifecycleMessages::EmptyDocument() { return Message(nextSequence_++, 0, false, "", "", 0); }

std::string TapLifecycleMessages::Text(const Json& document) { return CompactJson::Write(document); }

}  // namespace Tessaforge::Testing
