/*
 * Turns dotted version text into numeric parts and folds those parts into one comparable integer.
 * TryParse collects the parts before building a Version, so refused text never yields a
 * half-filled one.
 */
#include "launcher/Version.h"

#include <charconv>
#include <vector>

namespace Quilar::Harrowmoss::Static {

std::optional<Version> Version::TryParse(std::string_view text) {
    std::vector<std::int32_t> parts;
    while (true) {
        auto dot = text.find('.');
        auto part = text.substr(0, dot);
        // from_chars would take a leading "-"; a part is digits only.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        std::int32_t value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(value);
        // Checked inside the loop, so long input stops at its fifth part.
        if (parts.size() > 4) return std::nullopt;
        if (dot == std::string_view::npos) break;
        // "1." leaves an empty rest here, which the next pass refuses as an empty part.
        text.remove_prefix(dot + 1);
    }
    if (parts.size() < 2) return std::nullopt;
    Version version{parts[0], parts[1]};
    if (parts.size() > 2) version.Build = parts[2];
    if (parts.size() > 3) version.Revision = parts[3];
    return version;
}

std::int32_t Version::Number() const {
    // Unsigned arithmetic makes overflow wrap instead of being undefined. 1.2.3 gives 10203; 1.2,
    // whose Build stays -1, gives 10199.
    auto wrapped = static_cast<std::uint32_t>(Major) * 10000u + static_cast<std::uint32_t>(Minor) * 100u +
                   static_cast<std::uint32_t>(Build);
    return static_cast<std::int32_t>(wrapped);
}

}  // namespace Quilar::Harrowmoss::Static
