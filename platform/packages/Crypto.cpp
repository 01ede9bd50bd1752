/*
 * Wraps OpenSSL's EVP calls for SHA-256 and Ed25519 in types that keep the OpenSSL objects out of
 * the header, and turns bytes into hex and base64 text. File digests stream through one hasher,
 * which HashFileInto feeds and FinishHex closes. Failures in hashing, key handling and signing
 * become CryptoError, worded by OpenSslError from OpenSSL's per-thread error queue. Signature
 * verification and base64 decoding report bad input through their return value instead.
 */
#include "platform/packages/Crypto.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/files/Files.h"

namespace Platform::Packages {
namespace {

// Takes the oldest entry of the thread's error queue and clears the rest, so that a later failure
// is not described by a leftover of this one. With an empty queue the text is `what` alone.
std::string OpenSslError(std::string_view what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

struct EvpKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

}  // namespace

// --- SHA-256 ---

struct Sha256::Context {
    // Null when the allocation fails; the Sha256 constructor checks it, so the other methods can
    // use it unchecked.
    MdCtx ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw CryptoError(OpenSslError("SHA-256 is not available"));
    }
}

// Defaulted here because unique_ptr needs the complete Context to delete it, and the header only
// declares that type.
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
    // An empty view may carry a null pointer; it stops here and never reaches OpenSSL.
    if (size == 0) return;
    if (EVP_DigestUpdate(context_->ctx.get(), data, size) != 1) throw CryptoError(OpenSslError("SHA-256 failed"));
}

std::string Sha256::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_DigestFinal_ex closes the digest but keeps the context, so the same one can be
    // initialised again at once for the next input.
    if (EVP_DigestFinal_ex(context_->ctx.get(), digest, &length) != 1 ||
        EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw CryptoError(OpenSslError("SHA-256 failed"));
    }
    return ToHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string Sha256Hex(std::string_view data) {
    Sha256 hash;
    hash.Update(data);
    return hash.FinishHex();
}

// Neither resets nor finishes `hash`, so the file's bytes follow whatever the caller fed in
// before. When a read fails midway, the hasher has already taken the earlier chunks and its state
// no longer stands for a whole file.
std::int64_t HashFileInto(const std::filesystem::path& path, Sha256& hash) {
    std::optional<Files::Descriptor> file;
    try {
        file = Files::OpenRegularFile(path, O_RDONLY);
    } catch (const Files::FileError& e) {
        // Whatever stands there instead of a file is no input (EINVAL) to hash.
        throw std::system_error(e.error() ? e.error() : EINVAL, std::generic_category(), e.what());
    }
    if (!file) throw std::system_error(ENOENT, std::generic_category(), "cannot open " + path.string());
    std::int64_t size = 0;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        ssize_t got = ::read(file->get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A signal can interrupt the read before any byte arrives; that is no error of the
            // file, so the read is repeated.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
        }
        if (got == 0) break;
        hash.Update(buffer.data(), static_cast<std::size_t>(got));
        // Counts the bytes actually hashed, so size and digest describe the same content even if
        // the file changes length meanwhile.
        size += got;
    }
    return size;
}

FileDigest DigestFile(const std::filesystem::path& path) {
    Sha256 hash;
    FileDigest digest;
    digest.size = HashFileInto(path, hash);
    digest.sha256 = hash.FinishHex();
    return digest;
}

// --- text forms ---

std::string ToHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // The bytes go through unsigned char because a negative char would give a negative index into
    // kDigits. 0xAF gives 10 and 15, written "af".
    for (unsigned char c : bytes) {
        text.push_back(kDigits[c >> 4]);
        text.push_back(kDigits[c & 15]);
    }
    return text;
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string text;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes from the top.
        unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        text += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
    }
    // One byte left over fills two characters, the second padded with zero bits: 0x4D gives the
    // indexes 19 and 16, so "TQ==".
    if (bytes.size() - i == 1) {
        unsigned v = at(i) << 16;
        text += {kBase64[v >> 18], kBase64[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        unsigned v = at(i) << 16 | at(i + 1) << 8;
        text += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], '='};
    }
    return text;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    // Empty text passes and decodes to an empty string, which differs from the nullopt of
    // malformed text.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding is recognised only at the end of the last group. An '=' anywhere else reaches
        // Base64Value, gets -1 and rejects the text. "TQ==" has pad 2 and v = 0x4D0000, giving one
        // byte; "TR==" gives 0x4D1000, whose low 16 bits are not zero, and is refused.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            int d = 0;
            if (k >= 4 - pad) {
                d = 0;
            } else {
                d = Base64Value(text[i + k]);
                if (d < 0) return std::nullopt;
            }
            v = v << 6 | static_cast<unsigned>(d);
        }
        // Bits below the last full byte must be zero, so every text has one decoding.
        if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return std::nullopt;
        bytes.push_back(static_cast<char>(v >> 16));
        if (pad < 2) bytes.push_back(static_cast<char>((v >> 8) & 0xff));
        if (pad < 1) bytes.push_back(static_cast<char>(v & 0xff));
    }
    return bytes;
}

// --- Ed25519 ---

struct SigningKey::Key {
    std::unique_ptr<EVP_PKEY, EvpKeyDeleter> pkey;
};

SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

SigningKey SigningKey::Generate() {
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!raw) throw CryptoError(OpenSslError("cannot generate an Ed25519 key"));
    auto key = std::make_unique<Key>();
    key->pkey.reset(raw);
    return SigningKey(std::move(key));
}

SigningKey SigningKey::FromPem(std::string_view pem) {
    // The BIO reads straight from the caller's bytes without copying them, so `pem` has to outlive
    // it; both last for this call.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) throw CryptoError(OpenSslError("cannot read the key"));
    EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!raw) throw CryptoError(OpenSslError("the key is not a PEM private key"));
    auto key = std::make_unique<Key>();
    // Ownership passes before the type check, so a key of another type is freed when the next line
    // throws.
    key->pkey.reset(raw);
    if (EVP_PKEY_get_id(raw) != EVP_PKEY_ED25519) throw CryptoError("the key is not an Ed25519 key");
    return SigningKey(std::move(key));
}

std::string SigningKey::ToPem() const {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    // No cipher or password is given, so the PEM text holds the private key unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_->pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw CryptoError(OpenSslError("cannot write the key"));
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // `data` points into memory the BIO owns; the string copies it before the BIO is freed on
    // return.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string SigningKey::PublicKey() const {
    std::string raw(kEd25519PublicKeySize, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written, hence the
    // second check.
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_->pkey.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
        size != kEd25519PublicKeySize) {
        throw CryptoError(OpenSslError("cannot read the public key"));
    }
    return raw;
}

std::string SigningKey::Sign(std::string_view message) const {
    MdCtx ctx(EVP_MD_CTX_new());
    std::string signature(kEd25519SignatureSize, '\0');
    std::size_t size = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing; it also needs the
    // one-shot EVP_DigestSign, with the whole message in memory.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != kEd25519SignatureSize) {
        throw CryptoError(OpenSslError("cannot sign"));
    }
    return signature;
}

// Wrong lengths, an unusable key and a failed check all give false, with no exception to tell them
// apart.
bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
    std::unique_ptr<EVP_PKEY, EvpKeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
    if (!key) {
        ERR_clear_error();
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    bool valid = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                 EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // A mismatch can leave entries in the error queue; without this, the next OpenSslError on this
    // thread would report them as its own cause.
    ERR_clear_error();
    return valid;
}

// Sixteen digits cover the first 8 of the digest's 32 bytes. The key's length is not checked here.
std::string PublicKeyId(std::string_view publicKey) { return Sha256Hex(publicKey).substr(0, 16); }

}  // namespace Platform::Packages
