#include <chrono>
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

// A way out that skips every destructor still writes the lines already logged and gives
// the terminal back.
void RestoreTerminalAndTerminate() {
    Platform::Engine::Log::Flush();
    Shell::RestoreTerminal();
    if (previousTerminate) previousTerminate();
    std::abort();
}

// A signal that ends the process (a crash among them): the lines already logged are
// written first (the log's thread goes on meanwhile), then the terminal is given back.
void WriteTheLogAndRestoreTerminal() {
    Platform::Engine::Log::AwaitWrittenFromSignal(std::chrono::milliseconds(500));
    Shell::RestoreTerminal();
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever signal ends the process, the log is written and the terminal given back
    // first.
    Shell::InstallEndingSignalHandlers(WriteTheLogAndRestoreTerminal);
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
