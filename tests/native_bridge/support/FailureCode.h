#pragma once

// What a call ended with, as one comparable text: "" when it returned, the
// code of an InvalidOperationError, "parse error" for the JSON reader's own
// error, "json value error" for the value tree's, or "unexpected: ..." for
// anything else. Lets tables of cases state the expected outcome as data.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "native_bridge/protocol/InvalidOperationError.h"
#include "platform/json/Json.h"

namespace Tessaforge::Testing {

inline constexpr const char* Passes = "";
inline constexpr const char* ResponseInvalid = "native_game_response_invalid";
inline constexpr const char* TargetInvalid = "native_game_target_invalid";
inline constexpr const char* ParseFailure = "parse error";
// The JSON value tree's own failure (nlohmann::json::exception): a lookup of
// an absent member, a value of the wrong type.
inline constexpr const char* JsonFailure = "json value error";

template <typename Call>
std::string FailureCode(Call&& call) {
    try {
        std::forward<Call>(call)();
        return Passes;
    } catch (const InvalidOperationError& error) {
        return std::string(error.Code());
    } catch (const Platform::Json::ParseError&) {
        return ParseFailure;
    } catch (const nlohmann::json::exception&) {
        return JsonFailure;
    } catch (const std::exception& error) {
        return std::string("unexpected: ") + error.what();
    }
}

// The same for calls whose refusals are argument errors
// (std::invalid_argument carrying a code): "" when the call returned, the
// code when it refused. Any other failure propagates.
template <typename Call>
std::string ArgumentCode(Call&& call) {
    try {
        std::forward<Call>(call)();
        return Passes;
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
}

}  // namespace Tessaforge::Testing
