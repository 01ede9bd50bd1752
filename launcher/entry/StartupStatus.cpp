/*
 * Keeps one process-wide record of how far the launch has come and turns it into a readable
 * sentence. The launch flow reports each stage as it reaches it, the confirm dialog reports its
 * text while it is open, and the step watcher reports errors. Stage and dialog are kept apart, so
 * closing a dialog brings the plain stage text back. A failure is final until the next reset.
 */
#include "launcher/StartupStatus.h"

#include "platform/engine/Diagnostics.h"

namespace Quilar::Harrowmoss::Static {

namespace {

// Built on first use, so it does not depend on the order in which static objects are set up.
StartupState& State() {
    static StartupState state;
    return state;
}

const char* StageText(StartupStage stage) {
    switch (stage) {
        case StartupStage::NotStarted: return "the launch flow has not started";
        case StartupStage::SdkGate: return "waiting for the SDK gate (privacy consent, SDK initialisation)";
        case StartupStage::GateRefused: return "the SDK gate refused the start-up";
        case StartupStage::CheckingForUpdates: return "checking for updates";
        case StartupStage::NativeUpdateRequired: return "the installed app is older than the update service allows";
        case StartupStage::SettingUpPackages: return "setting up the resource packages";
        case StartupStage::UpdatingPackages: return "updating the resource packages";
        case StartupStage::Downloading: return "downloading the resource packages";
        case StartupStage::LoadingModules: return "loading the game's code modules";
        case StartupStage::EnteringMainScene: return "loading the main scene";
        case StartupStage::MainScene: return "in the main scene";
        case StartupStage::Failed: return "the launch failed";
    }
    // Reached only by a value that is none of the stages above.
    return "unknown";
}

}  // namespace

std::string StartupState::Describe() const {
    std::string text = StageText(stage);
    if (stage == StartupStage::Failed && !failure.empty()) text += ": " + failure;
    // The dialog wraps the stage text, for example: waiting at the dialog "Retry?" (checking for
    // updates).
    if (dialog) text = "waiting at the dialog \"" + *dialog + "\" (" + text + ")";
    return text;
}

const StartupState& StartupStatus::Current() { return State(); }

void StartupStatus::Reset() { State() = {}; }

void StartupStatus::Enter(StartupStage stage) {
    // Steps that are still running after a failure must not cover it up with a later stage.
    if (State().stage == StartupStage::Failed) return;
    State().stage = stage;
}

void StartupStatus::DialogShown(std::string text) { State().dialog = std::move(text); }

void StartupStatus::DialogClosed() { State().dialog.reset(); }

void StartupStatus::Failed(const std::exception_ptr& failure) {
    auto description = ::Platform::Engine::Describe(failure);
    State().stage = StartupStage::Failed;
    State().failure = description.kind + ": " + description.message;
}

}  // namespace Quilar::Harrowmoss::Static
