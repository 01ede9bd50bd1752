#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace Platform::Json {
namespace {

using Type = Value::value_t;

TEST(JsonParse, KeepsMembersInTextOrder) {
    const Value value = Parse(R"({"b":1,"a":{"z":true,"y":null},"c":[3,2,1]})");
    std::string order;
    for (const auto& [name, member] : value.items()) order += name;
    EXPECT_EQ(order, "bac");
    EXPECT_EQ(value["a"].begin().key(), "z");
    EXPECT_TRUE(value["a"]["y"].is_null());
}

TEST(JsonParse, KeepsOrderAndRefusesRepeatsInLargeObjects) {
    std::string text = "{";
    for (int i = 0; i < 200; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(199 - i) + "\":" + std::to_string(i);
    const Value value = Parse(text + "}");
    ASSERT_EQ(value.size(), 200u);
    EXPECT_EQ(value.begin().key(), "m199");
    EXPECT_EQ(value["m0"], 199);
    EXPECT_THROW(Parse(text + ",\"m150\":0}"), ParseError);
}

struct NumberCase {
    const char* text;
    Type type;
};

class JsonNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumbers, WholeNumbersInSignedRangeAreIntegersEverythingElseFractional) {
    EXPECT_EQ(Parse(GetParam().text).type(), GetParam().type) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, JsonNumbers,
                         testing::Values(NumberCase{"0", Type::number_integer}, NumberCase{"-0", Type::number_integer},
                                         NumberCase{"7", Type::number_integer}, NumberCase{"-1", Type::number_integer},
                                         NumberCase{"9223372036854775807", Type::number_integer},
                                         NumberCase{"-9223372036854775808", Type::number_integer},
                                         NumberCase{"9223372036854775808", Type::number_float},
                                         NumberCase{"-9223372036854775809", Type::number_float},
                                         NumberCase{"18446744073709551616", Type::number_float},
                                         NumberCase{"5.0", Type::number_float}, NumberCase{"1e3", Type::number_float},
                                         NumberCase{"1E3", Type::number_float},
                                         NumberCase{"-2.5e-3", Type::number_float}));

TEST(JsonParse, KeepsLargeWholeNumbersAsTheirNearestDouble) {
    EXPECT_DOUBLE_EQ(Parse("9223372036854775808").get<double>(), 9223372036854775808.0);
}

struct RefusedCase {
    const char* name;
    std::string text;
};

class JsonRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(JsonRefused, ThrowsParseError) { EXPECT_THROW(Parse(GetParam().text), ParseError); }

INSTANTIATE_TEST_SUITE_P(Table, JsonRefused,
                         testing::Values(RefusedCase{"empty", ""}, RefusedCase{"only_space", "  "},
                                         RefusedCase{"invalid_utf8_in_text", "\"a\xC0\xAF\""},
                                         RefusedCase{"invalid_utf8_outside_text", "[1]\xFF"},
                                         RefusedCase{"encoded_surrogate_in_text", "\"\xED\xA0\x80\""},
                                         RefusedCase{"escaped_lone_high_surrogate", R"("\ud800")"},
                                         RefusedCase{"escaped_lone_low_surrogate", R"("\udc00x")"},
                                         RefusedCase{"raw_control_character", "\"a\tb\""},
                                         RefusedCase{"trailing_text", "{} x"}, RefusedCase{"second_value", "1 2"},
                                         RefusedCase{"line_comment", "// c\n{}"},
                                         RefusedCase{"block_comment", "{/* c */}"},
                                         RefusedCase{"repeated_name", R"({"a":1,"a":1})"},
                                         RefusedCase{"repeated_nested_name", R"({"x":{"a":1,"b":2,"a":3}})"},
                                         RefusedCase{"number_overflow", "1e400"}, RefusedCase{"nan", "NaN"},
                                         RefusedCase{"single_quotes", "{'a':1}"}, RefusedCase{"trailing_comma", "[1,]"},
                                         RefusedCase{"leading_zero", "01"}, RefusedCase{"unterminated", R"({"a":)"},
                                         // The library's lexer ends its input at a NUL byte.
                                         RefusedCase{"nul_after_root", std::string("{\"a\":1}\0{\"a\":2}", 15)},
                                         RefusedCase{"nul_then_space", std::string("[1]\0 ", 5)},
                                         RefusedCase{"nul_alone", std::string(1, '\0')},
                                         RefusedCase{"nul_between_members", std::string("{\"a\":1,\0\"b\":2}", 14)},
                                         RefusedCase{"nul_in_text", std::string("\"a\0b\"", 5)}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(JsonParse, ReadsTheEscapedNulInsideAText) {
    EXPECT_EQ(Parse(R"({"a":"x\u0000y"})")["a"].get<std::string>(), std::string("x\0y", 3));
}

TEST(JsonParse, DecodesEscapedSurrogatePairs) {
    EXPECT_EQ(Parse(R"("\ud83d\ude00")").get<std::string>(), "\xF0\x9F\x98\x80");
}

TEST(JsonParse, LimitsNestingDepth) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(Parse(nested(DefaultMaxDepth)));
    EXPECT_THROW(Parse(nested(DefaultMaxDepth + 1)), ParseError);
    EXPECT_THROW(Parse(std::string(1'000'000, '[')), ParseError);
    EXPECT_THROW(Parse(std::string(100'000, '{')), ParseError);

    std::string objects;
    for (int i = 0; i < 3; ++i) objects += R"({"a":)";
    objects += "1}}}";
    EXPECT_NO_THROW(Parse(objects, ParseOptions{.MaxDepth = 3}));
    EXPECT_THROW(Parse(objects, ParseOptions{.MaxDepth = 2}), ParseError);
}

TEST(JsonParse, BoundsTheTextWhenAsked) {
    const std::string text = R"({"a":"0123456789"})";
    EXPECT_NO_THROW(Parse(text, ParseOptions{.MaxBytes = text.size()}));
    EXPECT_THROW(Parse(text, ParseOptions{.MaxBytes = text.size() - 1}), ParseError);
}

TEST(JsonParse, ErrorsNeverQuoteTheInput) {
    const std::string secrets[] = {R"({"token":"tlxat_SECRETSECRET)", R"({"token":tlxat_SECRETSECRET})",
                                   R"({"tlxat_SECRETSECRET":1,"tlxat_SECRETSECRET":2})"};
    for (const std::string& text : secrets) {
        try {
            Parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const ParseError& error) {
            EXPECT_EQ(std::string(error.what()).find("SECRET"), std::string::npos) << error.what();
        }
    }
}

TEST(JsonIntegerValue, AcceptsOnlyIntegersOfTheTree) {
    EXPECT_EQ(IntegerValue(Value(-5)), -5);
    EXPECT_EQ(IntegerValue(Value(std::uint64_t{5})), 5);
    EXPECT_EQ(IntegerValue(Value(std::numeric_limits<std::uint64_t>::max())), std::nullopt);
    EXPECT_EQ(IntegerValue(Value(5.0)), std::nullopt);
    EXPECT_EQ(IntegerValue(Value("5")), std::nullopt);
    EXPECT_EQ(IntegerValue(Value(nullptr)), std::nullopt);
    EXPECT_EQ(IntegerValue(Value(true)), std::nullopt);
}

}  // namespace
}  // namespace Platform::Json
