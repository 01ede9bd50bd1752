/*
 * Walks the text one decoded character at a time and copies, rewrites or escapes the source bytes
 * behind it, so ordinary text comes out byte for byte as it went in.
 */
#include "platform/engine/TerminalText.h"

#include <cstdint>

#include "platform/json/Utf8.h"

namespace Platform::Engine {
namespace {

// Line feed is left out because the caller handles it before asking here.
bool IsControl(char32_t c) {
    return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendEscaped(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : bytes) {
        // Unsigned, so that the shift yields 0 to 15: 0x9B picks '9' and 'b', where a negative
        // char would index outside the table.
        auto byte = static_cast<std::uint8_t>(c);
        out += "\\x";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
}

}  // namespace

std::string EscapeForTerminal(std::string_view text, TerminalLines lines) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        auto c = Json::DecodeNext(text, pos);
        if (!c) {
            AppendEscaped(out, text.substr(start, 1));
            // Resumes one byte after the bad one, so the loop always advances and a valid
            // character right behind it is still decoded.
            pos = start + 1;
        } else if (*c == '\n') {
            if (lines == TerminalLines::One) {
                out += "\\n";
            } else {
                out += '\n';
                out += TerminalContinuation;
            }
        } else if (IsControl(*c)) {
            AppendEscaped(out, text.substr(start, pos - start));
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace Platform::Engine
