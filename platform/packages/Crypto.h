#pragma once
// Hashes and signatures of the package formats: SHA-256 for file contents and Ed25519 for
// manifests, both through OpenSSL's EVP interface, plus the hex and base64 text forms the
// formats write them in.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform::Packages {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* data, std::size_t size);
    void Update(std::string_view data) { Update(data.data(), data.size()); }
    // The digest as 64 lower-case hex digits; the hasher starts over afterwards.
    std::string FinishHex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

std::string Sha256Hex(std::string_view data);

struct FileDigest {
    std::int64_t size = 0;
    std::string sha256;  // lower-case hex
};
// Reads the file in fixed-size chunks (memory use does not depend on its size). Throws
// std::system_error when it cannot be read.
FileDigest DigestFile(const std::filesystem::path& path);
// Feeds every byte of the file into `hash` the same way; returns how many there were.
std::int64_t HashFileInto(const std::filesystem::path& path, Sha256& hash);

std::string ToHex(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
// Strict standard base64 with padding; none for anything else.
std::optional<std::string> Base64Decode(std::string_view text);

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// An Ed25519 private key.
class SigningKey {
public:
    static SigningKey Generate();
    // PKCS#8 PEM, as `openssl genpkey -algorithm ed25519` writes it.
    static SigningKey FromPem(std::string_view pem);
    std::string ToPem() const;
    // The raw 32-byte public key.
    std::string PublicKey() const;
    // 64 bytes; Ed25519 is deterministic, so the same key and message give the same bytes.
    std::string Sign(std::string_view message) const;

    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;
    ~SigningKey();

private:
    struct Key;
    explicit SigningKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

// Whether `signature` is a valid Ed25519 signature of `message` under the raw 32-byte key.
bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

// The short name of a public key in manifests and key files: the first 16 hex digits of
// the SHA-256 of its raw bytes.
std::string PublicKeyId(std::string_view publicKey);

}  // namespace Platform::Packages
