#include "platform/files/DurableFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <set>
#include <vector>

namespace Platform::Files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

fs::path TemporaryFor(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    auto temporary = path;
    temporary += std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return temporary;
}

// A new temporary file beside `path` holding `bytes`, flushed to the disk when asked.
fs::path WriteTemporary(const fs::path& path, std::string_view bytes, bool flush, mode_t mode) {
    auto temporary = TemporaryFor(path);
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.get() < 0) {
        int error = errno;
        throw FileError(Why(path, "write", error), error);
    }
    auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        throw FileError(Why(path, "write", error), error);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) fail(wrote < 0 ? errno : EIO);
        done += static_cast<std::size_t>(wrote);
    }
    if (flush && ::fsync(file.get()) != 0) fail(errno);
    if (!file.Close()) fail(errno);
    return temporary;
}

// A rename or a removal reaches the disk with the folder's entries. A folder that cannot
// be flushed changes nothing of what has been done: the files are in place either way.
void FlushFolder(const fs::path& folder) {
    Descriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
}

}  // namespace

void WriteDurably(const fs::path& path, std::string_view bytes) {
    FileChange change{path, std::string(bytes)};
    WriteDurably(std::span<const FileChange>(&change, 1));
}

void WriteDurably(std::span<const FileChange> changes) {
    std::vector<fs::path> temporaries(changes.size());
    auto discard = [&temporaries](std::size_t from) {
        for (auto i = from; i < temporaries.size(); ++i) {
            if (!temporaries[i].empty()) ::unlink(temporaries[i].c_str());
        }
    };
    try {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (changes[i].bytes) temporaries[i] = WriteTemporary(changes[i].path, *changes[i].bytes, true, 0600);
        }
    } catch (...) {
        discard(0);
        throw;
    }
    std::set<fs::path> folders;
    std::optional<FileError> failure;
    for (std::size_t i = 0; i < changes.size() && !failure; ++i) {
        const auto& path = changes[i].path;
        folders.insert(path.parent_path());
        if (changes[i].bytes) {
            if (::rename(temporaries[i].c_str(), path.c_str()) != 0) {
                int error = errno;
                failure.emplace(Why(path, "write", error), error);
                discard(i);
            }
            temporaries[i].clear();
            continue;
        }
        std::error_code error;
        fs::remove(path, error);
        if (error) {
            failure.emplace(Why(path, "remove", error.value()), error.value());
            discard(i);
        }
    }
    for (const auto& folder : folders) FlushFolder(folder);
    if (failure) throw *failure;
}

void WriteAtomically(const fs::path& path, std::string_view bytes) {
    auto temporary = WriteTemporary(path, bytes, false, 0644);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw FileError(Why(path, "write", error), error);
    }
}

namespace {

// The process id in a temporary name "<name>.tmp-<pid>-<counter>"; none for other names.
std::optional<long> TemporaryOwner(std::string_view fileName) {
    auto mark = fileName.rfind(kTemporaryMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    auto tail = fileName.substr(mark + kTemporaryMark.size());
    auto dash = tail.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == tail.size()) return std::nullopt;
    auto counter = tail.substr(dash + 1);
    if (!std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    long owner = 0;
    auto [end, error] = std::from_chars(tail.data(), tail.data() + dash, owner);
    if (error != std::errc() || end != tail.data() + dash || owner <= 0) return std::nullopt;
    return owner;
}

}  // namespace

bool IsTemporaryName(std::string_view fileName) { return TemporaryOwner(fileName).has_value(); }

bool IsWriteLeftover(std::string_view fileName) {
    auto owner = TemporaryOwner(fileName);
    return owner && *owner != static_cast<long>(::getpid());
}

namespace {

// Whether the writer of a temporary file may still be at it. This process writes a file
// only after it opened it, so a temporary file under its own id is an earlier process's
// (ids come round again, in a container from the same few on every start).
bool MayStillWrite(long pid) {
    if (pid == static_cast<long>(::getpid())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

void RemoveInterruptedWrites(const fs::path& path) {
    const auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const auto target = path.filename().string();
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const auto name = it->path().filename().string();
        // "<target>.tmp-<pid>-<n>", of this target and no other.
        auto writer = TemporaryOwner(name);
        if (!writer || name.rfind(kTemporaryMark) != target.size() || !name.starts_with(target)) continue;
        if (MayStillWrite(*writer)) continue;
        // Only a regular file of this user: whatever else bears such a name is not ours.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        ::unlink(it->path().c_str());
    }
}

}  // namespace Platform::Files
