#pragma once
// Packages for tests, built with the package builder and signed with a key made for the
// test run; apps that trust that key.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/packages/Crypto.h"

namespace TestSupport {

using PackageFiles = std::map<std::string, std::string>;  // path below the asset folder -> bytes

// Bytes that differ per seed, so contents do not collide.
std::string PatternBytes(std::size_t size, int seed);

class PackageSite {
public:
    // Asset folders of the builds go below `workDir`.
    explicit PackageSite(std::filesystem::path workDir);

    // Writes the key's public half as the app's trusted keys (Resources/package_keys.json).
    void Trust(const std::filesystem::path& appDir) const;
    // The remote layout of the package into `out`, and when asked its built-in layout into
    // the app. Locations are `locationRoot` + "/" + the path.
    void Build(const std::string& package, const std::string& version, const PackageFiles& files,
               const std::filesystem::path& out,
               const std::optional<std::filesystem::path>& builtInAppDir = std::nullopt,
               const std::string& locationRoot = "Assets") const;
    const Platform::Packages::SigningKey& Key() const { return key_; }

private:
    std::filesystem::path workDir_;
    Platform::Packages::SigningKey key_;
};

}  // namespace TestSupport
