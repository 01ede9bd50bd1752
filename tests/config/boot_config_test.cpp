/*
 * Tests how the boot configuration goes from JSON text to a record, and from there to the values
 * the game config derives from it. The load tests go through LoadFrom, which sets up an app, a
 * runtime and a memory log around one TryLoad call, so a refusal shows as a false result plus a
 * log line. The parse tests hand their text straight to BootConfig::Parse, where the same refusal
 * is a thrown BootConfigFormatError. The last tests cover StaticGameConfig and the conversion
 * between enumeration members and their names.
 */
#include <gtest/gtest.h>

#include <regex>

#include "config/BootConfig.h"
#include "config/StaticGameConfig.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "tests/support/TempApp.h"

using namespace Quilar::Harrowmoss::Static;
using namespace Quilar::Harrowmoss::Static::Config;
using Platform::Engine::LogLevel;
using Platform::Engine::ManualClock;
using Platform::Engine::Runtime;
using Platform::Engine::ScopedMemoryLog;

namespace {

struct Loaded {
    bool result;
    std::optional<BootConfig> config;
    std::vector<Platform::Engine::LogLine> log;
};

// TryLoad against an app whose "boot_config" resource holds `text` (none: no resource).
Loaded LoadFrom(const std::optional<std::string>& text) {
    TestSupport::TempApp app;
    if (text) app.WriteResource("boot_config.json", *text);
    // Locals are destroyed in reverse order, so the log and the runtime go before the app whose
    // directory the runtime was given.
    Runtime runtime({.clock = std::make_shared<ManualClock>(), .appDir = app.Dir()});
    ScopedMemoryLog log;
    Loaded loaded;
    // An empty optional here would let the has_value() checks of the failing loads pass even if
    // TryLoad never touched its argument.
    loaded.config = BootConfig{};  // TryLoad must clear it
    loaded.result = BootConfig::TryLoad(loaded.config);
    loaded.log = log->Lines();
    return loaded;
}

// Turns a null document into an exception, so a test fails with a message instead of dereferencing
// an empty optional. A BootConfigFormatError passes through unchanged.
BootConfig ParseRecord(const std::string& text) {
    auto record = BootConfig::Parse(text);
    if (!record) throw std::logic_error("expected a record, got null");
    return *record;
}

}  // namespace

TEST(BootConfigLoad, MissingBlankAndNullGiveFalseSilently) {
    // std::nullopt writes no resource at all. Blank reaches beyond ASCII: a lone byte order mark
    // counts, and so does U+3000 followed by U+00A0.
    for (auto text : std::vector<std::optional<std::string>>{std::nullopt, "", "   \t\r\n ", "\xEF\xBB\xBF",
                                                             "\xE3\x80\x80\xC2\xA0", "null", " null\n"}) {
        auto loaded = LoadFrom(text);
        EXPECT_FALSE(loaded.result) << text.value_or("<none>");
        EXPECT_FALSE(loaded.config.has_value());
        EXPECT_TRUE(loaded.log.empty()) << text.value_or("<none>");
    }
}

TEST(BootConfigLoad, UnreadableTextLogsOneErrorAndGivesFalse) {
    // In order: a cut-off object, two documents that are not objects, a null where a channel is
    // required, a byte sequence that is not UTF-8, and a second document after a complete first
    // one.
    for (std::string text : {"{", "[1, 2]", "\"CN\"", "{\"channel\": null}", "{\"region\": \"\xC3\x28\"}", "{} {}"}) {
        auto loaded = LoadFrom(text);
        EXPECT_FALSE(loaded.result) << text;
        EXPECT_FALSE(loaded.config.has_value());
        // Stops the test on a wrong count, because the next checks index log[0].
        ASSERT_EQ(loaded.log.size(), 1u) << text;
        EXPECT_EQ(loaded.log[0].level, LogLevel::Error);
        EXPECT_TRUE(loaded.log[0].text.starts_with(
            "Failed to parse boot config: Quilar::Harrowmoss::Static::Config::BootConfigFormatError: "))
            << loaded.log[0].text;
    }
}

TEST(BootConfigLoad, RecordLoadsWithABom) {
    // A hex escape swallows every hex digit after it; the brace ends \xBF here, but a letter such
    // as C would become part of it.
    auto loaded = LoadFrom("\xEF\xBB\xBF{\"channel\": 7, \"region\": \"CN\"}");
    ASSERT_TRUE(loaded.result);
    EXPECT_TRUE(loaded.log.empty());
    BootConfig expected;
    expected.Channel = Channel::ZervaMainland;
    expected.Region = "CN";
    EXPECT_EQ(*loaded.config, expected);
    // The expected record is itself built from the defaults, so the comparison above cannot notice
    // a changed default. These checks spell the values out.
    EXPECT_EQ(loaded.config->NativeVersion, 0);
    EXPECT_FALSE(loaded.config->Environment.has_value());
    EXPECT_FALSE(loaded.config->EmbedBuildinFileSystem.has_value());
    EXPECT_EQ(loaded.config->PlayModeInPlay, PackagePlayMode::EditorSimulateMode);
}

TEST(BootConfigParse, ReadsEveryKey) {
    // The four game service URLs have different values, so a key wired to a neighbour's field
    // fails. Enumerations come in both forms: language 1 is TraditionalChinese, while
    // play_mode_in_editor is given by name.
    auto record = ParseRecord(R"({
      "profile_key": "cn_taptap_prod", "region": "CN", "channel": "TapTapMainland", "environment": "prod",
      "platform": "Android", "sdk_profile": "vantor", "huawei_session_url": "hs", "huawei_game_api_url": "hg",
      "vivo_game_api_url": "vg", "xiaomi_game_api_url": "xg", "language": 1, "native_version": -20000,
      "update_info_url": "https://u.example/quilar/update_info_v2", "cdn_group": "cdn-a", "server_group": "sg",
      "enable_debug_panel": true, "enable_gm_entry": true, "play_mode_in_editor": "WebPlayMode",
      "play_mode_in_play": 2, "embed_buildin_file_system": false})");
    EXPECT_EQ(record.ProfileKey, "cn_taptap_prod");
    EXPECT_EQ(record.Region, "CN");
    EXPECT_EQ(record.Channel, Channel::TapTapMainland);
    EXPECT_EQ(record.Environment, "prod");
    EXPECT_EQ(record.Platform, "Android");
    EXPECT_EQ(record.SdkProfile, "vantor");
    EXPECT_EQ(record.HuaweiSessionUrl, "hs");
    EXPECT_EQ(record.HuaweiGameApiUrl, "hg");
    EXPECT_EQ(record.VivoGameApiUrl, "vg");
    EXPECT_EQ(record.XiaomiGameApiUrl, "xg");
    EXPECT_EQ(record.Language, Language::TraditionalChinese);
    EXPECT_EQ(record.NativeVersion, -20000);
    EXPECT_EQ(record.UpdateInfoUrl, "https://u.example/quilar/update_info_v2");
    EXPECT_EQ(record.CdnGroup, "cdn-a");
    EXPECT_EQ(record.ServerGroup, "sg");
    EXPECT_TRUE(record.EnableDebugPanel);
    EXPECT_TRUE(record.EnableGmEntry);
    EXPECT_EQ(record.PlayModeInEditor, PackagePlayMode::WebPlayMode);
    EXPECT_EQ(record.PlayModeInPlay, PackagePlayMode::HostPlayMode);
    EXPECT_EQ(record.EmbedBuildinFileSystem, std::optional<bool>(false));
}

TEST(BootConfigParse, EmptyObjectIsTheDefaultRecordAndUnknownKeysAreIgnored) {
    EXPECT_EQ(ParseRecord("{}"), BootConfig{});
    // Keys match by exact case and whole name: "Channel" is not "channel", so its bad value goes
    // unread, and "cdn" does not stand for "cdn_group".
    EXPECT_EQ(ParseRecord(R"({"extra": {"nested": [1, {"x": null}]}, "Channel": "nonsense", "cdn": 5})"), BootConfig{});
    EXPECT_EQ(BootConfig::Parse("null"), std::nullopt);
}

TEST(BootConfigParse, EnumerationsByNumberOrName) {
    EXPECT_EQ(ParseRecord(R"({"channel": "TapTapMainland"})"), ParseRecord(R"({"channel": 4})"));
    EXPECT_EQ(ParseRecord(R"({"language": "English"})").Language, Language::English);
    EXPECT_EQ(ParseRecord(R"({"play_mode_in_play": "OfflinePlayMode"})").PlayModeInPlay,
              PackagePlayMode::OfflinePlayMode);
    // A number that is no member is still a value of the enumeration's type.
    EXPECT_EQ(static_cast<int>(ParseRecord(R"({"language": 7})").Language), 7);
    // Code that switches on a loaded value therefore needs a path for numbers outside the members.
    EXPECT_EQ(static_cast<int>(ParseRecord(R"({"channel": -1})").Channel), -1);
}

TEST(BootConfigParse, TextsKeepEmptyAndBlankAndNullMeansAbsent) {
    EXPECT_EQ(ParseRecord(R"({"region": ""})").Region, std::optional<std::string>(""));
    EXPECT_EQ(ParseRecord(R"({"region": " "})").Region, std::optional<std::string>(" "));
    // Null counts as absent only for keys whose field is optional. For numbers, plain booleans and
    // enumerations it is an error, as WrongTypesFailTheWholeText shows.
    auto nulls = ParseRecord(R"({"region": null, "profile_key": null, "update_info_url": null})");
    EXPECT_EQ(nulls, BootConfig{});
    EXPECT_EQ(ParseRecord(R"({"region": "\u4e2d\u56fd"})").Region, std::optional<std::string>("中国"));
}

TEST(BootConfigParse, EmbedBuildinFileSystemHasThreeStates) {
    // Compared as an optional, because an optional holding false still converts to true in a
    // condition.
    EXPECT_EQ(ParseRecord(R"({"embed_buildin_file_system": false})").EmbedBuildinFileSystem,
              std::optional<bool>(false));
    EXPECT_EQ(ParseRecord(R"({"embed_buildin_file_system": true})").EmbedBuildinFileSystem, std::optional<bool>(true));
    EXPECT_EQ(ParseRecord(R"({"embed_buildin_file_system": null})").EmbedBuildinFileSystem, std::nullopt);
    EXPECT_EQ(ParseRecord("{}").EmbedBuildinFileSystem, std::nullopt);
}

TEST(BootConfigParse, WrongTypesFailTheWholeText) {
    // Enumeration names are case-sensitive, and digits in quotes are not a number. 4.0 is refused
    // although its value is whole. The two long native_version numbers lie one past each end of
    // the 32-bit range. A valid region does not rescue a bad channel. Surrogates are refused both
    // as raw bytes and as a lone escape. The last text is well-formed and sits under an unknown
    // key, so the nesting limit applies to ignored values too.
    for (const std::string& text : std::vector<std::string>{
             R"({"channel": null})",
             R"({"language": null})",
             R"({"native_version": null})",
             R"({"enable_debug_panel": null})",
             R"({"play_mode_in_play": null})",
             R"({"channel": "tapTapMainland"})",
             R"({"channel": "4"})",
             R"({"channel": 4.0})",
             R"({"channel": true})",
             R"({"native_version": 2147483648})",
             R"({"native_version": -2147483649})",
             R"({"native_version": 1.5})",
             R"({"native_version": "3"})",
             R"({"enable_gm_entry": 1})",
             R"({"enable_gm_entry": "true"})",
             R"({"embed_buildin_file_system": 0})",
             R"({"region": 5})",
             R"({"platform": ["Android"]})",
             R"({"sdk_profile": false})",
             R"({"region": "CN", "channel": {}})",
             "[]",
             "0",
             "{\"region\": \"\xED\xA0\x80\"}",
             R"({"region": "\ud800"})",
             "{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}",
         }) {
        EXPECT_THROW(BootConfig::Parse(text), BootConfigFormatError) << text;
    }
    // The largest 32-bit value still loads, so 2147483648 above fails for its range and not for
    // its length.
    EXPECT_EQ(ParseRecord(R"({"native_version": 2147483647})").NativeVersion, 2147483647);
}

TEST(BootConfigParse, ErrorNamesTheKey) {
    try {
        BootConfig::Parse(R"({"region": "CN", "native_version": null})");
        // Reached only when Parse returns normally; without it, a missing exception would let the
        // test pass.
        FAIL();
    } catch (const BootConfigFormatError& e) {
        EXPECT_STREQ(e.what(), "\"native_version\": expected a signed 32-bit integer, got null");
    }
}

TEST(StaticGameConfig, DerivedTextsAndPlayMode) {
    StaticGameConfig none;
    EXPECT_EQ(none.Region(), "");
    EXPECT_EQ(none.Environment(), "");
    EXPECT_EQ(none.Platform(), "");
    EXPECT_EQ(none.SdkProfile(), "");
    EXPECT_EQ(none.Channel, Channel::ForceLogin);
    EXPECT_EQ(none.Language, Language::SimplifiedChinese);

    StaticGameConfig withRecord;
    // The getters flatten absent to "": sdk_profile is missing here and reads the same as with no
    // record. A blank region comes back untrimmed.
    withRecord.BootConfig = ParseRecord(R"({"region": " ", "environment": "", "platform": "Android"})");
    EXPECT_EQ(withRecord.Region(), " ");
    EXPECT_EQ(withRecord.Environment(), "");
    EXPECT_EQ(withRecord.Platform(), "Android");
    EXPECT_EQ(withRecord.SdkProfile(), "");

    // The two modes differ, so the result shows which one PlayMode() reads.
    withRecord.PlayModeInEditor = PackagePlayMode::HostPlayMode;
    withRecord.PlayModeInPlay = PackagePlayMode::OfflinePlayMode;
    EXPECT_EQ(withRecord.PlayMode(), PackagePlayMode::OfflinePlayMode);

    // Copies are independent values.
    auto copy = withRecord;
    // Would change the original as well if copies shared one record.
    copy.BootConfig->Region = "CN";
    EXPECT_EQ(withRecord.Region(), " ");
}

TEST(StaticGameConfig, RootsAreHttpsOrigins) {
    static const std::regex origin(R"(https://[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+)");
    for (auto root : {StaticGameConfig::OverSeaApiUri, StaticGameConfig::MainlandApiUri,
                      StaticGameConfig::OverSeaAssetUri, StaticGameConfig::MainlandAssetUri}) {
        EXPECT_TRUE(std::regex_match(std::string(root), origin)) << root;
    }
    EXPECT_NE(StaticGameConfig::OverSeaApiUri, StaticGameConfig::MainlandApiUri);
}

TEST(Enumerations, MemberNamesBothWays) {
    // The position in this list is the number a configuration may carry, as with 4 for
    // TapTapMainland. Inserting a member in the middle would change what existing numbers mean.
    const std::vector<std::string> channels = {
        "ForceLogin",       "QooApp",        "GooglePlay", "AppStore",        "TapTapMainland", "BiliBiliMainland",
        "AppStoreMainland", "ZervaMainland", "Huawei",     "HuaweiQuickGame", "Xiaomi"};
    for (int i = 0; i < static_cast<int>(channels.size()); ++i) {
        EXPECT_EQ(ChannelName(static_cast<Channel>(i)), channels[i]);
        EXPECT_EQ(ChannelFromName(channels[i]), static_cast<Channel>(i));
    }
    EXPECT_EQ(ChannelName(static_cast<Channel>(11)), "11");
    EXPECT_EQ(ChannelName(static_cast<Channel>(-3)), "-3");
    EXPECT_EQ(ChannelFromName("xiaomi"), std::nullopt);
    // The digits ChannelName falls back to do not convert back; only member names do.
    EXPECT_EQ(ChannelFromName("4"), std::nullopt);
    EXPECT_EQ(LanguageName(Language::TraditionalChinese), "TraditionalChinese");
    EXPECT_EQ(LanguageName(static_cast<Language>(3)), "3");
    EXPECT_EQ(LanguageFromName("English"), Language::English);
    EXPECT_EQ(LanguageFromName("english"), std::nullopt);
}
