#pragma once
// A real, small file system for tests that must see a disk fill up: the calling test runs
// again in a child process that has a tmpfs of its own (a private mount namespace, and a
// user namespace as well when the test does not run as root, so no global privilege is
// needed). Where the system allows neither, the test is skipped with the reason.
//
//   TEST_F(Suite, Name) {
//       if (!TestSupport::SmallFileSystemRoot()) {
//           auto outcome = TestSupport::RunOnSmallFileSystem(1 << 20);
//           if (outcome.kind == TestSupport::ChildOutcome::Unavailable) GTEST_SKIP() << outcome.reason;
//           EXPECT_EQ(outcome.kind, TestSupport::ChildOutcome::Passed) << outcome.reason;
//           return;
//       }
//       ... the test proper, writing below *SmallFileSystemRoot() ...
//   }

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace TestSupport {

// In the child: the folder the small file system is mounted at; none in the parent.
std::optional<std::filesystem::path> SmallFileSystemRoot();

struct ChildOutcome {
    enum Kind { Passed, Failed, Unavailable } kind = Failed;
    std::string reason;
};

// Runs the current test in a child process whose SmallFileSystemRoot() is a fresh tmpfs
// of `bytes`, and waits for it. The child's output goes to this process's output.
ChildOutcome RunOnSmallFileSystem(std::size_t bytes);

// Writes a file at `path` until the file system is full (a write fails with ENOSPC).
// Throws std::runtime_error on any other failure.
void FillFileSystem(const std::filesystem::path& path);

}  // namespace TestSupport
