// The desktop phone's own files in the data folder: what interrupted writes leave is
// cleared when the file is opened again, and a special file where one of them should be
// is refused rather than waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/device/AccountStore.h"
#include "platform/device/TicketRegistry.h"
#include "tests/support/TestCa.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform::Device;

class PhoneFilesTest : public ::testing::Test {
protected:
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }
    TestSupport::TempDir temp_;
    const fs::path& dir_ = temp_.path();
};

// The id of a process that has ended.
pid_t EndedProcess() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

TEST_F(PhoneFilesTest, OpeningTheStoreRemovesOnlyTheTemporaryFilesOfWritersThatAreGone) {
    const auto ended = std::to_string(EndedProcess());
    const auto running = std::to_string(::getppid());
    const auto self = std::to_string(::getpid());
    auto file = [&](const std::string& name) { std::ofstream(dir_ / name) << "{torn"; };
    // Interrupted saves of the store: their writers are gone (this process's id came
    // round again from an earlier one: it writes nothing before it opened the store).
    for (const auto& name : {"store.json.tmp-" + ended + "-0", "store.json.tmp-" + self + "-12"}) file(name);
    // Everything else stays: a writer still at it, names of another form or file, what is
    // not a regular file.
    std::set<std::string> kept{"store.json.tmp-" + running + "-0", "store.json.tmp-" + ended,
                               "store.json.tmp-" + ended + "-x",   "store.json.tmp-x-0",
                               "store.json.tmp" + ended + "-0",    "store.json.bak",
                               "notes.json.tmp-" + ended + "-0"};
    for (const auto& name : kept) file(name);
    const auto folder = "store.json.tmp-" + ended + "-1", link = "store.json.tmp-" + ended + "-2";
    fs::create_directory(dir_ / folder);
    fs::create_symlink(dir_ / "store.json.bak", dir_ / link);
    kept.insert({folder, link});

    auto store = AccountStore::Open(dir_ / "store.json");
    EXPECT_EQ(Names(), kept);
    // The store itself is written as ever, and leaves nothing beside it.
    store.Save();
    auto after = kept;
    after.insert("store.json");
    EXPECT_EQ(Names(), after);
}

TEST_F(PhoneFilesTest, AFifoForTheStoreOrTheTicketsIsRefusedNotWaitedOn) {
    // A read that waits on the FIFO would wait for ever: the alarm ends the test instead.
    ::alarm(30);
    ASSERT_EQ(::mkfifo((dir_ / "store.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir_ / "issued-tickets.json").c_str(), 0600), 0);
    const std::string fifo = ": it is a FIFO, not a regular file";
    try {
        AccountStore::Open(dir_ / "store.json");
        ADD_FAILURE() << "a FIFO was read as a store";
    } catch (const AccountStoreError& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with((dir_ / "store.json").string() + fifo)) << e.what();
    }
    try {
        ReadTicketRegistry(dir_ / "issued-tickets.json");
        ADD_FAILURE() << "a FIFO was read as a ticket registry";
    } catch (const TicketRegistryError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + (dir_ / "issued-tickets.json").string() + fifo);
    }
    ::alarm(0);
}
