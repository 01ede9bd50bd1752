// The desktop account SDK against the shell's own bridge: its documents pass the bridge's
// validators, a whole session runs through the unified bridge on the desktop phone, and
// its store and settings behave.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/BuildSettings.h"
#include "launcher/EntryComponent.h"
#include "native_bridge/compliance/NativeTapLifecycleState.h"
#include "native_bridge/components/QuilarNativeTolvexBridge.h"
#include "native_bridge/protocol/NativeTolvexBuildSettings.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "platform/device/DesktopAccountSdk.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceSettingsFile.h"
#include "platform/device/TicketRegistry.h"
#include "platform/engine/Runtime.h"
#include "tests/support/TestCa.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform::Device;
using Json = Platform::Json::Value;
using Platform::Engine::ManualClock;
using Platform::Engine::Runtime;
using Platform::Engine::ScopedMemoryLog;
using Protocol = Tessaforge::NativeTolvexGameProtocol;
using Bridge = Quilar::Harrowmoss::Static::QuilarNativeTolvexBridge;
using Quilar::Harrowmoss::Static::EntryComponent;

constexpr const char* kAppVersion = "1.4.2";

DesktopAccountBuild Build() {
    namespace Settings = Quilar::Harrowmoss::Static::Config::BuildSettings;
    DesktopAccountBuild build;
    build.accessTokenPrefix = Tessaforge::NativeTolvexBuildSettings::AccessTokenPrefix;
    build.refreshTokenPrefix = Tessaforge::NativeTolvexBuildSettings::RefreshTokenPrefix;
    build.applicationId = Settings::NativeTolvexApplicationId;
    build.distributionId = Settings::NativeTolvexDistributionId;
    build.clientVersion = kAppVersion;
    return build;
}

// The desktop phone with the SDK of `settings` on a store in `folder`, an engine on the
// manual clock, and the process configuration of the unified CN build.
struct Phone {
    explicit Phone(const fs::path& folder, DesktopAccountSettings settings = {})
        : sdk(DesktopAccountSdk::Open(Build(), std::move(settings), folder / "sdk")) {
        device = std::make_unique<Device>(
            DeviceSettings{.externalStorage = folder / "storage", .nativeAccount = sdk->ActivitySettings()});
        Quilar::Harrowmoss::Static::Config::BootConfig boot;
        boot.SdkProfile = "Unified_CN_Native";
        boot.Region = "CN";
        boot.Environment = "Production";
        boot.Platform = "Android";
        boot.Channel = Quilar::Harrowmoss::Static::Channel::ZervaMainland;
        EntryComponent::Config.BootConfig = boot;
        EntryComponent::Config.Channel = Quilar::Harrowmoss::Static::Channel::ZervaMainland;
    }
    ~Phone() {
        engine.reset();
        device.reset();
        EntryComponent::Config = saved;
    }

    void Frame(double seconds = 1.0 / 60) { engine->Step(seconds); }
    template <class T>
    T Await(Platform::Tasks::Task<T> task) {
        for (int i = 0; i < 600 && !task.IsCompleted(); ++i) Frame();
        EXPECT_TRUE(task.IsCompleted());
        return task.Result();
    }
    void Await(Platform::Tasks::Task<void> task) {
        for (int i = 0; i < 600 && !task.IsCompleted(); ++i) Frame();
        EXPECT_TRUE(task.IsCompleted());
    }
    bool Logged(std::string_view prefix) const { return !log->StartingWith(prefix).empty(); }
    // The role of the last ticket issued, as the login gateway admits it.
    std::string TicketRole() const {
        auto tickets = ReadTicketRegistry(sdk->TicketRegistryFile());
        return tickets.empty() ? "" : tickets.back().roleId;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<Runtime> engine =
        std::make_unique<Runtime>(Platform::Engine::RuntimeOptions{.clock = clock, .appVersion = kAppVersion});
    ScopedMemoryLog log;
    std::shared_ptr<DesktopAccountSdk> sdk;
    std::unique_ptr<Device> device;
    Quilar::Harrowmoss::Static::Config::StaticGameConfig saved = EntryComponent::Config;
};

// Requests as the bridge's channel sends them, answered by the SDK directly.
struct Requests {
    DesktopAccountSdk& sdk;
    std::string access;

    NativeAccountAnswer Send(const std::string& method, Json payload, const char* provider = "native_account_cn") {
        return sdk.Answer({"unity_1", provider, method, std::move(payload)});
    }
    // The result of an answered request; the error code is the test's failure otherwise.
    static Json Result(const NativeAccountAnswer& answer) {
        const auto envelope = answer.EnvelopeFor({"unity_1", "", "", {}});
        if (!envelope) {
            ADD_FAILURE() << "the request was held";
            return {};
        }
        const Json parsed = Json::parse(*envelope);
        EXPECT_TRUE(parsed.at("ok").get<bool>()) << *envelope;
        return parsed.value("result", Json());
    }
    // The data of an answered account service reply.
    static Json Data(const NativeAccountAnswer& answer) {
        const Json reply = Result(answer);
        return Protocol::ResponseData(reply);
    }
    static std::string Error(const NativeAccountAnswer& answer) {
        const auto envelope = answer.EnvelopeFor({"unity_1", "", "", {}});
        if (!envelope) return "held";
        const Json parsed = Json::parse(*envelope);
        return parsed.at("ok").get<bool>() ? "" : parsed.at("error").get<std::string>();
    }
    NativeAccountAnswer Account(const std::string& operation, Json body) {
        return Send("account.request",
                    Json{{"operation", operation}, {"body", std::move(body)}, {"accessToken", access}});
    }
    NativeAccountAnswer Payment(const std::string& operation, const std::string& order, Json body) {
        const std::string method = operation == "merchant_checkout" ? "payment.checkout_and_launch" : "payment.request";
        return Send(method,
                    Json{{"operation", operation},
                         {"orderId", order},
                         {"accessToken", access},
                         {"body", std::move(body)},
                         {"commandKey", "unity_pay_0123456789abcdef_" + operation}},
                    "native_payment_cn");
    }
};

std::int64_t Now(const Phone& phone) { return phone.clock->UtcNowMilliseconds() / 1000; }

constexpr const char* kOrder = "0abcdefghjkmnpqrstvwxyz012";

// Starts the bridge, signs in and has the game server accept the login line, as the game
// code does. Gives the role entered, or "" (with the test's failure) when a step fails.
template <class B>
std::string EnterGame(Phone& phone, B& bridge) {
    if (!phone.Await(bridge->InitializeAsync()) || !phone.Await(bridge->LoginAsync())) {
        ADD_FAILURE() << "the sign-in failed";
        return "";
    }
    const std::string account = bridge->OriginalAccount();
    if (bridge->ClaimGameEntry(account).empty()) ADD_FAILURE() << "no login line";
    const std::string role = phone.TicketRole();
    if (!bridge->FinishGameEntry(account, role)) ADD_FAILURE() << "the entry was not accepted";
    return role;
}

// The code an awaitable fails with; "" when it succeeds.
template <class T>
std::string FailureOf(Phone& phone, Platform::Tasks::Task<T> task) {
    for (int i = 0; i < 600 && !task.IsCompleted(); ++i) phone.Frame();
    EXPECT_TRUE(task.IsCompleted());
    if (!task.IsFaulted()) return "";
    try {
        std::rethrow_exception(task.Exception());
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(DesktopAccountSdk, EveryDocumentKindPassesTheBridgesValidators) {
    TestSupport::TempDir dir;
    Phone phone(dir.path());
    Requests requests{*phone.sdk, ""};
    const auto target = Protocol::ReleaseTarget(Json::parse(phone.sdk->GameTarget()));
    const std::int64_t now = Now(phone);
    const Json server{{"server_id", target.ServerId()}};

    const Json accountTarget = Json::parse(phone.sdk->AccountTarget());
    const Json session = Requests::Result(requests.Send("account.present_login", accountTarget));
    requests.access = session.value("access_token", "");
    const Json context =
        Protocol::Context(requests.Result(requests.Account("game_context", server)), session, target, now);
    const Json policy =
        Protocol::Proof(requests.Result(requests.Account("game_policy", server)), context, "policy", now);
    // A first role is created through eligibility and permit.
    const Json eligibility = requests.Data(requests.Account(
        "game_creation_eligibility", Json{{"server_id", target.ServerId()}, {"policy_grant", policy}}));
    const Json permit = requests.Data(
        requests.Account("game_creation_authorize", Json{{"server_id", target.ServerId()},
                                                         {"policy_grant", policy},
                                                         {"eligibility_grant", eligibility.at("eligibility_grant")}}));
    const Json role = Protocol::Proof(requests.Result(requests.Account("game_role", server)), context, "role", now);
    const Json authorized = requests.Result(requests.Account(
        "game_authorize", Json{{"server_id", target.ServerId()}, {"role_grant", role}, {"policy_grant", policy}}));
    const Json prepared = requests.Data(requests.Account("game_prepare", server));
    auto wrapped = [](const Json& data) { return Json{{"status", 200}, {"body", {{"ok", true}, {"data", data}}}}; };

    const Json grants = requests.Data(requests.Payment("authorization_grants", kOrder, Json::object()));

    std::int64_t expiry = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> kinds{
        {"account target",
         [&] {
             EXPECT_EQ(accountTarget.size(), 4u);
             EXPECT_EQ(accountTarget["clientVersion"], kAppVersion);
         }},
        {"account session",
         [&] {
             EXPECT_TRUE(Protocol::IsRefreshToken(Protocol::Text(session, "refresh_token")));
             Protocol::Access(session, target, now);
         }},
        {"privacy consent",
         [&] { EXPECT_EQ(requests.Result(requests.Send("consent.present", Json::object()))["status"], "accepted"); }},
        {"sdk start",
         [&] {
             EXPECT_EQ(requests.Result(requests.Send("sdk.init", Json::object())),
                       (Json{{"status", "ready"}, {"gameplay_authorized", false}}));
         }},
        {"consent status",
         [&] {
             EXPECT_TRUE(Protocol::AcceptedConsents(requests.Data(requests.Account("consent_status", Json::object()))));
         }},
        {"compliance screen",
         [&] {
             Json screen = accountTarget;
             screen["accessToken"] = requests.access;
             EXPECT_TRUE(
                 Protocol::VerifiedCompliance(requests.Result(requests.Send("account.present_compliance", screen))));
         }},
        {"compliance status",
         [&] {
             EXPECT_TRUE(
                 Protocol::VerifiedCompliance(requests.Data(requests.Account("cn_compliance_status", Json::object()))));
         }},
        {"creation permit",
         [&] {
             EXPECT_EQ(permit.size(), 9u);
             EXPECT_TRUE(Protocol::IsId(Protocol::Text(permit, "permit_id")));
         }},
        {"login ticket",
         [&] {
             Protocol::Ticket(authorized, target, now, expiry);
             EXPECT_LE(expiry, now + 120);
         }},
        {"prepared entry",
         [&] {
             EXPECT_EQ(prepared["state"], "ready");
             const Json preparedContext = Protocol::Context(wrapped(prepared["context"]), session, target, now);
             Protocol::Proof(wrapped(prepared["policy"]), preparedContext, "policy", now);
             Protocol::Proof(wrapped(prepared["role"]), preparedContext, "role", now);
             Protocol::Ticket(wrapped(prepared["ticket"]), target, now, expiry);
         }},
        {"payment grants",
         [&] {
             EXPECT_EQ(grants.size(), 7u);
             EXPECT_NE(grants["role_grant"]["key_id"], grants["policy_grant"]["key_id"]);
         }},
    };
    for (const auto& [kind, check] : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_NO_THROW(check());
    }
}

TEST(DesktopAccountSdk, AWholeSessionRunsThroughTheUnifiedBridgeAndTheNextRunFindsTheRole) {
    TestSupport::TempDir dir;
    DesktopAccountSettings settings;
    // Short enough that the payment session needs a refresh.
    settings.accessTokenSeconds = 60;
    std::string role;
    {
        Phone phone(dir.path(), settings);
        auto bridge = Bridge::GetOrCreate();
        ASSERT_TRUE(phone.Await(bridge->InitializeAsync()));
        EXPECT_EQ(bridge->GatewayAccessToken(), "");
        ASSERT_TRUE(phone.Await(bridge->LoginAsync()));
        EXPECT_TRUE(phone.Logged("[LoginFlow] native-account-authenticated"));
        EXPECT_TRUE(phone.Logged("The desktop account service created role"));
        const std::string account = bridge->OriginalAccount();
        const std::string line = bridge->ClaimGameEntry(account);
        EXPECT_TRUE(line.starts_with("tolvex1:1:")) << "no login line";
        EXPECT_FALSE(bridge->GatewayAccessToken().empty());
        role = phone.TicketRole();
        ASSERT_TRUE(bridge->FinishGameEntry(account, role));
        EXPECT_TRUE(phone.Await(bridge->ReportRoleAsync(role, std::string("Wanderer"), std::string("3"))));

        EXPECT_TRUE(phone.Await(bridge->EnsurePaymentSessionAsync()));
        EXPECT_TRUE(phone.Logged("[NativePaymentSession] stage=refreshed"));
        const std::string wallet = phone.Await(bridge->ChoosePaymentProviderAsync());
        EXPECT_EQ(wallet, "alipay");
        bridge->SetCashierDisplay("Moonstone x60", 600);
        const Json outcome = phone.Await(bridge->CheckoutAndLaunchAsync(kOrder, 600, wallet));
        EXPECT_EQ(outcome["provider_code"], "9000");
        EXPECT_EQ(outcome["status"], "requires_server_reconciliation");
        bridge->DismissCashier();
        phone.Await(bridge->LogoutAsync());
        EXPECT_EQ(bridge->GatewayAccessToken(), "");
        EXPECT_TRUE(phone.Logged("The cashier display is closed"));
        EXPECT_TRUE(phone.log->StartingWith("[NativeLogin] failed").empty());
        EXPECT_TRUE(phone.log->StartingWith("[NativeRoleReport]").empty());
    }
    const auto store = AccountStore::Open(dir.path() / "sdk" / DesktopAccountSdk::StoreFileName);
    EXPECT_TRUE(store.sessions.empty()) << "the logout closed the session";
    ASSERT_EQ(store.roles.size(), 1u);
    EXPECT_EQ(store.roles[0].roleId, role);

    Phone next(dir.path(), settings);
    auto bridge = Bridge::GetOrCreate();
    ASSERT_TRUE(next.Await(bridge->InitializeAsync()));
    ASSERT_TRUE(next.Await(bridge->LoginAsync()));
    EXPECT_TRUE(next.Logged("The desktop account service found role " + role));
    EXPECT_FALSE(next.Logged("The desktop account service created role"));
    EXPECT_FALSE(bridge->ClaimGameEntry(bridge->OriginalAccount()).empty());
    EXPECT_EQ(next.TicketRole(), role);
}

TEST(DesktopAccountSdk, AnOrderIsCheckedOutOnceWithoutNeedingTheCashierDisplay) {
    TestSupport::TempDir dir;
    Phone phone(dir.path());
    auto bridge = Bridge::GetOrCreate();
    ASSERT_FALSE(EnterGame(phone, bridge).empty());
    const std::string wallet = phone.Await(bridge->ChoosePaymentProviderAsync());
    // No cashier display is open: the display only shows the order, it does not make it.
    const Json outcome = phone.Await(bridge->CheckoutAndLaunchAsync(kOrder, 600, wallet));
    EXPECT_EQ(outcome["native_order_id"], kOrder);
    EXPECT_EQ(FailureOf(phone, bridge->CheckoutAndLaunchAsync(kOrder, 600, wallet)), "payment_fields_invalid");
    // The game's server prepares every order for the settings' amount; a client that
    // expects another finds out before anything is launched.
    EXPECT_EQ(FailureOf(phone, bridge->CheckoutAndLaunchAsync("1abcdefghjkmnpqrstvwxyz012", 700, wallet)),
              "payment_context_invalid");

    // Until its checkout, an order's grants may be asked for again; the authorization of
    // the earlier grants is void then.
    Requests requests{*phone.sdk, ""};
    const Json session =
        Requests::Result(requests.Send("account.present_login", Json::parse(phone.sdk->AccountTarget())));
    requests.access = session.value("access_token", "");
    const std::string order = "2abcdefghjkmnpqrstvwxyz012";
    auto authorize = [&] {
        const Json grants = Requests::Data(requests.Payment("authorization_grants", order, Json::object()));
        EXPECT_EQ(grants["context"]["amount_minor"], 600);
        const Json authorization = Requests::Data(requests.Payment(
            "authorize", order, Json{{"role_grant", grants["role_grant"]}, {"policy_grant", grants["policy_grant"]}}));
        return authorization.value("id", "");
    };
    const std::string first = authorize();
    const std::string second = authorize();
    EXPECT_EQ(Requests::Error(requests.Payment("merchant_checkout", order, Json{{"authorization_id", first}})),
              "payment_fields_invalid");
    EXPECT_EQ(Requests::Error(requests.Payment("merchant_checkout", order, Json{{"authorization_id", second}})), "");
    EXPECT_EQ(Requests::Error(requests.Payment("merchant_checkout", order, Json{{"authorization_id", second}})),
              "payment_fields_invalid");
    EXPECT_EQ(Requests::Error(requests.Payment("authorization_grants", order, Json::object())),
              "payment_fields_invalid");
}

TEST(DesktopAccountSdk, WithoutNativeRoleCreationTheSignInTakesTheSeparateRoad) {
    TestSupport::TempDir dir;
    DesktopAccountSettings separate;
    separate.roleCreation = false;
    {
        // Nothing creates the player's first role on that road: the role lookup's 404
        // reaches the game as the channel narrows it.
        Phone phone(dir.path(), separate);
        auto bridge = Bridge::GetOrCreate();
        ASSERT_TRUE(phone.Await(bridge->InitializeAsync()));
        EXPECT_FALSE(phone.Await(bridge->LoginAsync()));
        EXPECT_TRUE(phone.Logged("[NativeLogin] failed code=native_request_failed"));
    }
    std::string created;
    {
        Phone phone(dir.path());
        auto bridge = Bridge::GetOrCreate();
        created = EnterGame(phone, bridge);
        EXPECT_TRUE(bridge->OriginalAccount().starts_with("tolvex_c_"));
    }
    Phone phone(dir.path(), separate);
    auto bridge = Bridge::GetOrCreate();
    EXPECT_EQ(EnterGame(phone, bridge), created);
    // The separate road takes a CN account by its number only, and never announces the
    // account before its entry.
    const std::string account = bridge->OriginalAccount();
    EXPECT_TRUE(!account.empty() && account[0] != '0' && account.find_first_not_of("0123456789") == std::string::npos &&
                account.size() <= 20)
        << account;
    EXPECT_FALSE(phone.Logged("[LoginFlow] native-account-authenticated"));
    EXPECT_TRUE(phone.Logged("The desktop account service found role " + created));
    EXPECT_TRUE(phone.Await(bridge->ReportRoleAsync(created, std::string("Wanderer"), std::string("2"))));
    for (const auto& call : phone.device->activity()->CallsOf("unifiedSdkInvoke")) {
        const auto envelope = Json::parse(std::get<std::string>(call.args.at(0)));
        EXPECT_NE(envelope["payload"].value("operation", ""), "game_prepare");
    }
    Requests requests{*phone.sdk, ""};
    const Json session =
        Requests::Result(requests.Send("account.present_login", Json::parse(phone.sdk->AccountTarget())));
    requests.access = session.value("access_token", "");
    const Json server{{"server_id", Protocol::ReleaseTarget(Json::parse(phone.sdk->GameTarget())).ServerId()}};
    EXPECT_EQ(Requests::Error(requests.Account("game_prepare", server)), "account_http_404");
}

TEST(DesktopAccountSdk, TheBridgesStartRefusesThePhonesThatItsStartStepsRefuse) {
    const std::vector<std::pair<const char*, std::function<void(DesktopAccountSettings&)>>> phones{
        {"account mode off", [](DesktopAccountSettings& s) { s.accountMode = false; }},
        {"server number 2", [](DesktopAccountSettings& s) { s.serverNumber = 2; }},
        {"global market", [](DesktopAccountSettings& s) { s.market = "global"; }},
        {"global market, no role creation",
         [](DesktopAccountSettings& s) {
             s.market = "global";
             s.roleCreation = false;
         }},
    };
    for (const auto& [name, change] : phones) {
        SCOPED_TRACE(name);
        TestSupport::TempDir dir;
        DesktopAccountSettings settings;
        change(settings);
        Phone phone(dir.path(), settings);
        EXPECT_FALSE(phone.Await(Bridge::GetOrCreate()->InitializeAsync()));
        // Refused before a single request reaches the SDK.
        EXPECT_TRUE(phone.device->activity()->CallsOf("unifiedSdkInvoke").empty());
    }
}

TEST(DesktopAccountSdk, ThePhoneSignsItsPlayerOutByItselfWhenTheSettingsSaySo) {
    TestSupport::TempDir dir;
    DesktopAccountSettings settings;
    settings.logoutAfterSeconds = 5;
    Phone phone(dir.path(), settings);
    auto bridge = Bridge::GetOrCreate();
    ASSERT_FALSE(EnterGame(phone, bridge).empty());
    int ended = 0;
    bridge->SessionEnded.Add([&ended] { ++ended; });
    phone.Frame(4);
    phone.Frame();
    EXPECT_TRUE(bridge->SignedIn());
    phone.Frame(2);
    phone.Frame();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(bridge->SignedIn());
    EXPECT_TRUE(phone.Logged("The desktop account SDK signed its player out"));
    EXPECT_TRUE(AccountStore::Open(dir.path() / "sdk" / DesktopAccountSdk::StoreFileName).sessions.empty());

    // A player who logged out first is not logged out again.
    ASSERT_TRUE(phone.Await(bridge->LoginAsync()));
    phone.Await(bridge->LogoutAsync());
    phone.Frame(6);
    phone.Frame();
    EXPECT_EQ(phone.log->StartingWith("The desktop account SDK signed its player out").size(), 1u);
}

TEST(DesktopAccountSdk, ARefreshedSessionPlaysOnOnlyOnceTapTapAllowsItsNewGeneration) {
    TestSupport::TempDir dir;
    DesktopAccountSettings settings;
    settings.accessTokenSeconds = 60;  // the payment session needs a refresh at once
    settings.tapReallowAfterRefreshSeconds = 10;
    Phone phone(dir.path(), settings);
    auto bridge = Bridge::GetOrCreate();
    ASSERT_FALSE(EnterGame(phone, bridge).empty());
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
    EXPECT_FALSE(phone.Await(bridge->EnsurePaymentSessionAsync()));
    EXPECT_TRUE(phone.Logged("[NativePaymentSession] stage=binding-changed"));
    EXPECT_FALSE(bridge->PaymentSessionCurrent());
    phone.Frame(11);
    phone.Frame();
    EXPECT_TRUE(bridge->PaymentSessionCurrent());
    EXPECT_TRUE(phone.Logged("The desktop TapTap compliance check allows generation 2"));
}

TEST(DesktopAccountSdk, ATapTapRestrictionOnItsScheduleEndsTheSession) {
    TestSupport::TempDir dir;
    DesktopAccountSettings settings;
    settings.tapSchedule = {{2, 500}, {5, 1030}};
    Phone phone(dir.path(), settings);
    auto bridge = Bridge::GetOrCreate();
    ASSERT_TRUE(phone.Await(bridge->InitializeAsync()));
    ASSERT_TRUE(phone.Await(bridge->LoginAsync()));
    int ended = 0;
    bridge->SessionEnded.Add([&ended] { ++ended; });
    phone.Frame(3);  // the update that lets play go on
    phone.Frame();
    EXPECT_TRUE(bridge->SignedIn());
    EXPECT_EQ(ended, 0);
    phone.Frame(3);
    phone.Frame();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(bridge->SignedIn());
    EXPECT_TRUE(phone.Logged("The desktop TapTap compliance check reports code 1030"));
}

TEST(DesktopAccountSdk, ASpentRefreshTokenIsRefusedInTheNextRun) {
    TestSupport::TempDir dir;
    std::string spent, fresh;
    {
        Phone phone(dir.path());
        Requests requests{*phone.sdk, ""};
        const Json session =
            requests.Result(requests.Send("account.present_login", Json::parse(phone.sdk->AccountTarget())));
        spent = session.value("refresh_token", "");
        const Json refreshed = requests.Data(requests.Account("refresh", Json{{"refresh_token", spent}}));
        EXPECT_EQ(refreshed["session"]["generation"], 2);
        EXPECT_EQ(refreshed["session"]["id"], session["session"]["id"]);
        fresh = refreshed.value("refresh_token", "");
        EXPECT_NE(fresh, spent);
    }
    // The store keeps digests, never a token.
    std::ifstream file(dir.path() / "sdk" / DesktopAccountSdk::StoreFileName);
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find(spent), std::string::npos);
    EXPECT_EQ(stored.find(fresh), std::string::npos);

    Phone next(dir.path());
    Requests requests{*next.sdk, ""};
    EXPECT_EQ(Requests::Error(requests.Account("refresh", Json{{"refresh_token", spent}})), "account_http_401");
    EXPECT_EQ(Requests::Error(requests.Account("refresh", Json{{"refresh_token", fresh}})), "");
}

TEST(DesktopAccountSdk, RequestsAreAnsweredHeldOrFailedAsTheSettingsSay) {
    TestSupport::TempDir dir;
    DesktopAccountSettings settings;
    settings.requests["account.present_login"] = {RequestHandling::Hold, ""};
    settings.requests["sdk.init"] = {RequestHandling::Fail, "account_http_503"};
    settings.privacyConsent = false;
    Phone phone(dir.path(), settings);
    Requests requests{*phone.sdk, ""};
    EXPECT_EQ(Requests::Error(requests.Send("account.present_login", Json::parse(phone.sdk->AccountTarget()))), "held");
    EXPECT_EQ(Requests::Error(requests.Send("sdk.init", Json::object())), "account_http_503");
    EXPECT_EQ(Requests::Result(requests.Send("consent.present", Json::object()))["status"], "declined");
    // Without a session, or with a token it did not issue, the service refuses.
    EXPECT_EQ(Requests::Error(requests.Account("consent_status", Json::object())), "account_http_401");
    // A refused privacy consent stops the bridge's start.
    EXPECT_FALSE(phone.Await(Bridge::GetOrCreate()->InitializeAsync()));
}

TEST(DesktopAccountSdk, ACorruptStoreIsRefusedWithItsNameAndKeptAsItIs) {
    TestSupport::TempDir dir;
    const fs::path file = dir.path() / "store.json";
    const std::vector<std::string> corrupt{
        "{not json",
        "[]",
        R"({"format":"something-else","version":1})",
        R"({"format":"quilar-desktop-account-store","version":1,"grant_key":"00","accounts":[],"roles":[],"sessions":[]})",
        R"({"format":"quilar-desktop-account-store","version":1,"grant_key":")" + std::string(64, 'a') +
            R"(","accounts":[],"roles":[{"player_account_id":7}],"sessions":[]})",
    };
    for (const auto& text : corrupt) {
        SCOPED_TRACE(text);
        std::ofstream(file) << text;
        try {
            AccountStore::Open(file);
            ADD_FAILURE() << "a corrupt store was opened";
        } catch (const AccountStoreError& e) {
            EXPECT_NE(std::string(e.what()).find(file.string() + " is corrupt"), std::string::npos) << e.what();
        }
        std::ifstream in(file);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), text);
    }

    // A store is written whole, for its owner only, with nothing left beside it.
    fs::remove(file);
    auto store = AccountStore::Open(file);
    store.accounts.push_back({"desktop-player", "0abcdefghjkmnpqrstvwxyz012", "1abcdefghjkmnpqrstvwxyz012", 1});
    store.Save();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(AccountStore::Open(file).accounts.size(), 1u);
}

TEST(DeviceSettingsFile, ReadsEverySettingAndRefusesWhatItDoesNotKnow) {
    const auto read = ParseDeviceSettings(R"({
      "requests": {"account.present_login": "hold", "refresh": {"fail": "account_refresh_not_sent"}},
      "account": {"name": "p-2", "provider": "password", "privacy_consent": false, "access_token_seconds": 80},
      "sdk": {"account_mode": false, "role_creation": false, "cashier_display": false, "logout_after_seconds": 2.5},
      "taptap": {"schedule": [{"after_seconds": 1.5, "code": 1030}], "reallow_after_refresh_seconds": 70},
      "wallet": {"provider": "wechat-pay", "provider_code": "unknown"},
      "game": {"gateway_origin": "https://127.0.0.1:9443", "ticket_registry": "tickets.json", "server_number": 2,
               "market": "global", "order_amount_minor": 1200},
      "publisher": {"privacy": "fail", "real_name_callback": "", "init": {"fail": "no network"}, "exit": "hold",
                    "logout_after_seconds": 3}
    })",
                                          "/run");
    EXPECT_EQ(read.account.requests.at("account.present_login").handling, RequestHandling::Hold);
    EXPECT_EQ(read.account.requests.at("refresh").code, "account_refresh_not_sent");
    EXPECT_EQ(read.account.accountName, "p-2");
    EXPECT_EQ(read.account.provider, "password");
    EXPECT_FALSE(read.account.privacyConsent);
    EXPECT_EQ(read.account.accessTokenSeconds, 80);
    ASSERT_EQ(read.account.tapSchedule.size(), 1u);
    EXPECT_EQ(read.account.tapSchedule[0].code, 1030);
    EXPECT_EQ(read.account.walletProvider, "wechat-pay");
    EXPECT_EQ(read.account.gatewayOrigin, "https://127.0.0.1:9443");
    EXPECT_EQ(read.account.ticketRegistry, fs::path("/run/tickets.json"));
    EXPECT_EQ(read.publisher.privacy, SdkAnswer::Fail);
    EXPECT_EQ(read.publisher.privacyFailure, PublisherSdkSettings().privacyFailure);
    EXPECT_EQ(read.publisher.realNameCallback, "");
    EXPECT_FALSE(read.account.accountMode);
    EXPECT_FALSE(read.account.roleCreation);
    EXPECT_FALSE(read.account.cashierDisplay);
    EXPECT_EQ(read.account.logoutAfterSeconds, 2.5);
    EXPECT_EQ(read.account.tapReallowAfterRefreshSeconds, 70);
    EXPECT_EQ(read.account.serverNumber, 2);
    EXPECT_EQ(read.account.market, "global");
    EXPECT_EQ(read.account.orderAmountMinor, 1200);
    EXPECT_EQ(read.publisher.init, SdkAnswer::Fail);
    EXPECT_EQ(read.publisher.initFailure, "no network");
    EXPECT_EQ(read.publisher.exit, SdkAnswer::Hold);
    EXPECT_EQ(read.publisher.logoutAfterSeconds, 3);

    // Without a file the phone plays today's defaults.
    const auto none = ParseDeviceSettings("{}");
    EXPECT_TRUE(none.account.accountMode && none.account.roleCreation && none.account.cashierDisplay);
    EXPECT_FALSE(none.account.logoutAfterSeconds || none.publisher.logoutAfterSeconds);
    EXPECT_EQ(none.publisher.exit, SdkAnswer::Succeed);

    const std::vector<std::pair<std::string, std::string>> refused{
        {"[]", "is not an object"},
        {R"({"acount": {}})", "\"acount\" is not a setting"},
        {R"({"requests": {"login": "hold"}})", "\"requests.login\" is not a request kind"},
        {R"({"requests": {"refresh": {"fail": "Not A Code"}}})", "\"requests.refresh\""},
        {R"({"account": {"provider": "wechat"}})", "\"account.provider\""},
        {R"({"account": {"access_token_seconds": 0}})", "\"account.access_token_seconds\""},
        {R"({"taptap": {"schedule": [{"after_seconds": -1, "code": 500}]}})", "after_seconds"},
        {R"({"game": {"gateway_origin": "https://127.0.0.1:9443/path"}})", "\"game.gateway_origin\""},
        {R"({"publisher": {"login": "maybe"}})", "\"publisher.login\""},
        {R"({"publisher": {"pay": {"fail": "a\nb"}}})", "\"publisher.pay\""},
        {R"({"publisher": {"exit": "fail"}})", "\"publisher.exit\""},
        {R"({"publisher": {"logout_after_seconds": -1}})", "\"publisher.logout_after_seconds\""},
        {R"({"sdk": {"role_creation": "no"}})", "\"sdk.role_creation\""},
        {R"({"sdk": {"logout": 3}})", "\"sdk.logout\" is not a setting"},
        {R"({"game": {"server_number": 0}})", "\"game.server_number\""},
        {R"({"game": {"market": "eu"}})", "\"game.market\""},
        {R"({"game": {"order_amount_minor": 10000000001}})", "\"game.order_amount_minor\""},
        {R"({"taptap": {"reallow_after_refresh_seconds": "soon"}})", "reallow_after_refresh_seconds"},
        {R"({"account": {"name": "a", "name": "b"}})", "not JSON"},
    };
    for (const auto& [text, expected] : refused) {
        SCOPED_TRACE(text);
        try {
            ParseDeviceSettings(text);
            ADD_FAILURE() << "accepted";
        } catch (const DeviceSettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

}  // namespace
