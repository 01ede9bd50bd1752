#pragma once
// The one process configuration, built from the boot record on the entry component's
// first frame and read by the launcher and the native bridge. It is stored here, with its
// type, so that the bridge reads it without knowing the entry component, whose
// `EntryComponent::Config` names the same object.

#include <optional>
#include <string>
#include <string_view>

#include "config/BootConfig.h"
#include "config/BuildSettings.h"

namespace Quilar::Harrowmoss::Static::Config {

// A value record: copies are independent.
struct StaticGameConfig {
    // The loaded boot record; none when none could be loaded.
    std::optional<Config::BootConfig> BootConfig;
    Static::Channel Channel = Static::Channel::ForceLogin;
    PackagePlayMode PlayModeInEditor = PackagePlayMode::EditorSimulateMode;
    PackagePlayMode PlayModeInPlay = PackagePlayMode::EditorSimulateMode;
    Static::Language Language = Static::Language::SimplifiedChinese;

    // The play mode the launcher acts on: the installed app never uses PlayModeInEditor.
    PackagePlayMode PlayMode() const { return PlayModeInPlay; }
    // The boot record's value; "" when there is no record or the value is absent (empty or
    // blank text in the record is returned as it stands).
    std::string Region() const;
    std::string Environment() const;
    std::string Platform() const;
    std::string SdkProfile() const;

    // The maker's service roots (HTTPS origins: scheme and host), settings of the build,
    // fixed for the life of the process. The client-API roots serve the overseas channels
    // (QooApp, GooglePlay, AppStore) and the mainland ones (every other channel).
    static constexpr std::string_view OverSeaApiUri = BuildSettings::OverSeaApiUri;
    static constexpr std::string_view MainlandApiUri = BuildSettings::MainlandApiUri;
    // The static-asset roots, for the game code.
    static constexpr std::string_view OverSeaAssetUri = BuildSettings::OverSeaAssetUri;
    static constexpr std::string_view MainlandAssetUri = BuildSettings::MainlandAssetUri;

    bool operator==(const StaticGameConfig&) const = default;
};

// The process configuration: written once, on the entry component's first frame, before
// the launch flow starts; read by the launcher, copied by the native bridge when it
// initialises. Until then every value is zero (ForceLogin, EditorSimulateMode,
// SimplifiedChinese, no boot record).
extern StaticGameConfig ProcessConfig;

}  // namespace Quilar::Harrowmoss::Static::Config
