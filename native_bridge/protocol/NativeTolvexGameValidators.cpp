// The game-side validators: the documents of the game-login road, from the
// game context to the gateway's admission answer.

#include <string>

#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "native_bridge/protocol/NativeUri.h"
#include "native_bridge/protocol/ProtocolPatterns.h"

namespace Tessaforge {
namespace {

using ProtocolPatterns::Matches;

// Time windows are checked in a wider type so that no `now` a caller can pass,
// nor any integer a document can hold, overflows the arithmetic.
__extension__ typedef __int128 Wide;

constexpr std::size_t MaxPayloadBytes = 8192;
constexpr std::size_t MaxAdmissionBytes = 16384;

// Accounts of the role grant and the ticket's "userId".
const RE2& AccountPattern() {
    static const RE2 pattern(R"(\A[A-Za-z0-9_.:@-]{1,56}\z)");
    return pattern;
}

const RE2& LoginSignPattern() {
    static const RE2 pattern(R"(\A[A-F0-9]{30}\z)");
    return pattern;
}

// Decimal digits without sign, space or leading zero, at most ten of them.
const RE2& AdmissionRoleIdPattern() {
    static const RE2 pattern(R"(\A[1-9][0-9]{0,9}\z)");
    return pattern;
}

}  // namespace

Json NativeTolvexGameProtocol::Context(const Json& reply, const Json& account, const NativeTolvexGameTarget& target,
                                       std::int64_t now) {
    Access(account, target, now);
    const Json& context = ResponseData(reply);
    const Json& session = Object(account, "session");

    Require(context.size() == 12);
    Require(Text(context, "audience") == "native-game-login");
    Require(Text(context, "market") == target.Market());
    const std::string environment = Text(context, "environment");
    Require(environment == "sandbox" || environment == "production");
    Require(Text(context, "application_id") == target.ApplicationId());
    Require(Text(context, "distribution_id") == target.DistributionId());
    Require(Text(context, "server_id") == target.ServerId());
    Require(Integer(context, "server_number") == target.ServerNumber());
    Require(Text(context, "native_session_id") == Text(session, "id"));
    const std::int64_t generation = Integer(context, "session_generation");
    Require(generation >= 1 && generation == Integer(session, "generation"));
    const std::string player = Text(context, "player_account_id");
    Require(IsId(player) && player == Text(session, "player_account_id"));
    Require(IsId(Text(context, "regional_identity_id")));
    Require(!Text(context, "client_version").empty());
    return context;
}

Json NativeTolvexGameProtocol::Proof(const Json& reply, const Json& context, std::string_view purpose,
                                     std::int64_t now) {
    Require(context.is_object() && context.size() == 12);
    Require(purpose == "role" || purpose == "policy");
    const bool role = purpose == "role";

    const Json& data = ResponseData(reply);
    Require(data.size() == 4);
    Require(Text(data, "scope") == "game:" + std::string(purpose) + ":proof");
    Flag(data, "gameplay_authorized", false);
    Flag(data, "payment_authorized", false);

    const Json& grant = Object(data, std::string(purpose) + "_grant");
    Require(grant.size() == 3);
    Require(Matches(Text(grant, "key_id"), ProtocolPatterns::KeyId()));
    Require(Matches(Text(grant, "signature"), ProtocolPatterns::LowerHex64()));
    const std::string payloadText = Text(grant, "payload");
    Require(payloadText.size() <= MaxPayloadBytes);

    const std::string market = Text(context, "market");
    Require(market == "cn" || market == "global");

    // Not JSON: the reader's own error goes to the caller unchanged.
    const Json payload = Platform::Json::Parse(payloadText);
    Require(payload.is_object());
    Require(payload.size() == (role ? 17u : market == "cn" ? 22u : 20u));

    for (const auto& [name, value] : context.get_ref<const Json::object_t&>()) {
        if (value.is_string()) {
            Require(Text(payload, name) == value.get_ref<const std::string&>());
        } else {
            Require(Integer(payload, name) == Integer(context, name));
        }
    }

    Require(Matches(Text(payload, "grant_id"), ProtocolPatterns::GrantId()));
    const Wide issued = Integer(payload, "issued_at");
    const Wide expires = Integer(payload, "expires_at");
    const Wide at = now;
    Require(issued <= at + 5 && expires > issued && issued >= at - 300 && expires > at && expires - issued <= 300);

    if (role) {
        Require(Matches(Text(payload, "account"), AccountPattern()));
        Require(Matches(Text(payload, "role_id"), ProtocolPatterns::RoleId()));
        return grant;
    }
    const std::string policyVersion = Text(payload, "policy_version");
    Require(Matches(policyVersion, ProtocolPatterns::Version()));
    Require(Matches(Text(payload, "privacy_version"), ProtocolPatterns::Version()));
    Require(Matches(Text(payload, "terms_version"), ProtocolPatterns::Version()));
    if (market == "cn") {
        Flag(payload, "privacy_accepted", true);
        Flag(payload, "terms_accepted", true);
        // The saved-game switch policy lets a player without real-name
        // verification continue; every other policy requires it.
        const bool realName = Boolean(payload, "real_name_verified");
        Require(realName || policyVersion == "cn-saved-game-switch-v1");
        Flag(payload, "anti_addiction_allowed", true);
    } else {
        Require(Text(payload, "runtime_source") == "canonical_global_consent_v1");
        Require(Matches(Text(payload, "source_hash"), ProtocolPatterns::LowerHex64()));
    }
    return grant;
}

Json NativeTolvexGameProtocol::Ticket(const Json& reply, const NativeTolvexGameTarget& target, std::int64_t now,
                                      std::int64_t& expiry) {
    const Json& data = ResponseData(reply);
    Require(data.size() == 10);
    Require(Text(data, "scope") == "game:login");
    Require(Text(data, "application_id") == target.ApplicationId());
    const std::string server = Text(data, "server_id");
    Require(server == target.ServerId());
    Require(Integer(data, "server_number") == target.ServerNumber());
    Flag(data, "gameplay_authorized", true);
    Flag(data, "payment_authorized", false);

    const std::string user = Text(data, "userId");
    Require(Matches(user, AccountPattern()));
    const std::string sign = Text(data, "login_sign");
    Require(Matches(sign, LoginSignPattern()));
    const std::int64_t loginTime = Integer(data, "login_time");
    const Wide at = now;
    Require(loginTime >= 1 && loginTime <= 4294967295LL && loginTime >= at - 120 && loginTime <= at + 5);

    const std::int64_t expires = Expiry(data, "expires_at", now);
    Require(Wide{expires} == Wide{loginTime} + 121 && expires <= at + 120);

    Json ticket = Json::object();
    ticket["server_id"] = server;
    ticket["userId"] = user;
    ticket["login_time"] = loginTime;
    ticket["login_sign"] = sign;
    expiry = expires;
    return ticket;
}

Json NativeTolvexGameProtocol::Admission(std::string_view raw, const NativeTolvexGameTarget& target,
                                         std::int64_t ticketExpiry, std::int64_t now) {
    Require(raw.size() <= MaxAdmissionBytes);
    // Not JSON: the reader's own error goes to the caller unchanged.
    const Json root = Platform::Json::Parse(raw);
    Require(Integer(root, "code") == 0);
    const Json& data = Object(root, "data");
    const Json& admission = Object(data, "tolvex_admission");
    Require(admission.size() == 9);
    Require(Text(admission, "scope") == "game:login:consumed");
    Require(Text(admission, "application_id") == target.ApplicationId());
    Require(Text(admission, "distribution_id") == target.DistributionId());
    Require(Text(admission, "server_id") == target.ServerId());
    Require(Integer(admission, "server_number") == target.ServerNumber());
    Flag(admission, "gameplay_authorized", true);
    Flag(admission, "payment_authorized", false);

    const Wide expires = Integer(admission, "expires_at");
    const Wide at = now;
    Require(expires > at && expires <= at + 120 && expires <= ticketExpiry);

    const std::string roleText = Text(admission, "role_id");
    Require(Matches(roleText, AdmissionRoleIdPattern()));
    const std::int64_t role = std::stoll(roleText);
    Require(role >= 1 && role <= 2147483647);

    Require(IsGatewayUserToken(Text(data, "usertoken")));
    Require(Text(data, "pi").empty());

    const Json& slice = Array(data, "slice");
    Require(slice.size() == 1);
    const Json& hall = slice[0];
    Require(hall.is_object());
    const Json& hallData = Object(hall, "data");
    Require(!Text(hall, "hallname").empty());

    // The hall must be on the gateway's own host and port: the address the
    // game connects to next may not be steered anywhere else.
    const std::string address = Text(hall, "hallip");
    Require(address.find_first_of("?#") == std::string::npos);
    const auto hallUri = NativeUri::Parse(address);
    Require(hallUri.has_value());
    Require(hallUri->Scheme == "wss" && !hallUri->Host.empty() && !hallUri->HasUserInfo);
    Require(!hallUri->Query && !hallUri->Fragment);
    const auto gateway = NativeUri::Parse(target.GatewayOrigin());
    Require(gateway.has_value());
    Require(hallUri->Host == gateway->Host && hallUri->EffectivePort(443) == gateway->EffectivePort(443));
    Require(hallUri->Path == "/hall/" + std::to_string(target.ServerNumber()) + "/ws");

    Require(Integer(hallData, "code") == 0);
    Require(Integer(Object(hallData, "data"), "Id") == role);
    return data;
}

std::int32_t NativeTolvexGameProtocol::ServerNumber(const Json& data, std::string_view address,
                                                    const NativeTolvexGameTarget& target) {
    const Json& admission = Object(data, "tolvex_admission");
    Require(Text(admission, "server_id") == target.ServerId());
    Require(Integer(admission, "server_number") == target.ServerNumber());
    const Json& slice = Array(data, "slice");
    Require(slice.size() == 1);
    Require(Text(slice[0], "hallip") == address);
    return target.ServerNumber();
}

}  // namespace Tessaforge
