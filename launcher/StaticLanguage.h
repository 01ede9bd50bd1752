#pragma once
// The startup texts: a handful of lines the startup view shows before the game's own
// resources exist, built in for three languages, and the current language.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/Language.h"

namespace Quilar::Harrowmoss::Static {

// One row of the table.
struct Translation {
    std::string Key;
    std::string SimplifiedChinese;
    std::string TraditionalChinese;
    std::string English;
};

// A composite format text that does not fit its arguments: a malformed placeholder, an
// index past the last argument, or a pattern this formatter does not know.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One argument of StaticLanguage::Format, as written into the text.
class FormatArgument {
public:
    using Value = std::variant<std::int64_t, std::uint64_t, float, double, bool, std::string>;

    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) FormatArgument(T value) {
        if constexpr (std::is_signed_v<T>) {
            value_ = static_cast<std::int64_t>(value);
        } else {
            value_ = static_cast<std::uint64_t>(value);
        }
    }
    FormatArgument(bool value) : value_(value) {}
    FormatArgument(float value) : value_(value) {}
    FormatArgument(double value) : value_(value) {}
    FormatArgument(std::string value) : value_(std::move(value)) {}
    FormatArgument(std::string_view value) : value_(std::string(value)) {}
    FormatArgument(const char* value) : value_(std::string(value)) {}

    const Value& value() const { return value_; }

private:
    Value value_;
};

class StaticLanguage {
public:
    StaticLanguage() = delete;

    // Makes `language` the current one; the value is not checked.
    static void SetLanguage(Language language);
    static Language CurrentLanguage();

    // The key's text in the current language; the key itself when the language has no such
    // key (an empty text stays empty). Keys are compared exactly. Throws std::out_of_range
    // when the current language is none of the three.
    static std::string Translate(std::string_view key);

    // The key's text in the current language formatted with `args` by composite formatting:
    // "{n}" writes argument n as text, "{n:0.00}" and "{n:0.0}" write a number with at
    // least one digit before the decimal separator (the current locale's) and exactly two
    // or one after it, rounded; "{{" and "}}" write a brace. The key itself, unformatted,
    // when there is no such key. Throws FormatError when the text asks for an argument
    // past the last one (surplus arguments are ignored), std::out_of_range as Translate.
    template <class... A>
    static std::string Format(std::string_view key, const A&... args) {
        return FormatWith(key, std::vector<FormatArgument>{FormatArgument(args)...});
    }
    static std::string FormatWith(std::string_view key, const std::vector<FormatArgument>& args);

    // Every UTF-16 unit of the table's texts (the Simplified texts in row order, then the
    // Traditional, then the English), then "KMBS", the digits and the Latin letters, each
    // unit once, in order of first appearance. Computed on every call.
    static std::u16string GetAllChars();

    // The table in the order its rows were added.
    static const std::vector<Translation>& Rows();
};

// Composite formatting of `format` with `args`, as StaticLanguage::Format does it.
std::string CompositeFormat(std::string_view format, const std::vector<FormatArgument>& args);

}  // namespace Quilar::Harrowmoss::Static
