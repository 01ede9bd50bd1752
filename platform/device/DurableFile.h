#pragma once
// Small files that must survive a crash of the program or of the machine whole: the
// desktop account SDK's store and the list of login tickets it issued.
//
// WriteDurably writes a temporary file beside the target (readable by its owner only),
// flushes it to the disk, renames it over the target and flushes the folder, so that
// after any crash the target holds either the old bytes or the new ones, never a mix.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform::Device {

class DurableFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file; none when it does not exist. Throws DurableFileError when it cannot be
// read, is not a regular file (a FIFO there is refused, never waited on) or is larger than
// `maxBytes`.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

// Throws DurableFileError; the target is left as it was then.
void WriteDurably(const std::filesystem::path& path, std::string_view bytes);

}  // namespace Platform::Device
