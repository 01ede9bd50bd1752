#pragma once

// One prepared role report and its sends.
//
// An attempt is either idle or has exactly one "account.request" with
// operation "game_role_report" in flight. Calls of SendAsync() while one is
// in flight share it and its result; once it has ended, the next call sends
// the same body, with the same event id, again. An attempt never expires by
// itself, but its context guard refuses it (before sending and again when the
// answer arrives) as soon as the account session, its access token, its
// generation or the host's generation differs from what it was prepared
// under: "role_report_context_changed", 409, even when the service accepted
// the report.
//
// Results complete with continuations that always run asynchronously (posted
// to the main loop), never inside the native channel's callback. The lock
// guards only the send in flight, so SendAsync() may be called from any
// thread; native callbacks arrive on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "native_bridge/channel/NativeAccountInvoke.h"
#include "native_bridge/roles/NativeTolvexRoleReportException.h"
#include "native_bridge/roles/NativeTolvexRoleReportReceipt.h"
#include "platform/json/Json.h"
#include "platform/task/Task.h"

namespace Tessaforge {

class NativeTolvexRoleReporter;

class NativeTolvexRoleReportAttempt final : public std::enable_shared_from_this<NativeTolvexRoleReportAttempt> {
public:
    NativeTolvexRoleReportAttempt(const NativeTolvexRoleReportAttempt&) = delete;
    NativeTolvexRoleReportAttempt& operator=(const NativeTolvexRoleReportAttempt&) = delete;

    const std::string& EventId() const noexcept { return eventId_; }

    // Sends the report, or joins the send in flight. The task completes with
    // the verified receipt or fails with a NativeTolvexRoleReportException;
    // the call itself never throws.
    Platform::Tasks::Task<NativeTolvexRoleReportReceipt> SendAsync();

private:
    friend class NativeTolvexRoleReporter;
    using Flight = Platform::Tasks::Completion<NativeTolvexRoleReportReceipt>;

    NativeTolvexRoleReportAttempt(NativeAccountInvoke invoke, std::string body, std::string access, std::string eventId,
                                  std::string server, std::int64_t generation, std::function<bool()> current);

    // The context guard; a failure inside it counts as false.
    bool Current() const;
    void Send(Flight flight);
    void OnReply(const Flight& flight, const Platform::Json::Value& reply);
    void OnError(const Flight& flight, const std::string& code);
    // The receipt in `reply`, or NativeTolvexRoleReportException
    // ("role_report_response_invalid", 502).
    NativeTolvexRoleReportReceipt Receipt(const Platform::Json::Value& reply) const;
    // Ends `flight`: no longer the send in flight, then completed (once).
    void Succeed(const Flight& flight, NativeTolvexRoleReportReceipt receipt);
    void Fail(const Flight& flight, const NativeTolvexRoleReportException& error);
    void Release(const Flight& flight);

    const NativeAccountInvoke invoke_;
    const std::string body_;
    const std::string access_;
    const std::string eventId_;
    const std::string server_;
    const std::int64_t generation_;
    const std::function<bool()> current_;
    std::mutex gate_;
    // The task of the send in flight. Its completion belongs to the channel's callbacks
    // alone: whoever awaits the send may hold this attempt, and an attempt that kept the
    // completion too would keep that waiter alive by itself.
    std::optional<Platform::Tasks::Task<NativeTolvexRoleReportReceipt>> flight_;
};

}  // namespace Tessaforge
