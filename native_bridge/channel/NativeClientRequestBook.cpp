#include "native_bridge/channel/NativeClientRequestBook.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeUuid.h"

namespace Tessaforge {
namespace {

using Platform::Json::Value;

constexpr double NoDeadline = std::numeric_limits<double>::infinity();

constexpr std::string_view RequestIdPrefix = "unity_";

// Codes the native side may report that callers act on; every other code is
// folded into "native_request_failed" so that callers never see a code that
// the bridge does not know.
constexpr std::array<std::string_view, 16> PassThroughCodes = {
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "account_http_5" and exactly two ASCII digits: the account service's
// server errors, which callers may retry.
bool IsServerErrorCode(std::string_view code) {
    constexpr std::string_view prefix = "account_http_5";
    return code.size() == prefix.size() + 2 && code.substr(0, prefix.size()) == prefix &&
           IsDigit(code[prefix.size()]) && IsDigit(code[prefix.size() + 1]);
}

std::string NarrowErrorCode(const std::string& code) {
    if (IsServerErrorCode(code)) return code;
    if (std::find(PassThroughCodes.begin(), PassThroughCodes.end(), code) != PassThroughCodes.end()) return code;
    return "native_request_failed";
}

// "unity_" and the 32 digits of a random UUID. Identifiers must not be
// guessable: the answer matched to a request is whatever arrives under its
// identifier. Nothing when the generator fails.
std::optional<std::string> NewRequestId() {
    std::optional<std::string> digits = NativeUuid::New(NativeUuid::Form::Digits);
    if (!digits) return std::nullopt;
    return std::string(RequestIdPrefix) + *digits;
}

bool IsPresentation(const std::string& method) {
    return method == "consent.present" || method == "account.present_login" || method == "account.present_consent" ||
           method == "account.present_compliance";
}

bool IsRefresh(const std::string& method, const Value& payload) {
    if (method != "account.request" || !payload.is_object()) return false;
    const auto operation = payload.find("operation");
    return operation != payload.end() && operation->is_string() &&
           operation->get_ref<const std::string&>() == "refresh";
}

// What a matched result envelope says once its shape is checked: valid or
// not, and then either the result object or the native error code (both
// pointing into the envelope).
struct Verdict {
    bool Valid = false;
    const Value* Result = nullptr;
    const std::string* Error = nullptr;
};

Verdict Check(const Value& root, const std::string& provider) {
    Verdict verdict;
    if (!root.is_object() || root.size() != 4) return verdict;
    const auto providerKey = root.find("providerKey");
    if (providerKey == root.end() || !providerKey->is_string() ||
        providerKey->get_ref<const std::string&>() != provider) {
        return verdict;
    }
    const auto ok = root.find("ok");
    if (ok == root.end() || !ok->is_boolean()) return verdict;
    if (ok->get<bool>()) {
        const auto result = root.find("result");
        if (result == root.end() || !result->is_object()) return verdict;
        verdict.Result = &*result;
    } else {
        const auto error = root.find("error");
        if (error == root.end() || !error->is_string()) return verdict;
        verdict.Error = &error->get_ref<const std::string&>();
    }
    verdict.Valid = true;
    return verdict;
}

}  // namespace

NativeClientRequestBook::NativeClientRequestBook(SendFunction send, ElapsedFunction elapsed, TraceFunction trace)
    : NativeClientRequestBook(std::move(send), std::move(elapsed), std::move(trace), "cn") {}

NativeClientRequestBook::NativeClientRequestBook(SendFunction send, ElapsedFunction elapsed, TraceFunction trace,
                                                 std::string market)
    : market_(std::move(market)) {
    if (market_ != "cn" && market_ != "global") throw ArgumentError("native_market_invalid", "market");
    accountProvider_ = "native_account_" + market_;
    paymentProvider_ = "native_payment_" + market_;
    if (!send) throw ArgumentNullError("send");
    if (!elapsed) throw ArgumentNullError("elapsed");
    send_ = std::move(send);
    elapsed_ = std::move(elapsed);
    trace_ = std::move(trace);
}

double NativeClientRequestBook::LogicalNow() const {
    return (suspended_ ? suspendedAt_ : elapsed_()) - suspendedDuration_;
}

void NativeClientRequestBook::SetSuspended(bool value) {
    if (value == suspended_) return;
    const double now = elapsed_();
    if (value) {
        suspended_ = true;
        suspendedAt_ = now;
    } else {
        suspendedDuration_ += std::max(0.0, now - suspendedAt_);
        suspended_ = false;
        suspendedAt_ = 0;
    }
}

bool NativeClientRequestBook::PaymentMethodAllowed(const std::string& method) const {
    if (method == "payment.request" || method == "payment.checkout_and_launch") return true;
    if (method == "payment.choose_wallet") return market_ == "cn";
    if (method == "payment.recover_pending") return market_ == "global";
    return false;
}

std::optional<double> NativeClientRequestBook::TimeLimit(bool payment, const std::string& method,
                                                         const Value& payload) const {
    if (payment) {
        if (method == "payment.choose_wallet") return 75;
        if (method == "payment.checkout_and_launch") return 600;
        return 60;
    }
    if (IsPresentation(method)) return std::nullopt;
    if (IsRefresh(method, payload)) return RefreshResponseTimeoutSeconds;
    return 30;
}

void NativeClientRequestBook::Invoke(std::string method, Value payload, NativeSuccess success, NativeFailure failure) {
    InvokeProvider(accountProvider_, std::move(method), std::move(payload), std::move(success), std::move(failure));
}

void NativeClientRequestBook::InvokeProvider(const std::string& provider, std::string method, Value payload,
                                             NativeSuccess success, NativeFailure failure) {
    if (!success || !failure) throw ArgumentNullError("callback");
    const bool payment = provider == paymentProvider_;
    if (!payment && provider != accountProvider_) {
        failure("native_provider_invalid");
        return;
    }
    if (payment && !PaymentMethodAllowed(method)) {
        failure("native_method_invalid");
        return;
    }
    if (pending_.size() >= MaxPending) {
        failure("native_request_capacity");
        return;
    }
    std::optional<std::string> id = NewRequestId();
    if (!id) {
        failure("native_invoke_failed");
        return;
    }
    const std::optional<double> limit = TimeLimit(payment, method, payload);
    const double end = limit ? LogicalNow() + *limit : NoDeadline;
    // The entry exists before the envelope leaves, so an answer can never
    // arrive for a request the channel does not know yet.
    if (pending_.contains(*id)) {
        // Two equal random identifiers: never hand an answer to the wrong caller.
        failure("native_invoke_failed");
        return;
    }
    pending_.emplace(*id, Pending{provider, end, std::move(success), std::move(failure), sequence_++});
    if (Send(*id, provider, std::move(method), std::move(payload))) return;
    // The send may already have ended the request (a synchronous answer or a
    // Clear from inside the send); then its callback has run and must not run
    // a second time.
    const auto still = pending_.find(*id);
    if (still == pending_.end()) return;
    NativeFailure fail = std::move(still->second.Failure);
    pending_.erase(still);
    fail("native_invoke_failed");
}

bool NativeClientRequestBook::Send(const std::string& id, const std::string& provider, std::string method,
                                   Value payload) {
    try {
        Value envelope = Value::object();
        envelope["requestId"] = id;
        envelope["providerKey"] = provider;
        envelope["method"] = std::move(method);
        envelope["payload"] = std::move(payload);
        const std::string text = CompactJson::Write(envelope);
        if (text.size() > MaxEnvelopeBytes) return false;
        send_(text);
        return true;
    } catch (...) {
        // Whatever went wrong (an unwritable payload, an unavailable activity),
        // the request ends with one code and the caller decides what to do.
        return false;
    }
}

void NativeClientRequestBook::Receive(std::optional<std::string_view> raw) {
    if (!raw || raw->size() > MaxResultBytes) return;
    Value root;
    try {
        root = Platform::Json::Parse(*raw, Platform::Json::ParseOptions{.MaxBytes = MaxResultBytes});
    } catch (...) {
        return;
    }
    if (!root.is_object()) return;
    const auto requestId = root.find("requestId");
    if (requestId == root.end() || !requestId->is_string()) return;
    const std::string& id = requestId->get_ref<const std::string&>();
    auto entry = pending_.find(id);
    if (entry == pending_.end()) return;

    if (trace_) {
        try {
            // The identifier is one this channel made, so it is safe to log.
            trace_("[NativeBridge] result request=" + id + " provider=" + entry->second.Provider);
        } catch (...) {
        }
        // A trace that reaches back into the channel may have ended the request.
        entry = pending_.find(id);
        if (entry == pending_.end()) return;
    }

    const bool inTime = LogicalNow() < entry->second.End;
    const Verdict verdict = inTime ? Check(root, entry->second.Provider) : Verdict{};
    Pending done = std::move(entry->second);
    pending_.erase(entry);
    if (!verdict.Valid) {
        done.Failure("native_response_invalid");
    } else if (verdict.Result) {
        done.Success(*verdict.Result);
    } else {
        done.Failure(NarrowErrorCode(*verdict.Error));
    }
}

void NativeClientRequestBook::Tick() {
    if (suspended_) return;
    const double now = LogicalNow();
    std::vector<std::pair<std::uint64_t, std::string>> expired;
    for (const auto& [id, entry] : pending_) {
        if (entry.End <= now) expired.emplace_back(entry.Sequence, id);
    }
    std::sort(expired.begin(), expired.end());
    for (const auto& item : expired) {
        // A callback earlier in this tick may already have ended this request.
        const auto entry = pending_.find(item.second);
        if (entry == pending_.end()) continue;
        NativeFailure fail = std::move(entry->second.Failure);
        pending_.erase(entry);
        fail("native_request_timeout");
    }
}

NativeClientRequestBook::~NativeClientRequestBook() {
    // Requests still pending end unanswered: their callbacks go, and with them whatever
    // waited on them. Taken out first, so that nothing let go here finds the book half
    // destroyed.
    auto unanswered = std::move(pending_);
    pending_.clear();
}

void NativeClientRequestBook::Clear() {
    std::vector<Pending> canceled;
    canceled.reserve(pending_.size());
    for (auto& [id, entry] : pending_) canceled.push_back(std::move(entry));
    pending_.clear();
    suspended_ = false;
    suspendedAt_ = 0;
    suspendedDuration_ = 0;
    std::sort(canceled.begin(), canceled.end(),
              [](const Pending& a, const Pending& b) { return a.Sequence < b.Sequence; });
    for (Pending& entry : canceled) {
        try {
            entry.Failure("native_request_canceled");
        } catch (...) {
            // One caller's failing handler must not keep the others waiting.
        }
    }
}

}  // namespace Tessaforge
