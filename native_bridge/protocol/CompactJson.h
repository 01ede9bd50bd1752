#pragma once

// The bridge's one JSON writer. Every JSON text the bridge sends, measures,
// copies or compares is written in this compact form:
//  - no whitespace; members in insertion order, elements in order;
//  - texts (names too) in double quotes: '"' and '\' behind a backslash;
//    U+0008, U+0009, U+000A, U+000C and U+000D as \b \t \n \f \r; every other
//    UTF-16 code unit from U+0020 to U+007E as it is ('/' is not escaped);
//    every remaining code unit, each half of a surrogate pair separately, as
//    \u and four upper-case hexadecimal digits (so "é" is \u00E9);
//  - integers in plain decimal; true, false, null;
//  - fractional numbers in their shortest round-trip digits (exponent form
//    "1E+20" below 0.0001 and from 1E+15 on), with ".0" added when the text holds
//    neither "." nor "E".
// The text is pure ASCII, so its size in bytes is its size in characters,
// and byte limits measured on it do not depend on the content's script.

#include <stdexcept>
#include <string>

#include "platform/json/Json.h"

namespace Tessaforge {

// Thrown when a value cannot be written: a text that is not valid UTF-8, a
// number that is not finite, a binary or discarded value, or nesting deeper
// than Platform::Json::DefaultMaxDepth.
class CompactJsonError : public std::runtime_error {
public:
    explicit CompactJsonError(const std::string& message) : std::runtime_error(message) {}
};

struct CompactJson {
    CompactJson() = delete;

    // The compact text of `value`.
    static std::string Write(const Platform::Json::Value& value);

    // A deep copy: the compact text read back. The copy shares nothing with
    // `value` and holds exactly what a peer reading the text would see.
    static Platform::Json::Value Copy(const Platform::Json::Value& value);

    // Whether the two values have the same compact text.
    static bool Equal(const Platform::Json::Value& left, const Platform::Json::Value& right);
};

}  // namespace Tessaforge
