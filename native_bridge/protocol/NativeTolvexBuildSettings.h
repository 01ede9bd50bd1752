#pragma once

#include <cstddef>
#include <string_view>

namespace Tessaforge {

// Values fixed when the shell is built that must agree with the account
// service it is built against. The service marks each kind of bearer token
// with its own prefix, so a token of one kind can never pass for another;
// change them here, and only together with the service.
struct NativeTolvexBuildSettings {
    // Prefix of the account session's access token.
    static constexpr std::string_view AccessTokenPrefix = "tlxat_";
    // Prefix of the account session's refresh token.
    static constexpr std::string_view RefreshTokenPrefix = "tlxrt_";
    // Prefix of the user token that the game-login gateway hands out.
    static constexpr std::string_view GatewayUserTokenPrefix = "tlxgut_";
    // Every token continues with this many characters of A-Z, a-z, 0-9, "_"
    // and "-" (32 random bytes in unpadded base64url).
    static constexpr std::size_t TokenBodyLength = 43;
};

static_assert(NativeTolvexBuildSettings::AccessTokenPrefix.size() == 6);
static_assert(NativeTolvexBuildSettings::RefreshTokenPrefix.size() == 6);
static_assert(NativeTolvexBuildSettings::GatewayUserTokenPrefix.size() == 7);
static_assert(NativeTolvexBuildSettings::AccessTokenPrefix != NativeTolvexBuildSettings::RefreshTokenPrefix);

}  // namespace Tessaforge
