#pragma once

#include <functional>
#include <string>

#include "platform/json/Json.h"

namespace Tessaforge {

// Receives the "result" object of a successful native answer. The value
// belongs to the channel and lives only for the call; keep a copy to hold it.
using NativeSuccess = std::function<void(const Platform::Json::Value& result)>;
// Receives the code that ended a native request.
using NativeFailure = std::function<void(const std::string& code)>;

// Sends one request on the account provider of the native request channel:
// (method, payload, success, failure). Exactly one of the two callbacks runs
// for every request. This is the only way the login reaches the channel, so it
// can be driven by a scripted native side in tests.
using NativeAccountInvoke = std::function<void(std::string method, Platform::Json::Value payload, NativeSuccess success,
                                               NativeFailure failure)>;

}  // namespace Tessaforge
