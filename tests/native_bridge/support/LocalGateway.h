#pragma once

// A game-login gateway on 127.0.0.1 for tests of the gateway exchange: an
// HTTPS server whose certificate comes from a test CA of its own, which the
// shell's HTTP client trusts while the gateway lives (or, on request, does
// not). Every request is recorded and answered with what the test set; an
// answer can be held until the test lets it go.
//
// Only one gateway should live at a time: the trusted CA is the client's
// process-wide extra CA.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_bridge/protocol/NativeTolvexGameTarget.h"

namespace TestSupport {
struct CertificateFiles;
class Gate;
class LocalHttpServer;
class TempDir;
class TestCa;
}  // namespace TestSupport

namespace Tessaforge::Testing {

class LocalGateway {
public:
    enum class Trust { Trusted, Untrusted };

    struct Answer {
        long Status = 200;
        // The server sends text/plain for an empty type: an answer without the
        // header at all needs TestSupport::RawHttpServer over TLS (see Certificate()).
        std::string ContentType = "application/json";
        std::string Body;
        // Sent in pieces without a length (chunked), so that only a bound
        // applied while receiving can stop it.
        bool Chunked = false;
        // A "Location" header, for redirects.
        std::string Location;
    };

    struct Received {
        std::string Method;
        std::string Path;
        std::string Body;
        // Names and values as the server read them (sorted by name: the order
        // on the wire is not kept).
        std::vector<std::pair<std::string, std::string>> Headers;
        // The value of the first header of that name (any case); empty when none.
        std::string Header(std::string_view name) const;
    };

    explicit LocalGateway(Trust trust = Trust::Trusted);
    ~LocalGateway();
    LocalGateway(const LocalGateway&) = delete;
    LocalGateway& operator=(const LocalGateway&) = delete;

    // "https://127.0.0.1:<port>".
    std::string Origin() const;
    // A game target whose gateway is this one.
    NativeTolvexGameTarget Target(std::string_view market = "cn", std::int32_t serverNumber = 1) const;

    // What every later request is answered with.
    void SetAnswer(Answer answer);
    // Holds the answers of later requests until Release() (or the gateway's end).
    void Hold();
    void Release();
    // True once a request has reached the gateway within `limit`.
    bool WaitForRequest(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    std::vector<Received> Requests() const;

    // Another server certificate from the gateway's CA, trusted like the
    // gateway's own (for a raw TLS server beside it); for 127.0.0.1 and
    // localhost, or for the subjectAltName list `altNames`.
    TestSupport::CertificateFiles Certificate(const std::string& stem,
                                              const std::string& altNames = "IP:127.0.0.1,DNS:localhost") const;

private:
    struct Shared;
    std::unique_ptr<TestSupport::TempDir> dir_;
    std::unique_ptr<TestSupport::TestCa> ca_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<TestSupport::LocalHttpServer> server_;
};

}  // namespace Tessaforge::Testing
