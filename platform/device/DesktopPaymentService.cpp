// The desktop account SDK's payment service and wallet: the wallet chooser, the two
// authorization grants of an order, the checkout authorization and the wallet's
// client-side outcome. Nothing is ever paid: the outcome says that it comes from the
// client, is unverified and waits for the servers' reconciliation, as every outcome does.
//
// An order belongs to the player it was prepared for and is checked out once. Its grants
// may be asked for again until then (a checkout that failed half-way is tried again), for
// the same amount; each time they go to the asking session, and an authorization issued
// before is void.
#include <nlohmann/json.hpp>

#include "platform/device/DesktopAccountSdk.h"
#include "platform/device/DesktopSdkSupport.h"
#include "platform/engine/Log.h"

namespace Platform::Device {

namespace {

using Json = Platform::Json::Value;
using Engine::Log;

constexpr const char* kPaymentRoleKey = "desktop-pay-role-1";
constexpr const char* kPaymentPolicyKey = "desktop-pay-policy-1";
constexpr std::int64_t kGrantSeconds = 300;
constexpr std::int64_t kAuthorizationSeconds = 600;

bool IsIdentifier(const std::string& text) {
    static constexpr std::string_view kCrockford = "0123456789abcdefghjkmnpqrstvwxyz";
    if (text.size() != 26 || text[0] < '0' || text[0] > '7') return false;
    return text.find_first_not_of(kCrockford) == std::string::npos;
}

// The payment service signs the canonical text of a payload: its members in ordinal
// order of their names, written compactly. Every value here is ASCII, for which that is
// exactly what the JSON library writes for a sorted object.
std::string CanonicalText(const Json& payload) {
    nlohmann::json sorted = nlohmann::json::object();
    for (const auto& member : payload.items()) sorted[member.key()] = member.value();
    return sorted.dump();
}

}  // namespace

DesktopAccountSdk::Json DesktopAccountSdk::ChooseWallet(const Json& payload) {
    if (!payload.is_object()) Refuse("payment_choice_failed");
    std::string provider = settings_.walletProvider;
    Json answer = Json::object();
    if (payload.contains("wallets")) {
        // The chooser offers what the game offers; the player takes their wallet when it
        // is there, else the first one.
        const Json& wallets = payload.at("wallets");
        if (!wallets.is_array() || wallets.empty()) Refuse("payment_choice_failed");
        const Json* picked = &wallets.front();
        for (const auto& wallet : wallets) {
            if (wallet.is_object() && wallet.value("provider_key", "") == settings_.walletProvider) {
                picked = &wallet;
                break;
            }
        }
        provider = picked->at("provider_key").get<std::string>();
        answer["provider_key"] = provider;
        if (picked->contains("method_key")) answer["method_key"] = picked->at("method_key");
    } else {
        answer["provider_key"] = provider;
    }
    chosenWallet_ = provider;
    Log::Info("The desktop wallet chooser picked " + provider);
    return answer;
}

DesktopAccountSdk::Json DesktopAccountSdk::AuthorizationGrants(const StoredSession& session, const std::string& order) {
    if (!IsIdentifier(order)) Refuse("payment_fields_invalid");
    const StoredRole* role = RoleOf(session);
    if (!role) Refuse("account_http_403");
    // Without a game server the order is prepared here, when its checkout first begins.
    auto [it, prepared] = orders_.try_emplace(
        order, Order{.amountMinor = settings_.orderAmountMinor, .playerAccountId = session.playerAccountId});
    if (!prepared && (it->second.checkedOut || it->second.playerAccountId != session.playerAccountId)) {
        Refuse("payment_fields_invalid");
    }
    it->second.sessionId = session.id;
    it->second.authorizationId.clear();
    const std::int64_t amount = it->second.amountMinor;

    const std::int64_t now = Now();
    Json context = Json::object();
    context["audience"] = "native-payment-checkout";
    context["market"] = settings_.market;
    context["environment"] = "production";
    context["application_id"] = build_.applicationId;
    context["distribution_id"] = build_.distributionId;
    context["native_order_id"] = order;
    context["player_account_id"] = session.playerAccountId;
    context["native_session_id"] = session.id;
    context["session_generation"] = session.generation;
    context["currency"] = settings_.market == "cn" ? "CNY" : "KRW";
    context["amount_minor"] = amount;
    context["order_commitment"] =
        Detail::Sha256Hex("order:" + order + ":" + std::to_string(amount) + ":" + session.playerAccountId);

    Json rolePayload = context;
    rolePayload["grant_id"] = "payrole:" + Detail::NewIdentifier();
    rolePayload["issued_at"] = now;
    rolePayload["expires_at"] = now + kGrantSeconds;
    rolePayload["server_id"] = settings_.serverId;
    rolePayload["role_id"] = role->roleId;
    Json policyPayload = context;
    policyPayload["grant_id"] = "paypolicy:" + Detail::NewIdentifier();
    policyPayload["issued_at"] = now;
    policyPayload["expires_at"] = now + kGrantSeconds;
    policyPayload["policy_version"] = "cn-payment-v1";
    policyPayload["allowed"] = true;

    Json grants = Json::object();
    grants["schema"] = "native-payment-authorization-grants-v1";
    grants["context"] = std::move(context);
    grants["role_grant"] = SignedGrant(kPaymentRoleKey, CanonicalText(rolePayload));
    grants["policy_grant"] = SignedGrant(kPaymentPolicyKey, CanonicalText(policyPayload));
    grants["checkout_authorized"] = false;
    grants["payment_completed"] = false;
    grants["fulfillment_authorized"] = false;
    return grants;
}

DesktopAccountSdk::Json DesktopAccountSdk::AuthorizeCheckout(const StoredSession& session, const std::string& order,
                                                             const Json& body) {
    auto it = orders_.find(order);
    if (it == orders_.end() || it->second.sessionId != session.id) Refuse("payment_fields_invalid");
    if (!body.is_object() || !body.contains("role_grant") || !body.contains("policy_grant")) {
        Refuse("payment_fields_invalid");
    }
    for (const auto& [grant, key] :
         {std::pair{&body.at("role_grant"), kPaymentRoleKey}, std::pair{&body.at("policy_grant"), kPaymentPolicyKey}}) {
        const Json payload = CheckedGrant(*grant, key, session);
        if (payload.at("native_order_id") != order || payload.at("amount_minor") != it->second.amountMinor) {
            Refuse("account_http_403");
        }
    }
    it->second.authorizationId = Detail::NewIdentifier();
    Json authorization = Json::object();
    authorization["id"] = it->second.authorizationId;
    authorization["native_order_id"] = order;
    authorization["market"] = settings_.market;
    authorization["environment"] = "production";
    authorization["scope"] = "production:payment_checkout";
    authorization["status"] = "active";
    authorization["expires_at"] = Detail::Rfc3339(Now() + kAuthorizationSeconds);
    authorization["checkout_authorized"] = true;
    authorization["payment_completed"] = false;
    authorization["fulfillment_authorized"] = false;
    return authorization;
}

DesktopAccountSdk::Json DesktopAccountSdk::MerchantCheckout(const StoredSession& session, const std::string& order,
                                                            const Json& body) {
    auto it = orders_.find(order);
    if (it == orders_.end() || it->second.sessionId != session.id || it->second.authorizationId.empty() ||
        it->second.checkedOut || !body.is_object() ||
        body.value("authorization_id", "") != it->second.authorizationId) {
        Refuse("payment_fields_invalid");
    }
    it->second.checkedOut = true;
    const std::string provider = chosenWallet_.empty() ? settings_.walletProvider : chosenWallet_;
    Log::Info("The desktop wallet " + provider + " ran the checkout of order " + order + " for " +
              std::to_string(it->second.amountMinor) + " and reports code " + settings_.walletProviderCode);

    Json outcome = Json::object();
    outcome["native_order_id"] = order;
    outcome["provider_key"] = provider;
    if (body.contains("expectedMethod")) outcome["method_key"] = body.at("expectedMethod");
    outcome["source"] = "client";
    outcome["verification"] = "unverified";
    outcome["status"] = "requires_server_reconciliation";
    outcome["provider_code"] = settings_.walletProviderCode;
    outcome["payment_completed"] = false;
    outcome["fulfillment_authorized"] = false;
    return outcome;
}

}  // namespace Platform::Device
