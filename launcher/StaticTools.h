#pragma once
// The launcher's static helpers: its log lines, and (beside them) the update-info client
// and small lookups for the game code.

#include <exception>
#include <string>
#include <string_view>

namespace Quilar::Harrowmoss::Static {

class StaticTools {
public:
    StaticTools() = delete;

    // --- log helpers: the text goes to the engine's log unchanged ---
    static void Info(std::string_view s);
    static void Warning(std::string_view s);
    static void Error(std::string_view s);
    // One error line "Caught an error: {0}, stack trace:\n {1}", with the error's full
    // text (kind, message and trace) and its stack trace.
    static void Exception(std::exception_ptr e);
    static void Exception(const std::exception& e);
};

}  // namespace Quilar::Harrowmoss::Static
