#pragma once
// Local servers for tests: an HTTP or HTTPS server (cpp-httplib) on 127.0.0.1 with a port
// of the system's choosing, a raw socket server that records the exact bytes a client
// sends, a gate that holds a handler until the test lets it go, and a port nobody
// listens on.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/TestCa.h"

struct ssl_ctx_st;

namespace TestSupport {

// The TLS protocol versions one side of a test connection allows, as OpenSSL numbers them
// (TLS1_VERSION to TLS1_3_VERSION); 0 leaves that end of the range as OpenSSL's
// configuration has it. A range that reaches below TLS 1.2 also lowers that side's
// security level to 0: OpenSSL 3 refuses TLS 1.0 and 1.1 at every higher level, so
// without it the side would not really offer them.
struct TlsVersions {
    int min = 0;
    int max = 0;
};

// Loads, for this process, an OpenSSL configuration as permissive as a machine's may be:
// security level 0 and TLS 1.0 allowed by default. Under it, what refuses an old protocol
// version is the code under test and not the machine's defaults. It holds for every TLS
// context made after the call, until the process ends.
void UsePermissiveOpenSslConfiguration();
// Makes UsePermissiveOpenSslConfiguration a global environment of the test binary, so
// that all of its tests run under it; for a namespace-scope initializer.
bool RunTestsUnderPermissiveOpenSsl();

// The protocol version a handshake with 127.0.0.1:`port` settles on when this side
// allows only `versions` (and otherwise this process's OpenSSL defaults); none when the
// handshake fails. The server's certificate is not checked: this is about versions only.
std::optional<int> NegotiatedTlsVersion(int port, TlsVersions versions = {});

// The OpenSSL name of a protocol version ("TLSv1.1").
std::string TlsVersionName(int version);

class LocalHttpServer {
public:
    // Plain HTTP.
    LocalHttpServer();
    // HTTPS with this certificate and key.
    explicit LocalHttpServer(const CertificateFiles& tls);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Register handlers here before Start.
    httplib::Server& server() { return *server_; }
    // Binds 127.0.0.1 on a free port and serves on a thread of its own.
    void Start();
    void Stop();
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https) followed by `path`.
    std::string Url(std::string_view path = "") const;

private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
};

// Holds handlers until it is opened; opening it again is harmless. Destroying it opens it,
// so no handler is left waiting when a test ends early.
class Gate {
public:
    ~Gate() { Open(); }
    void Open();
    // True when opened within `limit`.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool IsOpen() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Counts arrivals and lets each arrival wait until `count` of them are there.
class Rendezvous {
public:
    explicit Rendezvous(int count) : expected_(count) {}
    // True when all arrived within `limit`.
    bool ArriveAndWait(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int expected_;
    int arrived_ = 0;
};

// Answers every request with one fixed reply (status line, headers and body, written as
// given) and keeps each request exactly as it arrived: request line, headers in the
// client's order and the body of a Content-Length. Over TLS too, for what an HTTPS
// client puts on the wire.
class RawHttpServer {
public:
    explicit RawHttpServer(std::string reply);
    // The same over TLS with this certificate and key, offering only `versions`; Url
    // gives https addresses.
    RawHttpServer(std::string reply, const CertificateFiles& tls, TlsVersions versions = {});
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "") const;
    std::vector<std::string> Requests() const;
    // Replaces the reply for later requests (one that names the server's own port).
    void SetReply(std::string reply);

private:
    void Serve();
    void Answer(int connection);

    std::string reply_;
    ssl_ctx_st* tls_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 that was free a moment ago and has no listener: connecting to it
// is refused.
int UnusedPort();

}  // namespace TestSupport
