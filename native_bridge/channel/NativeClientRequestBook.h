#pragma once

// The one request/response channel between the bridge and the app's Android
// activity.
//
// Every request leaves as a request envelope, written in compact JSON:
//   {"requestId":"unity_<32 hex>","providerKey":...,"method":...,"payload":...}
// and every answer comes back as a result envelope of exactly four members:
//   {"requestId":...,"providerKey":...,"ok":true,"result":{...}}
//   {"requestId":...,"providerKey":...,"ok":false,"error":"code"}
//
// The channel numbers each request with a fresh random identifier, keeps its
// callbacks and deadline, matches the answer by identifier, checks the
// answer's shape, narrows native error codes to a fixed vocabulary, expires
// overdue requests on Tick() and cancels everything on Clear(). It knows
// nothing of what the payloads mean.
//
// Every request ends in exactly one of its two callbacks, and its entry is
// always gone before that callback runs, so a callback may send at once.
// Refusals and send failures call `failure` before InvokeProvider returns;
// answers, time-outs and cancellations call back later from Receive(), Tick()
// or Clear(). Failures thrown by callbacks propagate out of Receive() and
// Tick(); Clear() swallows them so that every request is still cancelled.
//
// Nothing the native side sends can make Receive() throw: oversized,
// unparsable and unmatched texts are dropped without a trace, and a matched
// but malformed envelope ends its request with "native_response_invalid". The
// trace names the request and its provider only, never a payload, result or
// error text.
//
// Main thread only: no locks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "native_bridge/channel/NativeAccountInvoke.h"
#include "platform/json/Json.h"

namespace Tessaforge {

class NativeClientRequestBook final {
public:
    using SendFunction = std::function<void(const std::string& envelope)>;
    using ElapsedFunction = std::function<double()>;
    using TraceFunction = std::function<void(const std::string& line)>;

    // Time limit of the account "refresh" operation, in logical seconds.
    static constexpr std::int32_t RefreshResponseTimeoutSeconds = 90;
    // Requests pending at once, over both providers.
    static constexpr std::size_t MaxPending = 32;
    // Longest request envelope sent, in bytes of its compact text.
    static constexpr std::size_t MaxEnvelopeBytes = 32'768;
    // Longest result envelope read, in UTF-8 bytes; longer texts are not parsed.
    static constexpr std::size_t MaxResultBytes = 65'536;

    // `send` hands an envelope text to the native side and throws when it
    // cannot; `elapsed` reads the monotonic request clock in seconds; `trace`
    // (optional) receives one line per matched result. The market is "cn" or
    // "global"; anything else throws ArgumentError("native_market_invalid"). A
    // missing `send` or `elapsed` throws ArgumentNullError.
    NativeClientRequestBook(SendFunction send, ElapsedFunction elapsed, TraceFunction trace);
    NativeClientRequestBook(SendFunction send, ElapsedFunction elapsed, TraceFunction trace, std::string market);

    // Requests still pending end without a callback; what waited on them is freed
    // (platform/task). Clear() first to have every one fail instead.
    ~NativeClientRequestBook();
    NativeClientRequestBook(const NativeClientRequestBook&) = delete;
    NativeClientRequestBook& operator=(const NativeClientRequestBook&) = delete;

    const std::string& Market() const noexcept { return market_; }
    // "native_account_" + market and "native_payment_" + market.
    const std::string& AccountProvider() const noexcept { return accountProvider_; }
    const std::string& PaymentProvider() const noexcept { return paymentProvider_; }
    std::size_t PendingCount() const noexcept { return pending_.size(); }
    // Whether a request with this identifier is waiting for its answer.
    bool IsPending(const std::string& requestId) const { return pending_.contains(requestId); }

    // InvokeProvider on the account provider.
    void Invoke(std::string method, Platform::Json::Value payload, NativeSuccess success, NativeFailure failure);
    // Sends one request. Throws ArgumentNullError("callback") when a callback
    // is missing; every other outcome arrives through exactly one callback:
    // "native_provider_invalid", "native_method_invalid" (a payment method the
    // market does not offer), "native_request_capacity" (MaxPending waiting)
    // and "native_invoke_failed" (no identifier, envelope not writable or over
    // MaxEnvelopeBytes, send failed) before returning; an answer, a time-out or
    // a cancellation later. A null payload is sent as null.
    void InvokeProvider(const std::string& provider, std::string method, Platform::Json::Value payload,
                        NativeSuccess success, NativeFailure failure);

    // Hands one result envelope from the native side to its request. A missing
    // text is ignored.
    void Receive(std::optional<std::string_view> raw);

    // Ends every request whose deadline has been reached with
    // "native_request_timeout". Does nothing while suspended.
    void Tick();

    // Pauses (true) or resumes (false) the logical clock that deadlines are
    // measured on; paused time never counts against a request.
    void SetSuspended(bool value);

    // Cancels every pending request with "native_request_canceled" and resets
    // the logical clock. New requests are accepted at once, also from inside
    // the cancellation callbacks.
    void Clear();

private:
    struct Pending {
        std::string Provider;
        double End;  // on the logical clock; +infinity for none
        NativeSuccess Success;
        NativeFailure Failure;
        std::uint64_t Sequence;  // send order, so that Tick and Clear report in order
    };

    double LogicalNow() const;
    // The time limit of a request in logical seconds, or none.
    std::optional<double> TimeLimit(bool payment, const std::string& method,
                                    const Platform::Json::Value& payload) const;
    bool PaymentMethodAllowed(const std::string& method) const;
    // Writes and hands over the envelope of the entry stored under `id`;
    // false when that failed.
    bool Send(const std::string& id, const std::string& provider, std::string method, Platform::Json::Value payload);

    std::unordered_map<std::string, Pending> pending_;
    SendFunction send_;
    ElapsedFunction elapsed_;
    TraceFunction trace_;
    std::string market_;
    std::string accountProvider_;
    std::string paymentProvider_;
    bool suspended_ = false;
    double suspendedAt_ = 0;
    double suspendedDuration_ = 0;
    std::uint64_t sequence_ = 0;
};

}  // namespace Tessaforge
