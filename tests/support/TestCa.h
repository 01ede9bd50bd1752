#pragma once
// Certificates made for one test run: a certificate authority of its own and server
// certificates it signs for 127.0.0.1 and localhost. Nothing is read from the machine.

#include <filesystem>
#include <memory>
#include <string>

namespace TestSupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct CertificateFiles {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path key;          // PEM, unencrypted
};

class TestCa {
public:
    // Makes the CA's key and self-signed certificate in `dir` (files "<stem>.pem" and
    // "<stem>-key.pem").
    TestCa(std::filesystem::path dir, std::string commonName = "Quilar Test CA", std::string stem = "ca");
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    ~TestCa();

    // The CA certificate, to be trusted by the client under test.
    const std::filesystem::path& CertificateFile() const { return files_.certificate; }
    // A server certificate for IP 127.0.0.1 and DNS localhost (or for the names of
    // `altNames`, a subjectAltName list such as "DNS:other.example"), valid from an hour
    // ago for a day, written as "<stem>.pem" and "<stem>-key.pem".
    CertificateFiles IssueServerCertificate(const std::string& stem = "server",
                                            const std::string& altNames = "IP:127.0.0.1,DNS:localhost") const;

private:
    struct Keys;
    std::filesystem::path dir_;
    CertificateFiles files_;
    std::unique_ptr<Keys> keys_;
};

}  // namespace TestSupport
