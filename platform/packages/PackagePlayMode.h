#pragma once
// How the resource-package manager runs its packages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Packages {

enum class PackagePlayMode : std::int32_t {
    EditorSimulateMode = 0,
    OfflinePlayMode = 1,
    HostPlayMode = 2,
    WebPlayMode = 3,
    CustomPlayMode = 4,
};

// The member's name ("HostPlayMode"); a value that is no member is written as its number.
inline std::string PackagePlayModeName(PackagePlayMode mode) {
    switch (mode) {
        case PackagePlayMode::EditorSimulateMode: return "EditorSimulateMode";
        case PackagePlayMode::OfflinePlayMode: return "OfflinePlayMode";
        case PackagePlayMode::HostPlayMode: return "HostPlayMode";
        case PackagePlayMode::WebPlayMode: return "WebPlayMode";
        case PackagePlayMode::CustomPlayMode: return "CustomPlayMode";
    }
    return std::to_string(static_cast<std::int32_t>(mode));
}

inline std::optional<PackagePlayMode> PackagePlayModeFromName(std::string_view name) {
    for (int i = 0; i <= 4; ++i) {
        auto mode = static_cast<PackagePlayMode>(i);
        if (PackagePlayModeName(mode) == name) return mode;
    }
    return std::nullopt;
}

}  // namespace Platform::Packages
