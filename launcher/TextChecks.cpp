/*
 * Decodes UTF-8 text one character at a time and stops at the first that is not white space, so a
 * blank text can be treated like an absent one.
 */
#include "launcher/TextChecks.h"

#include <array>
#include <cstdint>

namespace Quilar::Harrowmoss::Static {
namespace {

bool IsWhiteSpaceCode(std::uint32_t code) {
    static constexpr std::array<std::uint32_t, 8> kOthers = {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    if (code == ' ' || (code >= 0x09 && code <= 0x0D)) return true;
    if (code >= 0x2000 && code <= 0x200A) return true;
    for (auto other : kOthers) {
        if (other == code) return true;
    }
    return false;
}

}  // namespace

bool IsWhiteSpaceOnly(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t code;
        std::size_t length;
        if (c < 0x80) {
            code = c;
            length = 1;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F;
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            length = 3;
        } else {
            return false;  // no white space lies outside the first plane
        }
        // A sequence cut off by the end of the text is not white space; this check also keeps the
        // loop below inside the view.
        if (i + length > text.size()) return false;
        // Each further byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000, the last entry of
        // kOthers.
        for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!IsWhiteSpaceCode(code)) return false;
        i += length;
    }
    return true;
}

bool IsNullOrWhiteSpace(const std::optional<std::string>& text) { return !text || IsWhiteSpaceOnly(*text); }

}  // namespace Quilar::Harrowmoss::Static
