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
    if (!in) throw BuildError("cannot read " + path.string() + ": " + std::strerror(errno));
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

// Whether the builder writes a file of this name into a layout of `package`: a content
// file, the package's version file or one of its manifests (an earlier build into the same
// folder may have had another version).
bool IsLayoutFileName(const std::string& name, const std::string& package) {
    if (IsContentFileName(name) || name == VersionFileName(package)) return true;
    const std::string prefix = package + "_", suffix = ".manifest";
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix) &&
           IsValidVersion(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// A clean takes from the folder only the files the builder writes there; whatever else it
// holds (notes, a key someone put there, folders) stays. Links go, never what they point at.
void PrepareFolder(const fs::path& folder, const std::string& package, bool clean) {
    std::error_code error;
    if (clean && fs::is_directory(folder, error)) {
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            const auto type = it->symlink_status(error).type();
            if (error) break;
            if (type == fs::file_type::directory || !IsLayoutFileName(it->path().filename().string(), package)) {
                continue;
            }
            std::error_code removal;
            if (!fs::remove(it->path(), removal) && removal) {
                throw BuildError("cannot remove " + it->path().string() + ": " + removal.message());
            }
        }
        if (error) throw BuildError("cannot list " + folder.string() + ": " + error.message());
    }
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder)) {
        throw BuildError("cannot create the folder " + folder.string() + ": " +
                         (error ? error.message() : std::string("a file of that name is in the way")));
    }
}

// What a path names once every link is followed, and where its last name lives (its
// folder resolved, the name kept): a link counts as both.
std::vector<fs::path> Places(const fs::path& path) {
    auto resolved = [&path](const fs::path& p) {
        std::error_code error;
        auto canonical = fs::weakly_canonical(p, error);
        if (error) throw BuildError("cannot resolve " + path.string() + ": " + error.message());
        if (!canonical.has_filename() && canonical.has_relative_path()) canonical = canonical.parent_path();
        return canonical;
    };
    std::error_code error;
    const auto absolute = fs::absolute(path, error);
    if (error) throw BuildError("cannot resolve " + path.string() + ": " + error.message());
    const auto target = resolved(absolute);
    const auto name = absolute.filename();
    if (name.empty() || name == "." || name == "..") return {target};
    const auto location = resolved(absolute.parent_path()) / name;
    if (location == target) return {target};
    return {target, location};
}

// Whether `inner` is `outer` or lies below it (whole components, so "out2" is not below
// "out").
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (a == inner.end() || *a != *b) return false;
    }
    return true;
}

bool AnyWithin(const std::vector<fs::path>& inner, const std::vector<fs::path>& outer) {
    for (auto& i : inner) {
        for (auto& o : outer) {
            if (IsWithin(i, o)) return true;
        }
    }
    return false;
}

// A clean must never take an input with it: the output folder may neither be the asset
// folder, hold it nor lie inside it, and may hold neither the private key nor a
// trusted-keys file. All of this is checked before anything is removed.
void CheckCleanFolder(const fs::path& folder, const BuildOptions& options, const std::vector<fs::path>& trustedKeys) {
    const auto out = Places(folder);
    const auto assets = Places(options.assets);
    auto refuse = [&](const std::string& why) {
        throw BuildError("--clean refuses the output folder " + folder.string() + ": " + why);
    };
    for (auto& place : out) {
        if (std::find(assets.begin(), assets.end(), place) != assets.end()) refuse("it is the asset folder");
    }
    if (AnyWithin(assets, out)) refuse("it holds the asset folder " + options.assets.string());
    if (AnyWithin(out, assets)) refuse("it lies inside the asset folder " + options.assets.string());
    if (options.privateKey && AnyWithin(Places(*options.privateKey), out)) {
        refuse("it holds the private key " + options.privateKey->string());
    }
    for (auto& keys : trustedKeys) {
        if (AnyWithin(Places(keys), out)) refuse("it holds the trusted-keys file " + keys.string());
    }
}

struct Asset {
    std::string location;
    fs::path source;
    FileDigest digest;
};

void WriteLayout(const fs::path& folder, const BuildOptions& options, const std::vector<Asset>& assets,
                 const std::string& sealed) {
    PrepareFolder(folder, options.package, options.clean);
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

fs::path BuiltInFolder(const BuildOptions& options) {
    return *options.builtInAppDir / kBuiltInFolder / options.package;
}

fs::path AppTrustedKeys(const fs::path& appDir) {
    return appDir / "Resources" / (std::string(kTrustedKeysResource) + ".json");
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
    if (options.clean) {
        auto trustedKeys = options.trustedKeys;
        if (options.builtInAppDir) trustedKeys.push_back(AppTrustedKeys(*options.builtInAppDir));
        CheckCleanFolder(options.out, options, trustedKeys);
        if (options.builtInAppDir) CheckCleanFolder(BuiltInFolder(options), options, trustedKeys);
    }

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
        WriteLayout(BuiltInFolder(options), options, assets, sealed);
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
