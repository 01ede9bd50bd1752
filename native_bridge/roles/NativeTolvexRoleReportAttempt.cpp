/*
 * Sends one prepared role report through the native channel and turns the answer into a verified
 * receipt or a coded exception. SendAsync joins the task in flight or registers a new one under
 * the lock, then hands its completion to Send, whose two callbacks lead to OnReply and OnError.
 * These end in Succeed or Fail, which clear the shared flight before completing it. The context
 * guard is asked before registering, before sending and when an answer or error arrives, so a
 * changed context outranks whatever the channel delivered.
 */
#include "native_bridge/roles/NativeTolvexRoleReportAttempt.h"

#include <array>
#include <utility>

#include "native_bridge/protocol/NativeTolvexGameProtocol.h"

namespace Tessaforge {
namespace {

using Json = Platform::Json::Value;
using Platform::Tasks::Continuations;
using Protocol = NativeTolvexGameProtocol;
using Exception = NativeTolvexRoleReportException;

const Exception ContextChanged{"role_report_context_changed", 409};
const Exception ResponseInvalid{"role_report_response_invalid", 502};
const Exception TransportUnavailable{"role_report_transport_unavailable", 0};

// Receipt compares the size of "data" with this list and then looks up each name, so an extra
// member is refused just as a missing one is.
constexpr std::array<std::string_view, 12> ReceiptMembers = {
    "scope",
    "schema_version",
    "report_id",
    "event_id",
    "server_id",
    "session_generation",
    "accepted",
    "ownership_checked",
    "telemetry_authoritative",
    "gameplay_authorized",
    "payment_authorized",
    "fulfillment_authorized",
};

// The pointer leads into `value` and is good only as long as that lives unchanged. A non-object
// and an absent name both give null.
const Json* Member(const Json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

void Require(bool value) {
    if (!value) throw ResponseInvalid;
}

// The member must be a boolean equal to `expected`.
void Flag(const Json& value, std::string_view name, bool expected) {
    const Json* member = Member(value, name);
    Require(member && member->is_boolean() && member->get<bool>() == expected);
}

// The HTTP status of "account_http_" and three digits from 400 to 599 (the
// whole text: nothing may follow), or nothing.
std::optional<std::int32_t> AccountHttpStatus(std::string_view code) {
    constexpr std::string_view prefix = "account_http_";
    if (code.size() != prefix.size() + 3 || code.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = code.substr(prefix.size());
    if (digits[0] != '4' && digits[0] != '5') return std::nullopt;
    std::int32_t status = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        status = status * 10 + (c - '0');
    }
    return status;
}

// The digits go into both code and status: "account_http_503" becomes "role_report_http_503" with
// 503. A code not recognised here counts as a transport failure with status 0.
Exception MapNativeError(const std::string& code) {
    if (const std::optional<std::int32_t> status = AccountHttpStatus(code)) {
        return Exception("role_report_http_" + code.substr(code.size() - 3), *status);
    }
    if (code == "game_role_report_fields_invalid") return Exception("role_report_fields_invalid", 422);
    if (code == "game_role_report_response_invalid" || code == "account_response_invalid") return ResponseInvalid;
    return TransportUnavailable;
}

}  // namespace

NativeTolvexRoleReportAttempt::NativeTolvexRoleReportAttempt(NativeAccountInvoke invoke, std::string body,
                                                             std::string access, std::string eventId,
                                                             std::string server, std::int64_t generation,
                                                             std::function<bool()> current)
    : invoke_(std::move(invoke)),
      body_(std::move(body)),
      access_(std::move(access)),
      eventId_(std::move(eventId)),
      server_(std::move(server)),
      generation_(generation),
      current_(std::move(current)) {}

// An empty function also counts as false, so an attempt built without a guard refuses every send.
bool NativeTolvexRoleReportAttempt::Current() const {
    try {
        return current_ && current_();
    } catch (...) {
        return false;
    }
}

Platform::Tasks::Task<NativeTolvexRoleReportReceipt> NativeTolvexRoleReportAttempt::SendAsync() {
    std::optional<Flight> flight;
    {
        std::unique_lock lock(gate_);
        // The guard runs while the lock is held, and the mutex is not recursive: the guard
        // function must not call SendAsync() on this same attempt.
        if (!Current()) {
            lock.unlock();
            return Platform::Tasks::Task<NativeTolvexRoleReportReceipt>::FromError(ContextChanged);
        }
        if (flight_) return *flight_;
        flight.emplace(Continuations::Asynchronous);
        // Registered before the lock is released, so a second caller finds this task instead of
        // starting another request.
        flight_ = flight->GetTask();
    }
    auto task = flight->GetTask();
    // Called without the lock because Send can reach Fail, and Release there locks the same mutex
    // again.
    Send(std::move(*flight));
    return task;
}

void NativeTolvexRoleReportAttempt::Send(Flight flight) {
    if (!Current()) {
        Fail(flight, ContextChanged);
        return;
    }
    try {
        Json payload = Json::object();
        payload["operation"] = "game_role_report";
        // The stored text is parsed again so that the payload carries the body as a JSON value,
        // not as a string. A parse error ends in the catch-all below as a transport failure.
        payload["body"] = Platform::Json::Parse(body_);
        payload["accessToken"] = access_;
        // Both callbacks hold this reference, which keeps the attempt alive while the channel
        // still has them.
        auto self = shared_from_this();
        invoke_(
            "account.request", std::move(payload), [self, flight](const Json& reply) { self->OnReply(flight, reply); },
            [self, flight](const std::string& code) { self->OnError(flight, code); });
    } catch (const Exception& error) {
        Fail(flight, error);
    } catch (...) {
        Fail(flight, TransportUnavailable);
    }
}

void NativeTolvexRoleReportAttempt::OnReply(const Flight& flight, const Json& reply) {
    // The outcome is only collected inside the try and delivered after it, so nothing thrown while
    // completing the task is taken for a bad reply.
    std::optional<NativeTolvexRoleReportReceipt> receipt;
    std::optional<Exception> failure;
    try {
        if (!Current()) throw ContextChanged;
        receipt.emplace(Receipt(reply));
    } catch (const Exception& error) {
        failure.emplace(error);
    } catch (...) {
        failure.emplace(ResponseInvalid);
    }
    if (receipt) {
        Succeed(flight, std::move(*receipt));
    } else {
        Fail(flight, *failure);
    }
}

void NativeTolvexRoleReportAttempt::OnError(const Flight& flight, const std::string& code) {
    Fail(flight, Current() ? MapNativeError(code) : ContextChanged);
}

NativeTolvexRoleReportReceipt NativeTolvexRoleReportAttempt::Receipt(const Json& reply) const {
    try {
        // A size of 2 together with the two lookups below means exactly "status" and "body", with
        // nothing beside them.
        Require(reply.is_object() && reply.size() == 2);
        const Json* status = Member(reply, "status");
        const std::optional<std::int64_t> code = status ? Platform::Json::IntegerValue(*status) : std::nullopt;
        // An empty optional equals neither number, so a missing or non-integer status is refused
        // here too.
        Require(code == 200 || code == 201);
        const Json* body = Member(reply, "body");
        Require(body && body->is_object() && body->size() == 2);
        Flag(*body, "ok", true);
        const Json* data = Member(*body, "data");
        Require(data && data->is_object() && data->size() == ReceiptMembers.size());
        for (const std::string_view name : ReceiptMembers) Require(Member(*data, name) != nullptr);

        Require(Protocol::Text(*data, "scope") == "game:role:reported");
        Require(Protocol::Integer(*data, "schema_version") == 1);
        std::string reportId = Protocol::Text(*data, "report_id");
        Require(Protocol::IsId(reportId));
        // The answer must repeat this attempt's event id, server and generation, so a receipt for
        // another report is not accepted.
        Require(Protocol::Text(*data, "event_id") == eventId_);
        Require(Protocol::Text(*data, "server_id") == server_);
        Require(Protocol::Integer(*data, "session_generation") == generation_);
        Flag(*data, "accepted", true);
        Flag(*data, "ownership_checked", true);
        // These four must be present and false: a reply that claims any such authority is refused
        // as invalid, even when it accepted the report.
        Flag(*data, "telemetry_authoritative", false);
        Flag(*data, "gameplay_authorized", false);
        Flag(*data, "payment_authorized", false);
        Flag(*data, "fulfillment_authorized", false);
        return NativeTolvexRoleReportReceipt(std::move(reportId), eventId_, server_, generation_);
    } catch (const Exception&) {
        throw;
    } catch (...) {
        // Whatever else the readers throw is reported as an invalid response, so callers see a
        // single exception type.
        throw ResponseInvalid;
    }
}

void NativeTolvexRoleReportAttempt::Release(const Flight& flight) {
    std::lock_guard lock(gate_);
    // The comparison keeps a late callback of an ended flight from clearing a newer send that has
    // since taken its place.
    if (flight_ && flight_->SameAs(flight.GetTask())) flight_.reset();
}

void NativeTolvexRoleReportAttempt::Succeed(const Flight& flight, NativeTolvexRoleReportReceipt receipt) {
    // Released before completing: a waiter that calls SendAsync() again on seeing the result then
    // starts a new send instead of joining the finished one.
    Release(flight);
    // A copy: TrySetResult is a member of a completion shared with the callbacks.
    Flight completion = flight;
    completion.TrySetResult(std::move(receipt));
}

void NativeTolvexRoleReportAttempt::Fail(const Flight& flight, const Exception& error) {
    Release(flight);
    Flight completion = flight;
    completion.TrySetError(error);
}

}  // namespace Tessaforge
