#pragma once
// The logger hook the launcher hands the package manager: its lines go through the
// launcher's log helpers.

#include <exception>
#include <string>

#include "platform/packages/Parameters.h"

namespace Quilar::Harrowmoss::Static::Packages {

class PackageLogAdapter : public ::Platform::Packages::ILogger {
public:
    void Log(const std::string& message) override;
    void Warning(const std::string& message) override;
    void Error(const std::string& message) override;
    void Exception(std::exception_ptr exception) override;
};

}  // namespace Quilar::Harrowmoss::Static::Packages
