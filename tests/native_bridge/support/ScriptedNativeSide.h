#pragma once

// A scripted stand-in for the app's Android activity on the far side of the
// native request channel, for the tests of everything that talks through it
// (the channel itself, the login, role reports, payments, the bridge).
//
// It records every envelope sent to it, parsed, and answers requests when
// the test says so: at once (Answer, Succeed, Fail, Reply), or from answers
// queued per key and delivered on demand (Queue..., Always, DeliverAll).
// Requests are keyed by method, except those that carry an operation in
// their payload: "account.request" ("consent_status", "refresh", ...),
// "payment.request" and "payment.checkout_and_launch"
// ("authorization_grants", "authorize", "merchant_checkout"), which are
// keyed by the operation (by the method when the payload names none).
// Answers are result envelopes handed to the channel's Receive, never
// delivered from inside a send: the real native side answers
// asynchronously too.
//
// Two ways to stand it up:
//  - ScriptedNativeSide side("cn"): the side owns a channel for that market,
//    wired to itself, with a manual clock (Advance) as the channel's elapsed
//    time; AccountInvoke() is what a login under test receives.
//  - ScriptedNativeSide side(deliver): behind someone else's channel (the
//    bridge component's); the test passes each envelope text the channel
//    sends to Capture(), and every answer goes to `deliver`.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_bridge/channel/NativeAccountInvoke.h"
#include "native_bridge/channel/NativeClientRequestBook.h"
#include "platform/json/Json.h"

namespace Tessaforge::Testing {

using Json = Platform::Json::Value;

// One request envelope as the native side received it.
struct NativeRequest {
    std::size_t Index = 0;  // position in send order, from 0
    std::string Text;       // the envelope text exactly as sent
    Json Envelope;          // the text parsed
    std::string RequestId;
    std::string ProviderKey;
    std::string Method;
    Json Payload;
    // The "operation" of an "account.request", "payment.request" or
    // "payment.checkout_and_launch" payload, else empty.
    std::string Operation;
    // What answers are matched by: the operation when there is one, the
    // method otherwise.
    std::string Key;
    bool Answered = false;
    // Given up by the test without an answer (AbandonOpen).
    bool Abandoned = false;
};

// What the native side answers one request with.
class NativeAnswer {
public:
    // {"ok": true, "result": result}.
    static NativeAnswer Result(Json result);
    // {"ok": false, "error": code}.
    static NativeAnswer Error(std::string code);
    // A successful account service reply as the result:
    // {"status": status, "body": {"ok": true, "data": data}}.
    static NativeAnswer Reply(Json data, std::int64_t status = 200);
    // An account service reply with any body: {"status": status, "body": body}.
    static NativeAnswer ReplyBody(Json body, std::int64_t status);
    // A successful account service reply whose data is made from the request,
    // for answers that echo what was sent (a role report's receipt).
    static NativeAnswer ReplyFor(std::function<Json(const NativeRequest&)> data, std::int64_t status = 200);
    // The receipt that confirms the role report of the request
    // (NativeDocumentFactory::RoleReportReceipt of its "body").
    static NativeAnswer RoleReportReceipt(std::int64_t status = 200);
    // Any text at all, made from the request (malformed envelopes and the like).
    static NativeAnswer Raw(std::function<std::string(const NativeRequest&)> text);

    // The text delivered for `request`.
    std::string EnvelopeFor(const NativeRequest& request) const;

private:
    explicit NativeAnswer(std::function<std::string(const NativeRequest&)> make) : make_(std::move(make)) {}
    std::function<std::string(const NativeRequest&)> make_;
};

class ScriptedNativeSide {
public:
    using Deliver = std::function<void(const std::string& resultEnvelope)>;

    // Owns a channel for `market` wired to this side and its manual clock.
    explicit ScriptedNativeSide(std::string market = "cn");
    // Stands behind another channel; answers go to `deliver`.
    explicit ScriptedNativeSide(Deliver deliver);

    ScriptedNativeSide(const ScriptedNativeSide&) = delete;
    ScriptedNativeSide& operator=(const ScriptedNativeSide&) = delete;

    // --- The owned channel (owning form only).

    NativeClientRequestBook& Channel();
    // Bound to Channel().Invoke, as the bridge hands it to the login.
    NativeAccountInvoke AccountInvoke();
    // The lines the channel traced.
    const std::vector<std::string>& TraceLines() const { return traceLines_; }

    // --- The manual clock, in seconds; it only moves when told to.

    double Now() const { return clock_; }
    std::function<double()> Elapsed() const;
    void Advance(double seconds);

    // --- The receiving end.

    // Records one envelope text; throws std::runtime_error while unavailable,
    // the way the bridge's send fails without an activity. The owned channel
    // sends through this.
    void Capture(const std::string& envelope);
    // While false every send fails and nothing is recorded.
    void SetAvailable(bool available) { available_ = available; }

    // --- What was sent.

    const std::deque<NativeRequest>& Requests() const { return requests_; }
    const NativeRequest& Last() const;
    // The keys of every request in send order, and of the open ones only.
    std::vector<std::string> Keys() const;
    std::vector<std::string> OpenKeys() const;
    // The oldest open request under `key`, or none. A request is open until
    // the side answers it, the test abandons it, or (owning form) the channel
    // no longer waits for it (timed out, cancelled).
    const NativeRequest* Oldest(const std::string& key) const;
    bool IsOpen(const NativeRequest& request) const;
    // Marks every open request as given up, e.g. after the channel behind an
    // external side was cleared.
    void AbandonOpen();

    // --- Answering at once. Each answers the oldest open request under
    // `key`; without one it records a test failure and returns false.

    bool Answer(const std::string& key, const NativeAnswer& answer);
    bool Succeed(const std::string& key, Json result) { return Answer(key, NativeAnswer::Result(std::move(result))); }
    bool Fail(const std::string& key, std::string code) { return Answer(key, NativeAnswer::Error(std::move(code))); }
    bool Reply(const std::string& key, Json data, std::int64_t status = 200) {
        return Answer(key, NativeAnswer::Reply(std::move(data), status));
    }
    // Answers this request, open or not (a second or late answer).
    void AnswerRequest(const NativeRequest& request, const NativeAnswer& answer);
    // Hands any text to the channel.
    void DeliverRaw(const std::string& text);

    // --- Answering on demand.

    // Queues an answer for the next open request under `key` (first in, first out).
    void Queue(const std::string& key, NativeAnswer answer);
    void QueueResult(const std::string& key, Json result) { Queue(key, NativeAnswer::Result(std::move(result))); }
    void QueueError(const std::string& key, std::string code) { Queue(key, NativeAnswer::Error(std::move(code))); }
    void QueueReply(const std::string& key, Json data, std::int64_t status = 200) {
        Queue(key, NativeAnswer::Reply(std::move(data), status));
    }
    // Answers every request under `key` that no queued answer serves, until removed.
    void Always(const std::string& key, NativeAnswer answer);
    void StopAlways(const std::string& key);
    std::size_t QueuedCount() const;

    // Delivers the answer for the oldest open request that has one (a queued
    // answer first, else a standing one); false when there is none.
    bool DeliverNext();
    // Delivers answers, oldest request first, until no open request has one,
    // including requests sent by the callbacks of earlier answers. Returns how
    // many were delivered.
    std::size_t DeliverAll();

    // --- Envelopes as the native side writes them (compact text).

    static std::string ResultEnvelope(const std::string& requestId, const std::string& providerKey, const Json& result);
    static std::string ErrorEnvelope(const std::string& requestId, const std::string& providerKey,
                                     const std::string& code);

private:
    NativeRequest* OldestOpen(const std::string& key);
    std::optional<NativeAnswer> TakeAnswer(const std::string& key);
    void Hand(NativeRequest& request, const NativeAnswer& answer);

    double clock_ = 0;
    bool available_ = true;
    Deliver deliver_;
    std::unique_ptr<NativeClientRequestBook> channel_;
    std::vector<std::string> traceLines_;
    std::deque<NativeRequest> requests_;
    std::map<std::string, std::deque<NativeAnswer>> queued_;
    std::map<std::string, NativeAnswer> standing_;
};

// Collects what one request's callbacks report. Copies share their record,
// and the callbacks keep it alive, so a test may hand them out freely.
class NativeOutcome {
public:
    NativeOutcome() : state_(std::make_shared<State>()) {}

    NativeSuccess Success() const {
        return [state = state_](const Json& result) {
            ++state->Calls;
            state->Result = result;
        };
    }
    NativeFailure Failure() const {
        return [state = state_](const std::string& code) {
            ++state->Calls;
            state->Code = code;
        };
    }

    // How many times either callback ran (exactly once when the channel works).
    int Calls() const { return state_->Calls; }
    bool Done() const { return state_->Calls > 0; }
    bool Succeeded() const { return state_->Result.has_value(); }
    // The last result; null when none arrived.
    Json Result() const { return state_->Result.value_or(Json()); }
    // The last failure code; empty when none arrived.
    const std::string& Code() const { return state_->Code; }

private:
    struct State {
        int Calls = 0;
        std::optional<Json> Result;
        std::string Code;
    };
    std::shared_ptr<State> state_;
};

}  // namespace Tessaforge::Testing
