#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Tessaforge {

class NativeTolvexRoleReportAttempt;

// The account service's confirmation of one role report. It is telemetry
// only: it grants nothing in the game or for payments.
class NativeTolvexRoleReportReceipt final {
public:
    // The identifier the service gave the report.
    const std::string& ReportId() const noexcept { return reportId_; }
    const std::string& EventId() const noexcept { return eventId_; }
    const std::string& ServerId() const noexcept { return serverId_; }
    // The account session's generation the report was prepared under.
    std::int64_t SessionGeneration() const noexcept { return sessionGeneration_; }

private:
    friend class NativeTolvexRoleReportAttempt;
    NativeTolvexRoleReportReceipt(std::string reportId, std::string eventId, std::string serverId,
                                  std::int64_t sessionGeneration)
        : reportId_(std::move(reportId)),
          eventId_(std::move(eventId)),
          serverId_(std::move(serverId)),
          sessionGeneration_(sessionGeneration) {}

    std::string reportId_;
    std::string eventId_;
    std::string serverId_;
    std::int64_t sessionGeneration_;
};

}  // namespace Tessaforge
