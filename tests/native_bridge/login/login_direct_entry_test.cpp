// The login line after an authorisation: its hand-out and the game server's
// answer, the next entry (the current one, or a renewal with its refresh,
// consents, compliance and the same identity), the refresh for payments, the
// logout, and the lobby mode.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeLoginHarness.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using Access = NativeTolvexTcpLoginTestAccess;
using Step = std::function<void(NativeLoginHarness&)>;

constexpr std::string_view Role = NativeDocumentFactory::RoleId;
constexpr std::int64_t Start = NativeDocumentFactory::DefaultNow;
// Documents.Session()'s access token lapses an hour after it was issued.
constexpr std::int64_t AccessExpiry = Start + 3600;

std::string Text(const Json& value) { return CompactJson::Write(value); }

NativeLoginSettings Combined() { return NativeLoginSettings::Bridge(true); }
// Direct mode on the separate road (as the bridge's machine when the
// activity cannot create CN roles): the renewal checks consents and
// compliance itself.
NativeLoginSettings Separate(std::string market = "cn") {
    NativeLoginSettings settings;
    settings.Market = std::move(market);
    settings.AllowPostLoginConsentUi = false;
    return settings;
}
NativeLoginSettings Lobby() {
    NativeLoginSettings settings;
    settings.DirectGame = false;
    return settings;
}

std::string Claim(NativeLoginHarness& h, std::int32_t realm = 1) {
    return h.Login->ClaimDirectGameEntry(h.Documents.OriginalAccount(), realm);
}

NativeLoginOutcome Renew(NativeLoginHarness& h) {
    NativeLoginOutcome outcome;
    h.Login->RenewDirectGameEntry(outcome.Ready(), outcome.Failure());
    return outcome;
}

NativeLoginOutcome Ensure(NativeLoginHarness& h) {
    NativeLoginOutcome outcome;
    h.Login->EnsureDirectGameEntry(outcome.Ready(), outcome.Failure());
    return outcome;
}

NativeLoginOutcome Refresh(NativeLoginHarness& h, std::int64_t minimum = 90) {
    NativeLoginOutcome outcome;
    h.Login->EnsureFreshAccountSession(minimum, outcome.Success(), outcome.Failure());
    return outcome;
}

NativeLoginOutcome Logout(NativeLoginHarness& h) {
    NativeLoginOutcome outcome;
    h.Login->Logout(outcome.Success(), outcome.Failure());
    return outcome;
}

// The "refresh" the login sends for a session with `refreshToken`.
Json RefreshRequest(const std::string& refreshToken = NativeDocumentFactory::RefreshToken()) {
    return Json{{"operation", "refresh"}, {"body", {{"refresh_token", refreshToken}}}, {"accessToken", ""}};
}

using Operation = std::function<NativeLoginOutcome(NativeLoginHarness&)>;

// A row of the tables below: a login built with `Settings`, brought along
// by `Do`, and what the operation under test ends with (the code, and
// whether the session survived).
struct StepCase {
    const char* Name;
    NativeLoginSettings Settings;
    Step Do;
    const char* Code;
    bool Kept = false;
};

// `operation` refused at once with `code`: one callback, nothing sent, no
// run started.
void ExpectRefusedAtOnce(NativeLoginHarness& h, const Operation& operation, const std::string& code,
                         const std::string& name) {
    const std::size_t sent = h.Side.Requests().size();
    const std::int32_t epoch = Access::Epoch(*h.Login);
    auto outcome = operation(h);
    EXPECT_EQ(outcome.Code(), code) << name;
    EXPECT_EQ(outcome.Calls(), 1) << name;
    EXPECT_EQ(h.Side.Requests().size(), sent) << name;
    EXPECT_EQ(Access::Epoch(*h.Login), epoch) << name;
}

// A renewal that came back with the entry it was meant to produce.
void ExpectRenewed(const NativeLoginHarness& h, const NativeLoginOutcome& outcome) {
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(outcome.Account(), h.Documents.OriginalAccount());
    EXPECT_EQ(outcome.ServerNumber(), 1);
    EXPECT_EQ(outcome.Expiry(), h.Documents.TicketExpiry());
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_FALSE(Access::Renewing(*h.Login));
    EXPECT_TRUE(h.Login->CurrentEntry());
    EXPECT_EQ(Access::AcceptedAccount(*h.Login), h.Documents.OriginalAccount());
    EXPECT_EQ(Access::AcceptedRole(*h.Login), Role);
}

// An accepted entry and then the next one: the login holds an accepted
// identity and a current entry that nobody has claimed yet.
void ToRenewedEntry(NativeLoginHarness& h) {
    h.LoginToAcceptedEntry();
    auto renewed = Ensure(h);
    h.AnswerRenewal();
    ExpectRenewed(h, renewed);
}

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

void ExpireAccess(NativeLoginHarness& h) { h.SetNow(AccessExpiry); }
void Nothing(NativeLoginHarness&) {}
// Replaces the held session by an edited copy.
Step HeldSession(JsonEdit edit) {
    return [edit](NativeLoginHarness& h) { Access::SetSession(*h.Login, edit.On(*Access::Session(*h.Login))); };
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

// --- Lobby mode.

TEST(LobbyEntry, RunsFromTheLobbyToTheGameServer) {
    NativeLoginHarness h(Lobby());
    h.LoginToReady();
    const std::string account = h.Documents.OriginalAccount();
    const std::string line = h.Documents.LoginLine();
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 0), "");
    EXPECT_EQ(h.Login->ClaimDirectGameEntry(account, 1), "");
    EXPECT_EQ(h.Login->ClaimLobbyEntry(), line);
    EXPECT_EQ(h.Login->ClaimLobbyEntry(), "");
    EXPECT_TRUE(h.Login->AcceptAccountReply(account, 7, "", 42, 0));
    // The game server's claim needs the check code of that very reply.
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 41), "");
    EXPECT_EQ(h.Login->ClaimGameEntry(2, 42), "");
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 42), line);
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 42), "");
    EXPECT_TRUE(h.Login->FinishGameEntry(Role, 0));
    EXPECT_FALSE(Access::Wire(*h.Login));
    EXPECT_FALSE(Access::AcceptedAccount(*h.Login));
}

TEST(LobbyEntry, ARefusedAccountReplyVoidsTheLine) {
    struct Row {
        const char* Name;
        std::int32_t Type;
        std::optional<std::string_view> Token;
        std::int64_t Code;
        std::int32_t LastRealm;
        bool Accepted;
    };
    const Row rows[] = {
        {"last realm 0", 7, "", 42, 0, true},   {"last realm this one", 7, "", 42, 1, true},
        {"type 6", 6, "", 42, 0, false},        {"null token", 7, std::nullopt, 42, 0, false},
        {"a token", 7, "t", 42, 0, false},      {"code 0", 7, "", 0, 0, false},
        {"negative code", 7, "", -5, 0, false}, {"last realm 2", 7, "", 42, 2, false},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(Lobby());
        h.LoginToReady();
        ASSERT_FALSE(h.Login->ClaimLobbyEntry().empty());
        const std::string account = h.Documents.OriginalAccount();
        EXPECT_EQ(h.Login->AcceptAccountReply(account, row.Type, row.Token, row.Code, row.LastRealm), row.Accepted)
            << row.Name;
        EXPECT_EQ(h.Login->CurrentEntry(), row.Accepted) << row.Name;
        if (row.Accepted) {
            // Only once.
            EXPECT_FALSE(h.Login->AcceptAccountReply(account, row.Type, row.Token, row.Code, row.LastRealm))
                << row.Name;
            EXPECT_FALSE(h.Login->CurrentEntry()) << row.Name;
        }
    }
    // For another account, and before the lobby had the line.
    NativeLoginHarness other(Lobby());
    other.LoginToReady();
    other.Login->ClaimLobbyEntry();
    EXPECT_FALSE(other.Login->AcceptAccountReply("2088000000000002", 7, "", 42, 0));
    NativeLoginHarness early(Lobby());
    early.LoginToReady();
    EXPECT_FALSE(early.Login->AcceptAccountReply(early.Documents.OriginalAccount(), 7, "", 42, 0));
    EXPECT_EQ(early.Login->ClaimLobbyEntry(), "");
}

TEST(LobbyEntry, TheGameServersAnswerSpendsTheLine) {
    struct Row {
        const char* Name;
        bool Claimed;
        std::string RoleId;
        std::int32_t Result;
        bool Accepted;
    };
    const Row rows[] = {
        {"accepted", true, std::string(Role), 0, true},
        {"refused", true, std::string(Role), 1, false},
        {"another role", true, "100002", 0, false},
        {"not claimed", false, std::string(Role), 0, false},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h(Lobby());
        h.LoginToReady();
        h.Login->ClaimLobbyEntry();
        ASSERT_TRUE(h.Login->AcceptAccountReply(h.Documents.OriginalAccount(), 7, "", 42, 0));
        if (row.Claimed) {
            ASSERT_FALSE(h.Login->ClaimGameEntry(1, 42).empty());
        }
        EXPECT_EQ(h.Login->FinishGameEntry(row.RoleId, row.Result), row.Accepted) << row.Name;
        EXPECT_FALSE(Access::Wire(*h.Login)) << row.Name;
    }
}

TEST(LobbyEntry, ADirectLoginRefusesEveryLobbyStep) {
    NativeLoginHarness h(Combined());
    h.LoginToReady();
    const std::string account = h.Documents.OriginalAccount();
    EXPECT_EQ(h.Login->ClaimLobbyEntry(), "");
    EXPECT_EQ(h.Login->ClaimGameEntry(1, 0), "");
    EXPECT_TRUE(h.Login->CurrentEntry());
    EXPECT_FALSE(h.Login->AcceptAccountReply(account, 7, "", 42, 0));
    EXPECT_FALSE(h.Login->CurrentEntry());

    NativeLoginHarness finish(Combined());
    finish.LoginToReady();
    EXPECT_FALSE(finish.Login->FinishGameEntry(Role, 0));
    EXPECT_FALSE(finish.Login->CurrentEntry());
}

}  // namespace
}  // namespace Tessaforge
