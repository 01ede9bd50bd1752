#include "platform/packages/Formats.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/json/Ascii.h"

namespace Platform::Packages {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kManifestFormat = "quilar-package-manifest";
constexpr int kManifestFormatVersion = 1;
constexpr std::string_view kEnvelopeHeader = "quilar-sealed-manifest 1\n";
constexpr std::string_view kKeyPrefix = "key: ";
constexpr std::string_view kSignaturePrefix = "signature: ";
constexpr int kMaxJsonDepth = 8;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool IsLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), IsHexDigit);
}

bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Well-formed UTF-8 without control characters.
bool IsCleanUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        std::uint32_t value = 0;
        if ((c & 0xe0) == 0xc0) {
            extra = 1;
            value = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            value = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            value = value << 6 | (next & 0x3f);
        }
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (value < kMinimum[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

Json ParseJson(std::string_view text, const char* what) {
    // The formats are shallow; a deeper document is refused before it can cost anything.
    auto limit = [](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth) throw FormatError("nested too deeply");
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit);
    } catch (const FormatError& e) {
        throw FormatError(std::string(what) + " is not valid: " + e.what());
    } catch (const Json::exception& e) {
        throw FormatError(std::string(what) + " is not valid JSON: " + e.what());
    }
}

void ExpectMembers(const Json& object, std::initializer_list<std::string_view> names, const std::string& where) {
    if (!object.is_object()) throw FormatError(where + " must be a JSON object");
    if (object.size() != names.size()) throw FormatError(where + " must have exactly the members of the format");
    for (auto name : names) {
        if (!object.contains(name)) throw FormatError(where + " lacks \"" + std::string(name) + "\"");
    }
}

std::string TextMember(const Json& object, const char* name, const std::string& where) {
    const auto& value = object.at(name);
    if (!value.is_string()) throw FormatError(where + ": \"" + name + "\" must be a text");
    return value.get<std::string>();
}

}  // namespace

bool IsValidPackageName(std::string_view name) {
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](char c) { return IsAlnum(c) || c == '_' || c == '-'; });
}

bool IsValidVersion(std::string_view version) {
    if (version.empty() || version.size() > 64 || version == "." || version == "..") return false;
    return std::all_of(version.begin(), version.end(),
                       [](char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; });
}

bool IsContentFileName(std::string_view name) {
    return name.size() == 68 && name.substr(64) == ".bin" && IsLowerHex(name.substr(0, 64), 64);
}

bool IsAssetFile(const std::filesystem::path& path) {
    auto name = path.filename().string();
    if (name.empty() || name.front() == '.') return false;
    return !::Platform::Json::EqualsIgnoreAsciiCase(path.extension().string(), ".meta");
}

std::string ContentFileName(std::string_view sha256Hex) { return std::string(sha256Hex) + ".bin"; }

std::string VersionFileName(std::string_view package) { return std::string(package) + ".version"; }

std::string ManifestFileName(std::string_view package, std::string_view version) {
    return std::string(package) + "_" + std::string(version) + ".manifest";
}

// --- manifest ---

void Manifest::Normalize() {
    if (!IsValidPackageName(package)) throw FormatError("the manifest names an invalid package \"" + package + "\"");
    if (!IsValidVersion(version)) throw FormatError("the manifest names an invalid version \"" + version + "\"");
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.name < b.name; });
    std::sort(assets.begin(), assets.end(), [](auto& a, auto& b) { return a.location < b.location; });
    fileIndex_.clear();
    assetIndex_.clear();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        if (!IsLowerHex(file.sha256, 64)) throw FormatError("the manifest holds a file with an invalid SHA-256");
        if (file.name != ContentFileName(file.sha256)) {
            throw FormatError("the manifest's file " + file.name + " is not named by its content");
        }
        if (file.size < 0) throw FormatError("the manifest's file " + file.name + " has a negative size");
        if (!fileIndex_.emplace(file.name, i).second) throw FormatError("the manifest lists " + file.name + " twice");
    }
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const auto& asset = assets[i];
        if (asset.location.empty() || asset.location.size() > kMaxLocationBytes || !IsCleanUtf8(asset.location)) {
            throw FormatError("the manifest holds an invalid asset location");
        }
        if (!fileIndex_.count(asset.file)) {
            throw FormatError("the manifest's asset " + asset.location + " refers to a file it does not list");
        }
        if (!assetIndex_.emplace(asset.location, i).second) {
            throw FormatError("the manifest lists the asset " + asset.location + " twice");
        }
    }
}

const ManifestFile* Manifest::FindFile(std::string_view name) const {
    auto it = fileIndex_.find(std::string(name));
    return it == fileIndex_.end() ? nullptr : &files[it->second];
}

const ManifestFile* Manifest::FileOfLocation(std::string_view location) const {
    auto it = assetIndex_.find(std::string(location));
    return it == assetIndex_.end() ? nullptr : FindFile(assets[it->second].file);
}

std::int64_t Manifest::TotalBytes() const {
    std::int64_t total = 0;
    for (auto& file : files) total += file.size;
    return total;
}

std::string WriteManifestJson(Manifest manifest) {
    manifest.Normalize();
    // One entry per line: compact, and a new version diffs line by line against the old.
    std::string text = "{\"format\":" + Json(kManifestFormat).dump() +
                       ",\"format_version\":" + std::to_string(kManifestFormatVersion) +
                       ",\"package\":" + Json(manifest.package).dump() + ",\"version\":" + Json(manifest.version).dump() +
                       ",\n\"files\":[";
    const char* separator = "\n";
    for (auto& file : manifest.files) {
        text += separator;
        text += Json{{"name", file.name}, {"size", file.size}, {"sha256", file.sha256}}.dump();
        separator = ",\n";
    }
    text += "],\n\"assets\":[";
    separator = "\n";
    for (auto& asset : manifest.assets) {
        text += separator;
        text += Json{{"location", asset.location}, {"file", asset.file}}.dump();
        separator = ",\n";
    }
    text += "]}\n";
    return text;
}

Manifest ReadManifestJson(std::string_view text) {
    if (text.size() > kMaxManifestBytes) throw FormatError("the manifest is larger than the format allows");
    auto document = ParseJson(text, "the manifest");
    ExpectMembers(document, {"format", "format_version", "package", "version", "files", "assets"}, "the manifest");
    if (document["format"] != kManifestFormat) throw FormatError("the manifest is not a package manifest");
    const auto& formatVersion = document["format_version"];
    if (!formatVersion.is_number_integer() || formatVersion.get<std::int64_t>() != kManifestFormatVersion) {
        throw FormatError("the manifest's format version is not supported");
    }
    Manifest manifest;
    manifest.package = TextMember(document, "package", "the manifest");
    manifest.version = TextMember(document, "version", "the manifest");
    if (!document["files"].is_array() || !document["assets"].is_array()) {
        throw FormatError("the manifest's \"files\" and \"assets\" must be lists");
    }
    for (const auto& entry : document["files"]) {
        ExpectMembers(entry, {"name", "size", "sha256"}, "a manifest file");
        ManifestFile file;
        file.name = TextMember(entry, "name", "a manifest file");
        file.sha256 = TextMember(entry, "sha256", "a manifest file");
        const auto& size = entry["size"];
        if (size.type() != Json::value_t::number_unsigned && size.type() != Json::value_t::number_integer) {
            throw FormatError("a manifest file's \"size\" must be a whole number");
        }
        if (size.type() == Json::value_t::number_unsigned && size.get<std::uint64_t>() > (1ull << 53)) {
            throw FormatError("a manifest file's \"size\" is out of range");
        }
        file.size = size.get<std::int64_t>();
        manifest.files.push_back(std::move(file));
    }
    for (const auto& entry : document["assets"]) {
        ExpectMembers(entry, {"location", "file"}, "a manifest asset");
        manifest.assets.push_back({TextMember(entry, "location", "a manifest asset"),
                                   TextMember(entry, "file", "a manifest asset")});
    }
    manifest.Normalize();
    return manifest;
}

// --- envelope ---

std::string SignedBytes(std::string_view body) {
    std::string bytes(kEnvelopeHeader);
    bytes += body;
    return bytes;
}

std::string SealManifest(const Manifest& manifest, const SigningKey& key) {
    std::string body = WriteManifestJson(manifest);
    std::string text(kEnvelopeHeader);
    text += kKeyPrefix;
    text += PublicKeyId(key.PublicKey());
    text += "\n";
    text += kSignaturePrefix;
    text += Base64Encode(key.Sign(SignedBytes(body)));
    text += "\n\n";
    text += body;
    return text;
}

SealedManifest OpenSealedManifest(std::string_view text) {
    if (text.size() > kMaxManifestBytes) throw FormatError("the manifest is larger than the format allows");
    if (text.substr(0, kEnvelopeHeader.size()) != kEnvelopeHeader) {
        throw FormatError("the manifest is not signed (no sealed-manifest header)");
    }
    std::string_view rest = text.substr(kEnvelopeHeader.size());
    auto takeLine = [&rest]() -> std::optional<std::string_view> {
        auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        auto line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line;
    };
    auto keyLine = takeLine();
    auto signatureLine = takeLine();
    auto blank = takeLine();
    if (!keyLine || !signatureLine || !blank || !blank->empty() || keyLine->substr(0, kKeyPrefix.size()) != kKeyPrefix ||
        signatureLine->substr(0, kSignaturePrefix.size()) != kSignaturePrefix) {
        throw FormatError("the manifest's signature header is malformed");
    }
    SealedManifest sealed;
    sealed.keyId = std::string(keyLine->substr(kKeyPrefix.size()));
    if (!IsLowerHex(sealed.keyId, 16)) throw FormatError("the manifest's signature header names an invalid key id");
    auto signature = Base64Decode(signatureLine->substr(kSignaturePrefix.size()));
    if (!signature || signature->size() != kEd25519SignatureSize) {
        throw FormatError("the manifest's signature is malformed");
    }
    sealed.signature = std::move(*signature);
    sealed.body = std::string(rest);
    return sealed;
}

// --- trusted keys ---

TrustedKeys TrustedKeys::Parse(std::string_view json) {
    auto document = ParseJson(json, "the trusted package keys");
    ExpectMembers(document, {"keys"}, "the trusted package keys");
    if (!document["keys"].is_array()) throw FormatError("the trusted package keys: \"keys\" must be a list");
    TrustedKeys keys;
    for (const auto& entry : document["keys"]) {
        if (!entry.is_object() || !entry.contains("public_key")) {
            throw FormatError("the trusted package keys: every key needs a \"public_key\"");
        }
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            if (it.key() != "public_key" && it.key() != "name") {
                throw FormatError("the trusted package keys: unknown member \"" + it.key() + "\"");
            }
        }
        auto raw = Base64Decode(TextMember(entry, "public_key", "a trusted package key"));
        if (!raw || raw->size() != kEd25519PublicKeySize) {
            throw FormatError("the trusted package keys: a \"public_key\" is not a base64 Ed25519 public key");
        }
        std::string name = entry.contains("name") ? TextMember(entry, "name", "a trusted package key") : "";
        keys.Add(std::move(*raw), std::move(name));
    }
    return keys;
}

std::string TrustedKeys::ToJson() const {
    Json list = Json::array();
    for (auto& key : keys_) {
        Json entry = Json::object();
        if (!key.name.empty()) entry["name"] = key.name;
        entry["public_key"] = Base64Encode(key.publicKey);
        list.push_back(std::move(entry));
    }
    return Json{{"keys", std::move(list)}}.dump(2) + "\n";
}

void TrustedKeys::Add(std::string publicKey, std::string name) {
    auto id = PublicKeyId(publicKey);
    for (auto& key : keys_) {
        if (key.publicKey == publicKey) return;
    }
    keys_.push_back({std::move(id), std::move(publicKey), std::move(name)});
}

bool TrustedKeys::Verify(const SealedManifest& sealed) const {
    auto message = SignedBytes(sealed.body);
    for (auto& key : keys_) {
        if (key.id == sealed.keyId && VerifyEd25519(key.publicKey, message, sealed.signature)) return true;
    }
    return false;
}

Manifest ReadSealedManifest(std::string_view text, const ManifestCheck& check) {
    auto sealed = OpenSealedManifest(text);
    if (check.keys) {
        if (check.keys->Empty()) throw FormatError("no trusted package keys are installed, so no manifest can be accepted");
        if (!check.keys->Verify(sealed)) {
            throw FormatError("the manifest's signature is not valid for any trusted key (key " + sealed.keyId + ")");
        }
    }
    auto manifest = ReadManifestJson(sealed.body);
    if (manifest.package != check.package) {
        throw FormatError("the manifest is for the package " + manifest.package + ", not " + check.package);
    }
    if (!check.version.empty() && manifest.version != check.version) {
        throw FormatError("the manifest is for the version " + manifest.version + ", not " + check.version);
    }
    return manifest;
}

// --- version file ---

std::string ReadVersionFile(std::string_view text) {
    if (text.size() > kMaxVersionFileBytes) throw FormatError("the version file is larger than the format allows");
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    if (!IsValidVersion(text)) throw FormatError("the version file does not hold a valid version");
    return std::string(text);
}

std::string WriteVersionFile(std::string_view version) { return std::string(version) + "\n"; }

}  // namespace Platform::Packages
