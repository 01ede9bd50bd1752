#include "platform/device/DesktopSdkSupport.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>
#include <stdexcept>

#include "platform/packages/Crypto.h"

namespace Platform::Device::Detail {

namespace {
constexpr char kCrockford[] = "0123456789abcdefghjkmnpqrstvwxyz";
constexpr char kTokenAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr char kUpperHex[] = "0123456789ABCDEF";
}  // namespace

std::string RandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("the random generator has no entropy");
    }
    return bytes;
}

std::string NewIdentifier() {
    // 8 and 32 divide 256, so taking the low bits of a byte keeps every character equally likely.
    const auto bytes = RandomBytes(26);
    std::string id(26, '0');
    id[0] = static_cast<char>('0' + (static_cast<unsigned char>(bytes[0]) & 7));
    for (std::size_t i = 1; i < id.size(); ++i) id[i] = kCrockford[static_cast<unsigned char>(bytes[i]) & 31];
    return id;
}

std::string NewToken(std::string_view prefix, std::size_t length) {
    const auto bytes = RandomBytes(length);
    std::string token(prefix);
    for (unsigned char c : bytes) token.push_back(kTokenAlphabet[c & 63]);
    return token;
}

std::string NewGuid() {
    auto bytes = RandomBytes(16);
    bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
    const auto hex = Packages::ToHex(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string NewUpperHex(std::size_t digits) {
    const auto bytes = RandomBytes(digits);
    std::string text;
    for (unsigned char c : bytes) text.push_back(kUpperHex[c & 15]);
    return text;
}

std::int64_t RandomBetween(std::int64_t low, std::int64_t high) {
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    const auto bytes = RandomBytes(8);
    std::uint64_t value = 0;
    for (unsigned char c : bytes) value = (value << 8) | c;
    // The spans used here are far below 2^64, so the bias of the remainder is negligible.
    return low + static_cast<std::int64_t>(value % span);
}

std::string Sha256Hex(std::string_view data) { return Packages::Sha256Hex(data); }

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t size = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                  reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, sizeof mac,
                  &size) == nullptr) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return Packages::ToHex(std::string_view(reinterpret_cast<const char*>(mac), size));
}

bool SameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Hex(std::string_view bytes) { return Packages::ToHex(bytes); }

std::string FromHex(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return {};
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::string Rfc3339(std::int64_t unixSeconds) {
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace Platform::Device::Detail
