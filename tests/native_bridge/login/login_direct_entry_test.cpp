// The login line after an authorisation: its hand-out and the game server's answer, and
// the next entry (the current one, or a renewal with its refresh, consents, compliance and
// the same identity).

#include <gtest/gtest.h>

#include "tests/native_bridge/login/LoginEntrySteps.h"

namespace Tessaforge {
namespace {

using namespace EntrySteps;

// --- Direct mode: the hand-out and the game server's answer.

TEST(DirectClaim, HandsTheLineOutOnceForTheEntrysAccountAndServer) {
    NativeLoginHarness h(Combined());
    h.LoginToReady();
    EXPECT_EQ(h.Login->ClaimDirectGameEntry("2088000000000002", 1), "");
    EXPECT_EQ(Claim(h, 2), "");
    EXPECT_EQ(Claim(h, 1), h.Documents.LoginLine());
    EXPECT_EQ(Claim(h, 1), "");
    // A claimed line is still the entry until the game server's answer.
    EXPECT_TRUE(h.Login->CurrentEntry());
}

TEST(DirectClaim, NeedsAnUnexpiredEntryAndAnIdleLogin) {
    NativeLoginHarness h(Combined());
    h.LoginToReady();
    h.SetNow(h.Documents.TicketExpiry());
    EXPECT_EQ(Claim(h), "");

    // A run in flight that leaves the entry in place (a new initialisation).
    NativeLoginHarness running(Combined());
    running.LoginToReady();
    running.Login->Initialize([] {}, [](const std::string&) {});
    ASSERT_TRUE(Access::Wire(*running.Login));
    EXPECT_EQ(Claim(running), "");
}

TEST(DirectFinish, RecordsTheIdentityOnlyForTheClaimedEntry) {
    struct Row {
        const char* Name;
        bool Claimed;
        std::string Account;
        std::string Role;
        bool Accepted;
    };
    const std::string account(NativeDocumentFactory::NumericAccount);
    const Row rows[] = {
        {"accepted", true, account, std::string(Role), true},
        {"another role", true, account, "100002", false},
        {"another account", true, "2088000000000002", std::string(Role), false},
        {"not claimed", false, account, std::string(Role), false},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(Combined());
        h.LoginToReady();
        if (row.Claimed) {
            ASSERT_FALSE(Claim(h).empty()) << row.Name;
        }
        EXPECT_EQ(h.Login->FinishDirectGameEntry(row.Account, row.Role), row.Accepted) << row.Name;
        // The line is spent either way.
        EXPECT_FALSE(Access::Wire(*h.Login)) << row.Name;
        EXPECT_EQ(Claim(h), "") << row.Name;
        EXPECT_EQ(Access::AcceptedAccount(*h.Login), row.Accepted ? std::optional(account) : std::nullopt) << row.Name;
        EXPECT_EQ(Access::AcceptedRole(*h.Login), row.Accepted ? std::optional(std::string(Role)) : std::nullopt)
            << row.Name;
    }
}

TEST(DirectFinish, ARefusalKeepsTheEarlierAcceptedIdentity) {
    NativeLoginHarness h(Combined());
    ToRenewedEntry(h);
    ASSERT_FALSE(Claim(h).empty());
    EXPECT_FALSE(h.Login->FinishDirectGameEntry(h.Documents.OriginalAccount(), "100002"));
    EXPECT_EQ(Access::AcceptedRole(*h.Login), Role);
    EXPECT_EQ(Claim(h), "");
}

TEST(DirectFinish, AVoidedLineLeavesTheRunInFlightAlone) {
    NativeLoginHarness h(Combined());
    h.LoginToAuthorization();
    bool polled = false;
    Access::SetCreationWindow(*h.Login, h.Side.Now() + 20);
    Access::SetPoll(*h.Login, h.Side.Now() + 1, [&] { polled = true; });
    EXPECT_FALSE(h.Login->FinishDirectGameEntry(h.Documents.OriginalAccount(), Role));
    EXPECT_FALSE(h.Login->AcceptAccountReply(h.Documents.OriginalAccount(), 7, "", 1, 0));
    EXPECT_EQ(Access::CreationDeadline(*h.Login), h.Side.Now() + 20);
    h.LoginFrame(1);
    EXPECT_TRUE(polled);
}

// --- Ensure and renew.

TEST(EnsureEntry, HandsBackACurrentEntryWithMoreThanTenSecondsLeft) {
    struct Row {
        std::int64_t Left;
        bool Renews;
    };
    for (const Row row : {Row{11, false}, Row{10, true}}) {
        NativeLoginHarness h(Combined());
        h.LoginToReady();
        const std::int64_t expiry = h.Documents.TicketExpiry();
        const std::string line = h.Documents.LoginLine();
        h.SetNow(expiry - row.Left);
        const std::size_t sent = h.Side.Requests().size();
        auto outcome = Ensure(h);
        if (!row.Renews) {
            ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
            EXPECT_EQ(outcome.Expiry(), expiry);
            EXPECT_EQ(outcome.Account(), h.Documents.OriginalAccount());
            EXPECT_EQ(h.Side.Requests().size(), sent);
            EXPECT_EQ(Claim(h), line);
            continue;
        }
        // The token has not expired: no refresh, straight to the combined road,
        // for the identity of the entry since none was accepted yet.
        EXPECT_FALSE(outcome.Done());
        EXPECT_EQ(h.Side.OpenKeys(), std::vector<std::string>{"game_prepare"});
        EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_prepare"));
        EXPECT_EQ(Access::Phase(*h.Login), 4);
        EXPECT_TRUE(Access::Renewing(*h.Login));
        EXPECT_FALSE(Access::Wire(*h.Login));
        h.AnswerAuthorization();
        ExpectRenewed(h, outcome);
        EXPECT_EQ(Access::Phase(*h.Login), 25);
        EXPECT_EQ(h.Sent("refresh"), 0u);
    }
}

TEST(EnsureEntry, RefusesAtOnce) {
    const StepCase rows[] = {
        {"busy", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToReady();
             h.SetNow(h.Documents.TicketExpiry());
             Ensure(h);
         },
         "native_login_busy"},
        {"not initialised", Combined(), [](NativeLoginHarness&) {}, "native_entry_requires_authenticated_role"},
        {"lobby mode", Lobby(), [](NativeLoginHarness& h) { h.LoginToReady(); },
         "native_entry_requires_authenticated_role"},
        {"logged out", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToAcceptedEntry();
             h.Login->Logout(nullptr, nullptr);
         },
         "native_entry_requires_authenticated_role"},
        {"no identity", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToReady();
             Claim(h);
             h.Login->FinishDirectGameEntry(h.Documents.OriginalAccount(), "100002");
         },
         "native_entry_requires_authenticated_role"},
        {"claimed", Combined(),
         [](NativeLoginHarness& h) {
             h.LoginToReady();
             Claim(h);
         },
         "native_entry_already_claimed"},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(row.Settings);
        row.Do(h);
        ExpectRefusedAtOnce(h, Ensure, row.Code, row.Name);
    }
}

TEST(RenewEntry, StartsOverAClaimedLineWithAnAcceptedIdentity) {
    NativeLoginHarness h(Combined());
    ToRenewedEntry(h);

    // The new line is out; only a renewal may replace it now.
    ASSERT_FALSE(Claim(h).empty());
    EXPECT_EQ(Ensure(h).Code(), "native_entry_already_claimed");
    auto renewed = Renew(h);
    EXPECT_FALSE(Access::Wire(*h.Login));
    EXPECT_EQ(h.Side.OpenKeys(), std::vector<std::string>{"game_prepare"});
    h.AnswerAuthorization();
    ExpectRenewed(h, renewed);
    EXPECT_EQ(Claim(h), h.Documents.LoginLine());
}

TEST(RenewEntry, NeedsAnAcceptedIdentity) {
    const std::vector<std::pair<const char*, Step>> rows = {
        {"claimed, never accepted",
         [](NativeLoginHarness& h) {
             h.LoginToReady();
             Claim(h);
         }},
        {"not initialised", [](NativeLoginHarness&) {}},
        {"logged out",
         [](NativeLoginHarness& h) {
             h.LoginToAcceptedEntry();
             h.Login->Logout(nullptr, nullptr);
         }},
    };
    for (const auto& [name, prepare] : rows) {
        NativeLoginHarness h(Combined());
        prepare(h);
        ExpectRefusedAtOnce(h, Renew, "native_renewal_requires_accepted_role", name);
    }
    NativeLoginHarness busy(Combined());
    busy.LoginToAcceptedEntry();
    Renew(busy);
    EXPECT_EQ(Renew(busy).Code(), "native_login_busy");
}

// --- The renewal's refresh and checks.

TEST(Renewal, RefreshesAnExpiredAccessTokenBeforeAuthorising) {
    NativeLoginHarness h(Combined());
    h.LoginToAcceptedEntry();
    h.SetNow(AccessExpiry);
    const int changes = h.SessionChanges();
    auto outcome = Renew(h);
    EXPECT_EQ(Text(h.Side.Last().Payload), Text(RefreshRequest()));
    EXPECT_EQ(Access::Phase(*h.Login), 30);
    EXPECT_EQ(Access::Deadline(*h.Login), h.Side.Now() + 95);
    EXPECT_TRUE(Access::Renewing(*h.Login));

    ASSERT_TRUE(h.AnswerRefresh());
    EXPECT_EQ(h.SessionChanges(), changes + 1);
    EXPECT_EQ(Text(*Access::Session(*h.Login)), Text(h.Documents.RefreshedSession(2)));
    // The game is authorised with the new access token.
    EXPECT_EQ(Access::Phase(*h.Login), 4);
    EXPECT_EQ(h.Side.Last().Payload["accessToken"], NativeDocumentFactory::AccessToken("access-2"));
    h.AnswerAuthorization();
    ExpectRenewed(h, outcome);
    EXPECT_EQ(h.SessionChanges(), changes + 1);
    EXPECT_FALSE(h.Login->CanRetryDirectGameEntry());

    for (const auto& line : h.Side.TraceLines()) {
        EXPECT_EQ(line.find(NativeDocumentFactory::RefreshToken()), std::string::npos) << line;
        EXPECT_EQ(line.find(NativeDocumentFactory::RefreshToken("refresh-2")), std::string::npos) << line;
    }
}

class SeparateRenewal : public testing::TestWithParam<std::string> {};

TEST_P(SeparateRenewal, ChecksConsentsAndOnCnComplianceFirst) {
    NativeLoginHarness h(Separate(GetParam()));
    h.LoginToAcceptedEntry();
    auto outcome = Renew(h);
    EXPECT_EQ(Access::Phase(*h.Login), 31);
    EXPECT_EQ(h.Side.Last().Payload, SessionRequest("consent_status"));
    h.Side.Reply("consent_status", h.Documents.ConsentStatus());
    if (GetParam() == "cn") {
        EXPECT_EQ(Access::Phase(*h.Login), 32);
        EXPECT_EQ(h.Side.Last().Payload, SessionRequest("cn_compliance_status"));
        h.Side.Reply("cn_compliance_status", h.Documents.Compliance(false));
    }
    EXPECT_EQ(Access::Phase(*h.Login), 4);
    EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_context"));
    h.AnswerAuthorization();
    ExpectRenewed(h, outcome);
    EXPECT_EQ(Access::Phase(*h.Login), 8);
    EXPECT_EQ(h.Sent("cn_compliance_status"), GetParam() == "cn" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Markets, SeparateRenewal, testing::Values("cn", "global"));

struct RenewalFailure {
    const char* Name;
    NativeLoginSettings Settings;
    // Runs before the renewal starts, after the accepted entry.
    Step Before;
    // Answers what the renewal asked.
    Step Answer;
    const char* Code;
    bool Kept;
};

void PrintTo(const RenewalFailure& row, std::ostream* out) { *out << row.Name; }

class RenewalFails : public testing::TestWithParam<RenewalFailure> {};

TEST_P(RenewalFails, EndsTheRunWithItsCode) {
    const auto& row = GetParam();
    NativeLoginHarness h(row.Settings);
    h.LoginToAcceptedEntry();
    row.Before(h);
    const std::size_t logouts = h.Sent("logout");
    auto outcome = Renew(h);
    row.Answer(h);
    EXPECT_EQ(outcome.Code(), row.Code);
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_FALSE(Access::Renewing(*h.Login));
    EXPECT_FALSE(Access::Wire(*h.Login));
    EXPECT_EQ(Access::HoldsSession(*h.Login), row.Kept);
    EXPECT_EQ(h.Login->CanRetryDirectGameEntry(), row.Kept);
    EXPECT_EQ(Access::AcceptedRole(*h.Login), row.Kept ? std::optional(std::string(Role)) : std::nullopt);
    EXPECT_EQ(h.Sent("logout"), logouts + (row.Kept ? 0 : 1));
    EXPECT_EQ(h.Sent("game_creation_eligibility"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenewalFails,
    testing::Values(
        RenewalFailure{"refresh not sent", Combined(), ExpireAccess,
                       [](NativeLoginHarness& h) { h.Side.Fail("refresh", "account_refresh_not_sent"); },
                       "account_refresh_not_sent", true},
        RenewalFailure{"refresh timed out", Combined(), ExpireAccess, [](NativeLoginHarness& h) { h.Frame(90); },
                       "native_request_timeout", false},
        RenewalFailure{"refresh without network", Combined(), ExpireAccess,
                       [](NativeLoginHarness& h) { h.Side.Fail("refresh", "account_network_unavailable"); },
                       "account_network_unavailable", false},
        RenewalFailure{"refresh unanswered", Combined(), ExpireAccess, [](NativeLoginHarness& h) { h.LoginFrame(95); },
                       "native_login_timeout", false},
        RenewalFailure{"refresh of another session", Combined(), ExpireAccess,
                       [](NativeLoginHarness& h) {
                           h.Side.Reply("refresh",
                                        Set("/session/id", NativeTestIds::Make(9)).On(h.Documents.RefreshedSession(2)));
                       },
                       "native_refresh_binding_invalid", false},
        RenewalFailure{"no usable refresh token", Combined(),
                       [](NativeLoginHarness& h) {
                           HeldSession(Set("/refresh_token", "tlxrt_short"))(h);
                           ExpireAccess(h);
                       },
                       Nothing, "native_refresh_invalid", false},
        RenewalFailure{"access expiry not strict", Combined(),
                       HeldSession(Set("/access_expires_at", "2030-03-17 18:46:40Z")), Nothing,
                       "native_account_session_invalid", false},
        RenewalFailure{"session closed", Combined(), HeldSession(Set("/session/status", "closed")), Nothing,
                       "native_account_session_invalid", false},
        RenewalFailure{"role would be created", Combined(), Nothing,
                       [](NativeLoginHarness& h) { h.Side.Reply("game_prepare", h.Documents.Preparation(false)); },
                       "native_preparation_invalid", false},
        RenewalFailure{"preparation unavailable", Combined(), Nothing,
                       [](NativeLoginHarness& h) { h.Side.Fail("game_prepare", "account_http_503"); },
                       "account_http_503", true},
        RenewalFailure{
            "consent withdrawn", Separate(), Nothing,
            [](NativeLoginHarness& h) { h.Side.Reply("consent_status", h.Documents.ConsentStatus(true, false)); },
            "native_consent_document_changed", false},
        RenewalFailure{"consent status malformed", Separate(), Nothing,
                       [](NativeLoginHarness& h) {
                           h.Side.Reply("consent_status", Remove("/scope").On(h.Documents.ConsentStatus()));
                       },
                       "native_consent_document_changed", false},
        RenewalFailure{"consent status failed", Separate(), Nothing,
                       [](NativeLoginHarness& h) { h.Side.Fail("consent_status", "account_http_500"); },
                       "account_http_500", false},
        RenewalFailure{"compliance not verified", Separate(), Nothing,
                       [](NativeLoginHarness& h) {
                           h.Side.Reply("consent_status", h.Documents.ConsentStatus());
                           h.Side.Reply("cn_compliance_status",
                                        Set("/real_name_verified", false).On(h.Documents.Compliance()));
                       },
                       "native_compliance_invalid", false},
        RenewalFailure{"compliance failed", Separate(), Nothing,
                       [](NativeLoginHarness& h) {
                           h.Side.Reply("consent_status", h.Documents.ConsentStatus());
                           h.Side.Fail("cn_compliance_status", "account_network_unavailable");
                       },
                       "account_network_unavailable", false}),
    [](const auto& info) {
        return EditTestName(JsonEdit{info.param.Name, nullptr}, info.index);
    });

TEST(Renewal, ReadsANineDigitFractionOfTheAccessExpiry) {
    NativeLoginHarness h(Combined());
    h.LoginToAcceptedEntry();
    HeldSession(Set("/access_expires_at", "2030-03-17T18:46:40.123456789Z"))(h);
    auto outcome = Renew(h);
    EXPECT_EQ(h.Side.OpenKeys(), std::vector<std::string>{"game_prepare"});
    h.AnswerAuthorization();
    ExpectRenewed(h, outcome);
}

TEST(Renewal, AnotherIdentityGivesTheSessionUp) {
    struct Row {
        const char* Name;
        std::string Account;
        std::string RoleId;
    };
    NativeDocumentFactory d = NativeLoginHarness(Combined()).Documents;
    const Row rows[] = {
        {"another role", d.OriginalAccount(), "100002"},
        {"another account", d.RegionalAccount(), std::string(Role)},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(Combined());
        h.LoginToAcceptedEntry();
        auto outcome = Renew(h);
        Json preparation = h.Documents.Preparation();
        preparation["role"] = h.Documents.RoleProofFor(row.Account, row.RoleId);
        preparation["ticket"] = h.Documents.TicketDataFor(row.Account);
        h.Side.Reply("game_prepare", preparation);

        EXPECT_EQ(outcome.Code(), "native_renewal_role_changed") << row.Name;
        EXPECT_EQ(outcome.Calls(), 1) << row.Name;
        // The logout goes out with the session's own token.
        EXPECT_EQ(h.Side.Last().Payload, SessionRequest("logout")) << row.Name;
        EXPECT_FALSE(Access::HoldsSession(*h.Login)) << row.Name;
        EXPECT_FALSE(Access::Wire(*h.Login)) << row.Name;
        EXPECT_FALSE(Access::AcceptedAccount(*h.Login)) << row.Name;
        EXPECT_FALSE(Access::Renewing(*h.Login)) << row.Name;
        EXPECT_EQ(Claim(h), "") << row.Name;
        EXPECT_EQ(Renew(h).Code(), "native_renewal_requires_accepted_role") << row.Name;
    }
}

}  // namespace
}  // namespace Tessaforge
