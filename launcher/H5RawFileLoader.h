#pragma once
// Raw files of the game's embedded H5 pages (a data configuration file and the contents
// of a "Hotfix" folder), downloaded on request from the resource server, in the version
// of the default resource package. Nothing is cached or stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task/Task.h"

namespace Quilar::Harrowmoss::Static {

class H5RawFileLoader {
public:
    H5RawFileLoader() = delete;

    // The resource server's root address and the version folder; none until the launch
    // sequence sets them from the update info. Read by every later load, without a lock
    // (main thread only).
    static inline std::optional<std::string> RemoteRoot;
    static inline std::optional<std::string> RemoteVersion;

    // The bytes of the raw file for `assetPath`, downloaded from
    // root/h5-raw/version/DataConfig.bytes for a path ending in "DataConfig.bytes" (letter
    // case ignored), else from root/h5-raw/version/Hotfix/<file name of the path>. The
    // file name is percent-encoded in the address (all but RFC 3986's unreserved and
    // sub-delimiter characters), so "#", "?", "%" or a space in it name that very file.
    // Fails with Platform::Engine::IoError when the route is not set ("H5 raw resource
    // route is missing: <path>", no request made) or the download fails ("Failed to load
    // H5 raw file: <path>, url=<address>"); with the HTTP client's error when it refuses
    // the address; with std::invalid_argument when there is no path. Any number may run
    // at once; each completes on the main thread.
    static Platform::Tasks::Task<std::vector<std::uint8_t>> LoadAsync(std::optional<std::string> assetPath);

private:
    static constexpr std::string_view RawRootName = "h5-raw";

    static std::string GetRelativePath(const std::string& assetPath);
    static std::string BuildRemoteUrl(std::string_view root, std::string_view version, std::string_view relativePath);
    static std::string BuildUrl(std::string_view root, std::string_view relativePath);
    static Platform::Tasks::Task<std::optional<std::vector<std::uint8_t>>> TryLoadAsync(std::string url);
};

}  // namespace Quilar::Harrowmoss::Static
