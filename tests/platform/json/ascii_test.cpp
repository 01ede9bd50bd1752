#include "platform/json/Ascii.h"

#include <gtest/gtest.h>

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
INSTANTIATE_TEST_SUITE_P(
    Pairs, CaseFoldTable,
    testing::Values(CaseFoldCase{"header_name", "Content-Type", "content-type", true},
                    CaseFoldCase{"empty", "", "", true}, CaseFoldCase{"first_and_last_letter", "AZ", "az", true},
                    CaseFoldCase{"prefix_only", "utf", "utf-8", false},
                    CaseFoldCase{"brackets_are_not_braces", "[\\]", "{|}", false},
                    CaseFoldCase{"at_is_not_backtick", "@", "`", false},
                    CaseFoldCase{"latin1_letters_stay_apart", "\xC9", "\xE9", false},
                    CaseFoldCase{"utf8_letters_stay_apart", "\xC3\x89", "\xC3\xA9", false}),
    [](const testing::TestParamInfo<CaseFoldCase>& info) { return std::string(info.param.name); });

TEST(AsciiLowerCase, ChangesCapitalsAndNothingElse) {
  EXPECT_EQ(ToLowerAscii(std::string("HTTPS://Host-9.TEST/\xC3\x89[@]")), "https://host-9.test/\xC3\x89[@]");
}

}  // namespace
}  // namespace Platform::Json
