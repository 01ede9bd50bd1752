#pragma once

// ASCII text rules that never depend on the process's locale (which a game
// module may set): letters, blanks and digits are told by their codes, so a
// name, a key or a number from outside reads the same on every machine. Bytes
// outside ASCII are never letters, blanks or digits here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Json {

// `c` in lower case when it is an ASCII capital; every other byte unchanged.
constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with its ASCII capitals in lower case.
std::string ToLowerAscii(std::string text);

// Equal when ASCII letters are compared without regard to case.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// A decimal integer: blanks (space, tab, line feed, vertical tab, form feed,
// carriage return) around it allowed, one optional sign, then at least one
// digit. None for anything else and for a value outside the type.
std::optional<std::int64_t> ParseInt64(std::string_view text);
std::optional<std::int32_t> ParseInt32(std::string_view text);

}  // namespace Platform::Json
