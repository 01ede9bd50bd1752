/*
 * Fixes the exact text that CompactJson produces by writing values, built in memory or read with
 * Parse, and comparing the result with a literal. Two tables drive parameterised tests, one for
 * string escapes and one for number forms. The remaining tests cover member order, refusals,
 * nesting depth and reading fractions back. Copy and Equal follow the same rule: what counts is
 * the written text, not the types held in memory.
 */
#include "native_bridge/protocol/CompactJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace Tessaforge {
namespace {

using Platform::Json::Parse;
using Platform::Json::Value;

TEST(CompactJson, WritesMembersInOrderWithoutWhitespace) {
    Value value = Value::object();
    value["a"] = "x/y";
    value["b"] = -3;
    EXPECT_EQ(CompactJson::Write(value), R"({"a":"x/y","b":-3})");

    const Value read = Parse(" { \"z\" : [ 1 , true , null , { } , [ ] ] , \"a\" : false } ");
    EXPECT_EQ(CompactJson::Write(read), R"({"z":[1,true,null,{},[]],"a":false})");
}

TEST(CompactJson, ReplacingAMemberKeepsItsPosition) {
    Value value = Parse(R"({"a":1,"b":2,"c":3})");
    value["b"] = "two";
    EXPECT_EQ(CompactJson::Write(value), R"({"a":1,"b":"two","c":3})");
}

// The written field is the full expected output including its quotes, so the test can put :0
// straight after it to form a member.
struct TextCase {
    const char* name;
    std::string text;
    std::string written;
};

class CompactJsonTexts : public testing::TestWithParam<TextCase> {};

TEST_P(CompactJsonTexts, EscapesExactly) {
    const TextCase& c = GetParam();
    EXPECT_EQ(CompactJson::Write(Value(c.text)), c.written);
    // Names are written the same way as values.
    Value object = Value::object();
    object[c.text] = 0;
    EXPECT_EQ(CompactJson::Write(object), "{" + c.written + ":0}");
}

// A code point above FFFF becomes two halves: the bytes F0 9F 98 80 are 1F600, minus 10000 leaves
// F600, whose upper ten bits 3D give D83D and whose lower ten bits 200 give DE00. The control row
// passes its length, 4, because its first byte is NUL and would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Table, CompactJsonTexts,
    testing::Values(TextCase{"printable_ascii_as_is", " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~",
                             "\" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~\""},
                    TextCase{"quote_and_backslash", "\"\\", R"("\"\\")"},
                    TextCase{"short_escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
                    TextCase{"other_controls", std::string("\0\x01\x0B\x1F", 4), R"("\u0000\u0001\u000B\u001F")"},
                    TextCase{"delete", "\x7F", R"("\u007F")"}, TextCase{"latin_letter", "\xC3\xA9", R"("\u00E9")"},
                    TextCase{"upper_case_hex", "\xE2\x82\xAC\xEF\xBF\xBF", R"("\u20AC\uFFFF")"},
                    TextCase{"surrogate_pair_halves", "\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
                    TextCase{"empty", "", R"("")"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    Value value;
    std::string written;
};

class CompactJsonNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(CompactJsonNumbers, WritesNumbers) { EXPECT_EQ(CompactJson::Write(GetParam().value), GetParam().written); }

// A double keeps a point or an exponent in its text, so 5.0 does not turn into the integer 5. An
// unsigned value above the int64 maximum is written as a double, which rounds 18446744073709551615
// to 1.8446744073709552E+19.
INSTANTIATE_TEST_SUITE_P(
    Table, CompactJsonNumbers,
    testing::Values(NumberCase{"zero", Value(0), "0"},
                    NumberCase{"int64_min", Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
                    NumberCase{"int64_max", Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
                    NumberCase{"unsigned_in_range", Value(std::uint64_t{42}), "42"},
                    NumberCase{"unsigned_beyond_range_is_fractional", Value(std::numeric_limits<std::uint64_t>::max()),
                               "1.8446744073709552E+19"},
                    NumberCase{"whole_fraction_gets_point_zero", Value(5.0), "5.0"},
                    NumberCase{"fraction_zero", Value(0.0), "0.0"}, NumberCase{"negative_zero", Value(-0.0), "-0.0"},
                    NumberCase{"fraction", Value(-2.5), "-2.5"}, NumberCase{"shortest_round_trip", Value(0.1), "0.1"},
                    NumberCase{"small_positional", Value(0.0001), "0.0001"},
                    NumberCase{"small_exponent", Value(0.00001), "1E-05"},
                    NumberCase{"large_positional", Value(1e14), "100000000000000.0"},
                    NumberCase{"large_exponent", Value(1e15), "1E+15"},
                    NumberCase{"exponent_with_digits", Value(1.5e300), "1.5E+300"},
                    NumberCase{"booleans_and_null", Value::array({true, false, nullptr}), "[true,false,null]"}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

TEST(CompactJson, FractionalTextsReadBackAsTheSameNumber) {
    for (const double number : {5.0, -0.0, 0.1, 1e-5, 1e14, 1e15, 1.5e300, 123456.789, 5e-324}) {
        const Value back = Parse(CompactJson::Write(Value(number)));
        // The kind is checked as well as the value, since 5.0 read back as the integer 5 would
        // still compare equal.
        ASSERT_TRUE(back.is_number_float()) << number;
        EXPECT_EQ(back.get<double>(), number);
        // -0.0 == 0.0 is true, so the comparison above cannot notice a lost minus sign.
        EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(number));
    }
}

TEST(CompactJson, RefusesWhatHasNoTextForm) {
    EXPECT_THROW(CompactJson::Write(Value("\xC3")), CompactJsonError);
    Value badName = Value::object();
    badName["\xFF"] = 1;
    EXPECT_THROW(CompactJson::Write(badName), CompactJsonError);
    EXPECT_THROW(CompactJson::Write(Value(std::nan(""))), CompactJsonError);
    EXPECT_THROW(CompactJson::Write(Value(std::numeric_limits<double>::infinity())), CompactJsonError);
    EXPECT_THROW(CompactJson::Write(Value::binary({1, 2})), CompactJsonError);

    Value deep = Value::array();
    // The empty array is already one level, so this many wraps give DefaultMaxDepth + 1 levels,
    // one too many. The next test writes exactly DefaultMaxDepth levels and succeeds.
    for (std::size_t i = 0; i < Platform::Json::DefaultMaxDepth; ++i) deep = Value::array({deep});
    EXPECT_THROW(CompactJson::Write(deep), CompactJsonError);
}

TEST(CompactJson, WritesEverythingTheReaderAccepts) {
    const std::string deepest =
        std::string(Platform::Json::DefaultMaxDepth, '[') + std::string(Platform::Json::DefaultMaxDepth, ']');
    EXPECT_EQ(CompactJson::Write(Parse(deepest)), deepest);
}

TEST(CompactJson, CopyIsDeepAndIndependent) {
    Value original = Parse(R"({"s":{"id":"x","n":[1,2]},"t":"\u00e9"})");
    Value copy = CompactJson::Copy(original);
    EXPECT_TRUE(CompactJson::Equal(copy, original));
    copy["s"]["n"].push_back(3);
    EXPECT_EQ(original["s"]["n"].size(), 2u);
    EXPECT_FALSE(CompactJson::Equal(copy, original));
}

TEST(CompactJson, CopyHoldsWhatAPeerWouldRead) {
    Value built = Value::object();
    // Both members are stored as unsigned, but the copy does not keep that type: the maximum does
    // not fit int64 and becomes a double, while 7 becomes a signed integer.
    built["big"] = std::numeric_limits<std::uint64_t>::max();
    built["small"] = std::uint64_t{7};
    const Value copy = CompactJson::Copy(built);
    EXPECT_EQ(copy["big"].type(), Value::value_t::number_float);
    EXPECT_EQ(copy["small"].type(), Value::value_t::number_integer);
}

TEST(CompactJson, EqualityFollowsTheText) {
    // Member order is part of the text, so equal members in another order do not match. 1 and 1.0
    // differ for the same reason, while an escape matches the raw character.
    EXPECT_FALSE(CompactJson::Equal(Parse(R"({"a":1,"b":2})"), Parse(R"({"b":2,"a":1})")));
    EXPECT_FALSE(CompactJson::Equal(Value(1), Value(1.0)));
    EXPECT_TRUE(CompactJson::Equal(Parse(R"("\u00e9")"), Value("\xC3\xA9")));
}

}  // namespace
}  // namespace Tessaforge
