#pragma once

// The JSON value tree of the shell and its one safe parser.
//
// Values are nlohmann::ordered_json: objects keep their members in the order
// they were read or inserted, and replacing a member keeps its position.
//
// Parse() is the only way outside text becomes a value. It guarantees:
//  - the text is well-formed UTF-8 (texts inside the tree are too, and hold
//    no unpaired surrogate);
//  - nesting is at most ParseOptions::MaxDepth containers deep, so the
//    recursive operations of the tree (copy, comparison, dump) stay far from
//    the stack's end;
//  - no object holds two members of the same name: a repeated name is how
//    two readers of one document come to disagree about what it says;
//  - nothing follows the root value, and comments are not JSON;
//  - the text holds no NUL byte anywhere (a NUL inside a text is written as the
//    escape \u0000, which is read);
//  - numbers: a number written without "." or exponent that fits a signed
//    64-bit integer is stored as value_t::number_integer; every other number
//    (fractions, exponents, whole numbers beyond the 64-bit range) is stored
//    as value_t::number_float. The parser never produces number_unsigned.
//
// Every refusal throws ParseError and nothing else (std::bad_alloc aside).
// Its message says what was wrong and where, never what the text contained,
// so it is safe to log even when the text carried a secret.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Platform::Json {

using Value = nlohmann::ordered_json;

// Deep enough for any document the shell reads, shallow enough that the
// tree's recursive operations cannot exhaust the stack.
inline constexpr std::size_t DefaultMaxDepth = 256;

struct ParseOptions {
    // The longest text accepted, in bytes; 0 means no bound.
    std::size_t MaxBytes = 0;
    // The deepest nesting of objects and arrays accepted ("[]" is depth 1).
    std::size_t MaxDepth = DefaultMaxDepth;
};

class ParseError : public std::runtime_error {
public:
    explicit ParseError(const std::string& message) : std::runtime_error(message) {}
};

// Reads one JSON text into a value tree under the rules above.
Value Parse(std::string_view text, const ParseOptions& options = {});

// The value as a signed 64-bit integer when it is an integer of the tree
// (number_integer, or a number_unsigned that fits, as built by code rather
// than read); nothing for every other value, fractional numbers included.
std::optional<std::int64_t> IntegerValue(const Value& value);

}  // namespace Platform::Json
