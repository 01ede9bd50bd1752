// The desktop account SDK's game-login road: the game context, the signed role and policy
// grants, role creation (eligibility, permit), login tickets and role reports.
//
// Grants are signed with HMAC-SHA256 under the store's key over their key id and payload
// text, so a grant signed for one purpose never passes for another; a grant that comes
// back in a request is checked against the key and against the session it was issued to.
#include <algorithm>

#include "platform/device/DesktopAccountSdk.h"
#include "platform/device/DesktopSdkSupport.h"
#include "platform/device/TicketRegistry.h"
#include "platform/engine/Log.h"

namespace Platform::Device {

namespace {

using Sdk = DesktopAccountSdk;

using Json = Platform::Json::Value;
using Engine::Log;

constexpr const char* kRoleKey = "desktop-role-1";
constexpr const char* kPolicyKey = "desktop-policy-1";
constexpr const char* kEligibilityKey = "desktop-eligibility-1";
// Grants live five minutes, eligibility grants half a minute, creation permits twenty
// seconds and tickets two minutes: the longest the bridge accepts of each.
constexpr std::int64_t kGrantSeconds = 300;
constexpr std::int64_t kEligibilitySeconds = 30;
constexpr std::int64_t kPermitSeconds = 20;
constexpr std::int64_t kTicketSeconds = 121;

const Json& MemberOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) Sdk::Refuse("account_http_400");
    return object.at(key);
}

// The proof data around a grant.
Json Proof(const char* purpose, Json grant) {
    Json data = Json::object();
    data["scope"] = std::string("game:") + purpose + ":proof";
    data["gameplay_authorized"] = false;
    data["payment_authorized"] = false;
    data[std::string(purpose) + "_grant"] = std::move(grant);
    return data;
}

}  // namespace

void DesktopAccountSdk::CheckServer(const Json& body) const {
    const Json& server = MemberOf(body, "server_id");
    if (!server.is_string() || server.get_ref<const std::string&>() != settings_.serverId) Refuse("account_http_404");
}

const StoredRole* DesktopAccountSdk::RoleOf(const StoredSession& session) const {
    auto it = std::find_if(store_.roles.begin(), store_.roles.end(), [&](const StoredRole& role) {
        return role.playerAccountId == session.playerAccountId && role.serverId == settings_.serverId;
    });
    return it == store_.roles.end() ? nullptr : &*it;
}

std::string DesktopAccountSdk::OriginalAccount(const StoredSession& session) const {
    const std::string& regional = AccountOf(session).regionalIdentityId;
    if (settings_.market == "global") return "tolvex_g_" + regional;
    // The regional form of a CN account is the one role creation names. A phone that
    // does not create roles serves the separate road, which knows a CN account only by
    // its number: a number fixed by the regional identity, so the same player always has
    // the same one.
    if (settings_.roleCreation) return "tolvex_c_" + regional;
    const std::string digest = Detail::FromHex(Detail::Sha256Hex("numeric-account:" + regional));
    std::uint64_t number = 0;
    for (int i = 0; i < 8; ++i) number = (number << 8) | static_cast<unsigned char>(digest[i]);
    return std::to_string(number == 0 ? 1 : number);
}

DesktopAccountSdk::Json DesktopAccountSdk::GameContext(const StoredSession& session) const {
    Json context = Json::object();
    context["audience"] = "native-game-login";
    context["market"] = settings_.market;
    context["environment"] = "production";
    context["application_id"] = build_.applicationId;
    context["distribution_id"] = build_.distributionId;
    context["server_id"] = settings_.serverId;
    context["server_number"] = settings_.serverNumber;
    context["native_session_id"] = session.id;
    context["session_generation"] = session.generation;
    context["player_account_id"] = session.playerAccountId;
    context["regional_identity_id"] = AccountOf(session).regionalIdentityId;
    context["client_version"] = build_.clientVersion;
    return context;
}

DesktopAccountSdk::Json DesktopAccountSdk::SignedGrant(std::string_view keyId, std::string payload) const {
    Json grant = Json::object();
    grant["key_id"] = keyId;
    grant["signature"] = Detail::HmacSha256Hex(Detail::FromHex(store_.GrantKey()), std::string(keyId) + "\n" + payload);
    grant["payload"] = std::move(payload);
    return grant;
}

DesktopAccountSdk::Json DesktopAccountSdk::CheckedGrant(const Json& grant, std::string_view keyId,
                                                        const StoredSession& session) const {
    if (!grant.is_object() || grant.size() != 3) Refuse("account_http_403");
    const Json& key = MemberOf(grant, "key_id");
    const Json& signature = MemberOf(grant, "signature");
    const Json& payload = MemberOf(grant, "payload");
    if (!key.is_string() || key.get_ref<const std::string&>() != keyId || !signature.is_string() ||
        !payload.is_string()) {
        Refuse("account_http_403");
    }
    const std::string expected = Detail::HmacSha256Hex(Detail::FromHex(store_.GrantKey()),
                                                       std::string(keyId) + "\n" + payload.get<std::string>());
    if (!Detail::SameSecret(expected, signature.get_ref<const std::string&>())) Refuse("account_http_403");
    // Signed by this service, so it parses; it must still be this session's and current.
    Json content = Platform::Json::Parse(payload.get_ref<const std::string&>());
    if (content.at("native_session_id") != session.id || content.at("session_generation") != session.generation ||
        content.at("expires_at").get<std::int64_t>() <= Now()) {
        Refuse("account_http_403");
    }
    return content;
}

DesktopAccountSdk::Json DesktopAccountSdk::RoleProof(const StoredSession& session, const StoredRole& role) const {
    const std::int64_t now = Now();
    Json payload = GameContext(session);
    payload["grant_id"] = "role:" + Detail::NewIdentifier();
    payload["issued_at"] = now;
    payload["expires_at"] = now + kGrantSeconds;
    payload["account"] = OriginalAccount(session);
    payload["role_id"] = role.roleId;
    return Proof("role", SignedGrant(kRoleKey, payload.dump()));
}

DesktopAccountSdk::Json DesktopAccountSdk::PolicyProof(const StoredSession& session) const {
    const std::int64_t now = Now();
    Json payload = GameContext(session);
    payload["grant_id"] = "policy:" + Detail::NewIdentifier();
    payload["issued_at"] = now;
    payload["expires_at"] = now + kGrantSeconds;
    // An account without real-name verification plays under the policy that does not
    // ask for it.
    payload["policy_version"] = settings_.realNameVerified ? "cn-policy-v1" : "cn-saved-game-switch-v1";
    payload["privacy_version"] = "2030.1-v3";
    payload["terms_version"] = "2030.1-v5";
    payload["privacy_accepted"] = true;
    payload["terms_accepted"] = true;
    payload["real_name_verified"] = settings_.realNameVerified;
    payload["anti_addiction_allowed"] = true;
    return Proof("policy", SignedGrant(kPolicyKey, payload.dump()));
}

DesktopAccountSdk::Json DesktopAccountSdk::Ticket(const StoredSession& session, const StoredRole& role,
                                                  const std::string& accessToken) {
    const std::int64_t now = Now();
    // A ticket is issued a second in the past, so that every clock reading the bridge
    // takes from here on finds it issued already.
    const std::int64_t loginTime = now - 1;
    const std::string sign = Detail::NewUpperHex(30);
    const std::string userId = OriginalAccount(session);

    IssuedTicket issued;
    issued.ticketSha256 = TicketDigest(settings_.serverId, userId, loginTime, sign);
    issued.accessSha256 = Detail::Sha256Hex(accessToken);
    issued.applicationId = build_.applicationId;
    issued.distributionId = build_.distributionId;
    issued.serverId = settings_.serverId;
    issued.serverNumber = settings_.serverNumber;
    issued.userId = userId;
    issued.roleId = role.roleId;
    issued.issuedAtMilliseconds = host_.utcNowMilliseconds();
    issued.expiresAt = loginTime + kTicketSeconds;
    AddIssuedTicket(ticketRegistry_, issued, now);

    Json ticket = Json::object();
    ticket["scope"] = "game:login";
    ticket["application_id"] = build_.applicationId;
    ticket["server_id"] = settings_.serverId;
    ticket["server_number"] = settings_.serverNumber;
    ticket["gameplay_authorized"] = true;
    ticket["payment_authorized"] = false;
    ticket["userId"] = userId;
    ticket["login_sign"] = sign;
    ticket["login_time"] = loginTime;
    ticket["expires_at"] = Detail::Rfc3339(loginTime + kTicketSeconds);
    return ticket;
}

DesktopAccountSdk::Json DesktopAccountSdk::Prepare(const StoredSession& session, const std::string& accessToken) {
    const StoredRole* role = RoleOf(session);
    Json data = Json::object();
    data["state"] = role ? "ready" : "role_lookup_required";
    data["context"] = GameContext(session);
    data["policy"] = PolicyProof(session);
    data["role"] = role ? RoleProof(session, *role) : Json(nullptr);
    data["ticket"] = role ? Ticket(session, *role, accessToken) : Json(nullptr);
    if (role) Log::Info("The desktop account service found role " + role->roleId + " on server " + role->serverId);
    return data;
}

DesktopAccountSdk::Json DesktopAccountSdk::Authorize(const StoredSession& session, const Json& body,
                                                     const std::string& accessToken) {
    CheckServer(body);
    const Json role = CheckedGrant(MemberOf(body, "role_grant"), kRoleKey, session);
    CheckedGrant(MemberOf(body, "policy_grant"), kPolicyKey, session);
    const StoredRole* stored = RoleOf(session);
    if (!stored || role.at("role_id") != stored->roleId) Refuse("account_http_403");
    return Ticket(session, *stored, accessToken);
}

DesktopAccountSdk::Json DesktopAccountSdk::Eligibility(const StoredSession& session, const Json& body) const {
    CheckServer(body);
    CheckedGrant(MemberOf(body, "policy_grant"), kPolicyKey, session);
    // A player has one role per server.
    if (RoleOf(session)) Refuse("account_http_409");
    const std::int64_t now = Now();
    const std::string& regional = AccountOf(session).regionalIdentityId;
    Json payload = GameContext(session);
    payload["identity_source"] = "unified_" + settings_.market + "_regional_v1";
    payload["subject"] = settings_.market + ":" + regional;
    // A role is created for the account's regional form.
    payload["account"] = (settings_.market == "global" ? "tolvex_g_" : "tolvex_c_") + regional;
    payload["role_absent"] = true;
    payload["source_hash"] = Detail::Sha256Hex("regional:" + regional);
    payload["absence_hash"] = Detail::Sha256Hex("absent:" + session.playerAccountId + ":" + settings_.serverId);
    payload["grant_id"] = "eligibility:" + Detail::NewIdentifier();
    payload["issued_at"] = now;
    payload["expires_at"] = now + kEligibilitySeconds;

    Json data = Json::object();
    data["scope"] = "game:role:eligibility";
    data["creation_authorized"] = false;
    data["gameplay_authorized"] = false;
    data["payment_authorized"] = false;
    data["eligibility_grant"] = SignedGrant(kEligibilityKey, payload.dump());
    return data;
}

DesktopAccountSdk::Json DesktopAccountSdk::CreateRole(const StoredSession& session, const Json& body) {
    CheckServer(body);
    CheckedGrant(MemberOf(body, "policy_grant"), kPolicyKey, session);
    CheckedGrant(MemberOf(body, "eligibility_grant"), kEligibilityKey, session);
    if (RoleOf(session)) Refuse("account_http_409");
    const std::int64_t now = Now();
    StoredRole role;
    role.playerAccountId = session.playerAccountId;
    role.serverId = settings_.serverId;
    role.roleId = std::to_string(Detail::RandomBetween(100000, 2147483647));
    role.roleName = settings_.roleName;
    role.createdAt = now;
    store_.roles.push_back(role);
    Save();
    Log::Info("The desktop account service created role " + role.roleId + " on server " + role.serverId);

    Json permit = Json::object();
    permit["scope"] = "game:role:create";
    permit["application_id"] = build_.applicationId;
    permit["server_id"] = settings_.serverId;
    permit["permit_id"] = Detail::NewIdentifier();
    permit["creation_token"] = Detail::Sha256Hex(Detail::RandomBytes(32));
    permit["expires_at"] = Detail::Rfc3339(now + kPermitSeconds);
    permit["creation_authorized"] = true;
    permit["gameplay_authorized"] = false;
    permit["payment_authorized"] = false;
    return permit;
}

DesktopAccountSdk::Json DesktopAccountSdk::RoleReceipt(const StoredSession& session, const Json& body) const {
    const Json& eventId = MemberOf(body, "event_id");
    if (MemberOf(body, "schema_version") != 1 || !eventId.is_string() || !MemberOf(body, "role_id").is_string()) {
        Refuse("game_role_report_fields_invalid");
    }
    CheckServer(body);
    if (MemberOf(body, "session_generation") != session.generation) Refuse("account_http_409");
    // The service vouches that the role is the player's own.
    const StoredRole* role = RoleOf(session);
    if (!role || body.at("role_id") != role->roleId) Refuse("account_http_403");
    Log::Info("The desktop account service received a report of role " + role->roleId);

    Json receipt = Json::object();
    receipt["scope"] = "game:role:reported";
    receipt["schema_version"] = 1;
    receipt["report_id"] = Detail::NewIdentifier();
    receipt["event_id"] = eventId;
    receipt["server_id"] = settings_.serverId;
    receipt["session_generation"] = session.generation;
    receipt["accepted"] = true;
    receipt["ownership_checked"] = true;
    receipt["telemetry_authoritative"] = false;
    receipt["gameplay_authorized"] = false;
    receipt["payment_authorized"] = false;
    receipt["fulfillment_authorized"] = false;
    return receipt;
}

}  // namespace Platform::Device
