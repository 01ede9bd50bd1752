#pragma once
// Blank-text rules shared by the launcher: "empty or white space only" counts the same
// white-space characters everywhere (the Unicode space separators, the line and paragraph
// separators, tab, line feed, vertical tab, form feed, carriage return, U+0085 and
// U+00A0). Texts are UTF-8; a byte sequence that is not valid UTF-8 is never white space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Quilar::Harrowmoss::Static {

bool IsUnicodeWhiteSpace(char32_t c);

// Decodes the UTF-8 sequence at `at` into `out` and moves `at` past it; false (and `at`
// unchanged) for a malformed sequence: overlong forms, surrogates and values past
// U+10FFFF are malformed.
bool DecodeUtf8Sequence(std::string_view text, std::size_t& at, char32_t& out);

// True for the empty text and for a text made of white space only.
bool IsEmptyOrWhiteSpace(std::string_view text);

// As above, and true for an absent text.
inline bool IsNullOrWhiteSpace(const std::optional<std::string>& text) { return !text || IsEmptyOrWhiteSpace(*text); }

// True when `text` ends with `ending`, ASCII letters compared without regard to case.
bool EndsWithIgnoringCase(std::string_view text, std::string_view ending);

}  // namespace Quilar::Harrowmoss::Static
