// The combined preparation ("game_prepare"), the native road and the
// creation of the first role with its poll and its window.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <date/date.h>

#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeLoginHarness.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using Access = NativeTolvexTcpLoginTestAccess;
using Keys = std::vector<std::string>;

constexpr const char* Line = "tolvex1:1:1899999990:0123456789ABCDEF0123456789ABCD";

std::string Text(const Json& value) { return CompactJson::Write(value); }

// The machine the bridge builds when the activity supports CN creation.
NativeLoginSettings Combined() { return NativeLoginSettings::Bridge(true); }
// Creation allowed without the combined request: the native road on "cn".
NativeLoginSettings NativeCn() { return NativeLoginSettings{.AllowCnCreation = true, .CombineCnLogin = false}; }
NativeLoginSettings NativeGlobal() { return NativeLoginSettings{.Market = "global", .ForGlobalNewAccounts = true}; }

// A combined login whose account has no role yet, up to the open
// "game_creation_eligibility" request.
NativeLoginOutcome ToEligibility(NativeLoginHarness& h) {
    auto outcome = h.LoginToAuthorization();
    h.Side.Reply("game_prepare", h.Documents.Preparation(false));
    EXPECT_NE(h.Side.Oldest("game_creation_eligibility"), nullptr) << outcome.Code();
    return outcome;
}

// ... and on to the open "game_creation_authorize" request.
NativeLoginOutcome ToPermit(NativeLoginHarness& h) {
    auto outcome = ToEligibility(h);
    h.Side.Reply("game_creation_eligibility", h.Documents.EligibilityAnswer());
    EXPECT_NE(h.Side.Oldest("game_creation_authorize"), nullptr) << outcome.Code();
    return outcome;
}

// --- The combined road.

TEST(CombinedRoad, RunsFromLoginToReadyWithOneRequest) {
    NativeLoginHarness h(Combined());
    auto outcome = h.LoginToAuthorization();
    EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_prepare"));
    EXPECT_EQ(Access::Phase(*h.Login), 4);

    h.Side.Reply("game_prepare", h.Documents.Preparation());
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_EQ(outcome.Account(), NativeDocumentFactory::NumericAccount);
    EXPECT_EQ(outcome.ServerNumber(), 1);
    EXPECT_EQ(outcome.Expiry(), h.Documents.TicketExpiry());
    EXPECT_EQ(Access::Phase(*h.Login), 25);
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_EQ(Access::Wire(*h.Login), Line);
    EXPECT_EQ(Text(*Access::PreparedTicket(*h.Login)),
              Text(h.Documents.LoginTicketFor(NativeDocumentFactory::NumericAccount)));
    EXPECT_EQ(Access::Role(*h.Login), NativeDocumentFactory::RoleId);
    EXPECT_TRUE(h.Login->CurrentEntry());
    EXPECT_EQ(h.Side.Keys(), (Keys{"consent.present", "sdk.init", "account.present_login", "consent_status",
                                   "account.present_compliance", "game_prepare"}));
    for (const auto& line : h.Side.TraceLines()) EXPECT_EQ(line.find(Line), std::string::npos) << line;
}

// Rows: an edit of the "ready" answer and what follows: "" ready,
// "create" the creation steps, or the code the run ends with.
class CombinedAnswer : public testing::TestWithParam<EditCase> {};

TEST_P(CombinedAnswer, IsCheckedAsAWhole) {
    NativeLoginHarness h(Combined());
    auto outcome = h.LoginToAuthorization();
    h.Side.Reply("game_prepare", GetParam().Edit.On(h.Documents.Preparation()));
    const std::string& code = GetParam().Code;
    if (code.empty()) {
        EXPECT_TRUE(outcome.Succeeded()) << outcome.Code();
    } else if (code == "create") {
        EXPECT_FALSE(outcome.Done()) << outcome.Code();
        EXPECT_EQ(Access::Phase(*h.Login), 23);
    } else {
        EXPECT_EQ(outcome.Code(), code);
        EXPECT_FALSE(Access::Wire(*h.Login));
        EXPECT_EQ(h.Sent("game_creation_eligibility"), 0u);
        // Refused by the road itself: the session is not worth keeping.
        EXPECT_EQ(h.Sent("logout"), 1u);
    }
}

// The role and ticket of another original account.
JsonEdit ForAccount(const std::string& name, std::function<std::string(const NativeDocumentFactory&)> account) {
    return Change(name, [account](Json& data) {
        const NativeDocumentFactory d;
        data["role"] = d.RoleProofFor(account(d));
        data["ticket"] = d.TicketDataFor(account(d));
    });
}

const std::string Invalid = "native_preparation_invalid";

INSTANTIATE_TEST_SUITE_P(
    Edits, CombinedAnswer,
    testing::Values(
        EditCase{Unchanged(), ""}, EditCase{Set("/extra", nullptr), Invalid}, EditCase{Remove("/role"), Invalid},
        EditCase{Rename("/ticket", "login_ticket"), Invalid}, EditCase{Set("/state", "Ready"), Invalid},
        EditCase{Set("/state", nullptr), Invalid}, EditCase{Set("/context/market", "global"), Invalid},
        EditCase{Set("/context/native_session_id", NativeTestIds::Make(7)), Invalid},
        EditCase{Set("/policy/policy_grant/signature", "00"), Invalid}, EditCase{Set("/role", nullptr), Invalid},
        EditCase{Set("/ticket/userId", "2088000000000002"), Invalid},
        EditCase{Set("/ticket/gameplay_authorized", false), Invalid},
        EditCase{Set("/state", "role_lookup_required"), Invalid},
        EditCase{Change("lookup_with_a_role",
                        [](Json& data) {
                            data["state"] = "role_lookup_required";
                            data["ticket"] = nullptr;
                        }),
                 Invalid},
        EditCase{Change("lookup_with_a_ticket",
                        [](Json& data) {
                            data["state"] = "role_lookup_required";
                            data["role"] = nullptr;
                        }),
                 Invalid},
        EditCase{Change("lookup_without_role_or_ticket",
                        [](Json& data) {
                            data["state"] = "role_lookup_required";
                            data["role"] = nullptr;
                            data["ticket"] = nullptr;
                        }),
                 "create"},
        EditCase{ForAccount("cn_regional_account", [](const auto& d) { return d.RegionalAccount(); }), ""},
        EditCase{ForAccount("global_regional_account",
                            [](const auto&) { return "tolvex_g_" + NativeTestIds::RegionalIdentity; }),
                 Invalid},
        EditCase{ForAccount("leading_zero", [](const auto&) { return std::string("02088"); }), Invalid},
        EditCase{ForAccount("above_64_bits", [](const auto&) { return std::string("18446744073709551616"); }), Invalid},
        EditCase{ForAccount("largest_64_bits", [](const auto&) { return std::string("18446744073709551615"); }), ""}),
    EditCaseName{});

TEST(CombinedRoad, ChannelCodesPassAndTransientOnesKeepTheSession) {
    struct Row {
        const char* Code;
        bool Kept;
    };
    for (const Row& row : {Row{"account_http_503", true}, Row{"account_http_403", true},
                           Row{"account_network_unavailable", true}, Row{"account_http_401", false}}) {
        NativeLoginHarness h(Combined());
        auto outcome = h.LoginToAuthorization();
        h.Side.Fail("game_prepare", row.Code);
        EXPECT_EQ(outcome.Code(), row.Code);
        EXPECT_EQ(Access::HoldsSession(*h.Login), row.Kept) << row.Code;
        EXPECT_EQ(Access::Recoverable(*h.Login), row.Kept) << row.Code;
    }
}

// --- Role creation.

TEST(RoleCreation, PollsTheRoleUntilItAppears) {
    NativeLoginHarness h(Combined());
    const NativeDocumentFactory& d = h.Documents;
    auto outcome = ToEligibility(h);
    EXPECT_EQ(Access::Phase(*h.Login), 23);
    Json eligibility = GameServerBody();
    eligibility["policy_grant"] = d.PolicyProof()["policy_grant"];
    EXPECT_EQ(Text(h.Side.Last().Payload), Text(GameRequest("game_creation_eligibility", eligibility)));

    h.Side.Reply("game_creation_eligibility", d.EligibilityAnswer());
    EXPECT_EQ(Access::Phase(*h.Login), 24);
    Json permit = eligibility;
    permit["eligibility_grant"] = d.EligibilityAnswer()["eligibility_grant"];
    EXPECT_EQ(Text(h.Side.Last().Payload), Text(GameRequest("game_creation_authorize", permit)));

    const double opened = h.Side.Now();
    h.Side.Reply("game_creation_authorize", d.CreationPermit(20));
    EXPECT_EQ(Access::Phase(*h.Login), 21);
    EXPECT_EQ(Access::CreationDeadline(*h.Login), opened + 20);
    EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_role"));

    // The role is not there yet three times; each miss looks again a second later.
    for (std::size_t miss = 1; miss <= 3; ++miss) {
        h.Side.Fail("game_role", "account_http_404");
        EXPECT_TRUE(Access::PollPending(*h.Login));
        h.Frame(0.5);
        EXPECT_EQ(h.Sent("game_role"), miss);
        h.Frame(0.5);
        EXPECT_EQ(h.Sent("game_role"), miss + 1);
    }
    h.Side.Reply("game_role", d.RoleProofFor(d.RegionalAccount()));
    EXPECT_EQ(Access::Phase(*h.Login), 22);
    EXPECT_EQ(Access::CreationDeadline(*h.Login), 0);
    EXPECT_FALSE(Access::PollPending(*h.Login));
    Json authorize = GameServerBody();
    authorize["role_grant"] = d.RoleProofFor(d.RegionalAccount())["role_grant"];
    authorize["policy_grant"] = d.PolicyProof()["policy_grant"];
    EXPECT_EQ(Text(h.Side.Last().Payload), Text(GameRequest("game_authorize", authorize)));

    h.Side.Reply("game_authorize", d.TicketDataFor(d.RegionalAccount()));
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(outcome.Account(), d.RegionalAccount());
    EXPECT_EQ(Access::Phase(*h.Login), 22);
    EXPECT_FALSE(Access::Busy(*h.Login));
    EXPECT_EQ(Access::Wire(*h.Login), Line);
    EXPECT_EQ(h.Sent("game_creation_eligibility"), 1u);
    EXPECT_EQ(h.Sent("game_creation_authorize"), 1u);
    EXPECT_EQ(h.Sent("game_role"), 4u);
}

TEST(RoleCreation, AFoundRoleClosesTheWindow) {
    NativeLoginHarness h(Combined());
    auto outcome = ToPermit(h);
    h.Side.Reply("game_creation_authorize", h.Documents.CreationPermit(20));
    h.Side.Reply("game_role", h.Documents.RoleProofFor(h.Documents.RegionalAccount()));
    // Past the window's end, and then the authorisation's own deadline.
    h.LoginFrame(30);
    EXPECT_FALSE(outcome.Done());
    h.LoginFrame(15);
    EXPECT_EQ(outcome.Code(), "native_login_timeout");
}

class CreationWindow : public testing::TestWithParam<std::pair<std::int64_t, int>> {};

TEST_P(CreationWindow, EndsTheRunWhenTheRoleNeverAppears) {
    const auto [validSeconds, window] = GetParam();
    NativeLoginHarness h(Combined());
    auto outcome = ToPermit(h);
    h.Side.Reply("game_creation_authorize", h.Documents.CreationPermit(validSeconds));
    int seconds = 0;
    while (!outcome.Done() && seconds < 60) {
        if (h.Side.Oldest("game_role")) h.Side.Fail("game_role", "account_http_404");
        h.Frame(1);
        ++seconds;
    }
    EXPECT_EQ(outcome.Code(), "native_creation_pending_reconciliation");
    EXPECT_EQ(seconds, window);
    EXPECT_EQ(h.Sent("game_role"), static_cast<std::size_t>(window));
    // The role may exist by now: the session is kept to settle it.
    EXPECT_TRUE(Access::HoldsSession(*h.Login));
    EXPECT_EQ(h.Sent("logout"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Permits, CreationWindow,
                         testing::Values(std::pair<std::int64_t, int>{20, 20}, std::pair<std::int64_t, int>{30, 20},
                                         std::pair<std::int64_t, int>{3, 3}));

TEST(RoleCreation, FailuresOfTheCreationRequests) {
    struct Row {
        const char* Key;
        const char* Code;
        const char* Reported;
    };
    const Row rows[] = {
        {"game_creation_eligibility", "account_http_403", "account_http_403"},
        {"game_creation_authorize", "account_http_429", "native_creation_pending_reconciliation"},
        {"game_creation_authorize", "account_http_401", "native_creation_pending_reconciliation"},
    };
    for (const Row& row : rows) {
        NativeLoginHarness h(Combined());
        auto outcome = std::string(row.Key) == "game_creation_eligibility" ? ToEligibility(h) : ToPermit(h);
        h.Side.Fail(row.Key, row.Code);
        EXPECT_EQ(outcome.Code(), row.Reported) << row.Key << " " << row.Code;
        // Both are worth a retry with the same session on the combined road.
        EXPECT_TRUE(Access::HoldsSession(*h.Login)) << row.Key << " " << row.Code;
    }
}

// Edits of the eligibility payload (re-signed) or of the answer around it.
struct EligibilityCase {
    JsonEdit Payload;
    JsonEdit Answer;
    bool Passes;
};

void PrintTo(const EligibilityCase& row, std::ostream* out) { *out << row.Payload.Name << row.Answer.Name; }

class EligibilityAnswer : public testing::TestWithParam<EligibilityCase> {};

TEST_P(EligibilityAnswer, IsCheckedBeforeThePermitIsAskedFor) {
    NativeLoginHarness h(Combined());
    auto outcome = ToEligibility(h);
    const Json payload = GetParam().Payload.On(h.Documents.EligibilityPayload());
    const Json answer =
        GetParam().Answer.On(NativeDocumentFactory::EligibilityData(NativeDocumentFactory::Grant(payload, "elig-1")));
    h.Side.Reply("game_creation_eligibility", answer);
    if (GetParam().Passes) {
        ASSERT_EQ(h.Side.Last().Key, "game_creation_authorize") << outcome.Code();
        // The grant goes on exactly as it came.
        EXPECT_EQ(Text(h.Side.Last().Payload["body"]["eligibility_grant"]), Text(answer["eligibility_grant"]));
    } else {
        EXPECT_EQ(outcome.Code(), "native_creation_eligibility_invalid");
    }
}

JsonEdit Window(std::int64_t issued, std::int64_t expires) {
    const std::int64_t now = NativeDocumentFactory::DefaultNow;
    return Change("issued_" + std::to_string(issued) + "_expires_" + std::to_string(expires), [=](Json& payload) {
        payload["issued_at"] = now + issued;
        payload["expires_at"] = now + expires;
    });
}

EligibilityCase OnPayload(JsonEdit edit, bool passes = false) { return {std::move(edit), Unchanged(), passes}; }
EligibilityCase OnAnswer(JsonEdit edit) { return {Unchanged(), std::move(edit), false}; }

// A payload text of exactly `bytes` bytes: the valid one behind leading spaces.
JsonEdit PaddedTo(std::size_t bytes) {
    return Change("payload_of_" + std::to_string(bytes), [bytes](Json& answer) {
        const std::string text = CompactJson::Write(NativeDocumentFactory().EligibilityPayload());
        answer["eligibility_grant"]["payload"] = std::string(bytes - text.size(), ' ') + text;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EligibilityAnswer,
    testing::Values(OnPayload(Unchanged(), true), OnPayload(Window(-29, 1), true), OnPayload(Window(5, 6), true),
                    OnPayload(Window(-31, 0)), OnPayload(Window(-30, 0)), OnPayload(Window(6, 20)),
                    OnPayload(Window(-10, 21)), OnPayload(Window(0, 0)), OnPayload(Set("/server_number", "1")),
                    OnPayload(Set("/client_version", "2.0.0")), OnPayload(Set("/issued_at", 1899999990.0)),
                    OnPayload(Set("/role_absent", false)), OnPayload(Set("/role_absent", "true")),
                    OnPayload(Set("/account", "tolvex_g_" + NativeTestIds::RegionalIdentity)),
                    OnPayload(Set("/subject", "global:" + NativeTestIds::RegionalIdentity)),
                    OnPayload(Set("/identity_source", "unified_global_regional_v1")),
                    OnPayload(Set("/source_hash", NativeDocumentFactory::Sha256("x").substr(1))),
                    OnPayload(Set("/absence_hash", "A" + NativeDocumentFactory::Sha256("x").substr(1))),
                    OnPayload(Set("/grant_id", "short-grant-id")), OnPayload(Set("/extra", 1)),
                    OnPayload(Remove("/grant_id")), OnAnswer(Set("/scope", "game:role:create")),
                    OnAnswer(Set("/creation_authorized", true)), OnAnswer(Set("/payment_authorized", nullptr)),
                    OnAnswer(Remove("/gameplay_authorized")), OnAnswer(Set("/extra", false)),
                    OnAnswer(Set("/eligibility_grant/extra", "")), OnAnswer(Set("/eligibility_grant/key_id", "Elig-1")),
                    OnAnswer(Set("/eligibility_grant/signature", std::string(64, 'A'))),
                    OnAnswer(Set("/eligibility_grant/payload", "not json")), OnAnswer(PaddedTo(8193)),
                    EligibilityCase{Unchanged(), PaddedTo(8192), true}),
    [](const auto& info) {
        return EditTestName(JsonEdit{info.param.Payload.Name + " " + info.param.Answer.Name, nullptr}, info.index);
    });

// Rows: the permit's expiry as text, or an edit, and the window it opens
// (0: refused).
struct PermitCase {
    JsonEdit Edit;
    int Window;
};

void PrintTo(const PermitCase& row, std::ostream* out) { *out << row.Edit.Name; }

class CreationPermit : public testing::TestWithParam<PermitCase> {};

TEST_P(CreationPermit, OpensAWindowOfAtMostTwentySeconds) {
    NativeLoginHarness h(Combined());
    auto outcome = ToPermit(h);
    h.Side.Advance(7);
    h.Side.Reply("game_creation_authorize", GetParam().Edit.On(h.Documents.CreationPermit(20)));
    if (GetParam().Window > 0) {
        EXPECT_FALSE(outcome.Done()) << outcome.Code();
        EXPECT_EQ(Access::Phase(*h.Login), 21);
        EXPECT_EQ(Access::CreationDeadline(*h.Login), 7 + GetParam().Window);
        EXPECT_EQ(h.Side.Last().Key, "game_role");
    } else {
        EXPECT_EQ(outcome.Code(), "native_creation_response_invalid");
        EXPECT_EQ(h.Sent("game_role"), 0u);
    }
}

JsonEdit ExpiresIn(std::int64_t seconds) {
    return Set("/expires_at", NativeDocumentFactory::Rfc3339(NativeDocumentFactory::DefaultNow + seconds));
}

// The permit's expiry 10 s after now, written at UTC+8 with an hour-only offset.
std::string InTenSecondsAtPlusEight() {
    const date::sys_seconds local{std::chrono::seconds(NativeDocumentFactory::DefaultNow + 10 + 8 * 3600)};
    return date::format("%FT%T", local) + "+08";
}

INSTANTIATE_TEST_SUITE_P(Edits, CreationPermit,
                         testing::Values(PermitCase{Unchanged(), 20}, PermitCase{ExpiresIn(30), 20},
                                         PermitCase{ExpiresIn(31), 0}, PermitCase{ExpiresIn(3), 3},
                                         PermitCase{ExpiresIn(1), 1}, PermitCase{ExpiresIn(0), 0},
                                         PermitCase{Set("/expires_at", InTenSecondsAtPlusEight()), 10},
                                         PermitCase{Set("/expires_at", "soon"), 0},
                                         PermitCase{Set("/expires_at", NativeDocumentFactory::DefaultNow + 10), 0},
                                         PermitCase{Set("/scope", "game:role:eligibility"), 0},
                                         PermitCase{Set("/application_id", NativeTestIds::Make(9)), 0},
                                         PermitCase{Set("/server_id", NativeTestIds::Make(9)), 0},
                                         PermitCase{Set("/permit_id", "permit-1"), 0},
                                         PermitCase{Set("/creation_token", std::string(64, 'F')), 0},
                                         PermitCase{Set("/creation_authorized", false), 0},
                                         PermitCase{Set("/gameplay_authorized", true), 0},
                                         PermitCase{Set("/payment_authorized", "false"), 0},
                                         PermitCase{Set("/extra", 0), 0}, PermitCase{Remove("/permit_id"), 0}),
                         [](const auto& info) { return EditTestName(info.param.Edit, info.index); });

// --- The native road.

class NativeRoad : public testing::TestWithParam<NativeLoginSettings> {};

TEST_P(NativeRoad, RunsFromLoginToReady) {
    NativeLoginHarness h(GetParam());
    const NativeDocumentFactory& d = h.Documents;
    auto outcome = h.LoginToAuthorization();
    h.Side.Reply("game_context", d.Context());
    EXPECT_EQ(Access::Phase(*h.Login), 20);
    EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_policy"));
    h.Side.Reply("game_policy", d.PolicyProof());
    EXPECT_EQ(Access::Phase(*h.Login), 21);
    EXPECT_EQ(h.Side.Last().Payload, GameRequest("game_role"));
    h.AnswerAuthorization();
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(outcome.Account(), d.OriginalAccount());
    EXPECT_EQ(Access::Phase(*h.Login), 22);
    EXPECT_EQ(Access::Wire(*h.Login), Line);
    EXPECT_TRUE(h.Login->CurrentEntry());
    const Keys keys = h.Side.Keys();
    EXPECT_EQ(Keys(keys.end() - 4, keys.end()), (Keys{"game_context", "game_policy", "game_role", "game_authorize"}));
}

TEST_P(NativeRoad, AMissingRoleIsCreated) {
    NativeLoginHarness h(GetParam());
    auto outcome = h.LoginToAuthorization();
    h.Side.Reply("game_context", h.Documents.Context());
    h.Side.Reply("game_policy", h.Documents.PolicyProof());
    h.Side.Fail("game_role", "account_http_404");
    EXPECT_EQ(Access::Phase(*h.Login), 23);
    h.Side.Reply("game_creation_eligibility", h.Documents.EligibilityAnswer());
    h.Side.Reply("game_creation_authorize", h.Documents.CreationPermit());
    h.Side.Reply("game_role", h.Documents.RoleProofFor(h.Documents.RegionalAccount()));
    h.Side.Reply("game_authorize", h.Documents.TicketDataFor(h.Documents.RegionalAccount()));
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(outcome.Account(), h.Documents.RegionalAccount());
}

INSTANTIATE_TEST_SUITE_P(Markets, NativeRoad, testing::Values(NativeCn(), NativeGlobal()),
                         [](const auto& info) { return info.param.Market; });

struct NativeStepCase {
    const char* Name;
    const char* Key;
    std::function<NativeAnswer(const NativeDocumentFactory&)> Answer;
    std::string Code;
};

void PrintTo(const NativeStepCase& row, std::ostream* out) { *out << row.Name; }

class NativeRoadFailure : public testing::TestWithParam<NativeStepCase> {};

TEST_P(NativeRoadFailure, EndsTheRunWithItsCode) {
    const NativeStepCase& row = GetParam();
    NativeLoginHarness h(NativeGlobal());
    auto outcome = h.LoginToAuthorization();
    while (!h.Side.Oldest(row.Key) && h.AnswerAuthorizationStep()) {
    }
    ASSERT_NE(h.Side.Oldest(row.Key), nullptr) << outcome.Code();
    h.Side.Answer(row.Key, row.Answer(h.Documents));
    EXPECT_EQ(outcome.Code(), row.Code);
    EXPECT_EQ(outcome.Calls(), 1);
    EXPECT_FALSE(Access::Wire(*h.Login));
    EXPECT_EQ(h.Sent("game_creation_eligibility"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NativeRoadFailure,
    testing::Values(
        NativeStepCase{
            "policy_invalid", "game_policy",
            [](const auto& d) { return NativeAnswer::Reply(Set("/scope", "game:role:proof").On(d.PolicyProof())); },
            "native_policy_invalid"},
        NativeStepCase{"policy_error", "game_policy",
                       [](const auto&) { return NativeAnswer::Error("account_http_500"); }, "account_http_500"},
        NativeStepCase{
            "numeric_account_on_global", "game_role",
            [](const auto& d) { return NativeAnswer::Reply(d.RoleProofFor(NativeDocumentFactory::NumericAccount)); },
            "native_original_role_invalid"},
        NativeStepCase{"role_zero", "game_role",
                       [](const auto& d) { return NativeAnswer::Reply(d.RoleProofFor(d.OriginalAccount(), "0")); },
                       "native_original_role_invalid"},
        NativeStepCase{
            "ticket_for_another_account", "game_authorize",
            [](const auto& d) { return NativeAnswer::Reply(d.TicketDataFor(NativeDocumentFactory::NumericAccount)); },
            "native_ticket_invalid"},
        NativeStepCase{"authorize_error", "game_authorize",
                       [](const auto&) { return NativeAnswer::Error("account_http_403"); }, "account_http_403"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NativeRoadStale, ARoleReplyAfterACancelDoesNothing) {
    NativeLoginHarness h(NativeGlobal());
    auto outcome = h.LoginToAuthorization();
    h.Side.Reply("game_context", h.Documents.Context());
    h.Side.Reply("game_policy", h.Documents.PolicyProof());
    const NativeRequest lookup = *h.Side.Oldest("game_role");
    h.Login->Cancel();
    const auto epoch = Access::Epoch(*h.Login);
    const auto sent = h.Side.Requests().size();
    h.Side.AnswerRequest(lookup, NativeAnswer::Reply(h.Documents.RoleProofFor(h.Documents.OriginalAccount())));
    h.Side.AnswerRequest(lookup, NativeAnswer::Error("account_http_404"));
    EXPECT_EQ(h.Side.Requests().size(), sent);
    EXPECT_EQ(Access::Epoch(*h.Login), epoch);
    EXPECT_EQ(Access::Phase(*h.Login), 21);
    EXPECT_FALSE(Access::PollPending(*h.Login));
    EXPECT_FALSE(Access::Wire(*h.Login));
    EXPECT_FALSE(outcome.Done());
}

// --- Runs that must not create a role.

TEST(NoCreation, TheCombinedLookupAnswerEndsTheRun) {
    NativeLoginHarness h(Combined());
    NativeLoginOutcome outcome;
    h.Login->AuthorizeAccountSession(h.Documents.Session(), false, outcome.TicketReady(), outcome.Failure());
    EXPECT_TRUE(Access::Renewing(*h.Login));
    h.Side.Reply("game_prepare", h.Documents.Preparation(false));
    EXPECT_EQ(outcome.Code(), "native_preparation_invalid");
    EXPECT_EQ(h.Sent("game_creation_eligibility"), 0u);
    EXPECT_FALSE(Access::Renewing(*h.Login));
}

TEST(NoCreation, TheNativeRoadPollsTheRoleForAsLongAsItTakes) {
    NativeLoginHarness h(NativeCn());
    NativeLoginOutcome outcome;
    h.Login->AuthorizeAccountSession(h.Documents.Session(), false, outcome.TicketReady(), outcome.Failure());
    h.Side.Reply("game_context", h.Documents.Context());
    h.Side.Reply("game_policy", h.Documents.PolicyProof());
    // Well past the 45-second step limit: every lookup sets it again.
    for (int second = 0; second < 60; ++second) {
        h.Side.Fail("game_role", "account_http_404");
        h.Frame(1);
    }
    EXPECT_FALSE(outcome.Done()) << outcome.Code();
    EXPECT_EQ(h.Sent("game_role"), 61u);
    EXPECT_EQ(h.Sent("game_creation_eligibility"), 0u);
    EXPECT_EQ(Access::CreationDeadline(*h.Login), 0);

    h.AnswerAuthorization();
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Code();
    EXPECT_EQ(Text(outcome.Ticket()), Text(h.Documents.LoginTicketFor(NativeDocumentFactory::NumericAccount)));
}

}  // namespace
}  // namespace Tessaforge
