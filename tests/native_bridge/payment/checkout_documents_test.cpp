// The documents of the checkout's three steps: the grants and their context, the checkout
// authorization, and the wallet outcome.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "native_bridge/payment/NativeCnPayment.h"
#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/payment/CheckoutRun.h"

namespace Tessaforge {
namespace {

using namespace Testing;

// --- Step 1: the grants and their context

class GrantsTable : public testing::TestWithParam<StepCase> {};

// Passing false edits only the data member of the reply, so the paths in the rows start there.
// Grants is step 0, so a refused row must end with exactly one request sent; a passing row goes
// through all three.
TEST_P(GrantsTable, ChecksGrantsContextAndSignedPayloads) { ExpectStepOutcome(GetParam(), false); }

// Sets a context member and its copies in both grant payloads.
JsonEdit Everywhere(const std::string& member, const Json& value) {
    // Captures copies, because the edit is applied when the test runs, after the references passed
    // to this function have ended.
    const auto set = [member, value](Json& payload) { payload[member] = value; };
    // The three copies change together so that a row reaches the check it is about. Were only the
    // context changed, the payloads would no longer repeat it, which is a failure of its own: a
    // role payload with amount_minor 601 beside a context of 600 ends with
    // payment_grant_context_invalid.
    return Together("everywhere " + member + " = " + Compact(value),
                    {Set("/context/" + member, value), ChangeGrantPayload("", "/role_grant", set),
                     ChangeGrantPayload("", "/policy_grant", set)});
}

// Leaves the context and the policy payload as they were. A member that the context also has then
// becomes a mismatch, while an unknown name such as extra is added and widens the key set.
JsonEdit RolePayload(const std::string& member, const Json& value) {
    return ChangeGrantPayload("role payload " + member + " = " + Compact(value), "/role_grant",
                              [member, value](Json& payload) { payload[member] = value; });
}

// Leaves the role grant intact. It is the way to vary allowed, which a role payload may not carry
// and which must be the boolean true: the text "true" is refused.
JsonEdit PolicyPayload(const std::string& member, const Json& value) {
    return ChangeGrantPayload("policy payload " + member + " = " + Compact(value), "/policy_grant",
                              [member, value](Json& payload) { payload[member] = value; });
}

// Sets both times in one edit, because they are judged as a pair as well as against the clock. The
// issue time may lie at most 30 seconds ahead, the lifetime may be at most 300 seconds, and the
// expiry must lie after now. So now-10 to now+290 lasts 300 seconds and passes, now+291 makes it
// 301 and fails, and now-10 to now fails although it lasts only 10.
JsonEdit RoleTimes(const std::string& name, std::int64_t issued, std::int64_t expires) {
    return ChangeGrantPayload("role " + name, "/role_grant", [issued, expires](Json& payload) {
        payload["issued_at"] = issued;
        payload["expires_at"] = expires;
    });
}

// Edits the payload as text, since a parsed JSON value cannot hold spacing, a repeated member or
// broken syntax. Text that parses but is not in the canonical form gives GrantInvalid; text that
// the parser refuses, a repeated member included, gives ParseFailure.
JsonEdit RoleText(const std::string& name, std::function<void(std::string&)> apply) {
    return ChangeGrantPayloadText("role payload text " + name, "/role_grant", std::move(apply));
}

// Repeats a whole string, where the fill constructor of std::string takes a single char. The rows
// use it for a character of four UTF-8 bytes: 95 copies pass as policy_version and 96 fail, while
// the limit for a plain letter is 190. Each copy thus counts as two, as in UTF-16; counting bytes
// would give 380 for 95 copies.
std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// Max64 minus Min64 does not fit in 64 bits. The rows use the pair both ways round as issue and
// expiry times, and both must end with GrantInvalid rather than with a wrapped lifetime that looks
// acceptable.
constexpr std::int64_t Min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t Max64 = std::numeric_limits<std::int64_t>::max();

// The expected code tells which check stops a row, so a changed order of checks can show up even
// where the input is still refused. A payload of 8,193 characters gives GrantInvalid, but one of
// 8,192 gets past the length check and fails in the parser. A key_id may have 80 characters and a
// role_id 190; one more is refused. One line feed at the end of order_commitment or role_id is
// tolerated, and for role_id it does not count towards the 190.
INSTANTIATE_TEST_SUITE_P(
    Data, GrantsTable,
    testing::Values(
        StepCase{Grants, Unchanged(), Passes},
        // The grants document itself.
        StepCase{Grants, Set("/extra", 1), "payment_grants_response_invalid"},
        StepCase{Grants, Remove("/payment_completed"), "payment_grants_response_invalid"},
        StepCase{Grants, Rename("/payment_completed", "paid"), "payment_grants_response_invalid"},
        StepCase{Grants, Set("/schema", "native-payment-authorization-grants-v2"), "payment_grants_response_invalid"},
        StepCase{Grants, Set("/schema", 1), ResponseInvalid},
        StepCase{Grants, Set("/checkout_authorized", true), "payment_grants_response_invalid"},
        StepCase{Grants, Set("/payment_completed", "false"), "payment_grants_response_invalid"},
        StepCase{Grants, Set("/fulfillment_authorized", nullptr), "payment_grants_response_invalid"},
        // The context.
        StepCase{Grants, Set("/context", nullptr), ContextInvalid},
        StepCase{Grants, Set("/context", "context"), ContextInvalid},
        StepCase{Grants, Set("/context/extra", 1), ContextInvalid},
        StepCase{Grants, Remove("/context/currency"), ContextInvalid},
        StepCase{Grants, Set("/context/currency", nullptr), ResponseInvalid},
        StepCase{Grants, Everywhere("currency", "KRW"), ContextInvalid},
        StepCase{Grants, Everywhere("audience", "native-game-login"), ContextInvalid},
        StepCase{Grants, Everywhere("market", "global"), ContextInvalid},
        StepCase{Grants, Everywhere("environment", "sandbox"), ContextInvalid},
        StepCase{Grants, Everywhere("application_id", NativeTestIds::Make(3)), ContextInvalid},
        StepCase{Grants, Everywhere("distribution_id", NativeTestIds::Make(3)), ContextInvalid},
        StepCase{Grants, Everywhere("native_order_id", NativeTestIds::Make(3)), ContextInvalid},
        StepCase{Grants, Everywhere("player_account_id", NativeTestIds::Make(3)), ContextInvalid},
        StepCase{Grants, Everywhere("native_session_id", NativeTestIds::Make(3)), ContextInvalid},
        StepCase{Grants, Everywhere("session_generation", 2), ContextInvalid},
        StepCase{Grants, Everywhere("session_generation", "1"), FieldsInvalid},
        StepCase{Grants, Everywhere("amount_minor", 601), ContextInvalid},
        StepCase{Grants, Everywhere("amount_minor", nullptr), FieldsInvalid},
        StepCase{Grants, Everywhere("order_commitment", std::string(64, 'A')), ContextInvalid},
        StepCase{Grants, Everywhere("order_commitment", std::string(63, 'a')), ContextInvalid},
        StepCase{Grants, Everywhere("order_commitment", std::string(64, 'a') + "\n"), Passes},
        // The grants' form.
        StepCase{Grants, Set("/role_grant", "grant"), GrantInvalid},
        StepCase{Grants, Set("/role_grant/extra", 1), GrantInvalid},
        StepCase{Grants, Rename("/role_grant/key_id", "kid"), ResponseInvalid},
        StepCase{Grants, Set("/role_grant/key_id", "k" + std::string(79, 'x')), Passes},
        StepCase{Grants, Set("/role_grant/key_id", "k" + std::string(80, 'x')), GrantInvalid},
        StepCase{Grants, Set("/role_grant/key_id", "Role-key"), GrantInvalid},
        StepCase{Grants, Set("/policy_grant/key_id", "_policy"), GrantInvalid},
        StepCase{Grants, Set("/role_grant/signature", std::string(64, 'F')), GrantInvalid},
        StepCase{Grants, Set("/role_grant/signature", 7), ResponseInvalid},
        StepCase{Grants, Set("/role_grant/payload", ""), GrantInvalid},
        StepCase{Grants, Set("/role_grant/payload", std::string(8'193, 'x')), GrantInvalid},
        StepCase{Grants, Set("/role_grant/payload", std::string(8'192, 'x')), ParseFailure},
        StepCase{Grants, Set("/policy_grant/payload", "[]"), GrantInvalid},
        StepCase{Grants, Set("/policy_grant/payload", Json::object()), ResponseInvalid},
        // The two grants must come from two keys.
        StepCase{Grants, Set("/policy_grant/key_id", "payment-role-key-1"), "payment_grant_issuers_invalid"},
        // Key sets and the canonical text.
        StepCase{Grants, RolePayload("extra", 1), GrantInvalid},
        StepCase{Grants, RolePayload("allowed", true), GrantInvalid},
        StepCase{Grants,
                 ChangeGrantPayload("policy without allowed", "/policy_grant",
                                    [](Json& payload) { payload.erase("allowed"); }),
                 GrantInvalid},
        StepCase{Grants,
                 ChangeGrantPayload("role with policy keys", "/role_grant",
                                    [](Json& payload) {
                                        // Swaps two role members for two of the policy's, so the
                                        // number of members stays the same. Counting them, or
                                        // accepting names known from either grant, would let this
                                        // through; each grant has to be held against its own key
                                        // set.
                                        payload.erase("server_id");
                                        payload.erase("role_id");
                                        payload["policy_version"] = "v1";
                                        payload["allowed"] = true;
                                    }),
                 GrantInvalid},
        StepCase{Grants,
                 RoleText("in insertion order",
                          [](std::string& text) {
                              const Json sorted = Platform::Json::Parse(text);
                              Json reversed = Json::object();
                              const auto& members = sorted.get_ref<const Json::object_t&>();
                              // Adds the members to a new object from last to first, so the names
                              // and values stay the same and only their order differs.
                              for (auto it = members.rbegin(); it != members.rend(); ++it) {
                                  reversed[it->first] = it->second;
                              }
                              // The text differs only if Json keeps members in the order they were
                              // added and Write puts them out that way. With a type that sorts its
                              // keys it would come back unchanged, and the row would no longer
                              // test the order.
                              text = CompactJson::Write(reversed);
                          }),
                 GrantInvalid},
        StepCase{
            Grants,
            RoleText("with a space after a colon", [](std::string& text) { text.replace(text.find(':'), 1, ": "); }),
            GrantInvalid},
        StepCase{Grants, RoleText("with a final line feed", [](std::string& text) { text += "\n"; }), GrantInvalid},
        StepCase{Grants, RoleText("not json", [](std::string& text) { text = "{not json"; }), ParseFailure},
        StepCase{
            Grants,
            RoleText("with a repeated member", [](std::string& text) { text.insert(1, R"("amount_minor":600,)"); }),
            ParseFailure},
        // The payload repeats the context.
        StepCase{Grants, RolePayload("amount_minor", 601), "payment_grant_context_invalid"},
        StepCase{Grants, PolicyPayload("session_generation", "1"), "payment_grant_context_invalid"},
        StepCase{Grants, PolicyPayload("currency", "KRW"), "payment_grant_context_invalid"},
        // Times, with now = DefaultNow.
        StepCase{Grants, RoleTimes("issued now+30", Now + 30, Now + 130), Passes},
        StepCase{Grants, RoleTimes("issued now+31", Now + 31, Now + 131), GrantInvalid},
        StepCase{Grants, RoleTimes("issued now-299", Now - 299, Now + 1), Passes},
        StepCase{Grants, RoleTimes("issued now-301", Now - 301, Now - 1), GrantInvalid},
        StepCase{Grants, RoleTimes("lifetime 300", Now - 10, Now + 290), Passes},
        StepCase{Grants, RoleTimes("lifetime 301", Now - 10, Now + 291), GrantInvalid},
        StepCase{Grants, RoleTimes("expires now", Now - 10, Now), GrantInvalid},
        StepCase{Grants, RoleTimes("expires when issued", Now + 5, Now + 5), GrantInvalid},
        StepCase{Grants, RoleTimes("issued negative", -1, Now + 100), GrantInvalid},
        StepCase{Grants, RoleTimes("extremes", Min64, Max64), GrantInvalid},
        StepCase{Grants, RoleTimes("late extremes", Max64, Min64), GrantInvalid},
        StepCase{Grants, RolePayload("issued_at", "1900000000"), FieldsInvalid},
        StepCase{Grants, PolicyPayload("expires_at", 1'900'000'100.0), FieldsInvalid},
        StepCase{Grants, RolePayload("grant_id", "short-grant-id"), GrantInvalid},
        StepCase{Grants, RolePayload("grant_id", 12), ResponseInvalid},
        // The role and the policy.
        StepCase{Grants, RolePayload("server_id", NativeTestIds::Make(4)), GrantInvalid},
        StepCase{Grants, RolePayload("role_id", "r" + std::string(189, '1')), Passes},
        StepCase{Grants, RolePayload("role_id", "r" + std::string(189, '1') + "\n"), Passes},
        StepCase{Grants, RolePayload("role_id", "r" + std::string(190, '1')), GrantInvalid},
        StepCase{Grants, RolePayload("role_id", ""), GrantInvalid},
        StepCase{Grants, RolePayload("role_id", ":1"), GrantInvalid},
        StepCase{Grants, RolePayload("role_id", 100001), ResponseInvalid},
        StepCase{Grants, PolicyPayload("allowed", false), GrantInvalid},
        StepCase{Grants, PolicyPayload("allowed", "true"), GrantInvalid},
        StepCase{Grants, PolicyPayload("policy_version", std::string(190, 'v')), Passes},
        StepCase{Grants, PolicyPayload("policy_version", std::string(191, 'v')), GrantInvalid},
        StepCase{Grants, PolicyPayload("policy_version", Repeat("\xF0\x9F\x98\x80", 95)), Passes},
        StepCase{Grants, PolicyPayload("policy_version", Repeat("\xF0\x9F\x98\x80", 96)), GrantInvalid},
        StepCase{Grants, PolicyPayload("policy_version", ""), Passes},
        StepCase{Grants, PolicyPayload("policy_version", nullptr), ResponseInvalid}),
    StepCaseName);

// Shows that the generation is compared with the session's and not with a fixed number. In the
// table, a 2 in the context and both payloads is refused while the session is left as the factory
// made it; here the session and the documents all say 3.
TEST(CheckoutGrants, TheContextFollowsTheSessionsGeneration) {
    CheckoutRun run;
    // Must come before Run, since the provider hands out the rig's session as it stands when the
    // client asks for it.
    run.rig.session["session"]["generation"] = 3;
    run.Data(Grants) = Everywhere("session_generation", 3).On(run.Data(Grants));
    EXPECT_EQ(TaskCode(run.Run()), Passes);
}

// --- Step 2: the checkout authorization

class AuthorizationTable : public testing::TestWithParam<StepCase> {};

// Authorize is step 1, so a refused row must stop at two requests: the grants were accepted, and
// merchant_checkout is not requested.
TEST_P(AuthorizationTable, RequiresAnActiveAuthorizationForTheOrder) { ExpectStepOutcome(GetParam(), false); }

// Unlike the grants document, this one may carry extra members. A missing or mistyped text member
// gives ResponseInvalid and a wrong value AuthorizationInvalid, but a missing or mistyped flag
// gives AuthorizationInvalid too. The expiry must lie after now, so Now is refused and Now + 1
// passes. It is compared as an instant: 01:56:40+08:00 on the 18th is 17:56:40Z on the 17th. A
// time without an offset can be read here, though ReadOffsetDateTime returns nullopt for one.
INSTANTIATE_TEST_SUITE_P(
    Data, AuthorizationTable,
    testing::Values(StepCase{Authorize, Unchanged(), Passes},
                    StepCase{Authorize, Set("/extra", Json::object()), Passes},
                    StepCase{Authorize, Set("/id", "authorization-1"), AuthorizationInvalid},
                    StepCase{Authorize, Remove("/id"), ResponseInvalid},
                    StepCase{Authorize, Set("/native_order_id", NativeTestIds::Make(8)), AuthorizationInvalid},
                    StepCase{Authorize, Set("/market", "global"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/environment", "sandbox"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/scope", "sandbox:payment_checkout"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/scope", "production:payment"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/status", "pending"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/status", nullptr), ResponseInvalid},
                    StepCase{Authorize, Set("/expires_at", F::Rfc3339(Now)), AuthorizationInvalid},
                    StepCase{Authorize, Set("/expires_at", F::Rfc3339(Now + 1)), Passes},
                    StepCase{Authorize, Set("/expires_at", "2030-03-18T01:56:40+08:00"), Passes},
                    StepCase{Authorize, Set("/expires_at", "2030-03-18T01:46:40+08:00"), AuthorizationInvalid},
                    // Read by a general date reader: other spellings of a time pass.
                    StepCase{Authorize, Set("/expires_at", "2030-03-17t17:56:40z"), Passes},
                    StepCase{Authorize, Set("/expires_at", "2030-03-17 17:56:40.5Z"), Passes},
                    StepCase{Authorize, Set("/expires_at", "2030-03-17T18:56+0100"), Passes},
                    StepCase{Authorize, Set("/expires_at", "2099-01-01 00:00:00"), Passes},
                    StepCase{Authorize, Set("/expires_at", "2001-01-01"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/expires_at", "2030-02-30T00:00:00Z"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/expires_at", "2030-03-17T17:56:40+15:00"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/expires_at", "tomorrow"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/expires_at", Now + 600), ResponseInvalid},
                    StepCase{Authorize, Set("/checkout_authorized", false), AuthorizationInvalid},
                    StepCase{Authorize, Remove("/checkout_authorized"), AuthorizationInvalid},
                    StepCase{Authorize, Set("/payment_completed", true), AuthorizationInvalid},
                    StepCase{Authorize, Set("/fulfillment_authorized", "false"), AuthorizationInvalid}),
    StepCaseName);

// --- Step 3: the wallet outcome

class OutcomeTable : public testing::TestWithParam<StepCase> {};

// Checkout is step 2, so three requests are expected whether a row passes or not. Here only the
// task's code tells the two apart.
TEST_P(OutcomeTable, AcceptsOnlyAnUnverifiedClientReport) { ExpectStepOutcome(GetParam(), false); }

// The checkout asks for alipay without a method, so the outcome may leave method_key out, but a
// null there gives ResponseInvalid. A provider code of four digits passes with one line feed after
// it and fails with two, and "unknown" passes in lower case only. Both flags must be the boolean
// false: a missing payment_completed is refused, and so is a 0 for fulfillment_authorized.
INSTANTIATE_TEST_SUITE_P(
    Data, OutcomeTable,
    testing::Values(StepCase{Checkout, Unchanged(), Passes}, StepCase{Checkout, Set("/extra", 1), Passes},
                    StepCase{Checkout, Set("/native_order_id", NativeTestIds::Make(8)), ResultInvalid},
                    StepCase{Checkout, Remove("/native_order_id"), ResponseInvalid},
                    StepCase{Checkout, Set("/provider_key", "wechat-pay"), ResultInvalid},
                    StepCase{Checkout, Set("/source", "server"), ResultInvalid},
                    StepCase{Checkout, Set("/verification", "verified"), ResultInvalid},
                    StepCase{Checkout, Set("/status", "paid"), ResultInvalid},
                    StepCase{Checkout, Set("/provider_code", "6001"), Passes},
                    StepCase{Checkout, Set("/provider_code", "unknown"), Passes},
                    StepCase{Checkout, Set("/provider_code", "9000\n"), Passes},
                    StepCase{Checkout, Set("/provider_code", "9000\n\n"), ResultInvalid},
                    StepCase{Checkout, Set("/provider_code", "90000"), ResultInvalid},
                    StepCase{Checkout, Set("/provider_code", "UNKNOWN"), ResultInvalid},
                    StepCase{Checkout, Set("/provider_code", 9000), ResponseInvalid},
                    StepCase{Checkout, Set("/method_key", "wechat_h5"), Passes},
                    StepCase{Checkout, Set("/method_key", "alipay_app"), Passes},
                    StepCase{Checkout, Set("/method_key", "wechat_app"), ResultInvalid},
                    StepCase{Checkout, Set("/method_key", nullptr), ResponseInvalid},
                    // The client never accepts a completed or fulfilled payment.
                    StepCase{Checkout, Set("/payment_completed", true), ResultInvalid},
                    StepCase{Checkout, Remove("/payment_completed"), ResultInvalid},
                    StepCase{Checkout, Set("/fulfillment_authorized", true), ResultInvalid},
                    StepCase{Checkout, Set("/fulfillment_authorized", 0), ResultInvalid}),
    StepCaseName);

// One wallet choice, the outcome reported for it and the code the checkout must end with. Method
// is what the checkout asks for and OutcomeMethod what the wallet reports, so a row can make them
// differ. Provider goes into both the request and the outcome, so no row fails on a provider
// mismatch.
struct CodeCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string Name;
    std::string Provider;
    std::optional<std::string> Method;
    std::string OutcomeMethod;  // empty: no "method_key"
    std::string Code;
    std::string Expected;
};

class ProviderCodeTable : public testing::TestWithParam<CodeCase> {};

TEST_P(ProviderCodeTable, ChecksTheCodeAndMethodOfTheWalletExpected) {
    const CodeCase& row = GetParam();
    CheckoutRun run;
    run.provider = row.Provider;
    run.method = row.Method;
    // Replaces the outcome that CheckoutRun built for its default provider. This has to happen
    // before Run, which queues the replies.
    run.Data(Checkout) = F::WalletOutcome(NativeTestIds::Order, row.Provider, row.OutcomeMethod, row.Code);
    EXPECT_EQ(TaskCode(run.Run()), row.Expected);
}

// The codes allowed depend on the method asked for. For wechat-pay, wechat_h5 takes "unknown" but
// not 0, wechat_app takes 0 and -2 but not -3, and a checkout without a method takes four digits
// but not -2. For alipay, 6001 passes and the three digits of 900 do not. Once a method is asked
// for, an outcome naming another gives ResultInvalid, and wechat_app with none named gives
// ResponseInvalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderCodeTable,
    testing::Values(CodeCase{"h5_unknown", "wechat-pay", "wechat_h5", "wechat_h5", "unknown", Passes},
                    CodeCase{"h5_zero", "wechat-pay", "wechat_h5", "wechat_h5", "0", ResultInvalid},
                    CodeCase{"h5_digits", "wechat-pay", "wechat_h5", "wechat_h5", "9000", ResultInvalid},
                    CodeCase{"app_zero", "wechat-pay", "wechat_app", "wechat_app", "0", Passes},
                    CodeCase{"app_cancelled", "wechat-pay", "wechat_app", "wechat_app", "-2", Passes},
                    CodeCase{"app_minus_three", "wechat-pay", "wechat_app", "wechat_app", "-3", ResultInvalid},
                    CodeCase{"app_digits", "wechat-pay", "wechat_app", "wechat_app", "9000", ResultInvalid},
                    CodeCase{"app_other_method", "wechat-pay", "wechat_app", "wechat_h5", "0", ResultInvalid},
                    CodeCase{"app_no_method", "wechat-pay", "wechat_app", "", "0", ResponseInvalid},
                    CodeCase{"wechat_any_digits", "wechat-pay", std::nullopt, "", "1234", Passes},
                    CodeCase{"wechat_any_minus_two", "wechat-pay", std::nullopt, "", "-2", ResultInvalid},
                    CodeCase{"wechat_any_app", "wechat-pay", std::nullopt, "wechat_app", "unknown", ResultInvalid},
                    CodeCase{"alipay_wap", "alipay", "alipay_wap", "alipay_wap", "6001", Passes},
                    CodeCase{"alipay_wap_other", "alipay", "alipay_wap", "alipay_app", "6001", ResultInvalid},
                    CodeCase{"alipay_three_digits", "alipay", "alipay_app", "alipay_app", "900", ResultInvalid}),
    [](const auto& info) { return info.param.Name; });

TEST(CheckoutOutcome, OnestoreCodesInTheGlobalMarket) {
    // This provider has word codes of its own: 9000, which passes for alipay, is refused here.
    for (const auto& [code, expected] : std::vector<std::pair<std::string, std::string>>{
             {"purchase_received", Passes}, {"recovered", Passes}, {"pending\n", Passes}, {"9000", ResultInvalid}}) {
        // The environment goes into the client and into the first two replies, so the grants and
        // the authorization match it and the checkout gets as far as the outcome. A new run for
        // each code keeps queued replies and client state apart.
        CheckoutRun run("global", "sandbox");
        run.provider = "onestore";
        run.Data(Checkout) = F::WalletOutcome(NativeTestIds::Order, "onestore", "", code);
        EXPECT_EQ(TaskCode(run.Run()), expected) << code;
    }
}

}  // namespace
}  // namespace Tessaforge
