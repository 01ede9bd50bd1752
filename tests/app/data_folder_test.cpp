// The shell executable and its data folder: one shell at a time, folders for the user
// alone, and special files in the folder refused at once rather than waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/app/ShellRun.h"
#include "tests/support/TestCa.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::AppWithoutUpdateService;
using TestSupport::TerminalRun;

const std::string kDialog = "Show startup confirm: Update failed, please try again later";

std::vector<std::string> ShellArgs(const fs::path& app, const fs::path& data) {
    return {"--headless", "--app-dir", app.string(), "--data-dir", data.string()};
}

// Everything in a folder as it stands: each entry's kind, mode, size, time and bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::ostringstream line;
        line << std::oct << info.st_mode << std::dec << " " << info.st_size << " " << info.st_mtim.tv_sec << "."
             << info.st_mtim.tv_nsec;
        if (S_ISREG(info.st_mode)) {
            std::ifstream in(entry.path(), std::ios::binary);
            line << " " << std::string(std::istreambuf_iterator<char>(in), {});
        }
        entries[fs::relative(entry.path(), folder).string()] = line.str();
    }
    return entries;
}

unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(ShellDataFolder, OneShellAtATimeAndTheFolderIsFreeAgainWhenItsShellDies) {
    TestSupport::TempDir dir;
    auto app = AppWithoutUpdateService(dir.path());
    const auto data = dir.path() / "data";
    TerminalRun first(ShellArgs(app, data));
    ASSERT_TRUE(first.WaitFor(kDialog)) << first.Output();
    const auto before = Snapshot(data);

    // A second shell on the folder refuses to start and leaves every file as it was.
    TerminalRun second(ShellArgs(app, data));
    EXPECT_EQ(second.Wait(), "exit 3") << second.Output();
    EXPECT_NE(second.Output().find("The data folder " + data.string() + " is in use by another shell (process " +
                                   std::to_string(first.Pid()) + ")"),
              std::string::npos)
        << second.Output();
    EXPECT_EQ(Snapshot(data), before);

    // However the holder ends, the kernel drops its lock.
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(), "signal KILL");
    TerminalRun third(ShellArgs(app, data));
    ASSERT_TRUE(third.WaitFor(kDialog)) << third.Output();
    third.Signal(SIGTERM);
    EXPECT_EQ(third.Wait(), "exit 143") << third.Output();
}

TEST(ShellDataFolder, FoldersItCreatesAreTheUsersAloneWhateverTheUmask) {
    TestSupport::TempDir dir;
    auto app = AppWithoutUpdateService(dir.path());
    // A folder above the data folder is missing too.
    const auto data = dir.path() / "home" / "data";
    auto previous = ::umask(0);
    TerminalRun shell(ShellArgs(app, data));
    ::umask(previous);
    ASSERT_TRUE(shell.WaitFor(kDialog)) << shell.Output();
    shell.Signal(SIGTERM);
    EXPECT_EQ(shell.Wait(), "exit 143") << shell.Output();

    // The package cache's folders are checked where a run gets that far (tests/e2e).
    for (const auto& folder : {dir.path() / "home", data, data / "external-storage"}) {
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(ModeOf(data / "shell.lock"), 0600u);
}

// A FIFO where the shell reads a file of the data folder that it cannot start without.
struct FifoCase {
    const char* name;
    std::string path;  // in the data folder
    std::string line;  // what the shell says about it; DATA stands for the data folder
};

TEST(ShellDataFolder, AFifoInTheDataFolderStopsTheStartAtOnceInsteadOfHoldingIt) {
    TestSupport::TempDir dir;
    auto app = AppWithoutUpdateService(dir.path());
    const auto data = dir.path() / "data";
    const std::vector<FifoCase> cases{
        {"the account store", "native-account-sdk/store.json",
         "The desktop account store DATA/native-account-sdk/store.json cannot be read: cannot read "
         "DATA/native-account-sdk/store.json: it is a FIFO, not a regular file"},
        {"the lock file", "shell.lock",
         "The data folder DATA cannot be locked: cannot lock DATA/shell.lock: it is a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        fs::create_directories((data / c.path).parent_path());
        ASSERT_EQ(::mkfifo((data / c.path).c_str(), 0600), 0);
        auto line = c.line;
        for (auto at = line.find("DATA"); at != std::string::npos; at = line.find("DATA", at)) {
            line.replace(at, 4, data.string());
        }
        // Before, the store's FIFO held the start for ever, past SIGTERM (the test's limit).
        TerminalRun shell(ShellArgs(app, data));
        EXPECT_EQ(shell.Wait(), "exit 3") << shell.Output();
        EXPECT_NE(shell.Output().find(line), std::string::npos) << shell.Output();
    }
}
