// The shell executable in a pseudo-terminal, as a developer runs it: keys reach the open
// dialog also when nothing is drawn, and Ctrl+C or SIGTERM quit through the engine and
// give the terminal back in line mode with echo.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <string>

#include "tests/app/ShellRun.h"
#include "tests/support/TestCa.h"

namespace {

using TestSupport::AppWithoutUpdateService;
using TestSupport::TerminalRun;

struct QuitCase {
    const char* name;
    const char* keys;  // typed into the terminal; none: `signal` is sent
    int signal;
    int status;
};

}  // namespace

TEST(ShellInATerminal, KeysPressTheDialogUndrawnAndCtrlCOrSigtermQuitThroughTheEngineRestoringTheTerminal) {
    const std::string dialog = "Show startup confirm: Update failed, please try again later";
    for (const auto& c : {QuitCase{"Ctrl+C", "\x03", 0, 130}, QuitCase{"SIGTERM", nullptr, SIGTERM, 143}}) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        auto app = AppWithoutUpdateService(dir.path());
        TerminalRun shell({"--headless", "--app-dir", app.string(), "--data-dir", (dir.path() / "data").string()});
        ASSERT_TRUE(shell.Started());
        ASSERT_TRUE(shell.WaitFor(dialog)) << shell.Output();

        // Headless, the keys are still read: out of line mode, without echo.
        auto running = shell.Settings();
        EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);
        shell.Type("\r");
        ASSERT_TRUE(shell.WaitFor(dialog, 2)) << shell.Output();

        if (c.keys) {
            shell.Type(c.keys);
        } else {
            shell.Signal(c.signal);
        }
        EXPECT_EQ(shell.Wait(), c.status) << shell.Output();
        // The main loop did the quitting, and said where the start-up stood.
        EXPECT_NE(shell.Output().find(std::string("Quitting on ") + (c.signal ? "SIGTERM" : "SIGINT") +
                                      " (waiting at the dialog \"Update failed, please try again later\" "
                                      "(checking for updates))"),
                  std::string::npos)
            << shell.Output();
        auto after = shell.Settings();
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    }
}
