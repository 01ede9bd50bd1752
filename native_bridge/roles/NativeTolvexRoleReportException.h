#pragma once

#include <cstdint>
#include <string>

#include "native_bridge/protocol/InvalidOperationError.h"

namespace Tessaforge {

// Every failure of a role report: preparing it, sending it and checking its
// receipt. The message is the code ("role_report_session_invalid", ...);
// `Status()` is the HTTP-like status that goes with it, 0 when there is none.
// Neither ever carries a token or any part of the report body.
class NativeTolvexRoleReportException final : public InvalidOperationError {
public:
    NativeTolvexRoleReportException(const std::string& code, std::int32_t status)
        : InvalidOperationError(code), status_(status) {}

    std::int32_t Status() const noexcept { return status_; }

private:
    std::int32_t status_;
};

}  // namespace Tessaforge
