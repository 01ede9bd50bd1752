// The wallet choice: the client's construction, the native chooser and its answers, the
// session around it, and one operation at a time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/payment/NativeCnPayment.h"
#include "tests/native_bridge/payment/PaymentRig.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using F = NativeDocumentFactory;

constexpr const char* ConfigInvalid = "payment_choice_config_invalid";
constexpr const char* FieldsInvalid = "payment_fields_invalid";

// --- Construction

TEST(PaymentConstruction, NamesTheFirstMissingArgument) {
    PaymentRig rig;
    NativeClientRequestBook* channel = &rig.side.Channel();
    const NativeTolvexGameTarget* target = &rig.factory.Target();
    // Runs one construction and returns the name of the argument it complains about, or "none" if
    // it succeeds. An exception of another type is not caught and fails the test.
    const auto missing = [](auto make) {
        try {
            make();
        } catch (const ArgumentNullError& error) {
            // Made into a string because both returns of the lambda must have the same type, and
            // because the error object is gone once the handler ends.
            return std::string(error.ParamName());
        }
        return std::string("none");
    };
    // Each line supplies one argument more than the one before, so the names also prove the order
    // of the checks: requests, target, session, now.
    EXPECT_EQ(missing([&] { NativeCnPayment(nullptr, nullptr, nullptr, nullptr); }), "requests");
    EXPECT_EQ(missing([&] { NativeCnPayment(channel, nullptr, nullptr, nullptr); }), "target");
    EXPECT_EQ(missing([&] { NativeCnPayment(channel, target, nullptr, nullptr); }), "session");
    EXPECT_EQ(missing([&] { NativeCnPayment(channel, target, rig.Session(), nullptr); }), "now");
    EXPECT_EQ(missing([&] { NativeCnPayment(channel, target, rig.Session(), rig.Clock()); }), "none");
}

struct ConstructionCase {
    std::string Name;
    std::string Market;
    std::string Environment;  // empty: the four-argument constructor
    std::string Code;
};

class ConstructionTable : public testing::TestWithParam<ConstructionCase> {};

TEST_P(ConstructionTable, ChecksMarketAndEnvironment) {
    const ConstructionCase& row = GetParam();
    // Factory and native side are declared before the client and so outlive it. It is given their
    // addresses, and the two lambdas below refer to the factory as well.
    F factory(F::DefaultTarget(row.Market));
    ScriptedNativeSide side(row.Market);
    const auto session = [&] { return factory.Session(); };
    const auto now = [&] { return factory.Now(); };
    // The expectations sit inside the lambda and run only if the constructor did not throw. For a
    // refused row only the code is compared.
    const std::string code = FailureCode([&] {
        const NativeCnPayment payment =
            row.Environment.empty()
                ? NativeCnPayment(&side.Channel(), &factory.Target(), session, now)
                : NativeCnPayment(&side.Channel(), &factory.Target(), session, now, row.Environment);
        EXPECT_EQ(payment.Market(), row.Market);
        // The short constructor has to behave as if production had been named.
        EXPECT_EQ(payment.Environment(), row.Environment.empty() ? "production" : row.Environment);
        EXPECT_FALSE(payment.Busy());
    });
    EXPECT_EQ(code, row.Code);
}

// The market decides which environments are allowed: cn takes production only, in exact lower
// case, and global takes production or sandbox. Without an environment global is refused for its
// market, so the four-argument form serves cn alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstructionTable,
    testing::Values(ConstructionCase{"cn_default", "cn", "", Passes},
                    ConstructionCase{"cn_production", "cn", "production", Passes},
                    ConstructionCase{"cn_sandbox", "cn", "sandbox", "payment_environment_invalid"},
                    ConstructionCase{"cn_staging", "cn", "staging", "payment_environment_invalid"},
                    ConstructionCase{"cn_upper_case", "cn", "Production", "payment_environment_invalid"},
                    ConstructionCase{"global_default", "global", "", "payment_market_invalid"},
                    ConstructionCase{"global_production", "global", "production", Passes},
                    ConstructionCase{"global_sandbox", "global", "sandbox", Passes},
                    ConstructionCase{"global_empty", "global", "test", "payment_environment_invalid"}),
    [](const auto& info) { return info.param.Name; });

// --- The native chooser

TEST(NativeChooser, OffersTheNativeWalletsAndReturnsTheChoice) {
    PaymentRig rig;
    auto task = rig.payment->ChooseWalletAsync();
    EXPECT_EQ(TaskCode(task), Pending);
    EXPECT_TRUE(rig.payment->Busy());

    ASSERT_EQ(rig.side.Requests().size(), 1u);
    const NativeRequest& request = rig.side.Last();
    EXPECT_EQ(request.ProviderKey, "native_payment_cn");
    EXPECT_EQ(request.Method, "payment.choose_wallet");
    // The request carries an empty object: neither the wallets on offer nor anything from the
    // session is sent along.
    EXPECT_EQ(Compact(request.Payload), "{}");

    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("wechat-pay")));
    ASSERT_EQ(TaskCode(task), Passes);
    // The task's result is the bare provider key, not the object the native side answered with.
    EXPECT_EQ(task.Result(), "wechat-pay");
    EXPECT_FALSE(rig.payment->Busy());
}

struct AnswerCase {
    std::string Name;
    // Either a result or an error, so one table covers malformed answers as well as failures
    // reported by the native side.
    NativeAnswer Answer;
    std::string Code;
};

class ChooserAnswerTable : public testing::TestWithParam<AnswerCase> {};

TEST_P(ChooserAnswerTable, AcceptsOnlyAnOfferedProvider) {
    PaymentRig rig;
    auto task = rig.payment->ChooseWalletAsync();
    ASSERT_TRUE(rig.side.Answer("payment.choose_wallet", GetParam().Answer));
    EXPECT_EQ(TaskCode(task), GetParam().Code);
    EXPECT_FALSE(rig.payment->Busy());
}

// The answer must have provider_key as its single member, so an extra, missing or differently
// named key is an invalid choice. A value that is not a string is an invalid response, and a
// string outside the offer, such as onestore or "Alipay", is an invalid provider. Of the error
// codes, known ones pass through and wallet_exploded becomes native_request_failed.
INSTANTIATE_TEST_SUITE_P(
    Answers, ChooserAnswerTable,
    testing::Values(
        AnswerCase{"alipay", NativeAnswer::Result(ChooserAnswer("alipay")), Passes},
        AnswerCase{"extra_key", NativeAnswer::Result(Json::object({{"provider_key", "alipay"}, {"x", 1}})),
                   "payment_choice_invalid"},
        AnswerCase{"empty", NativeAnswer::Result(Json::object()), "payment_choice_invalid"},
        AnswerCase{"other_key", NativeAnswer::Result(Json::object({{"provider", "alipay"}})), "payment_choice_invalid"},
        AnswerCase{"number", NativeAnswer::Result(Json::object({{"provider_key", 5}})), "native_game_response_invalid"},
        AnswerCase{"null", NativeAnswer::Result(Json::object({{"provider_key", nullptr}})),
                   "native_game_response_invalid"},
        AnswerCase{"onestore", NativeAnswer::Result(ChooserAnswer("onestore")), "payment_provider_invalid"},
        AnswerCase{"upper_case", NativeAnswer::Result(ChooserAnswer("Alipay")), "payment_provider_invalid"},
        AnswerCase{"with_method", NativeAnswer::Result(ChooserAnswer("alipay", "alipay_app")),
                   "payment_choice_invalid"},
        AnswerCase{"cancelled", NativeAnswer::Error("payment_cancelled"), "payment_cancelled"},
        AnswerCase{"choice_failed", NativeAnswer::Error("payment_choice_failed"), "payment_choice_failed"},
        AnswerCase{"unknown_error", NativeAnswer::Error("wallet_exploded"), "native_request_failed"}),
    [](const auto& info) { return info.param.Name; });

TEST(NativeChooser, TimesOutOnTheChannelsLimit) {
    PaymentRig rig;
    auto task = rig.payment->ChooseWalletAsync();
    // The choice is still open at 74.9 seconds and ends when the clock reaches 75. The ten minutes
    // of the checkout's launch do not apply here.
    rig.side.Advance(74.9);
    rig.side.Channel().Tick();
    EXPECT_EQ(TaskCode(task), Pending);
    rig.side.Advance(0.1);
    rig.side.Channel().Tick();
    EXPECT_EQ(TaskCode(task), "native_request_timeout");
    EXPECT_FALSE(rig.payment->Busy());
}

// The client itself is built without complaint for global; the refusal comes from this call, as a
// failed task, before anything is sent.
TEST(NativeChooser, IsForTheMainlandMarketOnly) {
    PaymentRig rig("global");
    auto task = rig.payment->ChooseWalletAsync();
    EXPECT_EQ(TaskCode(task), "payment_market_invalid");
    EXPECT_TRUE(rig.side.Requests().empty());
    EXPECT_FALSE(rig.payment->Busy());
}

// --- The session around the chooser

TEST(ChooserSession, ASessionFailureSendsNothing) {
    PaymentRig rig;
    // Makes the next session read fail with this code. The client has to pass it on as it is and
    // let go of its busy state.
    rig.sessionFailure = "native_payment_game_session_required";
    EXPECT_EQ(TaskCode(rig.payment->ChooseWalletAsync()), "native_payment_game_session_required");
    EXPECT_TRUE(rig.side.Requests().empty());
    EXPECT_FALSE(rig.payment->Busy());
}

class SnapshotTable : public testing::TestWithParam<EditCase> {};

TEST_P(SnapshotTable, ChecksTheSessionBeforeAsking) {
    PaymentRig rig;
    // The edit is applied to a valid session, so each row differs from an accepted one in a single
    // place.
    rig.session = GetParam().Edit.On(rig.session);
    auto task = rig.payment->ChooseWalletAsync();
    // An accepted row is left waiting for the wallet's answer; getting past the session check is
    // all it has to show.
    if (GetParam().Code.empty()) {
        EXPECT_EQ(TaskCode(task), Pending);
        return;
    }
    EXPECT_EQ(TaskCode(task), GetParam().Code);
    EXPECT_TRUE(rig.side.Requests().empty());
    EXPECT_FALSE(rig.payment->Busy());
}

// One line feed after the player id passes, two do not. For the id a wrong type and a missing
// member share one code, whereas generation tells them apart: 0 and -1 are an invalid session, "1"
// and null a field failure, and a missing member a JSON failure. An expiry equal to the default
// now already counts as expired.
INSTANTIATE_TEST_SUITE_P(
    Edits, SnapshotTable,
    testing::Values(
        EditCase{Unchanged(), Passes}, EditCase{Set("/extra", 1), Passes},
        // One trailing line feed is still an identifier to the payment client.
        EditCase{Set("/session/player_account_id", NativeTestIds::Player + "\n"), Passes},
        EditCase{Set("/session/player_account_id", NativeTestIds::Player + "\n\n"), "payment_session_invalid"},
        EditCase{Set("/session/player_account_id", "8" + NativeTestIds::Player.substr(1)), "payment_session_invalid"},
        EditCase{Set("/session/player_account_id", 5), "payment_session_invalid"},
        EditCase{Remove("/session/player_account_id"), "payment_session_invalid"},
        EditCase{Set("/session/generation", 0), "payment_session_invalid"},
        EditCase{Set("/session/generation", -1), "payment_session_invalid"},
        EditCase{Set("/session/generation", "1"), FieldsInvalid},
        EditCase{Set("/session/generation", nullptr), FieldsInvalid},
        EditCase{Remove("/session/generation"), JsonFailure},
        // The account-session validator speaks first.
        EditCase{Set("/gameplay_authorized", true), ResponseInvalid},
        EditCase{Set("/scope", "account:payment"), ResponseInvalid},
        EditCase{Set("/access_token", "token"), ResponseInvalid},
        EditCase{Set("/access_expires_at", F::Rfc3339(F::DefaultNow)), ResponseInvalid},
        EditCase{Set("/session/market", "global"), ResponseInvalid},
        EditCase{Set("/session/status", "closed"), ResponseInvalid}),
    EditCaseName());

TEST(ChooserSession, ARefreshedTokenPassesAnotherPlayerDoesNot) {
    PaymentRig rig;
    auto refreshed = rig.payment->ChooseWalletAsync();
    // Token and generation both change while the chooser is open, and the choice still passes. A
    // checkout fails on either change, so the two operations must not share one comparison.
    rig.RefreshToken();
    rig.session["session"]["generation"] = 2;
    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("alipay")));
    EXPECT_EQ(TaskCode(refreshed), Passes);

    auto switched = rig.payment->ChooseWalletAsync();
    // Another player is the change that matters to a choice. It is noticed although the answer
    // itself is good, and the failure still frees the client.
    rig.SwitchPlayer();
    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("alipay")));
    EXPECT_EQ(TaskCode(switched), "payment_session_changed");
    EXPECT_FALSE(rig.payment->Busy());
}

TEST(ChooserSession, ASessionLostWhileChoosingFailsWithTheProvidersCode) {
    PaymentRig rig;
    auto task = rig.payment->ChooseWalletAsync();
    // The session is read again after the answer. If that read fails, a valid choice is thrown
    // away and the caller sees the session's own code.
    rig.sessionFailure = "native_payment_game_session_required";
    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("alipay")));
    EXPECT_EQ(TaskCode(task), "native_payment_game_session_required");
}

// --- One operation at a time

TEST(PaymentBusy, ASecondChoiceWaitsForNoneAndLeavesTheFirstAlone) {
    PaymentRig rig;
    auto first = rig.payment->ChooseWalletAsync();
    // Remembered so that the refused calls can be shown to leave the session unread: busy is
    // decided before the session is looked at.
    const int reads = rig.sessionReads;

    EXPECT_EQ(TaskCode(rig.payment->ChooseWalletAsync()), "payment_launch_busy");
    EXPECT_EQ(TaskCode(rig.payment->ChoosePaymentAsync(Compact(rig.factory.PaymentManifest()), 600)),
              "payment_launch_busy");
    // Busy is decided before the manifest is read.
    EXPECT_EQ(TaskCode(rig.payment->ChoosePaymentAsync("not json", 600)), "payment_launch_busy");
    // This form reads its manifest first, in the call.
    EXPECT_EQ(FailureCode([&] { (void)rig.payment->ChooseWalletAsync("not json", 600); }), ConfigInvalid);
    // With a readable manifest the same form reaches the busy check and reports it through the
    // task, while the unreadable one above throws out of the call itself.
    EXPECT_EQ(TaskCode(rig.payment->ChooseWalletAsync(Compact(rig.factory.PaymentManifest()), 600)),
              "payment_launch_busy");
    EXPECT_EQ(TaskCode(rig.payment->CheckoutAndLaunchAsync(NativeTestIds::Order, 600)), "payment_launch_busy");
    EXPECT_EQ(rig.sessionReads, reads);
    // Still just the first choice's request. A refused call neither sends anything nor ends the
    // operation that holds the client.
    EXPECT_EQ(rig.side.Requests().size(), 1u);
    EXPECT_TRUE(rig.payment->Busy());

    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("alipay")));
    EXPECT_EQ(TaskCode(first), Passes);
    EXPECT_FALSE(rig.payment->Busy());
    // The client can be used again as soon as the first choice has ended.
    auto next = rig.payment->ChooseWalletAsync();
    EXPECT_EQ(TaskCode(next), Pending);
}

TEST(PaymentBusy, AChoiceNobodyKeepsRunsToItsEnd) {
    PaymentRig rig;
    (void)rig.payment->ChooseWalletAsync();
    // The discarded task must not take the operation with it: the chooser may still be on screen,
    // so a second one has to be kept out until the first is answered.
    EXPECT_TRUE(rig.payment->Busy());
    EXPECT_EQ(TaskCode(rig.payment->ChooseWalletAsync()), "payment_launch_busy");
    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("alipay")));
    EXPECT_FALSE(rig.payment->Busy());
    EXPECT_EQ(rig.side.Requests().size(), 1u);
}

TEST(PaymentBusy, ClearingTheChannelEndsAChoiceNobodyKeeps) {
    PaymentRig rig;
    (void)rig.payment->ChooseWalletAsync();
    // Clearing ends the waiting request without an answer from the native side. If the operation
    // did not end with it, the client would stay busy for good, since no handle is left to finish
    // it.
    rig.side.Channel().Clear();
    EXPECT_FALSE(rig.payment->Busy());
    auto next = rig.payment->ChooseWalletAsync();
    // The first request is gone, so this answer goes to the new choice.
    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("alipay")));
    EXPECT_EQ(TaskCode(next), Passes);
}

TEST(PaymentBusy, AChoiceOutlivesItsClient) {
    PaymentRig rig;
    auto task = rig.payment->ChooseWalletAsync();
    // The client goes away while the chooser is open. The answer must still complete the task, so
    // what is checked after the answer has to be held by the operation and not by the client.
    rig.payment.reset();
    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("alipay")));
    ASSERT_EQ(TaskCode(task), Passes);
    EXPECT_EQ(task.Result(), "alipay");
}

}  // namespace
}  // namespace Tessaforge
