// The game code's road into the game through the unified bridge: sign-in, the login line,
// its renewal and the logout, end to end through the engine's message delivery with the
// scripted native side behind the bridge's channel.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/IoError.h"
#include "tests/native_bridge/components/UnifiedBridgeRig.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Quilar::Harrowmoss::Static {
namespace {

using namespace Testing;
using ::Platform::Engine::LogLevel;
using ::Tessaforge::NativeTolvexTcpLoginTestAccess;
using ::Tessaforge::Testing::AnswerAuthorizationStep;
using ::Tessaforge::Testing::AnswerRenewalStep;
using ::Tessaforge::Testing::NativeDocumentFactory;
template <class T>
using Task = ::Platform::Tasks::Task<T>;

// Outcome returns this for an unfinished task, so one comparison can tell waiting from true, false
// and failure.
constexpr const char* Pending = "pending";
// The IoError message of an entry run that failed but may be tried again.
constexpr const char* Unavailable = "native_game_entry_temporarily_unavailable";

// How an entry operation ended: "true", "false", the message of its IoError, or pending.
std::string Outcome(const Task<bool>& task) {
    // Checked first, so that Result is read only from a finished task. An exception other than
    // IoError is not caught here and fails the test that asked.
    if (!task.IsCompleted()) return Pending;
    try {
        return task.Result() ? "true" : "false";
    } catch (const ::Platform::Engine::IoError& error) {
        return error.what();
    }
}

// Dereferences the bridge's login without a check, so call it only on a started rig.
NativeTolvexTcpLoginTestAccess::Login& LoginOf(UnifiedBridgeRig& rig) { return *Access::Login(*rig.Bridge()); }

// --- Sign-in.

TEST(UnifiedBridgeLogin, SignsInThroughTheNativeScreensAndTheGameAuthorisation) {
    // Covers the whole road from a bridge that is not ready to a signed-in player. Signing in
    // alone does not make the payment session current; that takes a claimed line which the game
    // server accepted.
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    // Nothing to sign in with before the bridge is ready.
    auto early = bridge->LoginAsync();
    ASSERT_TRUE(early.IsCompleted());
    EXPECT_FALSE(early.Result());

    rig.Start();
    auto signedIn = rig.LoginAsync();
    EXPECT_EQ(Outcome(signedIn), "true");
    EXPECT_TRUE(bridge->SignedIn());
    EXPECT_EQ(bridge->OriginalAccount(), rig.Documents.OriginalAccount());
    // The game server has not accepted the login line yet.
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    EXPECT_TRUE(rig.Log->StartingWith("[NativeLogin] failed").empty());
}

// The second caller is turned away at once and does not share the first one's task, unlike a
// repeated renewal. The list of keys proves that it sent nothing: a single login screen was
// requested after the start.
TEST(UnifiedBridgeLogin, ASecondSignInWhileTheFirstRunsGivesFalseAndTheFirstGoesOn) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    auto first = bridge->LoginAsync();
    auto second = bridge->LoginAsync();
    EXPECT_EQ(Outcome(second), "false");
    EXPECT_EQ(Outcome(first), Pending);
    EXPECT_EQ(rig.Side.Keys(), (std::vector<std::string>{"consent.present", "sdk.init", "account.present_login"}));

    // The same answers as in AnswerSignIn, written out because the sign-in was started by hand.
    // Each needs its frame before the next, since the login asks its next question only after the
    // previous answer was delivered.
    rig.Side.Succeed("account.present_login", rig.Documents.Session());
    rig.Frame();
    rig.Side.Reply("consent_status", rig.Documents.ConsentStatus());
    rig.Frame();
    rig.Side.Succeed("account.present_compliance", rig.Documents.Compliance());
    rig.Frame();
    rig.Settle(&AnswerAuthorizationStep);
    EXPECT_EQ(Outcome(first), "true");
    EXPECT_TRUE(bridge->SignedIn());
}

// The native screens and the game authorisation all succeed here; the refusal comes at the end,
// from the bridge's gate. By then the login holds a session, so the test checks that the login,
// the TapTap state and the login line are cleared as well as the bridge's own account.
TEST(UnifiedBridgeLogin, ASignInThatTheTapTapGateDoesNotAllowDropsTheWholeSession) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    EventCount ended(bridge->SessionEnded);
    // A TapTap account whose play-time check has not allowed play yet.
    auto session = rig.Documents.Session();
    session["session"]["authentication_provider"] = "taptap";
    auto signedIn = rig.LoginAsync(session);
    EXPECT_EQ(Outcome(signedIn), "false");
    EXPECT_FALSE(bridge->SignedIn());
    EXPECT_FALSE(Access::Tap(*bridge).Active());
    EXPECT_FALSE(NativeTolvexTcpLoginTestAccess::HoldsSession(LoginOf(rig)));
    EXPECT_EQ(bridge->ClaimGameEntry(rig.Documents.OriginalAccount()), "");
    EXPECT_EQ(*ended, 0);  // nothing was signed in, so no session ended
}

// The game code answers the end of a sign-in by signing in again. Its continuation runs
// after the bridge has settled the session, never in the middle of taking it down, or
// what is taken down afterwards would take the retry with it.
TEST(UnifiedBridgeLogin, ASignInEndedByTheBridgeCanBeRetriedFromItsContinuation) {
    // End is the action that finishes the first sign-in with false. The gate case needs the
    // sign-in answered to its end, while the other two stop it with the login screen still open.
    struct Case {
        const char* Name;
        std::function<void(UnifiedBridgeRig&)> End;
    };
    const std::vector<Case> cases = {
        {"refused by the TapTap gate",
         [](UnifiedBridgeRig& rig) {
             auto session = rig.Documents.Session();
             session["session"]["authentication_provider"] = "taptap";
             rig.AnswerSignIn(session);
         }},
        {"cancelled while it waits", [](UnifiedBridgeRig& rig) { rig.Bridge()->CancelEntry(); }},
        {"logged out while it waits", [](UnifiedBridgeRig& rig) { (void)rig.Bridge()->LogoutAsync(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UnifiedBridgeRig rig;
        rig.Start();
        auto bridge = rig.Bridge();
        Task<bool> retry;
        auto ended = bridge->LoginAsync();
        // Registered before the run is ended, so the retry starts from the continuation itself.
        // The lambda captures locals by reference, which works because they live until the end of
        // this pass of the loop.
        ended.OnCompleted([&] { retry = bridge->LoginAsync(); });
        c.End(rig);
        ASSERT_EQ(Outcome(ended), "false");
        // What the bridge gave up on is never answered.
        rig.Side.AbandonOpen();
        rig.Frame();
        // A default-constructed task is not valid, so this shows that the continuation has run and
        // assigned one. Pending then shows that the retry survived: had the take-down caught it,
        // its outcome would be "false".
        ASSERT_TRUE(retry.Valid());
        ASSERT_EQ(Outcome(retry), Pending);

        rig.AnswerSignIn(rig.Documents.Session());
        EXPECT_EQ(Outcome(retry), "true");
        EXPECT_TRUE(bridge->SignedIn());
    }
}

// The code given by the native side appears in the log, and the caller only sees false. A failed
// run must also free the login, or the next attempt would be turned away as a second sign-in.
TEST(UnifiedBridgeLogin, AFailedSignInLogsItsCodeAndSignsNobodyIn) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    auto signedIn = bridge->LoginAsync();
    rig.Side.Fail("account.present_login", "account_network_unavailable");
    rig.Frame();
    EXPECT_EQ(Outcome(signedIn), "false");
    EXPECT_FALSE(bridge->SignedIn());
    EXPECT_EQ(rig.LogLines("[NativeLogin] failed"),
              (std::vector<std::string>{"[NativeLogin] failed code=account_network_unavailable"}));
    // The run is over: the next sign-in starts afresh.
    auto again = bridge->LoginAsync();
    EXPECT_EQ(Outcome(again), Pending);
}

// What a failure code is written as: itself when it is a plain lower-case code, the
// operation's default code otherwise.
struct LoggedCodeCase {
    // Kept says whether Code is expected in the log as it stands.
    const char* Name;
    std::string Code;
    bool Kept;
};

void PrintTo(const LoggedCodeCase& row, std::ostream* out) { *out << row.Name; }

class UnifiedBridgeLoggedCode : public testing::TestWithParam<LoggedCodeCase> {};

// Checks two operations with different default codes. Each block has a rig of its own, so the
// second starts without the log lines and the failed login of the first.
TEST_P(UnifiedBridgeLoggedCode, IsWrittenOnlyInTheFormOfACode) {
    const auto& row = GetParam();
    {
        UnifiedBridgeRig rig;
        rig.Start();
        auto signedIn = rig.Bridge()->LoginAsync();
        // Fails the login directly with the raw code, so what is tested is the bridge's own filter
        // and not the handling of native answers.
        NativeTolvexTcpLoginTestAccess::Fail(LoginOf(rig), row.Code);
        EXPECT_EQ(Outcome(signedIn), "false");
        EXPECT_EQ(
            rig.LogLines("[NativeLogin]"),
            std::vector<std::string>{"[NativeLogin] failed code=" + (row.Kept ? row.Code : "native_login_failed")});
    }
    {
        UnifiedBridgeRig rig;
        rig.Start();
        rig.SignIn();
        // Puts the clock 3600 - 90 = 3510 seconds after the documents' time. With 90 seconds left
        // on the access token the bridge asks for a refresh, which the assertion below confirms is
        // in flight before it is made to fail.
        rig.LeaveOnSession(90);
        auto refreshed = rig.Bridge()->EnsurePaymentSessionAsync();
        ASSERT_NE(rig.Side.Oldest("refresh"), nullptr);
        NativeTolvexTcpLoginTestAccess::Fail(LoginOf(rig), row.Code);
        EXPECT_EQ(Outcome(refreshed), "false");
        EXPECT_EQ(rig.LogLines("[NativePaymentSession]"),
                  std::vector<std::string>{"[NativePaymentSession] stage=failed code=" +
                                           (row.Kept ? row.Code : "native_payment_refresh_failed")});
    }
}

// A code is kept when it starts with a lower-case letter, goes on with lower-case letters, digits
// or underscores, and has 3 to 101 characters. "a" plus 100 zeros makes 101 and is kept; one zero
// more is replaced. The last row shows why the form matters: an access token that ends up as a
// code does not reach the log.
INSTANTIATE_TEST_SUITE_P(Codes, UnifiedBridgeLoggedCode,
                         testing::Values(LoggedCodeCase{"Plain", "native_request_timeout", true},
                                         LoggedCodeCase{"ThreeCharacters", "abc", true},
                                         LoggedCodeCase{"HundredAndOneCharacters", "a" + std::string(100, '0'), true},
                                         LoggedCodeCase{"HundredAndTwoCharacters", "a" + std::string(101, '0'), false},
                                         LoggedCodeCase{"TwoCharacters", "ab", false},
                                         LoggedCodeCase{"Empty", "", false},
                                         LoggedCodeCase{"UpperCase", "native_Login_busy", false},
                                         LoggedCodeCase{"LeadingDigit", "1native", false},
                                         LoggedCodeCase{"LeadingUnderscore", "_native", false},
                                         LoggedCodeCase{"Hyphen", "native-login", false},
                                         LoggedCodeCase{"TrailingLineFeed", "native_login\n", false},
                                         LoggedCodeCase{"Token", NativeDocumentFactory::AccessToken(), false}),
                         [](const testing::TestParamInfo<LoggedCodeCase>& info) {
                             // GoogleTest builds test names from this, so row names must be unique
                             // and made of letters and digits.
                             return std::string(info.param.Name);
                         });

// --- The login line.

TEST(UnifiedBridgeEntry, TheLoginLineIsHandedOutOnceAndItsAcceptanceRecorded) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    const std::string account = rig.Documents.OriginalAccount();
    // Nothing to claim or finish before a sign-in.
    EXPECT_EQ(bridge->ClaimGameEntry(account), "");
    EXPECT_FALSE(bridge->FinishGameEntry(account, NativeDocumentFactory::RoleId));

    rig.SignIn(std::nullopt, /*entryAccepted=*/false);
    // A claim for the wrong account does not use the line up, as the claim right after it
    // succeeds.
    EXPECT_EQ(bridge->ClaimGameEntry("2088000000000002"), "");  // another account
    const std::string line = bridge->ClaimGameEntry(account);
    EXPECT_EQ(line, rig.Documents.LoginLine());
    EXPECT_EQ(bridge->ClaimGameEntry(account), "");  // once only
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    // Only this step makes the payment session current; having claimed the line is not enough.
    EXPECT_TRUE(bridge->FinishGameEntry(account, NativeDocumentFactory::RoleId));
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
    // The line is spent.
    EXPECT_FALSE(bridge->FinishGameEntry(account, NativeDocumentFactory::RoleId));
    // A repeated finish does more than return false: it also takes back the acceptance recorded
    // before. Callers must report a line once.
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
}

// The role must be the one the line was prepared for. A mismatch uses the line up, so it can be
// neither finished nor claimed again.
TEST(UnifiedBridgeEntry, AFinishForAnotherRoleLeavesTheEntryNotAccepted) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn(std::nullopt, /*entryAccepted=*/false);
    auto bridge = rig.Bridge();
    const std::string account = rig.Documents.OriginalAccount();
    ASSERT_FALSE(bridge->ClaimGameEntry(account).empty());
    EXPECT_FALSE(bridge->FinishGameEntry(account, "100002"));
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    EXPECT_EQ(bridge->ClaimGameEntry(account), "");
}

// The gate only suspends the entry. Calls refused while it is closed leave the prepared line
// untouched and the player signed in, so nothing has to be prepared again after the confirmation.
TEST(UnifiedBridgeEntry, WhileTheTapTapGateBlocksPlayThereIsNoLineToClaimOrFinish) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignInWithTapTap(/*entryAccepted=*/false);
    auto bridge = rig.Bridge();
    const std::string account = rig.Documents.OriginalAccount();

    rig.AwayAndBack();
    EXPECT_EQ(bridge->ClaimGameEntry(account), "");
    // Nothing was claimed at this point, and the refused finish must not spoil the later claim.
    EXPECT_FALSE(bridge->FinishGameEntry(account, NativeDocumentFactory::RoleId));
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    EXPECT_TRUE(bridge->SignedIn());
    // Once the native side confirms again, the line is there to claim.
    rig.SendTap(rig.Tap.Allowed());
    rig.Frame();
    rig.AcceptEntry();
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
}

// --- A fresh login line.

TEST(UnifiedBridgeEntry, EnsureHandsBackTheCurrentLineWhileItHasTimeLeft) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn(std::nullopt, /*entryAccepted=*/false);
    auto bridge = rig.Bridge();
    // The number of requests is noted to prove below that ensure answered from the line in hand,
    // without asking the native side.
    const auto sent = rig.Side.Requests().size();
    auto ensured = bridge->EnsureGameEntryAsync();
    EXPECT_EQ(Outcome(ensured), "true");
    EXPECT_EQ(rig.Side.Requests().size(), sent);
    rig.AcceptEntry();
    // An accepted entry is renewed, not ensured.
    EXPECT_EQ(Outcome(bridge->EnsureGameEntryAsync()), "false");
}

// Goes through the states in order: bridge not started, started without a player, and signed in
// without an accepted entry. Each refusal is an immediate false, not an exception, and no request
// is left open.
TEST(UnifiedBridgeEntry, EnsureAndRenewRefuseWithoutASignedInPlayer) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    EXPECT_EQ(Outcome(bridge->EnsureGameEntryAsync()), "false");
    EXPECT_EQ(Outcome(bridge->RenewGameEntryAsync()), "false");
    rig.Start();
    EXPECT_EQ(Outcome(bridge->EnsureGameEntryAsync()), "false");
    EXPECT_EQ(Outcome(bridge->RenewGameEntryAsync()), "false");
    rig.SignIn(std::nullopt, /*entryAccepted=*/false);
    EXPECT_EQ(Outcome(bridge->RenewGameEntryAsync()), "false");  // nothing accepted to renew
    EXPECT_EQ(rig.Side.OpenKeys(), std::vector<std::string>{});
}

TEST(UnifiedBridgeEntry, ARenewalPreparesAFreshLineThatIsClaimedAndFinishedAgain) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    auto renewed = bridge->RenewGameEntryAsync();
    EXPECT_EQ(Outcome(renewed), Pending);
    EXPECT_FALSE(bridge->PaymentSessionCurrent());  // not accepted while it runs
    // A repeated renewal joins the running one, so two callers cannot prepare two lines. Ensure
    // does not join a renewal; it is refused.
    EXPECT_TRUE(bridge->RenewGameEntryAsync().SameAs(renewed));
    EXPECT_EQ(Outcome(bridge->EnsureGameEntryAsync()), "false");
    EXPECT_NE(rig.Side.Oldest("game_prepare"), nullptr);

    // Answers whatever the run asks for until no request is left. The result is a prepared line,
    // which still has to go through claim and finish.
    rig.Settle(&AnswerRenewalStep);
    EXPECT_EQ(Outcome(renewed), "true");
    EXPECT_TRUE(bridge->SignedIn());
    EXPECT_FALSE(bridge->PaymentSessionCurrent());  // until the new line is finished
    rig.AcceptEntry();
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
}

TEST(UnifiedBridgeEntry, ARenewalOfAnExpiredAccessTokenRefreshesTheSessionFirst) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    // The order of these two calls matters, since the clock is set from the documents' time. If
    // that is 1000, the clock goes to 4600 and the documents then follow to 4600. The other way
    // round, the clock would land on 8200, an hour past the fresh documents.
    rig.LeaveOnSession(0);
    rig.Documents.SetNow(rig.Documents.Now() + 3600);
    auto renewed = bridge->RenewGameEntryAsync();
    // The refresh must come before the preparation, because the access token has no time left.
    ASSERT_NE(rig.Side.Oldest("refresh"), nullptr);
    rig.Settle(&AnswerRenewalStep);
    EXPECT_EQ(Outcome(renewed), "true");
    rig.AcceptEntry();
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
}

// What a renewal does depends on whether the entry is accepted. After a release it is not, so the
// call prepares an entry as ensure would, and an ensure made meanwhile gets the same task.
TEST(UnifiedBridgeEntry, RenewingAReleasedEntryIsEnsuringItAndSharesItsRun) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    bridge->ReleaseGameEntry();  // the login keeps the session for a retry
    // Precondition for the rest: without a session kept for a retry there would be nothing to
    // prepare from.
    ASSERT_TRUE(LoginOf(rig).CanRetryDirectGameEntry());

    auto ensured = bridge->RenewGameEntryAsync();
    EXPECT_EQ(Outcome(ensured), Pending);
    EXPECT_TRUE(bridge->EnsureGameEntryAsync().SameAs(ensured));
    // The entry was not accepted since: a renewal proper is not what runs.
    EXPECT_EQ(Outcome(bridge->RenewGameEntryAsync()), "false");
    rig.Settle(&AnswerRenewalStep);
    EXPECT_EQ(Outcome(ensured), "true");
    rig.AcceptEntry();
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
}

// How an ensure or a renewal ends when its game authorisation fails: the login keeps a
// session it can retry (the player stays signed in, the awaitable fails) or gives it up
// (the player is signed out, the awaitable gives false).
struct EntryFailureCase {
    const char* Name;
    // True starts from an accepted entry and renews it; false releases the entry first and ensures
    // it.
    bool Renew;
    std::string NativeCode;
    bool Retryable;
};

void PrintTo(const EntryFailureCase& row, std::ostream* out) { *out << row.Name; }

class UnifiedBridgeEntryFailure : public testing::TestWithParam<EntryFailureCase> {};

// Both operations must treat a failure alike. The three-way outcome lets a caller choose: an
// IoError means try again later with the same player, while false means that the player has to
// sign in again.
TEST_P(UnifiedBridgeEntryFailure, KeepsThePlayerSignedInOnlyForARetry) {
    const auto& row = GetParam();
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    // Needed because ensure refuses an entry that is already accepted.
    if (!row.Renew) bridge->ReleaseGameEntry();
    auto run = row.Renew ? bridge->RenewGameEntryAsync() : bridge->EnsureGameEntryAsync();
    // Fails the first request of the run. The ASSERT also proves that such a request was open, so
    // that the outcome below comes from this code.
    ASSERT_TRUE(rig.Side.Fail("game_prepare", row.NativeCode));
    rig.Frame();

    EXPECT_EQ(Outcome(run), row.Retryable ? Unavailable : "false");
    EXPECT_EQ(bridge->SignedIn(), row.Retryable);
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    // The login's own code stays out of the bridge's log.
    EXPECT_TRUE(rig.Log->StartingWith("[NativeLogin]").empty());
    if (!row.Retryable) {
        // With the session given up, a further renewal is refused at once.
        EXPECT_EQ(Outcome(bridge->RenewGameEntryAsync()), "false");
        return;
    }
    // The retry prepares the entry again.
    EXPECT_EQ(bridge->OriginalAccount(), rig.Documents.OriginalAccount());
    // The renewal call serves as the retry for both operations: the failed run left no accepted
    // entry, yet the player and the session are still there.
    auto retry = bridge->RenewGameEntryAsync();
    rig.Settle(&AnswerRenewalStep);
    EXPECT_EQ(Outcome(retry), "true");
    rig.AcceptEntry();
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
}

// A network failure and a 503 say nothing about the session, so it is kept. A 401 and a denied
// game end it. The two ensure rows repeat one code of each kind to show the same split.
INSTANTIATE_TEST_SUITE_P(
    Codes, UnifiedBridgeEntryFailure,
    testing::Values(EntryFailureCase{"RenewNetworkDown", true, "account_network_unavailable", true},
                    EntryFailureCase{"RenewServerError", true, "account_http_503", true},
                    EntryFailureCase{"RenewUnauthorised", true, "account_http_401", false},
                    EntryFailureCase{"RenewRefused", true, "game_denied", false},
                    EntryFailureCase{"EnsureNetworkDown", false, "account_network_unavailable", true},
                    EntryFailureCase{"EnsureUnauthorised", false, "account_http_401", false}),
    [](const testing::TestParamInfo<EntryFailureCase>& info) { return std::string(info.param.Name); });

// Between claim and finish the line is out of the bridge's hands: it cannot be handed back as
// current. Ensure then ends the session, so game code must finish or release a claimed line before
// it asks for one.
TEST(UnifiedBridgeEntry, AnEnsureWhileTheLineIsClaimedButNotFinishedSignsOut) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn(std::nullopt, /*entryAccepted=*/false);
    auto bridge = rig.Bridge();
    ASSERT_FALSE(bridge->ClaimGameEntry(rig.Documents.OriginalAccount()).empty());
    EXPECT_EQ(Outcome(bridge->EnsureGameEntryAsync()), "false");
    EXPECT_FALSE(bridge->SignedIn());
}

// --- Logout.

TEST(UnifiedBridgeLogout, WithoutALoginCompletesAtOnce) {
    // The bridge is not even started here. Logging out must be possible in this state, and reading
    // the result must not throw.
    UnifiedBridgeRig rig;
    auto logout = rig.Bridge()->LogoutAsync();
    EXPECT_TRUE(logout.IsCompleted());
    EXPECT_NO_THROW(logout.Result());
}

// Signing out happens in two steps. The bridge drops the player immediately, before any frame,
// while the returned task waits for the account service.
TEST(UnifiedBridgeLogout, LogsTheAccountOutWithTheAccountService) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    EventCount ended(bridge->SessionEnded);

    auto logout = bridge->LogoutAsync();
    EXPECT_FALSE(bridge->SignedIn());
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    // The account service is told; the logout is over once it answers.
    const auto* request = rig.Side.Oldest("logout");
    ASSERT_NE(request, nullptr);
    // The request carries the access token of the session being ended, so the login has to build
    // it before it forgets that session.
    EXPECT_EQ(request->Payload.at("accessToken"), NativeDocumentFactory::AccessToken());
    EXPECT_FALSE(logout.IsCompleted());
    rig.Side.Reply("logout", Json::object());
    rig.Frame();
    EXPECT_TRUE(logout.IsCompleted());
    EXPECT_NO_THROW(logout.Result());

    // The session stays ended without SessionEnded; the bridge stays ready for the next
    // sign-in.
    EXPECT_EQ(*ended, 0);
    EXPECT_TRUE(bridge->Ready());
    EXPECT_FALSE(NativeTolvexTcpLoginTestAccess::HoldsSession(LoginOf(rig)));
    // A complete second sign-in proves that nothing of the ended session stands in the way.
    rig.SignIn();
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
}

// With a run in flight, the logout cancels it first. Its waiter gets false, not the IoError, since
// there is nothing left to retry.
TEST(UnifiedBridgeLogout, EndsAnEnsureInFlightWithFalse) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    bridge->ReleaseGameEntry();
    auto ensured = bridge->EnsureGameEntryAsync();
    ASSERT_NE(rig.Side.Oldest("game_prepare"), nullptr);

    auto logout = bridge->LogoutAsync();
    EXPECT_EQ(Outcome(ensured), "false");
    EXPECT_FALSE(bridge->SignedIn());
    // Cancelling the run gave the session up, which told the account service already.
    EXPECT_NE(rig.Side.Oldest("logout"), nullptr);
    // Unlike a logout with no run in flight, this one does not wait for the answer: the request is
    // still open here, but the login no longer holds a session by the time the logout looks for
    // one.
    EXPECT_TRUE(logout.IsCompleted());
    EXPECT_FALSE(NativeTolvexTcpLoginTestAccess::HoldsSession(LoginOf(rig)));
}

// The player is signed out locally whatever the account service says, so its refusal neither fails
// the task nor brings the session back.
TEST(UnifiedBridgeLogout, ARefusedLogoutStillCompletes) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto logout = rig.Bridge()->LogoutAsync();
    rig.Side.Fail("logout", "account_network_unavailable");
    rig.Frame();
    EXPECT_TRUE(logout.IsCompleted());
    EXPECT_NO_THROW(logout.Result());
    EXPECT_FALSE(rig.Bridge()->SignedIn());
}

// Covers both kinds of run one after the other on the same bridge, which also shows that the first
// logout leaves it usable.
TEST(UnifiedBridgeLogout, EndsASignInAndARenewalInFlight) {
    UnifiedBridgeRig rig;
    rig.Start();
    auto bridge = rig.Bridge();
    auto signedIn = bridge->LoginAsync();
    auto logout = bridge->LogoutAsync();
    EXPECT_EQ(Outcome(signedIn), "false");
    EXPECT_TRUE(logout.IsCompleted());  // no session was held yet
    rig.Side.AbandonOpen();             // the login screen was cancelled

    rig.SignIn();
    auto renewed = bridge->RenewGameEntryAsync();
    ASSERT_NE(rig.Side.Oldest("game_prepare"), nullptr);
    // The task is dropped on purpose; what counts is that the renewal has ended when the call
    // returns.
    bridge->LogoutAsync();
    EXPECT_EQ(Outcome(renewed), "false");
    EXPECT_FALSE(bridge->SignedIn());
    rig.Side.AbandonOpen();
    // A frame after the requests were abandoned, to see that nothing still queued signs the player
    // in again.
    rig.Frame();
    EXPECT_FALSE(bridge->SignedIn());
}

TEST(UnifiedBridgeEntry, EndingTheSessionEndsAnEnsureInFlightAndItsLateAnswerChangesNothing) {
    UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto bridge = rig.Bridge();
    bridge->ReleaseGameEntry();
    auto ensured = bridge->EnsureGameEntryAsync();
    const auto* prepare = rig.Side.Oldest("game_prepare");
    ASSERT_NE(prepare, nullptr);
    // A copy, because the pointer belongs to the scripted side, whose open requests change once
    // the run is cancelled.
    const auto request = *prepare;
    bridge->CancelEntry();
    EXPECT_EQ(Outcome(ensured), "false");
    // Answers the old request with a valid preparation after its run was cancelled. The answer
    // must find no run to continue: it may neither sign the player in nor leave a line to claim.
    rig.Side.AnswerRequest(request, ::Tessaforge::Testing::NativeAnswer::Reply(rig.Documents.Preparation()));
    rig.Frame();
    EXPECT_FALSE(bridge->SignedIn());
    EXPECT_EQ(bridge->ClaimGameEntry(rig.Documents.OriginalAccount()), "");
}

}  // namespace
}  // namespace Quilar::Harrowmoss::Static
