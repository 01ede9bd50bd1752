#pragma once
// Settings of this build of the shell: the maker's service addresses that are compiled in.
// Every build-time address lives here and nowhere else; a build for another environment
// changes these values only.

#include <string_view>

namespace Quilar::Harrowmoss::Static::Config::BuildSettings {

// Client-API roots (scheme and host only).
inline constexpr std::string_view OverSeaApiUri = "https://api.quilar.example";
inline constexpr std::string_view MainlandApiUri = "https://api.quilar-cn.example";

// Static-asset roots (scheme and host only); read by the game code.
inline constexpr std::string_view OverSeaAssetUri = "https://assets.quilar.example";
inline constexpr std::string_view MainlandAssetUri = "https://assets.quilar-cn.example";

// The update-info service used when the boot record names none: the test server's.
inline constexpr std::string_view DefaultUpdateInfoUrl = "https://test-api.quilar-cn.example/quilar/update_info_v2";

}  // namespace Quilar::Harrowmoss::Static::Config::BuildSettings
