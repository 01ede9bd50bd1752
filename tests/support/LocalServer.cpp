#include "tests/support/LocalServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/conf.h>
#include <openssl/ssl.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace TestSupport {
namespace {

// Binds without listening, so the caller decides whether the port ever accepts: RawHttpServer goes
// on to listen, while UnusedPort closes the socket. The caller owns the returned descriptor.
int ListenOnLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot make a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; getsockname below then reads back which one it gave.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Sets the side's range; below TLS 1.2 only at security level 0, where OpenSSL 3 still
// speaks those versions.
bool AllowVersions(SSL_CTX* context, TlsVersions versions) {
    if (versions.min != 0 && versions.min < TLS1_2_VERSION) {
        SSL_CTX_set_security_level(context, 0);
        if (SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0") != 1) return false;
    }
    // A bound of 0 skips its call, so {0, TLS1_2_VERSION} caps the top and leaves the lower end at
    // the configured default.
    return (versions.min == 0 || SSL_CTX_set_min_proto_version(context, versions.min) == 1) &&
           (versions.max == 0 || SSL_CTX_set_max_proto_version(context, versions.max) == 1);
}

}  // namespace

// --- TLS versions ---

void UsePermissiveOpenSslConfiguration() {
    // The process id in the name keeps test binaries that run at the same time from overwriting
    // each other's file.
    auto file =
        std::filesystem::temp_directory_path() / ("quilar-permissive-openssl-" + std::to_string(::getpid()) + ".cnf");
    {
        // The inner block closes the stream, which flushes the text to disk before OpenSSL reads
        // the file.
        std::ofstream out(file);
        out << "openssl_conf = openssl_init\n"
               "[openssl_init]\nssl_conf = ssl_configuration\n"
               "[ssl_configuration]\nsystem_default = system_default_settings\n"
               "[system_default_settings]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n";
    }
    // Loaded over whatever configuration OpenSSL read when it started: every TLS context
    // made from now on takes its system defaults from this one.
    OPENSSL_load_builtin_modules();
    // A null application name makes OpenSSL start from the openssl_conf entry, the first line
    // written above.
    const bool loaded = CONF_modules_load_file(file.c_str(), nullptr, 0) > 0;
    std::filesystem::remove(file);
    if (!loaded) throw std::runtime_error("OpenSSL did not take the permissive test configuration");
}

// GoogleTest takes ownership of the environment and runs SetUp before the first test, so a context
// made during static initialization still has the earlier defaults. The result exists to
// initialize a variable.
bool RunTestsUnderPermissiveOpenSsl() {
    struct Permissive : ::testing::Environment {
        void SetUp() override { UsePermissiveOpenSslConfiguration(); }
    };
    ::testing::AddGlobalTestEnvironment(new Permissive);
    return true;
}

// A refused connection and a failed handshake both give an empty result; exceptions are kept for a
// probe that cannot be set up. The socket and both OpenSSL objects are released on one path at the
// end, where SSL_free accepts the null left by a failed connect.
std::optional<int> NegotiatedTlsVersion(int port, TlsVersions versions) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) throw std::runtime_error("cannot make a TLS client context");
    if (!AllowVersions(context, versions)) {
        SSL_CTX_free(context);
        throw std::runtime_error("the TLS probe cannot allow the versions asked for");
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Bounds each read of the handshake, so a server that accepts and then stays silent gives no
    // version after ten seconds instead of hanging the test.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::optional<int> negotiated;
    SSL* ssl = nullptr;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) {
            negotiated = SSL_version(ssl);
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(context);
    return negotiated;
}

std::string TlsVersionName(int version) {
    switch (version) {
        case TLS1_VERSION: return "TLSv1";
        case TLS1_1_VERSION: return "TLSv1.1";
        case TLS1_2_VERSION: return "TLSv1.2";
        case TLS1_3_VERSION: return "TLSv1.3";
        default: return "version " + std::to_string(version);
    }
}

// --- LocalHttpServer ---

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>()) {}

LocalHttpServer::LocalHttpServer(const CertificateFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str())), tls_(true) {
    if (!server_->is_valid()) throw std::runtime_error("the HTTPS test server cannot use its certificate");
}

LocalHttpServer::~LocalHttpServer() { Stop(); }

void LocalHttpServer::Start() {
    // One request per connection: a kept-alive connection would hold the server's stop
    // for the whole keep-alive time-out.
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server cannot bind 127.0.0.1");
    // Shared with the thread because it is set when serving ends, usually long after Start has
    // returned and its locals are gone.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        server_->listen_after_bind();
        ended->store(true);
    });
    // The server only stops once it runs: a Stop that came first would leave the thread
    // serving for ever. So Start returns once it runs (or has given up).
    while (!server_->is_running() && !ended->load()) std::this_thread::yield();
}

void LocalHttpServer::Stop() {
    // Makes a repeated Stop, or one without a Start, do nothing; the destructor relies on this
    // after an explicit Stop.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

std::string LocalHttpServer::Url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// --- Gate, Rendezvous ---

void Gate::Open() {
    {
        // The flag changes under the mutex, so a waiter cannot miss the notification between
        // testing it and going to sleep.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

bool Gate::Wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a gate that is already open returns true at
    // once, and a spurious wake-up goes back to waiting.
    return opened_.wait_for(lock, limit, [this] { return open_; });
}

bool Gate::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool Rendezvous::ArriveAndWait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // With three expected, the first two arrivals sleep and the third wakes them and passes
    // itself. The count never goes down: an arrival that timed out still counts, and later ones
    // pass immediately.
    if (++arrived_ >= expected_) all_.notify_all();
    return all_.wait_for(lock, limit, [this] { return arrived_ >= expected_; });
}

// --- RawHttpServer ---

RawHttpServer::RawHttpServer(std::string reply, const CertificateFiles& tls, TlsVersions versions)
    : RawHttpServer(std::move(reply)) {
    // The thread only looks at the context once a connection comes.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // The delegated constructor has completed by now, so a throw from here still runs the
    // destructor, which stops the thread and closes the listener.
    if (!context || SSL_CTX_use_certificate_chain_file(context, tls.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        !AllowVersions(context, versions)) {
        SSL_CTX_free(context);
        throw std::runtime_error("the raw TLS test server cannot use its certificate");
    }
    // The delegated constructor has already started the thread, which reads this pointer under the
    // same lock.
    std::lock_guard lock(mutex_);
    tls_ = context;
}

RawHttpServer::RawHttpServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ListenOnLoopback(port_);
    // The destructor does not run when this constructor throws, so the socket is closed by hand on
    // failure. The thread starts last, once the reply and the listener are in place.
    if (::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
    // Set before the shutdown, so that Serve finds it true when its accept fails and returns.
    stopping_.store(true);
    // Wakes the blocked accept.
    ::shutdown(listener_, SHUT_RDWR);
    // The thread uses the listener and the TLS context until it ends, so both are released after
    // the join. A connection being answered is finished first.
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(tls_);
}

std::string RawHttpServer::Url(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawHttpServer::SetReply(std::string reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

std::vector<std::string> RawHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Takes one connection at a time and answers one request on it; further clients wait in the listen
// backlog. Requests are therefore recorded in the order their connections were accepted.
void RawHttpServer::Serve() {
    while (!stopping_.load()) {
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (stopping_.load()) return;
            continue;
        }
        Answer(connection);
        ::close(connection);
    }
}

void RawHttpServer::Answer(int connection) {
    // Applies to each read: a client that stalls for five seconds ends the reading loop instead of
    // blocking the thread and, with it, the destructor.
    timeval timeout{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (tls_) ssl = SSL_new(tls_);
    }
    if (ssl) {
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) != 1) {
            // A client that refused the certificate: nothing arrived.
            SSL_free(ssl);
            return;
        }
    }
    auto receive = [&](char* buffer, int size) -> long {
        return ssl ? SSL_read(ssl, buffer, size) : ::recv(connection, buffer, static_cast<std::size_t>(size), 0);
    };
    auto send = [&](std::string_view bytes) -> long {
        // On a plain connection, MSG_NOSIGNAL turns a client that has already gone into an error
        // result instead of a SIGPIPE that would end the process.
        return ssl ? SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()))
                   : ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };

    std::string request;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
        // Until the blank line is found the total length is unknown, so reading goes on. With the
        // blank line at 80 and a Content-Length of 5, wanted is 80 + 4 + 5 = 89 bytes.
        if (headerEnd != std::string::npos && request.size() >= wanted) break;
        auto got = receive(buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
            wanted = headerEnd + 4;
            // Header names compared without regard to case.
            std::string lower = request.substr(0, headerEnd);
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The leading line break ties the match to the start of a header line, so a name that
            // merely ends in content-length does not count. The pattern is 17 characters long, and
            // stoul skips the space after the colon.
            if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                wanted += std::stoul(lower.substr(at + 17));
            }
        }
    }
    std::string reply;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply goes out, so a client that has its answer finds its request in
        // Requests. A request cut short is kept as far as it arrived.
        requests_.push_back(request);
        reply = reply_;
    }
    std::string_view out = reply;
    // One send may take only part: of 10000 bytes, 4096 sent leaves 5904 for the next round. An
    // empty reply sends nothing and the connection just closes.
    while (!out.empty()) {
        auto sent = send(out);
        if (sent <= 0) break;
        out.remove_prefix(static_cast<std::size_t>(sent));
    }
    if (ssl) {
        // Sends the TLS closing alert, so the client can tell a finished reply from a truncated
        // one.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

int UnusedPort() {
    int port = 0;
    int fd = ListenOnLoopback(port);
    ::close(fd);
    return port;
}

}  // namespace TestSupport
