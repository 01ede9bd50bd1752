// The shell executable in a pseudo-terminal, as a developer runs it: keys reach the open
// dialog also when nothing is drawn, and Ctrl+C or SIGTERM quit through the engine and
// give the terminal back in line mode with echo.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/TestCa.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A port of 127.0.0.1 where nothing listens, so that every request to it is refused.
int RefusingPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// An app in the host play mode whose update-info service cannot be reached: the start-up
// waits at the "UpdateFailed" dialog, and asks again after each press.
fs::path AppWithoutUpdateService(const fs::path& root) {
    auto resources = root / "app" / "Resources";
    fs::create_directories(resources);
    fs::copy_file(fs::path(SHELL_DEMO_APP_DIR) / "Resources" / "boot_scene.json", resources / "boot_scene.json");
    nlohmann::json boot = {
        {"profile_key", "test"},
        {"region", "Global"},
        {"channel", "GooglePlay"},
        {"environment", "Test"},
        {"platform", "Android"},
        {"sdk_profile", "None"},
        {"language", "English"},
        {"native_version", 100},
        {"update_info_url", "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/quilar/update_info.json"},
        {"play_mode_in_editor", "EditorSimulateMode"},
        {"play_mode_in_play", "HostPlayMode"},
        {"embed_buildin_file_system", true}};
    std::ofstream(resources / "boot_config.json") << boot.dump();
    return root / "app";
}

class TerminalRun {
public:
    explicit TerminalRun(std::vector<std::string> args) {
        args.insert(args.begin(), SHELL_BIN);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::execv(SHELL_BIN, argv.data());
            ::_exit(127);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) ::close(terminal_);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool Started() const { return pid_ > 0; }
    const std::string& Output() const { return output_; }

    // Reads what the shell writes until `text` has shown `times` times.
    bool WaitFor(const std::string& text, int times = 1) {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Count(text) < times) {
            if (Clock::now() >= deadline || !Read()) return false;
        }
        return true;
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(terminal_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    void Signal(int signal) { ::kill(pid_, signal); }

    // Reads on until the shell has exited; its exit status, or -1 when it did not exit.
    int Wait() {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (Clock::now() < deadline) {
            Read();
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (Read()) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

    // The terminal's settings (the two ends of a pseudo-terminal share them).
    termios Settings() const {
        termios settings{};
        ::tcgetattr(terminal_, &settings);
        return settings;
    }

private:
    int Count(const std::string& text) const {
        int count = 0;
        for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++count;
        return count;
    }
    // False once nothing more can come.
    bool Read() {
        pollfd fd{terminal_, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) return !exited_;
        char buffer[4096];
        auto n = ::read(terminal_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int terminal_ = -1;
    bool exited_ = false;
    std::string output_;
};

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
