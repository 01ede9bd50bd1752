/*
 * Exercises the publisher SDK bridge on a running engine and a simulated phone. A rig owns the
 * engine, clock, log and phone; a test starts a call on the bridge, lets the SDK answer or sends
 * the activity's callback as an engine message, steps a frame and reads the finished task. The
 * calls the activity received and the error lines in the memory log serve as further evidence. The
 * last test sets this bridge beside the unified one on one engine object and follows a logout
 * through both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native_bridge/components/VantorSDKBridge.h"
#include "tests/native_bridge/components/UnifiedBridgeRig.h"

namespace Quilar::Harrowmoss::Static {
namespace {

using ::Platform::Device::Device;
using ::Platform::Device::DeviceSettings;
using ::Platform::Device::PublisherSdkSettings;
using ::Platform::Device::SdkAnswer;
using ::Platform::Engine::GameObject;
using ::Platform::Engine::LogLevel;
using ::Platform::Engine::ManualClock;
using ::Platform::Engine::Ref;
using ::Platform::Engine::Runtime;
using ::Platform::Engine::ScopedMemoryLog;
using ::Platform::Java::Value;
using ::Platform::Tasks::Task;

// With these settings the SDK does not answer by itself, so a call stays pending until the test
// sends a callback. That makes the state between call and answer observable.
PublisherSdkSettings Holding() {
    PublisherSdkSettings sdk;
    // The chained assignment covers these six answers; whatever else the settings hold keeps its
    // default.
    sdk.privacy = sdk.init = sdk.login = sdk.logout = sdk.pay = sdk.uploadRole = SdkAnswer::Hold;
    return sdk;
}

// The publisher bridge on a running engine and a desktop phone whose publisher SDK
// answers as told (by default it holds every call, and the test answers).
class PublisherRig {
public:
    // The phone is built in the constructor body, when the members with default initialisers exist
    // already: its settings need the path of Storage.
    explicit PublisherRig(PublisherSdkSettings sdk = Holding()) {
        Phone = std::make_unique<Device>(DeviceSettings{.externalStorage = Storage.path(), .publisherSdk = sdk});
    }
    // Left alone, members are destroyed in reverse order of declaration, the phone first. The
    // explicit resets turn that round, so that components going down with the engine still have a
    // phone to talk to.
    ~PublisherRig() {
        Engine.reset();
        Phone.reset();
    }

    Ref<VantorSDKBridge> Bridge() { return VantorSDKBridge::GetOrCreate(); }
    void Frame() { Engine->RunFrame(); }
    // The activity's callback, delivered on the next frame.
    void Callback(const char* method, const std::string& text = "") {
        Engine->SendEngineMessage(VantorSDKBridge::BridgeObjectName, method, text);
        Frame();
    }
    // The list is returned by value: one taken earlier does not grow when the activity receives
    // further calls.
    std::vector<::Platform::Device::Activity::ReceivedCall> Calls(std::string_view method) {
        return Phone->activity()->CallsOf(method);
    }
    // Tests compare this whole list, not just search it, so an additional unexpected error line
    // fails them as well.
    std::vector<std::string> Errors() const {
        std::vector<std::string> errors;
        for (const auto& line : Log->Lines()) {
            if (line.level == LogLevel::Error) errors.push_back(line.text);
        }
        return errors;
    }

    // Clock must stay declared before Engine, whose initialiser reads it; members are initialised
    // in order of declaration.
    std::shared_ptr<ManualClock> Clock = std::make_shared<ManualClock>();
    std::unique_ptr<Runtime> Engine = std::make_unique<Runtime>(::Platform::Engine::RuntimeOptions{.clock = Clock});
    ScopedMemoryLog Log;
    TestSupport::TempDir Storage;
    std::unique_ptr<Device> Phone;
};

// The parameters are taken by value because the coroutine is suspended while the caller goes on:
// task and flag then live in its own frame. The flag turns true only once the await has resumed,
// which is later than the completion of the task.
template <class T>
Task<void> Watch(Task<T> task, std::shared_ptr<bool> resumed) {
    co_await task;
    *resumed = true;
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// with a result. The reference is taken from the task, so keep the task in a variable for as long
// as the result is in use.
template <class T>
const T& Got(const Task<T>& task) {
    EXPECT_TRUE(task.IsCompleted());
    return task.Result();
}

// Two requests share one task and one SDK call while the dialog is open. Completing the task and
// resuming whoever awaits it are separate steps, the second left to a frame, so that awaiting code
// does not run in the middle of the bridge's callback.
TEST(PublisherBridge, PrivacyDialogIsSharedAndResumesItsAwaiterOutsideTheCallback) {
    PublisherRig rig;
    auto bridge = rig.Bridge();
    auto first = bridge->ShowPrivacyDialogAsync();
    auto second = bridge->ShowPrivacyDialogAsync();
    EXPECT_TRUE(first.SameAs(second));
    EXPECT_EQ(rig.Calls("sdkShowPrivacyDialog").size(), 1u);

    auto resumed = std::make_shared<bool>(false);
    auto watcher = Watch(first, resumed);
    // Called directly, not as an engine message, so that no frame passes between the answer and
    // the checks that follow.
    bridge->OnPrivacyAgree(std::nullopt);
    EXPECT_TRUE(Got(first));
    EXPECT_FALSE(*resumed);  // never inside the callback
    rig.Frame();
    EXPECT_TRUE(*resumed);
    EXPECT_TRUE(rig.Log->Contains(LogLevel::Info, "[VantorSDK] Privacy agreed"));

    // An answer that nothing waits for only logs; the next dialog is a new call.
    rig.Log->Clear();
    bridge->OnPrivacyAgree("late");
    // Comparing all texts shows that the late answer adds exactly one line, and that its argument
    // is not logged.
    EXPECT_EQ(rig.Log->Texts(), std::vector<std::string>{"[VantorSDK] Privacy agreed"});
    auto third = bridge->ShowPrivacyDialogAsync();
    EXPECT_FALSE(third.IsCompleted());
    EXPECT_EQ(rig.Calls("sdkShowPrivacyDialog").size(), 2u);
}

// A failed init ends both pending tasks with false, although only one callback arrives, and leaves
// a single error line for the two of them. A caller waiting for the dialog is therefore not left
// hanging.
TEST(PublisherBridge, InitFailureFailsThePrivacyDialogAndTheSdkStart) {
    PublisherRig rig;
    auto bridge = rig.Bridge();
    auto privacy = bridge->ShowPrivacyDialogAsync();
    auto init = bridge->InitSdkAsync();
    rig.Callback("OnInitFail", "channel closed");
    EXPECT_FALSE(Got(privacy));
    EXPECT_FALSE(Got(init));
    EXPECT_EQ(rig.Errors(), std::vector<std::string>{"[VantorSDK] Init failed: channel closed"});
}

// Default settings replace the holding ones here: the desktop SDK answers by itself, and one frame
// is enough to deliver each answer. The test walks the usual order of privacy, init, login,
// payment, role upload, logout and exit.
TEST(PublisherBridge, DrivesTheDesktopPublisherSdkEndToEnd) {
    PublisherRig rig(PublisherSdkSettings{});
    auto bridge = rig.Bridge();
    auto privacy = bridge->ShowPrivacyDialogAsync();
    rig.Frame();
    EXPECT_TRUE(Got(privacy));
    auto init = bridge->InitSdkAsync();
    rig.Frame();
    EXPECT_TRUE(Got(init));

    EXPECT_FALSE(bridge->IsLogin());
    auto login = bridge->LoginAsync();
    rig.Frame();
    const auto& player = Got(login);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->UserId(), "desktop-player");
    EXPECT_EQ(player->Token(), "desktop-login");
    EXPECT_TRUE(bridge->IsLogin());

    // Payment and role upload are in flight together and finish on the same frame, so neither
    // blocks the other.
    auto pay = bridge->PayAsync("order-1", "gems", "Gems", 6.0f, "S1", "1", "Ann", "r1", "3", "");
    auto role = bridge->UploadRoleAsync("1", "S1", "Ann", "r1", "3", "1200");
    rig.Frame();
    EXPECT_TRUE(Got(pay).Success());
    // On success the message carries the order number; on a failure it carries the reason, as the
    // declined payment further down shows.
    EXPECT_EQ(Got(pay).Message(), "order-1");
    EXPECT_TRUE(Got(role));

    auto logout = bridge->LogoutAsync();
    rig.Frame();
    EXPECT_TRUE(Got(logout));
    EXPECT_FALSE(bridge->IsLogin());
    EXPECT_TRUE(bridge->ShowProtocolDocuments());

    bridge->ExitGame();
    rig.Frame();
    EXPECT_TRUE(rig.Engine->QuitRequested());
    EXPECT_TRUE(rig.Errors().empty());
}

// One callback text and the fields expected from it. When Parsed is false the remaining fields are
// not looked at.
struct LoginCase {
    const char* Name;
    std::string Callback;
    bool Parsed;
    std::string UserId, Token;
    std::int32_t AgeStatus;
    std::string Birthday, ExtraParam;
};

// GoogleTest finds this overload by its name and prints the row's name in place of the raw bytes
// of the struct.
void PrintTo(const LoginCase& row, std::ostream* out) { *out << row.Name; }

class PublisherLoginCallback : public testing::TestWithParam<LoginCase> {};

TEST_P(PublisherLoginCallback, IsReadIntoItsFields) {
    const auto& row = GetParam();
    PublisherRig rig;
    auto login = rig.Bridge()->LoginAsync();
    rig.Callback("OnLoginSuccess", row.Callback);
    const auto& result = Got(login);
    // An ASSERT, because the checks below dereference the optional and must not run on an empty
    // one.
    ASSERT_EQ(result.has_value(), row.Parsed);
    if (!row.Parsed) {
        EXPECT_EQ(rig.Errors(), std::vector<std::string>{"[VantorSDK] Invalid login callback: " + row.Callback});
        return;
    }
    EXPECT_TRUE(rig.Errors().empty());
    EXPECT_EQ(result->UserId(), row.UserId);
    EXPECT_EQ(result->Token(), row.Token);
    EXPECT_EQ(result->AgeStatus(), row.AgeStatus);
    EXPECT_EQ(result->Birthday(), row.Birthday);
    EXPECT_EQ(result->ExtraParam(), row.ExtraParam);
}

// Fields are separated by "|" and at least two must be there, even if empty: "||" splits into
// three empty fields and is accepted, "u1" is refused. A missing or unreadable age becomes 0.
// 2147483648 is one above the 32-bit maximum and gives 0, while -2147483648 just fits; it is
// spelled -2147483647 - 1 because 2147483648 by itself is no 32-bit int literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublisherLoginCallback,
    testing::Values(LoginCase{"AllFive", "u1|t1|18|2000-01-02|x", true, "u1", "t1", 18, "2000-01-02", "x"},
                    LoginCase{"TwoFields", "u1|t1", true, "u1", "t1", 0, "", ""},
                    LoginCase{"OneField", "u1", false, "", "", 0, "", ""},
                    LoginCase{"Empty", "", false, "", "", 0, "", ""},
                    LoginCase{"EmptyFieldsCount", "||", true, "", "", 0, "", ""},
                    LoginCase{"AgeNotANumber", "u1|t1|adult", true, "u1", "t1", 0, "", ""},
                    LoginCase{"AgeWithSignAndSpaces", "u1|t1| -3 ", true, "u1", "t1", -3, "", ""},
                    LoginCase{"AgeWithPlus", "u1|t1|+7|b", true, "u1", "t1", 7, "b", ""},
                    LoginCase{"AgeBeyond32Bits", "u1|t1|2147483648", true, "u1", "t1", 0, "", ""},
                    LoginCase{"AgeAtThe32BitLimit", "u1|t1|-2147483648", true, "u1", "t1", -2147483647 - 1, "", ""},
                    LoginCase{"SixthFieldDropped", "u1|t1|1|b|e|more", true, "u1", "t1", 1, "b", "e"}),
    [](const testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.Name); });

TEST(PublisherBridge, LoginFailureGivesNone) {
    PublisherRig rig;
    auto login = rig.Bridge()->LoginAsync();
    rig.Callback("OnLoginFail", "cancelled");
    EXPECT_FALSE(Got(login).has_value());
    EXPECT_EQ(rig.Errors(), std::vector<std::string>{"[VantorSDK] Login failed: cancelled"});
}

// A second payment started while one is pending gets the first one's task. Its own arguments are
// dropped: order-2 does not reach the SDK, and the caller sees the outcome of order-1.
TEST(PublisherBridge, APaymentInFlightKeepsItsOrder) {
    PublisherRig rig;
    auto bridge = rig.Bridge();
    auto first = bridge->PayAsync("order-1", "gems", std::nullopt, 6.5f, "S1", "1", "Ann", "r1", std::nullopt, "x");
    auto second = bridge->PayAsync("order-2", "gold", "Gold", 1.0f, "S1", "1", "Ann", "r1", "9", "");
    EXPECT_TRUE(first.SameAs(second));
    const auto calls = rig.Calls("sdkPay");
    ASSERT_EQ(calls.size(), 1u);
    // Absent values are still sent, each as text: the missing product name arrives as "" and the
    // missing level as "0". The price stays a float.
    const std::vector<Value> expected = {
        std::string("order-1"), std::string("gems"), std::string(""),    6.5f,
        std::string("S1"),      std::string("1"),    std::string("Ann"), std::string("r1"),
        std::string("0"),       std::string("x")};
    EXPECT_EQ(calls[0].args, expected);

    rig.Callback("OnPayFail", "declined");
    EXPECT_FALSE(Got(first).Success());
    EXPECT_EQ(Got(first).Message(), "declined");
    EXPECT_EQ(rig.Errors(), std::vector<std::string>{"[VantorSDK] Pay failed: declined"});

    auto upload = bridge->UploadRoleAsync(std::nullopt, "S1", std::nullopt, "r1", std::nullopt, std::nullopt);
    // The same rule for the role: the first and third arguments become "", the last two "0".
    const std::vector<Value> roleArgs = {std::string(""),   std::string("S1"), std::string(""),
                                         std::string("r1"), std::string("0"),  std::string("0")};
    EXPECT_EQ(rig.Calls("sdkUploadRole").at(0).args, roleArgs);
    rig.Callback("OnUploadRoleFail", "busy");
    EXPECT_FALSE(Got(upload));
}

// Without a current activity there is no callback to wait for, so each call must finish by itself,
// before any frame, or its caller would wait forever.
TEST(PublisherBridge, WithoutAnActivityEveryCallEndsAtOnce) {
    PublisherRig rig;
    ::Platform::Java::Player::SetCurrentActivity(nullptr);
    auto bridge = rig.Bridge();
    auto pay = bridge->PayAsync("order-1", "gems", "Gems", 6.0f, "S1", "1", "Ann", "r1", "3", "");
    EXPECT_FALSE(Got(pay).Success());
    EXPECT_EQ(Got(pay).Message(), "native bridge unavailable");
    auto login = bridge->LoginAsync();
    EXPECT_FALSE(Got(login).has_value());
    EXPECT_FALSE(Got(bridge->ShowPrivacyDialogAsync()));
    EXPECT_FALSE(bridge->ShowProtocolDocuments());
    const auto errors = rig.Errors();
    // One line each for the payment, the login, the privacy dialog and the protocol documents.
    ASSERT_EQ(errors.size(), 4u);
    for (const auto& line : errors) EXPECT_EQ(line.rfind("[VantorSDK] ", 0), 0u) << line;

    rig.Log->Clear();
    // Asking for the login state without an activity gives false and logs nothing, unlike the
    // calls above.
    EXPECT_FALSE(bridge->IsLogin());
    EXPECT_TRUE(rig.Log->Lines().empty());
    // A new call is made afresh, not the unavailable one again.
    ::Platform::Java::Player::SetCurrentActivity(rig.Phone->activity());
    auto retried = bridge->PayAsync("order-1", "gems", "Gems", 6.0f, "S1", "1", "Ann", "r1", "3", "");
    EXPECT_FALSE(retried.IsCompleted());
}

// Each fault fires once, for one Java method. The exception does not reach the caller: the start
// ends with false, the query returns false, and the log names the call and the cause.
TEST(PublisherBridge, FailingCallsAreLoggedWithTheirMethod) {
    PublisherRig rig;
    auto bridge = rig.Bridge();
    using ::Platform::Java::Fault;
    ::Platform::Java::Bridge::AddFault(Fault{.className = ::Platform::Device::Activity::DefaultClassName,
                                             .member = "sdkInit",
                                             .message = "dead object",
                                             .times = 1});
    ::Platform::Java::Bridge::AddFault(Fault{.className = ::Platform::Device::Activity::DefaultClassName,
                                             .member = "sdkIsLogin",
                                             .message = "dead object",
                                             .times = 1});
    EXPECT_FALSE(Got(bridge->InitSdkAsync()));
    EXPECT_FALSE(bridge->IsLogin());
    ::Platform::Java::Bridge::ClearFaults();
    const auto errors = rig.Errors();
    ASSERT_EQ(errors.size(), 2u);
    // A result of 0 from rfind with start position 0 means that the line begins with this prefix.
    // The rest of the text comes from the Java side and is only searched for the fault's message.
    EXPECT_EQ(errors[0].rfind("[VantorSDK] sdkInit failed: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("dead object"), std::string::npos);
    EXPECT_EQ(errors[1].rfind("[VantorSDK] isLogin failed: ", 0), 0u) << errors[1];
}

// The exit callback requests the quit without first settling what is pending, so the privacy task
// stays incomplete.
TEST(PublisherBridge, ExitQuitsWhateverIsInFlight) {
    PublisherRig rig;
    auto privacy = rig.Bridge()->ShowPrivacyDialogAsync();
    rig.Callback("OnExitGame");
    EXPECT_TRUE(rig.Engine->QuitRequested());
    EXPECT_FALSE(privacy.IsCompleted());
}

// The bridge is a singleton tied to a named object. A duplicate added elsewhere removes the object
// it was put on, the test's reference then reads as false, and the first bridge remains the one
// handed out.
TEST(PublisherBridge, OneBridgePerProcessOnItsNamedObject) {
    PublisherRig rig;
    auto bridge = rig.Bridge();
    EXPECT_EQ(bridge->Owner().name(), VantorSDKBridge::BridgeObjectName);
    EXPECT_TRUE(VantorSDKBridge::Instance().SameAs(bridge));
    auto other = GameObject::Create("Elsewhere");
    other->AddComponent<VantorSDKBridge>();
    EXPECT_FALSE(other);  // a second bridge takes its whole object with it
    EXPECT_TRUE(rig.Bridge().SameAs(bridge));
}

TEST(PublisherBridge, ALogoutReachesBothBridgesOnTheSharedObject) {
    Testing::UnifiedBridgeRig rig;
    rig.Start();
    rig.SignIn();
    auto unified = rig.Bridge();
    auto publisher = VantorSDKBridge::GetOrCreate();
    // Compared by address: both components sit on the very same object, so a callback sent to that
    // object reaches both.
    EXPECT_EQ(&publisher->Owner(), &unified->Owner());
    Testing::EventCount ended(unified->SessionEnded);

    auto logout = publisher->LogoutAsync();  // the desktop SDK answers OnLogoutSuccess
    rig.Frame();
    EXPECT_TRUE(Got(logout));
    // The unified bridge did not start this logout, so it raises SessionEnded for its listeners,
    // once.
    EXPECT_EQ(*ended, 1);
    EXPECT_FALSE(unified->SignedIn());
}

}  // namespace
}  // namespace Quilar::Harrowmoss::Static
