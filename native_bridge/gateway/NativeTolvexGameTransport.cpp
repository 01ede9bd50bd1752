#include "native_bridge/gateway/NativeTolvexGameTransport.h"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/InvalidOperationError.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "platform/json/Ascii.h"
#include "platform/json/Utf8.h"

namespace Tessaforge {
namespace {

using Json = Platform::Json::Value;
namespace Http = Platform::Http;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The media type of a Content-Type value: what stands before the first ";",
// without surrounding white space.
std::string_view MediaType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && IsSpace(type.front())) type.remove_prefix(1);
    while (!type.empty() && IsSpace(type.back())) type.remove_suffix(1);
    return type;
}

std::int64_t UtcNowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Overwrites the body with zeros when the exchange ends, whichever way: the
// body holds the login signature.
class WipeOnExit {
public:
    explicit WipeOnExit(std::shared_ptr<std::string> body) : body_(std::move(body)) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { Wipe(); }
    void Wipe() const {
        if (!body_->empty()) OPENSSL_cleanse(body_->data(), body_->size());
    }

private:
    std::shared_ptr<std::string> body_;
};

// Resumes the awaiting exchange on the main loop's next turn: an exchange
// that has nothing to send still ends the way a sent one does, after one wait
// and never inside the call that started it.
Platform::Tasks::Task<void> NextTurn() {
    Platform::Tasks::Completion<void> turn(Platform::Tasks::Continuations::Inline);
    Platform::Tasks::Scheduler::PostToMain([turn]() mutable { turn.TrySetResult(); });
    return turn.GetTask();
}

}  // namespace

// Collects the answer's bytes in memory, refusing (and so aborting the
// transfer) as soon as they would pass the bound. The platform calls
// ReceiveData on its own thread; Read runs once the request's task is done.
class NativeTolvexGameTransport::BoundedDownload {
public:
    bool ReceiveData(const char* data, std::int64_t length) {
        if (data == nullptr || length < 0) return false;
        const auto size = static_cast<std::uint64_t>(length);
        if (size > MaxAnswerBytes - bytes_.size()) return false;
        bytes_.append(data, static_cast<std::size_t>(size));
        return true;
    }

    // The bytes as text; they must be well-formed UTF-8.
    std::string Read() const {
        if (!Platform::Json::IsValidUtf8(bytes_)) throw InvalidOperationError(std::string(RejectedCode));
        return bytes_;
    }

    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

Http::Request NativeTolvexGameTransport::BuildRequest(const NativeTolvexGameTarget& target, std::string_view access,
                                                      const Json& ticket) {
    Http::Request request;
    request.method = "POST";
    request.url = target.GatewayOrigin() + std::string(Path);
    request.headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"Cache-Control", "no-store"},
        {"Authorization", "Bearer " + std::string(access)},
    };
    // The compact text is ASCII, so it is its own UTF-8.
    request.body = CompactJson::Write(ticket);
    request.timeoutSeconds = TimeoutSeconds;
    request.maxRedirects = 0;
    request.maxResponseBytes = MaxAnswerBytes;
    request.receiveBufferBytes = ReceiveBufferBytes;
    return request;
}

void NativeTolvexGameTransport::Routine::Dispose() const {
    if (disposed_) disposed_->store(true);
}

NativeTolvexGameTransport::Routine NativeTolvexGameTransport::Exchange(NativeTolvexGameTarget target,
                                                                       std::string access, Json ticket,
                                                                       std::int64_t expiry, StillCurrent stillCurrent,
                                                                       Success success, Failure failure) {
    if (!stillCurrent) throw ArgumentNullError("stillCurrent");
    if (!success) throw ArgumentNullError("success");
    if (!failure) throw ArgumentNullError("failure");
    auto disposed = std::make_shared<std::atomic<bool>>(false);
    auto task = Run(std::move(target), std::move(access), std::move(ticket), expiry, std::move(stillCurrent),
                    std::move(success), std::move(failure), std::make_shared<std::string>(), disposed);
    return Routine(std::move(task), std::move(disposed));
}

bool NativeTolvexGameTransport::Acceptable(const Http::Response& response, const StillCurrent& stillCurrent) {
    const std::optional<std::string> contentType = response.Header("Content-Type");
    if (!contentType) return false;
    if (response.status != 200) return false;
    if (!Platform::Json::EqualsIgnoreAsciiCase(MediaType(*contentType), "application/json")) return false;
    try {
        return stillCurrent();
    } catch (...) {
        return false;
    }
}

Platform::Tasks::Task<void> NativeTolvexGameTransport::Run(NativeTolvexGameTarget target, std::string access,
                                                           Json ticket, std::int64_t expiry, StillCurrent stillCurrent,
                                                           Success success, Failure failure,
                                                           std::shared_ptr<std::string> body,
                                                           std::shared_ptr<std::atomic<bool>> disposed) {
    auto download = std::make_shared<BoundedDownload>();
    const WipeOnExit wipe(body);

    // The token goes into a header: one that a header cannot hold is refused
    // before any body is made. A ticket that cannot be written is never sent.
    std::optional<Http::Request> request;
    if (Http::IsValidHeaderValue(access)) {
        try {
            request = BuildRequest(target, access, ticket);
            *body = request->body;
        } catch (...) {
            request.reset();
        }
    }
    if (!request) {
        co_await NextTurn();
        if (!disposed->load()) failure(std::string(RejectedCode));
        co_return;
    }
    request->bodySink = [download](const char* data, std::size_t size) {
        return download->ReceiveData(data, static_cast<std::int64_t>(size));
    };
    // Disposing the routine is what stops the transfer: letting the routine go does not.
    request->cancel = disposed;

    // The client overwrites its copy of the body once the transfer has ended;
    // this one goes as soon as the request is done.
    std::optional<Http::Response> response;
    try {
        response = co_await Http::Client::Shared().Send(std::move(*request));
    } catch (...) {
        // No connection, a time-out, a refused certificate, a passed bound: all
        // rejected alike below.
    }
    wipe.Wipe();
    // Disposed before the answer came: nobody is told anything.
    if (disposed->load()) co_return;

    std::optional<Json> data;
    if (response && Acceptable(*response, stillCurrent)) {
        try {
            data = NativeTolvexGameProtocol::Admission(download->Read(), target, expiry, UtcNowSeconds());
        } catch (...) {
        }
    }
    if (!data) {
        failure(std::string(RejectedCode));
        co_return;
    }
    success(*data);
}

}  // namespace Tessaforge
