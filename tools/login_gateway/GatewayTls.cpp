#include "tools/login_gateway/GatewayTls.h"

#include <openssl/ssl.h>

namespace Tools::LoginGateway {

bool ApplyServerTls(SSL_CTX* context) {
    return context != nullptr && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1;
}

}  // namespace Tools::LoginGateway
