#pragma once
// What the request channel's tests share: the providers' keys and one request sent through
// the scripted native side, with its outcome recorded.

#include <gmock/gmock.h>

#include <string>

#include "native_bridge/channel/NativeClientRequestBook.h"
#include "tests/native_bridge/support/ScriptedNativeSide.h"

namespace Tessaforge::ChannelSteps {

using Json = Platform::Json::Value;
using Platform::Json::Parse;
using testing::ElementsAre;
using Testing::NativeAnswer;
using Testing::NativeOutcome;
using Testing::NativeRequest;
using Testing::ScriptedNativeSide;

inline constexpr const char* AccountCn = "native_account_cn";
inline constexpr const char* PaymentCn = "native_payment_cn";

inline void Ignore(const std::string&) {}
inline void IgnoreResult(const Json&) {}

// Sends one account request and returns its outcome record.
inline NativeOutcome Send(ScriptedNativeSide& side, const std::string& method, Json payload = Json::object()) {
    NativeOutcome outcome;
    side.Channel().Invoke(method, std::move(payload), outcome.Success(), outcome.Failure());
    return outcome;
}

inline NativeOutcome SendTo(ScriptedNativeSide& side, const std::string& provider, const std::string& method,
                            Json payload = Json::object()) {
    NativeOutcome outcome;
    side.Channel().InvokeProvider(provider, method, std::move(payload), outcome.Success(), outcome.Failure());
    return outcome;
}

inline Json AccountRequest(Json operation) {
    Json payload = Json::object();
    payload["operation"] = std::move(operation);
    payload["body"] = Json::object();
    payload["accessToken"] = "at";
    return payload;
}

}  // namespace Tessaforge::ChannelSteps
