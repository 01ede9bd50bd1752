// The refresh of the account session for payments: its window, when it refreshes, what it
// refuses, and the binding of the refreshed session to the one it replaces.

#include <gtest/gtest.h>

#include "tests/native_bridge/login/LoginEntrySteps.h"

namespace Tessaforge {
namespace {

using namespace EntrySteps;

// --- The refresh for payments.

// Leaves `seconds` on the held access token.
void Leave(NativeLoginHarness& h, std::int64_t seconds) { h.SetNow(AccessExpiry - seconds); }

TEST(FreshSession, TheWindowIsTenToThreeHundredSecondsAndCheckedFirst) {
    struct Row {
        std::int64_t Minimum;
        bool Valid;
    };
    const Row rows[] = {{9, false},
                        {10, true},
                        {300, true},
                        {301, false},
                        {0, false},
                        {-10, false},
                        {std::numeric_limits<std::int64_t>::min(), false},
                        {std::numeric_limits<std::int64_t>::max(), false}};
    for (const auto& row : rows) {
        NativeLoginHarness h(Combined());
        h.LoginToAcceptedEntry();
        const std::size_t sent = h.Side.Requests().size();
        auto outcome = Refresh(h, row.Minimum);
        EXPECT_EQ(outcome.Succeeded(), row.Valid) << row.Minimum;
        EXPECT_EQ(outcome.Code(), row.Valid ? "" : "native_refresh_window_invalid") << row.Minimum;
        EXPECT_EQ(h.Side.Requests().size(), sent) << row.Minimum;
        // A renewal in flight does not hide a bad window.
        Renew(h);
        EXPECT_EQ(Refresh(h, row.Minimum).Code(), row.Valid ? "native_login_busy" : "native_refresh_window_invalid")
            << row.Minimum;
    }
}

TEST(FreshSession, RefreshesOnlyWhenTheMinimumIsNotLeft) {
    NativeLoginHarness h(Combined());
    h.LoginToAcceptedEntry();
    Leave(h, 91);
    ASSERT_EQ(h.Login->AccountSessionRemainingSeconds(), 91);
    const std::size_t sent = h.Side.Requests().size();
    auto enough = Refresh(h);
    EXPECT_TRUE(enough.Succeeded());
    EXPECT_EQ(h.Side.Requests().size(), sent);

    Leave(h, 90);
    auto outcome = Refresh(h);
    EXPECT_FALSE(outcome.Done());
    EXPECT_EQ(Text(h.Side.Last().Payload), Text(RefreshRequest()));
    EXPECT_EQ(Access::Phase(*h.Login), 33);
    EXPECT_EQ(Access::Deadline(*h.Login), h.Side.Now() + 95);
    EXPECT_TRUE(Access::Renewing(*h.Login));
    EXPECT_EQ(Refresh(h).Code(), "native_login_busy");
}

TEST(FreshSession, RefusesAtOnce) {
    const StepCase rows[] = {
        {"no accepted identity", Combined(), [](NativeLoginHarness& h) { h.LoginToReady(); },
         "native_refresh_requires_accepted_role", true},
        {"lobby mode", Lobby(),
         [](NativeLoginHarness& h) {
             h.LoginToReady();
             Access::SetAccepted(*h.Login, h.Documents.OriginalAccount(), std::string(Role));
         },
         "native_refresh_requires_accepted_role", true},
        {"not initialised", Combined(), [](NativeLoginHarness&) {}, "native_refresh_requires_accepted_role", false},
        {"time left, session closed", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToAcceptedEntry();
             HeldSession(Set("/session/status", "closed"))(h);
         },
         "native_account_session_invalid", true},
        {"malformed refresh token", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToAcceptedEntry(
                 Set("/refresh_token", NativeDocumentFactory::AccessToken()).On(h.Documents.Session()));
             Leave(h, 90);
         },
         "native_refresh_invalid", true},
        {"no refresh token", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToAcceptedEntry(Remove("/refresh_token").On(h.Documents.Session()));
             Leave(h, 90);
         },
         "native_refresh_invalid", true},
        {"refresh token expired", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToAcceptedEntry(Set("/refresh_expires_at", NativeDocumentFactory::Rfc3339(AccessExpiry - 90))
                                        .On(h.Documents.Session()));
             Leave(h, 90);
         },
         "native_refresh_invalid", true},
        {"refresh expiry past the year 9999 in UTC", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToAcceptedEntry(Set("/refresh_expires_at", "9999-12-31T23:59:59-14:00").On(h.Documents.Session()));
             Leave(h, 90);
         },
         "native_refresh_invalid", true},
        {"refresh expiry unreadable", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToAcceptedEntry(Set("/refresh_expires_at", "in a month").On(h.Documents.Session()));
             Leave(h, 90);
         },
         "native_refresh_invalid", true},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(row.Settings);
        row.Do(h);
        ExpectRefusedAtOnce(
            h, [](NativeLoginHarness& login) { return Refresh(login); }, row.Code, row.Name);
        EXPECT_EQ(Access::HoldsSession(*h.Login), row.Kept) << row.Name;
    }
    NativeLoginHarness h(Combined());
    EXPECT_EQ(ArgumentCode([&] { h.Login->EnsureFreshAccountSession(90, nullptr, [](const std::string&) {}); }),
              "value cannot be null: callback");
    EXPECT_EQ(ArgumentCode([&] {
                  h.Login->EnsureFreshAccountSession(
                      90, [] {}, nullptr);
              }),
              "value cannot be null: callback");
}

TEST(FreshSession, ALenientRefreshExpiryStillRefreshes) {
    NativeLoginHarness h(Combined());
    h.LoginToAcceptedEntry(Set("/refresh_expires_at", "2030-04-17 01:46:40.123456789+08:00").On(h.Documents.Session()));
    Leave(h, 90);
    Refresh(h);
    EXPECT_EQ(Access::Phase(*h.Login), 33);
    EXPECT_EQ(h.Sent("refresh"), 1u);
}

// The refresh binding, row by row, on the payment refresh.
class RefreshBinding : public testing::TestWithParam<EditCase> {};

TEST_P(RefreshBinding, AcceptsOnlyTheNextGenerationOfTheSameSession) {
    NativeLoginHarness h(Combined());
    ToRenewedEntry(h);
    Leave(h, 30);
    const int changes = h.SessionChanges();
    auto outcome = Refresh(h);
    const Json answer = GetParam().Edit.On(h.Documents.RefreshedSession(2));
    h.Side.Reply("refresh", answer);

    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_FALSE(Access::Renewing(*h.Login));
    if (GetParam().Code.empty()) {
        EXPECT_TRUE(outcome.Succeeded()) << outcome.Code();
        EXPECT_EQ(Text(*Access::Session(*h.Login)), Text(answer));
        EXPECT_EQ(h.SessionChanges(), changes + 1);
        EXPECT_TRUE(h.Login->CanRetryDirectGameEntry());
        // The entry is left as it is.
        EXPECT_TRUE(Access::Wire(*h.Login));
        EXPECT_EQ(h.Sent("logout"), 0u);
        return;
    }
    EXPECT_EQ(outcome.Code(), GetParam().Code);
    EXPECT_EQ(h.SessionChanges(), changes);
    EXPECT_FALSE(Access::HoldsSession(*h.Login));
    EXPECT_FALSE(Access::AcceptedAccount(*h.Login));
    EXPECT_FALSE(Access::Wire(*h.Login));
    // The session that was held is logged out with its own token.
    EXPECT_EQ(h.Side.Last().Payload, SessionRequest("logout"));
}

const char* const Unbound = "native_refresh_binding_invalid";

INSTANTIATE_TEST_SUITE_P(
    Rules, RefreshBinding,
    testing::Values(
        EditCase{Unchanged(), ""}, EditCase{Set("/access_expires_at", NativeDocumentFactory::Rfc3339(Start)), Unbound},
        EditCase{Set("/token_type", "bearer"), Unbound}, EditCase{Set("/session/market", "global"), Unbound},
        EditCase{Set("/session/id", NativeTestIds::Make(7)), Unbound},
        EditCase{Set("/session/player_account_id", NativeTestIds::Make(8)), Unbound},
        EditCase{Set("/session/generation", 3), Unbound}, EditCase{Set("/session/generation", 1), Unbound},
        EditCase{Set("/session/generation", "2"), Unbound}, EditCase{Set("/session/generation", 2.0), Unbound},
        EditCase{Set("/refresh_token", NativeDocumentFactory::RefreshToken()), Unbound},
        EditCase{Remove("/refresh_token"), Unbound}),
    EditCaseName());

TEST(FreshSession, ARefreshAnswerThatIsNoAccountReplyIsUnbound) {
    NativeLoginHarness h(Combined());
    h.LoginToAcceptedEntry();
    Leave(h, 30);
    auto outcome = Refresh(h);
    h.Side.Answer("refresh",
                  NativeAnswer::ReplyBody(Json{{"ok", false}, {"data", h.Documents.RefreshedSession(2)}}, 200));
    EXPECT_EQ(outcome.Code(), Unbound);
}

TEST(FreshSession, AFailedRefreshKeepsTheSessionOnlyWhenItWasNeverSent) {
    const StepCase rows[] = {
        {"not sent", Combined(), [](NativeLoginHarness& h) { h.Side.Fail("refresh", "account_refresh_not_sent"); },
         "account_refresh_not_sent", true},
        {"not sent, separate road", Separate(),
         [](NativeLoginHarness& h) { h.Side.Fail("refresh", "account_refresh_not_sent"); }, "account_refresh_not_sent",
         false},
        {"timed out", Combined(), [](NativeLoginHarness& h) { h.Frame(90); }, "native_request_timeout", false},
        {"server error", Combined(), [](NativeLoginHarness& h) { h.Side.Fail("refresh", "account_http_503"); },
         "account_http_503", false},
        {"login deadline", Combined(), [](NativeLoginHarness& h) { h.LoginFrame(95); }, "native_login_timeout", false},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(row.Settings);
        ToRenewedEntry(h);
        Leave(h, 90);
        auto outcome = Refresh(h);
        row.Do(h);
        EXPECT_EQ(outcome.Code(), row.Code) << row.Name;
        EXPECT_EQ(outcome.Calls(), 1) << row.Name;
        EXPECT_FALSE(Access::Wire(*h.Login)) << row.Name;
        EXPECT_EQ(Access::HoldsSession(*h.Login), row.Kept) << row.Name;
        EXPECT_EQ(h.Login->CanRetryDirectGameEntry(), row.Kept) << row.Name;
        EXPECT_EQ(Access::AcceptedRole(*h.Login), row.Kept ? std::optional(std::string(Role)) : std::nullopt)
            << row.Name;
        EXPECT_EQ(h.Sent("logout"), row.Kept ? 0u : 1u) << row.Name;
    }
}

}  // namespace
}  // namespace Tessaforge
