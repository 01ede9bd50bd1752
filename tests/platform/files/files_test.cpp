/*
 * Exercises the file helpers against a real temporary folder: bounded reads of regular files,
 * folder creation with fixed permissions, and a lock file that names its holder. Failures are
 * compared by their full message, which ErrorOf turns into a string, so a change of wording breaks
 * these tests too.
 */
#include "platform/files/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestCa.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform::Files;

class FilesTest : public ::testing::Test {
protected:
    TestSupport::TempDir temp_;
    // Refers into temp_ and so has to be declared after it.
    const fs::path& dir_ = temp_.path();
};

unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits.
    return info.st_mode & 07777;
}

std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const FileError& e) {
        return e.what();
    }
    // A call that does not throw yields this text, so the comparison fails with something
    // readable. Exceptions of other types pass through.
    return "no error";
}

// What may stand where the shell expects one of its files.
struct Standing {
    const char* kind;
    // A failed ASSERT in here leaves this function alone; the test itself goes on.
    std::function<void(const fs::path&)> make;
};

}  // namespace

TEST_F(FilesTest, OnlyRegularFilesAreOpenedAndNothingElseIsWaitedOn) {
    const auto path = dir_ / "store.json";
    std::ofstream(path) << "{}";
    // The limit is inclusive: two bytes pass a limit of 2 and fail a limit of 1.
    EXPECT_EQ(ReadRegularFile(path, 2), "{}");
    EXPECT_EQ(ErrorOf([&] { ReadRegularFile(path, 1); }),
              "cannot read " + path.string() + ": it is larger than 1 bytes");
    // A missing file is an empty result, not an error, unlike something of the wrong kind.
    EXPECT_EQ(ReadRegularFile(dir_ / "none", 10), std::nullopt);
    fs::create_symlink(path, dir_ / "link");
    EXPECT_EQ(ReadRegularFile(dir_ / "link", 10), "{}");

    const std::vector<Standing> others{
        // Opening a FIFO to read waits for a writer, to write for a reader: for ever.
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a character device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
        {"a socket",
         [](const fs::path& at) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path is a fixed array and strcpy also writes the terminating NUL, so the path
             // must be strictly shorter.
             ASSERT_LT(at.string().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, at.c_str());
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             // Binding creates the socket's entry in the folder, and it stays there after the
             // descriptor is closed.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.kind);
        const auto at = dir_ / "other";
        // Clears what the previous round left at the path; in the first round there is nothing to
        // remove, which is no error.
        fs::remove_all(at);
        other.make(at);
        const std::string tail = ": it is " + std::string(other.kind) + ", not a regular file";
        EXPECT_EQ(ErrorOf([&] { ReadRegularFile(at, 10); }), "cannot read " + at.string() + tail);
        // A writer that would create or append to it is refused as well.
        EXPECT_EQ(ErrorOf([&] { OpenRegularFile(at, O_WRONLY | O_CREAT | O_TRUNC, 0644, "write"); }),
                  "cannot write " + at.string() + tail);
        EXPECT_EQ(ErrorOf([&] { OpenRegularFile(at, O_WRONLY | O_APPEND, 0644, "write"); }),
                  "cannot write " + at.string() + tail);
    }
}

TEST_F(FilesTest, FoldersItCreatesAreTheOwnersAloneWhateverTheUmaskAndOthersStayAsTheyAre) {
    const auto shared = dir_ / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    // The mask belongs to the whole process, so the old one is kept and put back below. With mask
    // 0 nothing is filtered out, so a mode of 0700 has to come from the call itself.
    auto previous = ::umask(0);
    CreateFolders(shared / "a" / "b", FolderAccess::OwnerOnly);
    CreateFolders(dir_ / "open", FolderAccess::FollowUmask);
    ::umask(0777);  // not even for the owner
    // Under this mask a plain mkdir gives mode 0, and an ordinary user could not then create c
    // inside closed.
    CreateFolders(dir_ / "closed" / "c", FolderAccess::OwnerOnly);
    ::umask(previous);
    EXPECT_EQ(ModeOf(shared), 0755u);
    EXPECT_EQ(ModeOf(shared / "a"), 0700u);
    EXPECT_EQ(ModeOf(shared / "a" / "b"), 0700u);
    EXPECT_EQ(ModeOf(dir_ / "open"), 0777u);
    EXPECT_EQ(ModeOf(dir_ / "closed" / "c"), 0700u);

    // Folders that exist are all it needs; a file in the way is named.
    CreateFolders(shared / "a" / "b", FolderAccess::OwnerOnly);
    std::ofstream(dir_ / "file") << "x";
    EXPECT_EQ(ErrorOf([&] { CreateFolders(dir_ / "file" / "d", FolderAccess::OwnerOnly); }),
              "cannot create the folder " + (dir_ / "file" / "d").string() + ": Not a directory");
}

TEST_F(FilesTest, AFolderLockIsHeldByOneAtATimeAndNamesItsHolder) {
    const auto lockFile = dir_ / "shell.lock";
    std::optional<FolderLock> lock = FolderLock::Take(lockFile);
    EXPECT_EQ(ModeOf(lockFile), 0600u);
    std::ifstream in(lockFile);
    const std::string written(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(written, std::to_string(::getpid()) + "\n");

    // A second taker (another open of the file, as another process has) is refused and
    // leaves the file as it was.
    try {
        // The same process asks again, so a lock that the system grants per process would let this
        // through; the refusal has to depend on the first holder's open file.
        FolderLock::Take(lockFile);
        ADD_FAILURE() << "the lock was taken twice";
    } catch (const FolderLock::Held& held) {
        EXPECT_EQ(held.holder(), ::getpid());
        EXPECT_EQ(std::string(held.what()), lockFile.string() + " is locked by process " + std::to_string(::getpid()));
    }
    std::ifstream again(lockFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), written);

    // Destroying the lock object is what releases it, which the next line proves by taking it
    // again.
    lock.reset();
    EXPECT_NO_THROW(FolderLock::Take(lockFile));
}
