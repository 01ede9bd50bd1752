#pragma once
// Inside the desktop account SDK: random values in the forms its documents carry,
// digests and signatures, and times as its documents write them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Platform::Device::Detail {

// Bytes from OpenSSL's random generator; throws std::runtime_error when it has none.
std::string RandomBytes(std::size_t count);
// 26 characters: a digit 0-7, then 25 of lower-case Crockford base-32.
std::string NewIdentifier();
// `prefix` and `length` characters of A-Z, a-z, 0-9, "_" and "-".
std::string NewToken(std::string_view prefix, std::size_t length);
// A random (version 4) GUID, lower-case and hyphenated.
std::string NewGuid();
// `digits` upper-case hexadecimal digits.
std::string NewUpperHex(std::size_t digits);
// A number from `low` to `high`, both included.
std::int64_t RandomBetween(std::int64_t low, std::int64_t high);

std::string Sha256Hex(std::string_view data);
// HMAC-SHA256 of `message` under the raw bytes of `key`, lower-case hex.
std::string HmacSha256Hex(std::string_view key, std::string_view message);
// Compares in time that does not depend on where two texts of one length differ.
bool SameSecret(std::string_view a, std::string_view b);
// Lower-case hex of raw bytes.
std::string Hex(std::string_view bytes);
// The raw bytes of lower-case hex; empty for text that is not hex of even length.
std::string FromHex(std::string_view hex);

// 2030-03-17T17:46:40Z.
std::string Rfc3339(std::int64_t unixSeconds);

}  // namespace Platform::Device::Detail
