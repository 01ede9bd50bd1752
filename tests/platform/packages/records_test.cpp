// The cache's records: what an activation makes of them, what a clean-up keeps, a write
// the device refuses, and the record of files that may not have reached the disk.

#include "platform/packages/Records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/TestCa.h"

using namespace Platform::Packages;
using namespace Platform::Packages::Detail;
namespace fs = std::filesystem;

namespace {

// Checks the cache's bookkeeping, first as pure decisions on values and then against a temporary
// folder. PlanActivation decides from the records and the versions known to exist what has to be
// written, WriteActivation carries that out and returns the records as they then stand, and
// VersionsToKeep turns those into the list a clean-up must spare. The order matters: records are
// read, planned on and written before anyone asks what to keep. CacheSync keeps a separate record,
// shared by the downloads of one cache.
VersionRecord Named(const std::string& version) { return {VersionRecord::Kind::Version, version, {}}; }
const VersionRecord kNone{};
const VersionRecord kDamaged{VersionRecord::Kind::Damaged, {}, "it does not hold a valid version"};

// Binary mode compares line ends exactly as they were written. A file that cannot be opened reads
// as an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CacheRecords, AnActivationNeverRecordsAVersionThatDoesNotExistAsTheOneBefore) {
    struct Case {
        const char* what;
        VersionRecord active, previous;
        // In order: whether the active record's version exists, whether the previous record's
        // version exists, and the version the app ships, empty for none.
        KnownVersions known;
        std::string version;
        // What the plan says: whether to write, the version before, whether its record changes.
        bool write;
        std::string before;
        bool writePrevious;
    };
    // Take the rollback: with 3 active and 2 before it, activating 2 makes 3 the version before,
    // so both records change. With a damaged active record and 1 before it, activating 3 leaves
    // the previous record alone, as it already says 1. Activating 1 itself must clear that record,
    // or the version would be its own predecessor.
    const std::vector<Case> cases = {
        {"the recorded version", Named("2"), Named("1"), {true, true, ""}, "2", false, "", false},
        {"a new version", Named("2"), Named("1"), {true, true, ""}, "3", true, "2", true},
        {"a rollback", Named("3"), Named("2"), {true, true, ""}, "2", true, "3", true},
        {"the first version", kNone, kNone, {false, false, ""}, "1", true, "", false},
        {"the first after the app's own", kNone, kNone, {false, false, "0"}, "1", true, "0", true},
        {"the app's own, without records", kNone, kNone, {false, false, "0"}, "0", false, "", false},
        {"a damaged active record", kDamaged, Named("1"), {false, true, ""}, "3", true, "1", false},
        {"a damaged active record, its likely version", kDamaged, Named("1"), {false, true, ""}, "2", true, "1", false},
        {"a damaged active record, back to the previous", kDamaged, Named("1"), {false, true, ""}, "1", true, "", true},
        {"an active version that does not exist", Named("9"), Named("1"), {false, true, ""}, "3", true, "1", false},
        {"a previous version that does not exist", Named("2"), Named("9"), {true, false, ""}, "3", true, "2", true},
        {"neither record usable", Named("9"), Named("8"), {false, false, ""}, "3", true, "", true},
        {"both damaged, the app's own before", kDamaged, kDamaged, {false, false, "0"}, "3", true, "0", true},
    };
    for (const auto& c : cases) {
        auto plan = PlanActivation({c.active, c.previous, false}, c.known, c.version);
        EXPECT_EQ(plan.write, c.write) << c.what;
        // When nothing is to be written, the rest of the plan is not compared, so the last two
        // values of such a row are only fillers.
        if (!c.write) continue;
        EXPECT_EQ(plan.previous, c.before) << c.what;
        EXPECT_EQ(plan.writePrevious, c.writePrevious) << c.what;
    }
}

// The version in use comes first, then the one before it, then whatever else the records name,
// each only once: 3 and 2 with records naming 2 and 1 give 3, 2, 1.
TEST(CacheRecords, ACleanUpKeepsEveryVersionARecordNames) {
    // After an activation whose records were written.
    EXPECT_EQ(VersionsToKeep({Named("3"), Named("2"), true}, "3", "2"), (std::vector<std::string>{"3", "2"}));
    // The device did not take them: what the records still name stays.
    EXPECT_EQ(VersionsToKeep({Named("2"), Named("1"), false}, "3", "2"), (std::vector<std::string>{"3", "2", "1"}));
    // A damaged record names nothing new.
    EXPECT_EQ(VersionsToKeep({kDamaged, Named("1"), true}, "3", "1"), (std::vector<std::string>{"3", "1"}));
    // An empty version means none and must not end up in the list as an entry.
    EXPECT_EQ(VersionsToKeep({kNone, kNone, false}, "", ""), std::vector<std::string>{});
}

TEST(CacheRecords, AWriteTheDeviceRefusesRemovesNoRecord) {
    TestSupport::TempDir temp;
    CacheLayout cache{temp.path()};
    std::ofstream(cache.PreviousVersionPath()) << "1\n";
    // An active record nothing can replace.
    fs::create_directories(cache.ActiveVersionPath() / "inside");
    // The folder at the record's path reads as a damaged record, not as a missing one. It is not
    // empty, so a plain remove would not clear it away either.
    auto before = ReadCacheRecords(cache);
    ASSERT_EQ(before.active.kind, VersionRecord::Kind::Damaged);
    ASSERT_TRUE(before.previous.Names("1"));

    KnownVersions known{false, true, ""};
    // The plan takes 1 as the version before 3, which the previous record already names, so only
    // the active record needs replacing.
    auto plan = PlanActivation(before, known, "3");
    auto outcome = WriteActivation(cache, before, plan, "3");
    EXPECT_NE(outcome.error.find("cannot write " + cache.ActiveVersionPath().string()), std::string::npos)
        << outcome.error;
    // The outcome describes what is on the disk, not what the plan wanted. The list below relies
    // on that to keep version 1.
    EXPECT_EQ(outcome.records.active.kind, VersionRecord::Kind::Damaged);
    EXPECT_TRUE(outcome.records.previous.Names("1"));
    EXPECT_EQ(ReadAll(cache.PreviousVersionPath()), "1\n");
    EXPECT_EQ(VersionsToKeep(outcome.records, "3", plan.previous), (std::vector<std::string>{"3", "1"}));

    // Once the device takes them: all three, and activating the same version again writes
    // nothing.
    fs::remove_all(cache.ActiveVersionPath());
    // The records have to be read again, because the earlier copy still describes the folder that
    // was just removed.
    before = ReadCacheRecords(cache);
    outcome = WriteActivation(cache, before, PlanActivation(before, known, "3"), "3");
    EXPECT_EQ(outcome.error, "");
    auto after = ReadCacheRecords(cache);
    EXPECT_TRUE(after.active.Names("3"));
    EXPECT_TRUE(after.previous.Names("1"));
    EXPECT_TRUE(after.cleanupDue);
    // KnownAfter brings the known versions in line with the new records; the old value still says
    // that the active record's version does not exist.
    EXPECT_FALSE(PlanActivation(after, KnownAfter(before, known, after, plan, "3"), "3").write);
}

TEST(CacheRecords, TheSyncIsRecordedOnlyOnceNoDownloadIsWriting) {
    TestSupport::TempDir temp;
    CacheLayout cache{temp.path()};
    CreateFolders(cache.FilesFolder());
    auto sync = CacheSync::For(cache);
    EXPECT_EQ(CacheSync::For(cache), sync) << "one per cache";
    // An empty cache without a record has nothing to check or record.
    auto check = sync->CheckEarlierRun();
    EXPECT_EQ(check.removed, 0);
    EXPECT_FALSE(fs::exists(cache.SyncRecordPath()));

    const std::string a = ContentFileName(Sha256Hex("a")), b = ContentFileName(Sha256Hex("b"));
    // Reads the file anew on each call, so the checks see what was really written and not the
    // state held in memory.
    auto record = [&] { return ReadSyncRecord(ReadAll(cache.SyncRecordPath())); };
    sync->FilesBegin({a});
    sync->FilesBegin({b});
    // Both downloads' files are listed together and sorted by name. The names come from hashes, so
    // min and max work out which is first.
    EXPECT_EQ(record(), (SyncRecord{false, {std::min(a, b), std::max(a, b)}}));
    std::ofstream(cache.FilePath(a)) << "a";
    // The argument is the number of downloads still writing. With 1 left the record stays
    // unsynced, and only 0 lets it become synced and empty. An empty result means no error.
    EXPECT_EQ(sync->FilesEnded(1), "");
    EXPECT_FALSE(record().synced) << "recorded while another download still writes";
    EXPECT_EQ(sync->FilesEnded(0), "");
    EXPECT_EQ(record(), (SyncRecord{true, {}}));
}

}  // namespace
