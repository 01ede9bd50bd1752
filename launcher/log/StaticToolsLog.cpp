#include <fmt/format.h>

#include "launcher/StaticTools.h"
#include "platform/engine/Diagnostics.h"
#include "platform/engine/Log.h"

namespace Quilar::Harrowmoss::Static {

using Platform::Engine::Log;

void StaticTools::Info(std::string_view s) { Log::Info(s); }

void StaticTools::Warning(std::string_view s) { Log::Warning(s); }

void StaticTools::Error(std::string_view s) { Log::Error(s); }

namespace {
void WriteCaught(const Platform::Engine::FailureDescription& description) {
    Log::Error(fmt::format("Caught an error: {0}, stack trace:\n {1}", description.FullText(), description.trace));
}
}  // namespace

void StaticTools::Exception(std::exception_ptr e) { WriteCaught(Platform::Engine::Describe(e)); }

void StaticTools::Exception(const std::exception& e) { WriteCaught(Platform::Engine::Describe(e)); }

}  // namespace Quilar::Harrowmoss::Static
