/*
 * Runs the current test a second time in a child process whose folder is a tmpfs of limited size,
 * so the test can meet a full disk. The parent calls RunOnSmallFileSystem; the child finds the
 * folder through SmallFileSystemRoot and does the real work. A pipe carries the reason when the
 * child cannot set this up, which separates an unsuitable machine from a failed test.
 */
#include "tests/support/SmallFileSystem.h"

#include "tests/support/ChildTest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace TestSupport {
namespace {

constexpr const char* kRootVariable = "SHELL_TEST_SMALL_FS";
// The child's exit status when it could not make its file system.
constexpr int kUnavailable = 77;

// Only calls that are safe between fork and exec from here on.
[[noreturn]] void Refuse(int pipe, const char* what) {
    // Saved first, because the calls that follow may change errno.
    int error = errno;
    const char* text = std::strerror(error);
    (void)!::write(pipe, what, std::strlen(what));
    (void)!::write(pipe, ": ", 2);
    (void)!::write(pipe, text, std::strlen(text));
    ::_exit(kUnavailable);
}

bool WriteWhole(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so a short write counts as failure and is not
    // continued.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

// Empty in the parent and set in the child, which is how a test tells which of its two runs it is
// in.
std::optional<std::filesystem::path> SmallFileSystemRoot() {
    auto root = ChildTestValue(kRootVariable);
    if (!root) return std::nullopt;
    return std::filesystem::path(*root);
}

ChildOutcome RunOnSmallFileSystem(std::size_t bytes) {
    // Set only while a test is running, so this must be called from within one.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder =
        std::filesystem::temp_directory_path() / ("small-fs-" + std::to_string(::getpid()) + "-" + test->name());
    std::filesystem::create_directories(folder);

    // Everything the child needs is made before the fork.
    auto command = CommandForThisTest(kRootVariable, folder.string());
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // For user 1000 this reads "0 1000 1": root inside the namespace is that one user outside,
    // which gives the child the right to mount there.
    std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
    std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
    std::string target = folder.string();
    bool root = ::geteuid() == 0;

    int reasons[2];
    // Close-on-exec makes a successful execve close the child's write end, so the parent's read
    // ends with nothing received.
    if (::pipe2(reasons, O_CLOEXEC) != 0) return {ChildOutcome::Failed, "no pipe"};
    pid_t pid = ::fork();
    if (pid < 0) return {ChildOutcome::Failed, "cannot fork"};
    if (pid == 0) {
        ::close(reasons[0]);
        if (root) {
            if (::unshare(CLONE_NEWNS) != 0) Refuse(reasons[1], "no mount namespace");
        } else {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) Refuse(reasons[1], "no user and mount namespace");
            // An unprivileged process may write gid_map only after setgroups has been denied, so
            // the order matters.
            if (!WriteWhole("/proc/self/setgroups", "deny") || !WriteWhole("/proc/self/uid_map", uidMap) ||
                !WriteWhole("/proc/self/gid_map", gidMap)) {
                Refuse(reasons[1], "cannot map the user into its namespace");
            }
        }
        // Nothing mounted here may reach the system's mounts.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            Refuse(reasons[1], "cannot make the mounts private");
        if (::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            Refuse(reasons[1], "cannot mount a tmpfs");
        }
        ::execve(command.argv[0], command.argv.data(), command.envp.data());
        Refuse(reasons[1], "cannot run the test again");
    }
    ::close(reasons[1]);
    std::string reason;
    char buffer[256];
    for (ssize_t got; (got = ::read(reasons[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        reason.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(reasons[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::error_code ignored;
    // The tmpfs existed only in the child's mount namespace, so the parent removes the plain
    // folder beneath it.
    std::filesystem::remove_all(folder, ignored);
    // Both signs are required: a test that itself exits with 77 has sent no reason and counts as
    // failed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable && !reason.empty()) {
        return {ChildOutcome::Unavailable, "no small file system can be mounted here (" + reason + ")"};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {ChildOutcome::Passed, {}};
    return {ChildOutcome::Failed,
            "the test failed on the small file system (exit status " + std::to_string(status) + ")"};
}

void FillFileSystem(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    std::vector<char> chunk(4096, 'f');
    for (;;) {
        ssize_t wrote = ::write(fd, chunk.data(), chunk.size());
        // A partial write also continues; the next one then reports that no space is left. The
        // file stays behind, since it is what keeps the space occupied.
        if (wrote > 0) continue;
        int error = wrote < 0 ? errno : ENOSPC;
        if (error == EINTR) continue;
        ::close(fd);
        if (error == ENOSPC) return;
        throw std::runtime_error("cannot fill " + path.string() + ": " + std::strerror(error));
    }
}

}  // namespace TestSupport
