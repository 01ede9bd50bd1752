#include "tools/package_builder/Builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/packages/Formats.h"

namespace Tools::PackageBuilder {

using namespace Platform::Packages;
namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWhole(const fs::path& path, std::string_view bytes, mode_t mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw BuildError("cannot write " + path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            int error = errno;
            ::close(fd);
            throw BuildError("cannot write " + path.string() + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0) throw BuildError("cannot write " + path.string() + ": " + std::strerror(errno));
}

void PrepareFolder(const fs::path& folder, bool clean) {
    std::error_code error;
    if (clean && fs::exists(folder, error)) {
        for (auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    }
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder)) throw BuildError("cannot create the folder " + folder.string());
}

struct Asset {
    std::string location;
    fs::path source;
    FileDigest digest;
};

void WriteLayout(const fs::path& folder, const BuildOptions& options, const std::vector<Asset>& assets,
                 const std::string& sealed) {
    PrepareFolder(folder, options.clean);
    std::map<std::string, fs::path> contents;
    for (auto& asset : assets) contents.emplace(ContentFileName(asset.digest.sha256), asset.source);
    for (auto& [name, source] : contents) {
        std::error_code error;
        fs::copy_file(source, folder / name, fs::copy_options::overwrite_existing, error);
        if (error) throw BuildError("cannot copy " + source.string() + ": " + error.message());
    }
    WriteWhole(folder / ManifestFileName(options.package, options.version), sealed);
    WriteWhole(folder / VersionFileName(options.package), WriteVersionFile(options.version));
}

TrustedKeys ReadTrustedKeys(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return {};
    try {
        return TrustedKeys::Parse(ReadWhole(path));
    } catch (const FormatError& e) {
        throw BuildError(path.string() + ": " + e.what());
    }
}

}  // namespace

BuildResult Build(const BuildOptions& options, const SigningKey& key) {
    if (!IsValidPackageName(options.package)) throw BuildError("invalid package name \"" + options.package + "\"");
    if (!IsValidVersion(options.version)) throw BuildError("invalid version \"" + options.version + "\"");
    if (!fs::is_directory(options.assets))
        throw BuildError("the asset folder " + options.assets.string() + " does not exist");

    std::vector<Asset> assets;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(options.assets, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file() || !IsAssetFile(it->path())) continue;
        auto relative = fs::relative(it->path(), options.assets).generic_string();
        Asset asset;
        asset.location = options.locationRoot.empty() ? relative : options.locationRoot + "/" + relative;
        asset.source = it->path();
        try {
            asset.digest = DigestFile(it->path());
        } catch (const std::exception& e) {
            throw BuildError(e.what());
        }
        assets.push_back(std::move(asset));
    }
    if (error) throw BuildError("cannot list " + options.assets.string() + ": " + error.message());

    Manifest manifest;
    manifest.package = options.package;
    manifest.version = options.version;
    std::map<std::string, ManifestFile> files;
    for (auto& asset : assets) {
        auto name = ContentFileName(asset.digest.sha256);
        files.emplace(name, ManifestFile{name, asset.digest.size, asset.digest.sha256});
        manifest.assets.push_back({asset.location, name});
    }
    for (auto& [name, file] : files) manifest.files.push_back(file);
    std::string sealed;
    try {
        sealed = SealManifest(manifest, key);
    } catch (const FormatError& e) {
        throw BuildError(e.what());
    }

    WriteLayout(options.out, options, assets, sealed);
    if (options.builtInAppDir) {
        WriteLayout(*options.builtInAppDir / kBuiltInFolder / options.package, options, assets, sealed);
    }
    BuildResult result;
    result.assets = assets.size();
    result.files = files.size();
    for (auto& [name, file] : files) result.bytes += file.size;
    return result;
}

SigningKey ReadKey(const fs::path& path) {
    try {
        return SigningKey::FromPem(ReadWhole(path));
    } catch (const CryptoError& e) {
        throw BuildError(path.string() + ": " + e.what());
    }
}

void GenerateKey(const fs::path& privateKey, const std::optional<fs::path>& trustedKeys, const std::string& name,
                 bool force) {
    std::error_code error;
    if (!force && fs::exists(privateKey, error)) {
        throw BuildError(privateKey.string() + " exists; pass --force to replace it");
    }
    auto key = SigningKey::Generate();
    fs::remove(privateKey, error);
    WriteWhole(privateKey, key.ToPem(), 0600);
    if (trustedKeys) TrustKey(privateKey, *trustedKeys, name);
}

void TrustKey(const fs::path& privateKey, const fs::path& trustedKeys, const std::string& name) {
    auto key = ReadKey(privateKey);
    auto keys = ReadTrustedKeys(trustedKeys);
    keys.Add(key.PublicKey(), name);
    if (trustedKeys.has_parent_path()) fs::create_directories(trustedKeys.parent_path());
    WriteWhole(trustedKeys, keys.ToJson());
}

}  // namespace Tools::PackageBuilder
