#include "examples/demo/game/DemoSession.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config/AndroidUtils.h"
#include "native_bridge/components/QuilarNativeTolvexBridge.h"
#include "native_bridge/components/VantorSDKBridge.h"
#include "native_bridge/gateway/NativeTolvexGameTransport.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "platform/engine/Awaitables.h"
#include "platform/engine/Log.h"
#include "platform/json/Json.h"

namespace HarrowmossDemo {

namespace {

namespace Engine = Platform::Engine;
using Bridge = Quilar::Harrowmoss::Static::QuilarNativeTolvexBridge;
using Json = Platform::Json::Value;
using Protocol = Tessaforge::NativeTolvexGameProtocol;
using Transport = Tessaforge::NativeTolvexGameTransport;

// The one product the demo sells, in fen.
constexpr const char* kProduct = "Moonstone x60";
constexpr const char* kProductId = "moonstone_60";
constexpr std::int64_t kPriceMinor = 600;

// The publisher release's game server and role: the game's own, which the publisher SDK
// is only told of.
constexpr const char* kPublisherServerId = "1";
constexpr const char* kPublisherServerName = "Harrowmoss 1";
constexpr const char* kPublisherRoleId = "100001";
constexpr const char* kRoleName = "Wanderer";
// How long the game waits for the publisher SDK's exit to end it.
constexpr int kSecondsForTheExit = 5;

// A failure's code as the log may show it: lower-case letters, digits and underscores
// only. Anything else (a text that may carry anything) is not written.
std::string LoggedCode(std::string_view code) {
    const bool form = code.size() >= 3 && code.size() <= 101 && code[0] >= 'a' && code[0] <= 'z' &&
                      std::all_of(code.begin(), code.end(),
                                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
    return form ? std::string(code) : "unknown";
}

// A word from the native side as the log may show it (a wallet's result code "9000" or
// "-1", a publisher's user id): letters, digits, "_" and "-", up to 64; else "unknown".
std::string LoggedWord(std::string_view word) {
    const bool form = !word.empty() && word.size() <= 64 && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return form ? std::string(word) : "unknown";
}

// Why a step of the session did not go on; no reason: the native side ended the session.
struct StepFailed {
    std::string why;
};

// The step a session is at: shown on the status line as it begins, named when it fails.
struct Steps {
    SessionOptions& options;
    std::string step;

    void Begin(std::string name, const std::string& shown) {
        step = std::move(name);
        options.show("Harrowmoss demo: " + shown);
    }
    // The session's end on the status line and in the log: played to the end, failed at
    // this step (`why`, when there is one) or ended by the native side.
    int End(bool failed, bool ended, const std::string& why) {
        if (failed && !why.empty()) Engine::Log::Warning("[Demo] Session failed at the " + step + ": " + why);
        if (ended) {
            Engine::Log::Warning("[Demo] The native side ended the session during the " + step);
            options.show("Harrowmoss demo: the session was ended");
            return kSessionEnded;
        }
        if (!failed) return kSessionCompleted;
        options.show("Harrowmoss demo: the session failed");
        return kSessionFailed;
    }
};

// The order the game's server would prepare: an identifier of the payment service's form.
std::string NewOrderId() {
    static constexpr char kCrockford[] = "0123456789abcdefghjkmnpqrstvwxyz";
    std::random_device random;
    std::string id(26, '0');
    id[0] = static_cast<char>('0' + random() % 8);
    for (std::size_t i = 1; i < id.size(); ++i) id[i] = kCrockford[random() % 32];
    return id;
}

// The login ticket in the login line "tolvex1:<server number>:<login time>:<sign>",
// for the gateway: the ticket's own four members, the login time apart.
std::optional<Json> TicketOf(const std::string& line, const std::string& serverId, const std::string& account,
                             std::int64_t& loginTime) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = line.find(':', start);
        parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (parts.size() != 4 || parts[0] != "tolvex1" || parts[2].empty() || parts[2].size() > 10 ||
        !std::all_of(parts[2].begin(), parts[2].end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    loginTime = std::stoll(parts[2]);
    Json ticket = Json::object();
    ticket["server_id"] = serverId;
    ticket["userId"] = account;
    ticket["login_time"] = loginTime;
    ticket["login_sign"] = parts[3];
    std::fill(parts[3].begin(), parts[3].end(), '\0');
    return ticket;
}

Tessaforge::NativeTolvexGameTarget GameTarget() {
    auto& activity = Quilar::Harrowmoss::Static::Android::AndroidUtils::CurrentActivity();
    return Protocol::ReleaseTarget(Platform::Json::Parse(activity.Call<std::string>("nativeGameTarget")));
}

}  // namespace

// Every task is held in a variable before it is awaited: this compiler (g++ 12) can destroy
// the temporaries of an awaited expression twice.
Platform::Tasks::Task<int> PlayNativeSession(SessionOptions options) {
    auto bridge = Bridge::GetOrCreate();
    auto ended = std::make_shared<bool>(false);
    const auto endedToken = bridge->SessionEnded.Add([ended] { *ended = true; });
    Steps steps{options, {}};
    auto begin = [&steps](std::string name, const std::string& shown) { steps.Begin(std::move(name), shown); };

    bool failed = false;
    std::string why;
    try {
        begin("sign-in", "signing in...");
        Engine::Log::Info("[Demo] Signing in through the native account SDK");
        auto signedIn = bridge->LoginAsync();
        if (!co_await signedIn) throw StepFailed{"the sign-in failed"};
        const std::string account = bridge->OriginalAccount();
        Engine::Log::Info("[Demo] Signed in as " + account);

        begin("gateway", "entering the game...");
        std::string line = bridge->ClaimGameEntry(account);
        if (line.empty()) throw StepFailed{"no login line to claim"};
        const auto target = GameTarget();
        std::int64_t loginTime = 0;
        auto ticket = TicketOf(line, target.ServerId(), account, loginTime);
        std::fill(line.begin(), line.end(), '\0');
        if (!ticket) throw StepFailed{"the login line has an unknown form"};
        auto admitted = std::make_shared<std::optional<Json>>();
        // A ticket expires 121 seconds after its login time.
        auto exchange = Transport::Exchange(
            target, bridge->GatewayAccessToken(), *ticket, loginTime + 121,
            [bridge] {
                auto* live = bridge.Get();
                return live && live->SignedIn();
            },
            [admitted](const Json& data) { *admitted = data; }, [](const std::string&) {});
        co_await exchange;
        ticket.reset();
        if (!*admitted) {
            Engine::Log::Warning("[Demo] The game-login gateway refused the login line");
            throw StepFailed{"the gateway refused the login line"};
        }
        const std::string role = (**admitted).at("tolvex_admission").at("role_id").get<std::string>();
        Engine::Log::Info("[Demo] The game-login gateway admitted role " + role);
        if (!bridge->FinishGameEntry(account, role)) throw StepFailed{"the entry was not accepted"};
        Engine::Log::Info("[Demo] Entered the game as role " + role);

        begin("role report", "reporting the role...");
        auto reported = bridge->ReportRoleAsync(role, std::string("Wanderer"), std::string("1"));
        if (!co_await reported) throw StepFailed{"the role report failed"};
        Engine::Log::Info("[Demo] Role " + role + " reported");

        steps.step = "play";
        Engine::Log::Info("[Demo] Playing for " + std::to_string(options.secondsOfPlay) + " s");
        for (int left = options.secondsOfPlay; left > 0 && !*ended; --left) {
            options.show("Harrowmoss demo: role " + role + " is playing (" + std::to_string(left) + " s)");
            co_await Engine::Delay(1);
        }
        if (*ended) throw StepFailed{""};

        begin("payment session", "preparing the payment...");
        auto fresh = bridge->EnsurePaymentSessionAsync();
        if (!co_await fresh) throw StepFailed{"the payment session is not fresh"};
        Engine::Log::Info("[Demo] The payment session is fresh");

        begin("wallet", "choosing a wallet...");
        auto chosen = bridge->ChoosePaymentProviderAsync();
        const std::string wallet = co_await chosen;
        Engine::Log::Info("[Demo] Wallet chosen: " + LoggedCode(wallet));

        begin("checkout", std::string("paying for ") + kProduct + "...");
        const std::string order = NewOrderId();
        bridge->SetCashierDisplay(kProduct, kPriceMinor);
        std::optional<Json> outcome;
        std::exception_ptr checkoutFailure;
        try {
            auto checkout = bridge->CheckoutAndLaunchAsync(order, kPriceMinor, wallet);
            outcome = co_await checkout;
        } catch (...) {
            checkoutFailure = std::current_exception();
        }
        bridge->DismissCashier();
        if (checkoutFailure) std::rethrow_exception(checkoutFailure);
        Engine::Log::Info("[Demo] Checked out order " + order + ": the wallet reports " +
                          LoggedWord(outcome->value("provider_code", "")) + ", " + outcome->value("status", "") +
                          "; nothing is delivered before the servers reconcile it");

        begin("logout", "logging out...");
        auto loggedOut = bridge->LogoutAsync();
        co_await loggedOut;
        Engine::Log::Info("[Demo] Logged out");
        options.show("Harrowmoss demo: session complete");
        Engine::Log::Info("[Demo] Session complete");
    } catch (const StepFailed& step) {
        failed = true;
        why = step.why;
    } catch (const std::exception& e) {
        // The payment operations fail with a code.
        failed = true;
        why = LoggedCode(e.what());
    }
    const int status = steps.End(failed, *ended, why);
    if (auto* live = bridge.Get()) live->SessionEnded.Remove(endedToken);
    co_return status;
}

Platform::Tasks::Task<int> PlayPublisherSession(SessionOptions options) {
    auto sdk = Quilar::Harrowmoss::Static::VantorSDKBridge::GetOrCreate();
    Steps steps{options, {}};
    // The publisher tells of no logout it was not asked for: the game asks whether its
    // player is still signed in.
    bool ended = false;
    bool failed = false;
    std::string why;
    try {
        steps.Begin("SDK start", "starting the publisher SDK...");
        Engine::Log::Info("[Demo] Starting the publisher SDK");
        auto started = sdk->InitSdkAsync();
        if (!co_await started) throw StepFailed{"the publisher SDK did not start"};
        Engine::Log::Info("[Demo] The publisher SDK started");

        steps.Begin("sign-in", "signing in...");
        Engine::Log::Info("[Demo] Signing in through the publisher SDK");
        auto signIn = sdk->LoginAsync();
        const auto login = co_await signIn;
        if (!login) throw StepFailed{"the sign-in failed"};
        Engine::Log::Info("[Demo] Signed in as " + LoggedWord(login->UserId()));

        // The publisher's real-name verification comes with its login; what its age
        // status means is the publisher's own.
        steps.Begin("real-name check", "checking the real-name state...");
        Engine::Log::Info("[Demo] Real-name state: age status " + std::to_string(login->AgeStatus()));

        steps.Begin("role upload", "uploading the role...");
        auto uploaded = sdk->UploadRoleAsync(std::string(kPublisherServerId), std::string(kPublisherServerName),
                                             std::string(kRoleName), std::string(kPublisherRoleId), std::string("1"),
                                             std::string("0"));
        if (!co_await uploaded) throw StepFailed{"the role upload failed"};
        Engine::Log::Info(std::string("[Demo] Role ") + kPublisherRoleId + " uploaded");

        steps.step = "play";
        Engine::Log::Info("[Demo] Playing for " + std::to_string(options.secondsOfPlay) + " s");
        for (int left = options.secondsOfPlay; left > 0; --left) {
            if (!sdk->IsLogin()) {
                ended = true;
                throw StepFailed{""};
            }
            options.show(std::string("Harrowmoss demo: role ") + kPublisherRoleId + " is playing (" +
                         std::to_string(left) + " s)");
            co_await Engine::Delay(1);
        }

        steps.Begin("payment", std::string("paying for ") + kProduct + "...");
        const std::string order = NewOrderId();
        auto paid =
            sdk->PayAsync(order, std::string(kProductId), std::string(kProduct), static_cast<float>(kPriceMinor) / 100,
                          std::string(kPublisherServerName), std::string(kPublisherServerId), std::string(kRoleName),
                          std::string(kPublisherRoleId), std::string("1"), std::string(""));
        const auto payment = co_await paid;
        if (!payment.Success()) throw StepFailed{"the payment failed"};
        Engine::Log::Info("[Demo] Paid for order " + order + ": the publisher reports success");

        steps.Begin("sign-in check", "checking the sign-in...");
        if (!sdk->IsLogin()) {
            ended = true;
            throw StepFailed{""};
        }
        Engine::Log::Info("[Demo] The publisher SDK has the player signed in");

        steps.Begin("logout", "logging out...");
        auto loggedOut = sdk->LogoutAsync();
        if (!co_await loggedOut) throw StepFailed{"the logout failed"};
        Engine::Log::Info("[Demo] Logged out");
        options.show("Harrowmoss demo: session complete");
        Engine::Log::Info("[Demo] Session complete");

        // The publisher's own exit ends the app; the game only asks for it.
        co_await Engine::Delay(1);  // the session's last line stays on the screen a moment
        steps.step = "exit";
        Engine::Log::Info("[Demo] Quitting through the publisher SDK");
        sdk->ExitGame();
        co_await Engine::Delay(kSecondsForTheExit);
        throw StepFailed{"the publisher SDK did not end the game"};
    } catch (const StepFailed& step) {
        failed = true;
        why = step.why;
    }
    co_return steps.End(failed, ended, why);
}

}  // namespace HarrowmossDemo
