#pragma once
// Files on the device: bounded reads, atomic writes, and the built-in, cache and editor
// layouts (FORMAT.md). Internal to the manager; these run on background threads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "platform/files/Files.h"
#include "platform/packages/Formats.h"

namespace Platform::Packages::Detail {

class StorageError : public std::runtime_error {
public:
    StorageError(const std::string& message, int error = 0) : std::runtime_error(message), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

std::string ErrnoText(int error);
// Errors of the device rather than of the data: a full disk, no permission, a read-only
// or failing file system. Retrying does not help with them.
bool IsDeviceError(int error);

// The whole file, refused when larger than `maxBytes` or not a regular file (never waited
// on: Files::OpenRegularFile); none when it does not exist.
std::optional<std::string> ReadFileIfExists(const std::filesystem::path& path, std::size_t maxBytes);
// Writes through a temporary name and renames, so readers see the old file or the new one
// (Files::WriteAtomically), for files that are checked whenever they are read.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);
// The same, durably: flushed to the disk before the rename, the folder after it
// (Files::WriteDurably), for what the cache's records name.
void WriteFileDurably(const std::filesystem::path& path, std::string_view bytes);
// Whether a file name is the temporary name of a write that never ended (an earlier run
// was killed during it), in the form of either writer or of the shell's earlier form.
bool IsAtomicWriteLeftover(std::string_view fileName);
// Flushes everything written to the file system that holds `folder` to the disk (one
// sync of the whole file system rather than one per file). The errno when it failed, 0
// when it did not.
int SyncFileSystemOf(const std::filesystem::path& folder);
// The cache's folders are its user's alone (Files::FolderAccess).
void CreateFolders(const std::filesystem::path& path, Files::FolderAccess access = Files::FolderAccess::OwnerOnly);
// Size of a regular file; none when there is none.
std::optional<std::int64_t> FileSize(const std::filesystem::path& path);

using ManifestPtr = std::shared_ptr<const Manifest>;

struct BuiltInPackage {
    std::filesystem::path root;
    std::string version;
    ManifestPtr manifest;
};
// The package shipped inside the app at `root`; none when the app ships none. Throws
// FormatError or StorageError when what it ships is broken.
std::optional<BuiltInPackage> LoadBuiltInPackage(const std::filesystem::path& root, const std::string& packageName);

struct CacheLayout {
    std::filesystem::path root;
    std::filesystem::path FilesFolder() const { return root / "files"; }
    std::filesystem::path ManifestsFolder() const { return root / "manifests"; }
    std::filesystem::path FilePath(const std::string& name) const { return FilesFolder() / name; }
    std::filesystem::path PartPath(const std::string& name) const { return FilesFolder() / (name + ".part"); }
    std::filesystem::path ResumePath(const std::string& name) const { return FilesFolder() / (name + ".resume"); }
    std::filesystem::path ManifestPath(const std::string& package, const std::string& version) const {
        return ManifestsFolder() / ManifestFileName(package, version);
    }
    std::filesystem::path IndexPath(const std::string& package, const std::string& version) const {
        return ManifestsFolder() / ManifestIndexFileName(package, version);
    }
    std::filesystem::path ActiveVersionPath() const { return root / "active.version"; }
    // The version active before the active one: its files stay for a server that rolls
    // back one version.
    std::filesystem::path PreviousVersionPath() const { return root / "previous.version"; }
    // There while the records have changed and no clean-up has ended since.
    std::filesystem::path CleanupDuePath() const { return root / "cleanup.due"; }
    // Which content files may not have reached the disk yet.
    std::filesystem::path SyncRecordPath() const { return root / "files.sync"; }
};

// The record of an editor simulation build: each asset location and its file.
struct SimulateRecord {
    std::string package;
    std::filesystem::path assetRoot;
    std::unordered_map<std::string, std::filesystem::path> files;  // location -> absolute path
};
SimulateRecord ReadSimulateRecord(const std::filesystem::path& packageRoot, const std::string& packageName);

// A test's view into the cache's clean-up: called on its background thread before it
// removes each file (to hold it there, or to end the process half-way). None by default.
void SetCleanupRemovalHook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace Platform::Packages::Detail
