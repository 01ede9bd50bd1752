// The checkout: a server-prepared order taken through the payment service's
// three operations, each answer checked before the next request leaves.

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "native_bridge/payment/NativeCnPayment.h"
#include "native_bridge/payment/PaymentPatterns.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "native_bridge/protocol/NativeUuid.h"
#include "platform/json/Utf8.h"

namespace Tessaforge {
namespace {

using Json = Platform::Json::Value;
using PaymentPatterns::Matches;

// Grant times are compared in a wider type: the service's integers and the
// clock may lie anywhere in 64 bits, and no sum or difference may wrap.
using Wide = __int128;

// One code for each stage that can refuse: the fields before a request leaves, the reply envelope,
// the grants document, the context, a single grant, the authorization and the wallet's report.
constexpr const char* FieldsInvalid = "payment_fields_invalid";
constexpr const char* ResponseInvalid = "payment_response_invalid";
constexpr const char* GrantsResponseInvalid = "payment_grants_response_invalid";
constexpr const char* ContextInvalid = "payment_context_invalid";
constexpr const char* GrantInvalid = "payment_grant_invalid";
constexpr const char* GrantContextInvalid = "payment_grant_context_invalid";
constexpr const char* AuthorizationInvalid = "payment_authorization_invalid";
constexpr const char* ResultInvalid = "payment_client_result_invalid";

// Every command key is this prefix, one UUID and a step suffix. With 32 digits the longest, ending
// in "_authorize", has 10 + 32 + 10 = 52 characters, within the 16 to 80 that CommandKey admits.
constexpr std::string_view CheckoutKeyPrefix = "unity_pay_";
constexpr std::string_view GrantsSchema = "native-payment-authorization-grants-v1";

// The exact member set of the grants document. The checkout compares the member count and then
// looks up each name, so a missing name and an unknown extra one are both refused.
constexpr std::array<const char*, 7> GrantsKeys = {
    "schema",
    "context",
    "role_grant",
    "policy_grant",
    "checkout_authorized",
    "payment_completed",
    "fulfillment_authorized",
};

// The "global" market takes "onestore" alone and refuses it as soon as a method is named. Any
// other market takes the two wallets, and whether the method suits the wallet is left to
// MethodAllowed.
bool ProviderAllowed(const std::string& market, const std::string& provider, const std::optional<std::string>& method) {
    if (market == "global") return provider == "onestore" && !method;
    return provider == "alipay" || provider == "wechat-pay";
}

// No method means the caller sets no constraint. A named method must belong to its provider:
// "alipay" with "wechat_h5" is refused, and so is any method for a provider not listed here.
bool MethodAllowed(const std::string& provider, const std::optional<std::string>& method) {
    if (!method) return true;
    if (provider == "alipay") return *method == "alipay_app" || *method == "alipay_wap";
    if (provider == "wechat-pay") return *method == "wechat_h5" || *method == "wechat_app";
    return false;
}

// Expects a pair that ProviderAllowed and MethodAllowed have accepted. An empty method equals
// neither literal, so "wechat-pay" without a method gets the default form, four digits or
// "unknown", just as "alipay" does.
const RE2& ProviderCodePattern(const std::string& provider, const std::optional<std::string>& method) {
    if (provider == "onestore") return PaymentPatterns::OnestoreCode();
    if (method == "wechat_app") return PaymentPatterns::WechatAppCode();
    if (method == "wechat_h5") return PaymentPatterns::WechatH5Code();
    return PaymentPatterns::DefaultProviderCode();
}

}  // namespace

// --- The checkout context and the signed grants.

void NativeCnPayment::State::Context(const Json& value, const Json& account, const std::string& order,
                                     std::int64_t expectedAmount) const {
    // Ties the context to this build's target, the account's session and the caller's order and
    // amount, so that grants issued for another purchase fail here before their payloads are read.
    const auto require = [](bool condition) {
        if (!condition) throw Invalid(ContextInvalid);
    };
    // An account without a session object fails with the protocol's own error, not with
    // ContextInvalid.
    const Json& nested = NativeTolvexGameProtocol::Object(account, "session");
    // The twelve members are the ones checked by name below, so a member this code does not know
    // is refused. A new context member needs both a new check and a new count.
    require(value.is_object() && value.size() == 12);
    require(Text(value, "audience") == "native-payment-checkout");
    require(Text(value, "market") == target.Market());
    require(Text(value, "environment") == environment);
    require(Text(value, "application_id") == target.ApplicationId());
    require(Text(value, "distribution_id") == target.DistributionId());
    require(Text(value, "native_order_id") == order);
    require(Text(value, "player_account_id") == Text(nested, "player_account_id"));
    require(Text(value, "native_session_id") == Text(nested, "id"));
    require(Number(value, "session_generation") == Number(nested, "generation"));
    require(Text(value, "currency") == (target.Market() == "cn" ? "CNY" : "KRW"));
    // The caller's amount is bounded before it is compared. Otherwise an order of 0 that the
    // service echoes as 0 would pass the equality below.
    require(expectedAmount >= 1 && expectedAmount <= MaxAmountMinor);
    require(Number(value, "amount_minor") == expectedAmount);
    // Only the form of the commitment is checked here. Grant later requires the same value inside
    // both payloads.
    require(Matches(Text(value, "order_commitment"), PaymentPatterns::LowerHex64()));
}

// Checks one grant against a context that State::Context has already accepted: envelope, member
// names, exact text, context values, time window and last the members of its kind. The signature
// is checked for form only; the grant itself travels on in the authorize request.
void NativeCnPayment::State::Grant(const Json& grant, const Json& context, bool role) const {
    const auto require = [](bool condition) {
        if (!condition) throw Invalid(GrantInvalid);
    };
    require(grant.is_object() && grant.size() == 3);
    require(Matches(Text(grant, "key_id"), PaymentPatterns::KeyId()));
    require(Matches(Text(grant, "signature"), PaymentPatterns::LowerHex64()));
    const std::string text = Text(grant, "payload");
    // The length is bounded before the text reaches the parser, which limits the work a payload
    // can cause.
    require(!text.empty() && text.size() <= MaxGrantPayloadBytes);

    // A payload that is not JSON at all ends here with the reader's own error.
    const Json payload = Platform::Json::Parse(text);
    require(payload.is_object());

    // The payload must hold the twelve context members, three members common to both kinds and two
    // of its own kind, 17 names in all.
    std::vector<std::string> expected;
    for (const auto& member : context.items()) expected.push_back(member.key());
    for (const char* key : {"grant_id", "issued_at", "expires_at"}) expected.emplace_back(key);
    for (const char* key : role ? std::array{"server_id", "role_id"} : std::array{"policy_version", "allowed"}) {
        expected.emplace_back(key);
    }
    // Both lists are sorted, so the comparison ignores the payload's own order, while a missing or
    // additional name still makes them differ. The sorted list also fixes the member order of the
    // canonical text below.
    std::sort(expected.begin(), expected.end(), OrdinalLess);
    std::vector<std::string> present;
    for (const auto& member : payload.items()) present.push_back(member.key());
    std::sort(present.begin(), present.end(), OrdinalLess);
    require(present == expected);

    // The signature covers the payload text, and the service signs the
    // canonical form only: members in ordinal order, compact, nothing else.
    Json canonical = Obj();
    // The lookup relies on the name comparison above having passed. Rebuilding the text catches
    // what the parsed tree no longer shows: a space after a colon, members out of order or a name
    // written twice all give a text unlike the one received.
    for (const std::string& key : expected) canonical[key] = payload.at(key);
    require(Serialize(canonical) == text);

    for (const auto& member : context.items()) {
        // Values are compared as written text, so the type counts too: the number 1 does not equal
        // the text "1". The separate code tells a well-formed grant for another context from a
        // malformed one.
        if (Serialize(payload.at(member.key())) != Serialize(member.value())) throw Invalid(GrantContextInvalid);
    }

    const Wide issued = Number(payload, "issued_at");
    const Wide expires = Number(payload, "expires_at");
    const std::string grantId = Text(payload, "grant_id");
    // With the clock at 1000, a grant may be issued from 700 to 1030, the 30 seconds allowing for
    // a service clock that runs ahead. It may last 1 to 300 seconds and must end after 1000, so
    // 701 to 1001 passes and 700 to 1000 does not.
    require(issued >= 0);
    require(Matches(grantId, PaymentPatterns::GrantId()));
    require(issued <= Wide{now()} + 30);
    require(issued >= Wide{now()} - 300);
    require(expires - issued <= 300);
    require(expires > issued);
    require(expires > Wide{now()});

    if (role) {
        // The server must be the target's own. The role is checked for form alone, since the
        // checkout is not told which role to expect.
        require(Text(payload, "server_id") == target.ServerId());
        require(Matches(Text(payload, "role_id"), PaymentPatterns::RoleId()));
    } else {
        require(Flag(payload, "allowed", true));
        // The limit is 190 UTF-16 units, not bytes: 190 times "é" passes although it takes 380
        // bytes. A text for which no length can be given is refused.
        const auto units = Platform::Json::Utf16Length(Text(payload, "policy_version"));
        require(units.has_value() && *units < 191);
    }
}

// --- One payment service operation.

NativeCnPayment::Task<NativeCnPayment::Json> NativeCnPayment::Request(std::shared_ptr<State> self, Json account,
                                                                      std::string order, std::string operation,
                                                                      Json body, std::optional<std::string> command,
                                                                      bool launch) {
    // The parameters are held by value because the coroutine outlives the call that started it.
    // The same check is repeated after the await, as the state may have changed while the request
    // was under way.
    self->Current(account);
    if (!Id(order)) throw Invalid(FieldsInvalid);
    if (command && !Matches(*command, PaymentPatterns::CommandKey())) throw Invalid(FieldsInvalid);

    Json payload = Obj();
    payload["operation"] = operation;
    payload["orderId"] = order;
    payload["accessToken"] = Text(account, "access_token");
    payload["body"] = Clone(body);
    if (command) payload["commandKey"] = *command;

    // The market selects the service, for example "native_payment_cn", and the launch flag selects
    // the operation name. The rest of the request is built alike in both cases.
    Task<Json> answer = self->Invoke("native_payment_" + self->target.Market(),
                                     launch ? "payment.checkout_and_launch" : "payment.request", std::move(payload));
    const Json result = co_await answer;

    self->Current(account);
    // The limit applies to the result as this code writes it, and is tested before any member is
    // used.
    if (Serialize(result).size() > MaxReplyBytes) throw Invalid(ResponseInvalid);
    const std::int64_t status = Number(result, "status");
    if (status < 200 || status > 299) throw Invalid(ResponseInvalid);
    // Absent "body" or "data" are the value tree's own lookup failures.
    const Json& reply = result.at("body");
    // A status from 200 to 299 is not enough; the body must also report success itself.
    if (!Flag(reply, "ok", true)) throw Invalid(ResponseInvalid);
    const Json& data = reply.at("data");
    if (!data.is_object()) throw Invalid(ResponseInvalid);
    // The data lies inside the result, which ends with this coroutine, so the caller receives a
    // copy of its own.
    co_return Clone(data);
}

// --- The checkout.

NativeCnPayment::Task<NativeCnPayment::Json> NativeCnPayment::CheckoutAndLaunchAsync(
    std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor) {
    // The shorter overloads fill in defaults and forward: first this provider, then no method,
    // then the shared state. In the "global" market this default is refused, because that market
    // takes "onestore" only.
    return CheckoutAndLaunchAsync(std::move(serverPreparedOrder), serverPreparedAmountMinor, "alipay");
}

NativeCnPayment::Task<NativeCnPayment::Json> NativeCnPayment::CheckoutAndLaunchAsync(
    std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor, std::string expectedProvider) {
    return CheckoutAndLaunchAsync(std::move(serverPreparedOrder), serverPreparedAmountMinor,
                                  std::move(expectedProvider), std::nullopt);
}

NativeCnPayment::Task<NativeCnPayment::Json> NativeCnPayment::CheckoutAndLaunchAsync(
    std::string serverPreparedOrder, std::int64_t serverPreparedAmountMinor, std::string expectedProvider,
    std::optional<std::string> expectedMethod) {
    // Handing over the state rather than this object lets a running checkout keep what it needs
    // alive by itself.
    return CheckoutAndLaunchAsync(state_, std::move(serverPreparedOrder), serverPreparedAmountMinor,
                                  std::move(expectedProvider), std::move(expectedMethod));
}

NativeCnPayment::Task<NativeCnPayment::Json> NativeCnPayment::CheckoutAndLaunchAsync(
    std::shared_ptr<State> self, std::string order, std::int64_t amount, std::string provider,
    std::optional<std::string> method) {
    const State& s = *self;
    // These refusals come before the busy scope is created, so a refused call leaves a running
    // checkout's mark alone. No await lies between the busy test and the scope, and the scope
    // stays in the coroutine until it returns or throws.
    if (!ProviderAllowed(s.target.Market(), provider, method)) throw Invalid("payment_provider_invalid");
    if (!MethodAllowed(provider, method)) throw Invalid("payment_provider_invalid");
    if (s.busy) throw Invalid("payment_launch_busy");
    const BusyScope busy(self);

    // All three requests carry this one snapshot, so a checkout cannot begin with one account and
    // finish with another.
    const Json account = s.Snapshot();
    // One key per checkout, so the service can tell a repeated command from
    // a new one; it is never reused.
    const std::optional<std::string> digits = NativeUuid::New(NativeUuid::Form::Digits);
    if (!digits) throw Invalid(FieldsInvalid);
    const std::string key = std::string(CheckoutKeyPrefix) + *digits;

    // Step 1: the grants and the context they were issued for.
    Task<Json> grantsStep = Request(self, account, order, "authorization_grants", Obj(), key + "_grants", false);
    const Json grants = co_await grantsStep;
    // The order of the tests matters: shape and names come first, then the values. All three flags
    // must be false at this stage, because grants only allow an authorization to be requested.
    if (!grants.is_object() || grants.size() != GrantsKeys.size() ||
        !std::all_of(GrantsKeys.begin(), GrantsKeys.end(), [&](const char* name) { return grants.contains(name); }) ||
        Text(grants, "schema") != GrantsSchema || !Flag(grants, "checkout_authorized", false) ||
        !Flag(grants, "payment_completed", false) || !Flag(grants, "fulfillment_authorized", false)) {
        throw Invalid(GrantsResponseInvalid);
    }
    const Json context = Clone(grants.at("context"));
    // The context must pass before the grants are read, since Grant takes its expected names and
    // values from it.
    s.Context(context, account, order, amount);
    const Json& roleGrant = grants.at("role_grant");
    const Json& policyGrant = grants.at("policy_grant");
    s.Grant(roleGrant, context, true);
    s.Grant(policyGrant, context, false);
    // Two different server keys must have signed: one leaked key alone
    // cannot authorise a checkout.
    if (Text(roleGrant, "key_id") == Text(policyGrant, "key_id")) throw Invalid("payment_grant_issuers_invalid");

    // Step 2: the grants, exactly as received, turned into an authorization.
    Json grantsBody = Obj();
    grantsBody["role_grant"] = roleGrant;
    grantsBody["policy_grant"] = policyGrant;
    Task<Json> authorizeStep =
        Request(self, account, order, "authorize", std::move(grantsBody), key + "_authorize", false);
    const Json authorization = co_await authorizeStep;
    // The authorization must name this order, market and environment and still be unexpired. For
    // an environment "test" the scope has to be "test:payment_checkout". Here the checkout flag
    // must be true, where the grants had to say false.
    const auto authorized = [&] {
        return Matches(Text(authorization, "id"), PaymentPatterns::Id()) &&
               Text(authorization, "native_order_id") == order && Text(authorization, "market") == s.target.Market() &&
               Text(authorization, "environment") == s.environment &&
               Text(authorization, "scope") == s.environment + ":payment_checkout" &&
               Text(authorization, "status") == "active" && s.Future(Text(authorization, "expires_at")) &&
               Flag(authorization, "checkout_authorized", true) && Flag(authorization, "payment_completed", false) &&
               Flag(authorization, "fulfillment_authorized", false);
    };
    if (!authorized()) throw Invalid(AuthorizationInvalid);

    // Step 3: the merchant checkout, which launches the wallet app.
    Json checkoutBody = Obj();
    // From here on the authorization's id stands for the grants. The method is sent only if the
    // caller named one, and this is the one request that launches.
    checkoutBody["authorization_id"] = Text(authorization, "id");
    if (method) checkoutBody["expectedMethod"] = *method;
    Task<Json> checkoutStep =
        Request(self, account, order, "merchant_checkout", std::move(checkoutBody), key + "_checkout", true);
    Json outcome = co_await checkoutStep;

    // A client-side report only: never a completed or fulfilled payment.
    const auto methodRule = [&] {
        // A named method must come back unchanged. Without one the member may be absent, but
        // "wechat_app" is refused, because its result codes have a pattern of their own that
        // applies only when the caller asked for that method.
        if (method) return Text(outcome, "method_key") == *method;
        return !outcome.contains("method_key") || Text(outcome, "method_key") != "wechat_app";
    };
    // A normal return means that the report is well formed, not that money moved: a code such as
    // "cancelled" or "unknown" passes as well. The caller still has to have the server settle the
    // order.
    const bool reported = Text(outcome, "native_order_id") == order && Text(outcome, "provider_key") == provider &&
                          Text(outcome, "source") == "client" && Text(outcome, "verification") == "unverified" &&
                          Text(outcome, "status") == "requires_server_reconciliation" &&
                          Matches(Text(outcome, "provider_code"), ProviderCodePattern(provider, method)) &&
                          methodRule() && Flag(outcome, "payment_completed", false) &&
                          Flag(outcome, "fulfillment_authorized", false);
    if (!reported) throw Invalid(ResultInvalid);
    co_return outcome;
}

}  // namespace Tessaforge
