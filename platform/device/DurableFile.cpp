/*
 * Passes reads and durable writes on to the Files functions and rethrows their FileError as
 * DurableFileError with the same message, so callers such as ReadDeviceSettings need to catch only
 * this module's type.
 */
#include "platform/device/DurableFile.h"

#include "platform/files/DurableFile.h"
#include "platform/files/Files.h"

namespace Platform::Device {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    try {
        return Files::ReadRegularFile(path, maxBytes);
    } catch (const Files::FileError& e) {
        throw DurableFileError(e.what());
    }
}

void WriteDurably(const std::filesystem::path& path, std::string_view bytes) {
    try {
        Files::WriteDurably(path, bytes);
    } catch (const Files::FileError& e) {
        throw DurableFileError(e.what());
    }
}

}  // namespace Platform::Device
