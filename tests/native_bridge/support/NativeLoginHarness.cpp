/*
 * Drives a login state machine through scripted conversations, so that a test can start at
 * whichever stage it needs. Requests that the login sends wait open on the scripted side, and the
 * harness answers them by key with documents built for the same target and clock. The stages build
 * on each other: initialisation, account session, consents, authorisation, accepted entry. The
 * answering functions reply to one request per step and loop until nothing they know is open.
 * Outcome objects collect what the login's callbacks report, while two counters follow its events.
 */
#include "tests/native_bridge/support/NativeLoginHarness.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace Tessaforge::Testing {

// The token comes from the default seed, so the result matches requests sent before a refresh
// gives the session another token.
Json SessionRequest(const std::string& operation, Json body) {
    return Json{
        {"operation", operation}, {"body", std::move(body)}, {"accessToken", NativeDocumentFactory::AccessToken()}};
}

Json GameServerBody() { return Json{{"server_id", NativeTestIds::Server}}; }

Json GameRequest(const std::string& operation) { return SessionRequest(operation, GameServerBody()); }

Json GameRequest(const std::string& operation, Json body) { return SessionRequest(operation, std::move(body)); }

// The callbacks capture the shared record and not the outcome object, so they stay valid after the
// outcome that made them is gone.
NativeTolvexTcpLogin::Success NativeLoginOutcome::Success() const {
    return [state = state_] {
        ++state->Calls;
        state->Succeeded = true;
    };
}

NativeTolvexTcpLogin::Ready NativeLoginOutcome::Ready() const {
    return [state = state_](const std::string& account, std::int32_t serverNumber, std::int64_t expiry) {
        ++state->Calls;
        state->Succeeded = true;
        state->Account = account;
        state->ServerNumber = serverNumber;
        state->Expiry = expiry;
    };
}

// Leaves Succeeded as it was: after a success followed by a failure, Succeeded() is still true and
// Code() is set, with Calls() at 2.
NativeTolvexTcpLogin::Failure NativeLoginOutcome::Failure() const {
    return [state = state_](const std::string& code) {
        ++state->Calls;
        state->Code = code;
    };
}

NativeTolvexTcpLogin::TicketReady NativeLoginOutcome::TicketReady() const {
    return [state = state_](const Json& ticket, std::int64_t expiry) {
        ++state->Calls;
        state->Succeeded = true;
        state->Ticket = ticket;
        state->Expiry = expiry;
    };
}

NativeLoginHarness::NativeLoginHarness(NativeLoginSettings settings)
    : Documents(NativeDocumentFactory::DefaultTarget(settings.Market)), Side(settings.Market) {
    // Reads now_ through this, so SetNow takes effect on the login's next read. The harness must
    // therefore stay at the same address while Login is alive.
    auto now = [this] { return now_; };
    // On this path AllowCnCreation and CombineCnLogin are not used.
    if (settings.ForGlobalNewAccounts) {
        Login =
            NativeTolvexTcpLogin::ForGlobalNewAccounts(Documents.Target(), Side.AccountInvoke(), now, Side.Elapsed(),
                                                       settings.DirectGame, settings.AllowPostLoginConsentUi);
    } else {
        Login = std::make_unique<NativeTolvexTcpLogin>(Documents.Target(), Side.AccountInvoke(), now, Side.Elapsed(),
                                                       settings.DirectGame, settings.AllowCnCreation,
                                                       settings.AllowPostLoginConsentUi, settings.CombineCnLogin);
    }
    Login->AccountSessionChanged.Add([count = sessionChanges_] { ++*count; });
    Login->AccountAuthenticated.Add([count = authentications_] { ++*count; });
}

// Both clocks have to move together because document times are relative to Now(). With now at
// 1900000100, the documents give a login time of 1900000090 and a ticket expiry of 1900000211. The
// request clock stays where it is.
void NativeLoginHarness::SetNow(std::int64_t now) {
    now_ = now;
    Documents.SetNow(now);
}

// Time advances before either tick, and the channel goes first so that the login's tick already
// sees what the channel ended in this frame.
void NativeLoginHarness::Frame(double seconds) {
    Side.Advance(seconds);
    Side.Channel().Tick();
    Login->Tick();
}

void NativeLoginHarness::LoginFrame(double seconds) {
    Side.Advance(seconds);
    Login->Tick();
}

Json NativeLoginHarness::AccountTarget() const {
    Json target = Json::object();
    target["applicationId"] = Documents.Target().ApplicationId();
    target["distributionId"] = Documents.Target().DistributionId();
    target["clientVersion"] = "1.4.2";
    target["baseUrl"] = "https://account.tolvex.test/";
    return target;
}

void NativeLoginHarness::Initialize() {
    NativeLoginOutcome outcome;
    Login->Initialize(outcome.Success(), outcome.Failure());
    Side.Succeed("consent.present", Json{{"status", "accepted"}});
    Side.Succeed("sdk.init", Json{{"status", "ready"}, {"gameplay_authorized", false}});
    // ASSERT leaves only this function, so a caller such as LoginToConsentStatus carries on after
    // a failure here.
    ASSERT_TRUE(outcome.Succeeded()) << "initialisation failed: " << outcome.Code();
}

NativeLoginOutcome NativeLoginHarness::StartLogin(std::optional<Json> accountTarget) {
    NativeLoginOutcome outcome;
    Login->Login(accountTarget.value_or(AccountTarget()), outcome.Ready(), outcome.Failure());
    return outcome;
}

NativeLoginOutcome NativeLoginHarness::LoginToConsentStatus(std::optional<Json> session) {
    Initialize();
    NativeLoginOutcome outcome = StartLogin();
    Side.Succeed("account.present_login", session ? std::move(*session) : Documents.Session());
    EXPECT_NE(Side.Oldest("consent_status"), nullptr) << "the login did not ask for the consent status";
    return outcome;
}

NativeLoginOutcome NativeLoginHarness::LoginToAuthorization(std::optional<Json> session) {
    NativeLoginOutcome outcome = LoginToConsentStatus(std::move(session));
    Side.Reply("consent_status", Documents.ConsentStatus());
    // A "global" login is given no compliance answer, as its road has no such screen.
    if (Documents.Target().Market() != "global") Side.Succeed("account.present_compliance", Documents.Compliance());
    EXPECT_FALSE(outcome.Done()) << "the login ended before the authorisation: " << outcome.Code();
    return outcome;
}

void NativeLoginHarness::AnswerAuthorization() {
    // An answer can open the next request, so the open keys are read afresh on each step.
    while (AnswerAuthorizationStep()) {
    }
}

// The Testing:: qualifier is needed because the member of the same name hides the free function.
bool NativeLoginHarness::AnswerAuthorizationStep() { return Testing::AnswerAuthorizationStep(Side, Documents); }

bool AnswerAuthorizationStep(ScriptedNativeSide& side, const NativeDocumentFactory& documents) {
    const std::string account = documents.OriginalAccount();
    // Keys of other kinds, such as "consent_status", are passed over. Returning right after the
    // reply means the key list is not used once that reply may have changed it.
    for (const std::string& key : side.OpenKeys()) {
        if (key == "game_context") return side.Reply(key, documents.Context());
        // Role proof and ticket must name the same account, so both are built from the one value
        // taken above.
        if (key == "game_role") return side.Reply(key, documents.RoleProofFor(account));
        if (key == "game_policy") return side.Reply(key, documents.PolicyProof());
        if (key == "game_authorize") return side.Reply(key, documents.TicketDataFor(account));
        if (key == "game_prepare") return side.Reply(key, documents.Preparation());
    }
    return false;
}

NativeLoginOutcome NativeLoginHarness::LoginToReady(std::optional<Json> session) {
    NativeLoginOutcome outcome = LoginToAuthorization(std::move(session));
    AnswerAuthorization();
    EXPECT_TRUE(outcome.Succeeded()) << "the login did not get ready: " << outcome.Code();
    return outcome;
}

// The claim comes first and the acceptance is reported for the same account; an empty login line
// ends the function before anything is reported.
void NativeLoginHarness::AcceptEntry() {
    const std::string account = Documents.OriginalAccount();
    ASSERT_FALSE(Login->ClaimDirectGameEntry(account, Documents.Target().ServerNumber()).empty())
        << "no login line to claim";
    ASSERT_TRUE(Login->FinishDirectGameEntry(account, NativeDocumentFactory::RoleId)) << "the entry was not accepted";
}

void NativeLoginHarness::LoginToAcceptedEntry(std::optional<Json> session) {
    LoginToReady(std::move(session));
    AcceptEntry();
}

void NativeLoginHarness::AnswerRenewal() {
    while (AnswerRenewalStep(Side, Documents)) {
    }
}

bool NativeLoginHarness::AnswerRefresh() { return Testing::AnswerRefresh(Side, Documents); }

bool AnswerRefresh(ScriptedNativeSide& side, NativeDocumentFactory& documents) {
    // Checked before the generation moves, so a call with no open refresh leaves the documents
    // unchanged. Otherwise generation 1 becomes 2 and the reply carries the session of generation
    // 2.
    if (side.Oldest("refresh") == nullptr) return false;
    const std::int64_t next = documents.SessionGeneration() + 1;
    documents.SetSessionGeneration(next);
    return side.Reply("refresh", documents.RefreshedSession(next));
}

bool AnswerRenewalStep(ScriptedNativeSide& side, NativeDocumentFactory& documents) {
    const auto open = side.OpenKeys();
    const auto isOpen = [&open](const char* key) { return std::find(open.begin(), open.end(), key) != open.end(); };
    // The refresh takes precedence over other open requests whatever their age, since the game
    // documents name the generation it sets.
    if (isOpen("refresh")) return AnswerRefresh(side, documents);
    if (isOpen("consent_status")) return side.Reply("consent_status", documents.ConsentStatus());
    if (isOpen("cn_compliance_status")) return side.Reply("cn_compliance_status", documents.Compliance());
    return AnswerAuthorizationStep(side, documents);
}

// Counts answered requests as well as open ones.
std::size_t NativeLoginHarness::Sent(const std::string& key) const {
    const auto keys = Side.Keys();
    return static_cast<std::size_t>(std::count(keys.begin(), keys.end(), key));
}

}  // namespace Tessaforge::Testing
