#include "native_bridge/protocol/NativeTolvexGameTarget.h"

#include <string>

#include "native_bridge/protocol/InvalidOperationError.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "native_bridge/protocol/NativeUri.h"

namespace Tessaforge {

NativeTolvexGameTarget::NativeTolvexGameTarget(std::string_view app, std::string_view distribution,
                                               std::string_view server, std::int32_t number, std::string_view gateway)
    : NativeTolvexGameTarget(app, distribution, server, number, gateway, "cn") {}

NativeTolvexGameTarget::NativeTolvexGameTarget(std::string_view app, std::string_view distribution,
                                               std::string_view server, std::int32_t number, std::string_view gateway,
                                               std::string_view market) {
    const auto require = [](bool condition) {
        if (!condition) throw InvalidOperationError(std::string(InvalidCode));
    };
    require(market == "cn" || market == "global");
    require(NativeTolvexGameProtocol::IsId(app) && NativeTolvexGameProtocol::IsId(distribution));
    require(NativeTolvexGameProtocol::IsId(server) && number >= 1 && number <= 32767);
    require(gateway.find_first_of("?#\\") == std::string_view::npos);
    const auto uri = NativeUri::Parse(gateway);
    require(uri.has_value());
    require(uri->Scheme == "https" && !uri->Host.empty() && !uri->HasUserInfo);
    require((!uri->Query || uri->Query->empty()) && (!uri->Fragment || uri->Fragment->empty()));
    require(uri->Path == "/" || uri->Path.empty());

    applicationId_ = app;
    distributionId_ = distribution;
    serverId_ = server;
    serverNumber_ = number;
    market_ = market;
    gatewayOrigin_ = "https://" + uri->Host;
    if (uri->EffectivePort(443) != 443) gatewayOrigin_ += ":" + std::to_string(*uri->Port);
}

}  // namespace Tessaforge
