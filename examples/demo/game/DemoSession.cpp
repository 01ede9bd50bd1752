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
constexpr std::int64_t kPriceMinor = 600;

// A failure's code as the log may show it: lower-case letters, digits and underscores
// only. Anything else (a text that may carry anything) is not written.
std::string LoggedCode(std::string_view code) {
    const bool form = code.size() >= 3 && code.size() <= 101 && code[0] >= 'a' && code[0] <= 'z' &&
                      std::all_of(code.begin(), code.end(),
                                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
    return form ? std::string(code) : "unknown";
}

// A wallet's result code as the log may show it ("9000", "-1", "unknown"), else "unknown".
std::string LoggedWalletCode(std::string_view code) {
    const bool form = !code.empty() && code.size() <= 32 && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return form ? std::string(code) : "unknown";
}

// Why a step of the session did not go on.
struct StepFailed {
    std::string why;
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
    std::string step;
    auto begin = [&](std::string name, const std::string& shown) {
        step = std::move(name);
        options.show("Harrowmoss demo: " + shown);
    };

    int status = kSessionCompleted;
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

        step = "play";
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
                          LoggedWalletCode(outcome->value("provider_code", "")) + ", " + outcome->value("status", "") +
                          "; nothing is delivered before the servers reconcile it");

        begin("logout", "logging out...");
        auto loggedOut = bridge->LogoutAsync();
        co_await loggedOut;
        Engine::Log::Info("[Demo] Logged out");
        options.show("Harrowmoss demo: session complete");
        Engine::Log::Info("[Demo] Session complete");
    } catch (const StepFailed& failed) {
        status = kSessionFailed;
        if (!failed.why.empty()) Engine::Log::Warning("[Demo] Session failed at the " + step + ": " + failed.why);
    } catch (const std::exception& e) {
        // The payment operations fail with a code.
        status = kSessionFailed;
        Engine::Log::Warning("[Demo] Session failed at the " + step + ": " + LoggedCode(e.what()));
    }
    if (*ended) {
        status = kSessionEnded;
        Engine::Log::Warning("[Demo] The native side ended the session during the " + step);
        options.show("Harrowmoss demo: the session was ended");
    } else if (status != kSessionCompleted) {
        options.show("Harrowmoss demo: the session failed");
    }
    if (auto* live = bridge.Get()) live->SessionEnded.Remove(endedToken);
    co_return status;
}

}  // namespace HarrowmossDemo
