/*
 * Turns the boot configuration's JSON text into a BootConfig. TryLoad fetches the text resource,
 * strips a byte order mark, filters out blank text and passes the rest to Parse, which builds the
 * whole JSON tree before ReadField copies its members one at a time into a fresh config. Parse
 * reports bad input by throwing, while TryLoad logs what Parse throws and returns false.
 */
#include "config/BootConfig.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/JsonFields.h"
#include "config/StaticLog.h"
#include "config/TextRules.h"
#include "platform/engine/Runtime.h"

namespace Quilar::Harrowmoss::Static::Config {
namespace {

using Json = nlohmann::ordered_json;

// The record is flat; unknown keys may hold anything, but nothing legitimate nests this
// deep, and a bound keeps every later walk over the tree cheap.
constexpr int kMaxDepth = 64;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

using JsonFields::KindOf;
using Fields = JsonFields::Readers<BootConfigFormatError>;

// Keys match exactly, including case. A key absent from the document never gets here, so its field
// keeps the default from BootConfig.
void ReadField(BootConfig& config, const std::string& key, const Json& value) {
    if (key == "profile_key") return Fields::ReadText(key, value, config.ProfileKey);
    if (key == "region") return Fields::ReadText(key, value, config.Region);
    if (key == "channel") return Fields::ReadEnum(key, value, config.Channel, "Channel", ChannelFromName);
    if (key == "environment") return Fields::ReadText(key, value, config.Environment);
    if (key == "platform") return Fields::ReadText(key, value, config.Platform);
    if (key == "sdk_profile") return Fields::ReadText(key, value, config.SdkProfile);
    if (key == "huawei_session_url") return Fields::ReadText(key, value, config.HuaweiSessionUrl);
    if (key == "huawei_game_api_url") return Fields::ReadText(key, value, config.HuaweiGameApiUrl);
    if (key == "vivo_game_api_url") return Fields::ReadText(key, value, config.VivoGameApiUrl);
    if (key == "xiaomi_game_api_url") return Fields::ReadText(key, value, config.XiaomiGameApiUrl);
    if (key == "language") return Fields::ReadEnum(key, value, config.Language, "Language", LanguageFromName);
    if (key == "native_version") return Fields::ReadInt32(key, value, config.NativeVersion);
    if (key == "update_info_url") return Fields::ReadText(key, value, config.UpdateInfoUrl);
    if (key == "cdn_group") return Fields::ReadText(key, value, config.CdnGroup);
    if (key == "server_group") return Fields::ReadText(key, value, config.ServerGroup);
    if (key == "enable_debug_panel") return Fields::ReadFlag(key, value, config.EnableDebugPanel);
    if (key == "enable_gm_entry") return Fields::ReadFlag(key, value, config.EnableGmEntry);
    if (key == "play_mode_in_editor") {
        return Fields::ReadEnum(key, value, config.PlayModeInEditor, "PackagePlayMode",
                                ::Platform::Packages::PackagePlayModeFromName);
    }
    if (key == "play_mode_in_play") {
        return Fields::ReadEnum(key, value, config.PlayModeInPlay, "PackagePlayMode",
                                ::Platform::Packages::PackagePlayModeFromName);
    }
    // Three states: true and false are stored, and null empties the optional, which is the same as
    // unset. The string "true" or the number 1 is not converted but goes to Refuse.
    if (key == "embed_buildin_file_system") {
        if (value.is_null()) {
            config.EmbedBuildinFileSystem.reset();
        } else if (value.is_boolean()) {
            config.EmbedBuildinFileSystem = value.get<bool>();
        } else {
            Fields::Refuse(key, "true, false or null", value);
        }
    }
    // Any other key is carried by the game code's own reading, not ours.
}

}  // namespace

std::optional<BootConfig> BootConfig::Parse(std::string_view text) {
    Json document;
    try {
        // The parser calls this while it reads, so too deep a text is stopped before its tree is
        // complete. The outermost container has depth 0, so 64 nested containers (depths 0 to 63)
        // pass and the 65th is refused.
        document = Json::parse(text.begin(), text.end(), [](int depth, Json::parse_event_t event, Json&) {
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= kMaxDepth) {
                throw BootConfigFormatError(fmt::format("values nested deeper than {} levels", kMaxDepth));
            }
            // True keeps the value; false would silently drop it from the tree.
            return true;
        });
    } catch (const Json::exception& e) {
        throw BootConfigFormatError(std::string("the text is not valid JSON: ") + e.what());
    }
    // A bare null is valid and means no configuration, unlike an array or a number, which throws
    // below.
    if (document.is_null()) return std::nullopt;
    if (!document.is_object()) {
        throw BootConfigFormatError(fmt::format("expected a JSON object, got {}", KindOf(document)));
    }
    BootConfig config;
    for (auto it = document.begin(); it != document.end(); ++it) ReadField(config, it.key(), it.value());
    return config;
}

// Clearing first means an earlier value never survives a false return. A missing resource, blank
// text and a bare null return false without a log line here.
bool BootConfig::TryLoad(std::optional<BootConfig>& config) {
    config.reset();
    auto text = ::Platform::Engine::Resources::LoadText(ResourcePath);
    if (!text) return false;
    std::string_view body = *text;
    // Removed before the blank check, so a mark followed only by spaces counts as blank.
    if (body.starts_with(kUtf8Bom)) body.remove_prefix(kUtf8Bom.size());
    if (IsEmptyOrWhiteSpace(body)) return false;
    try {
        // If Parse throws, the assignment never happens and config stays empty.
        config = Parse(body);
    } catch (const std::exception& e) {
        StaticLog::Error("Failed to parse boot config: " + ::Platform::Engine::Describe(e).FullText());
        return false;
    }
    return config.has_value();
}

}  // namespace Quilar::Harrowmoss::Static::Config
