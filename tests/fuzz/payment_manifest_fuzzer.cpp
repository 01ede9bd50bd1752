// Feeds runtime payment manifests to the payment client's two wallet
// choices, ChooseWalletAsync(manifest, amount) and ChoosePaymentAsync.
//
// The first byte picks the amount (its low three bits index a table that
// covers both ends of the valid range and just beyond them) and whether the
// chooser answers with the first offered wallet or with one never offered
// (bit 3); the rest is the manifest text.
//
// Findings: a crash or sanitizer report; a failure other than the manifest
// codes or the JSON value tree's own; a manifest refused by one form after
// something was sent, or accepted without exactly one chooser request; an
// offer that is not a list of one to 64 distinct, known wallets with exactly
// the offer's members and display texts within their bounds; a choice of
// the first offered wallet that does not come back, or of an unoffered one
// that does; the client left busy.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "native_bridge/channel/NativeClientRequestBook.h"
#include "native_bridge/payment/NativeCnPayment.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeTolvexGameTarget.h"
#include "platform/json/Utf8.h"
#include "tests/fuzz/PaymentFuzzFixture.h"

namespace {

using Tessaforge::CompactJson;
using Tessaforge::InvalidOperationError;
using Tessaforge::NativeClientRequestBook;
using Tessaforge::NativeCnPayment;
using Tessaforge::NativeTolvexGameTarget;
using namespace PaymentFuzz;

constexpr std::array<std::int64_t, 8> Amounts = {1, 100, 600, 9'999, 10'000'000'000, 0, -1, 10'000'000'001};

bool ManifestCode(std::string_view code) {
    return code == "payment_choice_config_invalid" || code == "payment_fields_invalid" ||
           code == "payment_route_unavailable" || code == "native_game_response_invalid";
}

// Code points of a valid UTF-8 text, none of them a control character.
bool DisplayText(const std::string& text, std::size_t maximum) {
    const auto units = Platform::Json::ToUtf16(text);
    if (!units) return false;
    std::size_t codePoints = 0;
    for (const char16_t unit : *units) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // counted with its high half
        if (unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F)) return false;
        ++codePoints;
    }
    return codePoints <= maximum;
}

class Run {
public:
    explicit Run(bool honest)
        : honest_(honest),
          target_(Application, Distribution, Server, 1, Gateway),
          channel_([this](const std::string& text) { sent_.push_back(Json::parse(text)); }, [] { return 0.0; },
                   nullptr),
          payment_(
              &channel_, &target_, [] { return Session(); }, [] { return Now; }) {}

    // The manifest's fate, as a code ("" when offered).
    std::string Choose(const std::string& manifest, std::int64_t amount, bool includeMethod) {
        const std::size_t before = sent_.size();
        std::string code;
        try {
            if (includeMethod) {
                auto task = payment_.ChoosePaymentAsync(manifest, amount);
                if (task.IsCompleted()) {
                    try {
                        (void)task.Result();
                        Check(false, "a choice needs an answer");
                    } catch (const InvalidOperationError& error) {
                        code = std::string(error.Code());
                    }
                } else {
                    Offered(before, true);
                    Answer(task, true);
                }
            } else {
                auto task = payment_.ChooseWalletAsync(manifest, amount);
                Check(!task.IsCompleted(), "an accepted manifest waits for the chooser");
                Offered(before, false);
                Answer(task, false);
            }
        } catch (const InvalidOperationError& error) {
            Check(!includeMethod, "ChoosePaymentAsync reports through its task");
            code = std::string(error.Code());
        } catch (const nlohmann::json::exception&) {
            code = "json";
        }
        if (!code.empty()) {
            Check(code == "json" || ManifestCode(code), "a manifest failure has a manifest code");
            Check(sent_.size() == before, "a refused manifest sends nothing");
        }
        Check(!payment_.Busy(), "the client is free again");
        Check(channel_.PendingCount() == 0, "nothing is left waiting");
        return code;
    }

private:
    void Offered(std::size_t before, bool includeMethod) {
        Check(sent_.size() == before + 1, "one chooser request per accepted manifest");
        const Json& envelope = sent_.back();
        Check(envelope["method"] == "payment.choose_wallet" && envelope["providerKey"] == "native_payment_cn",
              "the chooser is asked");
        const Json& offer = envelope["payload"];
        Check(offer.is_object() && offer.size() == 1 && offer.contains("wallets"), "the offer holds the wallets only");
        const Json& wallets = offer["wallets"];
        Check(wallets.is_array() && !wallets.empty() && wallets.size() <= NativeCnPayment::MaxManifestRoutes,
              "one to 64 wallets");
        std::set<std::string> keys;
        for (const Json& wallet : wallets) {
            std::vector<std::string> names;
            for (const auto& member : wallet.items()) names.push_back(member.key());
            const std::vector<std::string> expected =
                includeMethod
                    ? std::vector<std::string>{"provider_key", "display_name", "method_key", "display_remark",
                                               "recommended"}
                    : std::vector<std::string>{"provider_key", "display_name", "display_remark", "recommended"};
            Check(names == expected, "a wallet has exactly the offer's members");
            const std::string provider = wallet["provider_key"];
            Check(provider == "alipay" || provider == "wechat-pay", "a known provider");
            std::string key = provider;
            if (includeMethod) {
                const std::string method = wallet["method_key"];
                Check(provider == "alipay" ? (method == "alipay_app" || method == "alipay_wap")
                                           : (method == "wechat_h5" || method == "wechat_app"),
                      "a known method of the provider");
                key += ":" + method;
            }
            Check(keys.insert(key).second, "each wallet offered once");
            Check(DisplayText(wallet["display_name"], NativeCnPayment::MaxDisplayNameCodePoints),
                  "a display name in bounds");
            Check(DisplayText(wallet["display_remark"], NativeCnPayment::MaxDisplayRemarkCodePoints),
                  "a remark in bounds");
            Check(wallet["recommended"].is_boolean(), "a recommended flag");
        }
    }

    template <class Task>
    void Answer(Task& task, bool includeMethod) {
        const Json& first = sent_.back()["payload"]["wallets"][0];
        const bool honest = honest_;
        Json result = Json::object();
        result["provider_key"] = honest ? first["provider_key"] : Json("onestore");
        if (includeMethod) result["method_key"] = first["method_key"];
        Json envelope = Json::object();
        envelope["requestId"] = sent_.back()["requestId"];
        envelope["providerKey"] = "native_payment_cn";
        envelope["ok"] = true;
        envelope["result"] = result;
        channel_.Receive(CompactJson::Write(envelope));
        Check(task.IsCompleted(), "the answer completes the choice");
        try {
            const auto chosen = task.Result();
            Check(honest, "an unoffered wallet is refused");
            if constexpr (std::is_same_v<std::decay_t<decltype(chosen)>, std::string>) {
                Check(chosen == first["provider_key"], "the chosen provider comes back");
            } else {
                Check(chosen.ProviderKey() == first["provider_key"] && chosen.MethodKey() == first["method_key"],
                      "the chosen pair comes back");
            }
        } catch (const InvalidOperationError& error) {
            Check(!honest && error.Code() == "payment_provider_invalid", "an offered wallet is accepted");
        }
    }

    bool honest_;
    NativeTolvexGameTarget target_;
    std::vector<Json> sent_;
    NativeClientRequestBook channel_;
    NativeCnPayment payment_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int64_t amount = Amounts[data[0] & 7];
    const std::string manifest(reinterpret_cast<const char*>(data + 1), size - 1);
    Run run((data[0] & 8) == 0);
    const std::string walletCode = run.Choose(manifest, amount, false);
    const std::string paymentCode = run.Choose(manifest, amount, true);
    // The pair form reads every route the provider form reads, and the
    // "wechat_app" routes besides: a manifest refused by the provider form
    // for what it holds is refused by the pair form too.
    Check(walletCode.empty() || walletCode == "payment_route_unavailable" || !paymentCode.empty(),
          "both forms read the manifest alike");
    return 0;
}
