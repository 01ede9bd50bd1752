/*
 * Judges blankness by decoding UTF-8 one code point at a time and testing each against a fixed
 * white-space set, with malformed bytes counting as not blank. The ending test works on bytes
 * instead.
 */
#include "config/TextRules.h"

#include "platform/json/Ascii.h"

namespace Quilar::Harrowmoss::Static {

bool IsUnicodeWhiteSpace(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

bool DecodeUtf8Sequence(std::string_view text, std::size_t& at, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (at >= text.size()) return false;
    unsigned char lead = byte(at);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        out = lead;
        ++at;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Leads 0xC0 and 0xC1 could only begin overlong forms, so they reach the refusal below, as
        // do stray continuation bytes.
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return false;
    }
    if (at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000.
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: E0 80 80 decodes to 0, below the 0x800 that three bytes require,
    // and is refused.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    out = value;
    at += length;
    return true;
}

bool IsEmptyOrWhiteSpace(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c;
        // A successful decode moves `at` forward and a failed one returns, so the loop ends.
        if (!DecodeUtf8Sequence(text, at, c) || !IsUnicodeWhiteSpace(c)) return false;
    }
    return true;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view ending) {
    // The size check must come first, or the subtraction would wrap around for a text shorter than
    // its ending.
    return text.size() >= ending.size() &&
           ::Platform::Json::EqualsIgnoreAsciiCase(text.substr(text.size() - ending.size()), ending);
}

}  // namespace Quilar::Harrowmoss::Static
