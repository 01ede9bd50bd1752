#pragma once
// The command line of the developer tools. A usage error ends a tool with status 2, as it
// ends the shell, rather than with the argument library's own status for each kind of
// error (105, 106, 109, ...); --help ends it with 0.

#include <CLI/CLI.hpp>
#include <optional>

namespace Tools {

inline constexpr int kUsageStatus = 2;

// Parses the command line; returns the status to end the program with when it cannot go on
// (the library has said why on the standard streams), or nothing.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kUsageStatus;
    }
    return std::nullopt;
}

}  // namespace Tools
