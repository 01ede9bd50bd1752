#include "tests/native_bridge/support/NativeLoginHarness.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace Tessaforge::Testing {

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

NativeLoginOutcome NativeLoginHarness::LoginToConsentStatus() {
  Initialize();
  NativeLoginOutcome outcome = StartLogin();
  Side.Succeed("account.present_login", Documents.Session());
  EXPECT_NE(Side.Oldest("consent_status"), nullptr) << "the login did not ask for the consent status";
  return outcome;
}

std::size_t NativeLoginHarness::Sent(const std::string& key) const {
  const auto keys = Side.Keys();
  return static_cast<std::size_t>(std::count(keys.begin(), keys.end(), key));
}

}  // namespace Tessaforge::Testing
