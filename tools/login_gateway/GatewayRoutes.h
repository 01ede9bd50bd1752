#pragma once
// The gateway's HTTP face: its one route on an HTTP(S) server of cpp-httplib, and the
// gateway's own JSON refusal for what the library refuses by itself (another path or
// method, a body too large, a request it cannot read).

#include <httplib.h>

#include <functional>

#include "tools/login_gateway/LoginGateway.h"

namespace Tools::LoginGateway {

// Mounts `gateway` on `server`; `noted` hears of every exchange's answer (its status and
// note, for the gateway's log). The gateway must outlive the server's serving.
void MountGateway(httplib::Server& server, LoginGateway& gateway, std::function<void(const GatewayAnswer&)> noted);

}  // namespace Tools::LoginGateway
