/*
 * Passes plain texts to the engine's log at the matching level; both Exception overloads first
 * have their error described, then share one writer.
 */
#include "config/StaticLog.h"

#include <fmt/format.h>

#include "platform/engine/Diagnostics.h"
#include "platform/engine/Log.h"

namespace Quilar::Harrowmoss::Static::StaticLog {

using Platform::Engine::Log;

void Info(std::string_view s) { Log::Info(s); }

void Warning(std::string_view s) { Log::Warning(s); }

void Error(std::string_view s) { Log::Error(s); }

namespace {
void WriteCaught(const Platform::Engine::FailureDescription& description) {
    // The error's text goes in as an argument, so braces inside it are not taken for placeholders.
    Log::Error(fmt::format("Caught an error: {0}, stack trace:\n {1}", description.FullText(), description.trace));
}
}  // namespace

void Exception(std::exception_ptr e) { WriteCaught(Platform::Engine::Describe(e)); }

void Exception(const std::exception& e) { WriteCaught(Platform::Engine::Describe(e)); }

}  // namespace Quilar::Harrowmoss::Static::StaticLog
