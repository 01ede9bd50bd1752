#include "app/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <stdexcept>

namespace Shell {

namespace {

constexpr int kQuitSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
// The standard signals whose default action ends the process; the real-time ones, which
// end it too, are added at run time (SIGRTMIN is not a constant).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Both are read and written inside signal handlers, on any thread.
static_assert(std::atomic<int>::is_always_lock_free);
// The first quit signal noted.
std::atomic<int> firstQuit{0};
// The signal the ending handler is busy with; 0 until one comes.
std::atomic<int> ending{0};

void (*restoreTerminal)() = nullptr;
bool quitInstalled = false;
struct sigaction beforeQuit[std::size(kQuitSignals)]{};

// Room for the ending handler to run in when the main thread's stack is what ran out.
alignas(16) char alternateStack[64 * 1024];

bool IsIgnored(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}
bool IsDefault(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Signals that mean the shell itself went wrong (each leaves a core dump by default).
bool IsCrash(int signal) {
    switch (signal) {
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGABRT:
        case SIGTRAP:
        case SIGSYS: return true;
    }
    return false;
}

// write(2) of a whole text; all a signal handler may use to say something.
void Say(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

extern "C" void NoteQuit(int signal) {
    int none = 0;
    firstQuit.compare_exchange_strong(none, signal);
}

extern "C" void EndOnSignal(int signal, siginfo_t* info, void*) {
    int idle = 0;
    if (!ending.compare_exchange_strong(idle, signal)) {
        // Another thread is ending the process already; every signal is blocked here, so
        // this thread waits for that.
        for (;;) ::pause();
    }
    const int savedErrno = errno;
    if (restoreTerminal) restoreTerminal();
    if (const int first = firstQuit.load(); first != 0) {
        // The shell is quitting on an earlier signal: that one's status stands.
        if (IsCrash(signal)) {
            Say("The shell crashed on ");
            Say(QuitSignals::Name(signal));
            Say(" while quitting on ");
            Say(QuitSignals::Name(first));
            Say("\n");
        }
        ::_exit(128 + first);
    }
    if (IsCrash(signal)) {
        Say("The shell crashed on ");
        Say(QuitSignals::Name(signal));
        Say("\n");
    }
    // The default action once more, for the conventional status and core dump. A fault
    // comes back by itself when the faulting instruction runs again after this handler
    // returns; a signal that was sent is sent again, and arrives as soon as it returns.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    const bool fault =
        (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL) && info && info->si_code > 0;
    if (!fault) ::raise(signal);
    errno = savedErrno;
}

void UseAlternateStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
}

}  // namespace

void InstallEndingSignalHandlers(void (*restore)()) {
    restoreTerminal = restore;
    UseAlternateStack();
    struct sigaction action {};
    action.sa_sigaction = EndOnSignal;
    // Nothing else runs while the process ends: a later signal cannot change how.
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    const auto take = [&action](int signal) {
        struct sigaction before {};
        // Only signals at their default action: an ignored one stays ignored, and a
        // handler someone else set (a sanitizer's, a profiler's) stays theirs.
        if (::sigaction(signal, nullptr, &before) != 0 || !IsDefault(before)) return;
        ::sigaction(signal, &action, nullptr);
    };
    for (int signal : kEndingSignals) take(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) take(signal);
}

QuitSignals::QuitSignals() {
    if (quitInstalled) throw std::logic_error("the quit signals are already taken");
    firstQuit = 0;
    struct sigaction action {};
    action.sa_handler = NoteQuit;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: the main loop notices the signal after its frame.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
        ::sigaction(kQuitSignals[i], nullptr, &beforeQuit[i]);
        if (!IsIgnored(beforeQuit[i])) ::sigaction(kQuitSignals[i], &action, nullptr);
    }
    quitInstalled = true;
}

QuitSignals::~QuitSignals() {
    // Once one has come, a later one must not end the process with its own status.
    if (firstQuit == 0) {
        for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) ::sigaction(kQuitSignals[i], &beforeQuit[i], nullptr);
    }
    quitInstalled = false;
}

int QuitSignals::Received() { return firstQuit; }

const char* QuitSignals::Name(int signal) {
    switch (signal) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGILL: return "SIGILL";
        case SIGTRAP: return "SIGTRAP";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGUSR1: return "SIGUSR1";
        case SIGSEGV: return "SIGSEGV";
        case SIGUSR2: return "SIGUSR2";
        case SIGPIPE: return "SIGPIPE";
        case SIGALRM: return "SIGALRM";
        case SIGTERM: return "SIGTERM";
        case SIGSTKFLT: return "SIGSTKFLT";
        case SIGXCPU: return "SIGXCPU";
        case SIGXFSZ: return "SIGXFSZ";
        case SIGVTALRM: return "SIGVTALRM";
        case SIGPROF: return "SIGPROF";
        case SIGIO: return "SIGIO";
        case SIGPWR: return "SIGPWR";
        case SIGSYS: return "SIGSYS";
    }
    return "a signal";
}

}  // namespace Shell
