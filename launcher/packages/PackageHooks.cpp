// The hooks the launcher hands the package manager.
#include "launcher/StaticTools.h"
#include "launcher/packages/PackageLogAdapter.h"
#include "launcher/packages/RemoteServices.h"

namespace Quilar::Harrowmoss::Static::Packages {

RemoteServices::RemoteServices(std::string defaultHostServer, std::string fallbackHostServer)
    : _defaultHostServer(std::move(defaultHostServer)), _fallbackHostServer(std::move(fallbackHostServer)) {}

std::string RemoteServices::GetRemoteMainURL(const std::string& fileName) {
    return _defaultHostServer + "/" + fileName;
}

std::string RemoteServices::GetRemoteFallbackURL(const std::string& fileName) {
    return _fallbackHostServer + "/" + fileName;
}

void PackageLogAdapter::Log(const std::string& message) { StaticTools::Info(message); }

void PackageLogAdapter::Warning(const std::string& message) { StaticTools::Warning(message); }

void PackageLogAdapter::Error(const std::string& message) { StaticTools::Error(message); }

void PackageLogAdapter::Exception(std::exception_ptr exception) { StaticTools::Exception(exception); }

}  // namespace Quilar::Harrowmoss::Static::Packages
