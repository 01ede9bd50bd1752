#include "platform/packages/Storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace Platform::Packages::Detail {

std::string ErrnoText(int error) { return std::strerror(error); }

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
constexpr std::string_view kTemporaryMark = ".tmp";
}

void WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    auto temporary = path;
    temporary += std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        int error = errno;
        throw StorageError("cannot write " + path.string() + ": " + ErrnoText(error), error);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            int error = wrote < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw StorageError("cannot write " + path.string() + ": " + ErrnoText(error), error);
        }
        done += static_cast<std::size_t>(wrote);
    }
    // No flush to the disk: what this writes (manifests, the active version) is checked
    // whenever it is read, so one torn by a power cut is refused and fetched again.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw StorageError("cannot write " + path.string() + ": " + ErrnoText(error), error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw StorageError("cannot write " + path.string() + ": " + ErrnoText(error), error);
    }
}

bool IsAtomicWriteLeftover(std::string_view fileName) {
    // "<name>.tmp<pid>-<counter>"
    auto mark = fileName.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    auto tail = fileName.substr(mark + kTemporaryMark.size());
    auto dash = tail.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == tail.size()) return false;
    auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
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
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

std::optional<BuiltInPackage> LoadBuiltInPackage(const std::filesystem::path& root, const std::string& packageName) {
    auto versionText = ReadFileIfExists(root / VersionFileName(packageName), kMaxVersionFileBytes);
    if (!versionText) return std::nullopt;
    BuiltInPackage package;
    package.root = root;
    package.version = ReadVersionFile(*versionText);
    auto manifestPath = root / ManifestFileName(packageName, package.version);
    auto text = ReadFileIfExists(manifestPath, kMaxManifestBytes);
    if (!text) throw StorageError("the app's files of " + packageName + " lack " + manifestPath.filename().string());
    // Files shipped inside the app are trusted as they are: no signature check.
    package.manifest = std::make_shared<Manifest>(ReadSealedManifest(*text, {packageName, package.version, nullptr}));
    return package;
}

}  // namespace Platform::Packages::Detail
