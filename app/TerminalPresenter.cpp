#include "app/TerminalPresenter.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>

#include "platform/engine/Log.h"
#include "platform/engine/TerminalText.h"

namespace Shell {

using namespace Platform::Engine;

namespace {

constexpr int kBarCells = 24;
constexpr double kRedrawInterval = 0.25;

std::string ButtonLabel(const GameObject& object) {
    for (auto& child : object.children()) {
        if (!child->activeSelf()) continue;
        if (auto label = child->GetComponent<Text>()) return label->text;
    }
    return {};
}

bool IsButtonLabel(const GameObject& object) {
    auto parent = object.parent();
    return parent && parent->GetComponent<Button>();
}

void Walk(const Ref<GameObject>& ref, const std::function<void(GameObject&)>& visit) {
    auto* object = ref.Get();
    if (!object || !object->activeSelf()) return;
    visit(*object);
    for (auto& child : object->children()) Walk(child, visit);
}

void WalkAll(const Runtime& runtime, const std::function<void(GameObject&)>& visit) {
    for (auto& scene : runtime.LoadedScenes()) {
        for (auto& root : scene->GetRootGameObjects()) Walk(root, visit);
    }
}

// The settings of the terminal before the presenter took it; a plain struct and a flag,
// so that restoring them needs nothing but tcsetattr, which a signal handler may call.
termios savedTerminal{};
volatile std::sig_atomic_t terminalChanged = 0;

}  // namespace

void RestoreTerminal() {
    if (!terminalChanged) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalChanged = 0;
}

std::string RenderScreen(const Runtime& runtime) {
    // Widget texts come from packages, servers and the native side: none may drive the
    // terminal, and none may start a line that reads as one of the picture's own (a bar,
    // a button) or as a log line, so each line after a text's first is indented.
    auto shown = [](const std::string& text) { return EscapeForTerminal(text, TerminalLines::Many); };
    std::ostringstream out;
    WalkAll(runtime, [&out, &shown](GameObject& object) {
        if (auto bar = object.GetComponent<Scrollbar>()) {
            int filled = static_cast<int>(std::lround(bar->size() * kBarCells));
            out << "[" << std::string(filled, '#') << std::string(kBarCells - filled, '.') << "] "
                << std::lround(bar->size() * 100) << "%\n";
        }
        if (auto button = object.GetComponent<Button>()) {
            auto label = ButtonLabel(object);
            if (!label.empty()) out << "[ " << shown(label) << " ]\n";
        }
        if (auto text = object.GetComponent<Text>(); text && !IsButtonLabel(object) && !text->text.empty()) {
            out << shown(text->text) << "\n";
        }
    });
    return out.str();
}

Ref<Button> FindConfirmButton(const Runtime& runtime) {
    Ref<Button> found;
    WalkAll(runtime, [&found](GameObject& object) {
        if (found) return;
        auto button = object.GetComponent<Button>();
        if (button && button->enabled && button->interactable && button->onClick.RuntimeListenerCount() > 0) {
            found = button;
        }
    });
    return found;
}

TerminalPresenter::TerminalPresenter(Runtime& runtime, bool draw)
    : runtime_(runtime), draw_(draw), readKeys_(::isatty(STDIN_FILENO) == 1) {
    termios settings{};
    if (readKeys_ && !terminalChanged && ::tcgetattr(STDIN_FILENO, &settings) == 0) {
        // A key press counts at once, and the keys do not show between the lines drawn.
        termios raw = settings;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        savedTerminal = settings;
        // Marked before the change, so that a signal arriving in between still restores.
        terminalChanged = 1;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) terminalChanged = 0;
    }
}

TerminalPresenter::~TerminalPresenter() { RestoreTerminal(); }

void TerminalPresenter::OnFrame() {
    if (readKeys_) ReadKeys();
    if (!draw_) return;
    auto screen = RenderScreen(runtime_);
    if (screen == lastDrawn_) return;
    // The words (all but the bar) changing is worth drawing at once; the bar alone moves
    // smoothly, so it is drawn a few times a second.
    std::string words;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("[#") && !line.starts_with("[.")) words += line + "\n";
    }
    double now = runtime_.TimeSinceStartup();
    if (words == lastWords_ && lastDrawAt_ >= 0 && now - lastDrawAt_ < kRedrawInterval) return;
    lastDrawn_ = screen;
    lastWords_ = words;
    lastDrawAt_ = now;
    // The console log is written on a thread of its own: the lines logged before this
    // drawing show above it, as they would without that thread.
    Log::Flush();
    std::fputs("------------------------------------------------\n", stdout);
    std::fputs(screen.c_str(), stdout);
    std::fflush(stdout);
}

void TerminalPresenter::ReadKeys() {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
        char buffer[64];
        auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            readKeys_ = false;  // end of input: nobody is there to press keys
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n' || buffer[i] == '\r' || buffer[i] == ' ') {
                if (auto button = FindConfirmButton(runtime_)) button->Press();
            }
        }
    }
}

void AutoConfirm::OnFrame() {
    auto button = FindConfirmButton(runtime_);
    if (!button) {
        shownId_ = 0;
        return;
    }
    double now = runtime_.TimeSinceStartup();
    if (button->InstanceId() != shownId_) {
        shownId_ = button->InstanceId();
        shownAt_ = now;
        return;
    }
    if (now - shownAt_ >= 1.0) {
        shownId_ = 0;
        button->Press();
    }
}

}  // namespace Shell
