/*
 * Reads the boot record, a flat JSON object, into a BootConfig. TryLoad fetches the text resource,
 * drops a byte order mark, turns away blank text and hands the rest to Parse. Parse builds the
 * whole JSON tree under a depth bound, then passes its members one by one to ReadField, which
 * picks the reader for the field's type. A reader that meets a wrong value throws
 * BootConfigFormatError; TryLoad logs it and returns false, while direct callers of Parse get the
 * exception.
 */
#include "launcher/config/BootConfig.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "launcher/StaticTools.h"
#include "launcher/config/TextRules.h"
#include "platform/engine/Runtime.h"

namespace Quilar::Harrowmoss::Static::Config {
namespace {

using Json = nlohmann::ordered_json;

// The record is flat; unknown keys may hold anything, but nothing legitimate nests this
// deep, and a bound keeps every later walk over the tree cheap.
constexpr int kMaxDepth = 64;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Names the kind of value found, for error messages. Integers and fractions are told apart because
// 3.0 is refused where 3 is accepted.
const char* KindOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a flag";
        case Json::value_t::number_float: return "a fractional number";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::string: return "a text";
        case Json::value_t::array: return "a list";
        case Json::value_t::object: return "an object";
        default: return "an unreadable value";
    }
}

// Never returns, so readers can use the value after the check without an else. A text under
// "native_version" gives: "native_version": expected a signed 32-bit integer, got a text.
[[noreturn]] void Refuse(std::string_view key, std::string_view expected, const Json& value) {
    throw BootConfigFormatError(fmt::format("\"{}\": expected {}, got {}", key, expected, KindOf(value)));
}

void ReadText(std::string_view key, const Json& value, Text& field) {
    if (value.is_null()) {
        // An explicit null clears the field, even one with a default text.
        field.reset();
    } else if (value.is_string()) {
        field = value.get<std::string>();
    } else {
        Refuse(key, "a text or null", value);
    }
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so 5 and -5
// take different branches. Fractions, and integers too big for 64 bits, which the parser turns
// into floating point, end at none.
std::optional<std::int32_t> AsInt32(const Json& value) {
    if (value.type() == Json::value_t::number_integer) {
        auto number = value.get<std::int64_t>();
        if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(number);
        }
    } else if (value.type() == Json::value_t::number_unsigned) {
        auto number = value.get<std::uint64_t>();
        // Compared as unsigned 64-bit, so a huge value can't turn negative first: 2147483647
        // passes, 2147483648 gives none.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return static_cast<std::int32_t>(number);
        }
    }
    return std::nullopt;
}

void ReadInt32(std::string_view key, const Json& value, std::int32_t& field) {
    auto number = AsInt32(value);
    if (!number) Refuse(key, "a signed 32-bit integer", value);
    // Written after the check, so a refused value leaves the field as it was.
    field = *number;
}

void ReadFlag(std::string_view key, const Json& value, bool& field) {
    if (!value.is_boolean()) Refuse(key, "true or false", value);
    field = value.get<bool>();
}

// A member's number (any 32-bit value, as the enumeration's underlying type allows) or
// its exact member name.
template <class E, class FromName>
void ReadEnum(std::string_view key, const Json& value, E& field, std::string_view typeName, FromName fromName) {
    // The number is cast without a look at the members, so code that switches on the field must
    // expect values outside them.
    if (auto number = AsInt32(value)) {
        field = static_cast<E>(*number);
        return;
    }
    if (value.is_string()) {
        if (auto member = fromName(value.get_ref<const std::string&>())) {
            field = *member;
            return;
        }
        // An unknown name gets its own message quoting the text; other kinds of value, and numbers
        // beyond 32 bits, go to Refuse.
        throw BootConfigFormatError(
            fmt::format("\"{}\": \"{}\" is no member of {}", key, value.get_ref<const std::string&>(), typeName));
    }
    Refuse(key, fmt::format("a member number or name of {}", typeName), value);
}

// Matches keys exactly, case included. A key missing from the record never gets here, so its field
// keeps the BootConfig default. A new field needs a line here, or its key is silently ignored.
void ReadField(BootConfig& config, const std::string& key, const Json& value) {
    if (key == "profile_key") return ReadText(key, value, config.ProfileKey);
    if (key == "region") return ReadText(key, value, config.Region);
    if (key == "channel") return ReadEnum(key, value, config.Channel, "Channel", ChannelFromName);
    if (key == "environment") return ReadText(key, value, config.Environment);
    if (key == "platform") return ReadText(key, value, config.Platform);
    if (key == "sdk_profile") return ReadText(key, value, config.SdkProfile);
    if (key == "huawei_session_url") return ReadText(key, value, config.HuaweiSessionUrl);
    if (key == "huawei_game_api_url") return ReadText(key, value, config.HuaweiGameApiUrl);
    if (key == "vivo_game_api_url") return ReadText(key, value, config.VivoGameApiUrl);
    if (key == "xiaomi_game_api_url") return ReadText(key, value, config.XiaomiGameApiUrl);
    if (key == "language") return ReadEnum(key, value, config.Language, "Language", LanguageFromName);
    if (key == "native_version") return ReadInt32(key, value, config.NativeVersion);
    if (key == "update_info_url") return ReadText(key, value, config.UpdateInfoUrl);
    if (key == "cdn_group") return ReadText(key, value, config.CdnGroup);
    if (key == "server_group") return ReadText(key, value, config.ServerGroup);
    if (key == "enable_debug_panel") return ReadFlag(key, value, config.EnableDebugPanel);
    if (key == "enable_gm_entry") return ReadFlag(key, value, config.EnableGmEntry);
    if (key == "play_mode_in_editor") {
        return ReadEnum(key, value, config.PlayModeInEditor, "PackagePlayMode", ::Platform::Packages::PackagePlayModeFromName);
    }
    if (key == "play_mode_in_play") {
        return ReadEnum(key, value, config.PlayModeInPlay, "PackagePlayMode", ::Platform::Packages::PackagePlayModeFromName);
    }
    // Three states: null leaves the setting unset, which differs from an explicit false.
    if (key == "embed_buildin_file_system") {
        if (value.is_null()) {
            config.EmbedBuildinFileSystem.reset();
        } else if (value.is_boolean()) {
            config.EmbedBuildinFileSystem = value.get<bool>();
        } else {
            Refuse(key, "true, false or null", value);
        }
    }
    // Any other key is carried by the game code's own reading, not ours.
}

}  // namespace

std::optional<BootConfig> BootConfig::Parse(std::string_view text) {
    Json document;
    try {
        document = Json::parse(
            text.begin(), text.end(),
            [](int depth, Json::parse_event_t event, Json&) {
                // The outermost container starts at depth 0, so 64 nested levels are accepted and
                // the 65th is refused while parsing, before the tree grows deeper.
                if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                    depth >= kMaxDepth) {
                    throw BootConfigFormatError(fmt::format("values nested deeper than {} levels", kMaxDepth));
                }
                // Returning false would drop the value from the tree.
                return true;
            });
    } catch (const Json::exception& e) {
        throw BootConfigFormatError(std::string("the text is not valid JSON: ") + e.what());
    }
    // The literal null is a valid record that says nothing: no error, but no config either.
    if (document.is_null()) return std::nullopt;
    if (!document.is_object()) {
        throw BootConfigFormatError(fmt::format("expected a JSON object, got {}", KindOf(document)));
    }
    BootConfig config;
    // A key repeated in the text has one entry in the tree, holding its last value.
    for (auto it = document.begin(); it != document.end(); ++it) ReadField(config, it.key(), it.value());
    return config;
}

// Returns true only with a config filled in. A missing resource, blank text and a JSON null give
// false without a log line; text that fails to parse gives false with one.
bool BootConfig::TryLoad(std::optional<BootConfig>& config) {
    // Cleared first, so no failure path leaves the caller an earlier config.
    config.reset();
    auto text = ::Platform::Engine::Resources::LoadText(ResourcePath);
    if (!text) return false;
    // A view into text, which must stay alive until Parse is done; the config holds its own copies
    // of the strings.
    std::string_view body = *text;
    // Removed before the blank test, so that a file holding nothing but the mark counts as blank.
    if (body.starts_with(kUtf8Bom)) body.remove_prefix(kUtf8Bom.size());
    if (IsEmptyOrWhiteSpace(body)) return false;
    try {
        config = Parse(body);
    } catch (const std::exception& e) {
        StaticTools::Error("Failed to parse boot config: " + ::Platform::Engine::Describe(e).FullText());
        return false;
    }
    return config.has_value();
}

}  // namespace Quilar::Harrowmoss::Static::Config
