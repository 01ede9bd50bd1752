#pragma once

// UTF-8 helpers for texts that come from outside. Texts are UTF-8 in memory,
// but several formats count or escape UTF-16 code units, so these functions
// decode strictly: overlong forms, encoded surrogates, code points above
// U+10FFFF and truncated sequences all count as invalid.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Json {

// Decodes the code point that starts at `pos` and moves `pos` past it; nothing
// (and `pos` unchanged) when the bytes there are not a well-formed sequence or
// `pos` is at the end.
std::optional<char32_t> DecodeNext(std::string_view text, std::size_t& pos);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// The number of UTF-16 code units of the decoded text (a character outside
// the Basic Multilingual Plane counts two); nothing when the text is not
// valid UTF-8.
std::optional<std::size_t> Utf16Length(std::string_view text);

// The text as UTF-16 code units; nothing when it is not valid UTF-8.
std::optional<std::u16string> ToUtf16(std::string_view text);

}  // namespace Platform::Json
