#pragma once
// Settings of this build of the shell: the maker's service addresses and identifiers that
// are compiled in. Every build-time value lives here and nowhere else; a build for another
// environment changes these values only.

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

// The game's application and distribution at the native account service (identifiers of
// 26 characters: a digit 0-7, then lower-case Crockford base-32). The unified native
// bridge refuses to start when the app's activity names any other game.
inline constexpr std::string_view NativeTolvexApplicationId = "01jz8q4m7r2t5v9w3x6y0b4c8d";
inline constexpr std::string_view NativeTolvexDistributionId = "01jz8q4m7r2t5v9w3x6y0b4c8e";

}  // namespace Quilar::Harrowmoss::Static::Config::BuildSettings
