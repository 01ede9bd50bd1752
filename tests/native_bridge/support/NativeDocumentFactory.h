#pragma once

// Valid native-side and account-service documents for one game target and
// one clock, for tests of everything that reads them: the protocol
// validators, the login, role reports, payments and the bridge components.
//
// Every document is built fresh on each call, so a test can change one
// member (see JsonEdit.h) without affecting the next. The documents agree
// with one another: the context names the session's player and generation,
// the grants repeat the context, the ticket and the admission name the
// target's server and the same role, and every time lies where the
// validators want it relative to Now().

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "native_bridge/protocol/NativeTolvexGameTarget.h"
#include "platform/json/Json.h"

namespace Tessaforge::Testing {

using Json = Platform::Json::Value;

// Identifiers of the default documents (26 characters, lower-case Crockford).
struct NativeTestIds {
    static const std::string Application;
    static const std::string Distribution;
    static const std::string Server;
    static const std::string Session;
    static const std::string Player;
    static const std::string RegionalIdentity;
    static const std::string PrivacyDocument;
    static const std::string TermsDocument;
    // The server-prepared order and its checkout authorization.
    static const std::string Order;
    static const std::string Authorization;

    // A valid identifier for any number, different numbers giving different
    // identifiers.
    static std::string Make(std::uint64_t number);
};

class NativeDocumentFactory {
public:
    // 2030-03-17T17:46:40Z.
    static constexpr std::int64_t DefaultNow = 1'900'000'000;
    static constexpr std::string_view DefaultGateway = "https://gateway.tolvex.test";
    static constexpr std::string_view Account = "tolvex:player-1001";
    static constexpr std::string_view RoleId = "100001";
    // The key the test account service signs grants with (HMAC-SHA256).
    static constexpr std::string_view GrantSigningKey = "test-grant-signing-key";

    static NativeTolvexGameTarget DefaultTarget(std::string_view market = "cn",
                                                std::string_view gateway = DefaultGateway,
                                                std::int32_t serverNumber = 1);

    explicit NativeDocumentFactory(NativeTolvexGameTarget target = DefaultTarget(), std::int64_t now = DefaultNow);

    const NativeTolvexGameTarget& Target() const { return target_; }
    std::int64_t Now() const { return now_; }
    // Moves the clock the later documents are built for.
    void SetNow(std::int64_t now) { now_ = now; }

    // --- Helpers.

    // {"status": status, "body": {"ok": true, "data": data}}: an account
    // service reply as the request channel hands it over.
    static Json Reply(Json data, std::int64_t status = 200);
    // RFC 3339 in UTC with a "Z", e.g. 2030-03-17T17:46:40Z.
    static std::string Rfc3339(std::int64_t unixSeconds);
    // The build's token prefixes followed by 43 body characters made from `seed`.
    static std::string AccessToken(std::string_view seed = "access");
    static std::string RefreshToken(std::string_view seed = "refresh");
    static std::string GatewayUserToken(std::string_view seed = "gateway");
    // Lower-case hexadecimal HMAC-SHA256 of `payload` under GrantSigningKey.
    static std::string Sign(std::string_view payload);
    // Lower-case hexadecimal SHA-256 of `text`.
    static std::string Sha256(std::string_view text);

    // --- Documents of the account side.

    // What the activity's nativeGameTarget() returns for Target(): six
    // members, or the five-member form (market "cn" implied) on request.
    Json NativeTarget(bool withMarket = true) const;
    // The account session that "account.present_login" returns (without
    // "login_consent"); the access token expires an hour after Now().
    Json Session() const;
    // The same session after refreshes: another generation and an access
    // token made from `accessSeed`.
    Json Session(std::int64_t generation, std::string_view accessSeed) const;
    // The answer of the refresh that makes `generation` out of the one before:
    // the same session and player with an access and a refresh token of that
    // generation's own, both fresh from Now().
    Json RefreshedSession(std::int64_t generation) const;
    // The session generation the game-side and payment documents (contexts,
    // grants, eligibility) name: 1 until a test moves it along with a refresh.
    std::int64_t SessionGeneration() const { return generation_; }
    void SetSessionGeneration(std::int64_t generation) { generation_ = generation; }
    // A consent entry of kind "privacy" or "login_terms".
    Json ConsentEntry(std::string_view kind, bool accepted = true) const;
    // A consent status document with both entries (three members).
    Json ConsentStatus(bool privacyAccepted = true, bool termsAccepted = true) const;
    // A compliance status document: verified, or not required.
    Json Compliance(bool verified = true) const;

    // --- Documents of the game-login road (the "data" of each reply).

    // The game context for Session() and Target().
    Json Context() const;
    // Grant payloads that repeat Context(), issued ten seconds before Now()
    // and valid for 300 seconds; the policy payload has the members of the
    // target's market.
    Json RolePayload() const;
    Json PolicyPayload() const;
    // A signed grant carrying the payload's compact text.
    static Json Grant(const Json& payload, std::string_view keyId = "grant-key-1");
    // The same with the payload text as given, which need not be JSON.
    static Json GrantForText(const std::string& payloadText, std::string_view keyId = "grant-key-1");
    // The proof data for "role" or "policy" around a grant.
    static Json Proof(std::string_view purpose, Json grant);
    // Role and policy proof data with the default payloads.
    Json RoleProof() const;
    Json PolicyProof() const;
    // The "game_authorize" data: logged in ten seconds before Now().
    Json TicketData() const;
    std::int64_t LoginTime() const { return now_ - 10; }
    std::int64_t TicketExpiry() const { return LoginTime() + 121; }
    // The ticket that Ticket() builds from TicketData().
    Json LoginTicket() const;
    // --- The login's game authorisation.

    // A numeric original account, as the game server of a "cn" target keeps them.
    static constexpr std::string_view NumericAccount = "2088000000000001";
    // "tolvex_c_" (or "tolvex_g_" on a "global" target) + the context's
    // regional identity.
    std::string RegionalAccount() const;
    // The account the login accepts by default: NumericAccount on "cn",
    // RegionalAccount() on "global" (the only form there).
    std::string OriginalAccount() const;
    // The role payload, proof and ticket data for another account and role.
    Json RolePayloadFor(std::string_view account, std::string_view roleId = RoleId) const;
    Json RoleProofFor(std::string_view account, std::string_view roleId = RoleId) const;
    Json TicketDataFor(std::string_view userId) const;
    // The ticket that Ticket() builds from TicketDataFor(userId).
    Json LoginTicketFor(std::string_view userId) const;
    // The login line for TicketData(): "tolvex1:<server>:<login time>:<sign>".
    std::string LoginLine() const;
    // The "game_prepare" data: state "ready" with the role and ticket of
    // OriginalAccount(), or "role_lookup_required" with both null.
    Json Preparation(bool ready = true) const;
    // The eligibility payload for Context(): issued ten seconds before Now(),
    // valid for 20 seconds.
    Json EligibilityPayload() const;
    // The "game_creation_eligibility" data around a grant, and with the
    // default payload.
    static Json EligibilityData(Json grant);
    Json EligibilityAnswer() const;
    // The "game_creation_authorize" data: a permit expiring `validSeconds`
    // after Now().
    Json CreationPermit(std::int64_t validSeconds = 20) const;

    // The gateway's admission answer (the whole body), valid for 60 seconds.
    Json AdmissionAnswer() const;
    // The hall address in AdmissionAnswer(): on the gateway's host and port.
    std::string HallAddress() const;
    // The compact text of AdmissionAnswer() padded (with an extra, unchecked
    // member of "data") to exactly `bytes` bytes, for tests of size bounds.
    std::string AdmissionAnswerText(std::size_t bytes) const;

    // --- Role reports.

    // The event id of a role report (a version 4 UUID).
    static constexpr std::string_view EventId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    // The identifier the account service gives the report in its receipts.
    static const std::string ReportId;
    // The "data" of the "game_role_report" reply that confirms the report
    // body `reportBody` (as sent in the request's "body"): it echoes the
    // body's event id, server id and session generation.
    static Json RoleReportReceipt(const Json& reportBody, std::string_view reportId = ReportId);

    // --- Documents of the payment road. The environment is "production"
    // unless given ("sandbox" is only valid for a "global" target).

    // A payment route for "CN" and "CNY" without amount bounds, priority and
    // weight as given, "recommend_icon_switch" false, default display texts.
    static Json PaymentRoute(std::string_view id, std::string_view provider, std::string_view method,
                             std::int64_t priority = 1, std::int64_t weight = 1);
    // A runtime payment manifest for Target() holding `routes`; without
    // routes, one for each of "alipay_app", "wechat_h5" and "wechat_app".
    Json PaymentManifest() const;
    Json PaymentManifest(Json routes) const;
    // The checkout context for Session(), the order and the amount.
    Json PaymentContext(std::string_view order = NativeTestIds::Order, std::int64_t amountMinor = 600,
                        std::string_view environment = "production") const;
    // Grant payloads that repeat `context`, issued ten seconds before Now()
    // and valid for 300 seconds.
    Json PaymentRolePayload(const Json& context) const;
    Json PaymentPolicyPayload(const Json& context) const;
    // The compact text of the payload's members in ordinal order of their
    // names: the only payload text the payment client accepts.
    static std::string CanonicalText(const Json& payload);
    // A signed grant carrying CanonicalText(payload).
    static Json CanonicalGrant(const Json& payload, std::string_view keyId);
    // The "authorization_grants" data: schema, context, role and policy
    // grants (signed by "payment-role-key-1" and "payment-policy-key-1"),
    // three false flags.
    Json AuthorizationGrants(std::string_view order = NativeTestIds::Order, std::int64_t amountMinor = 600,
                             std::string_view environment = "production") const;
    // The "authorize" data: an active checkout authorization for the order,
    // expiring ten minutes after Now().
    Json CheckoutAuthorization(std::string_view order = NativeTestIds::Order,
                               std::string_view environment = "production") const;
    // The "merchant_checkout" data: the client-side wallet outcome, with a
    // "method_key" only when one is given.
    static Json WalletOutcome(std::string_view order = NativeTestIds::Order, std::string_view provider = "alipay",
                              std::string_view method = "", std::string_view providerCode = "9000");

private:
    // The context's members with a grant id and the default time window.
    Json PayloadBase(std::string_view grantId) const;

    NativeTolvexGameTarget target_;
    std::int64_t now_;
    std::int64_t generation_ = 1;
};

}  // namespace Tessaforge::Testing
