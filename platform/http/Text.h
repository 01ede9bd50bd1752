#pragma once
// Small text helpers of the HTTP client, shared by its sources and tests.

#include <optional>
#include <string>
#include <string_view>

namespace Platform::Http::Detail {

// Without leading and trailing blanks and tabs.
std::string_view TrimSpaces(std::string_view text);
// The "charset" parameter of a Content-Type value, unquoted; none when it has none.
std::optional<std::string> CharsetOf(std::string_view contentType);

}  // namespace Platform::Http::Detail
