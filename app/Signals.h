#pragma once
// SIGINT and SIGTERM while the shell runs. The handler only notes which signal came; the
// main loop looks after each frame and quits through the engine, so the components see
// the quit and their destruction and the terminal is restored on the way out.

namespace Shell {

class QuitSignals {
public:
    // Takes both signals over (one instance at a time); the destructor gives back the
    // handlers that were there before.
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The first signal that came, or 0.
    int Received() const;
    // "SIGINT", "SIGTERM".
    static const char* Name(int signal);
};

}  // namespace Shell
