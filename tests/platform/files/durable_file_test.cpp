// Durable writes: one change of several files that a failure leaves undone, and the names
// an interrupted write leaves behind.

#include "platform/files/DurableFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/TestCa.h"

using namespace Platform;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory iterator gives no particular order, so the names are sorted before lists are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DurableFile, SeveralFilesChangeTogetherOrNotAtAll) {
    TestSupport::TempDir temp;
    const auto a = temp.path() / "a", b = temp.path() / "b", c = temp.path() / "c";
    std::ofstream(a) << "old a";
    std::ofstream(c) << "old c";

    // The last target cannot be written: none of them changes, no temporary file stays.
    std::vector<Files::FileChange> failing = {{a, "new a"}, {c, std::nullopt}, {temp.path() / "missing" / "d", "d"}};
    // The failing target stands last, behind a replacement and a removal (nullopt), so both of
    // those must be held back or undone when it fails.
    try {
        Files::WriteDurably(failing);
        ADD_FAILURE() << "no failure";
    } catch (const Files::FileError& e) {
        EXPECT_EQ(e.error(), ENOENT);
        // rfind from position 0 tests for a prefix; the system's own error text after the colon is
        // left open.
        EXPECT_EQ(std::string(e.what()).rfind("cannot write " + (temp.path() / "missing" / "d").string() + ": ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(ReadAll(a), "old a");
    EXPECT_EQ(Names(temp.path()), (std::vector<std::string>{"a", "c"}));

    std::vector<Files::FileChange> changes = {{a, "new a"}, {b, "new b"}, {c, std::nullopt}};
    Files::WriteDurably(changes);
    EXPECT_EQ(ReadAll(a), "new a");
    EXPECT_EQ(ReadAll(b), "new b");
    EXPECT_EQ(Names(temp.path()), (std::vector<std::string>{"a", "b"}));
    // A file that did not exist before is created readable and writable by its owner alone.
    EXPECT_EQ(fs::status(b).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DurableFile, LeftoversAreTemporaryNamesOfOtherProcesses) {
    const auto own = std::to_string(::getpid());
    // Just a number that differs from this process's own; the test starts no process with it.
    const auto other = std::to_string(::getpid() + 1);
    struct Case {
        std::string name;
        bool temporary;
        bool leftover;
    };
    // A temporary name is a non-empty name, then .tmp-, digits, a dash and digits, with nothing
    // after them. Such a name is a leftover when the number is not this process's: its own may
    // belong to a write still going on.
    const std::vector<Case> cases = {
        {"store.json.tmp-" + other + "-0", true, true},
        {"active.version.tmp-" + other + "-17", true, true},
        {"store.json.tmp-" + own + "-3", true, false},
        {"store.json", false, false},
        {".tmp-" + other + "-0", false, false},
        {"store.json.tmp-" + other, false, false},
        {"store.json.tmp-" + other + "-", false, false},
        {"store.json.tmp--5-0", false, false},
        {"store.json.tmp-12a-0", false, false},
        {"store.json.tmp-12-0x", false, false},
        {"store.json.tmp12-0", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Files::IsTemporaryName(c.name), c.temporary) << c.name;
        EXPECT_EQ(Files::IsWriteLeftover(c.name), c.leftover) << c.name;
    }
}

}  // namespace
