/*
 * Checks names and relative paths as plain text and joins accepted ones to a base folder. Below
 * sends a path through RelativeSegments and appends the segments it gets back, while CheckName is
 * the stricter test for a single name. A failed check ends in Refuse, which throws, so no partly
 * checked value is returned.
 */
#include "platform/device/Storage.h"

#include "platform/java/Java.h"

namespace Platform::Device {

namespace {
[[noreturn]] void Refuse(std::string_view what, std::string_view value, std::string_view why) {
    std::string shown(value);
    for (auto& c : shown) {
        // A NUL would cut the message short for a reader that takes it as a C string.
        if (c == '\0') c = '?';
    }
    throw Java::JavaException("java.lang.IllegalArgumentException",
                              std::string(what) + " \"" + shown + "\" " + std::string(why));
}
}  // namespace

void CheckName(std::string_view name, std::string_view what) {
    if (name.empty()) Refuse(what, name, "is empty");
    if (name.find('\0') != std::string_view::npos) Refuse(what, name, "contains NUL");
    if (name.find('/') != std::string_view::npos) Refuse(what, name, "contains a slash");
    if (name == "." || name == "..") Refuse(what, name, "names no file");
}

std::vector<std::string> RelativeSegments(std::string_view path, std::string_view what) {
    if (path.find('\0') != std::string_view::npos) Refuse(what, path, "contains NUL");
    if (!path.empty() && path.front() == '/') Refuse(what, path, "is not a relative path");
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The last segment sets start to size + 1, which ends the loop. An empty path makes one pass
    // and yields no segments, so Below returns the base itself.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") Refuse(what, path, "leaves its folder");
        if (!segment.empty()) segments.emplace_back(segment);
        start = end + 1;
    }
    return segments;
}

std::filesystem::path Below(const std::filesystem::path& base, std::string_view relative, std::string_view what) {
    auto result = base;
    for (auto& segment : RelativeSegments(relative, what)) result /= segment;
    return result;
}

}  // namespace Platform::Device
