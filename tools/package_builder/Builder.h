#pragma once
// Builds a resource package from a folder of assets: the remote layout (what a static
// file server hosts below the package root of one version) and, when asked, the built-in
// layout inside an app. The same assets, version and key always give the same bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/packages/Crypto.h"

namespace Tools::PackageBuilder {

class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BuildOptions {
    std::string package;
    std::string version;
    // Every regular file below it is an asset ("*.meta" files and hidden files, whose names
    // begin with ".", are left out).
    std::filesystem::path assets;
    // An asset's location is this + "/" + its path below `assets` ("Assets/x/y.bytes").
    std::string locationRoot = "Assets";
    // The remote layout goes here.
    std::filesystem::path out;
    // When set, the built-in layout goes to <builtInAppDir>/BuildinFiles/<package>.
    std::optional<std::filesystem::path> builtInAppDir;
    // Remove from the output folders first every file a build writes there (content files,
    // the package's version file and manifests), so nothing of an earlier build stays;
    // anything else in them is kept. A clean refuses, before it removes anything, an output
    // folder that is, holds or lies inside the asset folder, or holds the private key or a
    // trusted-keys file (those of `trustedKeys`, and the app's own with `builtInAppDir`).
    bool clean = false;
    // The signing key's file and trusted-keys files, which a clean must keep.
    std::optional<std::filesystem::path> privateKey;
    std::vector<std::filesystem::path> trustedKeys;
};

struct BuildResult {
    std::size_t assets = 0;
    std::size_t files = 0;  // distinct contents
    std::int64_t bytes = 0;
};

BuildResult Build(const BuildOptions& options, const Platform::Packages::SigningKey& key);

// Reads a PEM private key file.
Platform::Packages::SigningKey ReadKey(const std::filesystem::path& path);

// Writes a new private key (owner-only permissions); refuses to replace a file unless
// `force`. When `trustedKeys` is given, adds the public key to that trusted-keys file
// (created when missing).
void GenerateKey(const std::filesystem::path& privateKey, const std::optional<std::filesystem::path>& trustedKeys,
                 const std::string& name, bool force);

// Adds the public key of `privateKey` to the trusted-keys file (created when missing).
void TrustKey(const std::filesystem::path& privateKey, const std::filesystem::path& trustedKeys,
              const std::string& name);

}  // namespace Tools::PackageBuilder
