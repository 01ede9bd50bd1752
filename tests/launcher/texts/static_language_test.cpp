#include <gtest/gtest.h>

#include <unordered_set>

#include "launcher/StaticLanguage.h"

using namespace Quilar::Harrowmoss::Static;

namespace {

class Texts : public ::testing::Test {
protected:
    void TearDown() override { StaticLanguage::SetLanguage(Language::SimplifiedChinese); }
};

}  // namespace

TEST_F(Texts, TranslateInEachLanguage) {
    EXPECT_EQ(StaticLanguage::Translate("Tips"), "提示");
    EXPECT_EQ(StaticLanguage::Translate("CheckVersionDownloading"),
              "资源包下载中：{0:0.00}% - {1:0.0}MB/{2:0.0}MB ({3})");
    EXPECT_EQ(StaticLanguage::Translate("NeeUpdateNative"), "当前版本过旧，请下载新版本！");
    EXPECT_EQ(StaticLanguage::Translate("HealthTip"),
              "抵制不良游戏，拒绝盗版游戏。注意自我保护，谨防受骗上当。\n适度游戏益脑，沉迷游戏伤身。合理安排时间，享受"
              "健康生活。");

    StaticLanguage::SetLanguage(Language::English);
    EXPECT_EQ(StaticLanguage::Translate("Retry"), "Retry");
    EXPECT_EQ(StaticLanguage::Translate("HealthTip"), "");
    EXPECT_EQ(StaticLanguage::Translate("CheckVersionLoadingDll"), "Loading resources");

    StaticLanguage::SetLanguage(Language::TraditionalChinese);
    EXPECT_EQ(StaticLanguage::Translate("UpdateFailed"), "更新失敗，請稍後再試");
    EXPECT_EQ(StaticLanguage::Translate("HealthTip"), "");
    for (auto key : {"CheckVersionDownloadingCatalog", "CheckVersionEnteringGame", "CheckVersionLoadingDll"}) {
        EXPECT_EQ(StaticLanguage::Translate(key), "加載中");
    }
}

TEST_F(Texts, UnknownKeysComeBackUnchangedInEveryLanguage) {
    for (auto language : {Language::SimplifiedChinese, Language::TraditionalChinese, Language::English}) {
        StaticLanguage::SetLanguage(language);
        EXPECT_EQ(StaticLanguage::Translate("tips"), "tips");
        EXPECT_EQ(StaticLanguage::Translate(""), "");
        EXPECT_EQ(StaticLanguage::Format("NoSuchKey {0}", 1, "x"), "NoSuchKey {0}");
    }
}

TEST_F(Texts, LanguageOutsideTheEnumerationFails) {
    StaticLanguage::SetLanguage(static_cast<Language>(7));
    EXPECT_THROW(StaticLanguage::Translate("Tips"), std::out_of_range);
    EXPECT_THROW(StaticLanguage::Format("Tips"), std::out_of_range);
}

TEST_F(Texts, FormatsTheDownloadLine) {
    StaticLanguage::SetLanguage(Language::English);
    EXPECT_EQ(StaticLanguage::Format("CheckVersionDownloading", 12.346, 1.26, 10, "1.50 MB/S"),
              "Updates downloading：12.35% - 1.3MB/10.0MB (1.50 MB/S)");
    StaticLanguage::SetLanguage(Language::SimplifiedChinese);
    EXPECT_EQ(StaticLanguage::Format("CheckVersionDownloading", 0.004f, 0.0, 1024.26, std::string("0 KB/S"), "surplus"),
              "资源包下载中：0.00% - 0.0MB/1024.3MB (0 KB/S)");
    EXPECT_THROW(StaticLanguage::Format("CheckVersionDownloading", 1.0, 2.0, 3.0), FormatError);
}

TEST(CompositeFormat, PlaceholdersEscapesAndFailures) {
    EXPECT_EQ(CompositeFormat("{0} {1} {2} {3} {4}", {-7, 2.5, 0.1f, true, "t"}), "-7 2.5 0.1 True t");
    EXPECT_EQ(CompositeFormat("{{{0}}} {1:0.0} {1:00.000} {2:0}", {1, 3.14159, 2.5}), "{1} 3.1 03.142 2");
    EXPECT_EQ(CompositeFormat("[{0,5}] [{0,-5}] [{1,3:0.0}]", {"ab", 9.99}), "[   ab] [ab   ] [10.0]");
    EXPECT_EQ(CompositeFormat("{0:0.00}", {"text ignores patterns"}), "text ignores patterns");
    EXPECT_EQ(CompositeFormat("{0}", {1e21}), "1E+21");
    for (auto bad : {"{", "}", "{0", "{a}", "{1}", "{0:#.##}", "{0,}", "x}y", "{0:{}"}) {
        EXPECT_THROW(CompositeFormat(bad, {1.5}), FormatError) << bad;
    }
}

TEST(StaticLanguageTable, RowsAndFullWidthPunctuation) {
    auto& rows = StaticLanguage::Rows();
    std::vector<std::string> keys;
    for (auto& row : rows) keys.push_back(row.Key);
    EXPECT_EQ(keys, (std::vector<std::string>{"CheckVersionDownloadingCatalog", "CheckVersionEnteringGame",
                                              "CheckVersionLoadingDll", "NeeUpdateNative", "GoDownload", "Retry",
                                              "CheckVersionDownloading", "Tips", "HealthTip", "UpdateFailed",
                                              "FailedToGetUpdateInfo"}));
    // Punctuation in the texts is full width only: no ASCII comma, colon or exclamation
    // mark sits beside a Chinese character.
    for (auto& row : rows) {
        for (auto* text : {&row.SimplifiedChinese, &row.TraditionalChinese}) {
            EXPECT_EQ(text->find(','), std::string::npos) << row.Key;
            EXPECT_EQ(text->find('!'), std::string::npos) << row.Key;
        }
    }
    EXPECT_NE(rows[6].English.find("\xEF\xBC\x9A"), std::string::npos);            // U+FF1A in the English line
    EXPECT_NE(rows[3].SimplifiedChinese.find("\xEF\xBC\x81"), std::string::npos);  // U+FF01
}

TEST(StaticLanguageTable, AllCharsInFirstAppearanceOrderEachOnce) {
    auto all = StaticLanguage::GetAllChars();
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all.substr(0, 7), u"加载中当前版本");
    std::unordered_set<char16_t> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), all.size());
    for (char16_t c : std::u16string(u"\n {}:.%KMBS0123456789") + u"加載資訊，：。！") {
        EXPECT_NE(all.find(c), std::u16string::npos) << static_cast<int>(c);
    }
    // Upper-case letters that no text uses come last, in alphabetical order.
    EXPECT_EQ(all.substr(all.size() - 14), u"AFGHIJNOQVWXYZ");
}
