#pragma once
// Small files that must survive a crash of the program or of the machine whole: the
// desktop phone's stores and the package cache's records and manifests.
//
// A file is replaced through a temporary file beside it ("<name>.tmp-<pid>-<n>", readable
// by its owner only): the bytes go there, the temporary file is flushed to the disk,
// renamed over the target, and the folder is flushed, so that after any crash the target
// holds either the old bytes or the new ones, never a mix. A crash can leave the temporary
// file behind; IsWriteLeftover tells such names apart.

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files/Files.h"

namespace Platform::Files {

// One target of a durable write: its new bytes, or none to remove it.
struct FileChange {
    std::filesystem::path path;
    std::optional<std::string> bytes;
};

// Writes one file durably. Throws FileError; the target is left as it was then.
void WriteDurably(const std::filesystem::path& path, std::string_view bytes);

// Writes several files durably as one change: every new file is written and flushed
// first, and only once all are on the disk are they renamed over their targets (and the
// targets without bytes removed), in the order given; then the folders are flushed. A
// failure before the renames (a full disk, an unwritable folder) leaves every target as
// it was; a crash during the renames leaves a prefix of them done. Throws FileError.
void WriteDurably(std::span<const FileChange> changes);

// Replaces a file through a temporary name without flushing anything: readers see the
// old file or the new one, but after a crash of the machine the target may hold neither.
// For files whose readers check them (an index checked against its signed manifest); the
// file is readable by others as the umask allows.
void WriteAtomically(const std::filesystem::path& path, std::string_view bytes);

// Whether a file name is a temporary name of the writes above.
bool IsTemporaryName(std::string_view fileName);
// Whether it is the temporary name of a write that never ended: one made by another
// process (an earlier run that was killed or lost its power). The temporary files of
// this process belong to writes in flight.
bool IsWriteLeftover(std::string_view fileName);

// Removes the temporary files that interrupted writes of `path` left beside it (a kill or
// a power cut before the rename): those of this user whose writing process no longer runs.
// Nothing else is touched, whatever its name. For a file that other processes may write
// too (a ticket registry outside the data folder), unlike IsWriteLeftover. Call it when
// the file is opened, before this process writes it. Best effort: what cannot be removed
// stays.
void RemoveInterruptedWrites(const std::filesystem::path& path);

}  // namespace Platform::Files
