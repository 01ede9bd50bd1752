// The checkout: its whole road, the checks before anything is sent, the payment service's
// reply around each step, the channel and the session, and one operation at a time.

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
using testing::ElementsAre;
using testing::MatchesRegex;

// --- The whole road

TEST(Checkout, RunsTheThreeOperationsAndReturnsTheOutcome) {
    CheckoutRun run;
    // The outcome gets a member that no other check in this test looks at. The comparison of the
    // whole compact text below then proves that the task returns the wallet's data entire, not a
    // copy rebuilt from known fields.
    run.Data(Checkout)["receipt_hint"] = "kept";
    auto task = run.Run();
    ASSERT_EQ(TaskCode(task), Passes);
    EXPECT_EQ(Compact(task.Result()), Compact(run.Data(Checkout)));
    EXPECT_FALSE(run.rig.payment->Busy());

    const auto& requests = run.rig.side.Requests();
    // Fatal on a wrong count, because the lines below index the three requests directly.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_THAT(run.rig.side.Keys(), ElementsAre("authorization_grants", "authorize", "merchant_checkout"));
    EXPECT_EQ(requests[0].Method, "payment.request");
    EXPECT_EQ(requests[1].Method, "payment.request");
    EXPECT_EQ(requests[2].Method, "payment.checkout_and_launch");
    for (const auto& request : requests) {
        EXPECT_EQ(request.ProviderKey, "native_payment_cn");
        std::vector<std::string> keys;
        for (const auto& member : request.Payload.items()) keys.push_back(member.key());
        // The order of the members is checked too, and it is not alphabetical, so this holds only
        // while Json keeps members in the order they were inserted.
        EXPECT_THAT(keys, ElementsAre("operation", "orderId", "accessToken", "body", "commandKey"));
        EXPECT_EQ(request.Payload["orderId"], NativeTestIds::Order);
        EXPECT_EQ(request.Payload["accessToken"], F::AccessToken());
    }
    EXPECT_EQ(Compact(requests[0].Payload["body"]), "{}");
    const Json& grants = run.Data(Grants);
    // The two grants must reach the authorize step exactly as the first reply gave them. Comparing
    // text also catches a changed member order inside a grant, and role_grant has to come before
    // policy_grant.
    EXPECT_EQ(Compact(requests[1].Payload["body"]), R"({"role_grant":)" + Compact(grants["role_grant"]) +
                                                        R"(,"policy_grant":)" + Compact(grants["policy_grant"]) + "}");
    EXPECT_EQ(Compact(requests[2].Payload["body"]),
              R"({"authorization_id":")" + NativeTestIds::Authorization + R"("})");

    // One fresh checkout key, shared by the three command keys.
    const auto first = requests[0].Payload.at("commandKey").get<std::string>();
    const auto second = requests[1].Payload.at("commandKey").get<std::string>();
    const auto third = requests[2].Payload.at("commandKey").get<std::string>();
    // The shared part is "unity_pay_" with 10 characters plus 32 hex digits, 42 in all, which is
    // where substr cuts. With the suffixes "_grants" (7), "_authorize" (10) and "_checkout" (9)
    // the lengths come to 49, 52 and 51.
    EXPECT_THAT(first, MatchesRegex("unity_pay_[0-9a-f]{32}_grants"));
    EXPECT_EQ(second, first.substr(0, 42) + "_authorize");
    EXPECT_EQ(third, first.substr(0, 42) + "_checkout");
    EXPECT_EQ(first.size(), 49u);
    EXPECT_EQ(second.size(), 52u);
    EXPECT_EQ(third.size(), 51u);

    // A second run with the same order must draw another key, so the key cannot be derived from
    // the order, the amount or the session alone.
    CheckoutRun again;
    (void)again.Run();
    EXPECT_NE(again.rig.side.Requests()[0].Payload.at("commandKey").get<std::string>(), first);
}

TEST(Checkout, PassesTheExpectedMethodToTheWallet) {
    CheckoutRun run;
    // Provider, method and the prepared outcome are changed together, since an outcome that names
    // another provider than the one checked out is refused.
    run.provider = "wechat-pay";
    run.method = "wechat_app";
    run.Data(Checkout) = F::WalletOutcome(NativeTestIds::Order, "wechat-pay", "wechat_app", "-2");
    auto task = run.Run();
    EXPECT_EQ(TaskCode(task), Passes);
    // The method travels as expectedMethod, after authorization_id, and only in the body of the
    // last step. Without a method the member is left out altogether, as the first test shows with
    // its exact body text.
    EXPECT_EQ(Compact(run.rig.side.Last().Payload["body"]),
              R"({"authorization_id":")" + NativeTestIds::Authorization + R"(","expectedMethod":"wechat_app"})");
}

TEST(Checkout, TheShortFormsCheckOutWithAlipayAndNoMethod) {
    PaymentRig rig;
    // Only the order and the amount are given. Each reply below makes the client send its next
    // request before Reply returns, so Last() after the authorize reply is already the launch
    // request.
    auto task = rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600);
    ASSERT_TRUE(rig.side.Reply("authorization_grants", rig.factory.AuthorizationGrants()));
    ASSERT_TRUE(rig.side.Reply("authorize", rig.factory.CheckoutAuthorization()));
    EXPECT_FALSE(rig.side.Last().Payload["body"].contains("expectedMethod"));
    // An outcome for another provider than the one checked out is refused.
    ASSERT_TRUE(rig.side.Reply("merchant_checkout", F::WalletOutcome(NativeTestIds::Order, "wechat-pay")));
    EXPECT_EQ(TaskCode(task), ResultInvalid);
}

TEST(Checkout, RunsInTheGlobalMarketWithOnestore) {
    // The market is fixed when the run is built, while provider and outcome are set afterwards.
    // They must fit each other, because onestore is accepted in the global market only.
    CheckoutRun run("global", "sandbox");
    run.provider = "onestore";
    run.Data(Checkout) = F::WalletOutcome(NativeTestIds::Order, "onestore", "", "purchase_received");
    // This checks the prepared grants and not the client: the run is only meaningful if its
    // context really carries the global market's currency.
    EXPECT_EQ(run.Data(Grants)["context"]["currency"], "KRW");
    auto task = run.Run();
    EXPECT_EQ(TaskCode(task), Passes);
    EXPECT_EQ(run.rig.side.Last().ProviderKey, "native_payment_global");
}

// --- Entry checks: nothing is sent and the client is not taken

struct EntryCase {
    // The name becomes the last part of the test's name, so it has to be unique within the table
    // and may hold only letters, digits and underscores.
    std::string Name;
    std::string Market;
    std::string Provider;
    // No value and an empty string are different cases: nullopt asks for no particular method and
    // is accepted, while "" counts as a given method and is refused.
    std::optional<std::string> Method;
    std::string Code;
};

class EntryTable : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryTable, ChecksProviderAndMethodFirst) {
    const EntryCase& row = GetParam();
    // The environment follows the market because the constructor accepts nothing but production
    // for cn. A wrong pair would throw here, before the entry checks are reached.
    PaymentRig rig(row.Market, row.Market == "cn" ? "production" : "sandbox");
    auto task = rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600, row.Provider, row.Method);
    // An accepted row stops after the first request. No reply is given, so the task stays pending
    // with one request out, which is enough to show that the entry checks let it through.
    if (row.Code.empty()) {
        EXPECT_EQ(TaskCode(task), Pending);
        EXPECT_EQ(rig.side.Requests().size(), 1u);
        return;
    }
    EXPECT_EQ(TaskCode(task), row.Code);
    EXPECT_TRUE(rig.side.Requests().empty());
    // No session read at all places the provider and method checks ahead of the session, so a
    // wrong provider is reported as such even when the session is bad too.
    EXPECT_EQ(rig.sessionReads, 0);
    EXPECT_FALSE(rig.payment->Busy());
}

// A method must belong to its provider: wechat_h5 passes with wechat-pay but fails with alipay.
// The provider must belong to the market: alipay fails in global and onestore fails in cn. Names
// are compared with their case, so "Alipay" is unknown, and onestore takes no method.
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
    // Four ids that must fail: one of the wrong form, an empty one, one whose first character is
    // replaced by 8 with the length kept, and one with a trailing space.
    for (const std::string& order :
         {std::string("order-1"), std::string(""), "8" + NativeTestIds::Order.substr(1), NativeTestIds::Order + " "}) {
        CheckoutRun run;
        run.order = order;
        EXPECT_EQ(TaskCode(run.Run()), FieldsInvalid) << order;
        EXPECT_TRUE(run.rig.side.Requests().empty());
        EXPECT_FALSE(run.rig.payment->Busy());
    }

    // The grants are made for the same amount of 0, so requested and granted amounts agree and the
    // refusal can only come from the amount itself. One request has gone out by then, because the
    // amount is first judged against the context in the grants reply.
    CheckoutRun zero;
    zero.amount = 0;
    zero.Data(Grants) = zero.rig.factory.AuthorizationGrants(NativeTestIds::Order, 0);
    EXPECT_EQ(TaskCode(zero.Run()), ContextInvalid);
    EXPECT_EQ(zero.rig.side.Requests().size(), 1u);

    // One above the largest accepted amount. The value does not fit in 32 bits, so a narrower type
    // anywhere on the way would change it before the check.
    CheckoutRun tooLarge;
    tooLarge.amount = 10'000'000'001;
    tooLarge.Data(Grants) = tooLarge.rig.factory.AuthorizationGrants(NativeTestIds::Order, 10'000'000'001);
    EXPECT_EQ(TaskCode(tooLarge.Run()), ContextInvalid);

    // The limit itself still passes, so the accepted range ends at 10'000'000'000 inclusive.
    CheckoutRun largest;
    largest.amount = 10'000'000'000;
    largest.Data(Grants) = largest.rig.factory.AuthorizationGrants(NativeTestIds::Order, 10'000'000'000);
    EXPECT_EQ(TaskCode(largest.Run()), Passes);
}

// The line feed is part of the id from then on, so all three replies are built for the longer
// text. With the plain id in them, the replies would speak of another order. A trailing space, by
// contrast, is refused at entry.
TEST(CheckoutEntry, AnOrderIdWithOneTrailingLineFeedIsAnIdentifier) {
    CheckoutRun run;
    run.order = NativeTestIds::Order + "\n";
    run.Data(Grants) = run.rig.factory.AuthorizationGrants(run.order);
    run.Data(Authorize) = run.rig.factory.CheckoutAuthorization(run.order);
    run.Data(Checkout) = F::WalletOutcome(run.order);
    EXPECT_EQ(TaskCode(run.Run()), Passes);
}

class ReplyTable : public testing::TestWithParam<StepCase> {};

TEST_P(ReplyTable, RequiresASuccessfulServiceReply) { ExpectStepOutcome(GetParam(), true); }

// Pairs 16 edits with three steps, which makes 48 cases. Status must be a number from 200 to 299,
// so 299 passes while 199 and 300 fail. The code depends on the kind of fault: a missing status or
// data is a JSON failure, a status of the wrong type is a field failure, and a missing or
// non-boolean ok is an invalid response.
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
        // Measured with the empty padding member already in place, so its key, quotes and comma
        // are counted. Each 'p' then adds one byte: a base of 1000 would need 23576 of them to
        // reach 24576.
        const std::size_t base = Compact(reply).size();
        reply["padding"] = std::string(NativeCnPayment::MaxReplyBytes - base + extra, 'p');
        ASSERT_EQ(Compact(reply).size(), NativeCnPayment::MaxReplyBytes + extra);
        // The limit is inclusive: a reply of exactly MaxReplyBytes is read, and one byte more is
        // refused although its content is otherwise valid.
        EXPECT_EQ(TaskCode(run.Run()), extra == 0 ? Passes : "payment_response_invalid");
    }
}

// --- The channel and the session

class ChannelFailureTable : public testing::TestWithParam<std::tuple<Step, std::string>> {};

// Codes the client knows go on to the caller unchanged. Any other text is replaced by
// native_request_failed, so callers never have to deal with an arbitrary string from the native
// side.
TEST_P(ChannelFailureTable, PassesTheChannelsCodeOn) {
    const auto& [step, code] = GetParam();
    CheckoutRun run;
    run.rig.side.QueueError(StepKeys[step], code);
    auto task = run.Run();
    EXPECT_EQ(TaskCode(task), code == "anything_else" ? "native_request_failed" : code);
    // The step's number doubles as the count of steps before it, so a failure at Authorize leaves
    // two requests. This, like the indexing of StepKeys and replies, needs the enumerators
    // numbered from 0 in the order of the road.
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
    // Time has stood still up to here, so the 600 seconds belong to the launch alone. At 599 the
    // request must still wait, and one second later it has run out. The limit is looked at in
    // Tick, hence the call after each advance.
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
    // The failure is already there when the call returns, and the client is free again without any
    // tick or reply.
    EXPECT_EQ(TaskCode(rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600)), "native_invoke_failed");
    EXPECT_FALSE(rig.payment->Busy());
}

struct SessionCase {
    std::string Name;
    Step While;  // the change happens while this step waits
    // Changes the rig through which the client reads its session and clock, so the client notices
    // nothing until it looks again.
    std::function<void(PaymentRig&)> Change;
    std::string Code;
};

class SessionChangeTable : public testing::TestWithParam<SessionCase> {};

// The steps are answered by hand instead of queued, so that the change falls exactly between a
// request and its answer.
TEST_P(SessionChangeTable, NeedsTheSameSessionToTheEnd) {
    const SessionCase& row = GetParam();
    CheckoutRun run;
    auto task = run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount, run.provider, run.method);
    for (int step = Grants; step < row.While; ++step)
        ASSERT_TRUE(run.rig.side.Succeed(StepKeys[step], run.replies[step]));
    row.Change(run.rig);
    // The answer itself is a good one. When the row fails, the cause is therefore the session,
    // which is looked at again after each reply.
    ASSERT_TRUE(run.rig.side.Succeed(StepKeys[row.While], run.replies[row.While]));
    if (row.Code.empty()) {
        for (int step = row.While + 1; step <= Checkout; ++step) {
            ASSERT_TRUE(run.rig.side.Succeed(StepKeys[step], run.replies[step]));
        }
    }
    EXPECT_EQ(TaskCode(task), row.Code);
    // A failing row must send nothing after the step during which the session changed: a change at
    // Authorize leaves two requests, one at Checkout all three.
    EXPECT_EQ(run.rig.side.Requests().size(), row.Code.empty() ? 3u : static_cast<std::size_t>(row.While) + 1);
    EXPECT_FALSE(run.rig.payment->Busy());
}

// A new token, generation or player each end the checkout, and so does an extra member inside the
// session object, while one beside it does not matter. An ended or expired session keeps its own
// code instead of payment_session_changed.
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
    // A generation of 0 fails the first look at the session, ahead of the grants request, and the
    // client must be released on this early way out as well.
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
    // Only the checkout's own grants and authorize requests have gone out; the three refused calls
    // added none and did not release the client held by the first.
    EXPECT_EQ(rig.side.Requests().size(), 2u);

    ASSERT_TRUE(rig.side.Reply("authorize", rig.factory.CheckoutAuthorization()));
    ASSERT_TRUE(rig.side.Reply("merchant_checkout", F::WalletOutcome()));
    EXPECT_EQ(TaskCode(task), Passes);
    EXPECT_FALSE(rig.payment->Busy());
}

TEST(CheckoutBusy, ACheckoutOutlivesItsClient) {
    CheckoutRun run;
    auto task = run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount);
    // Destroys the client while the first step waits. The two later steps must still be sent, so
    // the running operation may not reach back into the client object. The channel lives in the
    // rig's native side and stays.
    run.rig.payment.reset();
    for (int step = Grants; step <= Checkout; ++step)
        ASSERT_TRUE(run.rig.side.Succeed(StepKeys[step], run.replies[step]));
    EXPECT_EQ(TaskCode(task), Passes);
}

TEST(CheckoutBusy, ADroppedCheckoutKeepsTheClientBusyUntilTheWalletAnswers) {
    CheckoutRun run;
    // Declared outside the inner block because the callback holds a reference to it and runs only
    // after the block has closed.
    bool ended = false;
    {
        // The shop window that held the checkout closes while the wallet app is open.
        auto task = run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount);
        // Handed the ended task: no handle of the window's outlives it.
        task.OnCompleted([&ended](const auto& done) { ended = done.IsCompletedSuccessfully(); });
        ASSERT_TRUE(run.rig.side.Succeed(StepKeys[Grants], run.replies[Grants]));
        // This answer sends the launch request, so the handle is dropped at the end of the block
        // while the wallet still owes its answer. Dropping it must not cancel the operation or
        // free the client, or the wallet could be opened twice for one order.
        ASSERT_TRUE(run.rig.side.Succeed(StepKeys[Authorize], run.replies[Authorize]));
    }
    EXPECT_TRUE(run.rig.payment->Busy());
    EXPECT_EQ(TaskCode(run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount)), "payment_launch_busy");
    EXPECT_EQ(TaskCode(run.rig.payment->ChooseWalletAsync()), "payment_launch_busy");
    EXPECT_EQ(run.rig.side.Requests().size(), 3u);  // the wallet was launched once

    // The wallet's answer finishes the operation with no handle left: the callback still runs, and
    // the client is released.
    ASSERT_TRUE(run.rig.side.Succeed(StepKeys[Checkout], run.replies[Checkout]));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(run.rig.payment->Busy());
}

TEST(CheckoutBusy, ACheckoutCalledAsAStatementRunsAllItsSteps) {
    CheckoutRun run;
    // All answers are queued beforehand, since the returned task is discarded at once and nothing
    // could wait on it. DeliverAll then has to carry the operation through all its steps.
    for (int step = Grants; step <= Checkout; ++step) run.rig.side.QueueResult(StepKeys[step], run.replies[step]);
    (void)run.rig.payment->CheckoutAndLaunchAsync(run.order, run.amount);
    run.rig.side.DeliverAll();
    EXPECT_THAT(run.rig.side.Keys(), ElementsAre("authorization_grants", "authorize", "merchant_checkout"));
    EXPECT_FALSE(run.rig.payment->Busy());
}

}  // namespace
}  // namespace Tessaforge
