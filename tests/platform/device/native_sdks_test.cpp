#include "platform/device/NativeSdks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/device/Device.h"
#include "platform/engine/Runtime.h"

using namespace Platform::Device;
using namespace Platform::Java;
using Platform::Engine::Component;
using Platform::Engine::GameObject;
using Platform::Engine::ManualClock;
using Platform::Engine::Runtime;
using Platform::Engine::ScopedMemoryLog;
using Json = Platform::Json::Value;

namespace {

namespace fs = std::filesystem;

// Every message the app's SDKs send to the bridge object, as "Method:text".
class Heard : public Component {
public:
    Heard() {
        for (const char* name :
             {"OnUnifiedSdkResult", "OnPrivacyAgree", "OnInitSuccess", "OnInitFail", "OnLoginSuccess", "OnLoginFail",
              "OnLogoutSuccess", "OnLogoutFail", "OnPaySuccess", "OnPayFail", "OnUploadRoleSuccess", "OnUploadRoleFail",
              "OnRealNameAuth", "OnExitGame"}) {
            HandleMessage(name, [this, name](const std::string& text) { messages.push_back(name + (":" + text)); });
        }
    }
    std::vector<std::string> messages;
};

class NativeSdksTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        root = fs::temp_directory_path() / ("sdks-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        heard = GameObject::Create(SdkBridgeObjectName)->AddComponent<Heard>();
    }
    void TearDown() override {
        device.reset();
        fs::remove_all(root);
    }
    void MakeDevice(DeviceSettings settings) {
        settings.externalStorage = root;
        device = std::make_unique<Device>(std::move(settings));
        activity = JavaClassProxy(Player::ClassName).GetStatic<JavaObjectProxy>(Player::CurrentActivityField);
    }
    // What the SDKs sent since the last look, once the engine has delivered it.
    std::vector<std::string> Messages() {
        runtime.RunFrame();
        return std::exchange(heard->messages, {});
    }

    fs::path root;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Runtime runtime{{.clock = clock}};
    std::unique_ptr<Device> device;
    JavaObjectProxy activity;
    Platform::Engine::Ref<Heard> heard;
};

constexpr const char* Envelope =
    R"({"requestId":"unity_1","providerKey":"native_account_cn","method":"sdk.init","payload":{}})";

TEST_F(NativeSdksTest, AccountSdkAnswersFromItsSettingsAndItsService) {
    NativeAccountSettings account;
    account.accountMode = true;
    account.accountTarget = R"({"clientVersion":"1.0.0"})";
    account.gameTarget = R"({"serverNumber":1})";
    account.supportsCnRoleCreation = true;
    MakeDevice({.nativeAccount = account});
    EXPECT_TRUE(activity.Call<bool>("isNativeTolvexAccountMode"));
    EXPECT_EQ(activity.Call<std::string>("nativeAccountTarget"), account.accountTarget);
    EXPECT_EQ(activity.Call<std::string>("nativeGameTarget"), account.gameTarget);
    EXPECT_TRUE(activity.Call<bool>("supportsCnNativeRoleCreation"));
    EXPECT_EQ(activity.Call<std::string>("nativeTapLifecycle"), "{}");

    // Without an account service this desktop reaches none: every request fails the way
    // a phone without a network answers.
    activity.Call("unifiedSdkInvoke", std::string(Envelope));
    EXPECT_EQ(Messages(),
              std::vector<std::string>{R"(OnUnifiedSdkResult:{"requestId":"unity_1","providerKey":"native_account_cn",)"
                                       R"("ok":false,"error":"account_network_unavailable"})"});

    std::vector<std::string> methods;
    account.service = [&methods](const NativeAccountRequest& request) {
        methods.push_back(request.method + " " + request.payload.dump());
        if (request.method == "consent.present") return NativeAccountAnswer::None();  // the dialog stays open
        return NativeAccountAnswer::Result(Json{{"status", "ready"}});
    };
    device->SetNativeAccount(account);
    activity.Call("unifiedSdkInvoke", std::string(Envelope));
    activity.Call("unifiedSdkInvoke",
                  std::string(R"({"requestId":"unity_2","providerKey":"native_account_cn","method":"consent.present",)"
                              R"("payload":{}})"));
    EXPECT_EQ(Messages(),
              std::vector<std::string>{R"(OnUnifiedSdkResult:{"requestId":"unity_1","providerKey":"native_account_cn",)"
                                       R"("ok":true,"result":{"status":"ready"}})"});
    EXPECT_EQ(methods, (std::vector<std::string>{"sdk.init {}", "consent.present {}"}));

    // What cannot be read as an envelope is dropped, as the native side drops it.
    ScopedMemoryLog log;
    for (const char* bad : {"not json", R"({"requestId":1,"providerKey":"p","method":"m","payload":{}})",
                            R"({"requestId":"unity_3","providerKey":"p","method":"m"})"}) {
        activity.Call("unifiedSdkInvoke", std::string(bad));
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(log->Lines().size(), 3u);
    EXPECT_EQ(methods.size(), 2u);
}

TEST_F(NativeSdksTest, CashierDisplayOpensAndCloses) {
    MakeDevice({});
    EXPECT_EQ(device->Cashier(), std::nullopt);
    activity.Call("setNativeCashierDisplay", std::string("Gems x60"), std::int64_t{600});
    EXPECT_EQ(device->Cashier(), (CashierDisplay{"Gems x60", 600}));
    activity.Call("dismissNativeCashier");
    activity.Call("dismissNativeCashier");  // closing a closed display is fine
    EXPECT_EQ(device->Cashier(), std::nullopt);
    EXPECT_THROW(activity.Call("setNativeCashierDisplay", std::string("Gems")), JavaException);

    // An activity without a cashier display fails the call and shows nothing.
    NativeAccountSettings without;
    without.cashierDisplay = false;
    device->SetNativeAccount(without);
    EXPECT_THROW(activity.Call("setNativeCashierDisplay", std::string("Gems x60"), std::int64_t{600}), JavaException);
    EXPECT_EQ(device->Cashier(), std::nullopt);
}

TEST_F(NativeSdksTest, PublisherSdkAnswersEachCallAsItsSettingsSay) {
    MakeDevice({});
    EXPECT_FALSE(activity.Call<bool>("sdkIsLogin"));
    activity.Call("sdkShowPrivacyDialog");
    activity.Call("sdkInit");
    activity.Call("sdkLogin");
    EXPECT_TRUE(activity.Call<bool>("sdkIsLogin"));
    activity.Call("sdkPay", std::string("order-7"), std::string("gems"), std::string("Gems"), 6.0f, std::string("S1"),
                  std::string("1"), std::string("Ann"), std::string("r1"), std::string("3"), std::string(""));
    activity.Call("sdkUploadRole", std::string("1"), std::string("S1"), std::string("Ann"), std::string("r1"),
                  std::string("3"), std::string("0"));
    activity.Call("sdkLogout");
    EXPECT_FALSE(activity.Call<bool>("sdkIsLogin"));
    activity.Call("sdkExit");
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "OnPrivacyAgree:", "OnInitSuccess:", "OnLoginSuccess:desktop-player|desktop-login|0||",
                              "OnRealNameAuth:verified", "OnPaySuccess:order-7",
                              "OnUploadRoleSuccess:", "OnLogoutSuccess:", "OnExitGame:"}));

    PublisherSdkSettings refusing;
    refusing.privacy = refusing.init = refusing.login = refusing.logout = refusing.pay = refusing.uploadRole =
        SdkAnswer::Fail;
    refusing.privacyFailure = "declined";
    refusing.initFailure = "no network";
    refusing.loginFailure = "cancelled";
    refusing.logoutFailure = "busy";
    refusing.payFailure = "insufficient funds";
    refusing.uploadRoleFailure = "server down";
    device->SetPublisherSdk(refusing);
    for (const char* method : {"sdkShowPrivacyDialog", "sdkInit", "sdkLogin", "sdkLogout"}) activity.Call(method);
    activity.Call("sdkPay", std::string("order-8"), std::string("gems"), std::string("Gems"), 6.0f, std::string("S1"),
                  std::string("1"), std::string("Ann"), std::string("r1"), std::string("3"), std::string(""));
    activity.Call("sdkUploadRole", std::string("1"), std::string("S1"), std::string("Ann"), std::string("r1"),
                  std::string("3"), std::string("0"));
    EXPECT_FALSE(activity.Call<bool>("sdkIsLogin"));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"OnInitFail:declined", "OnInitFail:no network",
                                                    "OnLoginFail:cancelled", "OnLogoutFail:busy",
                                                    "OnPayFail:insufficient funds", "OnUploadRoleFail:server down"}));

    // A held call gets no answer: the test gives it. The exit dialog too may stay open.
    PublisherSdkSettings holding;
    holding.privacy = holding.exit = SdkAnswer::Hold;
    device->SetPublisherSdk(holding);
    activity.Call("sdkShowPrivacyDialog");
    activity.Call("sdkExit");
    EXPECT_TRUE(Messages().empty());

    // Calls of the wrong shape fail as Java would.
    EXPECT_THROW(activity.Call("sdkPay", std::string("order-7")), JavaException);
    EXPECT_THROW(activity.Call("sdkPay", std::string("o"), std::string("p"), std::string("n"), 6.0, std::string("S"),
                               std::string("1"), std::string("A"), std::string("r"), std::string("3"), std::string("")),
                 JavaException);  // the amount is a float, not a double
    EXPECT_EQ(ParseSdkAnswer("hold"), SdkAnswer::Hold);
    EXPECT_EQ(ParseSdkAnswer("Hold"), std::nullopt);
}

TEST_F(NativeSdksTest, PublisherSignsItsPlayerOutUnaskedWhenItsSettingsSaySo) {
    PublisherSdkSettings settings;
    settings.logoutAfterSeconds = 2;
    MakeDevice({.publisherSdk = settings});
    activity.Call("sdkLogin");
    Messages();
    runtime.Step(1.5);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(activity.Call<bool>("sdkIsLogin"));
    runtime.Step(1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"OnLogoutSuccess:"});
    EXPECT_FALSE(activity.Call<bool>("sdkIsLogin"));

    // The logout scheduled for a sign-in that ended lapses with it; the next sign-in has
    // its own.
    activity.Call("sdkLogin");
    Messages();
    runtime.Step(1);
    activity.Call("sdkLogout");
    activity.Call("sdkLogin");
    Messages();
    runtime.Step(1.5);  // past the first sign-in's time
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(activity.Call<bool>("sdkIsLogin"));
    runtime.Step(1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"OnLogoutSuccess:"});
}

}  // namespace
