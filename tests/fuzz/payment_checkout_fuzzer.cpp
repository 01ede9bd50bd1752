// Feeds the payment client's checkout with what the native side might
// answer to its three operations (authorization grants, authorization,
// merchant checkout).
//
// The first byte picks the expected provider and method (low two bits);
// the rest is up to three answers separated by the byte 0xFF, each the text
// of a result object that is delivered, inside a result envelope, to the
// request waiting at that point. The channel is cleared at the end, so the
// checkout always ends.
//
// Findings: a crash or sanitizer report; a failure that is neither a code of
// the checkout or the channel nor the JSON reader's or value tree's own; a
// request sent after an answer that failed its checks; a checkout that
// succeeds without all three operations, or with an outcome that is not an
// unverified, unpaid client report of the order and provider; the client
// left busy.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_bridge/channel/NativeClientRequestBook.h"
#include "native_bridge/payment/NativeCnPayment.h"
#include "native_bridge/protocol/NativeTolvexGameTarget.h"
#include "tests/fuzz/PaymentFuzzFixture.h"

namespace {

using Tessaforge::InvalidOperationError;
using Tessaforge::NativeClientRequestBook;
using Tessaforge::NativeCnPayment;
using Tessaforge::NativeTolvexGameTarget;
using namespace PaymentFuzz;

constexpr const char* Order = "07qx9b4s8t0v2w5y7z9a1c3d5j";
constexpr std::int64_t Amount = 600;

struct Expected {
    const char* Provider;
    std::optional<std::string> Method;
};
const std::array<Expected, 4> Wallets = {Expected{"alipay", std::nullopt}, Expected{"wechat-pay", "wechat_app"},
                                         Expected{"wechat-pay", "wechat_h5"}, Expected{"alipay", "alipay_wap"}};

bool KnownCode(std::string_view code) {
    static constexpr std::array<std::string_view, 14> codes = {
        "payment_session_invalid",       "payment_session_changed",         "payment_fields_invalid",
        "payment_response_invalid",      "payment_grants_response_invalid", "payment_context_invalid",
        "payment_grant_invalid",         "payment_grant_context_invalid",   "payment_grant_issuers_invalid",
        "payment_authorization_invalid", "payment_client_result_invalid",   "native_game_response_invalid",
        "native_response_invalid",       "native_request_canceled",
    };
    for (const auto known : codes) {
        if (code == known) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Expected& expected = Wallets[data[0] & 3];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> sent;
    NativeClientRequestBook channel(
        [&](const std::string& text) { sent.push_back(Json::parse(text)["requestId"].get<std::string>()); },
        [] { return 0.0; }, nullptr);
    const NativeTolvexGameTarget target(Application, Distribution, Server, 1, Gateway);
    NativeCnPayment payment(
        &channel, &target, [] { return Session(); }, [] { return Now; });

    auto task = payment.CheckoutAndLaunchAsync(Order, Amount, expected.Provider, expected.Method);
    Check(sent.size() == 1, "the checkout starts with the grants");

    std::size_t start = 0;
    while (start <= input.size() && !task.IsCompleted()) {
        std::size_t end = input.find('\xFF', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string envelope = R"({"requestId":")" + sent.back() +
                                     R"(","providerKey":"native_payment_cn","ok":true,"result":)" +
                                     std::string(input.substr(start, end - start)) + "}";
        const std::size_t before = sent.size();
        channel.Receive(envelope);
        Check(sent.size() <= before + 1, "one request per answer");
        Check(sent.size() == before || !task.IsCompleted(), "nothing is sent after the checkout ended");
        start = end + 1;
    }
    channel.Clear();
    Check(task.IsCompleted(), "a cleared channel ends the checkout");
    Check(!payment.Busy(), "the client is free again");
    Check(sent.size() <= 3, "at most three operations");

    try {
        const Json outcome = task.Result();
        Check(sent.size() == 3, "an outcome needs all three operations");
        Check(outcome.value("native_order_id", "") == Order && outcome.value("provider_key", "") == expected.Provider,
              "the outcome is for the order and the provider");
        Check(outcome.value("source", "") == "client" && outcome.value("verification", "") == "unverified" &&
                  outcome.value("status", "") == "requires_server_reconciliation",
              "the outcome is an unverified client report");
        Check(outcome.at("payment_completed") == false && outcome.at("fulfillment_authorized") == false,
              "nothing is paid or fulfilled");
    } catch (const InvalidOperationError& error) {
        Check(KnownCode(error.Code()), "a failure code of the checkout");
    } catch (const Platform::Json::ParseError&) {
        // A grant payload that is not JSON.
    } catch (const nlohmann::json::exception&) {
        // An absent integer member or reply member.
    }
    return 0;
}
