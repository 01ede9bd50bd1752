#pragma once
// The development game-login gateway: the server side of the login-line exchange
// ("POST /common/v1/UnifiedSdkLogin"), for the desktop phone's account SDK.
//
// It admits exactly the tickets that the SDK issued and entered in its ticket registry
// (platform/device/TicketRegistry.h), each once, while they are unexpired, when they are
// presented with the access token of the session they were issued to, and only if they
// were issued while this gateway runs (a gateway started afresh knows nothing of what an
// earlier one admitted). Everything else is refused with a JSON body {"code", "message"}
// and a status of 4xx: 400 a body that is no ticket, 401 no bearer, 403 a ticket that was
// not issued, expired or belongs to another session, 404 another path, 409 a ticket
// already admitted, 413 a body too large, 415 not JSON; 503 when the registry cannot be
// read. An admission is the answer the bridge's validator reads: the ticket's game target
// and role, a fresh gateway user token and the hall on the gateway's own host and port.
//
// Nothing it logs holds a token, a ticket or a body.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Tools::LoginGateway {

struct GatewayOptions {
    std::filesystem::path registry;
    // Host and port the gateway is reached at (its origin, and the hall's address).
    std::string host = "127.0.0.1";
    int port = 0;
    std::string userTokenPrefix;
    std::size_t userTokenLength = 43;
    // UTC Unix milliseconds; the system clock when none.
    std::function<std::int64_t()> utcNowMilliseconds;
};

struct GatewayAnswer {
    int status = 200;
    std::string body;  // always JSON
    // What happened, for the gateway's log: a refusal's code, or the admitted role.
    std::string note;
};

class LoginGateway {
public:
    static constexpr const char* Path = "/common/v1/UnifiedSdkLogin";
    static constexpr std::size_t MaxBodyBytes = 4096;

    explicit LoginGateway(GatewayOptions options);

    // One exchange: the request's Authorization and Content-Type headers (empty when
    // absent) and its body.
    GatewayAnswer Exchange(const std::string& authorization, const std::string& contentType, const std::string& body);

    // The answer to any other request.
    static GatewayAnswer Refusal(int status, const std::string& message);

private:
    std::int64_t NowMilliseconds() const;

    GatewayOptions options_;
    std::int64_t startedAtMilliseconds_;
    std::mutex mutex_;
    // The digests of the tickets admitted, with their expiry.
    std::map<std::string, std::int64_t> admitted_;
};

}  // namespace Tools::LoginGateway
