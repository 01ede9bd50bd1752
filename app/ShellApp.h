#pragma once
// The life of the shell in a handful of calls: Setup (log, engine, Java side, component
// types), Start (the boot scene), Iterate (the main loop until the app quits or a limit is
// reached) and Cleanup.

#include <memory>
#include <vector>

#include "app/Options.h"
#include "app/TerminalPresenter.h"
#include "platform/device/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/Runtime.h"

namespace Shell {

class ShellApp {
public:
    explicit ShellApp(Options options);
    ~ShellApp();
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    // Returns false (with the reason logged) when the shell cannot start.
    bool Setup();
    bool Start();
    void Iterate();
    int Cleanup();

    Platform::Engine::Runtime& runtime() { return *runtime_; }
    Platform::Device::Device& device() { return *device_; }

private:
    Options options_;
    std::vector<std::shared_ptr<Platform::Engine::LogSink>> sinks_;
    std::unique_ptr<Platform::Engine::Runtime> runtime_;
    std::unique_ptr<Platform::Device::Device> device_;
    std::unique_ptr<TerminalPresenter> presenter_;
    std::unique_ptr<AutoConfirm> autoConfirm_;
};

// The component types that scenes can name: the engine's widgets and the shell's own.
void RegisterShellComponentTypes();

}  // namespace Shell
