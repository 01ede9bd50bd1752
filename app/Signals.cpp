#include "app/Signals.h"

#include <csignal>
#include <stdexcept>

namespace Shell {

namespace {

volatile std::sig_atomic_t received = 0;
bool installed = false;
struct sigaction previousInt {};
struct sigaction previousTerm {};

extern "C" void NoteSignal(int signal) {
    if (received == 0) received = signal;
}

}  // namespace

QuitSignals::QuitSignals() {
    if (installed) throw std::logic_error("the quit signals are already taken");
    received = 0;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: the main loop notices the signal after its frame.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    installed = true;
}

QuitSignals::~QuitSignals() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    installed = false;
}

int QuitSignals::Received() const { return received; }

const char* QuitSignals::Name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
    }
    return "a signal";
}

}  // namespace Shell
