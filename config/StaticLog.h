#pragma once
// The log helpers of the process configuration layer. The launcher's StaticTools names the
// same functions for its callers; the configuration code below the bridge calls these
// directly, so it needs nothing of the launcher.

#include <exception>
#include <string_view>

namespace Quilar::Harrowmoss::Static::StaticLog {

// The text goes to the engine's log unchanged, at the function's level.
void Info(std::string_view s);
void Warning(std::string_view s);
void Error(std::string_view s);
// One error line "Caught an error: {0}, stack trace:\n {1}", with the error's full text
// (kind, message and trace) and its stack trace; the trace is empty for an error that does
// not carry where it was raised (see Platform::Engine::Describe).
void Exception(std::exception_ptr e);
void Exception(const std::exception& e);

}  // namespace Quilar::Harrowmoss::Static::StaticLog
