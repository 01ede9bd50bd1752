#include "tests/native_bridge/support/NativeDocumentFactory.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include <date/date.h>
#include <openssl/evp.h>

#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeTolvexBuildSettings.h"

namespace Tessaforge::Testing {
namespace {

constexpr char Crockford[] = "0123456789abcdefghjkmnpqrstvwxyz";
constexpr char TokenAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

std::string Token(std::string_view prefix, std::string_view seed) {
    // Deterministic per seed, so two tokens made from one seed are equal.
    const std::string digest = NativeDocumentFactory::Sha256(seed);
    std::string token(prefix);
    for (std::size_t i = 0; i < NativeTolvexBuildSettings::TokenBodyLength; ++i) {
        token.push_back(TokenAlphabet[static_cast<unsigned char>(digest[i % digest.size()] + i) % 64]);
    }
    return token;
}

}  // namespace

std::string NativeTestIds::Make(std::uint64_t number) {
    std::string id(26, '0');
    for (std::size_t i = 25; i > 0 && number != 0; --i) {
        id[i] = Crockford[number % 32];
        number /= 32;
    }
    id[0] = '0' + static_cast<char>(number % 8);
    return id;
}

const std::string NativeTestIds::Application = "01hq3v8k2m4n6p9r1s3t5w7x9a";
const std::string NativeTestIds::Distribution = "01hq3v8k2m4n6p9r1s3t5w7x9b";
const std::string NativeTestIds::Server = "01hq3v8k2m4n6p9r1s3t5w7x9c";
const std::string NativeTestIds::Session = "02jr4w9m3n5p7q0s2t4v6x8y0d";
const std::string NativeTestIds::Player = "03ks5x0n4p6q8r1t3v5w7y9z1e";
const std::string NativeTestIds::RegionalIdentity = "04mt6y1p5q7r9s2v4w6x8z0a2f";
const std::string NativeTestIds::PrivacyDocument = "05nv7z2q6r8s0t3w5x7y9a1b3g";
const std::string NativeTestIds::TermsDocument = "06pw8a3r7s9t1v4x6y8z0b2c4h";
const std::string NativeTestIds::Order = "07qx9b4s8t0v2w5y7z9a1c3d5j";
const std::string NativeTestIds::Authorization = "01ry0c5t9v1w3x6z8a0b2d4e6k";

const std::string NativeDocumentFactory::ReportId = "07qx9b4s8t0v2w5y7z9a1c3d5j";

NativeTolvexGameTarget NativeDocumentFactory::DefaultTarget(std::string_view market, std::string_view gateway,
                                                            std::int32_t serverNumber) {
    return NativeTolvexGameTarget(NativeTestIds::Application, NativeTestIds::Distribution, NativeTestIds::Server,
                                  serverNumber, gateway, market);
}

NativeDocumentFactory::NativeDocumentFactory(NativeTolvexGameTarget target, std::int64_t now)
    : target_(std::move(target)), now_(now) {}

Json NativeDocumentFactory::Reply(Json data, std::int64_t status) {
    Json body = Json::object();
    body["ok"] = true;
    body["data"] = std::move(data);
    Json reply = Json::object();
    reply["status"] = status;
    reply["body"] = std::move(body);
    return reply;
}

std::string NativeDocumentFactory::Rfc3339(std::int64_t unixSeconds) {
    const date::sys_seconds instant{std::chrono::seconds(unixSeconds)};
    return date::format("%FT%TZ", instant);
}

std::string NativeDocumentFactory::AccessToken(std::string_view seed) {
    return Token(NativeTolvexBuildSettings::AccessTokenPrefix, seed);
}

std::string NativeDocumentFactory::RefreshToken(std::string_view seed) {
    return Token(NativeTolvexBuildSettings::RefreshTokenPrefix, seed);
}

std::string NativeDocumentFactory::GatewayUserToken(std::string_view seed) {
    return Token(NativeTolvexBuildSettings::GatewayUserTokenPrefix, seed);
}

std::string NativeDocumentFactory::Sign(std::string_view payload) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t size = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, GrantSigningKey.data(), GrantSigningKey.size(),
                  reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, sizeof mac,
                  &size) == nullptr) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return Hex(mac, size);
}

std::string NativeDocumentFactory::Sha256(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return Hex(digest, size);
}

Json NativeDocumentFactory::NativeTarget(bool withMarket) const {
    Json target = Json::object();
    target["serverNumber"] = target_.ServerNumber();
    target["applicationId"] = target_.ApplicationId();
    target["distributionId"] = target_.DistributionId();
    target["serverId"] = target_.ServerId();
    target["gatewayOrigin"] = target_.GatewayOrigin();
    if (withMarket) target["market"] = target_.Market();
    return target;
}

Json NativeDocumentFactory::Session() const { return Session(1, "access"); }

Json NativeDocumentFactory::Session(std::int64_t generation, std::string_view accessSeed) const {
    Json session = Json::object();
    session["id"] = NativeTestIds::Session;
    session["application_id"] = target_.ApplicationId();
    session["distribution_id"] = target_.DistributionId();
    session["market"] = target_.Market();
    session["status"] = "open";
    session["player_account_id"] = NativeTestIds::Player;
    session["generation"] = generation;

    Json account = Json::object();
    account["scope"] = "account:session";
    account["token_type"] = "Bearer";
    account["gameplay_authorized"] = false;
    account["access_token"] = AccessToken(accessSeed);
    account["access_expires_at"] = Rfc3339(now_ + 3600);
    account["refresh_token"] = RefreshToken();
    account["refresh_expires_at"] = Rfc3339(now_ + 30 * 86400);
    account["session"] = std::move(session);
    return account;
}

Json NativeDocumentFactory::RefreshedSession(std::int64_t generation) const {
    const std::string seed = std::to_string(generation);
    Json session = Session(generation, "access-" + seed);
    session["refresh_token"] = RefreshToken("refresh-" + seed);
    return session;
}

Json NativeDocumentFactory::ConsentEntry(std::string_view kind, bool accepted) const {
    const bool privacy = kind == "privacy";
    Json entry = Json::object();
    entry["kind"] = kind;
    entry["document_id"] = privacy ? NativeTestIds::PrivacyDocument : NativeTestIds::TermsDocument;
    entry["url"] = privacy ? "https://legal.tolvex.test/privacy/v3.html" : "https://legal.tolvex.test/terms/v5.html";
    entry["version"] = privacy ? "2029.11-v3" : "2030.01-v5";
    entry["sha256"] = Sha256(kind);
    entry["revision"] = privacy ? 3 : 5;
    entry["accepted"] = accepted;
    return entry;
}

Json NativeDocumentFactory::ConsentStatus(bool privacyAccepted, bool termsAccepted) const {
    Json status = Json::object();
    status["scope"] = "account:consent";
    status["gameplay_authorized"] = false;
    status["documents"] =
        Json::array({ConsentEntry("privacy", privacyAccepted), ConsentEntry("login_terms", termsAccepted)});
    return status;
}

Json NativeDocumentFactory::Compliance(bool verified) const {
    Json compliance = Json::object();
    compliance["scope"] = "account:compliance";
    compliance["gameplay_authorized"] = false;
    compliance["game_authentication_state"] = verified ? "verified" : "not_required";
    compliance["account_identity_verified"] = verified;
    compliance["real_name_verified"] = verified;
    compliance["requires_real_name_input"] = false;
    compliance["requires_game_bootstrap"] = false;
    return compliance;
}

Json NativeDocumentFactory::Context() const {
    Json context = Json::object();
    context["audience"] = "native-game-login";
    context["market"] = target_.Market();
    context["environment"] = "sandbox";
    context["application_id"] = target_.ApplicationId();
    context["distribution_id"] = target_.DistributionId();
    context["server_id"] = target_.ServerId();
    context["server_number"] = target_.ServerNumber();
    context["native_session_id"] = NativeTestIds::Session;
    context["session_generation"] = generation_;
    context["player_account_id"] = NativeTestIds::Player;
    context["regional_identity_id"] = NativeTestIds::RegionalIdentity;
    context["client_version"] = "1.0.0";
    return context;
}

Json NativeDocumentFactory::PayloadBase(std::string_view grantId) const {
    Json payload = Context();
    payload["grant_id"] = grantId;
    payload["issued_at"] = now_ - 10;
    payload["expires_at"] = now_ + 290;
    return payload;
}

Json NativeDocumentFactory::RolePayload() const { return RolePayloadFor(Account); }

Json NativeDocumentFactory::RolePayloadFor(std::string_view account, std::string_view roleId) const {
    Json payload = PayloadBase("role-grant-0001-abcdef");
    payload["account"] = account;
    payload["role_id"] = roleId;
    return payload;
}

Json NativeDocumentFactory::PolicyPayload() const {
    Json payload = PayloadBase("policy-grant-0001-abcdef");
    payload["policy_version"] = target_.Market() == "cn" ? "cn-policy-v4" : "global-policy-v2";
    payload["privacy_version"] = "2029.11-v3";
    payload["terms_version"] = "2030.01-v5";
    if (target_.Market() == "cn") {
        payload["privacy_accepted"] = true;
        payload["terms_accepted"] = true;
        payload["real_name_verified"] = true;
        payload["anti_addiction_allowed"] = true;
    } else {
        payload["runtime_source"] = "canonical_global_consent_v1";
        payload["source_hash"] = Sha256("global consent sources");
    }
    return payload;
}

Json NativeDocumentFactory::Grant(const Json& payload, std::string_view keyId) {
    return GrantForText(CompactJson::Write(payload), keyId);
}

Json NativeDocumentFactory::GrantForText(const std::string& payloadText, std::string_view keyId) {
    Json grant = Json::object();
    grant["key_id"] = keyId;
    grant["signature"] = Sign(payloadText);
    grant["payload"] = payloadText;
    return grant;
}

Json NativeDocumentFactory::Proof(std::string_view purpose, Json grant) {
    Json data = Json::object();
    data["scope"] = "game:" + std::string(purpose) + ":proof";
    data["gameplay_authorized"] = false;
    data["payment_authorized"] = false;
    data[std::string(purpose) + "_grant"] = std::move(grant);
    return data;
}

Json NativeDocumentFactory::RoleProof() const { return Proof("role", Grant(RolePayload(), "role-key-1")); }

Json NativeDocumentFactory::PolicyProof() const { return Proof("policy", Grant(PolicyPayload(), "policy-key-1")); }

Json NativeDocumentFactory::TicketData() const { return TicketDataFor(Account); }

Json NativeDocumentFactory::TicketDataFor(std::string_view userId) const {
    Json ticket = Json::object();
    ticket["scope"] = "game:login";
    ticket["application_id"] = target_.ApplicationId();
    ticket["server_id"] = target_.ServerId();
    ticket["server_number"] = target_.ServerNumber();
    ticket["gameplay_authorized"] = true;
    ticket["payment_authorized"] = false;
    ticket["userId"] = userId;
    ticket["login_sign"] = "0123456789ABCDEF0123456789ABCD";
    ticket["login_time"] = LoginTime();
    ticket["expires_at"] = Rfc3339(TicketExpiry());
    return ticket;
}

Json NativeDocumentFactory::LoginTicket() const { return LoginTicketFor(Account); }

Json NativeDocumentFactory::LoginTicketFor(std::string_view userId) const {
    const Json data = TicketDataFor(userId);
    Json ticket = Json::object();
    ticket["server_id"] = data["server_id"];
    ticket["userId"] = data["userId"];
    ticket["login_time"] = data["login_time"];
    ticket["login_sign"] = data["login_sign"];
    return ticket;
}

std::string NativeDocumentFactory::RegionalAccount() const {
    return (target_.Market() == "global" ? "tolvex_g_" : "tolvex_c_") + NativeTestIds::RegionalIdentity;
}

std::string NativeDocumentFactory::OriginalAccount() const {
    return target_.Market() == "global" ? RegionalAccount() : std::string(NumericAccount);
}

Json NativeDocumentFactory::RoleProofFor(std::string_view account, std::string_view roleId) const {
    return Proof("role", Grant(RolePayloadFor(account, roleId), "role-key-1"));
}

std::string NativeDocumentFactory::LoginLine() const {
    const Json ticket = TicketData();
    return "tolvex1:" + std::to_string(target_.ServerNumber()) + ":" + std::to_string(LoginTime()) + ":" +
           ticket["login_sign"].get<std::string>();
}

Json NativeDocumentFactory::Preparation(bool ready) const {
    Json data = Json::object();
    data["state"] = ready ? "ready" : "role_lookup_required";
    data["context"] = Context();
    data["policy"] = PolicyProof();
    data["role"] = ready ? RoleProofFor(OriginalAccount()) : Json(nullptr);
    data["ticket"] = ready ? TicketDataFor(OriginalAccount()) : Json(nullptr);
    return data;
}

Json NativeDocumentFactory::EligibilityPayload() const {
    const std::string& market = target_.Market();
    Json payload = Context();
    payload["identity_source"] = "unified_" + market + "_regional_v1";
    payload["subject"] = market + ":" + NativeTestIds::RegionalIdentity;
    payload["account"] = RegionalAccount();
    payload["role_absent"] = true;
    payload["source_hash"] = Sha256("eligibility sources");
    payload["absence_hash"] = Sha256("role absence");
    payload["grant_id"] = "eligibility-grant-0001";
    payload["issued_at"] = now_ - 10;
    payload["expires_at"] = now_ + 10;
    return payload;
}

Json NativeDocumentFactory::EligibilityData(Json grant) {
    Json data = Json::object();
    data["scope"] = "game:role:eligibility";
    data["creation_authorized"] = false;
    data["gameplay_authorized"] = false;
    data["payment_authorized"] = false;
    data["eligibility_grant"] = std::move(grant);
    return data;
}

Json NativeDocumentFactory::EligibilityAnswer() const {
    return EligibilityData(Grant(EligibilityPayload(), "eligibility-key-1"));
}

Json NativeDocumentFactory::CreationPermit(std::int64_t validSeconds) const {
    Json permit = Json::object();
    permit["scope"] = "game:role:create";
    permit["application_id"] = target_.ApplicationId();
    permit["server_id"] = target_.ServerId();
    permit["permit_id"] = NativeTestIds::Make(4242);
    permit["creation_token"] = Sha256("creation token");
    permit["expires_at"] = Rfc3339(now_ + validSeconds);
    permit["creation_authorized"] = true;
    permit["gameplay_authorized"] = false;
    permit["payment_authorized"] = false;
    return permit;
}

std::string NativeDocumentFactory::HallAddress() const {
    // The gateway origin always starts with "https://".
    return "wss://" + target_.GatewayOrigin().substr(8) + "/hall/" + std::to_string(target_.ServerNumber()) + "/ws";
}

Json NativeDocumentFactory::AdmissionAnswer() const {
    Json admission = Json::object();
    admission["scope"] = "game:login:consumed";
    admission["application_id"] = target_.ApplicationId();
    admission["distribution_id"] = target_.DistributionId();
    admission["server_id"] = target_.ServerId();
    admission["server_number"] = target_.ServerNumber();
    admission["gameplay_authorized"] = true;
    admission["payment_authorized"] = false;
    admission["expires_at"] = now_ + 60;
    admission["role_id"] = RoleId;

    Json hallData = Json::object();
    hallData["code"] = 0;
    hallData["data"] = Json::object({{"Id", std::stoll(std::string(RoleId))}});
    Json hall = Json::object();
    hall["hallname"] = "Hall 1";
    hall["hallip"] = HallAddress();
    hall["data"] = std::move(hallData);

    Json data = Json::object();
    data["tolvex_admission"] = std::move(admission);
    data["usertoken"] = GatewayUserToken();
    data["pi"] = "";
    data["slice"] = Json::array({std::move(hall)});

    Json answer = Json::object();
    answer["code"] = 0;
    answer["data"] = std::move(data);
    return answer;
}

Json NativeDocumentFactory::PaymentRoute(std::string_view id, std::string_view provider, std::string_view method,
                                         std::int64_t priority, std::int64_t weight) {
    Json route = Json::object();
    route["id"] = id;
    route["countries"] = Json::array({"CN"});
    route["currencies"] = Json::array({"CNY"});
    route["provider"] = provider;
    route["method"] = method;
    route["recommend_icon_switch"] = false;
    route["priority"] = priority;
    route["weight"] = weight;
    return route;
}

Json NativeDocumentFactory::PaymentManifest() const {
    return PaymentManifest(Json::array({PaymentRoute("route-alipay-app", "alipay", "alipay_app", 1, 10),
                                        PaymentRoute("route-wechat-h5", "wechat-pay", "wechat_h5", 2, 10),
                                        PaymentRoute("route-wechat-app", "wechat-pay", "wechat_app", 3, 10)}));
}

Json NativeDocumentFactory::PaymentManifest(Json routes) const {
    Json manifest = Json::object();
    manifest["schema_version"] = 1;
    manifest["market"] = "cn";
    manifest["environment"] = "production";
    manifest["application_id"] = target_.ApplicationId();
    manifest["distribution_id"] = target_.DistributionId();
    manifest["payment_routes"] = std::move(routes);
    return manifest;
}

Json NativeDocumentFactory::PaymentContext(std::string_view order, std::int64_t amountMinor,
                                           std::string_view environment) const {
    Json context = Json::object();
    context["audience"] = "native-payment-checkout";
    context["market"] = target_.Market();
    context["environment"] = environment;
    context["application_id"] = target_.ApplicationId();
    context["distribution_id"] = target_.DistributionId();
    context["native_order_id"] = order;
    context["player_account_id"] = NativeTestIds::Player;
    context["native_session_id"] = NativeTestIds::Session;
    context["session_generation"] = generation_;
    context["currency"] = target_.Market() == "cn" ? "CNY" : "KRW";
    context["amount_minor"] = amountMinor;
    context["order_commitment"] = Sha256(order);
    return context;
}

Json NativeDocumentFactory::PaymentRolePayload(const Json& context) const {
    Json payload = context;
    payload["grant_id"] = "pay-role-grant-0001-abcdef";
    payload["issued_at"] = now_ - 10;
    payload["expires_at"] = now_ + 290;
    payload["server_id"] = target_.ServerId();
    payload["role_id"] = RoleId;
    return payload;
}

Json NativeDocumentFactory::PaymentPolicyPayload(const Json& context) const {
    Json payload = context;
    payload["grant_id"] = "pay-policy-grant-0001-abcdef";
    payload["issued_at"] = now_ - 10;
    payload["expires_at"] = now_ + 290;
    payload["policy_version"] = "cn-payment-policy-v2";
    payload["allowed"] = true;
    return payload;
}

std::string NativeDocumentFactory::CanonicalText(const Json& payload) {
    std::vector<std::string> names;
    for (const auto& member : payload.items()) names.push_back(member.key());
    std::sort(names.begin(), names.end());
    Json sorted = Json::object();
    for (const auto& name : names) sorted[name] = payload.at(name);
    return CompactJson::Write(sorted);
}

Json NativeDocumentFactory::CanonicalGrant(const Json& payload, std::string_view keyId) {
    return GrantForText(CanonicalText(payload), keyId);
}

Json NativeDocumentFactory::AuthorizationGrants(std::string_view order, std::int64_t amountMinor,
                                                std::string_view environment) const {
    const Json context = PaymentContext(order, amountMinor, environment);
    Json grants = Json::object();
    grants["schema"] = "native-payment-authorization-grants-v1";
    grants["context"] = context;
    grants["role_grant"] = CanonicalGrant(PaymentRolePayload(context), "payment-role-key-1");
    grants["policy_grant"] = CanonicalGrant(PaymentPolicyPayload(context), "payment-policy-key-1");
    grants["checkout_authorized"] = false;
    grants["payment_completed"] = false;
    grants["fulfillment_authorized"] = false;
    return grants;
}

Json NativeDocumentFactory::CheckoutAuthorization(std::string_view order, std::string_view environment) const {
    Json authorization = Json::object();
    authorization["id"] = NativeTestIds::Authorization;
    authorization["native_order_id"] = order;
    authorization["market"] = target_.Market();
    authorization["environment"] = environment;
    authorization["scope"] = std::string(environment) + ":payment_checkout";
    authorization["status"] = "active";
    authorization["expires_at"] = Rfc3339(now_ + 600);
    authorization["checkout_authorized"] = true;
    authorization["payment_completed"] = false;
    authorization["fulfillment_authorized"] = false;
    return authorization;
}

Json NativeDocumentFactory::WalletOutcome(std::string_view order, std::string_view provider, std::string_view method,
                                          std::string_view providerCode) {
    Json outcome = Json::object();
    outcome["native_order_id"] = order;
    outcome["provider_key"] = provider;
    if (!method.empty()) outcome["method_key"] = method;
    outcome["source"] = "client";
    outcome["verification"] = "unverified";
    outcome["status"] = "requires_server_reconciliation";
    outcome["provider_code"] = providerCode;
    outcome["payment_completed"] = false;
    outcome["fulfillment_authorized"] = false;
    return outcome;
}

std::string NativeDocumentFactory::AdmissionAnswerText(std::size_t bytes) const {
    Json answer = AdmissionAnswer();
    answer["data"]["padding"] = "";
    const std::size_t base = CompactJson::Write(answer).size();
    if (bytes < base) throw std::invalid_argument("an admission answer needs more bytes than that");
    answer["data"]["padding"] = std::string(bytes - base, 'x');
    return CompactJson::Write(answer);
}

Json NativeDocumentFactory::RoleReportReceipt(const Json& reportBody, std::string_view reportId) {
    Json data = Json::object();
    data["scope"] = "game:role:reported";
    data["schema_version"] = 1;
    data["report_id"] = reportId;
    data["event_id"] = reportBody.at("event_id");
    data["server_id"] = reportBody.at("server_id");
    data["session_generation"] = reportBody.at("session_generation");
    data["accepted"] = true;
    data["ownership_checked"] = true;
    data["telemetry_authoritative"] = false;
    data["gameplay_authorized"] = false;
    data["payment_authorized"] = false;
    data["fulfillment_authorized"] = false;
    return data;
}

}  // namespace Tessaforge::Testing
