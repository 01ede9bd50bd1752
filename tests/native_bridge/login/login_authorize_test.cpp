// The game authorisation on the separate road ("game_context", "game_role",
// "game_policy", "game_authorize"), the login line, and the authorisation of
// a session the caller already holds.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "native_bridge/login/NativeLoginLine.h"
#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeLoginHarness.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using Access = NativeTolvexTcpLoginTestAccess;
using Keys = std::vector<std::string>;

// Thirty characters, which the size checks of the login line at the end rely on.
constexpr const char* Sign = "0123456789ABCDEF0123456789ABCD";

// Comparing the written text makes a check strict to the byte, and a failure prints both documents
// in readable form.
std::string Text(const Json& value) { return CompactJson::Write(value); }

// No trace line of the channel carries the token or the login line.
void ExpectNoSecretsTraced(const NativeLoginHarness& h) {
    // Empty until a ticket has been accepted, so the search for the whole line is made only when
    // there is one.
    const auto wire = Access::Wire(*h.Login);
    for (const auto& line : h.Side.TraceLines()) {
        EXPECT_EQ(line.find(NativeDocumentFactory::AccessToken()), std::string::npos) << line;
        if (wire) {
            EXPECT_EQ(line.find(*wire), std::string::npos) << line;
        }
        // Searched for on its own as well, so a trace that shows just the signature and not the
        // full line is still caught.
        EXPECT_EQ(line.find(Sign), std::string::npos) << line;
    }
}

// --- The whole road.

class SeparateRoad : public testing::TestWithParam<std::string> {};

// Answers one request at a time and checks the phase and the next payload in between. Each "game_"
// request is sent only after the one before it was answered, and the phase moves from 4 to 8 along
// the way.
TEST_P(SeparateRoad, RunsFromLoginToReady) {
    NativeLoginHarness h(NativeLoginSettings{.Market = GetParam()});
    const NativeDocumentFactory& d = h.Documents;
    const std::string account = d.OriginalAccount();
    auto outcome = h.LoginToAuthorization();
    EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_context"));

    h.Side.Reply("game_context", d.Context());
    EXPECT_EQ(Access::Phase(*h.Login), 5);
    EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_role"));

    // Kept in a variable because its grant has to turn up again, unchanged, in the
    // "game_authorize" request.
    const Json role = d.RoleProofFor(account);
    h.Side.Reply("game_role", role);
    EXPECT_EQ(Access::Phase(*h.Login), 6);
    EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_policy"));

    h.Side.Reply("game_policy", d.PolicyProof());
    EXPECT_EQ(Access::Phase(*h.Login), 7);
    // The grants go back exactly as the service signed them.
    Json authorize = GameServerBody();
    authorize["role_grant"] = role["role_grant"];
    authorize["policy_grant"] = d.PolicyProof()["policy_grant"];
    EXPECT_EQ(Text(h.Side.Last().Payload), Text(GameRequest("game_authorize", authorize)));
    // All the grants are in hand here, but the caller is told nothing before the ticket itself has
    // arrived.
    EXPECT_FALSE(outcome.Done());

    h.Side.Reply("game_authorize", d.TicketDataFor(account));
    // An ASSERT, because the account, server number and expiry below mean something only after a
    // success.
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(outcome.Account(), account);
    EXPECT_EQ(outcome.ServerNumber(), 1);
    EXPECT_EQ(outcome.Expiry(), d.TicketExpiry());

    EXPECT_EQ(Access::Phase(*h.Login), 8);
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_EQ(h.Login->OriginalAccount(), account);
    EXPECT_EQ(Access::Role(*h.Login), NativeDocumentFactory::RoleId);
    // The line joins the server number 1, the ticket's expiry 1899999990 and the signature with
    // colons behind the "tolvex1" mark.
    EXPECT_EQ(Access::Wire(*h.Login), std::string("tolvex1:1:1899999990:") + Sign);
    // Stops the test here if no ticket was kept, since the next line dereferences the optional.
    ASSERT_TRUE(Access::PreparedTicket(*h.Login));
    EXPECT_EQ(Text(*Access::PreparedTicket(*h.Login)), Text(d.LoginTicketFor(account)));
    // A success keeps the session and sends no logout, the opposite of what the failure cases
    // further down expect.
    EXPECT_TRUE(Access::HoldsSession(*h.Login));
    EXPECT_EQ(h.Sent("logout"), 0u);

    // The full list in order, so a repeated, missing or swapped request fails. On cn the
    // compliance screen stands between the consent status and "game_context", which makes nine
    // keys against eight on global.
    Keys expected = {"consent.present", "sdk.init", "account.present_login", "consent_status"};
    if (GetParam() == "cn") expected.push_back("account.present_compliance");
    for (const char* key : {"game_context", "game_role", "game_policy", "game_authorize"}) expected.push_back(key);
    EXPECT_EQ(h.Side.Keys(), expected);
    ExpectNoSecretsTraced(h);

    // The entry is current until its ticket expires.
    EXPECT_TRUE(h.Login->CurrentEntry());
    // The expiry itself is already too late: the entry is current one second before it and no
    // longer current at it.
    h.SetNow(d.TicketExpiry() - 1);
    EXPECT_TRUE(h.Login->CurrentEntry());
    h.SetNow(d.TicketExpiry());
    EXPECT_FALSE(h.Login->CurrentEntry());
}

INSTANTIATE_TEST_SUITE_P(Markets, SeparateRoad, testing::Values("cn", "global"));

// --- How each step ends a run.

struct StepCase {
    const char* Name;
    const char* Key;  // the step answered with Answer; the ones before it get valid documents
    // A function and not a finished answer, so the document is made while the test runs, from the
    // factory of that test's own harness.
    std::function<NativeAnswer(const NativeDocumentFactory&)> Answer;
    std::string Code;
    // Runs when the step's request is open and before it is answered, for rows in which something
    // changes during the wait.
    std::function<void(NativeLoginHarness&)> Before = nullptr;
};

// Lets GoogleTest name the row in its messages instead of dumping the bytes of the struct and its
// function objects.
void PrintTo(const StepCase& row, std::ostream* out) { *out << row.Name; }

class SeparateRoadFailure : public testing::TestWithParam<StepCase> {};

// Whatever step fails, the end is the same: one callback with the row's code, no login line, no
// account, and the session logged out.
TEST_P(SeparateRoadFailure, EndsTheRunWithItsCode) {
    const StepCase& row = GetParam();
    NativeLoginHarness h;
    const std::string account = h.Documents.OriginalAccount();
    auto outcome = h.LoginToAuthorization();
    // Gives valid answers until the row's step is waiting. It also stops when there is no step
    // left to answer, and the ASSERT_NE below then reports a key that was never reached instead of
    // looping for ever.
    while (!h.Side.Oldest(row.Key) && h.AnswerAuthorizationStep()) {
    }
    // A run that ended on the way would have failed for a reason other than the row's, so the test
    // stops before it answers anything.
    ASSERT_FALSE(outcome.Done()) << outcome.Code();
    ASSERT_NE(h.Side.Oldest(row.Key), nullptr) << "the run never reached " << row.Key;
    if (row.Before) row.Before(h);
    h.Side.Answer(row.Key, row.Answer(h.Documents));

    EXPECT_EQ(outcome.Code(), row.Code);
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_FALSE(Access::Wire(*h.Login));
    EXPECT_EQ(h.Login->OriginalAccount(), "");
    // The separate road never keeps a session: it is logged out.
    EXPECT_FALSE(Access::HoldsSession(*h.Login));
    EXPECT_EQ(h.Sent("logout"), 1u);
    // The logout is the only request still open, so the failed run has not gone on to a further
    // step.
    EXPECT_EQ(h.Side.OpenKeys(), Keys{"logout"});
}

// Shortens the rows below, which mostly wrap one edited document in a successful reply.
NativeAnswer Reply(Json data) { return NativeAnswer::Reply(std::move(data)); }

// A document that does not fit the run gets the code of its own step, while an error from the
// channel is handed on unchanged, whichever step it hits. The policy proof given as the answer to
// "game_role" is valid in itself and is refused for being the wrong kind.
INSTANTIATE_TEST_SUITE_P(
    Steps, SeparateRoadFailure,
    testing::Values(
        StepCase{"context_of_another_market", "game_context",
                 [](const auto& d) { return Reply(Set("/market", "global").On(d.Context())); },
                 "native_context_invalid"},
        StepCase{"context_of_another_generation", "game_context",
                 [](const auto& d) { return Reply(Set("/session_generation", 2).On(d.Context())); },
                 "native_context_invalid"},
        StepCase{"context_not_ok", "game_context",
                 [](const auto& d) {
                     // The data is valid and the status is 200, so the false "ok" alone has to be
                     // enough to refuse the answer.
                     return NativeAnswer::ReplyBody(Json{{"ok", false}, {"data", d.Context()}}, 200);
                 },
                 "native_context_invalid"},
        StepCase{"context_error", "game_context", [](const auto&) { return NativeAnswer::Error("account_http_503"); },
                 "account_http_503"},
        StepCase{"role_of_another_context", "game_role",
                 [](const auto& d) {
                     // The payload is edited before the grant is built around it. The proof is
                     // therefore well formed, and only its server number 2 disagrees with the 1
                     // this run is for.
                     Json payload = Set("/server_number", 2).On(d.RolePayloadFor(d.OriginalAccount()));
                     return Reply(NativeDocumentFactory::Proof("role", NativeDocumentFactory::Grant(payload)));
                 },
                 "native_original_role_invalid"},
        StepCase{"role_with_a_policy_grant", "game_role", [](const auto& d) { return Reply(d.PolicyProof()); },
                 "native_original_role_invalid"},
        StepCase{"role_error", "game_role",
                 [](const auto&) { return NativeAnswer::Error("account_network_unavailable"); },
                 "account_network_unavailable"},
        StepCase{"policy_terms_not_accepted", "game_policy",
                 [](const auto& d) {
                     // Edited inside the grant, like the role above, so the refusal comes from
                     // what the policy says and not from a damaged proof.
                     Json payload = Set("/terms_accepted", false).On(d.PolicyPayload());
                     return Reply(NativeDocumentFactory::Proof("policy", NativeDocumentFactory::Grant(payload)));
                 },
                 "native_policy_invalid"},
        StepCase{"policy_error", "game_policy", [](const auto&) { return NativeAnswer::Error("account_http_429"); },
                 "account_http_429"},
        StepCase{"ticket_for_another_account", "game_authorize",
                 [](const auto& d) { return Reply(d.TicketDataFor("2088000000000002")); }, "native_ticket_invalid"},
        StepCase{"ticket_without_gameplay", "game_authorize",
                 [](const auto& d) {
                     // The account and the rest of the ticket are right; a ticket that does not
                     // authorise gameplay is refused all the same.
                     return Reply(Set("/gameplay_authorized", false).On(d.TicketDataFor(d.OriginalAccount())));
                 },
                 "native_ticket_invalid"},
        // The access token ran out while the game side was being asked.
        StepCase{"ticket_after_the_session_lapsed", "game_authorize",
                 [](const auto& d) { return Reply(d.TicketDataFor(d.OriginalAccount())); }, "native_ticket_invalid",
                 [](NativeLoginHarness& h) { h.SetNow(h.Now() + 3600); }},
        StepCase{"ticket_error", "game_authorize", [](const auto&) { return NativeAnswer::Error("account_http_401"); },
                 "account_http_401"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- The original account and role.

struct AccountCase {
    // Decides which form of account is accepted: the same text can be valid on one market and
    // refused on the other.
    const char* Market;
    // "tolvex_c_" and "tolvex_g_" alone stand for that prefix + the regional identity.
    std::string Account;
    // Kept as text, so the rows can hold values that fit no integer type, or that carry a sign or
    // a blank.
    std::string Role;
    bool Accepted;
};

// The table below gives its rows no names, so GoogleTest only numbers them and this text tells
// which row failed.
void PrintTo(const AccountCase& row, std::ostream* out) {
    *out << row.Market << " " << row.Account << " role " << row.Role;
}

class OriginalAccountForm : public testing::TestWithParam<AccountCase> {};

// The account and the role arrive together in the role grant, and one bad value of either kind
// refuses the whole grant.
TEST_P(OriginalAccountForm, DecidesWhetherTheRoleGrantIsTaken) {
    const AccountCase& row = GetParam();
    NativeLoginHarness h(NativeLoginSettings{.Market = row.Market});
    const NativeDocumentFactory& d = h.Documents;
    // Only the two bare prefixes are completed with the regional identity. Any other account is
    // used exactly as the row has it.
    const bool regional = row.Account == "tolvex_c_" || row.Account == "tolvex_g_";
    const std::string account = regional ? row.Account + NativeTestIds::RegionalIdentity : row.Account;
    auto outcome = h.LoginToAuthorization();
    h.Side.Reply("game_context", d.Context());
    h.Side.Reply("game_role", d.RoleProofFor(account, row.Role));
    if (!row.Accepted) {
        EXPECT_EQ(outcome.Code(), "native_original_role_invalid");
        // The form is judged as soon as the role reply arrives, so an account that is refused
        // never gets as far as the policy request.
        EXPECT_EQ(h.Sent("game_policy"), 0u);
        return;
    }
    h.Side.Reply("game_policy", d.PolicyProof());
    h.Side.Reply("game_authorize", d.TicketDataFor(account));
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(outcome.Account(), account);
    // The role is held exactly as the grant spelled it, up to the largest value in the table.
    EXPECT_EQ(Access::Role(*h.Login), row.Role);
}

// On cn an account is a decimal number from 1 to 18446744073709551615, the largest unsigned 64-bit
// value; one more, zero or a leading zero is refused. A role goes from 1 to 9223372036854775807,
// the largest signed 64-bit value, without a sign or a blank. On global the account must have the
// "tolvex_g_" prefix, and a plain number is refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, OriginalAccountForm,
    testing::Values(AccountCase{"cn", "1", "1", true}, AccountCase{"cn", "18446744073709551615", "100001", true},
                    AccountCase{"cn", "18446744073709551616", "100001", false}, AccountCase{"cn", "0", "100001", false},
                    AccountCase{"cn", "02088", "100001", false},
                    // The separate road knows only numeric accounts on "cn".
                    AccountCase{"cn", "tolvex_c_", "100001", false}, AccountCase{"cn", "tolvex_g_", "100001", false},
                    AccountCase{"cn", "2088", "9223372036854775807", true},
                    AccountCase{"cn", "2088", "9223372036854775808", false}, AccountCase{"cn", "2088", "0", false},
                    AccountCase{"cn", "2088", "-1", false}, AccountCase{"cn", "2088", "+1", false},
                    AccountCase{"cn", "2088", " 1", false}, AccountCase{"global", "tolvex_g_", "100001", true},
                    AccountCase{"global", "2088000000000001", "100001", false},
                    AccountCase{"global", "tolvex_c_", "100001", false}));

// --- Stale replies.

TEST(SeparateRoadStale, APolicyReplyAfterACancelDoesNothing) {
    NativeLoginHarness h;
    auto outcome = h.LoginToAuthorization();
    h.Side.Reply("game_context", h.Documents.Context());
    h.Side.Reply("game_role", h.Documents.RoleProofFor(h.Documents.OriginalAccount()));
    // Copied by value, because the request is answered after the cancel, when it need no longer be
    // among the open ones.
    const NativeRequest policy = *h.Side.Oldest("game_policy");
    h.Login->Cancel();
    // Taken after the cancel, like the count of requests below, so that whatever the cancel itself
    // changed or sent is not put down to the late reply.
    const auto epoch = Access::Epoch(*h.Login);
    const auto sent = h.Side.Requests().size();
    h.Side.AnswerRequest(policy, NativeAnswer::Reply(h.Documents.PolicyProof()));
    EXPECT_EQ(h.Side.Requests().size(), sent);
    EXPECT_EQ(Access::Epoch(*h.Login), epoch);
    // Phase 6 is where the policy was asked for. A reply that was still taken would have moved it
    // to 7 and sent "game_authorize".
    EXPECT_EQ(Access::Phase(*h.Login), 6);
    EXPECT_FALSE(Access::Busy(*h.Login));
    // Neither the cancel nor the late reply calls back; a cancelled run ends in silence.
    EXPECT_FALSE(outcome.Done());
}

// --- A session the caller holds.

TEST(AuthorizeAccountSession, RefusesAtOnceWhileBusyOrWithAnInvalidSession) {
    NativeLoginHarness h;
    auto login = h.LoginToAuthorization();
    const auto sent = h.Side.Requests().size();
    NativeLoginOutcome busy;
    // The session handed over is valid, so the refusal can only come from the run that is already
    // open.
    h.Login->AuthorizeAccountSession(h.Documents.Session(), true, busy.TicketReady(), busy.Failure());
    EXPECT_EQ(busy.Code(), "native_login_busy");
    EXPECT_EQ(h.Side.Requests().size(), sent);
    EXPECT_FALSE(login.Done());

    // A second harness with no run open, so that the busy check cannot hide the check of the
    // session.
    NativeLoginHarness idle;
    NativeLoginOutcome invalid;
    const Json lapsed =
        Set("/access_expires_at", NativeDocumentFactory::Rfc3339(idle.Now())).On(idle.Documents.Session());
    idle.Login->AuthorizeAccountSession(lapsed, true, invalid.TicketReady(), invalid.Failure());
    // The expiry equals the current second, which already counts as lapsed. The session is refused
    // before it is stored, so no change is announced and no request goes out.
    EXPECT_EQ(invalid.Code(), "native_account_session_invalid");
    EXPECT_TRUE(idle.Side.Requests().empty());
    EXPECT_EQ(idle.SessionChanges(), 0);
    EXPECT_FALSE(Access::Busy(*idle.Login));
    EXPECT_FALSE(Access::HoldsSession(*idle.Login));
}

TEST(AuthorizeAccountSession, HandsBackTheTicketAndLeavesNoLineToClaim) {
    // There is no Initialize here: authorising a session the caller brings works on a login that
    // was never initialised.
    NativeLoginHarness h;
    Json session = h.Documents.Session();
    NativeLoginOutcome outcome;
    h.Login->AuthorizeAccountSession(session, true, outcome.TicketReady(), outcome.Failure());
    // Changed while the run is still open. The last check of this test would find this text if the
    // login shared the caller's document.
    session["access_token"] = "changed by the caller";
    EXPECT_EQ(h.SessionChanges(), 1);
    // The run begins at phase 4 with "game_context", past the login, consent and compliance steps.
    EXPECT_EQ(Access::Phase(*h.Login), 4);
    EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_context"));

    h.AnswerAuthorization();
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(outcome.Calls(), 1);
    // The ticket goes to the caller through the callback, in the same form that the whole road
    // keeps as its prepared ticket.
    EXPECT_EQ(Text(outcome.Ticket()), Text(h.Documents.LoginTicketFor(h.Documents.OriginalAccount())));
    EXPECT_EQ(outcome.Expiry(), h.Documents.TicketExpiry());
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_FALSE(Access::Renewing(*h.Login));
    // Unlike a login, this run leaves no line, ticket or account behind, so there is no current
    // entry afterwards. The session is the one thing it keeps.
    EXPECT_FALSE(Access::Wire(*h.Login));
    EXPECT_FALSE(Access::PreparedTicket(*h.Login));
    EXPECT_FALSE(h.Login->CurrentEntry());
    EXPECT_EQ(h.Login->OriginalAccount(), "");
    // The login holds its own copy of the session, not the caller's.
    EXPECT_EQ(h.Login->AccountSessionSnapshot()["access_token"], NativeDocumentFactory::AccessToken());
}

// The same checks apply as in a login: the account "0" is refused at the role step and reported
// once through the caller's failure callback.
TEST(AuthorizeAccountSession, FailuresOfTheRunReachTheCaller) {
    NativeLoginHarness h;
    NativeLoginOutcome outcome;
    h.Login->AuthorizeAccountSession(h.Documents.Session(), true, outcome.TicketReady(), outcome.Failure());
    h.Side.Reply("game_context", h.Documents.Context());
    h.Side.Reply("game_role", h.Documents.RoleProofFor("0"));
    EXPECT_EQ(outcome.Code(), "native_original_role_invalid");
    EXPECT_EQ(outcome.Calls(), 1);
    // The session is logged out after a failure even though the caller supplied it.
    EXPECT_EQ(h.Sent("logout"), 1u);
}

// --- The login line.

TEST(LoginLine, HasItsExactFormAndAtMostEightyBytes) {
    using NativeLoginLine::Build;
    EXPECT_EQ(Build(1, 1899999990, Sign), std::string("tolvex1:1:1899999990:") + Sign);
    // The mark, server number, expiry and three colons take 7 + 5 + 10 + 3 = 25 bytes, and the 30
    // of the signature make 55. Even with a five-digit server number and the largest unsigned
    // 32-bit expiry the line stays well below the limit.
    EXPECT_EQ(Build(32767, 4294967295, Sign)->size(), 55u);
    // Build only formats: a negative server number and an expiry of 0 are written as they are, so
    // their ranges have to be checked before it is called.
    EXPECT_EQ(Build(-7, 0, "X"), "tolvex1:-7:0:X");

    // "tolvex1:1:1899999990:" is 21 bytes.
    const auto at80 = Build(1, 1899999990, std::string(59, 'A'));
    // 21 + 59 = 80 bytes is the longest line that is still built. The ASSERT guards the optional
    // that the next line dereferences.
    ASSERT_TRUE(at80);
    EXPECT_EQ(at80->size(), 80u);
    // One character more makes 81 bytes. The result is then empty; the line is not cut to fit.
    EXPECT_FALSE(Build(1, 1899999990, std::string(60, 'A')));
    // One byte per character: a character outside ASCII cannot be sent.
    EXPECT_FALSE(Build(1, 1899999990, "\xC3\xA9"));
}

}  // namespace
}  // namespace Tessaforge
