#pragma once

// Trades a validated login ticket for the game-login gateway's admission.
//
// Exchange posts the ticket to the gateway of the game target (its own origin,
// always the path "/common/v1/UnifiedSdkLogin") over HTTPS with the
// platform's certificate validation, follows no redirect, gives up after 15
// seconds, and reads at most 16,384 bytes of the answer while it arrives. The
// answer is accepted only with status 200, a content type of
// application/json, a caller that still wants it and an admission that passes
// NativeTolvexGameProtocol::Admission; then `success` receives the admission's
// "data" object. Every failure after the request was sent calls
// failure("native_game_exchange_rejected"); there is no other code.
//
// The access token travels only in the "Authorization" header and is never
// logged; an access text that a header value cannot hold (CR, LF, NUL or any
// other control character but tab) is refused before the body is made. The
// request body, which carries the login signature, is overwritten with zeros
// as soon as the request has ended, and on every other way out: refused,
// failed, cancelled or completed. The answer is received through a 1,024-byte
// buffer.
//
// Nothing in the shell calls this: it is offered to the downloaded game code.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "native_bridge/protocol/NativeTolvexGameTarget.h"
#include "platform/http/Http.h"
#include "platform/json/Json.h"
#include "platform/task/Task.h"

namespace Tessaforge {

class NativeTolvexGameTransportTestAccess;

class NativeTolvexGameTransport final {
public:
    NativeTolvexGameTransport() = delete;

    using StillCurrent = std::function<bool()>;
    using Success = std::function<void(const Platform::Json::Value& data)>;
    using Failure = std::function<void(const std::string& code)>;

    static constexpr std::string_view Path = "/common/v1/UnifiedSdkLogin";
    static constexpr std::string_view RejectedCode = "native_game_exchange_rejected";
    static constexpr double TimeoutSeconds = 15;
    static constexpr std::size_t MaxAnswerBytes = 16'384;
    static constexpr std::size_t ReceiveBufferBytes = 1'024;

    // A running exchange: a task that ends after exactly one of the callbacks has run,
    // and the way to stop it. Like every operation of the shell it runs to its end
    // whether or not anyone keeps it: letting every copy go never stops the exchange.
    class Routine : public Platform::Tasks::Task<void> {
    public:
        Routine() = default;
        // Before the answer has arrived: aborts the request; neither callback runs, and
        // the task ends once the transfer has stopped. Afterwards it does nothing.
        void Dispose() const;

    private:
        friend class NativeTolvexGameTransport;
        Routine(Platform::Tasks::Task<void> task, std::shared_ptr<std::atomic<bool>> disposed)
            : Platform::Tasks::Task<void>(std::move(task)), disposed_(std::move(disposed)) {}
        std::shared_ptr<std::atomic<bool>> disposed_;
    };

    // One exchange. `access` is the account session's access token, `ticket`
    // the login ticket and `expiry` its expiry in Unix seconds, as
    // NativeTolvexGameProtocol::Ticket gave them. The task starts at once,
    // waits once (for the one request, or, when nothing can be sent, for one
    // turn of the main loop), and ends after exactly one of `success` and
    // `failure` has run (neither once disposed first); a failure thrown by
    // either callback fails the task (it never turns into a call of `failure`).
    // `stillCurrent` is asked once the answer is in: false, or a failure inside
    // it, rejects the answer.
    //
    // Throws ArgumentNullError when a function is missing.
    static Routine Exchange(NativeTolvexGameTarget target, std::string access, Platform::Json::Value ticket,
                            std::int64_t expiry, StillCurrent stillCurrent, Success success, Failure failure);

    // The request Exchange sends for these values, without its download
    // handler: a POST of the ticket's compact text with the four headers
    // ("Content-Type", "Accept", "Cache-Control", "Authorization") in that
    // order, no redirects, and the time-out, size bound and receive buffer
    // above.
    static Platform::Http::Request BuildRequest(const NativeTolvexGameTarget& target, std::string_view access,
                                                const Platform::Json::Value& ticket);

private:
    class BoundedDownload;

    friend class NativeTolvexGameTransportTestAccess;

    // `body` is where the request body is kept while the exchange runs; it is
    // all zeros once the exchange has ended, whichever way.
    static Platform::Tasks::Task<void> Run(NativeTolvexGameTarget target, std::string access,
                                           Platform::Json::Value ticket, std::int64_t expiry, StillCurrent stillCurrent,
                                           Success success, Failure failure, std::shared_ptr<std::string> body,
                                           std::shared_ptr<std::atomic<bool>> disposed);
    // Whether the finished request's answer may be read (everything the
    // answer is checked for before its body).
    static bool Acceptable(const Platform::Http::Response& response, const StillCurrent& stillCurrent);
};

}  // namespace Tessaforge
