#pragma once
// The shell's own files on the disk, as every layer that keeps data opens them: the data
// folder's lock, its folders, and the regular files in them.
//
// Everything in the data folder was written by the shell, but anything can stand at one of
// its paths by the time the shell reads it again: a FIFO, a device, a socket, a folder.
// Opening one of those for reading can wait for ever (a FIFO waits for a writer), so every
// file of the data folder is opened here: without waiting, and only when it is a regular
// file. Whatever else stands there is refused with an error that names the path and what
// is there.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace Platform::Files {

class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, int error) : std::runtime_error(message), error_(error) {}
    // The errno behind the failure; 0 when the path holds something that is not a regular
    // file, or a file too large.
    int error() const { return error_; }

private:
    int error_;
};

// "cannot <what> <path>: <the system's reason for error>", the text of a FileError.
std::string Why(const std::filesystem::path& path, const char* what, int error);

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false (with errno set) when the close failed.
    bool Close();

private:
    int fd_;
};

// Opens the regular file at `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND, O_RDWR |
// O_CREAT, ...; O_CLOEXEC and O_NOCTTY are added) and, when `flags` create it, `mode`.
// Never waits: anything at `path` but a regular file (or a link to one) is refused with
// FileError. None when nothing is at `path` and `flags` do not create it. `what` is the
// verb of the error text ("read", "write").
std::optional<Descriptor> OpenRegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0600,
                                          const char* what = "read");

// The whole regular file at `path`; none when there is none. Throws FileError when it
// cannot be read, is not a regular file or is (or grows) larger than `maxBytes`.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

enum class FolderAccess {
    // The folders it creates are for the user alone (0700), whatever the umask: what the
    // shell keeps (accounts, sessions, the package cache) is nobody else's to read or change.
    OwnerOnly,
    // As the umask says: folders meant to be shared.
    FollowUmask,
};

// Creates the folder `path` and every missing folder above it; folders that exist are left
// as they are. Throws FileError naming the folder that could not be created.
void CreateFolders(const std::filesystem::path& path, FolderAccess access);

// A lock on a folder held for the life of this object: an advisory lock (flock) on a file in
// it, which the kernel drops whenever the process ends, however it ends, so a crashed holder
// never leaves the folder locked. Every process that uses the folder takes it first, so
// one process at a time uses the folder; processes that do not take it are not kept out.
class FolderLock {
public:
    // Another process holds the lock.
    class Held : public FileError {
    public:
        Held(const std::string& message, long holder) : FileError(message, 0), holder_(holder) {}
        // The process id the holder wrote into the lock file; 0 when unknown.
        long holder() const { return holder_; }

    private:
        long holder_;
    };

    // Takes the lock of the folder through its file `lockFile` (created when missing, for
    // the user only, and then holding this process's id). Throws Held when another process
    // holds it, leaving the file as it was, and FileError when the file cannot be used.
    static FolderLock Take(const std::filesystem::path& lockFile);

    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&&) noexcept = default;

private:
    explicit FolderLock(Descriptor file) : file_(std::move(file)) {}
    Descriptor file_;
};

}  // namespace Platform::Files
