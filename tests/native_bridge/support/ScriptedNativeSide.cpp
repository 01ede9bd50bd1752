#include "tests/native_bridge/support/ScriptedNativeSide.h"

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "native_bridge/protocol/CompactJson.h"
#include "tests/native_bridge/support/NativeDocumentFactory.h"

namespace Tessaforge::Testing {
namespace {

// Long enough for any scripted flow; a flow that keeps asking after this
// many answers is looping.
constexpr std::size_t DeliveryLimit = 10'000;

std::string Joined(const std::vector<std::string>& keys) {
    std::string text;
    for (const auto& key : keys) {
        if (!text.empty()) text += ", ";
        text += key;
    }
    return text.empty() ? "none" : text;
}

std::string TextMember(const Json& object, const char* name) {
    if (!object.is_object()) return {};
    const auto member = object.find(name);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

std::string Envelope(const std::string& requestId, const std::string& providerKey, bool ok, const char* member,
                     const Json& value) {
    Json envelope = Json::object();
    envelope["requestId"] = requestId;
    envelope["providerKey"] = providerKey;
    envelope["ok"] = ok;
    envelope[member] = value;
    return CompactJson::Write(envelope);
}

}  // namespace

// --- NativeAnswer.

NativeAnswer NativeAnswer::Result(Json result) {
    return NativeAnswer([result = std::move(result)](const NativeRequest& request) {
        return ScriptedNativeSide::ResultEnvelope(request.RequestId, request.ProviderKey, result);
    });
}

NativeAnswer NativeAnswer::Error(std::string code) {
    return NativeAnswer([code = std::move(code)](const NativeRequest& request) {
        return ScriptedNativeSide::ErrorEnvelope(request.RequestId, request.ProviderKey, code);
    });
}

NativeAnswer NativeAnswer::Reply(Json data, std::int64_t status) {
    Json body = Json::object();
    body["ok"] = true;
    body["data"] = std::move(data);
    return ReplyBody(std::move(body), status);
}

NativeAnswer NativeAnswer::ReplyBody(Json body, std::int64_t status) {
    Json reply = Json::object();
    reply["status"] = status;
    reply["body"] = std::move(body);
    return Result(std::move(reply));
}

NativeAnswer NativeAnswer::ReplyFor(std::function<Json(const NativeRequest&)> data, std::int64_t status) {
    return NativeAnswer([data = std::move(data), status](const NativeRequest& request) {
        return Reply(data(request), status).EnvelopeFor(request);
    });
}

NativeAnswer NativeAnswer::RoleReportReceipt(std::int64_t status) {
    return ReplyFor(
        [](const NativeRequest& request) {
            return NativeDocumentFactory::RoleReportReceipt(request.Payload.at("body"));
        },
        status);
}

NativeAnswer NativeAnswer::Raw(std::function<std::string(const NativeRequest&)> text) {
    return NativeAnswer(std::move(text));
}

std::string NativeAnswer::EnvelopeFor(const NativeRequest& request) const { return make_(request); }

// --- ScriptedNativeSide.

ScriptedNativeSide::ScriptedNativeSide(std::string market) {
    channel_ = std::make_unique<NativeClientRequestBook>(
        [this](const std::string& envelope) { Capture(envelope); }, Elapsed(),
        [this](const std::string& line) { traceLines_.push_back(line); }, std::move(market));
    deliver_ = [this](const std::string& text) { channel_->Receive(text); };
}

ScriptedNativeSide::ScriptedNativeSide(Deliver deliver) : deliver_(std::move(deliver)) {}

NativeClientRequestBook& ScriptedNativeSide::Channel() {
    if (!channel_) throw std::logic_error("this scripted native side stands behind another channel");
    return *channel_;
}

NativeAccountInvoke ScriptedNativeSide::AccountInvoke() {
    NativeClientRequestBook* channel = &Channel();
    return [channel](std::string method, Json payload, NativeSuccess success, NativeFailure failure) {
        channel->Invoke(std::move(method), std::move(payload), std::move(success), std::move(failure));
    };
}

std::function<double()> ScriptedNativeSide::Elapsed() const {
    return [this] { return clock_; };
}

void ScriptedNativeSide::Advance(double seconds) {
    if (seconds < 0) throw std::invalid_argument("the request clock never runs backwards");
    clock_ += seconds;
}

void ScriptedNativeSide::Capture(const std::string& envelope) {
    if (!available_) throw std::runtime_error("native side unavailable");
    NativeRequest request;
    request.Index = requests_.size();
    request.Text = envelope;
    try {
        request.Envelope = Platform::Json::Parse(envelope);
    } catch (const Platform::Json::ParseError& error) {
        ADD_FAILURE() << "the native side received an envelope that is not JSON: " << error.what();
    }
    request.RequestId = TextMember(request.Envelope, "requestId");
    request.ProviderKey = TextMember(request.Envelope, "providerKey");
    request.Method = TextMember(request.Envelope, "method");
    if (request.Envelope.is_object() && request.Envelope.contains("payload")) {
        request.Payload = request.Envelope["payload"];
    }
    if (request.Method == "account.request" || request.Method == "payment.request" ||
        request.Method == "payment.checkout_and_launch") {
        request.Operation = TextMember(request.Payload, "operation");
    }
    request.Key = request.Operation.empty() ? request.Method : request.Operation;
    requests_.push_back(std::move(request));
}

const NativeRequest& ScriptedNativeSide::Last() const {
    if (requests_.empty()) throw std::logic_error("nothing was sent to the native side");
    return requests_.back();
}

std::vector<std::string> ScriptedNativeSide::Keys() const {
    std::vector<std::string> keys;
    for (const auto& request : requests_) keys.push_back(request.Key);
    return keys;
}

std::vector<std::string> ScriptedNativeSide::OpenKeys() const {
    std::vector<std::string> keys;
    for (const auto& request : requests_) {
        if (IsOpen(request)) keys.push_back(request.Key);
    }
    return keys;
}

bool ScriptedNativeSide::IsOpen(const NativeRequest& request) const {
    if (request.Answered || request.Abandoned) return false;
    return !channel_ || channel_->IsPending(request.RequestId);
}

const NativeRequest* ScriptedNativeSide::Oldest(const std::string& key) const {
    for (const auto& request : requests_) {
        if (request.Key == key && IsOpen(request)) return &request;
    }
    return nullptr;
}

NativeRequest* ScriptedNativeSide::OldestOpen(const std::string& key) {
    return const_cast<NativeRequest*>(static_cast<const ScriptedNativeSide&>(*this).Oldest(key));
}

void ScriptedNativeSide::AbandonOpen() {
    for (auto& request : requests_) {
        if (IsOpen(request)) request.Abandoned = true;
    }
}

bool ScriptedNativeSide::Answer(const std::string& key, const NativeAnswer& answer) {
    NativeRequest* request = OldestOpen(key);
    if (!request) {
        ADD_FAILURE() << "no open native request \"" << key << "\" to answer; open: " << Joined(OpenKeys())
                      << "; sent: " << Joined(Keys());
        return false;
    }
    Hand(*request, answer);
    return true;
}

void ScriptedNativeSide::AnswerRequest(const NativeRequest& request, const NativeAnswer& answer) {
    Hand(requests_.at(request.Index), answer);
}

void ScriptedNativeSide::DeliverRaw(const std::string& text) { deliver_(text); }

void ScriptedNativeSide::Hand(NativeRequest& request, const NativeAnswer& answer) {
    // Marked first: the answer's callbacks may send again and scripts may
    // look at what is still open.
    request.Answered = true;
    const std::string text = answer.EnvelopeFor(request);
    deliver_(text);
}

void ScriptedNativeSide::Queue(const std::string& key, NativeAnswer answer) {
    queued_[key].push_back(std::move(answer));
}

void ScriptedNativeSide::Always(const std::string& key, NativeAnswer answer) {
    standing_.insert_or_assign(key, std::move(answer));
}

void ScriptedNativeSide::StopAlways(const std::string& key) { standing_.erase(key); }

std::size_t ScriptedNativeSide::QueuedCount() const {
    std::size_t count = 0;
    for (const auto& [key, answers] : queued_) count += answers.size();
    return count;
}

std::optional<NativeAnswer> ScriptedNativeSide::TakeAnswer(const std::string& key) {
    const auto queued = queued_.find(key);
    if (queued != queued_.end() && !queued->second.empty()) {
        NativeAnswer answer = std::move(queued->second.front());
        queued->second.pop_front();
        return answer;
    }
    const auto standing = standing_.find(key);
    if (standing != standing_.end()) return standing->second;
    return std::nullopt;
}

bool ScriptedNativeSide::DeliverNext() {
    // Indices, not iterators: answers may make the channel send again.
    for (std::size_t index = 0; index < requests_.size(); ++index) {
        if (!IsOpen(requests_[index])) continue;
        std::optional<NativeAnswer> answer = TakeAnswer(requests_[index].Key);
        if (!answer) continue;
        Hand(requests_[index], *answer);
        return true;
    }
    return false;
}

std::size_t ScriptedNativeSide::DeliverAll() {
    std::size_t delivered = 0;
    while (DeliverNext()) {
        if (++delivered >= DeliveryLimit) {
            ADD_FAILURE() << "the native side answered " << DeliveryLimit << " requests in one go; the flow loops";
            break;
        }
    }
    return delivered;
}

std::string ScriptedNativeSide::ResultEnvelope(const std::string& requestId, const std::string& providerKey,
                                               const Json& result) {
    return Envelope(requestId, providerKey, true, "result", result);
}

std::string ScriptedNativeSide::ErrorEnvelope(const std::string& requestId, const std::string& providerKey,
                                              const std::string& code) {
    return Envelope(requestId, providerKey, false, "error", code);
}

}  // namespace Tessaforge::Testing
