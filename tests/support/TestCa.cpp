#include "tests/support/TestCa.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace TestSupport {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("test CA: " + what); }

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Certificate = std::unique_ptr<X509, X509Deleter>;

Pkey MakeKey() {
    Pkey key(EVP_EC_gen("P-256"));
    if (!key) Fail("cannot make a key");
    return key;
}

void SetName(X509_NAME* name, const std::string& commonName) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Quilar Tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) Fail(std::string("cannot make the extension ") + value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key`, named `commonName`, signed by `issuerKey` (itself when the
// issuer is none).
Certificate MakeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                            const std::vector<std::pair<int, const char*>>& extensions) {
    Certificate certificate(X509_new());
    if (!certificate) Fail("cannot make a certificate");
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    SetName(X509_get_subject_name(certificate.get()), commonName);
    X509_set_issuer_name(certificate.get(),
                         issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(certificate.get()));
    X509* signer = issuer ? issuer : certificate.get();
    for (auto& [nid, value] : extensions) AddExtension(certificate.get(), signer, nid, value);
    if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) == 0) Fail("cannot sign " + commonName);
    return certificate;
}

void WritePem(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) Fail("cannot write " + path.string());
    bool written = certificate ? PEM_write_X509(file, certificate) == 1
                               : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    if (!written) Fail("cannot write " + path.string());
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quilar-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

struct TestCa::Keys {
    Pkey key;
    Certificate certificate;
};

TestCa::TestCa(std::filesystem::path dir, std::string commonName, std::string stem)
    : dir_(std::move(dir)), keys_(std::make_unique<Keys>()) {
    keys_->key = MakeKey();
    keys_->certificate = MakeCertificate(keys_->key.get(), commonName, nullptr, keys_->key.get(),
                                         {{NID_basic_constraints, "critical,CA:TRUE"},
                                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                          {NID_subject_key_identifier, "hash"}});
    files_.certificate = dir_ / (stem + ".pem");
    files_.key = dir_ / (stem + "-key.pem");
    WritePem(files_.certificate, keys_->certificate.get(), nullptr);
    WritePem(files_.key, nullptr, keys_->key.get());
}

TestCa::~TestCa() = default;

CertificateFiles TestCa::IssueServerCertificate(const std::string& stem, const std::string& altNames) const {
    auto key = MakeKey();
    auto certificate = MakeCertificate(key.get(), "127.0.0.1", keys_->certificate.get(), keys_->key.get(),
                                       {{NID_basic_constraints, "critical,CA:FALSE"},
                                        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                        {NID_ext_key_usage, "serverAuth"},
                                        {NID_subject_alt_name, altNames.c_str()},
                                        {NID_authority_key_identifier, "keyid:always"}});
    CertificateFiles files{dir_ / (stem + ".pem"), dir_ / (stem + "-key.pem")};
    WritePem(files.certificate, certificate.get(), nullptr);
    WritePem(files.key, nullptr, key.get());
    return files;
}

}  // namespace TestSupport
