#include "platform/files/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform::Files {

std::string Why(const std::filesystem::path& path, const char* what, int error) {
    return std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(error);
}

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "something else";
}

FileError NotRegular(const std::filesystem::path& path, const char* what, mode_t mode) {
    return FileError(
        std::string("cannot ") + what + " " + path.string() + ": it is " + KindOf(mode) + ", not a regular file", 0);
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool Descriptor::Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

std::optional<Descriptor> OpenRegularFile(const std::filesystem::path& path, int flags, mode_t mode, const char* what) {
    // O_NONBLOCK makes the open itself return at once whatever stands at the path: a FIFO
    // would otherwise wait for its other end, a device for its hardware.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT && !(flags & O_CREAT)) return std::nullopt;
        // A FIFO without a reader refuses a writer that does not wait (ENXIO), a folder
        // refuses every writer (EISDIR): say what stands there rather than the errno's words.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw NotRegular(path, what, info.st_mode);
        throw FileError(Why(path, what, error), error);
    }
    Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        throw FileError(Why(path, what, error), error);
    }
    if (!S_ISREG(info.st_mode)) throw NotRegular(path, what, info.st_mode);
    // Reads and writes of the regular file go as usual (some file systems would honour the flag).
    int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return file;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    auto file = OpenRegularFile(path, O_RDONLY);
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) {
        int error = errno;
        throw FileError(Why(path, "read", error), error);
    }
    auto tooLarge = [&](const char* how) {
        return FileError("cannot read " + path.string() + ": it " + how + " " + std::to_string(maxBytes) + " bytes", 0);
    };
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) throw tooLarge("is larger than");
    // Room for the size it has and one byte more, so that its end (or its growth) shows in
    // the same read.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > maxBytes) throw tooLarge("grew past");
            bytes.resize(std::min(done * 2, maxBytes + 1));
        }
        ssize_t got = ::read(file->get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            throw FileError(Why(path, "read", error), error);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done > maxBytes) throw tooLarge("grew past");
    bytes.resize(done);
    return bytes;
}

void CreateFolders(const std::filesystem::path& path, FolderAccess access) {
    const bool ownerOnly = access == FolderAccess::OwnerOnly;
    std::filesystem::path at;
    for (const auto& part : path) {
        if (part.empty()) continue;
        at /= part;
        if (::mkdir(at.c_str(), ownerOnly ? 0700 : 0777) == 0) {
            // The umask can only take bits away: the folder was never open to anyone else, and
            // now its owner has all of 0700 whatever the umask took.
            if (ownerOnly && ::chmod(at.c_str(), 0700) != 0) {
                int error = errno;
                throw FileError(Why(at, "create the folder", error), error);
            }
            continue;
        }
        int error = errno;
        // A folder that exists is all that is needed, whatever mkdir said of it (EEXIST, or
        // EACCES and EROFS on a folder above this user's).
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;
            error = ENOTDIR;
        }
        throw FileError(Why(path, "create the folder", error), error);
    }
}

FolderLock FolderLock::Take(const std::filesystem::path& lockFile) {
    auto file = OpenRegularFile(lockFile, O_RDWR | O_CREAT, 0600, "lock");
    int result = 0;
    do {
        result = ::flock(file->get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        int error = errno;
        if (error != EWOULDBLOCK) throw FileError(Why(lockFile, "lock", error), error);
        char text[32] = {};
        ssize_t got = ::pread(file->get(), text, sizeof text - 1, 0);
        long holder = 0;
        for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9' && holder < 100000000; ++i)
            holder = holder * 10 + (text[i] - '0');
        throw Held(lockFile.string() + " is locked by " +
                       (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")),
                   holder);
    }
    // Who holds it, for the message of whoever finds it taken. Best effort: the lock is what counts.
    auto text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(file->get(), 0) == 0) {
        [[maybe_unused]] auto wrote = ::pwrite(file->get(), text.data(), text.size(), 0);
    }
    return FolderLock(std::move(*file));
}

}  // namespace Platform::Files
