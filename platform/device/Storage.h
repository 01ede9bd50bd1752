#pragma once
// The device's shared storage: every path the Java side hands out lies under the external
// storage root. Names and relative paths arrive from game code (through File, Environment
// and content values), so they are checked here before they touch the file system: an
// absolute path, a "." or ".." segment or a NUL character could otherwise reach outside
// the root. Refusals are Java's IllegalArgumentException, as the calling code expects.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Device {

// The segments of a relative path ("Pictures/Quilar/" gives Pictures, Quilar). Empty
// segments (a doubled or trailing slash) are dropped. `what` names the value in the error.
std::vector<std::string> RelativeSegments(std::string_view path, std::string_view what);

// One file or folder name: not empty, no slash, no NUL, neither "." nor "..".
void CheckName(std::string_view name, std::string_view what);

// `base` followed by the checked segments of `relative`.
std::filesystem::path Below(const std::filesystem::path& base, std::string_view relative, std::string_view what);

}  // namespace Platform::Device
