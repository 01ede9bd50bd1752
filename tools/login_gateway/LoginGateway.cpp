#include "tools/login_gateway/LoginGateway.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/device/DesktopSdkSupport.h"
#include "platform/device/TicketRegistry.h"
#include "platform/json/Ascii.h"
#include "platform/json/Json.h"

namespace Tools::LoginGateway {

namespace {

using Json = Platform::Json::Value;
namespace Device = Platform::Device;

// An admission lasts a minute, and never past its ticket.
constexpr std::int64_t kAdmissionSeconds = 60;

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsUpperHex(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

struct Ticket {
    std::string serverId;
    std::string userId;
    std::int64_t loginTime = 0;
    std::string loginSign;
};

// The four members of a login ticket, and nothing else.
std::optional<Ticket> ReadTicket(const std::string& body) {
    Json value;
    try {
        value = Platform::Json::Parse(body, {.MaxBytes = LoginGateway::MaxBodyBytes, .MaxDepth = 4});
    } catch (const Platform::Json::ParseError&) {
        return std::nullopt;
    }
    if (!value.is_object() || value.size() != 4) return std::nullopt;
    for (const char* key : {"server_id", "userId", "login_sign"}) {
        if (!value.contains(key) || !value.at(key).is_string()) return std::nullopt;
    }
    auto loginTime = value.contains("login_time") ? Platform::Json::IntegerValue(value.at("login_time")) : std::nullopt;
    if (!loginTime) return std::nullopt;
    Ticket ticket{value.at("server_id").get<std::string>(), value.at("userId").get<std::string>(), *loginTime,
                  value.at("login_sign").get<std::string>()};
    if (!IsUpperHex(ticket.loginSign, 30)) return std::nullopt;
    return ticket;
}

}  // namespace

LoginGateway::LoginGateway(GatewayOptions options) : options_(std::move(options)) {
    if (!options_.utcNowMilliseconds) {
        options_.utcNowMilliseconds = [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
        };
    }
    startedAtMilliseconds_ = NowMilliseconds();
}

std::int64_t LoginGateway::NowMilliseconds() const { return options_.utcNowMilliseconds(); }

GatewayAnswer LoginGateway::Refusal(int status, const std::string& message) {
    Json body = Json::object();
    body["code"] = status;
    body["message"] = message;
    return {status, body.dump(), message};
}

GatewayAnswer LoginGateway::Exchange(const std::string& authorization, const std::string& contentType,
                                     const std::string& body) {
    constexpr std::string_view kBearer = "Bearer ";
    if (!authorization.starts_with(kBearer) || authorization.size() == kBearer.size()) {
        return Refusal(401, "bearer_required");
    }
    const std::string access = authorization.substr(kBearer.size());
    if (!Platform::Json::EqualsIgnoreAsciiCase(Trimmed(contentType.substr(0, contentType.find(';'))),
                                               "application/json")) {
        return Refusal(415, "json_required");
    }
    if (body.size() > MaxBodyBytes) return Refusal(413, "body_too_large");
    const auto ticket = ReadTicket(body);
    if (!ticket) return Refusal(400, "ticket_malformed");

    std::vector<Device::IssuedTicket> issued;
    try {
        issued = Device::ReadTicketRegistry(options_.registry);
    } catch (const Device::TicketRegistryError&) {
        return Refusal(503, "registry_unavailable");
    }
    const std::string digest =
        Device::TicketDigest(ticket->serverId, ticket->userId, ticket->loginTime, ticket->loginSign);
    auto entry = std::find_if(issued.begin(), issued.end(), [&](const Device::IssuedTicket& candidate) {
        return Device::Detail::SameSecret(candidate.ticketSha256, digest);
    });
    const std::int64_t nowMilliseconds = NowMilliseconds();
    const std::int64_t now = nowMilliseconds / 1000;
    if (entry == issued.end() || entry->issuedAtMilliseconds < startedAtMilliseconds_) {
        return Refusal(403, "ticket_unknown");
    }
    if (entry->expiresAt <= now) return Refusal(403, "ticket_expired");
    if (!Device::Detail::SameSecret(entry->accessSha256, Device::Detail::Sha256Hex(access))) {
        return Refusal(403, "ticket_session_mismatch");
    }
    {
        std::lock_guard lock(mutex_);
        std::erase_if(admitted_, [now](const auto& admission) { return admission.second <= now; });
        if (!admitted_.emplace(digest, entry->expiresAt).second) return Refusal(409, "ticket_consumed");
    }

    Json admission = Json::object();
    admission["scope"] = "game:login:consumed";
    admission["application_id"] = entry->applicationId;
    admission["distribution_id"] = entry->distributionId;
    admission["server_id"] = entry->serverId;
    admission["server_number"] = entry->serverNumber;
    admission["gameplay_authorized"] = true;
    admission["payment_authorized"] = false;
    admission["expires_at"] = std::min(now + kAdmissionSeconds, entry->expiresAt);
    admission["role_id"] = entry->roleId;

    Json hall = Json::object();
    hall["hallname"] = "Desktop hall " + std::to_string(entry->serverNumber);
    hall["hallip"] = "wss://" + options_.host + ":" + std::to_string(options_.port) + "/hall/" +
                     std::to_string(entry->serverNumber) + "/ws";
    hall["data"] = Json{{"code", 0}, {"data", Json{{"Id", std::stoll(entry->roleId)}}}};

    Json data = Json::object();
    data["tolvex_admission"] = std::move(admission);
    data["usertoken"] = Device::Detail::NewToken(options_.userTokenPrefix, options_.userTokenLength);
    data["pi"] = "";
    data["slice"] = Json::array({std::move(hall)});
    Json answer = Json::object();
    answer["code"] = 0;
    answer["data"] = std::move(data);
    return {200, answer.dump(), "admitted role " + entry->roleId + " of " + entry->userId};
}

}  // namespace Tools::LoginGateway
