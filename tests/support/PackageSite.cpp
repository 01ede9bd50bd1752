/*
 * Turns in-memory files into signed packages. Each site generates one key on construction; Trust
 * writes its public half into an app and Build signs with it, so an app accepts packages only from
 * a site it was told to trust.
 */
#include "tests/support/PackageSite.h"

#include <fstream>

#include "platform/packages/Formats.h"
#include "tools/package_builder/Builder.h"

namespace TestSupport {

namespace fs = std::filesystem;

std::string PatternBytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2166136261u ^ static_cast<std::uint32_t>(seed * 16777619);
    for (auto& c : bytes) {
        // The unsigned state wraps at 32 bits, and the top byte is taken because the low bits of
        // such a generator repeat after short cycles.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

PackageSite::PackageSite(fs::path workDir)
    : workDir_(std::move(workDir)), key_(Platform::Packages::SigningKey::Generate()) {}

void PackageSite::Trust(const fs::path& appDir) const {
    Platform::Packages::TrustedKeys keys;
    keys.Add(key_.PublicKey(), "test");
    fs::create_directories(appDir / "Resources");
    std::ofstream(appDir / "Resources" / "package_keys.json") << keys.ToJson();
}

void PackageSite::Build(const std::string& package, const std::string& version, const PackageFiles& files,
                        const fs::path& out, const std::optional<fs::path>& builtInAppDir,
                        const std::string& locationRoot) const {
    auto assets = workDir_ / "assets" / (package + "-" + version);
    // Starts from an empty folder, so files of an earlier build with the same name and version do
    // not end up in this package.
    fs::remove_all(assets);
    fs::create_directories(assets);
    for (auto& [path, bytes] : files) {
        fs::create_directories((assets / path).parent_path());
        std::ofstream(assets / path, std::ios::binary) << bytes;
    }
    Tools::PackageBuilder::BuildOptions options;
    options.package = package;
    options.version = version;
    options.assets = assets;
    options.locationRoot = locationRoot;
    options.out = out;
    options.builtInAppDir = builtInAppDir;
    options.clean = true;
    Tools::PackageBuilder::Build(options, key_);
}

}  // namespace TestSupport
