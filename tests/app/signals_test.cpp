// The shell's signal handlers in a child process of their own, where each signal can be
// raised in a known order: the first signal decides the exit status.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "app/ExitStatus.h"
#include "app/ShellApp.h"
#include "app/Signals.h"
#include "tests/support/TestCa.h"

namespace {

void SayTerminalRestored() {
    constexpr char kText[] = "terminal restored\n";
    (void)::write(STDERR_FILENO, kText, sizeof kText - 1);
}

// The child as the shell's main() sets it up, without a sanitizer's handlers (a build
// without one) and without core files; `ignored` were ignored when it started.
void SetUpAsTheShell(std::initializer_list<int> ignored = {}) {
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGHUP, SIGINT, SIGTERM, SIGPIPE}) {
        std::signal(signal, SIG_DFL);
    }
    for (int signal : ignored) std::signal(signal, SIG_IGN);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    Shell::InstallEndingSignalHandlers(SayTerminalRestored);
}

// Raises each in turn while the quit signals are taken, then gives them back, raises the
// `after` ones and exits as the shell's Cleanup does.
[[noreturn]] void RunSignals(const std::vector<int>& during, const std::vector<int>& after = {}) {
    SetUpAsTheShell();
    {
        Shell::QuitSignals quit;
        for (int signal : during) std::raise(signal);
    }
    for (int signal : after) std::raise(signal);
    const int first = Shell::QuitSignals::Received();
    ::_exit(first ? Shell::ExitStatus::ForSignal(first) : 0);
}

class ShellSignalsDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ShellSignalsDeathTest, TheFirstSignalDecidesTheStatus) {
    // Quit signals are only noted: the main loop quits on the first.
    EXPECT_EXIT(RunSignals({SIGTERM, SIGINT, SIGHUP}), testing::ExitedWithCode(143), "^$");
    // One given back after a quit signal came goes on being noted.
    EXPECT_EXIT(RunSignals({SIGTERM}, {SIGHUP, SIGINT}), testing::ExitedWithCode(143), "^$");
    // A crash or another ending signal on the way out keeps the status too.
    EXPECT_EXIT(RunSignals({SIGTERM}, {SIGSEGV}), testing::ExitedWithCode(143),
                "^terminal restored\nThe shell crashed on SIGSEGV while quitting on SIGTERM\n$");
    EXPECT_EXIT(RunSignals({SIGHUP, SIGPIPE}), testing::ExitedWithCode(129), "^terminal restored\n$");
    // Given back without one, a quit signal ends the process as it would by default.
    EXPECT_EXIT(RunSignals({}, {SIGINT}), testing::KilledBySignal(SIGINT), "^terminal restored\n$");
}

TEST_F(ShellSignalsDeathTest, ACrashRestoresTheTerminalAndEndsByItsOwnSignal) {
    EXPECT_EXIT(RunSignals({SIGABRT}), testing::KilledBySignal(SIGABRT),
                "^terminal restored\nThe shell crashed on SIGABRT\n$");
    // A real fault, not a sent signal: it comes back by itself once the handler returns.
    EXPECT_EXIT(
        {
            SetUpAsTheShell();
            volatile std::uintptr_t unmapped = 64;
            *reinterpret_cast<volatile int*>(unmapped) = 1;
            ::_exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "^terminal restored\nThe shell crashed on SIGSEGV\n$");
    // Ignored from the start (nohup): it stays ignored, quit signals taken or not.
    EXPECT_EXIT(
        {
            SetUpAsTheShell({SIGHUP});
            {
                Shell::QuitSignals quit;
                std::raise(SIGHUP);
                if (Shell::QuitSignals::Received() != 0) ::_exit(1);
            }
            std::raise(SIGHUP);
            ::_exit(7);
        },
        testing::ExitedWithCode(7), "^$");
}

TEST_F(ShellSignalsDeathTest, AQuitSignalAfterTheLastFrameStillEndsTheRunWithItsStatus) {
    TestSupport::TempDir dir;
    EXPECT_EXIT(
        {
            SetUpAsTheShell();
            Shell::ShellApp app(
                {.appDir = SHELL_DEMO_APP_DIR, .dataDir = dir.path() / "data", .headless = true, .frames = 2});
            if (!app.Setup() || !app.Start()) ::_exit(1);
            app.Iterate();
            // The frame limit ended the run in the launch; SIGTERM comes before the cleanup.
            std::raise(SIGTERM);
            ::_exit(app.Cleanup());
        },
        testing::ExitedWithCode(143), "");
}

}  // namespace
