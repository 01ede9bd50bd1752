#pragma once
// The boot configuration: the small JSON text resource "boot_config" that every build
// carries (which channel, region, environment, platform and SDK profile the build is for,
// where its update-info service lives, which native version it claims, how its resource
// packages run). The record is also public to the game code, which reads the keys that
// the shell itself does not use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/Channel.h"
#include "config/Language.h"
#include "platform/engine/Diagnostics.h"
#include "platform/packages/PackagePlayMode.h"

namespace Quilar::Harrowmoss::Static::Config {

// Spelled out here because `Platform` is also a field name of the record below; for the
// same reason the record names its enumeration types qualified (`Static::Channel`).
using PackagePlayMode = ::Platform::Packages::PackagePlayMode;
using Text = std::optional<std::string>;

// Why a boot configuration text could not be read; the message names the key.
class BootConfigFormatError : public ::Platform::Engine::TracedError {
public:
    using TracedError::TracedError;
};

class BootConfig {
public:
    // The name of the built-in text resource (the build places boot_config.json among the
    // built-in resources).
    static constexpr const char* ResourcePath = "boot_config";

    // JSON keys in this order: "profile_key", "region", "channel", "environment",
    // "platform", "sdk_profile", "huawei_session_url", "huawei_game_api_url",
    // "vivo_game_api_url", "xiaomi_game_api_url", "language", "native_version",
    // "update_info_url", "cdn_group", "server_group", "enable_debug_panel",
    // "enable_gm_entry", "play_mode_in_editor", "play_mode_in_play",
    // "embed_buildin_file_system". An absent text is none, which is not the empty text.
    Text ProfileKey;
    Text Region;
    Static::Channel Channel = Static::Channel::ForceLogin;
    Text Environment;
    Text Platform;
    Text SdkProfile;
    Text HuaweiSessionUrl;
    Text HuaweiGameApiUrl;
    Text VivoGameApiUrl;
    Text XiaomiGameApiUrl;
    Static::Language Language = Static::Language::SimplifiedChinese;
    std::int32_t NativeVersion = 0;
    Text UpdateInfoUrl;
    Text CdnGroup;
    Text ServerGroup;
    bool EnableDebugPanel = false;
    bool EnableGmEntry = false;
    PackagePlayMode PlayModeInEditor = PackagePlayMode::EditorSimulateMode;
    PackagePlayMode PlayModeInPlay = PackagePlayMode::EditorSimulateMode;
    // Three states: only an explicit false leaves the built-in file system out.
    std::optional<bool> EmbedBuildinFileSystem;

    BootConfig() = default;
    bool operator==(const BootConfig&) const = default;

    // Loads and reads the resource: true with the record in `config`; false with `config`
    // none when the resource is missing, empty or white space only (silently), is the
    // JSON literal null (silently) or cannot be read (one error line
    // "Failed to parse boot config: {0}" with the failure's full text).
    static bool TryLoad(std::optional<BootConfig>& config);

    // Reads the JSON form: the record, or none for the JSON literal null. Unknown keys are
    // ignored; null stands for absent for the texts and "embed_buildin_file_system"; null or
    // any other wrong type for a number, flag or enumeration fails the whole text;
    // enumerations take the member's number or its exact member name. Throws
    // BootConfigFormatError.
    static std::optional<BootConfig> Parse(std::string_view text);
};

}  // namespace Quilar::Harrowmoss::Static::Config
