#pragma once
// The life of the shell in a handful of calls: Setup (log, signals, engine, Java side,
// component types), Start (the boot scene), Iterate (the main loop until the app quits, a
// limit is reached or a quit signal arrives) and Cleanup (the quit step, the terminal
// back as it was, the exit status).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/Signals.h"
#include "app/TerminalPresenter.h"
#include "platform/device/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"
#include "platform/files/Files.h"

namespace Shell {

class ShellApp {
public:
    explicit ShellApp(Options options);
    ~ShellApp();
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    // Return false (with the reason logged) when the shell cannot start.
    bool Setup();
    bool Start();
    void Iterate();
    // Ends the run and returns its exit status (ExitStatus.h). When a run limit ended it,
    // the last log line says where the start-up stood.
    int Cleanup();

    Platform::Engine::Runtime& runtime() { return *runtime_; }
    Platform::Device::Device& device() { return *device_; }

private:
    // Creates the data folder (for the user only) and locks it for the run: two shells on
    // one folder would each overwrite what the other saved. False, with the reason logged,
    // when it cannot be used or another shell holds it; nothing in it is changed then.
    bool TakeTheDataFolder();
    void QuitOnSignal();
    // The exit status of a run that Iterate ended, and the line that explains a limit.
    int ExitStatusOfTheRun(std::string& limitLine) const;

    Options options_;
    // Held until everything that writes in the data folder is gone (the last member to go).
    std::optional<Platform::Files::FolderLock> dataLock_;
    std::unique_ptr<QuitSignals> signals_;
    int quitSignal_ = 0;
    bool ran_ = false;
    std::vector<std::shared_ptr<Platform::Engine::LogSink>> sinks_;
    std::unique_ptr<Platform::Engine::Runtime> runtime_;
    std::unique_ptr<Platform::Device::Device> device_;
    std::unique_ptr<TerminalPresenter> presenter_;
    std::unique_ptr<AutoConfirm> autoConfirm_;
};

// The component types that scenes can name: the engine's widgets and the shell's own.
void RegisterShellComponentTypes();

}  // namespace Shell
