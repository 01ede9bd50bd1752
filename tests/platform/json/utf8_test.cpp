/*
 * Runs one table of byte sequences through Utf16Length, IsValidUtf8 and ToUtf16 and requires them
 * to agree: a sequence is accepted by all three with the same number of UTF-16 units, or refused
 * by all three. The table checks counts only, so a separate test compares the converted units
 * themselves.
 */
#include "platform/json/Utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Platform::Json {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    // Zero and nothing differ: the empty string is valid and has 0 units.
    std::optional<std::size_t> units;  // nothing: invalid
};

class Utf8Table : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, CountsUnitsOrRefuses) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(Utf16Length(c.bytes), c.units);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.units.has_value());
    const auto converted = ToUtf16(c.bytes);
    // Has to stop the test on a mismatch, since the body below dereferences c.units whenever a
    // conversion came back.
    ASSERT_EQ(converted.has_value(), c.units.has_value());
    if (converted) {
        EXPECT_EQ(converted->size(), *c.units);
    }
}

// The refused rows sit just past the limits of the encoding. C0 AF would decode to 0x2F, a slash
// that already has a one-byte form; ED A0 80 would give D800, a surrogate; F4 90 80 80 would give
// 110000, one more than the accepted F4 8F BF BF. The nul row passes its length, because a string
// built from a plain literal ends at the zero.
INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Table,
                         testing::Values(Utf8Case{"empty", "", 0}, Utf8Case{"ascii", "abc", 3},
                                         Utf8Case{"nul_is_a_character", std::string("a\0b", 3), 3},
                                         Utf8Case{"two_byte", "\xC3\xA9", 1}, Utf8Case{"three_byte", "\xE2\x82\xAC", 1},
                                         Utf8Case{"four_byte_is_a_surrogate_pair", "\xF0\x9F\x98\x80", 2},
                                         Utf8Case{"highest_code_point", "\xF4\x8F\xBF\xBF", 2},
                                         Utf8Case{"lone_continuation", "\x80", std::nullopt},
                                         Utf8Case{"overlong_slash", "\xC0\xAF", std::nullopt},
                                         Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", std::nullopt},
                                         Utf8Case{"overlong_four_byte", "\xF0\x80\x80\xAF", std::nullopt},
                                         Utf8Case{"encoded_high_surrogate", "\xED\xA0\x80", std::nullopt},
                                         Utf8Case{"encoded_low_surrogate", "\xED\xBF\xBF", std::nullopt},
                                         Utf8Case{"above_10ffff", "\xF4\x90\x80\x80", std::nullopt},
                                         Utf8Case{"f5_lead", "\xF5\x80\x80\x80", std::nullopt},
                                         Utf8Case{"truncated_at_end", "ab\xE2\x82", std::nullopt},
                                         Utf8Case{"lead_followed_by_ascii",
                                                  "\xC3"
                                                  "a",
                                                  std::nullopt},
                                         Utf8Case{"ff_byte", "\xFF", std::nullopt}),
                         [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(Utf8, ConvertsToUtf16CodeUnits) {
    // Four units are expected: a, 00E9, and the pair D83D DE00 for U+1F600.
    EXPECT_EQ(ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"a\u00E9\U0001F600"));
}

}  // namespace
}  // namespace Platform::Json
