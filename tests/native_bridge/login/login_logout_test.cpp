// The logout: with and without a session, and against a refresh in flight.

#include <gtest/gtest.h>

#include "tests/native_bridge/login/LoginEntrySteps.h"

namespace Tessaforge {
namespace {

using namespace EntrySteps;

// --- Logout.

TEST(LoginLogout, WithoutASessionSucceedsAtOnce) {
    NativeLoginHarness h(Combined());
    h.Initialize();
    const std::size_t sent = h.Side.Requests().size();
    auto outcome = Logout(h);
    EXPECT_TRUE(outcome.Succeeded());
    EXPECT_EQ(h.Side.Requests().size(), sent);
}

TEST(LoginLogout, LogsTheSessionOutAndPassesTheAnswerOn) {
    struct Row {
        const char* Name;
        Step Answer;
        const char* Code;
    };
    const Row rows[] = {
        {"ok", [](NativeLoginHarness& h) { h.Side.Reply("logout", Json::object()); }, ""},
        {"any answer",
         [](NativeLoginHarness& h) {
             h.Side.Succeed("logout", Json{{"unexpected", true}});
         },
         ""},
        {"timed out", [](NativeLoginHarness& h) { h.Frame(30); }, "native_request_timeout"},
        {"refused", [](NativeLoginHarness& h) { h.Side.Fail("logout", "account_http_401"); }, "account_http_401"},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(Combined());
        h.LoginToAcceptedEntry();
        const int changes = h.SessionChanges();
        auto outcome = Logout(h);
        EXPECT_EQ(h.Side.Last().Payload, SessionRequest("logout")) << row.Name;
        EXPECT_FALSE(outcome.Done()) << row.Name;
        // Gone locally before the service answers.
        EXPECT_FALSE(Access::HoldsSession(*h.Login)) << row.Name;
        EXPECT_FALSE(Access::AcceptedAccount(*h.Login)) << row.Name;
        // A new run does not stop the answer from reaching its caller.
        h.Login->Initialize([] {}, [](const std::string&) {});
        row.Answer(h);
        EXPECT_EQ(outcome.Calls(), 1) << row.Name;
        EXPECT_EQ(outcome.Succeeded(), std::string(row.Code).empty()) << row.Name;
        EXPECT_EQ(outcome.Code(), row.Code) << row.Name;
        EXPECT_EQ(h.SessionChanges(), changes) << row.Name;
    }
}

TEST(LoginLogout, ASessionWithoutAReadableTokenFails) {
    NativeLoginHarness h(Combined());
    h.LoginToAcceptedEntry();
    HeldSession(Remove("/access_token"))(h);
    const std::size_t sent = h.Side.Requests().size();
    auto outcome = Logout(h);
    EXPECT_EQ(outcome.Code(), "native_logout_failed");
    EXPECT_EQ(h.Side.Requests().size(), sent);
    EXPECT_FALSE(Access::HoldsSession(*h.Login));
}

TEST(LoginLogout, DropsARefreshInFlightAndItsLateAnswer) {
    const std::vector<std::pair<const char*, std::function<NativeLoginOutcome(NativeLoginHarness&)>>> rows = {
        {"renewal", [](NativeLoginHarness& h) { return Renew(h); }},
        {"payment refresh", [](NativeLoginHarness& h) { return Refresh(h); }},
    };
    for (const auto& [name, start] : rows) {
        NativeLoginHarness h(Combined());
        h.LoginToAcceptedEntry();
        h.SetNow(AccessExpiry);
        auto run = start(h);
        ASSERT_NE(h.Side.Oldest("refresh"), nullptr) << name;
        const int changes = h.SessionChanges();

        auto logout = Logout(h);
        EXPECT_EQ(h.Side.Last().Payload, SessionRequest("logout")) << name;
        EXPECT_FALSE(Access::Busy(*h.Login)) << name;
        EXPECT_FALSE(Access::Renewing(*h.Login)) << name;
        const std::int32_t epoch = Access::Epoch(*h.Login);
        const std::size_t sent = h.Side.Requests().size();

        ASSERT_TRUE(h.AnswerRefresh()) << name;
        EXPECT_FALSE(run.Done()) << name;
        EXPECT_EQ(h.SessionChanges(), changes) << name;
        EXPECT_FALSE(Access::HoldsSession(*h.Login)) << name;
        EXPECT_EQ(Access::Epoch(*h.Login), epoch) << name;
        EXPECT_EQ(h.Side.Requests().size(), sent) << name;
        h.Side.Reply("logout", Json::object());
        EXPECT_TRUE(logout.Succeeded()) << name;
        EXPECT_FALSE(run.Done()) << name;
    }
}

TEST(LoginLogout, AnAccountSessionHandlerMayLogOutDuringTheRefresh) {
    for (const bool renewal : {true, false}) {
        NativeLoginHarness h(Combined());
        h.LoginToAcceptedEntry();
        h.SetNow(AccessExpiry);
        h.Login->AccountSessionChanged.Add([&] { h.Login->Logout(nullptr, nullptr); });
        auto run = renewal ? Renew(h) : Refresh(h);
        h.AnswerRefresh();
        EXPECT_FALSE(run.Done()) << renewal;
        EXPECT_EQ(h.Sent("game_prepare"), 1u) << renewal;  // the login's only
        EXPECT_FALSE(Access::HoldsSession(*h.Login)) << renewal;
        EXPECT_FALSE(h.Login->CanRetryDirectGameEntry()) << renewal;
    }
}

}  // namespace
}  // namespace Tessaforge
