// The shell executable in a pseudo-terminal, as a developer runs it: keys reach the open
// dialog also when nothing is drawn, the quit signals (Ctrl+C, Ctrl+\\, SIGTERM, SIGHUP,
// SIGQUIT) quit through the engine, and every signal that ends the shell gives the
// terminal back in line mode with echo.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <cstring>
#include <string>

#include "tests/app/ShellRun.h"
#include "tests/support/TestCa.h"

namespace {

using TestSupport::AppWithoutUpdateService;
using TestSupport::TerminalRun;

// Starts the shell at the "UpdateFailed" dialog, which it waits at until it is ended.
struct AtTheDialog {
    static constexpr const char* kDialog = "Show startup confirm: Update failed, please try again later";
    TestSupport::TempDir dir;
    TerminalRun shell{{"--headless", "--app-dir", AppWithoutUpdateService(dir.path()).string(), "--data-dir",
                       (dir.path() / "data").string()}};
    // Until the dialog shows, with the terminal out of line mode and without echo.
    void Reach() {
        ASSERT_TRUE(shell.Started());
        ASSERT_TRUE(shell.WaitFor(kDialog)) << shell.Output();
        EXPECT_EQ(shell.Settings().c_lflag & (ICANON | ECHO), 0u);
    }
    void ExpectTerminalRestored() const {
        EXPECT_EQ(shell.Settings().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    }
};

struct QuitCase {
    const char* name;
    const char* keys;  // typed into the terminal; none: `signal` is sent
    int signal;
    const char* quitOn;
    const char* ended;
};

}  // namespace

TEST(ShellInATerminal, KeysPressTheDialogUndrawnAndEveryQuitSignalQuitsThroughTheEngineRestoringTheTerminal) {
    for (const auto& c :
         {QuitCase{"Ctrl+C", "\x03", 0, "SIGINT", "exit 130"}, QuitCase{"Ctrl+\\", "\x1c", 0, "SIGQUIT", "exit 131"},
          QuitCase{"SIGTERM", nullptr, SIGTERM, "SIGTERM", "exit 143"},
          QuitCase{"SIGHUP", nullptr, SIGHUP, "SIGHUP", "exit 129"},
          QuitCase{"SIGQUIT", nullptr, SIGQUIT, "SIGQUIT", "exit 131"}}) {
        SCOPED_TRACE(c.name);
        AtTheDialog run;
        run.Reach();
        // Headless, the keys are still read.
        run.shell.Type("\r");
        ASSERT_TRUE(run.shell.WaitFor(AtTheDialog::kDialog, 2)) << run.shell.Output();

        if (c.keys) {
            run.shell.Type(c.keys);
        } else {
            run.shell.Signal(c.signal);
        }
        EXPECT_EQ(run.shell.Wait(), c.ended) << run.shell.Output();
        // The main loop did the quitting, and said where the start-up stood.
        EXPECT_NE(run.shell.Output().find(std::string("Quitting on ") + c.quitOn +
                                          " (waiting at the dialog \"Update failed, please try again later\" "
                                          "(checking for updates))"),
                  std::string::npos)
            << run.shell.Output();
        run.ExpectTerminalRestored();
    }
}

TEST(ShellInATerminal, AnyOtherSignalThatEndsTheShellRestoresTheTerminalAndEndsItAsThatSignalWould) {
    struct Case {
        int signal;
        bool crash;  // named on standard error
    };
    for (const auto& c : {Case{SIGSEGV, true}, Case{SIGBUS, true}, Case{SIGFPE, true}, Case{SIGILL, true},
                          Case{SIGABRT, true}, Case{SIGPIPE, false}, Case{SIGUSR1, false}, Case{SIGALRM, false}}) {
        const std::string name = std::string("SIG") + sigabbrev_np(c.signal);
        SCOPED_TRACE(name);
        AtTheDialog run;
        run.Reach();
        run.shell.Signal(c.signal);
        EXPECT_EQ(run.shell.Wait(), "signal " + std::string(sigabbrev_np(c.signal))) << run.shell.Output();
        run.ExpectTerminalRestored();
        EXPECT_EQ(run.shell.Output().find("Quitting on"), std::string::npos) << run.shell.Output();
        EXPECT_EQ(run.shell.Output().find("The shell crashed on " + name + "\r\n") != std::string::npos, c.crash)
            << run.shell.Output();
    }
}
