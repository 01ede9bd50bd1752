/*
 * Draws 16 random bytes, overwrites their version and variant bits and writes them as lower-case
 * hex, hyphenated on request.
 */
#include "native_bridge/protocol/NativeUuid.h"

#include <array>

#include <openssl/rand.h>

namespace Tessaforge {

std::optional<std::string> NativeUuid::New(Form form) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    // Only the high nibble is fixed, so 0xB7 becomes 0x47 and the third group starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (form == Form::Hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) text.push_back('-');
        text.push_back(Hex[bytes[i] >> 4]);
        text.push_back(Hex[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace Tessaforge
