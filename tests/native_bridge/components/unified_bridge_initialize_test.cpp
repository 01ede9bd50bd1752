#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/native_bridge/components/UnifiedBridgeRig.h"
#include "tests/native_bridge/support/JsonEdit.h"
#include "tests/native_bridge/support/NativeTolvexTcpLoginTestAccess.h"

namespace Quilar::Harrowmoss::Static {
namespace {

using namespace Testing;
using ::Platform::Engine::GameObject;
using ::Platform::Java::JavaException;
using ::Platform::Java::Value;
using ::Tessaforge::CompactJson;
using ::Tessaforge::NativeTolvexTcpLoginTestAccess;
using ::Tessaforge::Testing::NativeOutcome;
using StaticGameConfig = ::Quilar::Harrowmoss::Static::Config::StaticGameConfig;

TEST(UnifiedBridgeRequested, OnlyForTheExactProfile) {
    EXPECT_TRUE(QuilarNativeTolvexBridge::Requested("Unified_CN_Native"));
    for (std::optional<std::string_view> other :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>("unified_cn_native"), std::optional<std::string_view>("Unified_CN_Native "),
          std::optional<std::string_view>("cn_taptap_release")}) {
        EXPECT_FALSE(QuilarNativeTolvexBridge::Requested(other)) << other.value_or("(none)");
    }
}

TEST(UnifiedBridgeInitialize, StartsTheNativeSdkOnceThroughConsentAndSdkStart) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    auto first = bridge->InitializeAsync();
    auto second = bridge->InitializeAsync();
    EXPECT_TRUE(first.SameAs(second));
    EXPECT_FALSE(first.IsCompleted());
    EXPECT_FALSE(bridge->Ready());
    for (const char* method :
         {"isNativeTolvexAccountMode", "nativeAccountTarget", "nativeGameTarget", "supportsCnNativeRoleCreation"}) {
        EXPECT_EQ(rig.Calls(method), 1u) << method;
    }
    ASSERT_EQ(rig.Side.Keys(), std::vector<std::string>{"consent.present"});
    EXPECT_EQ(rig.Side.Last().ProviderKey, "native_account_cn");

    // The login the bridge runs: direct entry, the combined CN road (the activity creates
    // roles), no consent screen after the login.
    auto* login = Access::Login(*bridge);
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(NativeTolvexTcpLoginTestAccess::DirectGame(*login));
    EXPECT_TRUE(NativeTolvexTcpLoginTestAccess::AllowsCnCreation(*login));
    EXPECT_TRUE(NativeTolvexTcpLoginTestAccess::CombinesCnLogin(*login));
    EXPECT_FALSE(NativeTolvexTcpLoginTestAccess::AllowsPostLoginConsentUi(*login));
    ASSERT_NE(Access::Payments(*bridge), nullptr);
    EXPECT_EQ(Access::Payments(*bridge)->Market(), "cn");
    EXPECT_EQ(Access::Payments(*bridge)->Environment(), "production");

    // Answers arrive as engine messages, one frame later.
    rig.Side.Succeed("consent.present", ConsentAccepted);
    EXPECT_EQ(rig.Side.Oldest("sdk.init"), nullptr);
    rig.Frame();
    ASSERT_NE(rig.Side.Oldest("sdk.init"), nullptr);
    rig.Side.Succeed("sdk.init", SdkReady);
    rig.Frame();
    ASSERT_TRUE(first.IsCompleted());
    EXPECT_TRUE(first.Result());
    EXPECT_TRUE(bridge->Ready());
    EXPECT_EQ(rig.Log->StartingWith("[NativeBridge] result request=unity_").size(), 2u);

    // Once ready, the gate passes at once without a word to the native side.
    rig.Activity().ClearCalls();
    auto again = bridge->InitializeAsync();
    ASSERT_TRUE(again.IsCompleted());
    EXPECT_TRUE(again.Result());
    EXPECT_TRUE(rig.Activity().Calls().empty());
    EXPECT_EQ(rig.Side.Requests().size(), 2u);

    // The bridge's object outlives the scene it was made in.
    rig.Engine->LoadScene(R"({"scene": "Main", "objects": []})");
    EXPECT_TRUE(rig.Bridge().SameAs(bridge));
    EXPECT_TRUE(bridge);
}

struct ConfigCase {
    const char* Name;
    std::function<void(StaticGameConfig&)> Edit;
};

void PrintTo(const ConfigCase& row, std::ostream* out) { *out << row.Name; }

class UnifiedBridgeConfiguration : public testing::TestWithParam<ConfigCase> {};

TEST_P(UnifiedBridgeConfiguration, RefusesWithoutCallingTheActivity) {
    UnifiedBridgeRig rig;
    GetParam().Edit(EntryComponent::Config);
    auto started = rig.Bridge()->InitializeAsync();
    ASSERT_TRUE(started.IsCompleted());
    EXPECT_FALSE(started.Result());
    EXPECT_TRUE(rig.Activity().Calls().empty());
    EXPECT_TRUE(rig.Side.Requests().empty());
    EXPECT_FALSE(rig.Bridge()->Ready());
    EXPECT_TRUE(rig.Log->Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnifiedBridgeConfiguration,
    testing::Values(
        ConfigCase{"TapTapChannel", [](StaticGameConfig& c) { c.Channel = Channel::TapTapMainland; }},
        ConfigCase{"RegionInLowerCase", [](StaticGameConfig& c) { c.BootConfig->Region = "cn"; }},
        ConfigCase{"StagingEnvironment", [](StaticGameConfig& c) { c.BootConfig->Environment = "Staging"; }},
        ConfigCase{"EnvironmentInLowerCase", [](StaticGameConfig& c) { c.BootConfig->Environment = "production"; }},
        ConfigCase{"IosPlatform", [](StaticGameConfig& c) { c.BootConfig->Platform = "iOS"; }},
        ConfigCase{"ProfileInLowerCase", [](StaticGameConfig& c) { c.BootConfig->SdkProfile = "unified_cn_native"; }},
        ConfigCase{"NoBootRecord", [](StaticGameConfig& c) { c.BootConfig.reset(); }}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.Name); });

struct ActivityCase {
    const char* Name;
    std::function<void(UnifiedBridgeRig&)> Arrange;
};

void PrintTo(const ActivityCase& row, std::ostream* out) { *out << row.Name; }

class UnifiedBridgeActivity : public testing::TestWithParam<ActivityCase> {};

TEST_P(UnifiedBridgeActivity, RefusesBeforeAnyNativeRequest) {
    UnifiedBridgeRig rig;
    GetParam().Arrange(rig);
    auto started = rig.Bridge()->InitializeAsync();
    ASSERT_TRUE(started.IsCompleted());
    EXPECT_FALSE(started.Result());
    EXPECT_TRUE(rig.Side.Requests().empty());
    EXPECT_FALSE(rig.Bridge()->Ready());
    EXPECT_EQ(Access::Login(*rig.Bridge()), nullptr);
    EXPECT_TRUE(rig.Log->Lines().empty());
}

// The game target as the activity hands it over, with one member changed.
std::function<void(UnifiedBridgeRig&)> GameTarget(const char* member, Json value) {
    return [member, value](UnifiedBridgeRig& rig) {
        auto target = rig.Documents.NativeTarget();
        target[member] = value;
        rig.EditAccountSdk([&](auto& sdk) { sdk.gameTarget = CompactJson::Write(target); });
    };
}

std::function<void(UnifiedBridgeRig&)> AccountTarget(std::function<void(Json&)> edit) {
    return [edit](UnifiedBridgeRig& rig) {
        auto target = rig.AccountTarget();
        edit(target);
        rig.EditAccountSdk([&](auto& sdk) { sdk.accountTarget = CompactJson::Write(target); });
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnifiedBridgeActivity,
    testing::Values(
        ActivityCase{"AccountModeOff",
                     [](UnifiedBridgeRig& rig) { rig.EditAccountSdk([](auto& sdk) { sdk.accountMode = false; }); }},
        ActivityCase{"NoActivity", [](UnifiedBridgeRig&) { ::Platform::Java::Player::SetCurrentActivity(nullptr); }},
        ActivityCase{"AccountModeCallFails",
                     [](UnifiedBridgeRig& rig) {
                         rig.Activity().SetHandler("isNativeTolvexAccountMode", [](const std::vector<Value>&) -> Value {
                             throw JavaException("java.lang.IllegalStateException", "not ready");
                         });
                     }},
        ActivityCase{"AccountTargetNotJson",
                     [](UnifiedBridgeRig& rig) { rig.EditAccountSdk([](auto& sdk) { sdk.accountTarget = "{"; }); }},
        ActivityCase{"GameTargetNotJson",
                     [](UnifiedBridgeRig& rig) { rig.EditAccountSdk([](auto& sdk) { sdk.gameTarget = "[]x"; }); }},
        ActivityCase{"GameTargetInvalid", GameTarget("gatewayOrigin", "http://gateway.tolvex.test")},
        ActivityCase{"ServerNumberTwo", GameTarget("serverNumber", 2)},
        ActivityCase{"OtherApplication",
                     GameTarget("applicationId", ::Tessaforge::Testing::NativeTestIds::Application)},
        ActivityCase{"OtherDistribution",
                     GameTarget("distributionId", ::Tessaforge::Testing::NativeTestIds::Distribution)},
        ActivityCase{"GlobalMarket", GameTarget("market", "global")},
        ActivityCase{"ClientVersionOffByOne", AccountTarget([](Json& t) { t["clientVersion"] = "1.4.3"; })},
        ActivityCase{"ClientVersionLonger", AccountTarget([](Json& t) { t["clientVersion"] = "1.4.2 "; })},
        ActivityCase{"ClientVersionMissing", AccountTarget([](Json& t) { t.erase("clientVersion"); })},
        ActivityCase{"ClientVersionNotText", AccountTarget([](Json& t) { t["clientVersion"] = 142; })}),
    [](const testing::TestParamInfo<ActivityCase>& info) { return std::string(info.param.Name); });

TEST(UnifiedBridgeInitialize, GoesOnWithoutCreationWhenTheActivityCannotSay) {
    UnifiedBridgeRig rig;
    rig.Activity().SetHandler("supportsCnNativeRoleCreation", [](const std::vector<Value>&) -> Value {
        throw JavaException("java.lang.NoSuchMethodError", "supportsCnNativeRoleCreation");
    });
    auto started = rig.Bridge()->InitializeAsync();
    auto* login = Access::Login(*rig.Bridge());
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(NativeTolvexTcpLoginTestAccess::AllowsCnCreation(*login));
    EXPECT_FALSE(NativeTolvexTcpLoginTestAccess::CombinesCnLogin(*login));
    rig.AnswerStart();
    ASSERT_TRUE(started.IsCompleted());
    EXPECT_TRUE(started.Result());
}

TEST(UnifiedBridgeInitialize, AFailedNativeStartGivesFalseAndTheNextCallStartsAfresh) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    auto refused = bridge->InitializeAsync();
    auto* firstLogin = Access::Login(*bridge);
    rig.Side.Succeed("consent.present", Json{{"status", "declined"}});
    rig.Frame();
    ASSERT_TRUE(refused.IsCompleted());
    EXPECT_FALSE(refused.Result());
    EXPECT_FALSE(bridge->Ready());
    EXPECT_TRUE(rig.Log->Lines().size() == 1u);  // the channel's trace only: the code is not logged

    auto retried = bridge->InitializeAsync();
    EXPECT_FALSE(retried.SameAs(refused));
    EXPECT_NE(Access::Login(*bridge), firstLogin);
    EXPECT_EQ(rig.Calls("nativeGameTarget"), 2u);
    rig.AnswerStart();
    ASSERT_TRUE(retried.IsCompleted());
    EXPECT_TRUE(retried.Result());
}

TEST(UnifiedBridgeInitialize, ARequestWithoutTheActivityFailsInTheChannel) {
    UnifiedBridgeRig rig;
    NativeOutcome outcome;
    Access::Requests(*rig.Bridge()).Invoke("sdk.init", Json::object(), outcome.Success(), outcome.Failure());
    EXPECT_EQ(outcome.Code(), "native_invoke_failed");
    EXPECT_EQ(rig.Calls("unifiedSdkInvoke"), 0u);
}

TEST(UnifiedBridgeInitialize, EndingTheEntryEndsAPendingStartButKeepsAFinishedOne) {
    UnifiedBridgeRig rig;
    auto bridge = rig.Bridge();
    auto pending = bridge->InitializeAsync();
    bridge->CancelEntry();
    ASSERT_TRUE(pending.IsCompleted());
    EXPECT_FALSE(pending.Result());
    EXPECT_FALSE(bridge->Ready());
    // The consent request was cancelled; its late answer changes nothing.
    rig.Side.AbandonOpen();
    rig.Frame();

    rig.Start();
    EventCount ended(bridge->SessionEnded);
    rig.SignIn();
    rig.Engine->SendEngineMessage(QuilarNativeTolvexBridge::BridgeObjectName, "OnLogoutSuccess", "");
    rig.Frame();
    EXPECT_EQ(*ended, 1);
    bridge->CancelEntry();
    // The login keeps its initialisation: the gate passes at once.
    EXPECT_TRUE(bridge->Ready());
    const auto sent = rig.Side.Requests().size();
    auto again = bridge->InitializeAsync();
    ASSERT_TRUE(again.IsCompleted());
    EXPECT_TRUE(again.Result());
    EXPECT_EQ(rig.Side.Requests().size(), sent);
}

}  // namespace
}  // namespace Quilar::Harrowmoss::Static
