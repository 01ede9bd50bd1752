#include "launcher/StaticLanguage.h"

#include <fmt/format.h>

#include <clocale>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "config/TextRules.h"

namespace Quilar::Harrowmoss::Static {
namespace {

// Full-width punctuation (U+FF0C, U+FF1A, U+3002, U+FF01) stands also in the English
// texts: the startup view's font carries it, and the line reads the same in every language.
const std::vector<Translation> kRows = {
    {"CheckVersionDownloadingCatalog", "加载中", "加載中", "Checking updates"},
    {"CheckVersionEnteringGame", "加载中", "加載中", "Entering game"},
    {"CheckVersionLoadingDll", "加载中", "加載中", "Loading resources"},
    {"NeeUpdateNative", "当前版本过旧，请下载新版本！", "當前版本過舊，請下載新版本！",
     "This version is outdated. Please download the latest version!"},
    {"GoDownload", "前往下载", "前往下載", "Download"},
    {"Retry", "重试", "重試", "Retry"},
    {"CheckVersionDownloading", "资源包下载中：{0:0.00}% - {1:0.0}MB/{2:0.0}MB ({3})",
     "資源包下載中：{0:0.00}% - {1:0.0}MB/{2:0.0}MB ({3})",
     "Updates downloading：{0:0.00}% - {1:0.0}MB/{2:0.0}MB ({3})"},
    {"Tips", "提示", "提示", "Tips"},
    {"HealthTip",
     "抵制不良游戏，拒绝盗版游戏。注意自我保护，谨防受骗上当。\n适度游戏益脑，沉迷游戏伤身。合理安排时间，享受健康生活"
     "。",
     "", ""},
    {"UpdateFailed", "更新失败，请稍后再试", "更新失敗，請稍後再試", "Update failed, please try again later"},
    {"FailedToGetUpdateInfo", "无法获取更新信息，请稍后再试", "無法獲取更新資訊，請稍後再試",
     "Unable to obtain update information, please try again later"},
};

struct Table {
    std::vector<Translation> rows;
    std::map<Language, std::unordered_map<std::string, std::string>> dic;
};

void AddTranslation(Table& table, const Translation& translation) {
    auto add = [&](Language language, const std::string& text) {
        if (!table.dic[language].emplace(translation.Key, text).second) {
            throw std::invalid_argument("An item with the same key has already been added. Key: " + translation.Key);
        }
    };
    add(Language::SimplifiedChinese, translation.SimplifiedChinese);
    add(Language::TraditionalChinese, translation.TraditionalChinese);
    add(Language::English, translation.English);
    table.rows.push_back(translation);
}

const Table& TheTable() {
    static const Table table = [] {
        Table built;
        built.dic[Language::SimplifiedChinese];
        built.dic[Language::TraditionalChinese];
        built.dic[Language::English];
        for (auto& row : kRows) AddTranslation(built, row);
        return built;
    }();
    return table;
}

Language currentLanguage = Language::SimplifiedChinese;

const std::unordered_map<std::string, std::string>& CurrentTexts() {
    auto& dic = TheTable().dic;
    auto it = dic.find(currentLanguage);
    if (it == dic.end()) {
        throw std::out_of_range("The given language was not present in the table: " + LanguageName(currentLanguage));
    }
    return it->second;
}

// --- composite formatting ---

std::string LocaleDecimalPoint() {
    const std::lconv* conventions = std::localeconv();
    if (!conventions || !conventions->decimal_point || !*conventions->decimal_point) return ".";
    return conventions->decimal_point;
}

std::string WithLocaleDecimalPoint(std::string number) {
    auto point = number.find('.');
    if (point == std::string::npos) return number;
    auto separator = LocaleDecimalPoint();
    if (separator != ".") number.replace(point, 1, separator);
    return number;
}

std::string NonFinite(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

// The shortest text that reads back as the same value, with an upper-case exponent mark.
template <class F>
std::string ShortestNumber(F value) {
    if (!std::isfinite(value)) return NonFinite(value);
    auto text = fmt::format("{}", value);
    for (auto& c : text) {
        if (c == 'e') c = 'E';
    }
    return WithLocaleDecimalPoint(std::move(text));
}

struct DigitPattern {
    std::size_t integerDigits;
    std::size_t fractionDigits;
};

// "0", "0.0", "00.000", ...: minimum integer digits and exact fraction digits.
std::optional<DigitPattern> ReadDigitPattern(std::string_view pattern) {
    auto point = pattern.find('.');
    auto integer = pattern.substr(0, point);
    auto fraction = point == std::string_view::npos ? std::string_view() : pattern.substr(point + 1);
    auto allZeros = [](std::string_view part) { return part.find_first_not_of('0') == std::string_view::npos; };
    if (integer.empty() || !allZeros(integer) || !allZeros(fraction)) return std::nullopt;
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    return DigitPattern{integer.size(), fraction.size()};
}

std::string WithPattern(double value, const DigitPattern& pattern) {
    if (!std::isfinite(value)) return NonFinite(value);
    auto text = fmt::format("{:.{}f}", value, pattern.fractionDigits);
    bool negative = !text.empty() && text[0] == '-';
    auto digitsStart = negative ? 1u : 0u;
    auto integerEnd = text.find('.');
    if (integerEnd == std::string::npos) integerEnd = text.size();
    auto integerDigits = integerEnd - digitsStart;
    if (integerDigits < pattern.integerDigits) text.insert(digitsStart, pattern.integerDigits - integerDigits, '0');
    return WithLocaleDecimalPoint(std::move(text));
}

std::string WriteArgument(const FormatArgument& argument, std::string_view pattern) {
    return std::visit(
        [&](const auto& value) -> std::string {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return value;  // texts take no pattern
            } else if constexpr (std::is_same_v<V, bool>) {
                return value ? "True" : "False";
            } else {
                if (!pattern.empty()) {
                    auto digits = ReadDigitPattern(pattern);
                    if (!digits) throw FormatError("unsupported number pattern \"" + std::string(pattern) + "\"");
                    return WithPattern(static_cast<double>(value), *digits);
                }
                if constexpr (std::is_floating_point_v<V>) {
                    return ShortestNumber(value);
                } else {
                    return std::to_string(value);
                }
            }
        },
        argument.value());
}

bool IsAsciiSpace(char c) { return c == ' '; }

}  // namespace

std::string CompositeFormat(std::string_view format, const std::vector<FormatArgument>& args) {
    std::string out;
    std::size_t at = 0;
    auto fail = [&](std::string_view why) -> FormatError {
        return FormatError(fmt::format("Input string was not in a correct format: {} at {}", why, at));
    };
    while (at < format.size()) {
        char c = format[at];
        if (c == '}') {
            if (at + 1 < format.size() && format[at + 1] == '}') {
                out += '}';
                at += 2;
                continue;
            }
            throw fail("a lone closing brace");
        }
        if (c != '{') {
            out += c;
            ++at;
            continue;
        }
        if (at + 1 < format.size() && format[at + 1] == '{') {
            out += '{';
            at += 2;
            continue;
        }
        // {index[,alignment][:pattern]}
        ++at;
        std::size_t index = 0;
        std::size_t digits = 0;
        while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
            index = index * 10 + static_cast<std::size_t>(format[at] - '0');
            if (++digits > 6) throw fail("an index that is too large");
            ++at;
        }
        if (digits == 0) throw fail("a placeholder without an index");
        while (at < format.size() && IsAsciiSpace(format[at])) ++at;
        long width = 0;
        bool leftAlign = false;
        if (at < format.size() && format[at] == ',') {
            ++at;
            while (at < format.size() && IsAsciiSpace(format[at])) ++at;
            if (at < format.size() && format[at] == '-') {
                leftAlign = true;
                ++at;
            }
            std::size_t widthDigits = 0;
            while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
                width = width * 10 + (format[at] - '0');
                if (++widthDigits > 6) throw fail("an alignment that is too large");
                ++at;
            }
            if (widthDigits == 0) throw fail("an alignment without digits");
            while (at < format.size() && IsAsciiSpace(format[at])) ++at;
        }
        std::string_view pattern;
        if (at < format.size() && format[at] == ':') {
            auto start = ++at;
            while (at < format.size() && format[at] != '}') {
                if (format[at] == '{') throw fail("an opening brace inside a pattern");
                ++at;
            }
            pattern = format.substr(start, at - start);
        }
        if (at >= format.size() || format[at] != '}') throw fail("an unclosed placeholder");
        ++at;
        if (index >= args.size()) {
            throw FormatError(fmt::format(
                "Index (zero based) must be greater than or equal to zero and less than the size of the argument list: "
                "{} with {} argument(s)",
                index, args.size()));
        }
        auto written = WriteArgument(args[index], pattern);
        auto padding =
            static_cast<std::size_t>(width) > written.size() ? static_cast<std::size_t>(width) - written.size() : 0;
        if (!leftAlign) out.append(padding, ' ');
        out += written;
        if (leftAlign) out.append(padding, ' ');
    }
    return out;
}

void StaticLanguage::SetLanguage(Language language) { currentLanguage = language; }

Language StaticLanguage::CurrentLanguage() { return currentLanguage; }

std::string StaticLanguage::Translate(std::string_view key) {
    auto& texts = CurrentTexts();
    auto it = texts.find(std::string(key));
    return it == texts.end() ? std::string(key) : it->second;
}

std::string StaticLanguage::FormatWith(std::string_view key, const std::vector<FormatArgument>& args) {
    auto& texts = CurrentTexts();
    auto it = texts.find(std::string(key));
    if (it == texts.end()) return std::string(key);
    return CompositeFormat(it->second, args);
}

std::u16string StaticLanguage::GetAllChars() {
    std::u16string all;
    std::unordered_set<char16_t> seen;
    auto addUnit = [&](char16_t unit) {
        if (seen.insert(unit).second) all.push_back(unit);
    };
    auto addText = [&](std::string_view text) {
        std::size_t at = 0;
        while (at < text.size()) {
            char32_t c;
            if (!DecodeUtf8Sequence(text, at, c)) {
                ++at;  // the table is valid UTF-8; a stray byte would carry no character
                continue;
            }
            if (c > 0xFFFF) {
                c -= 0x10000;
                addUnit(static_cast<char16_t>(0xD800 + (c >> 10)));
                addUnit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                addUnit(static_cast<char16_t>(c));
            }
        }
    };
    auto& rows = TheTable().rows;
    for (auto& row : rows) addText(row.SimplifiedChinese);
    for (auto& row : rows) addText(row.TraditionalChinese);
    for (auto& row : rows) addText(row.English);
    for (auto extra : {"KMBS", "0123456789", "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"})
        addText(extra);
    return all;
}

const std::vector<Translation>& StaticLanguage::Rows() { return TheTable().rows; }

}  // namespace Quilar::Harrowmoss::Static
