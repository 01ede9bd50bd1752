#include "platform/device/DurableFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files/Files.h"

namespace Platform::Device {

namespace {

namespace fs = std::filesystem;

// WriteDurably's temporary files are "<target>.tmp-<pid>-<n>": the writing process's id,
// and a count of its writes.
constexpr std::string_view kTemporaryMark = ".tmp-";

std::string Why(const std::filesystem::path& path, const char* what, int error) {
    return std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(error);
}

using Files::Descriptor;

// The process that wrote a temporary file, from what follows the mark ("<pid>-<n>").
std::optional<pid_t> WriterOf(std::string_view tail) {
    auto digits = [](std::string_view text, std::size_t most) {
        return !text.empty() && text.size() <= most &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    auto dash = tail.find('-');
    if (dash == std::string_view::npos || !digits(tail.substr(0, dash), 9) || !digits(tail.substr(dash + 1), 10)) {
        return std::nullopt;
    }
    pid_t pid = 0;
    for (char c : tail.substr(0, dash)) pid = pid * 10 + (c - '0');
    if (pid <= 0) return std::nullopt;
    return pid;
}

// Whether the writer of a temporary file may still be at it. This process writes a file
// only after it opened it, so a temporary file under its own id is an earlier process's
// (ids come round again, in a container from the same few on every start).
bool MayStillWrite(pid_t pid) {
    if (pid == ::getpid()) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    try {
        return Files::ReadRegularFile(path, maxBytes);
    } catch (const Files::FileError& e) {
        throw DurableFileError(e.what());
    }
}

void WriteDurably(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    auto temporary = path;
    temporary += std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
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

void RemoveInterruptedWrites(const std::filesystem::path& path) {
    const auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const auto prefix = path.filename().string() + std::string(kTemporaryMark);
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        auto writer = WriterOf(std::string_view(name).substr(prefix.size()));
        if (!writer || MayStillWrite(*writer)) continue;
        // Only a regular file of this user: whatever else bears such a name is not ours.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        ::unlink(it->path().c_str());
    }
}

}  // namespace Platform::Device
