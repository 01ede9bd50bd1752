/*
 * Draws sixteen random bytes, sets the UUID's fixed bits and spells them out in hexadecimal.
 */
#include "native_bridge/protocol/NativeRandom.h"

#include <array>

#include <openssl/rand.h>

namespace Tessaforge {

std::optional<std::string> NewUuidHex() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  // The upper half of byte 6 becomes version 4 (0xAB gives 0x4B); byte 8 starts with the variant
  // bits 10 (0xFF gives 0xBF).
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char Hex[] = "0123456789abcdef";
  std::string digits;
  digits.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    digits.push_back(Hex[byte >> 4]);
    digits.push_back(Hex[byte & 0x0F]);
  }
  return digits;
}

}  // namespace Tessaforge
