#pragma once
// The shell executable run by a test: in a pseudo-terminal of its own, as a developer runs
// it, with what it writes read back and how it ended awaited.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace TestSupport {

// A port of 127.0.0.1 where nothing listens, so that every request to it is refused.
inline int RefusingPort() {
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
inline std::filesystem::path AppWithoutUpdateService(const std::filesystem::path& root) {
    auto resources = root / "app" / "Resources";
    std::filesystem::create_directories(resources);
    std::filesystem::copy_file(std::filesystem::path(SHELL_DEMO_APP_DIR) / "Resources" / "boot_scene.json",
                               resources / "boot_scene.json");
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

// The signals the tests send, each at its default action in the shell as a user's own
// shell would start it (whatever this test process inherited).
inline constexpr int kSentSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGSEGV, SIGBUS,
                                       SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGUSR1, SIGALRM};

// The shell started with `args` in a pseudo-terminal; killed when the test ends before it.
class TerminalRun {
public:
    explicit TerminalRun(std::vector<std::string> args) {
        args.insert(args.begin(), SHELL_BIN);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // A sanitizer build would report a crash signal itself and exit with its own code:
        // the shell is to meet each signal as a build without one does.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) {
            if (!std::string_view(*variable).starts_with("ASAN_OPTIONS=")) environment.emplace_back(*variable);
        }
        environment.emplace_back(
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            for (int signal : kSentSignals) ::signal(signal, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // The crashes are sent, not real: no core files.
            rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::execve(SHELL_BIN, argv.data(), envp.data());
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
    pid_t Pid() const { return pid_; }
    const std::string& Output() const { return output_; }

    // Reads what the shell writes until `text` has shown `times` times.
    bool WaitFor(const std::string& text, int times = 1) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Count(text) < times) {
            if (std::chrono::steady_clock::now() >= deadline || !Read()) return false;
        }
        return true;
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(terminal_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    void Signal(int signal) { ::kill(pid_, signal); }

    // Reads on until the shell has ended; how it ended: "exit N" or "signal NAME", or
    // "running" when it did not end.
    std::string Wait() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            Read();
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (Read()) {
                }
                if (WIFSIGNALED(status)) return std::string("signal ") + sigabbrev_np(WTERMSIG(status));
                return "exit " + std::to_string(WEXITSTATUS(status));
            }
        }
        return "running";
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

}  // namespace TestSupport
