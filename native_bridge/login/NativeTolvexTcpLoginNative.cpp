// The account service's native game operations: the combined preparation
// ("game_prepare"), the native road ("game_policy", "game_role",
// "game_authorize") and the creation of the player's first role
// ("game_creation_eligibility", "game_creation_authorize", then a role
// lookup once a second until the role exists or the permit's window closes).
//
// Creation is the one step whose failure leaves the outcome open: the
// service may have created the role although its answer never arrived. Such
// an end is reported as "native_creation_pending_reconciliation", which the
// combined road treats as worth a retry with the same session.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "native_bridge/login/NativeDateTime.h"
#include "native_bridge/login/NativeLoginChecks.h"
#include "native_bridge/login/NativeTolvexTcpLogin.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "native_bridge/protocol/ProtocolPatterns.h"

namespace Tessaforge {
namespace {

using Protocol = NativeTolvexGameProtocol;
using NativeLoginChecks::Holds;
using NativeLoginChecks::Require;
using NativeLoginChecks::ServerBody;
using ProtocolPatterns::Matches;

// Time windows are compared in a wider type, so that no clock value and no
// integer of a document overflows the arithmetic.
__extension__ typedef __int128 Wide;

constexpr std::size_t MaxPayloadBytes = 8192;
// The longest creation window, whatever the permit allows.
constexpr std::int64_t MaxWindowSeconds = 20;
// The longest a permit may be valid for.
constexpr std::int64_t MaxPermitSeconds = 30;
constexpr double PollSeconds = 1.0;

// A member that must be present, of any type (null included).
const Json& Member(const Json& data, std::string_view name) {
    const auto found = data.find(name);
    Require(found != data.end());
    return *found;
}

}  // namespace

// --- The combined road.

void NativeTolvexTcpLogin::PrepareNative(std::int32_t run, const std::string& access, Ready ready) {
    Request(
        "game_prepare", ServerBody(target_), access,
        OnReply(run, 4, [this, run, access, ready](const Json& reply) { PreparationStep(run, reply, access, ready); }),
        OnFailure(run, 4));
}

void NativeTolvexTcpLogin::PreparationStep(std::int32_t run, const Json& reply, const std::string& access,
                                           const Ready& ready) {
    const std::int64_t now = now_();
    Json context;
    Json policy;
    OriginalRole role;
    bool create = false;
    const bool valid = Holds([&] {
        const Json& data = Protocol::ResponseData(reply);
        Require(data.size() == 5);
        const std::string state = Protocol::Text(data, "state");
        Require(session_.has_value());
        context = CompactJson::Copy(Protocol::Context(Wrapped(Member(data, "context")), *session_, target_, now));
        Require(Protocol::Text(context, "market") == "cn");
        policy = CompactJson::Copy(Protocol::Proof(Wrapped(Member(data, "policy")), context, "policy", now));
        if (state == "role_lookup_required") {
            // A renewal must find the role it had; it never makes a new one.
            Require(Member(data, "role").is_null() && Member(data, "ticket").is_null() && !renewing_);
            create = true;
            return true;
        }
        Require(state == "ready");
        role = ReadOriginalRole(Wrapped(Member(data, "role")), context, now, CnAccounts::NumericOrRegional);
        AcceptTicket(Wrapped(Member(data, "ticket")), role.Account, now);
        return true;
    });
    if (!valid) {
        Fail("native_preparation_invalid");
        return;
    }
    if (create) {
        RequestNativeCreation(run, access, context, policy, ready);
        return;
    }
    phase_ = 25;
    FinishAuthorization(role, ready);
}

// --- The native road.

void NativeTolvexTcpLogin::AuthorizeNative(std::int32_t run, const std::string& access, const Json& context,
                                           Ready ready) {
    phase_ = 20;
    Request("game_policy", ServerBody(target_), access,
            OnReply(run, 20,
                    [this, run, access, context, ready](const Json& reply) {
                        Json policy;
                        if (!Checked([&] { policy = ReadPolicy(reply, context); }, "native_policy_invalid")) return;
                        phase_ = 21;
                        // A renewal must find the role it had; it never makes a new one.
                        LookupNativeRole(run, access, context, policy, ready,
                                         renewing_ ? MissingRole::PollAgain : MissingRole::RequestCreation);
                    }),
            OnFailure(run, 20));
}

void NativeTolvexTcpLogin::LookupNativeRole(std::int32_t run, const std::string& access, const Json& context,
                                            const Json& policy, Ready ready, MissingRole missing) {
    auto found = [this, run, access, context, policy, ready](const Json& reply) {
        OriginalRole role;
        const auto read = [&] { role = ReadOriginalRole(reply, context, now_(), CnAccounts::NumericOrRegional); };
        if (!Checked(read, "native_original_role_invalid")) return;
        // The role exists: whatever a creation was waiting for has happened.
        creationPoll_ = nullptr;
        creationDeadline_ = 0;
        phase_ = 22;
        RequestTicket(run, NativeRoadTicket, access, role, policy, ready);
    };
    // A failed lookup never ends the run by itself: the account may simply
    // have no role yet, or the one being created is not visible yet.
    auto notFound = [this, run, access, context, policy, ready, missing](const std::string&) {
        LookupFailed(run, access, context, policy, ready, missing);
    };
    Request("game_role", ServerBody(target_), access, OnReply(run, 21, std::move(found)),
            OnFailure(run, 21, std::move(notFound)));
}

void NativeTolvexTcpLogin::LookupFailed(std::int32_t run, const std::string& access, const Json& context,
                                        const Json& policy, const Ready& ready, MissingRole missing) {
    if (missing == MissingRole::RequestCreation) {
        RequestNativeCreation(run, access, context, policy, ready);
        return;
    }
    // Look again a second later, from the tick. The poll belongs to this run
    // and this step; the entry reset of any other run drops it, and it checks
    // once more before it sends.
    pollAt_ = elapsed_() + PollSeconds;
    creationPoll_ = [this, run, access, context, policy, ready] {
        if (Current(run, 21)) LookupNativeRole(run, access, context, policy, ready, MissingRole::PollAgain);
    };
}

// --- Role creation.

void NativeTolvexTcpLogin::RequestNativeCreation(std::int32_t run, const std::string& access, const Json& context,
                                                 const Json& policy, Ready ready) {
    phase_ = 23;
    Json body = ServerBody(target_);
    body["policy_grant"] = policy;
    auto eligible = [this, run, access, context, policy, ready](const Json& reply) {
        Json grant;
        const auto read = [&] { grant = CompactJson::Copy(Eligibility(reply, context)); };
        if (!Checked(read, "native_creation_eligibility_invalid")) return;
        phase_ = 24;
        Json permitBody = ServerBody(target_);
        permitBody["policy_grant"] = policy;
        permitBody["eligibility_grant"] = std::move(grant);
        // Once the permit was asked for, the role may exist whatever the
        // channel says: a failure here is never final.
        Request("game_creation_authorize", std::move(permitBody), access,
                OnReply(run, 24,
                        [this, run, access, context, policy, ready](const Json& permit) {
                            PermitStep(run, permit, access, context, policy, ready);
                        }),
                OnFailure(run, 24, [this](const std::string&) { Fail("native_creation_pending_reconciliation"); }));
    };
    Request("game_creation_eligibility", std::move(body), access, OnReply(run, 23, std::move(eligible)),
            OnFailure(run, 23));
}

void NativeTolvexTcpLogin::PermitStep(std::int32_t run, const Json& reply, const std::string& access,
                                      const Json& context, const Json& policy, const Ready& ready) {
    const std::int64_t now = now_();
    std::int64_t expiry = 0;
    if (!Checked([&] { expiry = CreationPermitExpiry(reply, now); }, "native_creation_response_invalid")) return;
    // The permit itself (its identifier and token) is for the service; the
    // login keeps only how long the role may take to appear.
    creationDeadline_ = elapsed_() + static_cast<double>(std::min(MaxWindowSeconds, expiry - now));
    phase_ = 21;
    LookupNativeRole(run, access, context, policy, ready, MissingRole::PollAgain);
}

Json NativeTolvexTcpLogin::Eligibility(const Json& reply, const Json& context) const {
    const Json& data = Protocol::ResponseData(reply);
    Require(data.size() == 5);
    Require(Protocol::Text(data, "scope") == "game:role:eligibility");
    Protocol::Flag(data, "creation_authorized", false);
    Protocol::Flag(data, "gameplay_authorized", false);
    Protocol::Flag(data, "payment_authorized", false);

    const Json& grant = Protocol::Object(data, "eligibility_grant");
    Require(grant.size() == 3);
    Require(Matches(Protocol::Text(grant, "key_id"), ProtocolPatterns::KeyId()));
    Require(Matches(Protocol::Text(grant, "signature"), ProtocolPatterns::LowerHex64()));
    const std::string text = Protocol::Text(grant, "payload");
    Require(text.size() <= MaxPayloadBytes);
    const Json payload = Platform::Json::Parse(text);
    Require(payload.is_object() && payload.size() == 21);

    // The grant repeats the game context it was issued for, member by member
    // and with the same types.
    Require(context.is_object());
    for (const auto& [name, value] : context.get_ref<const Json::object_t&>()) {
        if (value.is_string()) {
            Require(Protocol::Text(payload, name) == value.get_ref<const std::string&>());
        } else {
            Require(Protocol::Integer(payload, name) == Protocol::Integer(context, name));
        }
    }

    const std::string& market = target_.Market();
    const std::string regional = Protocol::Text(context, "regional_identity_id");
    Require(Protocol::Text(payload, "identity_source") == "unified_" + market + "_regional_v1");
    Require(Protocol::Text(payload, "subject") == market + ":" + regional);
    Require(Protocol::Text(payload, "account") == (market == "global" ? "tolvex_g_" : "tolvex_c_") + regional);
    Protocol::Flag(payload, "role_absent", true);
    Require(Matches(Protocol::Text(payload, "source_hash"), ProtocolPatterns::LowerHex64()));
    Require(Matches(Protocol::Text(payload, "absence_hash"), ProtocolPatterns::LowerHex64()));
    Require(Matches(Protocol::Text(payload, "grant_id"), ProtocolPatterns::GrantId()));

    const Wide issued = Protocol::Integer(payload, "issued_at");
    const Wide expires = Protocol::Integer(payload, "expires_at");
    const Wide at = now_();
    Require(issued >= at - 30 && issued <= at + 5 && expires - issued <= 30 && expires > issued && expires > at);
    return grant;
}

std::int64_t NativeTolvexTcpLogin::CreationPermitExpiry(const Json& reply, std::int64_t now) const {
    const Json& data = Protocol::ResponseData(reply);
    Require(data.size() == 9);
    Require(Protocol::Text(data, "scope") == "game:role:create");
    Require(Protocol::Text(data, "application_id") == target_.ApplicationId());
    Require(Protocol::Text(data, "server_id") == target_.ServerId());
    Require(Protocol::IsId(Protocol::Text(data, "permit_id")));
    Require(Matches(Protocol::Text(data, "creation_token"), ProtocolPatterns::LowerHex64()));
    const auto expiry = NativeDateTime::ReadOffsetDateTime(Protocol::Text(data, "expires_at"));
    Require(expiry.has_value() && Wide{*expiry} > Wide{now} && Wide{*expiry} <= Wide{now} + MaxPermitSeconds);
    Flag(data, "creation_authorized", true);
    Flag(data, "gameplay_authorized", false);
    Flag(data, "payment_authorized", false);
    return *expiry;
}

}  // namespace Tessaforge
