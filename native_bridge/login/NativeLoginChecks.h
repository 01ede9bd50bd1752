#pragma once

// Small helpers the steps of the login share for checking what the native
// side answered and for building their requests. Internal to the login.

#include <string>
#include <utility>

#include "native_bridge/protocol/InvalidOperationError.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "native_bridge/protocol/NativeTolvexGameTarget.h"
#include "platform/json/Json.h"

namespace Tessaforge::NativeLoginChecks {

// Runs a check that may throw; whether it passed and gave true. Every step
// turns whatever went wrong into its own code, so the kind of error does not
// matter here.
template <typename Check>
bool Holds(Check&& check) {
    try {
        return std::forward<Check>(check)();
    } catch (...) {
        return false;
    }
}

// Throws the validators' error unless `condition` holds.
inline void Require(bool condition) {
    if (!condition) throw InvalidOperationError(std::string(NativeTolvexGameProtocol::InvalidCode));
}

// {"server_id": the target's server}: the body of every game request that
// names nothing but the server.
inline Platform::Json::Value ServerBody(const NativeTolvexGameTarget& target) {
    Platform::Json::Value body = Platform::Json::Value::object();
    body["server_id"] = target.ServerId();
    return body;
}

}  // namespace Tessaforge::NativeLoginChecks
