#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Tessaforge {

// The one game server, of one application and distribution, that the bridge
// signs a player into. Immutable and valid by construction: every account
// and game document is compared against it.
class NativeTolvexGameTarget {
public:
    static constexpr std::string_view InvalidCode = "native_game_target_invalid";

    // A target of market "cn".
    NativeTolvexGameTarget(std::string_view app, std::string_view distribution, std::string_view server,
                           std::int32_t number, std::string_view gateway);

    // Throws InvalidOperationError("native_game_target_invalid") unless the
    // market is "cn" or "global", the three names are identifiers, the number
    // lies from 1 to 32,767 and the gateway is an https origin (a trailing "/"
    // allowed; no user information, query, fragment or other path).
    NativeTolvexGameTarget(std::string_view app, std::string_view distribution, std::string_view server,
                           std::int32_t number, std::string_view gateway, std::string_view market);

    const std::string& ApplicationId() const noexcept { return applicationId_; }
    const std::string& DistributionId() const noexcept { return distributionId_; }
    const std::string& ServerId() const noexcept { return serverId_; }
    // "https://" and the lower-case host, with ":" and the port unless it is
    // 443; no path and no trailing slash.
    const std::string& GatewayOrigin() const noexcept { return gatewayOrigin_; }
    const std::string& Market() const noexcept { return market_; }
    std::int32_t ServerNumber() const noexcept { return serverNumber_; }

private:
    std::string applicationId_;
    std::string distributionId_;
    std::string serverId_;
    std::string gatewayOrigin_;
    std::string market_;
    std::int32_t serverNumber_;
};

}  // namespace Tessaforge
