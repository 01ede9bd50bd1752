#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "native_bridge/payment/NativeCnPayment.h"
#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/payment/PaymentRig.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using testing::ElementsAre;
using testing::MatchesRegex;
using F = NativeDocumentFactory;

constexpr std::int64_t Now = F::DefaultNow;
constexpr const char* GrantInvalid = "payment_grant_invalid";
constexpr const char* ContextInvalid = "payment_context_invalid";
constexpr const char* AuthorizationInvalid = "payment_authorization_invalid";
constexpr const char* ResultInvalid = "payment_client_result_invalid";
constexpr const char* FieldsInvalid = "payment_fields_invalid";

// The three operations of a checkout, in order, and the keys the scripted
// native side files them under.
enum Step { Grants = 0, Authorize = 1, Checkout = 2 };
constexpr std::array<const char*, 3> StepKeys = {"authorization_grants", "authorize", "merchant_checkout"};

// One checkout against the scripted native side: the three replies are
// queued before it starts and delivered as the requests arrive.
struct CheckoutRun {
    explicit CheckoutRun(std::string market = "cn", std::string environment = "production")
        : rig(market, environment),
          replies{F::Reply(rig.factory.AuthorizationGrants(NativeTestIds::Order, 600, environment)),
                  F::Reply(rig.factory.CheckoutAuthorization(NativeTestIds::Order, environment)),
                  F::Reply(F::WalletOutcome())} {}

    Json& Data(Step step) { return replies[step]["body"]["data"]; }

    NativeCnPayment::Task<Json> Run() {
        for (int step = Grants; step <= Checkout; ++step) rig.side.QueueResult(StepKeys[step], replies[step]);
        auto task = rig.payment->CheckoutAndLaunchAsync(order, amount, provider, method);
        rig.side.DeliverAll();
        return task;
    }

    PaymentRig rig;
    std::array<Json, 3> replies;
    std::string order = NativeTestIds::Order;
    std::int64_t amount = 600;
    std::string provider = "alipay";
    std::optional<std::string> method;
};

// --- The whole road

TEST(Checkout, RunsTheThreeOperationsAndReturnsTheOutcome) {
    CheckoutRun run;
    run.Data(Checkout)["receipt_hint"] = "kept";
    auto task = run.Run();
    ASSERT_EQ(TaskCode(task), Passes);
    EXPECT_EQ(Compact(task.Result()), Compact(run.Data(Checkout)));
    EXPECT_FALSE(run.rig.payment->Busy());

    const auto& requests = run.rig.side.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_THAT(run.rig.side.Keys(), ElementsAre("authorization_grants", "authorize", "merchant_checkout"));
    EXPECT_EQ(requests[0].Method, "payment.request");
    EXPECT_EQ(requests[1].Method, "payment.request");
    EXPECT_EQ(requests[2].Method, "payment.checkout_and_launch");
    for (const auto& request : requests) {
        EXPECT_EQ(request.ProviderKey, "native_payment_cn");
        std::vector<std::string> keys;
        for (const auto& member : request.Payload.items()) keys.push_back(member.key());
        EXPECT_THAT(keys, ElementsAre("operation", "orderId", "accessToken", "body", "commandKey"));
        EXPECT_EQ(request.Payload["orderId"], NativeTestIds::Order);
        EXPECT_EQ(request.Payload["accessToken"], F::AccessToken());
    }
    EXPECT_EQ(Compact(requests[0].Payload["body"]), "{}");
    const Json& grants = run.Data(Grants);
    EXPECT_EQ(Compact(requests[1].Payload["body"]), R"({"role_grant":)" + Compact(grants["role_grant"]) +
                                                        R"(,"policy_grant":)" + Compact(grants["policy_grant"]) + "}");
    EXPECT_EQ(Compact(requests[2].Payload["body"]),
              R"({"authorization_id":")" + NativeTestIds::Authorization + R"("})");

    // One fresh checkout key, shared by the three command keys.
    const auto first = requests[0].Payload.at("commandKey").get<std::string>();
    const auto second = requests[1].Payload.at("commandKey").get<std::string>();
    const auto third = requests[2].Payload.at("commandKey").get<std::string>();
    EXPECT_THAT(first, MatchesRegex("unity_pay_[0-9a-f]{32}_grants"));
    EXPECT_EQ(second, first.substr(0, 42) + "_authorize");
    EXPECT_EQ(third, first.substr(0, 42) + "_checkout");
    EXPECT_EQ(first.size(), 49u);
    EXPECT_EQ(second.size(), 52u);
    EXPECT_EQ(third.size(), 51u);

    CheckoutRun again;
    (void)again.Run();
    EXPECT_NE(again.rig.side.Requests()[0].Payload.at("commandKey").get<std::string>(), first);
}

TEST(Checkout, PassesTheExpectedMethodToTheWallet) {
    CheckoutRun run;
    run.provider = "wechat-pay";
    run.method = "wechat_app";
    run.Data(Checkout) = F::WalletOutcome(NativeTestIds::Order, "wechat-pay", "wechat_app", "-2");
    auto task = run.Run();
    EXPECT_EQ(TaskCode(task), Passes);
    EXPECT_EQ(Compact(run.rig.side.Last().Payload["body"]),
              R"({"authorization_id":")" + NativeTestIds::Authorization + R"(","expectedMethod":"wechat_app"})");
}

TEST(Checkout, TheShortFormsCheckOutWithAlipayAndNoMethod) {
    PaymentRig rig;
    auto task = rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600);
    ASSERT_TRUE(rig.side.Reply("authorization_grants", rig.factory.AuthorizationGrants()));
    ASSERT_TRUE(rig.side.Reply("authorize", rig.factory.CheckoutAuthorization()));
    EXPECT_FALSE(rig.side.Last().Payload["body"].contains("expectedMethod"));
    // An outcome for another provider than the one checked out is refused.
    ASSERT_TRUE(rig.side.Reply("merchant_checkout", F::WalletOutcome(NativeTestIds::Order, "wechat-pay")));
    EXPECT_EQ(TaskCode(task), ResultInvalid);
}

TEST(Checkout, RunsInTheGlobalMarketWithOnestore) {
    CheckoutRun run("global", "sandbox");
    run.provider = "onestore";
    run.Data(Checkout) = F::WalletOutcome(NativeTestIds::Order, "onestore", "", "purchase_received");
    EXPECT_EQ(run.Data(Grants)["context"]["currency"], "KRW");
    auto task = run.Run();
    EXPECT_EQ(TaskCode(task), Passes);
    EXPECT_EQ(run.rig.side.Last().ProviderKey, "native_payment_global");
}

// --- Entry checks: nothing is sent and the client is not taken

struct EntryCase {
    std::string Name;
    std::string Market;
    std::string Provider;
    std::optional<std::string> Method;
    std::string Code;
};

class EntryTable : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryTable, ChecksProviderAndMethodFirst) {
    const EntryCase& row = GetParam();
    PaymentRig rig(row.Market, row.Market == "cn" ? "production" : "sandbox");
    auto task = rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600, row.Provider, row.Method);
    if (row.Code.empty()) {
        EXPECT_EQ(TaskCode(task), Pending);
        EXPECT_EQ(rig.side.Requests().size(), 1u);
        return;
    }
    EXPECT_EQ(TaskCode(task), row.Code);
    EXPECT_TRUE(rig.side.Requests().empty());
    EXPECT_EQ(rig.sessionReads, 0);
    EXPECT_FALSE(rig.payment->Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryTable,
    testing::Values(EntryCase{"alipay", "cn", "alipay", std::nullopt, Passes},
                    EntryCase{"alipay_app", "cn", "alipay", "alipay_app", Passes},
                    EntryCase{"alipay_wap", "cn", "alipay", "alipay_wap", Passes},
                    EntryCase{"wechat", "cn", "wechat-pay", std::nullopt, Passes},
                    EntryCase{"wechat_h5", "cn", "wechat-pay", "wechat_h5", Passes},
                    EntryCase{"wechat_app", "cn", "wechat-pay", "wechat_app", Passes},
                    EntryCase{"alipay_with_wechat_method", "cn", "alipay", "wechat_h5", "payment_provider_invalid"},
                    EntryCase{"wechat_with_alipay_method", "cn", "wechat-pay", "alipay_app",
                              "payment_provider_invalid"},
                    EntryCase{"empty_method", "cn", "alipay", "", "payment_provider_invalid"},
                    EntryCase{"onestore_in_cn", "cn", "onestore", std::nullopt, "payment_provider_invalid"},
                    EntryCase{"unknown", "cn", "paypal", std::nullopt, "payment_provider_invalid"},
                    EntryCase{"upper_case", "cn", "Alipay", std::nullopt, "payment_provider_invalid"},
                    EntryCase{"onestore", "global", "onestore", std::nullopt, Passes},
                    EntryCase{"onestore_with_method", "global", "onestore", "alipay_app", "payment_provider_invalid"},
                    EntryCase{"alipay_in_global", "global", "alipay", std::nullopt, "payment_provider_invalid"}),
    [](const auto& info) { return info.param.Name; });

TEST(CheckoutEntry, TheOrderIdIsCheckedBeforeAnythingIsSentTheAmountOnlyAgainstTheContext) {
    for (const std::string& order :
         {std::string("order-1"), std::string(""), "8" + NativeTestIds::Order.substr(1), NativeTestIds::Order + " "}) {
        CheckoutRun run;
        run.order = order;
        EXPECT_EQ(TaskCode(run.Run()), FieldsInvalid) << order;
        EXPECT_TRUE(run.rig.side.Requests().empty());
        EXPECT_FALSE(run.rig.payment->Busy());
    }

    CheckoutRun zero;
    zero.amount = 0;
    zero.Data(Grants) = zero.rig.factory.AuthorizationGrants(NativeTestIds::Order, 0);
    EXPECT_EQ(TaskCode(zero.Run()), ContextInvalid);
    EXPECT_EQ(zero.rig.side.Requests().size(), 1u);

    CheckoutRun tooLarge;
    tooLarge.amount = 10'000'000'001;
    tooLarge.Data(Grants) = tooLarge.rig.factory.AuthorizationGrants(NativeTestIds::Order, 10'000'000'001);
    EXPECT_EQ(TaskCode(tooLarge.Run()), ContextInvalid);

    CheckoutRun largest;
    largest.amount = 10'000'000'000;
    largest.Data(Grants) = largest.rig.factory.AuthorizationGrants(NativeTestIds::Order, 10'000'000'000);
    EXPECT_EQ(TaskCode(largest.Run()), Passes);
}

TEST(CheckoutEntry, AnOrderIdWithOneTrailingLineFeedIsAnIdentifier) {
    CheckoutRun run;
    run.order = NativeTestIds::Order + "\n";
    run.Data(Grants) = run.rig.factory.AuthorizationGrants(run.order);
    run.Data(Authorize) = run.rig.factory.CheckoutAuthorization(run.order);
    run.Data(Checkout) = F::WalletOutcome(run.order);
    EXPECT_EQ(TaskCode(run.Run()), Passes);
}

// --- The payment service reply around each step's data

struct StepCase {
    Step At;
    JsonEdit Edit;
    std::string Code;
};

void PrintTo(const StepCase& row, std::ostream* out) {
    *out << StepKeys[row.At] << ": " << row.Edit.Name << " -> " << (row.Code.empty() ? "passes" : row.Code);
}

std::string StepCaseName(const testing::TestParamInfo<StepCase>& info) {
    return std::string(StepKeys[info.param.At]) + "_" + EditTestName(info.param.Edit, info.index);
}

// Runs the checkout with one reply or one reply's data edited, and checks
// that it ends with the code right after that step's answer.
void ExpectStepOutcome(const StepCase& row, bool wholeReply) {
    CheckoutRun run;
    Json& document = wholeReply ? run.replies[row.At] : run.Data(row.At);
    document = row.Edit.On(document);
    auto task = run.Run();
    EXPECT_EQ(TaskCode(task), row.Code);
    EXPECT_EQ(run.rig.side.Requests().size(), row.Code.empty() ? 3u : static_cast<std::size_t>(row.At) + 1);
    EXPECT_FALSE(run.rig.payment->Busy());
}

class ReplyTable : public testing::TestWithParam<StepCase> {};

TEST_P(ReplyTable, RequiresASuccessfulServiceReply) { ExpectStepOutcome(GetParam(), true); }

std::vector<StepCase> ReplyCases() {
    const std::vector<std::pair<JsonEdit, std::string>> edits = {
        {Unchanged(), Passes},
        {Set("/trace_id", "t-1"), Passes},
        {Set("/status", 299), Passes},
        {Set("/status", 300), "payment_response_invalid"},
        {Set("/status", 199), "payment_response_invalid"},
        {Set("/status", "200"), FieldsInvalid},
        {Set("/status", nullptr), FieldsInvalid},
        {Remove("/status"), JsonFailure},
        {Remove("/body"), JsonFailure},
        {Set("/body", "ok"), "payment_response_invalid"},
        {Set("/body/ok", false), "payment_response_invalid"},
        {Set("/body/ok", "true"), "payment_response_invalid"},
        {Remove("/body/ok"), "payment_response_invalid"},
        {Remove("/body/data"), JsonFailure},
        {Set("/body/data", nullptr), "payment_response_invalid"},
        {Set("/body/data", Json::array()), "payment_response_invalid"},
    };
    std::vector<StepCase> cases;
    for (const Step step : {Grants, Authorize, Checkout}) {
        for (const auto& [edit, code] : edits) cases.push_back({step, edit, code});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTable, testing::ValuesIn(ReplyCases()), StepCaseName);

TEST(CheckoutReply, IsReadUpTo24576Bytes) {
    for (const std::size_t extra : {0u, 1u}) {
        CheckoutRun run;
        Json& reply = run.replies[Authorize];
        reply["padding"] = "";
        const std::size_t base = Compact(reply).size();
        reply["padding"] = std::string(NativeCnPayment::MaxReplyBytes - base + extra, 'p');
        ASSERT_EQ(Compact(reply).size(), NativeCnPayment::MaxReplyBytes + extra);
        EXPECT_EQ(TaskCode(run.Run()), extra == 0 ? Passes : "payment_response_invalid");
    }
}

// --- Step 1: the grants and their context

class GrantsTable : public testing::TestWithParam<StepCase> {};

TEST_P(GrantsTable, ChecksGrantsContextAndSignedPayloads) { ExpectStepOutcome(GetParam(), false); }

// Sets a context member and its copies in both grant payloads.
JsonEdit Everywhere(const std::string& member, const Json& value) {
    const auto set = [member, value](Json& payload) { payload[member] = value; };
    return Together("everywhere " + member + " = " + Compact(value),
                    {Set("/context/" + member, value), ChangeGrantPayload("", "/role_grant", set),
                     ChangeGrantPayload("", "/policy_grant", set)});
}

JsonEdit RolePayload(const std::string& member, const Json& value) {
    return ChangeGrantPayload("role payload " + member + " = " + Compact(value), "/role_grant",
                              [member, value](Json& payload) { payload[member] = value; });
}

JsonEdit PolicyPayload(const std::string& member, const Json& value) {
    return ChangeGrantPayload("policy payload " + member + " = " + Compact(value), "/policy_grant",
                              [member, value](Json& payload) { payload[member] = value; });
}

JsonEdit RoleTimes(const std::string& name, std::int64_t issued, std::int64_t expires) {
    return ChangeGrantPayload("role " + name, "/role_grant", [issued, expires](Json& payload) {
        payload["issued_at"] = issued;
        payload["expires_at"] = expires;
    });
}

JsonEdit RoleText(const std::string& name, std::function<void(std::string&)> apply) {
    return ChangeGrantPayloadText("role payload text " + name, "/role_grant", std::move(apply));
}

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

constexpr std::int64_t Min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t Max64 = std::numeric_limits<std::int64_t>::max();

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
                              for (auto it = members.rbegin(); it != members.rend(); ++it) {
                                  reversed[it->first] = it->second;
                              }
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

TEST(CheckoutGrants, TheContextFollowsTheSessionsGeneration) {
    CheckoutRun run;
    run.rig.session["session"]["generation"] = 3;
    run.Data(Grants) = Everywhere("session_generation", 3).On(run.Data(Grants));
    EXPECT_EQ(TaskCode(run.Run()), Passes);
}

// --- Step 2: the checkout authorization

class AuthorizationTable : public testing::TestWithParam<StepCase> {};

TEST_P(AuthorizationTable, RequiresAnActiveAuthorizationForTheOrder) { ExpectStepOutcome(GetParam(), false); }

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

TEST_P(OutcomeTable, AcceptsOnlyAnUnverifiedClientReport) { ExpectStepOutcome(GetParam(), false); }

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

struct CodeCase {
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
    run.Data(Checkout) = F::WalletOutcome(NativeTestIds::Order, row.Provider, row.OutcomeMethod, row.Code);
    EXPECT_EQ(TaskCode(run.Run()), row.Expected);
}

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
    for (const auto& [code, expected] : std::vector<std::pair<std::string, std::string>>{
             {"purchase_received", Passes}, {"recovered", Passes}, {"pending\n", Passes}, {"9000", ResultInvalid}}) {
        CheckoutRun run("global", "sandbox");
        run.provider = "onestore";
        run.Data(Checkout) = F::WalletOutcome(NativeTestIds::Order, "onestore", "", code);
        EXPECT_EQ(TaskCode(run.Run()), expected) << code;
    }
}

// --- The channel and the session

class ChannelFailureTable : public testing::TestWithParam<std::tuple<Step, std::string>> {};

TEST_P(ChannelFailureTable, PassesTheChannelsCodeOn) {
    const auto& [step, code] = GetParam();
    CheckoutRun run;
    run.rig.side.QueueError(StepKeys[step], code);
    auto task = run.Run();
    EXPECT_EQ(TaskCode(task), code == "anything_else" ? "native_request_failed" : code);
    EXPECT_EQ(run.rig.side.Requests().size(), static_cast<std::size_t>(step) + 1);
    EXPECT_FALSE(run.rig.payment->Busy());
}

INSTANTIATE_TEST_SUITE_P(Codes, ChannelFailureTable,
                         testing::Combine(testing::Values(Grants, Authorize, Checkout),
                                          testing::Values("payment_cancelled", "payment_provider_outcome_unknown",
                                                          "payment_launcher_unavailable", "anything_else")),
                         [](const auto& info) {
                             return std::string(StepKeys[std::get<0>(info.param)]) + "_" + std::get<1>(info.param);
                         });

TEST(CheckoutChannel, TheWalletLaunchHasTenMinutes) {
    PaymentRig rig;
    auto task = rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600);
    ASSERT_TRUE(rig.side.Reply("authorization_grants", rig.factory.AuthorizationGrants()));
    ASSERT_TRUE(rig.side.Reply("authorize", rig.factory.CheckoutAuthorization()));
    rig.side.Advance(599);
    rig.side.Channel().Tick();
    EXPECT_EQ(TaskCode(task), Pending);
    EXPECT_TRUE(rig.payment->Busy());
    rig.side.Advance(1);
    rig.side.Channel().Tick();
    EXPECT_EQ(TaskCode(task), "native_request_timeout");
    EXPECT_FALSE(rig.payment->Busy());
}

TEST(CheckoutChannel, ANativeSideThatCannotBeReachedFailsTheStep) {
    PaymentRig rig;
    rig.side.SetAvailable(false);
    EXPECT_EQ(TaskCode(rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600)), "native_invoke_failed");
    EXPECT_FALSE(rig.payment->Busy());
}

struct SessionCase {
    std::string Name;
    Step While;  // the change happens while this step waits
    std::function<void(PaymentRig&)> Change;
    std::string Code;
};

class SessionChangeTable : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionChangeTable, NeedsTheSameSessionToTheEnd) {
    const SessionCase& row = GetParam();
    CheckoutRun run;
    auto task = run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount, run.provider, run.method);
    for (int step = Grants; step < row.While; ++step)
        ASSERT_TRUE(run.rig.side.Succeed(StepKeys[step], run.replies[step]));
    row.Change(run.rig);
    ASSERT_TRUE(run.rig.side.Succeed(StepKeys[row.While], run.replies[row.While]));
    if (row.Code.empty()) {
        for (int step = row.While + 1; step <= Checkout; ++step) {
            ASSERT_TRUE(run.rig.side.Succeed(StepKeys[step], run.replies[step]));
        }
    }
    EXPECT_EQ(TaskCode(task), row.Code);
    EXPECT_EQ(run.rig.side.Requests().size(), row.Code.empty() ? 3u : static_cast<std::size_t>(row.While) + 1);
    EXPECT_FALSE(run.rig.payment->Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SessionChangeTable,
    testing::Values(
        SessionCase{"token_refreshed", Grants, [](PaymentRig& rig) { rig.RefreshToken(); }, "payment_session_changed"},
        SessionCase{"token_refreshed_at_launch", Checkout, [](PaymentRig& rig) { rig.RefreshToken(); },
                    "payment_session_changed"},
        SessionCase{"new_generation", Authorize, [](PaymentRig& rig) { rig.session["session"]["generation"] = 2; },
                    "payment_session_changed"},
        SessionCase{"other_player", Grants, [](PaymentRig& rig) { rig.SwitchPlayer(); }, "payment_session_changed"},
        SessionCase{"extra_session_member", Authorize, [](PaymentRig& rig) { rig.session["session"]["device"] = "d"; },
                    "payment_session_changed"},
        SessionCase{"outer_member_added", Authorize, [](PaymentRig& rig) { rig.session["note"] = "n"; }, Passes},
        SessionCase{"session_ended", Authorize,
                    [](PaymentRig& rig) { rig.sessionFailure = "native_payment_game_session_required"; },
                    "native_payment_game_session_required"},
        SessionCase{"session_expired", Checkout, [](PaymentRig& rig) { rig.now = Now + 3600; }, ResponseInvalid}),
    [](const auto& info) { return info.param.Name; });

TEST(CheckoutSession, ASessionRefusedAtTheStartSendsNothing) {
    CheckoutRun run;
    run.rig.session["session"]["generation"] = 0;
    EXPECT_EQ(TaskCode(run.Run()), "payment_session_invalid");
    EXPECT_TRUE(run.rig.side.Requests().empty());
    EXPECT_FALSE(run.rig.payment->Busy());
}

// --- One operation at a time

TEST(CheckoutBusy, KeepsOtherOperationsOutUntilItEnds) {
    PaymentRig rig;
    auto task = rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600);
    ASSERT_TRUE(rig.side.Reply("authorization_grants", rig.factory.AuthorizationGrants()));
    EXPECT_EQ(TaskCode(rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600)), "payment_launch_busy");
    EXPECT_EQ(TaskCode(rig.payment->ChooseWalletAsync()), "payment_launch_busy");
    // A rejected provider is rejected before busy is looked at.
    EXPECT_EQ(TaskCode(rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600, "onestore")),
              "payment_provider_invalid");
    EXPECT_TRUE(rig.payment->Busy());
    EXPECT_EQ(rig.side.Requests().size(), 2u);

    ASSERT_TRUE(rig.side.Reply("authorize", rig.factory.CheckoutAuthorization()));
    ASSERT_TRUE(rig.side.Reply("merchant_checkout", F::WalletOutcome()));
    EXPECT_EQ(TaskCode(task), Passes);
    EXPECT_FALSE(rig.payment->Busy());
}

TEST(CheckoutBusy, ACheckoutOutlivesItsClient) {
    CheckoutRun run;
    auto task = run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount);
    run.rig.payment.reset();
    for (int step = Grants; step <= Checkout; ++step)
        ASSERT_TRUE(run.rig.side.Succeed(StepKeys[step], run.replies[step]));
    EXPECT_EQ(TaskCode(task), Passes);
}

TEST(CheckoutBusy, ADroppedCheckoutKeepsTheClientBusyUntilTheWalletAnswers) {
    CheckoutRun run;
    bool ended = false;
    {
        // The shop window that held the checkout closes while the wallet app is open.
        auto task = run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount);
        // Handed the ended task: no handle of the window's outlives it.
        task.OnCompleted([&ended](const auto& done) { ended = done.IsCompletedSuccessfully(); });
        ASSERT_TRUE(run.rig.side.Succeed(StepKeys[Grants], run.replies[Grants]));
        ASSERT_TRUE(run.rig.side.Succeed(StepKeys[Authorize], run.replies[Authorize]));
    }
    EXPECT_TRUE(run.rig.payment->Busy());
    EXPECT_EQ(TaskCode(run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount)), "payment_launch_busy");
    EXPECT_EQ(TaskCode(run.rig.payment->ChooseWalletAsync()), "payment_launch_busy");
    EXPECT_EQ(run.rig.side.Requests().size(), 3u);  // the wallet was launched once

    ASSERT_TRUE(run.rig.side.Succeed(StepKeys[Checkout], run.replies[Checkout]));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(run.rig.payment->Busy());
}

TEST(CheckoutBusy, ACheckoutCalledAsAStatementRunsAllItsSteps) {
    CheckoutRun run;
    for (int step = Grants; step <= Checkout; ++step) run.rig.side.QueueResult(StepKeys[step], run.replies[step]);
    (void)run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount);
    run.rig.side.DeliverAll();
    EXPECT_THAT(run.rig.side.Keys(), ElementsAre("authorization_grants", "authorize", "merchant_checkout"));
    EXPECT_FALSE(run.rig.payment->Busy());
}

}  // namespace
}  // namespace Tessaforge
