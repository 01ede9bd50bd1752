/*
 * Checks how protocol documents are read: JSON members by type, timestamps, expiries, ids, tokens
 * and the data object of a reply. Most checks are tables, where a row pairs an input with the
 * expected verdict and one parameterized body runs it; plain tests cover what a verdict can't
 * show, such as returned values and object identity. Refusals appear in two forms. Readers that
 * fail are run through FailureCode, whose text is compared with "" or
 * "native_game_response_invalid", while the timestamp, id and token checks answer directly with an
 * optional or a bool.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "native_bridge/protocol/NativeTolvexBuildSettings.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "tests/native_bridge/support/FailureCode.h"

namespace Tessaforge {
namespace {

using P = NativeTolvexGameProtocol;
using Platform::Json::Parse;
using Testing::FailureCode;

// Picks the call a row makes. Flag has two entries because it takes the value it must find, so a
// row has to say whether true or false is demanded.
enum class Reader { Text, Object, Integer, FlagTrue, FlagFalse };

struct ReaderCase {
    const char* name;
    Reader reader;
    std::string document;  // read at member "m"
    // True expects an empty failure code, false expects "native_game_response_invalid".
    bool passes;
};

class ProtocolReaders : public testing::TestWithParam<ReaderCase> {};

TEST_P(ProtocolReaders, AcceptOnlyTheirOwnType) {
    const ReaderCase& c = GetParam();
    // Parsed outside the lambda, so that a document the parser itself rejects fails the test and
    // can't count as the reader's refusal.
    const Json document = Parse(c.document);
    const std::string code = FailureCode([&] {
        // The values read are dropped, since only the failure code matters here. A new Reader
        // entry needs its own case: without one the lambda calls nothing and no reader is
        // exercised.
        switch (c.reader) {
            case Reader::Text: P::Text(document, "m"); break;
            case Reader::Object: P::Object(document, "m"); break;
            case Reader::Integer: P::Integer(document, "m"); break;
            case Reader::FlagTrue: P::Flag(document, "m", true); break;
            case Reader::FlagFalse: P::Flag(document, "m", false); break;
        }
    });
    EXPECT_EQ(code, c.passes ? "" : "native_game_response_invalid");
}

// Wrong types are refused, not converted: the number 5 is no text, "{}" in quotes is no object, 0
// and "false" are no flags. A missing member fails like a null one, and so does a document that is
// an array, null or a string. Integers span the signed 64-bit range, so 9223372036854775807 passes
// and one more is refused instead of wrapping. The spelling counts too: 5.0 and 1e3 are refused
// although both are whole. The lambda turns the row name into the test name, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtocolReaders,
    testing::Values(ReaderCase{"text", Reader::Text, R"({"m":"x"})", true},
                    ReaderCase{"text_empty", Reader::Text, R"({"m":""})", true},
                    ReaderCase{"text_null", Reader::Text, R"({"m":null})", false},
                    ReaderCase{"text_number", Reader::Text, R"({"m":5})", false},
                    ReaderCase{"text_object", Reader::Text, R"({"m":{}})", false},
                    ReaderCase{"text_missing", Reader::Text, R"({"n":"x"})", false},
                    ReaderCase{"text_in_array", Reader::Text, R"([{"m":"x"}])", false},
                    ReaderCase{"text_in_null", Reader::Text, "null", false},
                    ReaderCase{"text_in_text", Reader::Text, R"("m")", false},
                    ReaderCase{"object", Reader::Object, R"({"m":{}})", true},
                    ReaderCase{"object_array", Reader::Object, R"({"m":[]})", false},
                    ReaderCase{"object_null", Reader::Object, R"({"m":null})", false},
                    ReaderCase{"object_text", Reader::Object, R"({"m":"{}"})", false},
                    ReaderCase{"integer_max", Reader::Integer, R"({"m":9223372036854775807})", true},
                    ReaderCase{"integer_min", Reader::Integer, R"({"m":-9223372036854775808})", true},
                    ReaderCase{"integer_minus_one", Reader::Integer, R"({"m":-1})", true},
                    ReaderCase{"integer_beyond_max", Reader::Integer, R"({"m":9223372036854775808})", false},
                    ReaderCase{"integer_whole_fraction", Reader::Integer, R"({"m":5.0})", false},
                    ReaderCase{"integer_exponent", Reader::Integer, R"({"m":1e3})", false},
                    ReaderCase{"integer_text", Reader::Integer, R"({"m":"5"})", false},
                    ReaderCase{"integer_boolean", Reader::Integer, R"({"m":true})", false},
                    ReaderCase{"integer_null", Reader::Integer, R"({"m":null})", false},
                    ReaderCase{"flag_true", Reader::FlagTrue, R"({"m":true})", true},
                    ReaderCase{"flag_false", Reader::FlagFalse, R"({"m":false})", true},
                    ReaderCase{"flag_mismatch", Reader::FlagTrue, R"({"m":false})", false},
                    ReaderCase{"flag_text", Reader::FlagFalse, R"({"m":"false"})", false},
                    ReaderCase{"flag_number", Reader::FlagFalse, R"({"m":0})", false},
                    ReaderCase{"flag_null", Reader::FlagFalse, R"({"m":null})", false},
                    ReaderCase{"flag_missing", Reader::FlagFalse, R"({})", false}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// The table only shows that a reader accepts, so this pins the result. The largest value would
// come back changed if it passed through a double, which can't hold 2^63 - 1 exactly. As a plain
// TEST it registers under "ProtocolReaders", apart from the table's "Table/ProtocolReaders".
TEST(ProtocolReaders, IntegerReturnsTheValue) {
    EXPECT_EQ(P::Integer(Parse(R"({"m":9223372036854775807})"), "m"), 9223372036854775807LL);
    EXPECT_EQ(P::Integer(Parse(R"({"m":-1})"), "m"), -1);
}

// 2030-01-01T00:00:00Z.
constexpr std::int64_t NewYear2030 = 1893456000;

struct TimestampCase {
    const char* name;
    const char* text;
    // Whole seconds since 1970 in UTC; nullopt means the text is refused. The two stay distinct
    // for the epoch row, whose valid answer is 0.
    std::optional<std::int64_t> seconds;
};

class ProtocolTimestamps : public testing::TestWithParam<TimestampCase> {};

TEST_P(ProtocolTimestamps, ReadsStrictRfc3339) {
    // The text is added to the failure message because the row name alone doesn't show the input.
    EXPECT_EQ(P::Timestamp(GetParam().text), GetParam().seconds) << GetParam().text;
}

// An offset is subtracted to reach UTC: 08:00 at +08:00 is 00:00Z, and 18:30 at -05:30 is 24:00,
// midnight of the next day. Fractions round down, not toward zero, so half a second before the
// epoch gives -1 and not 0. The year limits hold for the local date and for the resulting instant:
// 0001-01-01T00:00:00+00:01 falls one minute before year 1, and 9999-12-31T23:59:59-00:01 lands in
// year 10000, so both are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtocolTimestamps,
    testing::Values(TimestampCase{"utc", "2030-01-01T00:00:00Z", NewYear2030},
                    TimestampCase{"epoch", "1970-01-01T00:00:00Z", 0},
                    TimestampCase{"before_epoch", "1969-12-31T23:59:59Z", -1},
                    TimestampCase{"fraction_dropped", "2030-01-01T00:00:00.9999999Z", NewYear2030},
                    TimestampCase{"nine_digit_fraction", "2030-01-01T00:00:00.123456789Z", NewYear2030},
                    TimestampCase{"fraction_before_epoch_keeps_second", "1969-12-31T23:59:59.5Z", -1},
                    TimestampCase{"positive_offset", "2030-01-01T08:00:00+08:00", NewYear2030},
                    TimestampCase{"negative_offset", "2029-12-31T18:30:00-05:30", NewYear2030},
                    TimestampCase{"largest_offset", "2030-01-01T14:00:00+14:00", NewYear2030},
                    TimestampCase{"largest_negative_offset", "2029-12-31T10:00:00-14:00", NewYear2030},
                    TimestampCase{"leap_day", "2032-02-29T00:00:00Z", 1961625600},
                    TimestampCase{"last_second", "9999-12-31T23:59:59Z", 253402300799},
                    TimestampCase{"first_second", "0001-01-01T00:00:00Z", -62135596800},
                    TimestampCase{"offset_beyond_14", "2030-01-01T14:01:00+14:01", std::nullopt},
                    TimestampCase{"offset_minutes_60", "2030-01-01T08:00:00+07:60", std::nullopt},
                    TimestampCase{"ten_digit_fraction", "2030-01-01T00:00:00.1234567890Z", std::nullopt},
                    TimestampCase{"empty_fraction", "2030-01-01T00:00:00.Z", std::nullopt},
                    TimestampCase{"lower_case_t", "2030-01-01t00:00:00Z", std::nullopt},
                    TimestampCase{"lower_case_z", "2030-01-01T00:00:00z", std::nullopt},
                    TimestampCase{"space_for_t", "2030-01-01 00:00:00Z", std::nullopt},
                    TimestampCase{"missing_zone", "2030-01-01T00:00:00", std::nullopt},
                    TimestampCase{"short_offset", "2030-01-01T08:00:00+08", std::nullopt},
                    TimestampCase{"offset_without_colon", "2030-01-01T08:00:00+0800", std::nullopt},
                    TimestampCase{"unpadded_month", "2030-1-01T00:00:00Z", std::nullopt},
                    TimestampCase{"no_seconds", "2030-01-01T00:00Z", std::nullopt},
                    TimestampCase{"february_30", "2030-02-30T00:00:00Z", std::nullopt},
                    TimestampCase{"february_29_of_common_year", "2030-02-29T00:00:00Z", std::nullopt},
                    TimestampCase{"april_31", "2030-04-31T00:00:00Z", std::nullopt},
                    TimestampCase{"month_13", "2030-13-01T00:00:00Z", std::nullopt},
                    TimestampCase{"month_00", "2030-00-01T00:00:00Z", std::nullopt},
                    TimestampCase{"day_00", "2030-01-00T00:00:00Z", std::nullopt},
                    TimestampCase{"hour_24", "2030-01-01T24:00:00Z", std::nullopt},
                    TimestampCase{"minute_60", "2030-01-01T00:60:00Z", std::nullopt},
                    TimestampCase{"leap_second", "2016-12-31T23:59:60Z", std::nullopt},
                    TimestampCase{"year_zero", "0000-01-01T00:00:00Z", std::nullopt},
                    TimestampCase{"instant_before_year_one", "0001-01-01T00:00:00+00:01", std::nullopt},
                    TimestampCase{"instant_after_year_9999", "9999-12-31T23:59:59-00:01", std::nullopt},
                    TimestampCase{"trailing_line_feed", "2030-01-01T00:00:00Z\n", std::nullopt},
                    TimestampCase{"leading_space", " 2030-01-01T00:00:00Z", std::nullopt},
                    TimestampCase{"arabic_indic_digits", "\xD9\xA2\xD9\xA0\xD9\xA3\xD9\xA0-01-01T00:00:00Z",
                                  std::nullopt}),
    [](const testing::TestParamInfo<TimestampCase>& info) { return std::string(info.param.name); });

TEST(ProtocolExpiry, MustLieAfterNow) {
    // "e" has a fraction just short of the next second, to show that it plays no part in the
    // comparison; "n" is a number where a timestamp text is needed.
    const Json document = Parse(R"({"e":"2030-01-01T00:00:00.999999999Z","n":5})");
    // One second before the expiry is still early enough, and the result is the whole second.
    EXPECT_EQ(P::Expiry(document, "e", NewYear2030 - 1), NewYear2030);
    // Equal is already expired. The dropped .999999999 doesn't help, since 1893456000 is not
    // greater than 1893456000.
    EXPECT_EQ(FailureCode([&] { P::Expiry(document, "e", NewYear2030); }), "native_game_response_invalid");
    // With now at 0, lateness can't cause the refusal: even 5 taken as seconds would lie after it.
    // The member's type must be what fails.
    EXPECT_EQ(FailureCode([&] { P::Expiry(document, "n", 0); }), "native_game_response_invalid");
    // An impossible date gives the same failure code here, where Timestamp alone would answer
    // nullopt.
    EXPECT_EQ(FailureCode([&] { P::Expiry(Parse(R"({"e":"2030-02-30T00:00:00Z"})"), "e", 0); }),
              "native_game_response_invalid");
}

struct IdCase {
    const char* name;
    // A std::string and not a char pointer, so that a row can carry a NUL inside its text.
    std::string text;
    bool valid;
};

class ProtocolIds : public testing::TestWithParam<IdCase> {};

TEST_P(ProtocolIds, MatchTheWholeText) { EXPECT_EQ(P::IsId(GetParam().text), GetParam().valid) << GetParam().text; }

// A valid id has 26 characters, starts with 0 to 7 and uses lower case without i, l, o or u. The
// NUL row is built from 25 good characters plus '\0', so its length is right and only the last
// character can be refused; a check that stopped at the NUL would see 25.
INSTANTIATE_TEST_SUITE_P(Table, ProtocolIds,
                         testing::Values(IdCase{"valid", "01hq3v8k2m4n6p9r1s3t5w7x9a", true},
                                         IdCase{"first_seven", "7zzzzzzzzzzzzzzzzzzzzzzzzz", true},
                                         IdCase{"all_zero", "00000000000000000000000000", true},
                                         IdCase{"first_eight", "8zzzzzzzzzzzzzzzzzzzzzzzzz", false},
                                         IdCase{"first_nine", "9zzzzzzzzzzzzzzzzzzzzzzzzz", false},
                                         IdCase{"upper_case", "01HQ3V8K2M4N6P9R1S3T5W7X9A", false},
                                         IdCase{"letter_i", "01hq3v8k2m4n6p9r1s3t5w7x9i", false},
                                         IdCase{"letter_l", "01hq3v8k2m4n6p9r1s3t5w7x9l", false},
                                         IdCase{"letter_o", "01hq3v8k2m4n6p9r1s3t5w7x9o", false},
                                         IdCase{"letter_u", "01hq3v8k2m4n6p9r1s3t5w7x9u", false},
                                         IdCase{"25_characters", "01hq3v8k2m4n6p9r1s3t5w7x9", false},
                                         IdCase{"27_characters", "01hq3v8k2m4n6p9r1s3t5w7x9aa", false},
                                         IdCase{"trailing_line_feed", "01hq3v8k2m4n6p9r1s3t5w7x9a\n", false},
                                         IdCase{"embedded_nul", std::string("01hq3v8k2m4n6p9r1s3t5w7x9", 25) + '\0',
                                                false},
                                         IdCase{"empty", "", false}),
                         [](const testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

TEST(ProtocolTokens, EachKindNeedsItsOwnPrefixAnd43Characters) {
    using Settings = NativeTolvexBuildSettings;
    // Six characters that cover upper case, lower case, digits, underscore and hyphen, plus 37
    // fillers: 6 + 37 = 43.
    const std::string body = "Az09_-" + std::string(37, 'x');
    ASSERT_EQ(body.size(), 43u);
    const std::string access = std::string(Settings::AccessTokenPrefix) + body;
    const std::string refresh = std::string(Settings::RefreshTokenPrefix) + body;
    const std::string user = std::string(Settings::GatewayUserTokenPrefix) + body;
    EXPECT_TRUE(P::IsAccessToken(access));
    EXPECT_TRUE(P::IsRefreshToken(refresh));
    EXPECT_TRUE(P::IsGatewayUserToken(user));
    // Both tokens share the same valid body, so only the prefix can tell them apart.
    EXPECT_FALSE(P::IsAccessToken(refresh));
    EXPECT_FALSE(P::IsRefreshToken(access));
    EXPECT_FALSE(P::IsGatewayUserToken(access + "x"));
    EXPECT_FALSE(P::IsAccessToken(access.substr(0, access.size() - 1)));
    EXPECT_FALSE(P::IsAccessToken(access + "x"));
    EXPECT_FALSE(P::IsAccessToken(access + "\n"));
    // Swapping the last character keeps the length at 43, which leaves the "=" as the only reason
    // to refuse.
    EXPECT_FALSE(P::IsAccessToken(access.substr(0, access.size() - 1) + "="));
    // The replacement is one letter of two UTF-8 bytes, so the body has 43 characters but 44
    // bytes.
    EXPECT_FALSE(P::IsAccessToken(access.substr(0, access.size() - 1) + "\xC3\xA9"));
}

struct ReplyCase {
    const char* name;
    const char* reply;
    bool passes;
};

class ProtocolResponseData : public testing::TestWithParam<ReplyCase> {};

TEST_P(ProtocolResponseData, NeedsAnOkBodyWithDataObject) {
    const Json reply = Parse(GetParam().reply);
    EXPECT_EQ(FailureCode([&] { P::ResponseData(reply); }), GetParam().passes ? "" : "native_game_response_invalid");
}

// Only the body decides: a text as status still passes. "ok" must be the boolean true, not the
// text "true", and "data" must be an object, though an empty one will do.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtocolResponseData,
    testing::Values(ReplyCase{"valid", R"({"status":200,"body":{"ok":true,"data":{"a":1}}})", true},
                    ReplyCase{"status_not_read", R"({"status":"x","body":{"ok":true,"data":{}}})", true},
                    ReplyCase{"not_ok", R"({"status":200,"body":{"ok":false,"data":{}}})", false},
                    ReplyCase{"ok_as_text", R"({"status":200,"body":{"ok":"true","data":{}}})", false},
                    ReplyCase{"no_data", R"({"status":200,"body":{"ok":true}})", false},
                    ReplyCase{"data_array", R"({"status":200,"body":{"ok":true,"data":[]}})", false},
                    ReplyCase{"data_null", R"({"status":200,"body":{"ok":true,"data":null}})", false},
                    ReplyCase{"no_body", R"({"status":200})", false}, ReplyCase{"reply_array", R"([])", false}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(ProtocolResponseData, ReturnsTheDataObjectItself) {
    const Json reply = Parse(R"({"status":200,"body":{"ok":true,"data":{"a":1}}})");
    // Compares addresses, not contents: the result refers into the reply and is no copy, so a
    // caller must keep the reply alive while using it.
    EXPECT_EQ(&P::ResponseData(reply), &reply["body"]["data"]);
}

}  // namespace
}  // namespace Tessaforge
