#include "tests/native_bridge/support/NativeLoginHarness.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace Tessaforge::Testing {

Json SessionRequest(const std::string& operation, Json body) {
  return Json{{"operation", operation}, {"body", std::move(body)}, {"accessToken", NativeDocumentFactory::AccessToken()}};
}

Json GameServerBody() { return Json{{"server_id", NativeTestIds::Server}}; }

Json GameRequest(const std::string& operation) { return SessionRequest(operation, GameServerBody()); }

Json GameRequest(const std::string& operation, Json body) { return SessionRequest(operation, std::move(body)); }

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
  auto now = [this] { return now_; };
  if (settings.ForGlobalNewAccounts) {
    Login = NativeTolvexTcpLogin::ForGlobalNewAccounts(Documents.Target(), Side.AccountInvoke(), now, Side.Elapsed(),
                                                       settings.DirectGame, settings.AllowPostLoginConsentUi);
  } else {
    Login = std::make_unique<NativeTolvexTcpLogin>(Documents.Target(), Side.AccountInvoke(), now, Side.Elapsed(),
                                                   settings.DirectGame, settings.AllowCnCreation,
                                                   settings.AllowPostLoginConsentUi, settings.CombineCnLogin);
  }
  Login->AccountSessionChanged.Add([count = sessionChanges_] { ++*count; });
  Login->AccountAuthenticated.Add([count = authentications_] { ++*count; });
}

void NativeLoginHarness::SetNow(std::int64_t now) {
  now_ = now;
  Documents.SetNow(now);
}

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
  if (Documents.Target().Market() != "global") Side.Succeed("account.present_compliance", Documents.Compliance());
  EXPECT_FALSE(outcome.Done()) << "the login ended before the authorisation: " << outcome.Code();
  return outcome;
}

void NativeLoginHarness::AnswerAuthorization() {
  while (AnswerAuthorizationStep()) {
  }
}

bool NativeLoginHarness::AnswerAuthorizationStep() {
  const std::string account = Documents.OriginalAccount();
  for (const std::string& key : Side.OpenKeys()) {
    if (key == "game_context") return Side.Reply(key, Documents.Context());
    if (key == "game_role") return Side.Reply(key, Documents.RoleProofFor(account));
    if (key == "game_policy") return Side.Reply(key, Documents.PolicyProof());
    if (key == "game_authorize") return Side.Reply(key, Documents.TicketDataFor(account));
    if (key == "game_prepare") return Side.Reply(key, Documents.Preparation());
  }
  return false;
}

NativeLoginOutcome NativeLoginHarness::LoginToReady(std::optional<Json> session) {
  NativeLoginOutcome outcome = LoginToAuthorization(std::move(session));
  AnswerAuthorization();
  EXPECT_TRUE(outcome.Succeeded()) << "the login did not get ready: " << outcome.Code();
  return outcome;
}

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
  for (;;) {
    const auto open = Side.OpenKeys();
    if (std::find(open.begin(), open.end(), "refresh") != open.end()) {
      AnswerRefresh();
    } else if (std::find(open.begin(), open.end(), "consent_status") != open.end()) {
      Side.Reply("consent_status", Documents.ConsentStatus());
    } else if (std::find(open.begin(), open.end(), "cn_compliance_status") != open.end()) {
      Side.Reply("cn_compliance_status", Documents.Compliance());
    } else if (!AnswerAuthorizationStep()) {
      return;
    }
  }
}

bool NativeLoginHarness::AnswerRefresh() {
  if (Side.Oldest("refresh") == nullptr) return false;
  const std::int64_t next = Documents.SessionGeneration() + 1;
  Documents.SetSessionGeneration(next);
  return Side.Reply("refresh", Documents.RefreshedSession(next));
}

std::size_t NativeLoginHarness::Sent(const std::string& key) const {
  const auto keys = Side.Keys();
  return static_cast<std::size_t>(std::count(keys.begin(), keys.end(), key));
}

}  // namespace Tessaforge::Testing
