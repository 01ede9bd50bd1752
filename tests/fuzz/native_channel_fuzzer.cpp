// Feeds what the native side might send to the request channel while
// requests of every kind are pending, on a "cn" and a "global" channel.
//
// The input is a sequence of messages separated by the byte 0xFF (which
// never occurs in UTF-8). Before a message is received, "$0" to "$5" in it
// are replaced by the identifiers of the requests sent so far, so mutated
// seeds reach matched envelopes and not only unmatched ones. The messages
// "tick", "late", "suspend", "resume" and "clear" drive the clock and the
// channel instead of being received.
//
// Findings: any exception out of Receive, a crash or sanitizer report, a
// callback that runs twice or while its entry is still pending, a result
// that is not an object, a failure code outside the channel's vocabulary,
// and a request left without an outcome after Clear.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native_bridge/channel/NativeClientRequestBook.h"
#include "native_bridge/protocol/CompactJson.h"

namespace {

using Tessaforge::NativeClientRequestBook;
using Json = Platform::Json::Value;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool KnownCode(const std::string& code) {
    static const std::vector<std::string_view> codes = {
        "native_response_invalid",
        "native_request_failed",
        "native_request_timeout",
        "native_request_canceled",
        "account_network_unavailable",
        "account_refresh_not_sent",
        "account_http_401",
        "account_http_403",
        "account_http_429",
        "payment_cancelled",
        "payment_choice_failed",
        "payment_config_invalid",
        "payment_fields_invalid",
        "payment_launch_busy",
        "payment_launcher_unavailable",
        "payment_operation_unsupported",
        "payment_provider_closed",
        "payment_provider_invalid",
        "payment_provider_outcome_unknown",
        "payment_request_busy",
    };
    for (const auto known : codes) {
        if (code == known) return true;
    }
    return code.size() == 16 && code.compare(0, 14, "account_http_5") == 0 && code[14] >= '0' && code[14] <= '9' &&
           code[15] >= '0' && code[15] <= '9';
}

class Run {
public:
    explicit Run(const std::string& market)
        : channel_(
              [this](const std::string& text) { sent_.push_back(Json::parse(text)["requestId"].get<std::string>()); },
              [this] { return clock_; }, [](const std::string&) {}, market) {
        Send(channel_.AccountProvider(), "consent.present", Json::object());
        Send(channel_.AccountProvider(), "sdk.init", Json::object());
        Json refresh = Json::object();
        refresh["operation"] = "refresh";
        refresh["body"] = Json::object();
        Send(channel_.AccountProvider(), "account.request", refresh);
        Send(channel_.PaymentProvider(), "payment.request", Json::object());
        Send(channel_.PaymentProvider(), market == "cn" ? "payment.choose_wallet" : "payment.recover_pending",
             Json::object());
    }

    void Message(std::string text) {
        if (text == "tick") {
            clock_ += 31;
            channel_.Tick();
        } else if (text == "late") {
            clock_ += 601;
        } else if (text == "suspend") {
            channel_.SetSuspended(true);
        } else if (text == "resume") {
            channel_.SetSuspended(false);
        } else if (text == "clear") {
            channel_.Clear();
        } else {
            for (std::size_t i = 0; i < sent_.size() && i < 6; ++i) Replace(text, "$" + std::to_string(i), sent_[i]);
            channel_.Receive(text);
        }
    }

    void Finish() {
        channel_.Clear();
        Check(channel_.PendingCount() == 0, "Clear leaves nothing pending");
        for (const auto& calls : outcomes_) Check(*calls == 1, "every request ends in exactly one callback");
    }

private:
    static void Replace(std::string& text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }

    void Send(const std::string& provider, const std::string& method, Json payload) {
        const std::size_t index = outcomes_.size();
        auto calls = std::make_shared<int>(0);
        outcomes_.push_back(calls);
        channel_.InvokeProvider(
            provider, method, std::move(payload),
            [this, calls, index](const Json& result) {
                Ended(*calls, index);
                Check(result.is_object(), "a result is an object");
                Tessaforge::CompactJson::Write(result);
                // Answers may send again at once, as the login does.
                if (outcomes_.size() < 12) Send(channel_.AccountProvider(), "sdk.init", Json::object());
            },
            [this, calls, index](const std::string& code) {
                Ended(*calls, index);
                Check(KnownCode(code), "a failure code of the channel's vocabulary");
            });
    }

    void Ended(int& calls, std::size_t index) {
        Check(++calls == 1, "a callback runs once");
        Check(index >= sent_.size() || !channel_.IsPending(sent_[index]), "the entry is gone before its callback");
    }

    double clock_ = 0;
    std::vector<std::string> sent_;
    std::vector<std::shared_ptr<int>> outcomes_;
    NativeClientRequestBook channel_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const char* market : {"cn", "global"}) {
        Run run(market);
        std::size_t start = 0;
        while (start <= input.size()) {
            std::size_t end = input.find('\xFF', start);
            if (end == std::string_view::npos) end = input.size();
            try {
                run.Message(std::string(input.substr(start, end - start)));
            } catch (...) {
                Check(false, "Receive never throws");
            }
            start = end + 1;
        }
        run.Finish();
    }
    return 0;
}
