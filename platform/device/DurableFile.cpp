#include "platform/device/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Platform::Device {

namespace {

std::string Why(const std::filesystem::path& path, const char* what, int error) {
    return std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(error);
}

// Closes the descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and says whether the close succeeded.
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw DurableFileError(Why(path, "read", errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw DurableFileError("cannot read " + path.string() + ": it is not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        throw DurableFileError("cannot read " + path.string() + ": it is larger than " + std::to_string(maxBytes) +
                               " bytes");
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw DurableFileError(Why(path, "read", errno));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > maxBytes) {
            throw DurableFileError("cannot read " + path.string() + ": it grew past " + std::to_string(maxBytes) +
                                   " bytes");
        }
    }
    return bytes;
}

void WriteDurably(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    auto temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) throw DurableFileError(Why(path, "write", errno));
    auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        throw DurableFileError(Why(path, "write", error));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) fail(wrote < 0 ? errno : EIO);
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(file.get()) != 0) fail(errno);
    if (!file.Close()) fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno);
    // The rename itself reaches the disk with the folder's entry.
    auto folder = path.parent_path();
    Descriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
}

}  // namespace Platform::Device
