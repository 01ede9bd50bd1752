#pragma once

// ASCII text rules that never depend on the process's locale (which a game
// module may set): letters are told by their codes, so a name or a key from
// outside compares the same on every machine. Bytes outside ASCII are never
// letters here.

#include <string>
#include <string_view>

namespace Platform::Json {

// `c` in lower case when it is an ASCII capital; every other byte unchanged.
constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with its ASCII capitals in lower case.
std::string ToLowerAscii(std::string text);

// Equal when ASCII letters are compared without regard to case.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace Platform::Json
