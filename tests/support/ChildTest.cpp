/*
 * Starts the running test again as a child process, then waits for a file from it or kills it. The
 * command is built in full before the fork, and the parent alone gets the pid back, to pass to
 * WaitForFile and KillChild.
 */
#include "tests/support/ChildTest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace TestSupport {

std::optional<std::string> ChildTestValue(const char* variable) {
    const char* value = std::getenv(variable);
    // A variable set to nothing counts as unset.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

ChildTestCommand CommandForThisTest(const char* variable, const std::string& value) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ChildTestCommand command;
    command.arguments = {"/proc/self/exe",
                         std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    // The "=" stops longer names from matching: "ROOT=" leaves "ROOT_DIR=x" in place.
    auto prefix = std::string(variable) + "=";
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) command.environment.emplace_back(*entry);
    }
    command.environment.push_back(prefix + value);
    // Pointers are taken only once the strings are all in place, since a growing vector would move
    // them.
    for (auto& argument : command.arguments) command.argv.push_back(argument.data());
    command.argv.push_back(nullptr);
    for (auto& entry : command.environment) command.envp.push_back(entry.data());
    command.envp.push_back(nullptr);
    return command;
}

pid_t StartChildTest(const char* variable, const std::string& value) {
    auto command = CommandForThisTest(variable, value);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(command.argv[0], command.argv.data(), command.envp.data());
        ::_exit(127);
    }
    return pid;
}

bool WaitForFile(pid_t child, const std::filesystem::path& path, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code ignored;
        if (std::filesystem::exists(path, ignored)) return true;
        int status = 0;
        // This also reaps the child, so its pid must not be used afterwards. After a timeout the
        // child still runs.
        if (::waitpid(child, &status, WNOHANG) == child) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void KillChild(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    // A signal can interrupt the wait, so only EINTR repeats it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace TestSupport
