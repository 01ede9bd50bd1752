#pragma once
// Draws what the UI shows, as text, whenever it changes (control characters in the texts
// written as visible escapes, the lines after a text's first indented); lets a person
// press the open dialog's button with Enter or Space. Also the automatic confirmation of
// headless runs.
//
// While keys are read, the terminal is out of line mode and does not echo; its settings
// from before are put back when the presenter goes, and by RestoreTerminal on any other
// way out of the process.

#include <cstdint>
#include <map>
#include <string>

#include "platform/engine/Runtime.h"
#include "platform/engine/Ui.h"

namespace Shell {

// The text picture of every active widget of the loaded scenes, in hierarchy order, as a
// terminal is given it (platform/engine/TerminalText.h, a text of several lines kept on
// several lines).
std::string RenderScreen(const Platform::Engine::Runtime& runtime);

// The button a confirmation presses: an active, interactable button with a listener
// added at run time (the dialog's own button; scene-only buttons such as a mask have none).
Platform::Engine::Ref<Platform::Engine::Button> FindConfirmButton(const Platform::Engine::Runtime& runtime);

// Puts back the terminal settings the presenter found, if it changed them; safe to call
// more than once, and from a terminate handler.
void RestoreTerminal();

class TerminalPresenter {
public:
    // Keys are read only when standard input is a terminal, drawing or not.
    TerminalPresenter(Platform::Engine::Runtime& runtime, bool draw);
    ~TerminalPresenter();
    TerminalPresenter(const TerminalPresenter&) = delete;
    TerminalPresenter& operator=(const TerminalPresenter&) = delete;
    void OnFrame();

private:
    void ReadKeys();
    Platform::Engine::Runtime& runtime_;
    bool draw_;
    bool readKeys_;
    std::string lastDrawn_;
    std::string lastWords_;
    double lastDrawAt_ = -1;
};

// Presses a confirm button once it has shown for a second.
class AutoConfirm {
public:
    explicit AutoConfirm(Platform::Engine::Runtime& runtime) : runtime_(runtime) {}
    void OnFrame();

private:
    Platform::Engine::Runtime& runtime_;
    std::uint64_t shownId_ = 0;
    double shownAt_ = 0;
};

}  // namespace Shell
