#pragma once
// The records of a package cache (FORMAT.md): which version is active and which was active
// before it, whether a clean-up is due, and which content files may not have reached the
// disk yet. What they mean for an activation and for a clean-up is decided here; the
// package runs it. Internal to the manager; the files are read and written on background
// threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/packages/Storage.h"

namespace Platform::Packages::Detail {

// What one version record holds on the device.
struct VersionRecord {
    enum class Kind { None, Version, Damaged };
    Kind kind = Kind::None;
    std::string version;  // Kind::Version
    std::string problem;  // Kind::Damaged: why it cannot be read
    bool Names(std::string_view v) const { return kind == Kind::Version && version == v; }
};

struct CacheRecords {
    VersionRecord active;
    VersionRecord previous;
    bool cleanupDue = false;
};

// Never throws: a record that cannot be read is Damaged.
CacheRecords ReadCacheRecords(const CacheLayout& cache);

// What the run knows of the versions the records name.
struct KnownVersions {
    // The active record's version is usable: its manifest was in hand at the set-up, or
    // this run activated it.
    bool activeUsable = false;
    // The previous record's version exists: its manifest is in the cache or it is the
    // app's own version.
    bool previousUsable = false;
    // The app's own version; empty when the app ships none.
    std::string builtIn;
};

struct ActivationPlan {
    // False when the records already say what the activation would write.
    bool write = false;
    // The version that becomes the previous one; empty: none.
    std::string previous;
    // Whether the previous record changes (to `previous`, or goes when that is empty).
    bool writePrevious = false;
};

// The records that make `version` active. The version before it is the one the active
// record names when that is usable; else the one the previous record names when it exists
// (a damaged active record names nothing new, so the previous one stays what it was); else
// the app's own version; never `version` itself and never a version that does not exist.
ActivationPlan PlanActivation(const CacheRecords& records, const KnownVersions& known, const std::string& version);

struct ActivationOutcome {
    // The records as they stand on the device afterwards.
    CacheRecords records;
    std::string error;
};

// Writes the plan's records as one durable change: the clean-up record first, then the
// previous record, then the active one. When the device cannot take them, they stay as
// they were (a crash during the renames leaves a prefix of them written, which names no
// less than before) and the records are read again.
ActivationOutcome WriteActivation(const CacheLayout& cache, const CacheRecords& before, const ActivationPlan& plan,
                                  const std::string& version);
// What the run knows once the records went from `before` to `after` for `plan`.
KnownVersions KnownAfter(const CacheRecords& before, const KnownVersions& known, const CacheRecords& after,
                         const ActivationPlan& plan, const std::string& version);

// The versions a clean-up keeps: the one in use and the one before it in this run, and
// every version a record names, so that nothing a record names goes before the records
// that replace it were written. Empty versions are left out; each appears once.
std::vector<std::string> VersionsToKeep(const CacheRecords& records, const std::string& inUse,
                                        const std::string& previous);

// The record of which content files may not have reached the disk ("files.sync"), one per
// cache for every part of the process that writes into it. Thread-safe; each call does
// its file work on the calling (background) thread.
class CacheSync {
public:
    static std::shared_ptr<CacheSync> For(const CacheLayout& cache);
    explicit CacheSync(CacheLayout cache) : cache_(std::move(cache)) {}

    struct Check {
        // Files that did not match their names and have been removed.
        int removed = 0;
        std::vector<std::string> warnings;
    };
    // Once per process and cache, at the set-up: unless the record says every file has
    // reached the disk, checks the files it names by their SHA-256 (every content file
    // when there is no record or it is damaged) and removes those that do not match, then
    // syncs the cache and records that.
    Check CheckEarlierRun();

    // Before a download writes its first file: records `names` as not on the disk yet.
    // Throws StorageError when the record cannot be written.
    void FilesBegin(const std::vector<std::string>& names);
    // After the download's last file, with how many arrived: once no download is left
    // writing, syncs the cache's file system and records that every file is on the disk.
    // A warning when that failed; empty when not.
    std::string FilesEnded(int arrived);

private:
    void Record(const SyncRecord& record);

    const CacheLayout cache_;
    std::mutex mutex_;
    // The record of an earlier run has been dealt with.
    bool checked_ = false;
    // What the record names as pending, and whether the device's record says just that.
    std::set<std::string> pending_;
    bool recorded_ = false;
    int writing_ = 0;
    // Files arrived since the last sync.
    bool owed_ = false;
    std::uint64_t begun_ = 0;
};

}  // namespace Platform::Packages::Detail
