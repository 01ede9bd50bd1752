/*
 * Keeps two kinds of bookkeeping for a package cache: which version is active, and which content
 * files may not be on the disk yet. For an activation, the records that were read are turned into
 * a plan, the plan is written, and what the run knows is then updated from the records as they
 * stand afterwards. The planning steps touch no files and work only on their arguments. For
 * content files, a download records its names as pending before it writes, and they are cleared
 * only after a sync that no other download overlapped. A run that dies in between leaves those
 * names for the next set-up to check by hash.
 */
#include "platform/packages/Records.h"

#include <algorithm>
#include <functional>
#include <map>
#include <system_error>

#include "platform/files/DurableFile.h"
#include "platform/packages/Background.h"

namespace Platform::Packages::Detail {

namespace fs = std::filesystem;

namespace {

// A missing file gives None, while one that cannot be read or parsed gives Damaged with an empty
// version. Callers rely on the difference: the app's own version may go unrecorded only when the
// active record is None.
VersionRecord ReadVersionRecord(const fs::path& path) {
    VersionRecord record;
    std::optional<std::string> text;
    try {
        text = ReadFileIfExists(path, kMaxVersionFileBytes);
    } catch (const std::exception& e) {
        record.kind = VersionRecord::Kind::Damaged;
        record.problem = e.what();
        return record;
    }
    if (!text) return record;
    try {
        record.version = ReadVersionFile(*text);
        record.kind = VersionRecord::Kind::Version;
    } catch (const std::exception& e) {
        record.kind = VersionRecord::Kind::Damaged;
        record.problem = e.what();
    }
    return record;
}

// The problem text is left out, so two damaged records count as the same whatever the reason.
bool SameRecord(const VersionRecord& a, const VersionRecord& b) { return a.kind == b.kind && a.version == b.version; }

}  // namespace

CacheRecords ReadCacheRecords(const CacheLayout& cache) {
    CacheRecords records;
    records.active = ReadVersionRecord(cache.ActiveVersionPath());
    records.previous = ReadVersionRecord(cache.PreviousVersionPath());
    // Whatever stands at its name counts: a clean-up that is due for nothing removes nothing
    // a record names.
    std::error_code error;
    // The link itself is looked at, not its target, so a dangling link counts as due. So does an
    // error other than absence, since a clean-up too many costs less than one forgotten.
    auto status = fs::symlink_status(cache.CleanupDuePath(), error);
    records.cleanupDue = error ? error != std::errc::no_such_file_or_directory : fs::exists(status);
    return records;
}

ActivationPlan PlanActivation(const CacheRecords& records, const KnownVersions& known, const std::string& version) {
    ActivationPlan plan;
    if (records.active.Names(version)) return plan;
    // The app's own version, used without any record: the next run starts on it alike.
    if (records.active.kind == VersionRecord::Kind::None && !known.builtIn.empty() && known.builtIn == version)
        return plan;
    plan.write = true;
    const std::string none;
    // In order of preference. With active 1.2 and previous 1.1, both usable, activating 1.3 makes
    // 1.2 the previous version. Going back to 1.1 also picks 1.2, so the two swap. If the active
    // record is damaged, activating 1.2 keeps 1.1.
    const std::string* candidates[] = {
        records.active.kind == VersionRecord::Kind::Version && known.activeUsable ? &records.active.version : &none,
        records.previous.kind == VersionRecord::Kind::Version && known.previousUsable ? &records.previous.version
                                                                                      : &none,
        &known.builtIn,
    };
    for (const auto* candidate : candidates) {
        if (!candidate->empty() && *candidate != version) {
            plan.previous = *candidate;
            break;
        }
    }
    // With no previous version, a record that exists, even a damaged one, has to go; otherwise it
    // is written only if it names something else.
    plan.writePrevious = plan.previous.empty() ? records.previous.kind != VersionRecord::Kind::None
                                               : !records.previous.Names(plan.previous);
    return plan;
}

ActivationOutcome WriteActivation(const CacheLayout& cache, const CacheRecords& before, const ActivationPlan& plan,
                                  const std::string& version) {
    std::vector<Files::FileChange> changes;
    // The order matters if only the first changes land. Were the active record written before the
    // previous one, going from 1.2 to 1.3 could stop with 1.3 active and 1.1 previous, and no
    // record would name 1.2.
    changes.push_back({cache.CleanupDuePath(), WriteCleanupRecord()});
    if (plan.writePrevious) {
        changes.push_back({cache.PreviousVersionPath(),
                           plan.previous.empty() ? std::nullopt : std::optional(WriteVersionFile(plan.previous))});
    }
    changes.push_back({cache.ActiveVersionPath(), WriteVersionFile(version)});
    ActivationOutcome outcome;
    try {
        Files::WriteDurably(changes);
        outcome.records = before;
        outcome.records.active = {VersionRecord::Kind::Version, version, {}};
        if (plan.writePrevious) {
            outcome.records.previous = plan.previous.empty()
                                           ? VersionRecord{}
                                           : VersionRecord{VersionRecord::Kind::Version, plan.previous, {}};
        }
        outcome.records.cleanupDue = true;
    } catch (const std::exception& e) {
        outcome.error = e.what();
        // Some changes may have landed, so neither the old records nor the planned ones can be
        // assumed.
        outcome.records = ReadCacheRecords(cache);
    }
    return outcome;
}

KnownVersions KnownAfter(const CacheRecords& before, const KnownVersions& known, const CacheRecords& after,
                         const ActivationPlan& plan, const std::string& version) {
    KnownVersions next = known;
    // A record naming the activated version is usable. An unchanged one keeps its earlier
    // standing, as after a write that failed outright; anything else counts as unusable.
    next.activeUsable = after.active.Names(version) || (SameRecord(after.active, before.active) && known.activeUsable);
    next.previousUsable = (!plan.previous.empty() && after.previous.Names(plan.previous)) ||
                          (SameRecord(after.previous, before.previous) && known.previousUsable);
    return next;
}

std::vector<std::string> VersionsToKeep(const CacheRecords& records, const std::string& inUse,
                                        const std::string& previous) {
    std::vector<std::string> keep;
    auto add = [&keep](const std::string& version) {
        if (!version.empty() && std::find(keep.begin(), keep.end(), version) == keep.end()) keep.push_back(version);
    };
    add(inUse);
    add(previous);
    if (records.active.kind == VersionRecord::Kind::Version) add(records.active.version);
    if (records.previous.kind == VersionRecord::Kind::Version) add(records.previous.version);
    return keep;
}

// --- the sync record ---

std::shared_ptr<CacheSync> CacheSync::For(const CacheLayout& cache) {
    // The lock covers lookup and creation, so two threads asking for the same root share one
    // object. The map holds weak references: the state lives as long as some caller keeps the
    // pointer.
    static std::mutex mutex;
    static std::map<fs::path, std::weak_ptr<CacheSync>> caches;
    std::lock_guard lock(mutex);
    std::erase_if(caches, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = caches[cache.root];
    auto sync = slot.lock();
    if (!sync) {
        sync = std::make_shared<CacheSync>(cache);
        slot = sync;
    }
    return sync;
}

// Call with mutex_ held. The flag drops before the write, so if that throws, the next FilesBegin
// writes the record again even when its names are already pending.
void CacheSync::Record(const SyncRecord& record) {
    recorded_ = false;
    WriteFileDurably(cache_.SyncRecordPath(), WriteSyncRecord(record));
    recorded_ = true;
}

CacheSync::Check CacheSync::CheckEarlierRun() {
    std::lock_guard lock(mutex_);
    Check check;
    if (checked_) return check;
    checked_ = true;
    const auto record = cache_.SyncRecordPath().filename().string();
    std::optional<std::string> text;
    bool everything = false;
    std::vector<std::string> names;
    try {
        text = ReadFileIfExists(cache_.SyncRecordPath(), kMaxSyncRecordBytes);
    } catch (const std::exception& e) {
        check.warnings.push_back("the cache's record " + record + " cannot be read (" + e.what() +
                                 "); every cached file is checked");
        everything = true;
    }
    if (text) {
        try {
            auto read = ReadSyncRecord(*text);
            if (read.synced) {
                // Nothing is pending in memory either, so the two agree.
                recorded_ = true;
                return check;
            }
            names = std::move(read.pending);
        } catch (const std::exception& e) {
            check.warnings.push_back("the cache's record " + record + " is damaged (" + e.what() +
                                     "); every cached file is checked");
            everything = true;
        }
    } else {
        // A cache of a shell that never synced its files.
        everything = true;
    }
    if (everything) {
        std::error_code error;
        for (auto it = fs::directory_iterator(cache_.FilesFolder(), error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            auto name = it->path().filename().string();
            if (IsContentFileName(name)) names.push_back(std::move(name));
        }
    }
    // Only what stands as a file can have been trusted.
    std::erase_if(names, [this](const std::string& name) { return !FileSize(cache_.FilePath(name)); });
    if (names.empty()) return check;

    // By their SHA-256, which their names are, in parts side by side.
    constexpr std::size_t kParts = 4;
    std::vector<std::vector<std::string>> bad(kParts);
    std::vector<std::function<void()>> parts;
    for (std::size_t part = 0; part < kParts; ++part) {
        // Each part takes every fourth name, so with ten names part 1 hashes 1, 5 and 9. Each
        // fills its own list, which needs no lock; the captured locals must outlive the join.
        parts.push_back([this, &names, &bad, part] {
            for (auto i = part; i < names.size(); i += kParts) {
                const auto& name = names[i];
                try {
                    if (DigestFile(cache_.FilePath(name)).sha256 == std::string_view(name).substr(0, 64)) continue;
                } catch (const std::system_error& e) {
                    // A file that vanished meanwhile needs no removal; one that fails to read for
                    // another reason is treated as a mismatch.
                    if (e.code() == std::errc::no_such_file_or_directory) continue;
                }
                bad[part].push_back(name);
            }
        });
    }
    ForkJoin(std::move(parts));
    for (const auto& part : bad) {
        for (const auto& name : part) {
            std::error_code ignored;
            if (fs::remove(cache_.FilePath(name), ignored)) ++check.removed;
        }
    }
    // What was read may have come from memory rather than from the disk.
    if (int error = SyncFileSystemOf(cache_.FilesFolder())) {
        check.warnings.push_back("the cache could not be synced to the disk (" + ErrnoText(error) +
                                 "); its files are checked again on the next start");
        // The record is left as it was, which is what makes the next start check again.
        return check;
    }
    try {
        Record({true, {}});
    } catch (const std::exception& e) {
        check.warnings.push_back("the cache could not record that its files are on the disk (" + std::string(e.what()) +
                                 "); they are checked again on the next start");
    }
    return check;
}

// Each call that returns must be matched by one FilesEnded; a call that throws has already taken
// itself out of the writing count.
void CacheSync::FilesBegin(const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    ++begun_;
    ++writing_;
    // Names the device already lists need no second write: with a and b pending, a download of a
    // alone returns here.
    if (recorded_ && std::all_of(names.begin(), names.end(), [this](const auto& n) { return pending_.count(n); }))
        return;
    pending_.insert(names.begin(), names.end());
    try {
        Record({false, {pending_.begin(), pending_.end()}});
    } catch (...) {
        --writing_;
        throw;
    }
}

std::string CacheSync::FilesEnded(int arrived) {
    std::unique_lock lock(mutex_);
    --writing_;
    if (arrived > 0) owed_ = true;
    // Nothing new to sync. The names stay pending, and a later check skips those that have no
    // file.
    if (!owed_) return {};
    // Downloads that are still writing record the sync at their own end.
    bool alone = writing_ == 0;
    // The sync runs unlocked so that other downloads can begin. The count of begun downloads
    // reveals one that both started and ended meanwhile, which the writing count alone would miss.
    auto begun = begun_;
    lock.unlock();
    int error = SyncFileSystemOf(cache_.FilesFolder());
    lock.lock();
    if (error) {
        return "the new files could not be synced to the disk (" + ErrnoText(error) + "); the next start checks them";
    }
    // If A ends while B still writes, A syncs but leaves the record and the debt. B then syncs and
    // records at its end, even if none of its own files arrived.
    if (!alone || begun_ != begun || writing_ > 0) return {};
    owed_ = false;
    pending_.clear();
    try {
        Record({true, {}});
    } catch (const std::exception& e) {
        return "the cache could not record that its new files are on the disk (" + std::string(e.what()) +
               "); the next start checks them";
    }
    return {};
}

}  // namespace Platform::Packages::Detail
