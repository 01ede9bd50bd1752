// Role reports, the payment session, wallet choice, checkout and the cashier display of the
// unified bridge, end to end through the engine's message delivery with the scripted native
// side behind the bridge's channel; and the rule that no secret ever reaches the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/native_bridge/components/UnifiedBridgeRig.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"
#include "tests/native_bridge/support/TaskOutcome.h"

namespace Quilar::Harrowmoss::Static {
namespace {

using namespace Testing;
using ::Platform::Engine::LogLevel;
using ::Platform::Java::JavaException;
using ::Platform::Java::Value;
using ::Tessaforge::Testing::AnswerRefresh;
using ::Tessaforge::Testing::AnswerRenewalStep;
using ::Tessaforge::Testing::FailureCode;
using ::Tessaforge::Testing::NativeAnswer;
using ::Tessaforge::Testing::NativeTestIds;
using ::Tessaforge::Testing::Passes;
using ::Tessaforge::Testing::TaskCode;
using F = ::Tessaforge::Testing::NativeDocumentFactory;
template <class T>
using Task = ::Platform::Tasks::Task<T>;

// Thrown by the wallet choice and the checkout themselves, before they hand out a task, when no
// entry is accepted or play is blocked. The wallet choice also gives it when ten seconds or fewer
// are left on the session.
constexpr const char* SessionRequired = "native_payment_game_session_required";

// Delivers the queued answers, one frame each, until no open request has one.
void DeliverQueued(UnifiedBridgeRig& rig) {
    while (rig.Side.DeliverAll() > 0) rig.Frame();
}

// A ready bridge with a signed-in TapTap player whose check allowed play, and the entry
// accepted.
struct TapTapRig : UnifiedBridgeRig {
    TapTapRig() {
        Start();
        SignInWithTapTap();
    }
};

// --- The payment session.

TEST(UnifiedBridgePaymentSession, RefusesWithoutAnAcceptedEntry) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    // Before the start the call already ends at once, with the result false and not with a
    // failure, so a caller needs no exception handling for a refusal.
    EXPECT_EQ(TaskCode(bridge->EnsurePaymentSessionAsync()), Passes);
    EXPECT_FALSE(bridge->EnsurePaymentSessionAsync().Result());
    rig.Start();
    // The account is signed in here and just the entry is lacking, so the refusal below rests on
    // the entry alone, and no refresh is sent for it.
    rig.SignIn(std::nullopt, /*entryAccepted=*/false);
    auto refused = bridge->EnsurePaymentSessionAsync();
    ASSERT_TRUE(refused.IsCompleted());
    EXPECT_FALSE(refused.Result());
    EXPECT_EQ(rig.Side.Oldest("refresh"), nullptr);
}

TEST(UnifiedBridgePaymentSession, With91SecondsLeftNothingIsRefreshed) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    // One second above the limit: with 91 seconds left the task is complete on return and gives
    // true. As no refresh ran, no log line is written either. 90 seconds, in the cases below, does
    // start a refresh.
    rig.LeaveOnSession(91);
    auto ensured = rig.Bridge()->EnsurePaymentSessionAsync();
    ASSERT_TRUE(ensured.IsCompleted());
    EXPECT_TRUE(ensured.Result());
    EXPECT_EQ(rig.Side.Oldest("refresh"), nullptr);
    EXPECT_TRUE(rig.Log->StartingWith("[NativePaymentSession]").empty());
}

// How a refresh of the payment session with 90 seconds left ends.
struct RefreshCase {
    // Becomes the last part of the test's name, so it must be unique in the table and keep to
    // letters and digits.
    const char* Name;
    // What happens on the bridge while the refresh is in flight, when anything does.
    std::function<void(UnifiedBridgeRig&)> Meanwhile;
    // Answers the refresh.
    std::function<void(UnifiedBridgeRig&)> Answer;
    // The result the task must give. A refresh that is answered well can still give false, when
    // the entry is gone or the new session has too little time left.
    bool Current;
    // Everything the run may log under the payment session's prefix: one line, compared exactly.
    std::string Logged;
};

// GoogleTest finds this function through the row's namespace and prints the name for a failing
// row; without it the struct would be shown as raw bytes.
void PrintTo(const RefreshCase& row, std::ostream* out) { *out << row.Name; }

class UnifiedBridgePaymentRefresh : public testing::TestWithParam<RefreshCase> {};

// A session on the limit starts a refresh and a second caller joins it. The row may then change
// the bridge, and its answer, delivered on the next frame, decides the result and the log line.
TEST_P(UnifiedBridgePaymentRefresh, RefreshesTheSessionWith90SecondsLeft) {
    const auto& row = GetParam();
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    rig.LeaveOnSession(90);
    auto bridge = rig.Bridge();
    auto ensured = bridge->EnsurePaymentSessionAsync();
    EXPECT_EQ(TaskCode(ensured), ::Tessaforge::Testing::Pending);
    // Callers that come during a refresh are given the same task, so they wait for the running
    // refresh instead of starting another.
    EXPECT_TRUE(bridge->EnsurePaymentSessionAsync().SameAs(ensured));
    const auto* refresh = rig.Side.Oldest("refresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->Payload.at("body").at("refresh_token"), F::RefreshToken());
    // Most rows leave this null, and calling an empty std::function would throw
    // std::bad_function_call.
    if (row.Meanwhile) row.Meanwhile(rig);

    row.Answer(rig);
    rig.Frame();
    // A failed refresh also ends the task normally: the failure shows as false and in the log, not
    // as an exception from the task.
    ASSERT_EQ(TaskCode(ensured), Passes);
    EXPECT_EQ(ensured.Result(), row.Current);
    if (row.Current) {
        // A session is current with more than 10 seconds left but asks for renewal at 90 or fewer,
        // so a true result alone would not prove that the refresh brought enough time.
        EXPECT_FALSE(bridge->PaymentSessionNeedsRenewal());
    }
    EXPECT_EQ(rig.LogLines("[NativePaymentSession]"), std::vector<std::string>{row.Logged});
    // The run is over: the next call starts afresh (or needs no refresh at all).
    EXPECT_FALSE(bridge->EnsurePaymentSessionAsync().SameAs(ensured));
}

// Gives the table a void function with the signature of a row's answer. ASSERT_TRUE returns from
// the function it stands in, so that function must be void, and a failure here leaves this helper
// but not the test that called it.
void AnswerTheRefresh(UnifiedBridgeRig& rig) { ASSERT_TRUE(AnswerRefresh(rig.Side, rig.Documents)); }

// The logged stage tells two kinds of false apart: binding-changed when the refresh went through
// but the payment session does not stand afterwards, and failed with a code when the refresh
// itself did not succeed. The last row answers with generation 3 where 2 is due, which is refused
// as native_refresh_binding_invalid.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, UnifiedBridgePaymentRefresh,
    testing::Values(
        RefreshCase{"Refreshed", nullptr,
                    [](UnifiedBridgeRig& rig) {
                        // The documents' time moves on by 3600 - 90 = 3510 seconds before the
                        // answer is made, so that the new session is dated from the refresh and
                        // not from the sign-in. The test needs this to find that no renewal is due
                        // afterwards.
                        rig.Documents.SetNow(rig.Documents.Now() + 3600 - 90);
                        AnswerTheRefresh(rig);
                    },
                    true, "[NativePaymentSession] stage=refreshed"},
        // The game code reports an entry that its game server did not accept.
        RefreshCase{"EntryLostMeanwhile",
                    [](UnifiedBridgeRig& rig) {
                        // Just the entry is lost and the account stays signed in, so the refresh
                        // still gets a good answer and it is the check after it that turns the
                        // result to false.
                        EXPECT_FALSE(rig.Bridge()->FinishGameEntry(rig.Documents.OriginalAccount(), F::RoleId));
                    },
                    &AnswerTheRefresh, false, "[NativePaymentSession] stage=binding-changed"},
        RefreshCase{"TooLittleTimeLeft", nullptr,
                    [](UnifiedBridgeRig& rig) {
                        // The first session has generation 1 and its refresh must bring 2. The
                        // documents are moved along so that they agree with the answer built on
                        // the next line.
                        rig.Documents.SetSessionGeneration(2);
                        auto answer = rig.Documents.RefreshedSession(2);
                        // The expiry lies 3600 - 90 + 5 = 3515 seconds after the documents' time,
                        // of which 3510 are already used up. The new session is left with about
                        // five seconds, below the more than ten that a payment session needs.
                        answer["access_expires_at"] = F::Rfc3339(rig.Documents.Now() + 3600 - 90 + 5);
                        ASSERT_TRUE(rig.Side.Reply("refresh", answer));
                    },
                    false, "[NativePaymentSession] stage=binding-changed"},
        RefreshCase{"NotSent", nullptr,
                    [](UnifiedBridgeRig& rig) { ASSERT_TRUE(rig.Side.Fail("refresh", "account_refresh_not_sent")); },
                    false, "[NativePaymentSession] stage=failed code=account_refresh_not_sent"},
        RefreshCase{
            "Unbound", nullptr,
            [](UnifiedBridgeRig& rig) { ASSERT_TRUE(rig.Side.Reply("refresh", rig.Documents.RefreshedSession(3))); },
            false, "[NativePaymentSession] stage=failed code=native_refresh_binding_invalid"}),
    [](const testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.Name); });

TEST(UnifiedBridgePaymentSession, ALogoutEndsTheRefreshWithFalseAndItsAnswerIsIgnored) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    rig.LeaveOnSession(90);
    auto bridge = rig.Bridge();
    auto ensured = bridge->EnsurePaymentSessionAsync();
    // Copied rather than kept as a pointer, so that this very request can still be answered after
    // the logout has ended it.
    const auto refresh = *rig.Side.Oldest("refresh");
    bridge->LogoutAsync();
    // No frame has run since the logout, so the waiting task is ended within the logout call and
    // not by a later answer.
    ASSERT_TRUE(ensured.IsCompleted());
    EXPECT_FALSE(ensured.Result());
    rig.Side.AnswerRequest(refresh, NativeAnswer::Reply(rig.Documents.RefreshedSession(2)));
    rig.Frame();
    EXPECT_TRUE(rig.Log->StartingWith("[NativePaymentSession]").empty());
    // The late answer carries a complete session; taking it would sign the player in again after
    // the logout.
    EXPECT_FALSE(bridge->SignedIn());
}

// --- Wallet choice and checkout.

TEST(UnifiedBridgePayment, TheWalletChoiceNeedsMoreThanTenSecondsOnTheSession) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    // The code comes from an exception thrown by the call itself: the lambda drops the task, so a
    // failure inside the task would go unseen here.
    EXPECT_EQ(FailureCode([&] { (void)bridge->ChoosePaymentProviderAsync(); }), SessionRequired);
    rig.SignIn();
    // The limit is strict: 10 seconds are refused and 11, further down, are enough. The refusal
    // comes before anything is sent to the native side, so no wallet choice is left open there.
    rig.LeaveOnSession(10);
    EXPECT_EQ(FailureCode([&] { (void)bridge->ChoosePaymentProviderAsync(); }), SessionRequired);
    EXPECT_EQ(rig.Side.Oldest("payment.choose_wallet"), nullptr);

    rig.LeaveOnSession(11);
    auto chosen = bridge->ChoosePaymentProviderAsync();
    ASSERT_TRUE(rig.Side.Succeed("payment.choose_wallet", Json{{"provider_key", "wechat-pay"}}));
    rig.Frame();
    ASSERT_EQ(TaskCode(chosen), Passes);
    EXPECT_EQ(chosen.Result(), "wechat-pay");
}

TEST(UnifiedBridgePayment, AWalletChoiceIsRefusedWithoutAnAcceptedEntryOrWhilePlayIsBlocked) {
    TapTapRig rig;
    auto bridge = rig.Bridge();
    // Leaving the app and coming back puts play on hold until TapTap's check has answered again.
    // The entry itself is kept, as the choice works again below without a new entry.
    rig.AwayAndBack();
    EXPECT_EQ(FailureCode([&] { (void)bridge->ChoosePaymentProviderAsync(); }), SessionRequired);
    EXPECT_EQ(FailureCode([&] { (void)bridge->CheckoutAndLaunchAsync(NativeTestIds::Order, 600); }), SessionRequired);
    rig.SendTap(rig.Tap.Allowed());
    rig.Frame();
    // This choice is started and left unanswered. The refusals after the release still name the
    // missing session and not a busy wallet.
    EXPECT_EQ(FailureCode([&] { (void)bridge->ChoosePaymentProviderAsync(); }), Passes);
    bridge->ReleaseGameEntry();
    EXPECT_EQ(FailureCode([&] { (void)bridge->ChoosePaymentProviderAsync(); }), SessionRequired);
    EXPECT_EQ(FailureCode([&] { (void)bridge->CheckoutAndLaunchAsync(NativeTestIds::Order, 600); }), SessionRequired);
}

// A checkout of the default order against the scripted payment service, whose three
// answers are queued before it starts.
struct CheckoutCase {
    const char* Name;
    std::optional<std::string> Provider;  // none: the two-argument form
    // The provider named in the wallet's scripted outcome, which need not be the one the checkout
    // was asked for. When the checkout passes, its result must name this provider.
    std::string OutcomeProvider;
    // The code the task must end with, or Passes.
    std::string Code;
};

void PrintTo(const CheckoutCase& row, std::ostream* out) { *out << row.Name; }

class UnifiedBridgeCheckout : public testing::TestWithParam<CheckoutCase> {};

// Queues the payment service's answers to the first two checkout steps, and the wallet's
// `outcome` when one is given (otherwise the wallet launch waits for an answer).
void QueueCheckout(UnifiedBridgeRig& rig, std::optional<Json> outcome) {
    // Answers are stored under the key of the step they belong to and must be queued before the
    // checkout starts. Left without an outcome, the wallet launch stays open until the test
    // answers it by hand.
    rig.Side.QueueResult("authorization_grants", F::Reply(rig.Documents.AuthorizationGrants()));
    rig.Side.QueueResult("authorize", F::Reply(rig.Documents.CheckoutAuthorization()));
    if (outcome) rig.Side.QueueResult("merchant_checkout", F::Reply(std::move(*outcome)));
}

// The failures of these rows arrive through the task and are read with TaskCode, unlike the
// refusal for a missing entry, which the call throws. That is why the call here stands unguarded.
TEST_P(UnifiedBridgeCheckout, ChecksOutWithTheGivenProviderAndPassesThePaymentCodesOn) {
    const auto& row = GetParam();
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    QueueCheckout(rig, F::WalletOutcome(NativeTestIds::Order, row.OutcomeProvider));
    auto outcome = row.Provider ? bridge->CheckoutAndLaunchAsync(NativeTestIds::Order, 600, *row.Provider)
                                : bridge->CheckoutAndLaunchAsync(NativeTestIds::Order, 600);
    // A step is sent after the one before it has been answered, so one frame would not be enough
    // for the three steps.
    DeliverQueued(rig);
    ASSERT_EQ(TaskCode(outcome), row.Code);
    // A failed task has no result to look into.
    if (row.Code == Passes) {
        EXPECT_EQ(outcome.Result().at("provider_key"), row.OutcomeProvider);
    }
}

// The short form stands for alipay. In the second row the wallet therefore reports wechat-pay for
// an alipay checkout, and the mismatch gives payment_client_result_invalid. In the last row both
// sides say paypal and agree, yet the provider itself is refused.
INSTANTIATE_TEST_SUITE_P(Providers, UnifiedBridgeCheckout,
                         testing::Values(CheckoutCase{"TwoArgumentsMeanAlipay", std::nullopt, "alipay", Passes},
                                         CheckoutCase{"TwoArgumentsRefuseAnotherWallet", std::nullopt, "wechat-pay",
                                                      "payment_client_result_invalid"},
                                         CheckoutCase{"WechatPay", "wechat-pay", "wechat-pay", Passes},
                                         CheckoutCase{"UnknownProvider", "paypal", "paypal",
                                                      "payment_provider_invalid"}),
                         [](const testing::TestParamInfo<CheckoutCase>& info) { return std::string(info.param.Name); });

TEST(UnifiedBridgePayment, TheCheckoutDoesNotLookAtTheTimeLeftOnTheSession) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    // With 10 seconds left the wallet choice would be refused, while the checkout still sends its
    // first request. A caller that wants enough time on the session has to ensure it beforehand.
    rig.LeaveOnSession(10);
    auto bridge = rig.Bridge();
    ASSERT_FALSE(bridge->PaymentSessionCurrent());
    auto outcome = bridge->CheckoutAndLaunchAsync(NativeTestIds::Order, 600);
    EXPECT_NE(rig.Side.Oldest("authorization_grants"), nullptr);
    ASSERT_TRUE(rig.Side.Fail("authorization_grants", "payment_request_busy"));
    rig.Frame();
    EXPECT_EQ(TaskCode(outcome), "payment_request_busy");  // the payment client's code, unchanged
}

TEST(UnifiedBridgePayment, ADroppedCheckoutKeepsPaymentsBusyUntilTheWalletAnswers) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    // No wallet outcome is queued, so the checkout gets through its first two steps and then stops
    // at the open wallet.
    QueueCheckout(rig, std::nullopt);
    // Declared outside the inner block because the callback writes to it by reference after that
    // block, and the task handle in it, are gone.
    bool ended = false;
    {
        // The game's shop window closes while the wallet app is open.
        auto checkout = bridge->CheckoutAndLaunchAsync(NativeTestIds::Order, 600);
        // Handed the ended task: no handle of the window's outlives it.
        checkout.OnCompleted([&ended](const auto& done) { ended = done.IsCompletedSuccessfully(); });
        DeliverQueued(rig);
        ASSERT_NE(rig.Side.Oldest("merchant_checkout"), nullptr);
    }
    // The handle is gone by now, yet the payment client is still busy: the running checkout does
    // not depend on anyone holding its task.
    EXPECT_TRUE(Access::Payments(*bridge)->Busy());
    EXPECT_EQ(TaskCode(bridge->CheckoutAndLaunchAsync(NativeTestIds::Order, 600)), "payment_launch_busy");
    const auto keys = rig.Side.Keys();
    // The list of keys also holds requests that were already answered, so a count of one shows
    // that the refused checkout did not launch the wallet a second time.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "merchant_checkout"), 1);  // one wallet launch

    ASSERT_TRUE(rig.Side.Reply("merchant_checkout", F::WalletOutcome()));
    rig.Frame();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(Access::Payments(*bridge)->Busy());
}

// Each operation's task is thrown away at once, so its end has to be read from somewhere else: the
// signed-in state, the payment client's busy flag, the native side's requests, or the log.
TEST(UnifiedBridgeOperations, OperationsCalledAsStatementsRunToTheirEnd) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();

    (void)rig.LoginAsync();
    EXPECT_TRUE(bridge->SignedIn());
    // The wallet choice and what follows need an accepted entry, which the login alone does not
    // bring.
    rig.AcceptEntry();

    (void)bridge->ChoosePaymentProviderAsync();
    EXPECT_TRUE(Access::Payments(*bridge)->Busy());
    ASSERT_TRUE(rig.Side.Succeed("payment.choose_wallet", Json{{"provider_key", "alipay"}}));
    rig.Frame();
    EXPECT_FALSE(Access::Payments(*bridge)->Busy());

    QueueCheckout(rig, F::WalletOutcome());
    (void)bridge->CheckoutAndLaunchAsync(NativeTestIds::Order, 600);
    DeliverQueued(rig);
    const auto keys = rig.Side.Keys();
    // A count of one for each step shows that the checkout went all the way and repeated nothing;
    // the empty list of open requests shows that nothing is left waiting.
    for (const char* step : {"authorization_grants", "authorize", "merchant_checkout"}) {
        EXPECT_EQ(std::count(keys.begin(), keys.end(), step), 1) << step;
    }
    EXPECT_TRUE(rig.Side.OpenKeys().empty());
    EXPECT_FALSE(Access::Payments(*bridge)->Busy());

    // The report's end shows in its log line, written after the answer arrived.
    (void)bridge->ReportRoleAsync(std::string(F::RoleId), "Hero", std::nullopt);
    ASSERT_TRUE(rig.Side.Fail("game_role_report", "account_http_503"));
    // There is no task to ask whether the report has ended, so the frames are simply run, up to
    // the same number that FinishReport allows.
    for (int i = 0; i < 4; ++i) rig.Frame();
    EXPECT_EQ(rig.LogLines("[NativeRoleReport]"),
              std::vector<std::string>{"[NativeRoleReport] code=role_report_http_503"});
}

// --- The cashier display.

TEST(UnifiedBridgeCashier, ShowsOnlyOnceTheEntryIsAccepted) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    rig.SignIn(std::nullopt, /*entryAccepted=*/false);
    bridge->SetCashierDisplay("Gems x60", 600);
    // The bridge holds the display back itself: the activity is not called at all, rather than
    // called and ignored.
    EXPECT_EQ(rig.Calls("setNativeCashierDisplay"), 0u);
    EXPECT_EQ(rig.Phone->Cashier(), std::nullopt);

    rig.AcceptEntry();
    bridge->SetCashierDisplay("Gems x60", 600);
    EXPECT_EQ(rig.Phone->Cashier(), (::Platform::Device::CashierDisplay{"Gems x60", 600}));
    // A missing name is shown as an empty text, not as a missing display. The amount is above
    // 4,294,967,295, the largest unsigned 32-bit number, so it arrives unchanged only if 64 bits
    // are kept all the way through the Java call.
    bridge->SetCashierDisplay(std::nullopt, 10'000'000'000);
    EXPECT_EQ(rig.Phone->Cashier(), (::Platform::Device::CashierDisplay{"", 10'000'000'000}));
    bridge->DismissCashier();
    EXPECT_EQ(rig.Phone->Cashier(), std::nullopt);
}

TEST(UnifiedBridgeCashier, AFailingDisplayOnlyLogs) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    // Stands in for the activity's own method and throws as Java would. The bridge must catch this
    // and leave a warning, so that a display problem cannot break off a purchase in the game code
    // that called it.
    rig.Activity().SetHandler("setNativeCashierDisplay", [](const std::vector<Value>&) -> Value {
        throw JavaException("java.lang.IllegalStateException", "no window");
    });
    EXPECT_NO_THROW(rig.Bridge()->SetCashierDisplay("Gems x60", 600));
    EXPECT_TRUE(rig.Log->Contains(LogLevel::Warning, "[NativeTolvex] Cashier display unavailable."));
}

// --- Role reports.

// Frames until the report has ended (its result is posted to the main loop).
void FinishReport(UnifiedBridgeRig& rig, const Task<bool>& report) {
    // The limit of four frames keeps a report that hangs from hanging the test: the caller then
    // finds the task pending and fails on its code.
    for (int i = 0; i < 4 && !report.IsCompleted(); ++i) rig.Frame();
}

TEST(UnifiedBridgeRoleReport, ReportsTheRoleOnTheTargetsServer) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    // The level is handed over as text and goes out as a number, "12" becoming 12. The server
    // comes from the bridge's game target, as the caller does not name one, and the access token
    // travels beside the body, not in it.
    auto report = rig.Bridge()->ReportRoleAsync(std::string(F::RoleId), "Hero", "12");
    const auto* request = rig.Side.Oldest("game_role_report");
    ASSERT_NE(request, nullptr);
    const Json& body = request->Payload.at("body");
    EXPECT_EQ(body.at("event_type"), "snapshot");
    EXPECT_EQ(body.at("server_id"), NativeTestIds::Server);
    EXPECT_EQ(body.at("role_id"), F::RoleId);
    EXPECT_EQ(body.at("role_name"), "Hero");
    EXPECT_EQ(body.at("role_level"), 12);
    EXPECT_EQ(body.at("session_generation"), 1);
    EXPECT_FALSE(body.contains("server_name"));
    EXPECT_EQ(request->Payload.at("accessToken"), F::AccessToken());

    ASSERT_TRUE(rig.Side.Answer("game_role_report", NativeAnswer::RoleReportReceipt()));
    FinishReport(rig, report);
    ASSERT_EQ(TaskCode(report), Passes);
    EXPECT_TRUE(report.Result());
    // A successful report leaves no trace under this prefix, so a line there stands for a failure.
    EXPECT_TRUE(rig.Log->StartingWith("[NativeRoleReport]").empty());
}

TEST(UnifiedBridgeRoleReport, IsRefusedWithoutAnAcceptedEntryOrWhilePlayIsBlocked) {
    TapTapRig rig;
    auto bridge = rig.Bridge();
    rig.AwayAndBack();
    // Unlike the wallet choice and the checkout, which throw in the same two situations, a report
    // is refused quietly: a completed task with false, no request and no log line.
    auto blocked = bridge->ReportRoleAsync(std::string(F::RoleId), std::nullopt, std::nullopt);
    ASSERT_TRUE(blocked.IsCompleted());
    EXPECT_FALSE(blocked.Result());
    rig.SendTap(rig.Tap.Allowed());
    rig.Frame();
    bridge->ReleaseGameEntry();
    auto released = bridge->ReportRoleAsync(std::string(F::RoleId), std::nullopt, std::nullopt);
    ASSERT_TRUE(released.IsCompleted());
    EXPECT_FALSE(released.Result());
    EXPECT_EQ(rig.Side.Oldest("game_role_report"), nullptr);
    EXPECT_TRUE(rig.Log->StartingWith("[NativeRoleReport]").empty());
}

// How a failed report is logged.
struct ReportFailureCase {
    const char* Name;
    std::string RoleId;
    // Answers the report's request; none when the report must not be sent at all.
    std::function<void(UnifiedBridgeRig&)> Answer;
    // The code alone; the test puts the log prefix in front of it.
    std::string Logged;
    // Sets the scene before the report, when there is anything to set.
    std::function<void(UnifiedBridgeRig&)> Arrange = nullptr;
};

void PrintTo(const ReportFailureCase& row, std::ostream* out) { *out << row.Name; }

class UnifiedBridgeRoleReportFailure : public testing::TestWithParam<ReportFailureCase> {};

TEST_P(UnifiedBridgeRoleReportFailure, GivesFalseAndLogsTheCode) {
    const auto& row = GetParam();
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    if (row.Arrange) row.Arrange(rig);
    auto report = rig.Bridge()->ReportRoleAsync(row.RoleId, "Hero", std::nullopt);
    // The row's answer also says what to expect before it: with one, the request must already be
    // open when the call returns; without one, the report must have been stopped before sending.
    if (row.Answer) {
        ASSERT_NE(rig.Side.Oldest("game_role_report"), nullptr);
        row.Answer(rig);
    } else {
        EXPECT_EQ(rig.Side.Oldest("game_role_report"), nullptr);
    }
    FinishReport(rig, report);
    ASSERT_EQ(TaskCode(report), Passes);
    EXPECT_FALSE(report.Result());
    EXPECT_EQ(rig.LogLines("[NativeRoleReport]"), std::vector<std::string>{"[NativeRoleReport] code=" + row.Logged});
}

// HTTP codes keep their number, so account_http_429 becomes role_report_http_429. A native code
// without such a number and 30 seconds without an answer both become
// role_report_transport_unavailable. A receipt made with 202 is refused as invalid, and the last
// two rows fail before a request is made.
INSTANTIATE_TEST_SUITE_P(
    Failures, UnifiedBridgeRoleReportFailure,
    testing::Values(
        ReportFailureCase{"TooManyRequests", std::string(F::RoleId),
                          [](UnifiedBridgeRig& rig) { rig.Side.Fail("game_role_report", "account_http_429"); },
                          "role_report_http_429"},
        ReportFailureCase{"ServiceDown", std::string(F::RoleId),
                          [](UnifiedBridgeRig& rig) { rig.Side.Fail("game_role_report", "account_http_503"); },
                          "role_report_http_503"},
        ReportFailureCase{"NativeFailure", std::string(F::RoleId),
                          [](UnifiedBridgeRig& rig) { rig.Side.Fail("game_role_report", "sdk_crashed"); },
                          "role_report_transport_unavailable"},
        ReportFailureCase{"TimedOut", std::string(F::RoleId), [](UnifiedBridgeRig& rig) { rig.Frame(30); },
                          "role_report_transport_unavailable"},
        ReportFailureCase{
            "ReceiptRefused", std::string(F::RoleId),
            [](UnifiedBridgeRig& rig) { rig.Side.Answer("game_role_report", NativeAnswer::RoleReportReceipt(202)); },
            "role_report_response_invalid"},
        ReportFailureCase{"RoleIdInvalid", "0123", nullptr, "role_report_fields_invalid"},
        ReportFailureCase{
            "UnreadableGameTarget", std::string(F::RoleId), nullptr, "role_report_unavailable",
            [](UnifiedBridgeRig& rig) { rig.EditAccountSdk([](auto& sdk) { sdk.gameTarget = "not json"; }); }}),
    [](const testing::TestParamInfo<ReportFailureCase>& info) { return std::string(info.param.Name); });

TEST(UnifiedBridgeRoleReport, AReportWhoseSessionWasRefreshedMeanwhileGivesFalse) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    // On the limit of 90 seconds, so that the payment session call below really starts a refresh
    // while the report is still open.
    rig.LeaveOnSession(90);
    auto bridge = rig.Bridge();
    auto report = bridge->ReportRoleAsync(std::string(F::RoleId), "Hero", "12");
    ASSERT_NE(rig.Side.Oldest("game_role_report"), nullptr);
    auto refreshed = bridge->EnsurePaymentSessionAsync();
    ASSERT_TRUE(AnswerRefresh(rig.Side, rig.Documents));
    rig.Frame();
    ASSERT_TRUE(refreshed.IsCompleted() && refreshed.Result());

    // The service accepts the report made under the earlier session.
    ASSERT_TRUE(rig.Side.Answer("game_role_report", NativeAnswer::RoleReportReceipt()));
    // The report went out under generation 1 and the session is now on 2. The bridge compares
    // again when the receipt arrives, so even an accepted report gives false and logs the changed
    // context.
    FinishReport(rig, report);
    ASSERT_EQ(TaskCode(report), Passes);
    EXPECT_FALSE(report.Result());
    EXPECT_EQ(rig.LogLines("[NativeRoleReport]"),
              std::vector<std::string>{"[NativeRoleReport] code=role_report_context_changed"});
}

TEST(UnifiedBridgeRoleReport, AReportThatOutlivesItsEntryGivesFalse) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    auto report = bridge->ReportRoleAsync(std::string(F::RoleId), std::nullopt, std::nullopt);
    // A copy, because the release below cancels the request and the late receipt still has to be
    // addressed to it.
    const auto request = *rig.Side.Oldest("game_role_report");
    bridge->ReleaseGameEntry();  // cancels the request too
    FinishReport(rig, report);
    ASSERT_EQ(TaskCode(report), Passes);
    EXPECT_FALSE(report.Result());
    // A late receipt finds nothing to confirm.
    rig.Side.AnswerRequest(request, NativeAnswer::RoleReportReceipt());
    rig.Frame();
}

// --- Secrets stay out of the log.

TEST(UnifiedBridgeLog, NoTokenLoginLineOrRefreshTokenIsEverWritten) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    // The list grows along the way: every claimed login line and the refreshed tokens are added as
    // they come up, and the log is searched for all of them at the end.
    std::vector<std::string> secrets = {F::AccessToken(), F::RefreshToken()};

    ASSERT_TRUE(rig.LoginAsync().Result());
    secrets.push_back(bridge->ClaimGameEntry(bridge->OriginalAccount()));
    ASSERT_TRUE(bridge->FinishGameEntry(bridge->OriginalAccount(), F::RoleId));

    // A renewal, a payment refresh, a role report, a checkout and a logout, with
    // failures on the way.
    auto renewed = bridge->RenewGameEntryAsync();
    rig.Settle(&AnswerRenewalStep);
    ASSERT_TRUE(renewed.Result());
    // The renewal brings a new login line, which has to be claimed and finished like the first one
    // before the payment calls are allowed again.
    secrets.push_back(bridge->ClaimGameEntry(bridge->OriginalAccount()));
    ASSERT_TRUE(bridge->FinishGameEntry(bridge->OriginalAccount(), F::RoleId));

    rig.LeaveOnSession(90);
    auto refreshed = bridge->EnsurePaymentSessionAsync();
    // Built from the same documents, for generation 2, so that its tokens can be noted before the
    // refresh is answered.
    const Json answer = rig.Documents.RefreshedSession(2);
    secrets.push_back(answer.at("access_token").get<std::string>());
    secrets.push_back(answer.at("refresh_token").get<std::string>());
    ASSERT_TRUE(AnswerRefresh(rig.Side, rig.Documents));
    rig.Frame();
    ASSERT_TRUE(refreshed.Result());

    auto report = bridge->ReportRoleAsync(std::string(F::RoleId), "Hero", "12");
    rig.Side.Fail("game_role_report", "account_http_401");
    FinishReport(rig, report);
    auto checkout = bridge->CheckoutAndLaunchAsync(NativeTestIds::Order, 600);
    rig.Side.Fail("authorization_grants", "payment_request_busy");
    rig.Frame();
    auto logout = bridge->LogoutAsync();
    rig.Side.Reply("logout", Json::object());
    rig.Frame();
    ASSERT_TRUE(logout.IsCompleted());

    // With an empty log the search below would pass without having checked anything.
    ASSERT_FALSE(rig.Log->Lines().empty());
    for (const std::string& secret : secrets) {
        ASSERT_FALSE(secret.empty());
        // The token's body alone is just as secret as the whole token.
        const std::string body = secret.substr(secret.size() - 24);
        for (const auto& line : rig.Log->Lines()) {
            EXPECT_EQ(line.text.find(body), std::string::npos) << line.text;
        }
    }
}

}  // namespace
}  // namespace Quilar::Harrowmoss::Static
