#include "platform/device/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/DurableFile.h"

namespace Platform::Device {

namespace {

std::string Why(const std::filesystem::path& path, const char* what, int error) {
    return std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(error);
}

using Files::Descriptor;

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
    try {
        Files::WriteDurably(path, bytes);
    } catch (const Files::FileError& e) {
        throw DurableFileError(e.what());
    }
}

}  // namespace Platform::Device
