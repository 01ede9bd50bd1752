#include "platform/json/Utf8.h"

#include <cstdint>

namespace Platform::Json {
namespace {

constexpr char32_t Invalid = 0xFFFFFFFF;

// Decodes the code point that starts at `pos` and moves `pos` past it;
// returns Invalid (leaving `pos` unspecified) for an ill-formed sequence.
// The accepted ranges are those of the Unicode standard's table of
// well-formed byte sequences.
char32_t Next(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return Invalid;
    }
    if (text.size() - pos < length) return Invalid;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(pos + i);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return Invalid;
        value = (value << 6) | (next & 0x3F);
    }
    pos += length;
    return value;
}

}  // namespace

std::optional<char32_t> DecodeNext(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    std::size_t at = pos;
    const char32_t c = Next(text, at);
    if (c == Invalid) return std::nullopt;
    pos = at;
    return c;
}

bool IsValidUtf8(std::string_view text) { return Utf16Length(text).has_value(); }

std::optional<std::size_t> Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = Next(text, pos);
        if (c == Invalid) return std::nullopt;
        units += c > 0xFFFF ? 2 : 1;
    }
    return units;
}

std::optional<std::u16string> ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = Next(text, pos);
        if (c == Invalid) return std::nullopt;
        if (c > 0xFFFF) {
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace Platform::Json
