/*
 * Drives the login from the account target up to the first request of the game authorisation, with
 * a scripted channel in place of the real screens and services. Each test builds a
 * NativeLoginHarness, starts a login and answers the pending requests one at a time, then reads
 * the last payload, the counts of sent requests and the outcome's code. The order under test is
 * the login screen, the consent status, the consent screen if something is still open, the
 * compliance screen on cn, and then "game_context". Time moves only when a test calls Frame,
 * LoginFrame or SetNow, so timeouts and expiries are checked to the exact second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/InvalidOperationError.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeLoginHarness.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using Access = NativeTolvexTcpLoginTestAccess;
using Keys = std::vector<std::string>;

// The first request of the game authorisation on the separate road.
Json ContextRequest() { return GameRequest("game_context"); }

// --- The account target.

class LoginAccountTarget : public testing::TestWithParam<EditCase> {};

// Rows with an empty code must reach the login screen, the others must be refused with their code.
// Both kinds start from the harness's valid target, so the row's edit is the only difference
// between them.
TEST_P(LoginAccountTarget, IsCheckedBeforeAnythingIsSent) {
    NativeLoginHarness h;
    h.Initialize();
    // Counted after Initialize, because initialisation sends requests of its own and the
    // comparison below is about the login alone.
    const auto sentBefore = h.Side.Requests().size();
    const Json target = GetParam().Edit.On(h.AccountTarget());
    auto outcome = h.StartLogin(target);
    if (GetParam().Code.empty()) {
        EXPECT_FALSE(outcome.Done());
        // An ASSERT, since the payload check after it would otherwise compare the target with some
        // other request.
        ASSERT_EQ(h.Side.Last().Key, "account.present_login");
        // The login screen receives the target as given.
        EXPECT_EQ(h.Side.Last().Payload, target);
    } else {
        // The refusal comes inside the StartLogin call: no answer is given and no time passes
        // before the code is read.
        EXPECT_EQ(outcome.Code(), GetParam().Code);
        EXPECT_EQ(h.Side.Requests().size(), sentBefore);
        // A refused target must not leave the login busy, or the next attempt would be turned away
        // with native_login_busy.
        EXPECT_FALSE(Access::Busy(*h.Login));
    }
}

const std::string Invalid = "native_account_target_invalid";

INSTANTIATE_TEST_SUITE_P(
    Edits, LoginAccountTarget,
    testing::Values(EditCase{Unchanged(), Passes}, EditCase{Set("/baseUrl", "https://account.tolvex.test"), Passes},
                    EditCase{Set("/baseUrl", "https://account.tolvex.test:8443/"), Passes},
                    EditCase{Set("/extra", 1), Invalid}, EditCase{Remove("/clientVersion"), Invalid},
                    EditCase{Rename("/clientVersion", "version"), Invalid},
                    EditCase{Set("/applicationId", NativeTestIds::Make(9)), Invalid},
                    EditCase{Set("/distributionId", NativeTestIds::Make(9)), Invalid},
                    EditCase{Set("/applicationId", nullptr), Invalid}, EditCase{Set("/clientVersion", ""), Invalid},
                    EditCase{Set("/clientVersion", 142), Invalid},
                    EditCase{Set("/baseUrl", "https://account.tolvex.test/api"), Invalid},
                    EditCase{Set("/baseUrl", "https://account.tolvex.test//"), Invalid},
                    EditCase{Set("/baseUrl", "https://account.tolvex.test/?region=cn"), Invalid},
                    EditCase{Set("/baseUrl", "https://account.tolvex.test/#top"), Invalid},
                    EditCase{Set("/baseUrl", "https://player@account.tolvex.test/"), Invalid},
                    EditCase{Set("/baseUrl", "http://account.tolvex.test/"), Invalid},
                    EditCase{Set("/baseUrl", "account.tolvex.test"), Invalid},
                    EditCase{Set("/baseUrl", "https:///"), Invalid},
                    EditCase{Change("not an object", [](Json& j) { j = Json::array({j}); }), Invalid}),
    EditCaseName{});

// Covers two refusals that depend on the login's state and not on its arguments: one before
// initialisation and one while a run is open.
TEST(LoginAccount, RefusesBeforeInitialisationAndWhileBusy) {
    NativeLoginHarness h;
    EXPECT_EQ(h.StartLogin().Code(), "native_init_required");
    EXPECT_TRUE(h.Side.Requests().empty());

    // The same harness goes on from here, so this helper also performs the initialisation that was
    // missing above.
    auto first = h.LoginToConsentStatus();
    const auto sent = h.Side.Requests().size();
    // A second login and a second initialisation get the same busy code, and neither may send a
    // request.
    EXPECT_EQ(h.StartLogin().Code(), "native_login_busy");
    NativeLoginOutcome init;
    h.Login->Initialize(init.Success(), init.Failure());
    EXPECT_EQ(init.Code(), "native_login_busy");
    EXPECT_EQ(h.Side.Requests().size(), sent);
    // The refused calls must leave the running login alone: its callbacks have not fired and its
    // "consent_status" request is still waiting for an answer.
    EXPECT_FALSE(first.Done());
    EXPECT_TRUE(h.Side.Oldest("consent_status"));
}

// Walks one login through the not initialised, busy and invalid target refusals with null
// callbacks. Calling an empty std::function would throw std::bad_function_call, which is what the
// EXPECT_NO_THROW lines would catch.
TEST(LoginAccount, InitializeAndLoginIgnoreMissingCallbacksLikeTheOtherOperations) {
    NativeLoginHarness h;
    // Every refusal that reports at once, with no callback to report to.
    EXPECT_NO_THROW(h.Login->Login(h.AccountTarget(), nullptr, nullptr));  // not initialised
    // This call does start the initialisation. It stays open until the two answers further down,
    // which is what makes the next two calls meet a busy login.
    h.Login->Initialize(nullptr, nullptr);
    EXPECT_NO_THROW(h.Login->Initialize(nullptr, nullptr));                // busy
    EXPECT_NO_THROW(h.Login->Login(h.AccountTarget(), nullptr, nullptr));  // busy
    // Answered in the order in which initialisation asks: the consent first, then the SDK. Having
    // no callbacks must not keep it from finishing.
    h.Side.Succeed("consent.present", Json{{"status", "accepted"}});
    h.Side.Succeed("sdk.init", Json{{"status", "ready"}, {"gameplay_authorized", false}});
    EXPECT_TRUE(h.Login->Initialized());
    // An empty object lacks the target's required keys, so this refusal comes from the target
    // check and no longer from the busy check.
    EXPECT_NO_THROW(h.Login->Login(Json::object(), nullptr, nullptr));  // an invalid account target
    EXPECT_EQ(h.Sent("account.present_login"), 0u);
    // A count of one shows that the second Initialize did not begin a run of its own.
    EXPECT_EQ(h.Sent("consent.present"), 1u);
}

// --- The road to the authorisation.

TEST(LoginAccount, CnRoadPresentsTheComplianceScreenWithTheSessionsToken) {
    NativeLoginHarness h;
    h.Initialize();
    auto outcome = h.StartLogin();
    h.Side.Succeed("account.present_login", h.Documents.Session());
    // The session is stored and announced as soon as the login screen returns it, before the
    // consent is known.
    EXPECT_EQ(h.SessionChanges(), 1);
    EXPECT_EQ(h.Side.Last().Payload, SessionRequest("consent_status"));

    h.Side.Reply("consent_status", h.Documents.ConsentStatus());
    ASSERT_EQ(h.Side.Last().Key, "account.present_compliance");
    Json screen = h.AccountTarget();
    screen["accessToken"] = NativeDocumentFactory::AccessToken();
    // Compared as written text, so the payload must match byte for byte: the account target with
    // the access token added and nothing else.
    EXPECT_EQ(CompactJson::Write(h.Side.Last().Payload), CompactJson::Write(screen));
    // While the screen is open the session is held.
    EXPECT_EQ(CompactJson::Write(h.Login->AccountSessionSnapshot()), CompactJson::Write(h.Documents.Session()));

    h.Side.Succeed("account.present_compliance", h.Documents.Compliance());
    // The game authorisation starts with the same token.
    EXPECT_EQ(Access::Phase(*h.Login), 4);
    // Passing the compliance screen does not finish the login. The caller hears nothing until the
    // game authorisation has ended.
    EXPECT_FALSE(outcome.Done());
    EXPECT_EQ(h.Side.Last().Payload, ContextRequest());
    // The channel's trace never carries a token.
    for (const auto& line : h.Side.TraceLines()) {
        // A match anywhere in a line fails the test, so a token embedded in a longer message is
        // caught as well.
        EXPECT_EQ(line.find(NativeDocumentFactory::AccessToken()), std::string::npos) << line;
    }
}

TEST(LoginAccount, GlobalRoadHasNoComplianceScreen) {
    // Only the market differs from the cn test above. An accepted consent then leads straight to
    // phase 4, where cn waits in phase 3 for the compliance screen.
    NativeLoginHarness h(NativeLoginSettings{.Market = "global"});
    auto outcome = h.LoginToConsentStatus();
    h.Side.Reply("consent_status", h.Documents.ConsentStatus());
    EXPECT_EQ(Access::Phase(*h.Login), 4);
    EXPECT_FALSE(outcome.Done());
    EXPECT_EQ(h.Side.Last().Payload, ContextRequest());
    EXPECT_EQ(h.Sent("account.present_compliance"), 0u);
}

TEST(LoginAccount, ConsentReturnedWithTheLoginSkipsTheStatusRequest) {
    NativeLoginHarness h;
    h.Initialize();
    auto outcome = h.StartLogin();
    Json session = h.Documents.Session();
    // A consent document inside the login result takes the place of the "consent_status" answer,
    // so that request must not be sent at all.
    session["login_consent"] = h.Documents.ConsentStatus();
    h.Side.Succeed("account.present_login", session);
    EXPECT_EQ(h.Sent("consent_status"), 0u);
    ASSERT_EQ(h.Side.Last().Key, "account.present_compliance");
    EXPECT_EQ(Access::Phase(*h.Login), 3);
    // The consent belongs to this login, not to the session that is kept.
    EXPECT_FALSE(h.Login->AccountSessionSnapshot().contains("login_consent"));
    EXPECT_FALSE(outcome.Done());
}

// One path through the consent step. A row fills either LoginConsent or Status, and adds Screen
// only when the login is expected to open the consent screen. An empty optional means that the
// step is not answered.
struct ConsentCase {
    const char* Name;
    std::optional<Json> LoginConsent;    // returned with the session
    std::optional<NativeAnswer> Status;  // the "consent_status" answer
    std::optional<NativeAnswer> Screen;  // the "account.present_consent" answer
    bool ConsentUi = true;
    std::string Code;  // "" reaches the compliance screen
};

// GoogleTest prints a parameter through this overload; without it a failing row would be shown as
// the raw bytes of the struct.
void PrintTo(const ConsentCase& row, std::ostream* out) { *out << row.Name; }

class LoginConsents : public testing::TestWithParam<ConsentCase> {};

// Follows the row through up to three answers and then checks one of two ends: the compliance
// screen is open, or the run has ended with the row's code and that screen was never asked for.
TEST_P(LoginConsents, DecideWhetherTheLoginGoesOn) {
    const auto& row = GetParam();
    NativeLoginHarness h(NativeLoginSettings{.AllowPostLoginConsentUi = row.ConsentUi});
    h.Initialize();
    auto outcome = h.StartLogin();
    Json session = h.Documents.Session();
    // The key is added only when the row has a value, because its mere presence decides whether
    // the status is requested.
    if (row.LoginConsent) session["login_consent"] = *row.LoginConsent;
    h.Side.Succeed("account.present_login", session);
    if (row.Status) h.Side.Answer("consent_status", *row.Status);
    // A row without a Screen answer also claims that the consent screen was not opened, so a
    // needless screen fails the test.
    if (row.Screen) {
        ASSERT_EQ(h.Side.Last().Key, "account.present_consent");
        Json screen = h.AccountTarget();
        screen["accessToken"] = NativeDocumentFactory::AccessToken();
        EXPECT_EQ(h.Side.Last().Payload, screen);
        h.Side.Answer("account.present_consent", *row.Screen);
    } else {
        EXPECT_EQ(h.Sent("account.present_consent"), 0u);
    }
    if (row.Code.empty()) {
        // The code is printed on failure because a run that ended too early is explained by it.
        EXPECT_FALSE(outcome.Done()) << outcome.Code();
        EXPECT_EQ(h.Side.Last().Key, "account.present_compliance");
    } else {
        EXPECT_EQ(outcome.Code(), row.Code);
        EXPECT_EQ(h.Sent("account.present_compliance"), 0u);
    }
}

// Built on first use: the factory's identifiers are statics of another file.
Json AllAccepted() { return NativeDocumentFactory().ConsentStatus(); }
// A valid document with something left to accept. As a status answer it opens the consent screen,
// but inside the login result it is refused as invalid.
Json TermsOpen() { return NativeDocumentFactory().ConsentStatus(true, false); }
// Changes the kind of the second document, index 1, and leaves everything else valid, so only the
// check of the documents can refuse it.
Json BrokenConsent() { return Set("/documents/1/kind", "privacy").On(NativeDocumentFactory().ConsentStatus()); }

// The same document ends differently depending on where it comes from. Open terms give
// native_consent_invalid inside the login result, native_consent_document_changed as a status when
// the screen is not allowed, and native_player_consent_required when the screen itself returns
// them. A broken document from the screen gets that last code too. An answer with "ok" false fails
// even with status 200 and valid data, and channel errors keep their own code.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginConsents,
    testing::Values(
        ConsentCase{"inline_accepted", AllAccepted(), {}, {}, true, ""},
        ConsentCase{"inline_not_accepted", TermsOpen(), {}, {}, true, "native_consent_invalid"},
        ConsentCase{"inline_invalid", BrokenConsent(), {}, {}, true, "native_consent_invalid"},
        ConsentCase{"status_accepted", {}, NativeAnswer::Reply(AllAccepted()), {}, true, ""},
        ConsentCase{"status_invalid", {}, NativeAnswer::Reply(BrokenConsent()), {}, true, "native_consent_invalid"},
        ConsentCase{"status_not_ok",
                    {},
                    NativeAnswer::ReplyBody({{"ok", false}, {"data", AllAccepted()}}, 200),
                    {},
                    true,
                    "native_consent_invalid"},
        ConsentCase{"status_error_passes", {}, NativeAnswer::Error("account_http_401"), {}, true, "account_http_401"},
        ConsentCase{
            "open_without_screen", {}, NativeAnswer::Reply(TermsOpen()), {}, false, "native_consent_document_changed"},
        ConsentCase{
            "screen_accepted", {}, NativeAnswer::Reply(TermsOpen()), NativeAnswer::Result(AllAccepted()), true, ""},
        ConsentCase{"screen_still_open",
                    {},
                    NativeAnswer::Reply(TermsOpen()),
                    NativeAnswer::Result(TermsOpen()),
                    true,
                    "native_player_consent_required"},
        ConsentCase{"screen_invalid",
                    {},
                    NativeAnswer::Reply(TermsOpen()),
                    NativeAnswer::Result(BrokenConsent()),
                    true,
                    "native_player_consent_required"},
        ConsentCase{"screen_error_passes",
                    {},
                    NativeAnswer::Reply(TermsOpen()),
                    NativeAnswer::Error("account_http_429"),
                    true,
                    "account_http_429"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Compliance that is not required lets the login go on, just as a verified one does. A document
// that contradicts itself or is empty gets the login's own code, and an error from the screen is
// passed on unchanged.
TEST(LoginAccount, ComplianceScreenResultIsValidated) {
    struct Row {
        const char* Name;
        NativeAnswer Answer;
        std::string Code;
    };
    // The rows need documents before any harness exists, since each row builds a fresh harness
    // inside the loop.
    NativeDocumentFactory documents;
    const Row rows[] = {
        {"not required", NativeAnswer::Result(documents.Compliance(false)), ""},
        {"half verified",
         NativeAnswer::Result(JsonEdit(Set("/real_name_verified", false)).On(documents.Compliance(true))),
         "native_compliance_invalid"},
        {"empty", NativeAnswer::Result(Json::object()), "native_compliance_invalid"},
        {"error", NativeAnswer::Error("account_http_503"), "account_http_503"},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h;
        auto outcome = h.LoginToConsentStatus();
        h.Side.Reply("consent_status", h.Documents.ConsentStatus());
        h.Side.Answer("account.present_compliance", row.Answer);
        // An empty code fits a run that is still open. The count of "game_context" on the next
        // line proves that such a run really went on, and that a failed one did not.
        EXPECT_EQ(outcome.Code(), row.Code) << row.Name;
        EXPECT_EQ(h.Sent("game_context"), row.Code.empty() ? 1u : 0u) << row.Name;
    }
}

TEST(LoginAccount, AnInvalidSessionEndsTheLogin) {
    NativeDocumentFactory documents;
    // One fault per edit. The first sets the expiry to the very second the harness's clock starts
    // at, so an expiry equal to now already counts as lapsed. The others are a foreign
    // application, a market other than the login's, and a session that claims gameplay is
    // authorised.
    const JsonEdit edits[] = {
        Set("/access_expires_at", NativeDocumentFactory::Rfc3339(NativeDocumentFactory::DefaultNow)),
        Set("/session/application_id", NativeTestIds::Make(9)),
        Set("/session/market", "global"),
        Set("/gameplay_authorized", true),
    };
    for (const auto& edit : edits) {
        NativeLoginHarness h;
        h.Initialize();
        auto outcome = h.StartLogin();
        h.Side.Succeed("account.present_login", edit.On(documents.Session()));
        EXPECT_EQ(outcome.Code(), "native_account_session_invalid") << edit.Name;
        // The session is validated before it is stored, so no change may be announced for it.
        EXPECT_EQ(h.SessionChanges(), 0) << edit.Name;
        // Never stored, so there is nothing to log out.
        EXPECT_EQ(h.Sent("logout"), 0u) << edit.Name;
    }
}

TEST(LoginAccount, TheLoginScreenNeverTimesOutWhileConsentStatusDoes) {
    NativeLoginHarness h;
    h.Initialize();
    auto outcome = h.StartLogin();
    // Two days in steps of an hour. The login screen waits for a person, so neither the channel
    // nor the login may give up on it.
    for (int hour = 0; hour < 48; ++hour) h.Frame(3600);
    EXPECT_FALSE(outcome.Done());
    h.Side.Succeed("account.present_login", h.Documents.Session());
    // The limit is 30 seconds and counts from the moment "consent_status" was sent, not from the
    // start of the login. Quarters are exact in binary, so 29.75 + 0.25 is exactly 30 and the
    // boundary is hit without rounding.
    h.Frame(29.75);
    EXPECT_FALSE(outcome.Done());
    h.Frame(0.25);
    EXPECT_EQ(outcome.Code(), "native_request_timeout");
}

TEST(LoginAccount, ConsentStatusEndsByTheLoginsDeadlineWhenTheChannelDoesNot) {
    NativeLoginHarness h;
    auto outcome = h.LoginToConsentStatus();
    // LoginFrame gets past the 30 seconds at which the channel ended the request in the test
    // above. That leaves the login's own deadline to end the run, at exactly 44.75 + 0.25 = 45
    // seconds and with a code of its own.
    h.LoginFrame(44.75);
    EXPECT_FALSE(outcome.Done());
    h.LoginFrame(0.25);
    EXPECT_EQ(outcome.Code(), "native_login_timeout");
}

TEST(LoginAccount, ComplianceAndConsentScreensNeverTimeOut) {
    NativeLoginHarness h;
    auto outcome = h.LoginToConsentStatus();
    // Open terms are needed here, because an accepted status would skip the consent screen.
    h.Side.Reply("consent_status", h.Documents.ConsentStatus(true, false));
    ASSERT_EQ(h.Side.Last().Key, "account.present_consent");
    // Far beyond both the 30 and the 45 second limits. The wait is repeated for the compliance
    // screen, so time spent on the first screen must not count against the second.
    h.Frame(100000);
    h.Side.Succeed("account.present_consent", h.Documents.ConsentStatus());
    ASSERT_EQ(h.Side.Last().Key, "account.present_compliance");
    h.Frame(100000);
    EXPECT_FALSE(outcome.Done());
    h.Side.Succeed("account.present_compliance", h.Documents.Compliance());
    EXPECT_FALSE(outcome.Done());
    EXPECT_EQ(h.Side.Last().Key, "game_context");
}

// --- Kept documents are the login's own.

TEST(LoginAccount, KeepsDeepCopiesOfWhatItIsGiven) {
    NativeLoginHarness h;
    h.Initialize();
    Json target = h.AccountTarget();
    auto outcome = h.StartLogin(target);
    // The compliance payload is built from the target long after StartLogin has returned. A login
    // that kept a reference would send this text instead of "1.4.2".
    target["clientVersion"] = "changed after the call";
    h.Side.Succeed("account.present_login", h.Documents.Session());
    h.Side.Reply("consent_status", h.Documents.ConsentStatus());
    EXPECT_EQ(h.Side.Last().Payload["clientVersion"], "1.4.2");

    Json snapshot = h.Login->AccountSessionSnapshot();
    // The same rule outwards: a snapshot is the caller's to change, and the next one must still
    // show the token that was issued.
    snapshot["access_token"] = "tampered";
    EXPECT_EQ(h.Login->AccountSessionSnapshot()["access_token"], NativeDocumentFactory::AccessToken());
}

TEST(LoginAccount, SnapshotRefusesASessionThatNoLongerValidates) {
    NativeLoginHarness h;
    h.LoginToConsentStatus();
    EXPECT_NO_THROW(h.Login->AccountSessionSnapshot());
    // The session was issued for an hour, so this is its expiry to the second. It is still held,
    // but the snapshot validates it again on each call and throws instead of returning it.
    h.SetNow(h.Now() + 3600);
    EXPECT_THROW(h.Login->AccountSessionSnapshot(), InvalidOperationError);
}

// --- The early authentication notice of the combined road.

TEST(LoginAccount, AuthenticationNoticeOnlyOnTheCombinedRoadInDirectMode) {
    struct Row {
        NativeLoginSettings Settings;
        int Notices;
    };
    NativeLoginSettings lobby = NativeLoginSettings::Bridge(true);
    // Differs from the first row only in DirectGame, as the last row differs only in the Bridge
    // argument. Together they show that both conditions are needed for the notice.
    lobby.DirectGame = false;
    const Row rows[] = {{NativeLoginSettings::Bridge(true), 1}, {lobby, 0}, {NativeLoginSettings::Bridge(false), 0}};
    for (const auto& row : rows) {
        NativeLoginHarness h(row.Settings);
        h.LoginToConsentStatus();
        EXPECT_EQ(h.Authentications(), row.Notices);
    }
}

// The bridge's handlers may end the session they are told about.
TEST(LoginAccount, AHandlerThatEndsTheRunStopsItSilently) {
    for (const bool onAuthentication : {true, false}) {
        NativeLoginHarness h(NativeLoginSettings::Bridge(true));
        // A reference, since the handler has to be added to the login's own event and not to a
        // copy of it.
        auto& event = onAuthentication ? h.Login->AccountAuthenticated : h.Login->AccountSessionChanged;
        event.Add([&] { h.Login->Cancel(); });
        h.Initialize();
        auto outcome = h.StartLogin();
        h.Side.Succeed("account.present_login", h.Documents.Session());
        // Cancel ends the run without calling either callback, and the login must notice that once
        // the handler returns instead of sending "consent_status".
        EXPECT_FALSE(outcome.Done());
        EXPECT_EQ(h.Sent("consent_status"), 0u);
        // The session was already stored when the handlers ran, so cancelling has to log it out.
        EXPECT_EQ(h.Sent("logout"), 1u);
        // The session change is announced before the authentication. Cancelling in the first
        // handler therefore leaves the second notice unsent, which gives the 0.
        EXPECT_EQ(h.Authentications(), onAuthentication ? 1 : 0);
    }
}

// A fault in a listener must not end the login or escape through the channel's answer; the run
// still gets to "consent_status".
TEST(LoginAccount, ANoticeHandlerThatThrowsIsIgnored) {
    NativeLoginHarness h(NativeLoginSettings::Bridge(true));
    h.Login->AccountAuthenticated.Add([] { throw std::runtime_error("listener fault"); });
    auto outcome = h.LoginToConsentStatus();
    EXPECT_FALSE(outcome.Done());
}

// --- Remaining seconds of the access token.

TEST(LoginAccount, RemainingSecondsReadTheAccessExpiry) {
    struct Row {
        std::string Expiry;
        std::int64_t Remaining;
    };
    const std::int64_t now = NativeDocumentFactory::DefaultNow;
    const std::string in100 = NativeDocumentFactory::Rfc3339(now + 100);  // ...Z
    // Drops the closing Z, so that the rows can add a fraction and an offset of their own.
    const std::string base = in100.substr(0, in100.size() - 1);
    // Fractions of a second are dropped, not rounded: .999 still leaves 100. The offset does
    // count. The same clock time at -00:01 is one minute later in UTC, so 100 + 60 = 160 seconds
    // remain.
    const Row rows[] = {
        {in100, 100},
        {base + ".999Z", 100},
        {base + ".1234567Z", 100},
        {base + ".123456789Z", 100},
        {base + ".12345678+00:00", 100},
        {base + "-00:01", 160},
    };
    for (const auto& row : rows) {
        NativeLoginHarness h;
        h.Initialize();
        h.StartLogin();
        h.Side.Succeed("account.present_login",
                       JsonEdit(Set("/access_expires_at", row.Expiry)).On(h.Documents.Session()));
        // The expiry must first be accepted by the session check; without a held session there
        // would be no remaining time to read.
        ASSERT_TRUE(Access::HoldsSession(*h.Login)) << row.Expiry;
        EXPECT_EQ(h.Login->AccountSessionRemainingSeconds(), row.Remaining) << row.Expiry;
        // Later than every row's expiry, the one with 160 seconds included. The result stops at 0
        // and does not turn negative.
        h.SetNow(now + 500);
        EXPECT_EQ(h.Login->AccountSessionRemainingSeconds(), 0) << row.Expiry;
    }
}

}  // namespace
}  // namespace Tessaforge
