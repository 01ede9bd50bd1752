#pragma once
// The TLS settings of the development gateway's server. Clients present bearer tokens to
// it, so it speaks TLS 1.2 or newer only, whatever the machine's OpenSSL configuration
// would allow.

struct ssl_ctx_st;

namespace Tools::LoginGateway {

// Applies the settings to the server's TLS context; false when OpenSSL refuses them (the
// gateway must not serve then).
bool ApplyServerTls(ssl_ctx_st* context);

}  // namespace Tools::LoginGateway
