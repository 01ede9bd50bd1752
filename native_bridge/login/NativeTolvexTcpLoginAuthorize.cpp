// The game authorisation that every account login ends in.

#include "native_bridge/login/NativeTolvexTcpLogin.h"

namespace Tessaforge {

// This build has no game authorisation yet: a login that reaches it ends
// with its own code rather than with a login line it could not have, and the
// session is logged out like after any other refused step.
void NativeTolvexTcpLogin::Authorize(std::int32_t, const std::string&, Ready) {
  Fail("native_authorization_unavailable");
}

}  // namespace Tessaforge
