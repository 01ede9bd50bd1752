#pragma once
// Where the start-up stands. The entry component publishes each step of its launch flow
// here (and the dialog it waits at); whoever runs the shell reads it, for example to say
// how far a run got when a time limit ended it, without reaching into the component.
// Main thread only.

#include <exception>
#include <optional>
#include <string>

namespace Quilar::Harrowmoss::Static {

enum class StartupStage {
    NotStarted,            // the entry component has not run its first frame
    SdkGate,               // waiting for the SDK gate (privacy consent, SDK initialisation)
    GateRefused,           // the gate refused: the app quits
    CheckingForUpdates,    // asking the update-info service
    NativeUpdateRequired,  // the installed app is older than the service allows
    SettingUpPackages,
    UpdatingPackages,  // package versions and manifests
    Downloading,
    LoadingModules,
    EnteringMainScene,
    MainScene,  // the main scene is loaded: the game runs
    Failed,     // an unhandled error ended the launch flow
};

struct StartupState {
    StartupStage stage = StartupStage::NotStarted;
    // The text of the startup view's open dialog; none while no dialog is open.
    std::optional<std::string> dialog;
    // Failed: the error that ended the launch flow, as "kind: message".
    std::string failure;

    // One line for a person: what the start-up was doing, and the dialog it waits at
    // ("waiting at the dialog "Retry?" (updating the resource packages)").
    std::string Describe() const;
};

class StartupStatus {
public:
    StartupStatus() = delete;
    static const StartupState& Current();

private:
    friend class EntryComponent;
    // A new entry component: nothing has started.
    static void Reset();
    // A step of the launch flow begins; the launch is over once it failed.
    static void Enter(StartupStage stage);
    static void DialogShown(std::string text);
    static void DialogClosed();
    static void Failed(const std::exception_ptr& failure);
};

}  // namespace Quilar::Harrowmoss::Static
