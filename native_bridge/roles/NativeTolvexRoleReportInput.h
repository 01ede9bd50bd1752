#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace Tessaforge {

// What one role report says, as the game code gives it. Nothing is checked
// here: NativeTolvexRoleReporter::Prepare checks every member.
class NativeTolvexRoleReportInput final {
public:
    NativeTolvexRoleReportInput(std::string eventId, std::string eventType, std::string roleId,
                                std::optional<std::string> roleName, std::optional<std::int32_t> roleLevel,
                                std::optional<std::string> serverName)
        : eventId_(std::move(eventId)),
          eventType_(std::move(eventType)),
          roleId_(std::move(roleId)),
          roleName_(std::move(roleName)),
          roleLevel_(roleLevel),
          serverName_(std::move(serverName)) {}

    // A lower-case UUID that names this report; sending it again reuses it.
    const std::string& EventId() const noexcept { return eventId_; }
    // "snapshot", "login", "create" or "level_up".
    const std::string& EventType() const noexcept { return eventType_; }
    // The game role's number in decimal.
    const std::string& RoleId() const noexcept { return roleId_; }
    const std::optional<std::string>& RoleName() const noexcept { return roleName_; }
    const std::optional<std::int32_t>& RoleLevel() const noexcept { return roleLevel_; }
    const std::optional<std::string>& ServerName() const noexcept { return serverName_; }

private:
    std::string eventId_;
    std::string eventType_;
    std::string roleId_;
    std::optional<std::string> roleName_;
    std::optional<std::int32_t> roleLevel_;
    std::optional<std::string> serverName_;
};

}  // namespace Tessaforge
