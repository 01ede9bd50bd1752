// login-gateway: the development game-login gateway over HTTPS (LoginGateway.h).
//
//   login-gateway --cert CERT.pem --key KEY.pem --registry ISSUED_TICKETS.json
//                 [--host 127.0.0.1] [--port 0] [--port-file FILE]
//
// It serves until SIGINT or SIGTERM. With port 0 it takes a free port and, with
// --port-file, writes the port it took there once it listens.

#include <httplib.h>
#include <signal.h>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "native_bridge/protocol/NativeTolvexBuildSettings.h"
#include "tools/login_gateway/GatewayTls.h"
#include "tools/login_gateway/LoginGateway.h"

namespace {

using Tools::LoginGateway::GatewayAnswer;
using Tools::LoginGateway::LoginGateway;

void Reply(httplib::Response& response, const GatewayAnswer& answer) {
    response.status = answer.status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(answer.body, "application/json");
}

bool WritePort(const std::filesystem::path& file, int port) {
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary);
        out << port << "\n";
        if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    return !error;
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
    CLI11_PARSE(cli, argc, argv);
    options.registry = registry;
    options.userTokenPrefix = Tessaforge::NativeTolvexBuildSettings::GatewayUserTokenPrefix;
    options.userTokenLength = Tessaforge::NativeTolvexBuildSettings::TokenBodyLength;

    // The signals are taken by a thread of their own, which stops the server.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    httplib::SSLServer server(cert.c_str(), key.c_str());
    if (!server.is_valid()) {
        std::fprintf(stderr, "[Gateway] the certificate %s or its key cannot be used\n", cert.c_str());
        return 1;
    }
    if (!Tools::LoginGateway::ApplyServerTls(server.ssl_context())) {
        std::fprintf(stderr, "[Gateway] OpenSSL refuses the TLS settings of the server\n");
        return 1;
    }
    const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                       : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0) {
        std::fprintf(stderr, "[Gateway] cannot listen on %s\n", options.host.c_str());
        return 1;
    }
    options.port = port;
    LoginGateway gateway(options);

    server.set_payload_max_length(LoginGateway::MaxBodyBytes);
    server.Post(LoginGateway::Path, [&gateway](const httplib::Request& request, httplib::Response& response) {
        const auto answer = gateway.Exchange(request.get_header_value("Authorization"),
                                             request.get_header_value("Content-Type"), request.body);
        std::fprintf(stderr, "[Gateway] %d %s\n", answer.status, answer.note.c_str());
        Reply(response, answer);
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        const int status = response.status;
        const char* message = status == 404   ? "not_found"
                              : status == 405 ? "method_not_allowed"
                              : status == 413 ? "body_too_large"
                                              : "bad_request";
        Reply(response, LoginGateway::Refusal(status, message));
    });

    // The socket listens already: a client that comes once the port is known waits in its
    // backlog until the server takes it.
    if (!portFile.empty() && !WritePort(portFile, port)) {
        std::fprintf(stderr, "[Gateway] cannot write %s\n", portFile.c_str());
        return 1;
    }
    std::atomic<bool> signalled{false};
    std::thread watcher([&server, &signalled, stopping] {
        int signal = 0;
        sigwait(&stopping, &signal);
        signalled = true;
        server.stop();
    });
    std::fprintf(stderr, "[Gateway] listening on https://%s:%d%s\n", options.host.c_str(), port, LoginGateway::Path);
    const bool served = server.listen_after_bind();
    // A server that stopped by itself leaves the watcher waiting for a signal: send it one.
    if (!signalled) ::kill(::getpid(), SIGTERM);
    watcher.join();
    if (!signalled && !served) {
        std::fprintf(stderr, "[Gateway] the server failed\n");
        return 1;
    }
    std::fprintf(stderr, "[Gateway] stopped\n");
    return 0;
}
