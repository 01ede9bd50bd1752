#pragma once
// The package formats (FORMAT.md describes them for people): names, the manifest, its
// signed envelope, the version file and the trusted-keys resource. The manager and the
// package builder both read and write them through this file, so the two never disagree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packages/Crypto.h"

namespace Platform::Packages {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The extension of scene files: a scene's location is its path + this.
inline constexpr std::string_view kSceneFileExtension = ".scene.json";

// Folders of the default layouts: appDir/BuildinFiles/<package> inside the app,
// persistentData/Packages/<package> for the cache.
inline constexpr std::string_view kBuiltInFolder = "BuildinFiles";
inline constexpr std::string_view kCacheFolder = "Packages";
// The one version of an editor simulation.
inline constexpr std::string_view kSimulateVersion = "Simulate";

// Bounds on what is read from a server before it is trusted.
inline constexpr std::size_t kMaxVersionFileBytes = 256;
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxLocationBytes = 1024;

// Package names: 1 to 64 of A-Z a-z 0-9 _ -.
bool IsValidPackageName(std::string_view name);
// Versions: 1 to 64 of A-Z a-z 0-9 . _ + -, never "." or "..": they become parts of file
// names and URLs as they are.
bool IsValidVersion(std::string_view version);
// Content files are named by their SHA-256: 64 lower-case hex digits + ".bin".
bool IsContentFileName(std::string_view name);
std::string ContentFileName(std::string_view sha256Hex);
// "<package>.version" and "<package>_<version>.manifest", in every layout.
std::string VersionFileName(std::string_view package);
std::string ManifestFileName(std::string_view package, std::string_view version);

// Whether a file of an asset folder is an asset: ".meta" files (in any case) and hidden
// files (".gitkeep", ".DS_Store": names beginning with ".") belong to the tools around the
// assets.
bool IsAssetFile(const std::filesystem::path& path);

struct ManifestFile {
    std::string name;
    std::int64_t size = 0;
    std::string sha256;
    bool operator==(const ManifestFile&) const = default;
};

struct ManifestAsset {
    std::string location;
    std::string file;
    bool operator==(const ManifestAsset&) const = default;
};

class Manifest {
public:
    std::string package;
    std::string version;
    std::vector<ManifestFile> files;    // sorted by name, unique
    std::vector<ManifestAsset> assets;  // sorted by location, unique

    // Sorts the lists; throws FormatError when the content breaks a rule (a duplicate, an
    // asset whose file is not listed, a bad name).
    void Normalize();
    // Lookups in the sorted lists: for a normalized manifest (every one read is).
    const ManifestFile* FindFile(std::string_view name) const;
    const ManifestFile* FileOfLocation(std::string_view location) const;
    std::int64_t TotalBytes() const;
};

// The canonical JSON text of a manifest: the same manifest always gives the same bytes.
std::string WriteManifestJson(Manifest manifest);
// The same for a manifest that is already normalized (as every read one is), without
// copying it.
std::string CanonicalManifestText(const Manifest& manifest);
// Whether `text` is exactly that text, found without making it.
bool IsCanonicalManifestText(const Manifest& manifest, std::string_view text);
// Strict: exactly the members of the format, each of its type. Throws FormatError.
Manifest ReadManifestJson(std::string_view text);

// The signed envelope: a header naming the key and carrying the signature, then the
// manifest JSON. The signature covers the first header line and the body.
struct SealedManifest {
    std::string keyId;
    std::string signature;  // 64 raw bytes
    std::string body;       // the manifest JSON
};
std::string SealManifest(const Manifest& manifest, const SigningKey& key);
// Reads the envelope's structure (no signature check). Throws FormatError.
SealedManifest OpenSealedManifest(std::string_view text);
// The bytes a signature covers.
std::string SignedBytes(std::string_view body);

// Public keys trusted to sign manifests: the app's built-in resource "package_keys".
class TrustedKeys {
public:
    struct Key {
        std::string id;
        std::string publicKey;  // raw 32 bytes
        std::string name;
    };
    // {"keys": [{"name": "...", "public_key": "<base64>"}]}; throws FormatError.
    static TrustedKeys Parse(std::string_view json);
    std::string ToJson() const;
    void Add(std::string publicKey, std::string name);
    bool Empty() const { return keys_.empty(); }
    const std::vector<Key>& Keys() const { return keys_; }
    // Whether a trusted key of the envelope's key id made its signature.
    bool Verify(const SealedManifest& sealed) const;
    // The same for a key id, a signature and the bytes it covers (SignedBytes).
    bool VerifySigned(std::string_view keyId, std::string_view signature, std::string_view signedBytes) const;

private:
    std::vector<Key> keys_;
};

// The resource name of the trusted keys (Resources/package_keys.json in the app).
inline constexpr std::string_view kTrustedKeysResource = "package_keys";

struct ManifestCheck {
    std::string package;
    // The version the manifest must carry; any when empty.
    std::string version;
    // Keys that must have signed it; none for files shipped inside the app, which are
    // trusted as they are.
    const TrustedKeys* keys = nullptr;
};
// Opens, verifies and parses a sealed manifest. Throws FormatError with a text fit for
// the log when it is malformed, unsigned, wrongly signed, or for another package or version.
Manifest ReadSealedManifest(std::string_view text, const ManifestCheck& check);

// The compact index of a normalized manifest: its files and assets in a binary form that reads
// without parsing JSON ("<package>_<version>.index" beside the manifest in a cache). It is
// no proof of anything by itself: a reader trusts what it gives only once the canonical
// text of that manifest equals the verified signed body (IsCanonicalManifestText).
std::string WriteManifestIndex(const Manifest& manifest);
// Throws FormatError for bytes that are not a whole, sound index.
Manifest ReadManifestIndex(std::string_view bytes, std::string_view package, std::string_view version);
std::string ManifestIndexFileName(std::string_view package, std::string_view version);

// Opens a sealed manifest and checks its signature (as ReadSealedManifest does) without
// parsing or copying the body: the check overwrites a part of the header in `text`.
// Returns the body, a view into `text`. Throws FormatError.
std::string_view OpenVerifiedManifestInPlace(std::string& text, const ManifestCheck& check);
// Whether a parsed manifest is for the check's package and version; throws FormatError
// when not.
void ExpectManifestFor(const Manifest& manifest, const ManifestCheck& check);

// The version file: the version and an optional line end. Throws FormatError. The
// cache's version records ("active.version", "previous.version") are version files too.
std::string ReadVersionFile(std::string_view text);
std::string WriteVersionFile(std::string_view version);

// The cache's record of which content files may not have reached the disk yet
// ("files.sync"): either all have, or those named may not have.
struct SyncRecord {
    bool synced = false;
    std::vector<std::string> pending;  // content file names, sorted, each once
    bool operator==(const SyncRecord&) const = default;
};
inline constexpr std::size_t kMaxSyncRecordBytes = 32 * 1024 * 1024;
// Throws FormatError for anything but the record's exact form.
SyncRecord ReadSyncRecord(std::string_view text);
// Sorts the names and drops duplicates.
std::string WriteSyncRecord(SyncRecord record);

// The cache's record that a clean-up is due ("cleanup.due"): its presence is what counts.
std::string WriteCleanupRecord();

}  // namespace Platform::Packages
