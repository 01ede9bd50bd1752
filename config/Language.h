#pragma once
// The language of the startup texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/EnumNames.h"

namespace Quilar::Harrowmoss::Static {

enum class Language : std::int32_t {
    SimplifiedChinese = 0,
    TraditionalChinese = 1,
    English = 2,
};

inline constexpr std::array<std::string_view, 3> LanguageMemberNames{"SimplifiedChinese", "TraditionalChinese",
                                                                     "English"};

// "English"; a value that is no member is written as its decimal number.
inline std::string LanguageName(Language language) { return Detail::MemberName(language, LanguageMemberNames); }

inline std::optional<Language> LanguageFromName(std::string_view name) {
    return Detail::MemberByName<Language>(name, LanguageMemberNames);
}

}  // namespace Quilar::Harrowmoss::Static
