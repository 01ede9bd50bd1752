// The game authorisation that every account login ends in: the hand-over to
// the road this login takes, the separate road ("game_context",
// "game_role", "game_policy", "game_authorize"), the checks of the role
// grant and the login ticket that every road shares, and the authorisation
// of a session the caller already holds.

#include <re2/re2.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "native_bridge/login/NativeLoginChecks.h"
#include "native_bridge/login/NativeLoginLine.h"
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

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The numeric account form: 1 to 20 digits without a leading zero whose
// value is a non-zero unsigned 64-bit integer (the game server keeps the
// account in one).
bool IsNumericAccount(const std::string& account) {
    static const RE2 pattern(R"(\A[1-9][0-9]{0,19}\z)");
    if (!ProtocolPatterns::Matches(account, pattern)) return false;
    std::uint64_t value = 0;
    const char* end = account.data() + account.size();
    const auto [stop, error] = std::from_chars(account.data(), end, value);
    return error == std::errc() && stop == end && value != 0;
}

// A role identifier: decimal digits only (no sign, space or separator)
// whose value is a signed 64-bit integer above zero.
bool IsRoleId(const std::string& role) {
    if (!AllDigits(role)) return false;
    std::int64_t value = 0;
    const char* end = role.data() + role.size();
    const auto [stop, error] = std::from_chars(role.data(), end, value);
    return error == std::errc() && stop == end && value > 0;
}

}  // namespace

// --- The hand-over.

void NativeTolvexTcpLogin::Authorize(std::int32_t run, const std::string& access, Ready ready) {
    if (combineCnLogin_) {
        PrepareNative(run, access, std::move(ready));
        return;
    }
    Request("game_context", ServerBody(target_), access,
            OnReply(run, 4, [this, run, access, ready](const Json& reply) { ContextStep(run, reply, access, ready); }),
            OnFailure(run, 4));
}

// --- The separate road.

void NativeTolvexTcpLogin::ContextStep(std::int32_t run, const Json& reply, const std::string& access,
                                       const Ready& ready) {
    phase_ = 5;
    Json context;
    const auto check = [&] {
        Require(session_.has_value());
        context = CompactJson::Copy(Protocol::Context(reply, *session_, target_, now_()));
    };
    if (!Checked(check, "native_context_invalid")) return;
    // A login that may create the player's first role needs the policy before
    // it can learn whether there is a role at all.
    if (allowCnCreation_ || allowGlobalCreation_) {
        AuthorizeNative(run, access, context, ready);
        return;
    }
    Request(
        "game_role", ServerBody(target_), access,
        OnReply(run, 5,
                [this, run, access, context, ready](const Json& role) { RoleStep(run, role, access, context, ready); }),
        OnFailure(run, 5));
}

void NativeTolvexTcpLogin::RoleStep(std::int32_t run, const Json& reply, const std::string& access, const Json& context,
                                    const Ready& ready) {
    phase_ = 6;
    OriginalRole role;
    const auto read = [&] { role = ReadOriginalRole(reply, context, now_(), CnAccounts::NumericOnly); };
    if (!Checked(read, "native_original_role_invalid")) return;
    Request("game_policy", ServerBody(target_), access,
            OnReply(run, 6,
                    [this, run, access, context, role, ready](const Json& policy) {
                        PolicyStep(run, policy, access, context, role, ready);
                    }),
            OnFailure(run, 6));
}

void NativeTolvexTcpLogin::PolicyStep(std::int32_t run, const Json& reply, const std::string& access,
                                      const Json& context, const OriginalRole& role, const Ready& ready) {
    phase_ = 7;
    Json policy;
    if (!Checked([&] { policy = ReadPolicy(reply, context); }, "native_policy_invalid")) return;
    RequestTicket(run, SeparateRoadTicket, access, role, policy, ready);
}

// --- What every road checks.

bool NativeTolvexTcpLogin::Checked(const std::function<void()>& check, const char* code) {
    if (Holds([&] {
            check();
            return true;
        })) {
        return true;
    }
    Fail(code);
    return false;
}

void NativeTolvexTcpLogin::RequestTicket(std::int32_t run, TicketPhases phases, const std::string& access,
                                         const OriginalRole& role, const Json& policy, const Ready& ready) {
    Json body = ServerBody(target_);
    body["role_grant"] = role.Grant;
    body["policy_grant"] = policy;
    Request("game_authorize", std::move(body), access,
            OnReply(run, phases.Sent,
                    [this, accepted = phases.Accepted, role, ready](const Json& ticket) {
                        TicketStep(ticket, accepted, role, ready);
                    }),
            OnFailure(run, phases.Sent));
}

void NativeTolvexTcpLogin::TicketStep(const Json& reply, std::int32_t acceptedPhase, const OriginalRole& role,
                                      const Ready& ready) {
    phase_ = acceptedPhase;
    if (!Checked([&] { AcceptTicket(reply, role.Account, now_()); }, "native_ticket_invalid")) return;
    FinishAuthorization(role, ready);
}

NativeTolvexTcpLogin::Json NativeTolvexTcpLogin::ReadPolicy(const Json& reply, const Json& context) const {
    return CompactJson::Copy(Protocol::Proof(reply, context, "policy", now_()));
}

NativeTolvexTcpLogin::OriginalRole NativeTolvexTcpLogin::ReadOriginalRole(const Json& reply, const Json& context,
                                                                          std::int64_t now,
                                                                          CnAccounts cnAccounts) const {
    OriginalRole role;
    role.Grant = CompactJson::Copy(Protocol::Proof(reply, context, "role", now));
    const Json payload = Platform::Json::Parse(Protocol::Text(role.Grant, "payload"));
    role.Account = Protocol::Text(payload, "account");
    role.Role = Protocol::Text(payload, "role_id");
    const std::string regional = Protocol::Text(context, "regional_identity_id");
    if (target_.Market() == "global") {
        Require(role.Account == "tolvex_g_" + regional);
    } else {
        Require(IsNumericAccount(role.Account) ||
                (cnAccounts == CnAccounts::NumericOrRegional && role.Account == "tolvex_c_" + regional));
    }
    Require(IsRoleId(role.Role));
    return role;
}

void NativeTolvexTcpLogin::AcceptTicket(const Json& reply, const std::string& account, std::int64_t now) {
    // The session may have lapsed while the game side was being asked; a
    // ticket for a session that is gone must not become a login line.
    Require(session_.has_value());
    Protocol::Access(*session_, target_, now);
    std::int64_t expiry = 0;
    Json ticket = Protocol::Ticket(reply, target_, now, expiry);
    expires_ = expiry;
    Require(Protocol::Text(ticket, "userId") == account);
    auto line = NativeLoginLine::Build(target_.ServerNumber(), Protocol::Integer(ticket, "login_time"),
                                       Protocol::Text(ticket, "login_sign"));
    Require(line.has_value());
    preparedTicket_ = CompactJson::Copy(ticket);
    wire_ = std::move(*line);
}

void NativeTolvexTcpLogin::FinishAuthorization(const OriginalRole& role, const Ready& ready) {
    account_ = role.Account;
    role_ = role.Role;
    failed_ = nullptr;
    busy_ = false;
    // The callback may start the next run; it gets values of its own.
    const Ready done = ready;
    const std::string account = role.Account;
    const std::int64_t expiry = expires_;
    if (done) done(account, target_.ServerNumber(), expiry);
}

// --- A session the caller holds.

void NativeTolvexTcpLogin::AuthorizeAccountSession(const Json& accountSession, bool mayCreate, TicketReady ready,
                                                   Failure failure) {
    if (busy_) {
        if (failure) failure("native_login_busy");
        return;
    }
    std::string access;
    Json stored;
    if (!Holds([&] {
            access = Protocol::Access(accountSession, target_, now_());
            stored = CompactJson::Copy(accountSession);
            return true;
        })) {
        if (failure) failure("native_account_session_invalid");
        return;
    }

    ClearEntry();
    acceptedRole_.reset();
    acceptedAccount_.reset();
    session_ = std::move(stored);
    ObserveAccountSession();

    const std::int32_t run = StartRun(failure, 4);
    renewing_ = !mayCreate;
    // The caller gets the ticket, not the line: the entry is settled here and
    // nothing is left that could be claimed for the game server.
    Authorize(run, access,
              [this, ready = std::move(ready), failure = std::move(failure)](const std::string&, std::int32_t,
                                                                             std::int64_t expiry) {
                  if (preparedTicket_) {
                      Json ticket = CompactJson::Copy(*preparedTicket_);
                      ClearEntry();
                      renewing_ = false;
                      if (ready) ready(ticket, expiry);
                      return;
                  }
                  ClearEntry();
                  AbandonSession();
                  if (failure) failure("native_ticket_invalid");
              });
}

}  // namespace Tessaforge
