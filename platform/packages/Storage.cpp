/*
 * Gives the package code one error type for disk work. The read, write and folder functions
 * delegate to Files and rethrow its FileError as StorageError with the same errno, which
 * IsDeviceError can then classify. SyncFileSystemOf and FileSize call the system directly and
 * report failure through their return value instead of throwing. LoadBuiltInPackage builds on the
 * bounded read to go from a version file to the manifest it names.
 */
#include "platform/packages/Storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/DurableFile.h"

namespace Platform::Packages::Detail {

std::string ErrnoText(int error) { return std::strerror(error); }

// Expects an errno value. A StorageError made without one carries 0, which counts as no device
// error, as do codes not listed, such as ENOENT.
bool IsDeviceError(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EACCES:
        case EPERM:
        case EROFS:
        case EIO:
        case ENOTDIR:
        case EISDIR: return true;
        default: return false;
    }
}

std::optional<std::string> ReadFileIfExists(const std::filesystem::path& path, std::size_t maxBytes) {
    try {
        return Files::ReadRegularFile(path, maxBytes);
    } catch (const Files::FileError& e) {
        throw StorageError(e.what(), e.error());
    }
}

namespace {

template <class Write>
void Replace(const std::filesystem::path& path, std::string_view bytes, Write write) {
    try {
        write(path, bytes);
    } catch (const Files::FileError& e) {
        throw StorageError(e.what(), e.error());
    }
}

}  // namespace

void WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    Replace(path, bytes, [](const auto& p, auto b) { Files::WriteAtomically(p, b); });
}

void WriteFileDurably(const std::filesystem::path& path, std::string_view bytes) {
    Replace(path, bytes, [](const auto& p, auto b) { Files::WriteDurably(p, b); });
}

bool IsAtomicWriteLeftover(std::string_view fileName) {
    if (Files::IsWriteLeftover(fileName)) return true;
    // The form earlier shells wrote: "<name>.tmp<pid>-<counter>".
    constexpr std::string_view kEarlierMark = ".tmp";
    // The last mark counts, so a name that itself contains ".tmp" still works: "a.tmp.tmp12-3"
    // leaves the tail "12-3", split into "12" and "3".
    auto mark = fileName.rfind(kEarlierMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    auto tail = fileName.substr(mark + kEarlierMark.size());
    auto dash = tail.find('-');
    // Both sides of the dash must be non-empty, because all_of is true for an empty range and
    // "a.tmp-" would otherwise match.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == tail.size()) return false;
    auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
}

int SyncFileSystemOf(const std::filesystem::path& folder) {
    // Any descriptor on the file system will do for syncfs, so the folder is opened just for
    // reading; O_DIRECTORY makes a path that is not a folder fail here.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is saved before close, which may overwrite it.
    int error = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

void CreateFolders(const std::filesystem::path& path, Files::FolderAccess access) {
    try {
        Files::CreateFolders(path, access);
    } catch (const Files::FileError& e) {
        throw StorageError(e.what(), e.error());
    }
}

std::optional<std::int64_t> FileSize(const std::filesystem::path& path) {
    struct stat info {};
    // Any stat failure, not just a missing file, gives none. An empty file gives 0, so test the
    // optional rather than the number.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

std::optional<BuiltInPackage> LoadBuiltInPackage(const std::filesystem::path& root, const std::string& packageName) {
    auto versionText = ReadFileIfExists(root / VersionFileName(packageName), kMaxVersionFileBytes);
    // A missing version file means there is no built-in package. Once it exists, a missing
    // manifest is an error, thrown below.
    if (!versionText) return std::nullopt;
    BuiltInPackage package;
    package.root = root;
    package.version = ReadVersionFile(*versionText);
    // Needs the version read above, since it is part of the manifest's file name.
    auto manifestPath = root / ManifestFileName(packageName, package.version);
    auto text = ReadFileIfExists(manifestPath, kMaxManifestBytes);
    if (!text) throw StorageError("the app's files of " + packageName + " lack " + manifestPath.filename().string());
    // Files shipped inside the app are trusted as they are: no signature check.
    package.manifest = std::make_shared<Manifest>(ReadSealedManifest(*text, {packageName, package.version, nullptr}));
    return package;
}

}  // namespace Platform::Packages::Detail
