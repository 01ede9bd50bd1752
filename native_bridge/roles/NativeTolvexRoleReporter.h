#pragma once

// Prepares role reports: tells the account service which game role the
// signed-in player uses on the target server (a snapshot, a login, a creation
// or a level-up). The service checks that the role belongs to the account and
// answers with a receipt; a report is telemetry and grants nothing.
//
// A reporter holds only its five functions and may prepare any number of
// attempts. Preparing checks the input and the current account session,
// writes the report body in compact JSON and binds the attempt to the session
// it was prepared under (see NativeTolvexRoleReportAttempt).
//
// Every refusal is a NativeTolvexRoleReportException:
//   "role_report_fields_invalid", 0     a field, a label or the body size
//   "role_report_session_invalid", 401  no valid account session
//   "role_report_context_changed", 409  the session changed while preparing
//   "role_report_server_mismatch", 0    PrepareLegacySnapshot's server number
// No token and no body text is ever logged here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "native_bridge/channel/NativeAccountInvoke.h"
#include "native_bridge/protocol/NativeTolvexGameTarget.h"
#include "native_bridge/roles/NativeTolvexRoleReportAttempt.h"
#include "native_bridge/roles/NativeTolvexRoleReportException.h"
#include "native_bridge/roles/NativeTolvexRoleReportInput.h"
#include "platform/json/Json.h"

namespace Tessaforge {

class NativeTolvexRoleReporter final {
public:
    // The current account session; may throw when there is none.
    using SessionFunction = std::function<Platform::Json::Value()>;
    // A generation counter of the host: a report stays valid only while it is
    // unchanged.
    using GenerationFunction = std::function<std::int64_t()>;
    // The current UTC time in Unix seconds.
    using ClockFunction = std::function<std::int64_t()>;

    // Bodies longer than this, in bytes of their compact text, are refused.
    static constexpr std::size_t MaxBodyBytes = 4096;
    // Labels (role and server names) hold 1 to this many code points.
    static constexpr std::size_t MaxLabelCodePoints = 120;

    // Throws ArgumentNullError naming the first missing function, in the order
    // invoke, session, hostGeneration, now.
    NativeTolvexRoleReporter(NativeTolvexGameTarget target, NativeAccountInvoke invoke, SessionFunction session,
                             GenerationFunction hostGeneration, ClockFunction now);

    std::shared_ptr<NativeTolvexRoleReportAttempt> Prepare(const NativeTolvexRoleReportInput& input) const;

    // A "snapshot" report with a new event id. `serverNumber` must be the
    // canonical decimal text of the target's server number; `roleLevel`, when
    // given and not empty, the canonical decimal text of a level of at least 1.
    // An empty name counts as none.
    std::shared_ptr<NativeTolvexRoleReportAttempt> PrepareLegacySnapshot(
        std::string_view serverNumber, std::optional<std::string_view> serverName,
        std::optional<std::string_view> roleName, std::string_view roleId,
        std::optional<std::string_view> roleLevel) const;

    // Throws NativeTolvexRoleReportException(code, status) unless `value`.
    static void Require(bool value, std::string_view code, std::int32_t status);

private:
    NativeTolvexGameTarget target_;
    NativeAccountInvoke invoke_;
    SessionFunction session_;
    GenerationFunction hostGeneration_;
    ClockFunction now_;
};

}  // namespace Tessaforge
