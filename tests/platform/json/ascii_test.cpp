#include "platform/json/Ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Platform::Json {
namespace {

struct CaseFoldCase {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
};

class CaseFoldTable : public testing::TestWithParam<CaseFoldCase> {};

TEST_P(CaseFoldTable, FoldsAsciiLettersOnly) {
    const CaseFoldCase& c = GetParam();
    EXPECT_EQ(EqualsIgnoreAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsIgnoreAsciiCase(c.b, c.a), c.equal);
    EXPECT_EQ(ToLowerAscii(c.a) == ToLowerAscii(c.b), c.equal);
}

// Folding by setting bit 5 would also pair the marks around the letters; a locale's
// folding would pair Latin-1 letters or the bytes of UTF-8 sequences.
INSTANTIATE_TEST_SUITE_P(Pairs, CaseFoldTable,
                         testing::Values(CaseFoldCase{"header_name", "Content-Type", "content-type", true},
                                         CaseFoldCase{"empty", "", "", true},
                                         CaseFoldCase{"first_and_last_letter", "AZ", "az", true},
                                         CaseFoldCase{"prefix_only", "utf", "utf-8", false},
                                         CaseFoldCase{"brackets_are_not_braces", "[\\]", "{|}", false},
                                         CaseFoldCase{"at_is_not_backtick", "@", "`", false},
                                         CaseFoldCase{"latin1_letters_stay_apart", "\xC9", "\xE9", false},
                                         CaseFoldCase{"utf8_letters_stay_apart", "\xC3\x89", "\xC3\xA9", false}),
                         [](const testing::TestParamInfo<CaseFoldCase>& info) { return std::string(info.param.name); });

TEST(AsciiLowerCase, ChangesCapitalsAndNothingElse) {
    EXPECT_EQ(ToLowerAscii(std::string("HTTPS://Host-9.TEST/\xC3\x89[@]")), "https://host-9.test/\xC3\x89[@]");
}

struct IntegerCase {
    const char* name;
    std::string text;
    std::optional<std::int64_t> value;  // nothing: refused as a 64-bit integer
    bool fits32;
};

class IntegerTable : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerTable, ReadsOneSignedDecimal) {
    const IntegerCase& c = GetParam();
    EXPECT_EQ(ParseInt64(c.text), c.value);
    const auto narrow = ParseInt32(c.text);
    ASSERT_EQ(narrow.has_value(), c.fits32);
    if (narrow) {
        EXPECT_EQ(*narrow, *c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, IntegerTable,
                         testing::Values(IntegerCase{"plain", "42", 42, true},
                                         IntegerCase{"leading_zeros", "007", 7, true},
                                         IntegerCase{"plus", "+5", 5, true}, IntegerCase{"minus_zero", "-0", 0, true},
                                         IntegerCase{"blanks_around", " \t\r\n\v\f12 \n", 12, true},
                                         IntegerCase{"empty", "", std::nullopt, false},
                                         IntegerCase{"blanks_only", "  ", std::nullopt, false},
                                         IntegerCase{"sign_only", "+", std::nullopt, false},
                                         IntegerCase{"minus_only", "-", std::nullopt, false},
                                         IntegerCase{"two_signs", "+-1", std::nullopt, false},
                                         IntegerCase{"minus_plus", "-+1", std::nullopt, false},
                                         IntegerCase{"blank_after_sign", "- 1", std::nullopt, false},
                                         IntegerCase{"blank_inside", "1 2", std::nullopt, false},
                                         IntegerCase{"not_decimal", "0x10", std::nullopt, false},
                                         IntegerCase{"exponent", "1e3", std::nullopt, false},
                                         IntegerCase{"non_ascii_blank",
                                                     "\xC2\xA0"
                                                     "1",
                                                     std::nullopt, false},
                                         IntegerCase{"int32_max", "2147483647", 2147483647, true},
                                         IntegerCase{"int32_min", "-2147483648", -2147483648LL, true},
                                         IntegerCase{"past_int32", "2147483648", 2147483648LL, false},
                                         IntegerCase{"int64_max", "9223372036854775807", INT64_MAX, false},
                                         IntegerCase{"past_int64", "9223372036854775808", std::nullopt, false}),
                         [](const testing::TestParamInfo<IntegerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Platform::Json
