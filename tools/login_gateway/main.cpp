// login-gateway: the development game-login gateway over HTTPS (LoginGateway.h).
//
//   login-gateway --cert CERT.pem --key KEY.pem --registry ISSUED_TICKETS.json
//                 [--host 127.0.0.1] [--port 0] [--port-file FILE]
//
// It serves until SIGINT or SIGTERM. With port 0 it takes a free port and, with
// --port-file, writes the port it took there once it listens. A usage error ends it with
// status 2, any other error with 1.

#include <httplib.h>
#include <netdb.h>
#include <openssl/err.h>
#include <signal.h>
#include <sys/socket.h>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "native_bridge/protocol/NativeTolvexBuildSettings.h"
#include "tools/CommandLine.h"
#include "tools/login_gateway/GatewayRoutes.h"
#include "tools/login_gateway/GatewayTls.h"
#include "tools/login_gateway/LoginGateway.h"

namespace {

using Tools::LoginGateway::GatewayAnswer;
using Tools::LoginGateway::LoginGateway;

// Writes the port beside the file and renames it into place, so a reader never sees half
// of it. Returns why it failed, or nothing.
std::string WritePort(const std::filesystem::path& file, int port) {
    auto temporary = file;
    temporary += ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) return std::strerror(errno);
    const bool wrote = std::fprintf(out, "%d\n", port) > 0;
    if (std::fclose(out) != 0 || !wrote) return std::strerror(errno);
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    return error ? error.message() : std::string();
}

// Whether a file can be read, and if not why.
std::string Unreadable(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return std::strerror(errno);
    std::fclose(file);
    return {};
}

// The first error OpenSSL recorded (the cause; later ones only say where it surfaced).
std::string OpenSslReason() {
    const unsigned long first = ERR_get_error();
    ERR_clear_error();
    if (first == 0) return "unknown reason";
    const char* reason = ERR_reason_error_string(first);
    if (reason) return reason;
    char text[256];
    ERR_error_string_n(first, text, sizeof text);
    return text;
}

// Why the library could not listen: a host that is no address, or the error of the bind or
// listen (the library keeps the socket call's errno; `socketError`).
std::string ListenReason(const std::string& host, int socketError) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int resolved = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); resolved != 0) {
        return ::gai_strerror(resolved);
    }
    ::freeaddrinfo(found);
    return socketError != 0 ? std::strerror(socketError) : "unknown reason";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"The development game-login gateway: admits the login tickets the desktop account SDK issued"};
    std::string cert, key, registry, portFile;
    Tools::LoginGateway::GatewayOptions options;
    cli.add_option("--cert", cert, "The server certificate (PEM)")->required();
    cli.add_option("--key", key, "Its private key (PEM)")->required();
    cli.add_option("--registry", registry, "The ticket registry the account SDK writes")->required();
    cli.add_option("--host", options.host, "The address to listen on and be reached at");
    cli.add_option("--port", options.port, "The port (0: a free one)")->check(CLI::Range(0, 65535));
    cli.add_option("--port-file", portFile, "Where to write the port once listening");
    if (auto status = Tools::ParseCommandLine(cli, argc, argv)) return *status;
    options.registry = registry;
    options.userTokenPrefix = Tessaforge::NativeTolvexBuildSettings::GatewayUserTokenPrefix;
    options.userTokenLength = Tessaforge::NativeTolvexBuildSettings::TokenBodyLength;
    // OpenSSL says why a file is no certificate, but not which file cannot be read at all.
    for (const auto& [what, path] : {std::pair{"certificate", &cert}, std::pair{"certificate's key", &key}}) {
        if (auto reason = Unreadable(*path); !reason.empty()) {
            std::fprintf(stderr, "[Gateway] cannot read the %s %s: %s\n", what, path->c_str(), reason.c_str());
            return 1;
        }
    }

    // The signals are taken by a thread of their own, which stops the server.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    httplib::SSLServer server(cert.c_str(), key.c_str());
    if (!server.is_valid()) {
        std::fprintf(stderr, "[Gateway] the certificate %s or its key %s cannot be used: %s\n", cert.c_str(),
                     key.c_str(), OpenSslReason().c_str());
        return 1;
    }
    if (!Tools::LoginGateway::ApplyServerTls(server.ssl_context())) {
        std::fprintf(stderr, "[Gateway] OpenSSL refuses the server's TLS settings: %s\n", OpenSslReason().c_str());
        return 1;
    }
    // One listener a port. The library's default adds SO_REUSEPORT, with which a second
    // gateway would bind the port of a running one and share its connections (each
    // admitting a ticket once of its own) instead of failing.
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                       : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0) {
        const int socketError = errno;
        const std::string where =
            options.port == 0 ? options.host : options.host + " port " + std::to_string(options.port);
        std::fprintf(stderr, "[Gateway] cannot listen on %s: %s\n", where.c_str(),
                     ListenReason(options.host, socketError).c_str());
        return 1;
    }
    options.port = port;
    LoginGateway gateway(options);

    Tools::LoginGateway::MountGateway(server, gateway, [](const GatewayAnswer& answer) {
        std::fprintf(stderr, "[Gateway] %d %s\n", answer.status, answer.note.c_str());
    });

    // The socket listens already: a client that comes once the port is known waits in its
    // backlog until the server takes it.
    if (!portFile.empty()) {
        if (auto failure = WritePort(portFile, port); !failure.empty()) {
            std::fprintf(stderr, "[Gateway] cannot write the port file %s: %s\n", portFile.c_str(), failure.c_str());
            return 1;
        }
    }
    std::atomic<bool> signalled{false};
    std::thread watcher([&server, &signalled, stopping] {
        int signal = 0;
        sigwait(&stopping, &signal);
        signalled = true;
        server.stop();
    });
    std::fprintf(stderr, "[Gateway] listening on https://%s:%d%s\n", options.host.c_str(), port, LoginGateway::Path);
    errno = 0;
    const bool served = server.listen_after_bind();
    const int serveError = errno;
    // A server that stopped by itself leaves the watcher waiting for a signal: send it one.
    if (!signalled) ::kill(::getpid(), SIGTERM);
    watcher.join();
    if (!signalled && !served) {
        std::fprintf(stderr, "[Gateway] the server on %s port %d failed: %s\n", options.host.c_str(), port,
                     serveError != 0 ? std::strerror(serveError) : "unknown reason");
        return 1;
    }
    std::fprintf(stderr, "[Gateway] stopped\n");
    return 0;
}
