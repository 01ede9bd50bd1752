#pragma once
// The remote-services hook the launcher hands the package manager: every remote file of a
// package comes from one root URL, the same for the main and the fallback host.

#include <string>

#include "platform/packages/Parameters.h"

namespace Quilar::Harrowmoss::Static::Packages {

class RemoteServices : public ::Platform::Packages::IRemoteServices {
public:
    RemoteServices(std::string defaultHostServer, std::string fallbackHostServer);

    // _defaultHostServer + "/" + fileName
    std::string GetRemoteMainURL(const std::string& fileName) override;
    // _fallbackHostServer + "/" + fileName
    std::string GetRemoteFallbackURL(const std::string& fileName) override;

private:
    std::string _defaultHostServer;
    std::string _fallbackHostServer;
};

}  // namespace Quilar::Harrowmoss::Static::Packages
