#pragma once

// A login state machine on a real request channel with a scripted native
// side, a UTC clock (`now`) and the side's manual request clock (`elapsed`),
// for the tests of the login and of what is built on it.
//
//   NativeLoginHarness h(NativeLoginSettings::Bridge(true));
//   h.Initialize();                        // consent and SDK, answered
//   auto outcome = h.StartLogin();         // the login screen is open
//   h.Side.Succeed("account.present_login", h.Documents.Session());
//   h.Side.Reply("consent_status", h.Documents.ConsentStatus());
//   ...
//   auto ready = h.LoginToReady();         // the whole road, answered
//
// Members are declared so that the login goes before the channel it uses.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "native_bridge/login/NativeTolvexTcpLogin.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"
#include "tests/native_bridge/support/ScriptedNativeSide.h"

namespace Tessaforge::Testing {

// The "account.request" payload the login sends for `operation` with the
// default session's access token.
Json SessionRequest(const std::string& operation, Json body = Json::object());
// {"server_id": the default target's server}: the body of the game requests
// that name only the server.
Json GameServerBody();
// SessionRequest for a game operation, by default with GameServerBody().
Json GameRequest(const std::string& operation);
Json GameRequest(const std::string& operation, Json body);

// Answering the road of a login on any scripted side (a harness's own, or
// the one behind the bridge's channel), with valid documents of `documents`.
// Each answers one open request and returns false when none of its kind is
// open, so that a caller can run frames between the steps.
//
// The oldest open game request of an authorisation, for
// documents.OriginalAccount(): "game_context", "game_role", "game_policy",
// "game_authorize", or the combined "game_prepare" with state "ready".
bool AnswerAuthorizationStep(ScriptedNativeSide& side, const NativeDocumentFactory& documents);
// The open "refresh" with documents.RefreshedSession() of the next
// generation; documents move to that generation first, so that the game
// documents of what follows name the refreshed session.
bool AnswerRefresh(ScriptedNativeSide& side, NativeDocumentFactory& documents);
// One request of a renewal: the refresh (as AnswerRefresh),
// "consent_status", "cn_compliance_status" or a game request.
bool AnswerRenewalStep(ScriptedNativeSide& side, NativeDocumentFactory& documents);

// How the login under test is built.
struct NativeLoginSettings {
    std::string Market = "cn";
    bool DirectGame = true;
    bool AllowCnCreation = false;
    bool AllowPostLoginConsentUi = true;
    bool CombineCnLogin = false;
    // Built with ForGlobalNewAccounts (needs Market "global").
    bool ForGlobalNewAccounts = false;

    // The machine the bridge builds: direct mode, no consent screen after
    // login, the combined road when the activity supports CN role creation.
    static NativeLoginSettings Bridge(bool supportsCnCreation, std::string market = "cn") {
        NativeLoginSettings settings;
        settings.Market = std::move(market);
        settings.AllowCnCreation = supportsCnCreation;
        settings.AllowPostLoginConsentUi = false;
        settings.CombineCnLogin = true;
        return settings;
    }
};

// What the callbacks of one operation reported. Copies share their record,
// so callbacks may be handed out freely.
class NativeLoginOutcome {
public:
    NativeLoginOutcome() : state_(std::make_shared<State>()) {}

    NativeTolvexTcpLogin::Success Success() const;
    NativeTolvexTcpLogin::Ready Ready() const;
    NativeTolvexTcpLogin::Failure Failure() const;
    // For AuthorizeAccountSession: the ticket and its expiry.
    NativeTolvexTcpLogin::TicketReady TicketReady() const;

    // How many times any of the callbacks ran.
    int Calls() const { return state_->Calls; }
    bool Done() const { return state_->Calls > 0; }
    bool Succeeded() const { return state_->Succeeded; }
    // The last failure code; empty when none arrived.
    const std::string& Code() const { return state_->Code; }
    // What the last Ready call carried.
    const std::string& Account() const { return state_->Account; }
    std::int32_t ServerNumber() const { return state_->ServerNumber; }
    std::int64_t Expiry() const { return state_->Expiry; }
    // The ticket of the last TicketReady call; null when none arrived.
    const Json& Ticket() const { return state_->Ticket; }

private:
    struct State {
        int Calls = 0;
        bool Succeeded = false;
        std::string Code;
        std::string Account;
        std::int32_t ServerNumber = 0;
        std::int64_t Expiry = 0;
        Json Ticket;
    };
    std::shared_ptr<State> state_;
};

class NativeLoginHarness {
public:
    explicit NativeLoginHarness(NativeLoginSettings settings = {});

    NativeDocumentFactory Documents;
    ScriptedNativeSide Side;
    std::unique_ptr<NativeTolvexTcpLogin> Login;

    // The UTC clock the login reads (Unix seconds); moving it moves the clock
    // the documents are made for too.
    std::int64_t Now() const { return now_; }
    void SetNow(std::int64_t now);

    // One frame after `seconds` on the request clock: the channel's tick, then
    // the login's, as the bridge runs them.
    void Frame(double seconds = 0);
    // The request clock moves and only the login ticks: a channel that has
    // not ended its request by the login's own deadline.
    void LoginFrame(double seconds = 0);

    // A valid account target for the target: application, distribution,
    // client version and the account service's origin.
    Json AccountTarget() const;

    // Runs Initialize with a consent and an SDK that agree; a test failure
    // unless it succeeds.
    void Initialize();
    // Calls Login with AccountTarget() (or `accountTarget`).
    NativeLoginOutcome StartLogin(std::optional<Json> accountTarget = std::nullopt);
    // Initialize, then Login up to the open "consent_status" request with
    // Documents.Session() (or `session`) accepted: the run holds a session at
    // phase 1.
    NativeLoginOutcome LoginToConsentStatus(std::optional<Json> session = std::nullopt);

    // Initialize, then Login through the consents and (on "cn") the
    // compliance screen with valid documents: the run is at phase 4 with its
    // first game request open ("game_context", or "game_prepare" on the
    // combined road).
    NativeLoginOutcome LoginToAuthorization(std::optional<Json> session = std::nullopt);
    // Answers the open game requests of an authorisation with valid documents
    // for Documents.OriginalAccount() ("game_context", "game_role",
    // "game_policy", "game_authorize", and the combined "game_prepare" with
    // state "ready"), including those the answers lead to, until none is open.
    void AnswerAuthorization();
    // Answers the oldest open game request of an authorisation the same way;
    // false when none is open.
    bool AnswerAuthorizationStep();
    // LoginToAuthorization, then AnswerAuthorization; a test failure unless
    // the login is ready.
    NativeLoginOutcome LoginToReady(std::optional<Json> session = std::nullopt);

    // Claims the current login line for Documents.OriginalAccount() on the
    // target's server and reports it accepted with the default role, as the
    // game code does once the game server let the player in; a test failure
    // unless both succeed. The login then holds an accepted identity.
    void AcceptEntry();
    // LoginToReady, then AcceptEntry.
    void LoginToAcceptedEntry(std::optional<Json> session = std::nullopt);
    // Answers the open "refresh" with Documents.RefreshedSession() of the next
    // generation, and moves Documents to that generation first, so that the
    // game documents of what follows name the refreshed session. False when no
    // refresh is open.
    bool AnswerRefresh();
    // Answers the open requests of a renewal with valid documents until none
    // is open: the refresh (as AnswerRefresh), "consent_status",
    // "cn_compliance_status" and the authorisation's game requests.
    void AnswerRenewal();

    // The number of requests sent under `key` so far.
    std::size_t Sent(const std::string& key) const;
    // How many times AccountSessionChanged and AccountAuthenticated were raised.
    int SessionChanges() const { return *sessionChanges_; }
    int Authentications() const { return *authentications_; }

private:
    std::int64_t now_ = NativeDocumentFactory::DefaultNow;
    std::shared_ptr<int> sessionChanges_ = std::make_shared<int>(0);
    std::shared_ptr<int> authentications_ = std::make_shared<int>(0);
};

}  // namespace Tessaforge::Testing
