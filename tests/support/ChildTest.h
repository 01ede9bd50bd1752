#pragma once
// Running the current test again in a child process, for tests that must see what a
// process leaves behind when it is killed half-way: the child tells itself apart by a
// variable in its environment, and the parent waits for it to reach the point where it is
// to be killed.
//
//   TEST_F(Suite, Name) {
//       if (auto root = TestSupport::ChildTestValue("MY_TEST_ROOT")) {
//           ... the child's part, below *root; it makes the file `ready` and waits ...
//           return;
//       }
//       auto child = TestSupport::StartChildTest("MY_TEST_ROOT", Root().string());
//       ASSERT_TRUE(TestSupport::WaitForFile(child, Root() / "ready"));
//       TestSupport::KillChild(child);
//       ... what the next run finds ...
//   }

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// The value of `variable` in a child that StartChildTest started; none in the parent.
std::optional<std::string> ChildTestValue(const char* variable);

// The command that runs the current test alone, with `variable`=`value` added to this
// process's environment (replacing a value it had). Made before a fork: the child then
// only calls execve.
struct ChildTestCommand {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
};
ChildTestCommand CommandForThisTest(const char* variable, const std::string& value);

// Starts the current test in a child process; its output goes to this process's output.
pid_t StartChildTest(const char* variable, const std::string& value);
// True once `path` exists; false when the child ended first or `limit` passed.
bool WaitForFile(pid_t child, const std::filesystem::path& path,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
// Ends the child with SIGKILL and waits for it.
void KillChild(pid_t child);

}  // namespace TestSupport
