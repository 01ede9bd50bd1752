#include <exception>
#include <string>

#include "app/ExitStatus.h"
#include "app/Options.h"
#include "app/ShellApp.h"
#include "app/Signals.h"
#include "app/TerminalPresenter.h"
#include "platform/engine/Diagnostics.h"
#include "platform/engine/Log.h"

namespace {

std::terminate_handler previousTerminate = nullptr;

// A way out that skips every destructor still gives the terminal back.
void RestoreTerminalAndTerminate() {
    Shell::RestoreTerminal();
    if (previousTerminate) previousTerminate();
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever signal ends the process, the terminal is given back first.
    Shell::InstallEndingSignalHandlers(Shell::RestoreTerminal);
    previousTerminate = std::set_terminate(RestoreTerminalAndTerminate);
    Shell::Options options;
    if (auto code = Shell::ParseOptions(argc, argv, options)) return *code;
    Shell::ShellApp app(options);
    try {
        if (!app.Setup() || !app.Start()) {
            app.Cleanup();
            return Shell::ExitStatus::CannotStart;
        }
        app.Iterate();
    } catch (const std::exception& e) {
        Platform::Engine::Log::Error("The shell stopped on an error: " + Platform::Engine::Describe(e).FullText());
        app.Cleanup();
        return Shell::ExitStatus::InternalError;
    }
    return app.Cleanup();
}
