// The run discipline: stale replies, the step deadlines, Tick, Fail and the
// session it keeps, ReleaseConnection and Cancel, and the requests' form.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/support/NativeLoginHarness.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using Access = NativeTolvexTcpLoginTestAccess;

// A snapshot of what a stale reply must leave alone.
struct RunState {
    std::int32_t Epoch, Phase;
    bool Busy, Session;
    std::size_t Sent;
    int Changes;
    bool operator==(const RunState&) const = default;
};

RunState StateOf(const NativeLoginHarness& h) {
    return {Access::Epoch(*h.Login),        Access::Phase(*h.Login),  Access::Busy(*h.Login),
            Access::HoldsSession(*h.Login), h.Side.Requests().size(), h.SessionChanges()};
}

// --- Stale replies.

TEST(LoginRun, RepliesOfAnEndedRunChangeNothing) {
    struct Row {
        const char* Name;
        std::function<void(NativeLoginHarness&)> End;
    };
    const Row rows[] = {
        {"cancel", [](NativeLoginHarness& h) { h.Login->Cancel(); }},
        {"release", [](NativeLoginHarness& h) { h.Login->ReleaseConnection(); }},
        {"failure", [](NativeLoginHarness& h) { Access::Fail(*h.Login, "native_request_canceled"); }},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h;
        h.Initialize();
        auto outcome = h.StartLogin();
        const NativeRequest* screen = h.Side.Oldest("account.present_login");
        ASSERT_TRUE(screen);
        // The login screen is still open on the native side when the run ends.
        const NativeRequest request = *screen;
        row.End(h);
        const RunState before = StateOf(h);
        const int callsBefore = outcome.Calls();
        h.Side.AnswerRequest(request, NativeAnswer::Result(h.Documents.Session()));
        EXPECT_EQ(StateOf(h), before) << row.Name;
        EXPECT_EQ(outcome.Calls(), callsBefore) << row.Name;
    }
}

TEST(LoginRun, RepliesOfAnEarlierRunDoNotTouchTheNewOne) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    auto first = h.LoginToConsentStatus();
    const NativeRequest stale = *h.Side.Oldest("consent_status");
    h.LoginFrame(45);  // the login gives up; the channel still waits
    ASSERT_EQ(first.Code(), "native_login_timeout");

    // The session was kept: the next login resumes and asks again.
    auto second = h.StartLogin();
    ASSERT_EQ(h.Sent("consent_status"), 2u);
    const RunState before = StateOf(h);
    h.Side.AnswerRequest(stale, NativeAnswer::Reply(h.Documents.ConsentStatus()));
    h.Side.AnswerRequest(stale, NativeAnswer::Error("account_http_500"));
    EXPECT_EQ(StateOf(h), before);
    EXPECT_FALSE(second.Done());
    // The new run's own answer is taken.
    h.Side.Reply("consent_status", h.Documents.ConsentStatus());
    EXPECT_EQ(Access::Phase(*h.Login), 3);
}

// Delivers a callback again after its step is over, as a native side that
// answers twice would: the login keeps every callback it was handed.
TEST(LoginRun, RepliesForAnotherPhaseOfTheSameRunAreDropped) {
    NativeLoginHarness h;
    std::vector<NativeSuccess> successes;
    std::vector<NativeFailure> failures;
    auto channel = h.Side.AccountInvoke();
    NativeTolvexTcpLogin login(
        h.Documents.Target(),
        [&](std::string method, Json payload, NativeSuccess success, NativeFailure failure) {
            successes.push_back(success);
            failures.push_back(failure);
            channel(std::move(method), std::move(payload), std::move(success), std::move(failure));
        },
        [&] { return h.Now(); }, h.Side.Elapsed(), true, false);
    NativeLoginOutcome init;
    login.Initialize(init.Success(), init.Failure());
    h.Side.Succeed("consent.present", Json{{"status", "accepted"}});
    ASSERT_EQ(Access::Phase(login), 1);
    ASSERT_EQ(successes.size(), 2u);

    // The consent step's callbacks, replayed at phase 1.
    successes[0](Json{{"status", "accepted"}});
    failures[0]("account_network_unavailable");
    EXPECT_EQ(h.Sent("sdk.init"), 1u);
    EXPECT_FALSE(init.Done());
    EXPECT_TRUE(Access::Busy(login));

    h.Side.Succeed("sdk.init", Json{{"status", "ready"}, {"gameplay_authorized", false}});
    EXPECT_TRUE(init.Succeeded());
    // A replayed failure after success reaches nobody.
    failures[1]("native_request_timeout");
    EXPECT_EQ(init.Calls(), 1);
    EXPECT_TRUE(login.Initialized());
}

// --- Fail and the session it keeps.

struct KeepCase {
    bool Combined;
    std::int32_t Phase;
    std::string Error;
    bool Kept;
};

std::vector<KeepCase> KeepCases() {
    const std::vector<std::string> transient = {"account_network_unavailable",
                                                "native_transport_unavailable",
                                                "native_request_timeout",
                                                "native_login_timeout",
                                                "native_creation_pending_reconciliation",
                                                "account_http_429",
                                                "account_http_500",
                                                "account_http_503",
                                                "account_http_599"};
    const std::vector<std::string> final = {"native_account_session_invalid",
                                            "account_http_401",
                                            "account_http_404",
                                            "account_http_5xx",
                                            "account_http_503\n",
                                            "native_request_canceled",
                                            "native_request_failed",
                                            "account_refresh_not_sent",
                                            "native_preparation_invalid"};
    std::vector<KeepCase> cases;
    for (const std::int32_t phase : {0, 1, 2, 3, 4, 8, 21, 25, 31, 32}) {
        for (const auto& error : transient) {
            cases.push_back({true, phase, error, true});
            cases.push_back({false, phase, error, false});
        }
        for (const auto& error : final) cases.push_back({true, phase, error, false});
        // Refused by the account service: worth a retry once the game side is
        // being authorised, not while the account itself is being checked.
        cases.push_back({true, phase, "account_http_403", phase >= 4});
        cases.push_back({false, phase, "account_http_403", false});
    }
    // A refresh in flight: only a refresh the native side never sent keeps it.
    for (const std::int32_t phase : {30, 33}) {
        cases.push_back({true, phase, "account_refresh_not_sent", true});
        cases.push_back({false, phase, "account_refresh_not_sent", false});
        for (const auto& error : transient) cases.push_back({true, phase, error, false});
        cases.push_back({true, phase, "account_http_403", false});
    }
    return cases;
}

TEST(LoginFail, KeepsOrAbandonsTheSessionByRoadPhaseAndError) {
    for (const auto& row : KeepCases()) {
        SCOPED_TRACE(testing::Message() << (row.Combined ? "combined" : "separate") << " phase " << row.Phase << " "
                                        << row.Error);
        NativeLoginHarness h(NativeLoginSettings::Bridge(row.Combined));
        auto outcome = h.LoginToConsentStatus();
        Access::SetPhase(*h.Login, row.Phase);
        Access::SetEntry(*h.Login, "tolvex1:1:1899999990:ABC", "10001", "77", h.Now() + 100);
        Access::Fail(*h.Login, row.Error);

        EXPECT_EQ(outcome.Code(), row.Error);
        EXPECT_EQ(outcome.Calls(), 1);
        EXPECT_FALSE(Access::Busy(*h.Login));
        EXPECT_FALSE(h.Login->CurrentEntry());
        EXPECT_EQ(h.Login->OriginalAccount(), "");
        EXPECT_EQ(Access::HoldsSession(*h.Login), row.Kept);
        EXPECT_EQ(h.Sent("logout"), row.Kept ? 0u : 1u);
        // A kept session keeps the entry's identity for the retry.
        EXPECT_EQ(h.Login->CanRetryDirectGameEntry(), row.Kept);
        EXPECT_EQ(Access::AcceptedAccount(*h.Login).value_or("none"), row.Kept ? "10001" : "none");
        EXPECT_EQ(Access::AcceptedRole(*h.Login).value_or("none"), row.Kept ? "77" : "none");
    }
}

TEST(LoginFail, RealFailuresOnTheCombinedRoad) {
    struct Row {
        const char* Name;
        std::function<void(NativeLoginHarness&)> Fail;
        bool Kept;
    };
    const Row rows[] = {
        {"5xx at consent status", [](NativeLoginHarness& h) { h.Side.Fail("consent_status", "account_http_503"); },
         true},
        {"403 at consent status", [](NativeLoginHarness& h) { h.Side.Fail("consent_status", "account_http_403"); },
         false},
        {"channel time-out", [](NativeLoginHarness& h) { h.Frame(30); }, true},
        {"invalid consent",
         [](NativeLoginHarness& h) {
             h.Side.Reply("consent_status", Json{{"scope", "account:consent"}});
         },
         false},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(NativeLoginSettings::Bridge(true));
        auto outcome = h.LoginToConsentStatus();
        row.Fail(h);
        EXPECT_TRUE(outcome.Done()) << row.Name;
        EXPECT_EQ(Access::HoldsSession(*h.Login), row.Kept) << row.Name;
        EXPECT_EQ(h.Sent("logout"), row.Kept ? 0u : 1u) << row.Name;
        // No entry was ever made, so there is no identity to retry with.
        EXPECT_FALSE(h.Login->CanRetryDirectGameEntry()) << row.Name;
    }
}

TEST(LoginFail, AnAbandonedSessionIsLoggedOutWithItsToken) {
    NativeLoginHarness h;
    auto outcome = h.LoginToConsentStatus();
    h.Side.Fail("consent_status", "account_network_unavailable");
    EXPECT_EQ(outcome.Code(), "account_network_unavailable");
    ASSERT_EQ(h.Side.Last().Key, "logout");
    EXPECT_EQ(h.Side.Last().Payload, (Json{{"operation", "logout"},
                                           {"body", Json::object()},
                                           {"accessToken", NativeDocumentFactory::AccessToken()}}));
    // Its answer, whatever it is, reaches nobody.
    h.Side.Fail("logout", "account_http_500");
    EXPECT_EQ(outcome.Calls(), 1);
}

TEST(LoginFail, WithoutARunDoesNothing) {
    NativeLoginHarness h;
    h.Initialize();
    const RunState before = StateOf(h);
    Access::Fail(*h.Login, "native_login_timeout");
    EXPECT_EQ(StateOf(h), before);
}

TEST(LoginFail, AFailureCallbackMayStartTheNextLogin) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    h.Initialize();
    NativeLoginOutcome second;
    bool restarted = false;
    h.Login->Login(
        h.AccountTarget(), [](const std::string&, std::int32_t, std::int64_t) {},
        [&](const std::string&) {
            restarted = true;
            h.Login->Login(h.AccountTarget(), second.Ready(), second.Failure());
        });
    h.Side.Succeed("account.present_login", h.Documents.Session());
    h.Side.Fail("consent_status", "account_http_502");
    EXPECT_TRUE(restarted);
    EXPECT_FALSE(second.Done());
    EXPECT_TRUE(Access::Busy(*h.Login));
    EXPECT_EQ(h.Sent("consent_status"), 2u);
}

// --- Resuming a kept session.

TEST(LoginResume, UsesTheKeptSessionWithoutTheLoginScreen) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    h.Initialize();
    auto first = h.StartLogin();
    Json session = h.Documents.Session();
    session["login_consent"] = h.Documents.ConsentStatus();
    h.Side.Succeed("account.present_login", session);
    ASSERT_EQ(h.Side.Last().Key, "account.present_compliance");
    // The player leaves the compliance screen open too long for the login.
    Access::Fail(*h.Login, "native_login_timeout");
    ASSERT_TRUE(Access::Recoverable(*h.Login));

    auto second = h.StartLogin();
    EXPECT_EQ(h.Sent("account.present_login"), 1u);
    EXPECT_EQ(h.SessionChanges(), 2);
    EXPECT_FALSE(Access::Recoverable(*h.Login));
    // The consent that came with the first login is not reused.
    ASSERT_EQ(h.Side.Last().Key, "consent_status");
    EXPECT_EQ(h.Side.Last().Payload["accessToken"], NativeDocumentFactory::AccessToken());
    h.Side.Reply("consent_status", h.Documents.ConsentStatus());
    ASSERT_EQ(h.Sent("account.present_compliance"), 2u);
    // The first run's screen is still open on the native side; closing it
    // now does nothing.
    h.Side.Succeed("account.present_compliance", h.Documents.Compliance());
    EXPECT_FALSE(second.Done());
    h.Side.Succeed("account.present_compliance", h.Documents.Compliance());
    EXPECT_FALSE(second.Done());
    EXPECT_EQ(h.Sent("game_prepare"), 1u);
    EXPECT_EQ(first.Calls(), 1);
}

TEST(LoginResume, AKeptSessionThatExpiredEndsTheLogin) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    h.LoginToConsentStatus();
    h.Side.Fail("consent_status", "account_network_unavailable");
    ASSERT_TRUE(Access::HoldsSession(*h.Login));
    h.SetNow(h.Now() + 3600);
    auto second = h.StartLogin();
    EXPECT_EQ(second.Code(), "native_account_session_invalid");
    EXPECT_EQ(h.Sent("account.present_login"), 1u);
    EXPECT_EQ(h.Sent("logout"), 1u);
}

TEST(LoginResume, ASessionNotKeptForReuseIsLoggedOutBeforeTheLoginScreen) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    h.LoginToConsentStatus();
    h.Side.Fail("consent_status", "account_network_unavailable");
    ASSERT_TRUE(Access::HoldsSession(*h.Login));
    Access::SetRecoverable(*h.Login, false);
    const auto sent = h.Side.Requests().size();
    h.StartLogin();
    const auto keys = h.Side.Keys();
    ASSERT_EQ(keys.size(), sent + 2);
    EXPECT_EQ(keys[sent], "logout");
    EXPECT_EQ(keys[sent + 1], "account.present_login");
}

// --- Ending a run from outside.

TEST(LoginRelease, KeepsTheSessionOnTheCombinedRoadOnly) {
    for (const bool combined : {true, false}) {
        NativeLoginHarness h(NativeLoginSettings::Bridge(combined));
        auto outcome = h.LoginToConsentStatus();
        Access::SetEntry(*h.Login, "tolvex1:1:1899999990:ABC", "10001", "77", h.Now() + 100);
        h.Login->ReleaseConnection();
        EXPECT_FALSE(outcome.Done());
        EXPECT_FALSE(Access::Busy(*h.Login));
        EXPECT_EQ(Access::HoldsSession(*h.Login), combined);
        EXPECT_EQ(h.Sent("logout"), combined ? 0u : 1u);
        EXPECT_EQ(h.Login->CanRetryDirectGameEntry(), combined);
        EXPECT_EQ(h.Login->OriginalAccount(), "");
    }
}

TEST(LoginRelease, AbandonsTheSessionWhileARenewalRefreshIsInFlight) {
    for (const std::int32_t phase : {30, 33}) {
        NativeLoginHarness h(NativeLoginSettings::Bridge(true));
        h.LoginToConsentStatus();
        Access::SetPhase(*h.Login, phase);
        h.Login->ReleaseConnection();
        EXPECT_EQ(Access::HoldsSession(*h.Login), phase == 33) << phase;
    }
}

TEST(LoginRelease, KeepsAnEarlierAcceptedIdentity) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    h.LoginToConsentStatus();
    Access::SetAccepted(*h.Login, "10001", "77");
    Access::SetEntry(*h.Login, "tolvex1:1:1899999990:ABC", "10002", "78", h.Now() + 100);
    h.Login->ReleaseConnection();
    EXPECT_EQ(Access::AcceptedAccount(*h.Login), "10001");
    EXPECT_EQ(Access::AcceptedRole(*h.Login), "77");
}

TEST(LoginCancel, EndsTheRunSilentlyAndAbandonsTheSession) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    auto outcome = h.LoginToConsentStatus();
    Access::SetAccepted(*h.Login, "10001", "77");
    const auto epoch = Access::Epoch(*h.Login);
    h.Login->Cancel();
    EXPECT_FALSE(outcome.Done());
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_EQ(Access::Epoch(*h.Login), epoch + 1);
    EXPECT_FALSE(Access::HoldsSession(*h.Login));
    EXPECT_EQ(h.Sent("logout"), 1u);
    EXPECT_FALSE(Access::AcceptedAccount(*h.Login));
    EXPECT_TRUE(h.Login->Initialized());
    // Idle and without a session, a second cancel sends nothing.
    h.Login->Cancel();
    EXPECT_EQ(h.Sent("logout"), 1u);
}

// --- Tick.

TEST(LoginTick, ACreationWindowTurnsTheDeadlineIntoAPendingCreation) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    auto outcome = h.LoginToConsentStatus();
    Access::SetPhase(*h.Login, 24);
    Access::SetCreationWindow(*h.Login, h.Side.Now() + 45);
    h.LoginFrame(45);
    EXPECT_EQ(outcome.Code(), "native_creation_pending_reconciliation");
    EXPECT_TRUE(Access::HoldsSession(*h.Login));
}

TEST(LoginTick, AClosingCreationWindowEndsTheRun) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    auto outcome = h.LoginToConsentStatus();
    Access::SetPhase(*h.Login, 21);
    Access::SetCreationWindow(*h.Login, h.Side.Now() + 3);
    h.LoginFrame(2.75);
    EXPECT_FALSE(outcome.Done());
    h.LoginFrame(0.25);
    EXPECT_EQ(outcome.Code(), "native_creation_pending_reconciliation");
}

TEST(LoginTick, FiresAPendingPollOnceWhenItIsDue) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    h.LoginToConsentStatus();
    int polls = 0;
    Access::SetPoll(*h.Login, h.Side.Now() + 1, [&] { ++polls; });
    h.LoginFrame(0.5);
    EXPECT_EQ(polls, 0);
    h.LoginFrame(0.5);
    EXPECT_EQ(polls, 1);
    h.LoginFrame(5);
    EXPECT_EQ(polls, 1);
}

TEST(LoginTick, AnIdleLoginHasNoDeadline) {
    NativeLoginHarness h;
    h.Initialize();
    int polls = 0;
    Access::SetPoll(*h.Login, 0, [&] { ++polls; });
    h.LoginFrame(1e6);
    EXPECT_EQ(polls, 0);
    EXPECT_TRUE(h.Login->Initialized());
}

// --- The current entry.

TEST(LoginEntry, IsCurrentWhileIdleUnexpiredAndTheSessionValidates) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    h.LoginToConsentStatus();
    Access::SetEntry(*h.Login, "tolvex1:1:1899999990:ABC", "10001", "77", h.Now() + 100);
    EXPECT_FALSE(h.Login->CurrentEntry()) << "busy";
    h.Side.Fail("consent_status", "account_http_500");  // kept, entry cleared
    ASSERT_TRUE(Access::HoldsSession(*h.Login));
    EXPECT_FALSE(h.Login->CurrentEntry());

    Access::SetEntry(*h.Login, "tolvex1:1:1899999990:ABC", "10001", "77", h.Now() + 100);
    EXPECT_TRUE(h.Login->CurrentEntry());
    EXPECT_EQ(h.Login->OriginalAccount(), "10001");
    h.SetNow(h.Now() + 99);
    EXPECT_TRUE(h.Login->CurrentEntry());
    h.SetNow(h.Now() + 1);
    EXPECT_FALSE(h.Login->CurrentEntry());
}

// --- The requests' form.

TEST(LoginRequest, RefreshCarriesAnEmptyAccessTokenOnlyOnCn) {
    struct Row {
        const char* Market;
        const char* Operation;
        const char* Token;
        bool HasToken;
    };
    const Row rows[] = {
        {"cn", "refresh", "", true},    {"global", "refresh", "", false},   {"global", "refresh", "tlxat_x", true},
        {"global", "logout", "", true}, {"cn", "consent_status", "", true},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(NativeLoginSettings{.Market = row.Market});
        Json body = Json{{"refresh_token", NativeDocumentFactory::RefreshToken()}};
        Access::Request(*h.Login, row.Operation, body, row.Token);
        Json expected = Json{{"operation", row.Operation}, {"body", body}};
        if (row.HasToken) expected["accessToken"] = row.Token;
        EXPECT_EQ(CompactJson::Write(h.Side.Last().Payload), CompactJson::Write(expected))
            << row.Market << " " << row.Operation;
    }
}

TEST(LoginRequest, StepDeadlinesFollowTheMethod) {
    struct Row {
        const char* Method;  // an account operation when it has no "."
        double Limit;
    };
    const double none = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"consent.present", none},
        {"account.present_login", none},
        {"account.present_consent", none},
        {"account.present_compliance", none},
        {"sdk.init", 45},
        {"consent_status", 45},
        {"refresh", 95},
        {"Refresh", 45},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h;
        h.Side.Advance(10);
        const std::string method = row.Method;
        if (method.find('.') == std::string::npos) {
            Access::Request(*h.Login, method, Json::object(), "");
        } else {
            Access::Send(*h.Login, method, Json::object());
        }
        EXPECT_EQ(Access::Deadline(*h.Login), 10 + row.Limit) << row.Method;
    }
}

}  // namespace
}  // namespace Tessaforge
