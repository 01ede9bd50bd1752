#pragma once
// Checks on configured texts that the launcher treats alike wherever they come from.

#include <optional>
#include <string>
#include <string_view>

namespace Quilar::Harrowmoss::Static {

// True for empty text and text of white space only (ASCII and Unicode spaces, line and
// paragraph separators).
bool IsWhiteSpaceOnly(std::string_view text);
// True when there is no text, or it is empty or white space only.
bool IsNullOrWhiteSpace(const std::optional<std::string>& text);

}  // namespace Quilar::Harrowmoss::Static
