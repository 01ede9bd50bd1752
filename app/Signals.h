#pragma once
// The signals that end the shell, and how each one leaves the terminal and the exit status.
//
// Quit signals (SIGHUP, SIGINT, SIGQUIT, SIGTERM) while the shell runs: the handler only
// notes which signal came; the main loop looks after each frame and quits through the
// engine, so the components see the quit and their destruction, the terminal is restored
// on the way out, and the shell exits with 128 + the signal's number.
//
// Every other signal whose default action ends the process (a crash: SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT; SIGPIPE, SIGUSR1, SIGALRM, ...), and a quit signal while no
// QuitSignals is installed: the handler restores the terminal with what is safe inside a
// signal handler, names a crash on standard error, and lets the signal take its own
// action again, so the exit status (and the core dump of a crash) stay what they would
// be without the shell's handlers.
//
// The first signal decides the status: a second one never replaces it, whether it comes
// while the shell quits, after the quit signals were given back, or as a crash on the way
// out (then the shell says so on standard error and exits with the first one's status).
//
// A signal that was ignored when the shell started (nohup's SIGHUP, the SIGINT of a
// background job) stays ignored.

namespace Shell {

// Installs the handler of the second kind for every signal that ends the process, for
// the rest of its life. `restoreTerminal` must be async-signal-safe; it runs once, first.
void InstallEndingSignalHandlers(void (*restoreTerminal)());

class QuitSignals {
public:
    // Takes the quit signals over (one instance at a time). The destructor gives back the
    // handlers that were there before, unless a quit signal has come: then the signals
    // keep being noted (and so change nothing) until the process ends.
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The first quit signal that came while an instance was installed, or 0. It stays
    // after the instance has gone, until the next one is made.
    static int Received();
    // "SIGHUP", "SIGINT", "SIGSEGV", ...; "a signal" for one without a name of its own.
    static const char* Name(int signal);
};

}  // namespace Shell
