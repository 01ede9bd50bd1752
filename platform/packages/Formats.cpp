/*
 * Turns manifests, their signed envelopes, the binary manifest index, key lists, version files and
 * sync records into bytes and back, and holds the naming rules they share. A sealed manifest is
 * taken apart into key id, signature and body; the signature is checked against the signed bytes,
 * then the body is parsed and normalized. Normalize leaves files and assets sorted, which the
 * lookups, the canonical text and the index all rely on. The index stores the same content by
 * position, so that reading it back needs no JSON, and its reader repeats the order checks.
 * Readers refuse whatever breaks a format with a FormatError instead of repairing it.
 */
#include "platform/packages/Formats.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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
// A manifest needs three levels (the document, a list, an entry), so this leaves room without
// letting nesting grow with the input.
constexpr int kMaxJsonDepth = 8;

// Uppercase digits are refused on purpose of the format: hashes are compared as text and give
// files their names, so one hash must have one spelling.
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
        // The lead byte gives the number of continuation bytes and the first bits of the code
        // point. For E2 82 AC, extra is 2 and value starts as 2; the two following bytes make it
        // 0x82 and then 0x20AC.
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
        // The last continuation byte sits at i + extra and must still be inside the text. A
        // three-byte character that ends a text of three bytes passes, since 0 + 2 is below 3; cut
        // by one byte it is refused before the loop reads past the end.
        if (i + extra >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            value = value << 6 | (next & 0x3f);
        }
        // The smallest code point that needs each length, indexed by extra. It refuses overlong
        // forms: C0 AF decodes to 0x2F, which is below 0x80 and belongs in one byte. Surrogates
        // and values above 0x10FFFF are no characters and are refused as well.
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (value < kMinimum[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

Json ParseJson(std::string_view text, const char* what) {
    // The formats are shallow; a deeper document is refused before it can cost anything.
    auto limit = [](int depth, Json::parse_event_t, Json&) {
        // Throwing leaves the parser at once; returning false would merely drop the value and let
        // parsing go on. The FormatError is caught below and thrown again with the name of the
        // document in front.
        if (depth > kMaxJsonDepth) throw FormatError("nested too deeply");
        return true;
    };
    // The library's lexer takes a NUL byte for the end of the input, which would leave
    // whatever follows one unread; JSON has no place for a raw NUL.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        throw FormatError(std::string(what) + " is not valid JSON: a NUL byte at byte " + std::to_string(nul));
    }
    try {
        return Json::parse(text.begin(), text.end(), limit);
    } catch (const FormatError& e) {
        throw FormatError(std::string(what) + " is not valid: " + e.what());
    } catch (const Json::exception& e) {
        throw FormatError(std::string(what) + " is not valid JSON: " + e.what());
    }
}

// Equal counts plus the presence of every expected name mean that no other member is there,
// provided the names passed in are distinct. An unknown member is thus an error rather than
// something silently ignored, and adding a member to a format means changing its version.
void ExpectMembers(const Json& object, std::initializer_list<std::string_view> names, const std::string& where) {
    if (!object.is_object()) throw FormatError(where + " must be a JSON object");
    if (object.size() != names.size()) throw FormatError(where + " must have exactly the members of the format");
    for (auto name : names) {
        if (!object.contains(name)) throw FormatError(where + " lacks \"" + std::string(name) + "\"");
    }
}

// Expects the member to exist, which callers settle first through ExpectMembers or contains;
// otherwise at() would throw the JSON library's own exception instead of a FormatError.
std::string TextMember(const Json& object, const char* name, const std::string& where) {
    const auto& value = object.at(name);
    if (!value.is_string()) throw FormatError(where + ": \"" + name + "\" must be a text");
    return value.get<std::string>();
}

}  // namespace

// The name becomes part of file names, so the allowed characters leave out dots and path
// separators.
bool IsValidPackageName(std::string_view name) {
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](char c) { return IsAlnum(c) || c == '_' || c == '-'; });
}

// A version also goes into file names. Dots are allowed here, which is why the two names that mean
// a directory are refused separately; path separators fail the character test.
bool IsValidVersion(std::string_view version) {
    if (version.empty() || version.size() > 64 || version == "." || version == "..") return false;
    return std::all_of(version.begin(), version.end(),
                       [](char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; });
}

bool IsContentFileName(std::string_view name) {
    // 64 hex digits and the four characters of ".bin" make 68. The length is tested first, so both
    // substr calls stay within the name.
    return name.size() == 68 && name.substr(64) == ".bin" && IsLowerHex(name.substr(0, 64), 64);
}

// Looks at the path's text alone and does not touch the disk. Names that begin with a dot are left
// out, and so are ".meta" files in any case, such as "hero.png.META".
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
    // Both names are checked before anything else because the messages and file names made later
    // are built from them.
    if (!IsValidPackageName(package)) throw FormatError("the manifest names an invalid package \"" + package + "\"");
    if (!IsValidVersion(version)) throw FormatError("the manifest names an invalid version \"" + version + "\"");
    // A manifest read back is in order already; checking is cheaper than sorting.
    auto byName = [](const ManifestFile& a, const ManifestFile& b) { return a.name < b.name; };
    // Locations are ordered by their bytes, the same comparison that FileOfLocation searches with
    // and ReadManifestIndex checks. Changing the order in one place would break the others.
    auto byLocation = [](const ManifestAsset& a, const ManifestAsset& b) { return a.location < b.location; };
    if (!std::is_sorted(files.begin(), files.end(), byName)) std::sort(files.begin(), files.end(), byName);
    if (!std::is_sorted(assets.begin(), assets.end(), byLocation)) std::sort(assets.begin(), assets.end(), byLocation);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        if (!IsLowerHex(file.sha256, 64)) throw FormatError("the manifest holds a file with an invalid SHA-256");
        // Together the three tests say that the name is exactly the hash followed by ".bin",
        // without building that string for each file. They depend on the hash having been found to
        // be 64 digits long just before.
        if (file.name.size() != 68 || !file.name.starts_with(file.sha256) || !file.name.ends_with(".bin")) {
            throw FormatError("the manifest's file " + file.name + " is not named by its content");
        }
        if (file.size < 0) throw FormatError("the manifest's file " + file.name + " has a negative size");
        // Sorting has put equal names next to each other, so comparing with the previous entry
        // finds every duplicate.
        if (i > 0 && files[i - 1].name == file.name) throw FormatError("the manifest lists " + file.name + " twice");
    }
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const auto& asset = assets[i];
        if (asset.location.empty() || asset.location.size() > kMaxLocationBytes || !IsCleanUtf8(asset.location)) {
            throw FormatError("the manifest holds an invalid asset location");
        }
        // FindFile searches by halves, so this check works only after the files have been sorted
        // above.
        if (!FindFile(asset.file)) {
            throw FormatError("the manifest's asset " + asset.location + " refers to a file it does not list");
        }
        if (i > 0 && assets[i - 1].location == asset.location) {
            throw FormatError("the manifest lists the asset " + asset.location + " twice");
        }
    }
}

// Needs the files in name order, as Normalize or ReadManifestIndex leaves them; on an unsorted
// list an existing file may be missed. The pointer goes into the files vector and is lost when
// that vector grows or is replaced.
const ManifestFile* Manifest::FindFile(std::string_view name) const {
    auto it = std::lower_bound(files.begin(), files.end(), name,
                               [](const ManifestFile& file, std::string_view key) { return file.name < key; });
    return it != files.end() && it->name == name ? &*it : nullptr;
}

// Needs both lists in order: one search finds the asset, a second finds its file. A null result
// means that no asset has this location, or that its file is not listed, which a normalized
// manifest rules out.
const ManifestFile* Manifest::FileOfLocation(std::string_view location) const {
    auto it = std::lower_bound(assets.begin(), assets.end(), location,
                               [](const ManifestAsset& asset, std::string_view key) { return asset.location < key; });
    return it != assets.end() && it->location == location ? FindFile(it->file) : nullptr;
}

std::int64_t Manifest::TotalBytes() const {
    std::int64_t total = 0;
    for (auto& file : files) total += file.size;
    return total;
}

namespace {

// Makes a manifest's canonical text into a buffer sized beforehand, in one pass.
class TextWriter {
public:
    // The write position points into text_, so the buffer must not be reallocated while writing.
    // Put and PutChar do not check for room: the capacity has to be an upper bound of all that is
    // put, as CanonicalManifestText computes it.
    explicit TextWriter(std::size_t capacity) : text_(capacity, '\0'), at_(text_.data()) {}
    void Put(std::string_view piece) {
        std::memcpy(at_, piece.data(), piece.size());
        at_ += piece.size();
    }
    void PutChar(char c) { *at_++ = c; }
    // Cuts the unused rest of the buffer off and hands the text over. The writer is spent
    // afterwards, as its position no longer belongs to a buffer it owns.
    std::string Take() {
        text_.resize(static_cast<std::size_t>(at_ - text_.data()));
        return std::move(text_);
    }

private:
    std::string text_;
    char* at_;
};

// Compares a text with a manifest's canonical text as it would be made, without making it:
// a start of a large package matches its index against the signed body this way.
class TextMatcher {
public:
    explicit TextMatcher(std::string_view expected) : expected_(expected) {}
    void Put(std::string_view piece) {
        // The position does not pass the end of the expected text, so the subtraction cannot wrap,
        // and a piece longer than what is left counts as a difference. After the first difference
        // the remaining pieces are skipped cheaply.
        if (!same_ || expected_.size() - at_ < piece.size() || expected_.compare(at_, piece.size(), piece) != 0) {
            same_ = false;
            return;
        }
        at_ += piece.size();
    }
    void PutChar(char c) {
        if (!same_ || at_ == expected_.size() || expected_[at_] != c) {
            same_ = false;
            return;
        }
        ++at_;
    }
    // The position must have reached the end too; otherwise a text with extra bytes after the
    // manifest would count as equal.
    bool Matched() const { return same_ && at_ == expected_.size(); }

private:
    std::string_view expected_;
    std::size_t at_ = 0;
    bool same_ = true;
};

// A JSON string of a text the manifest rules allow (clean UTF-8, no control characters):
// only quotes and backslashes need escaping, as the JSON library writes them.
template <class Out>
void PutString(Out& out, std::string_view value) {
    out.PutChar('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '"' && value[i] != '\\') continue;
        out.Put(value.substr(run, i - run));
        out.PutChar('\\');
        // The next run starts at the quote or backslash itself, so that character is copied with
        // the text after it. For a"b, the pieces put are a, a backslash, and then "b.
        run = i;
    }
    out.Put(value.substr(run));
    out.PutChar('"');
}

template <class Out>
void PutNumber(Out& out, std::int64_t value) {
    // The longest 64-bit value, the most negative one, takes 20 characters, so to_chars cannot run
    // out of room and its error code needs no look.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.Put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// These pieces have names because CanonicalManifestText adds up their sizes: text put per entry
// has to be counted there as well.
constexpr std::string_view kFileStart = "{\"name\":", kFileSize = ",\"size\":", kFileHash = ",\"sha256\":";
constexpr std::string_view kAssetStart = "{\"location\":", kAssetFile = ",\"file\":";

template <class Out>
void PutManifest(Out& out, const Manifest& manifest) {
    // One entry per line: compact, and a new version diffs line by line against the old.
    out.Put("{\"format\":");
    PutString(out, kManifestFormat);
    out.Put(",\"format_version\":");
    PutNumber(out, kManifestFormatVersion);
    out.Put(",\"package\":");
    PutString(out, manifest.package);
    out.Put(",\"version\":");
    PutString(out, manifest.version);
    out.Put(",\n\"files\":[");
    // The separator goes before an entry: a plain line break before the first, a comma and a line
    // break before the others. No comma trails the last entry, and an empty list comes out as []
    // on one line.
    std::string_view separator = "\n";
    for (const auto& file : manifest.files) {
        out.Put(separator);
        out.Put(kFileStart);
        PutString(out, file.name);
        out.Put(kFileSize);
        PutNumber(out, file.size);
        out.Put(kFileHash);
        PutString(out, file.sha256);
        out.PutChar('}');
        separator = ",\n";
    }
    out.Put("],\n\"assets\":[");
    separator = "\n";
    for (const auto& asset : manifest.assets) {
        out.Put(separator);
        out.Put(kAssetStart);
        PutString(out, asset.location);
        out.Put(kAssetFile);
        PutString(out, asset.file);
        out.PutChar('}');
        separator = ",\n";
    }
    out.Put("]}\n");
}

// An upper bound of a string's JSON form.
std::size_t StringBound(std::string_view value) { return 2 * value.size() + 2; }

}  // namespace

std::string CanonicalManifestText(const Manifest& manifest) {
    // The fixed text around the two lists, the one-digit format version included, comes to 78
    // bytes, so 160 leaves room to spare. In an entry, 24 covers the digits of the size and 3
    // covers the separator of at most two characters and the closing brace. Any text added to
    // PutManifest must still fit, since TextWriter does not check.
    std::size_t bound =
        160 + StringBound(manifest.package) + StringBound(manifest.version) + StringBound(kManifestFormat);
    for (const auto& file : manifest.files) {
        bound += kFileStart.size() + kFileSize.size() + kFileHash.size() + StringBound(file.name) +
                 StringBound(file.sha256) + 24 + 3;
    }
    for (const auto& asset : manifest.assets) {
        bound += kAssetStart.size() + kAssetFile.size() + StringBound(asset.location) + StringBound(asset.file) + 3;
    }
    TextWriter out(bound);
    PutManifest(out, manifest);
    return out.Take();
}

// Runs the same PutManifest as the writer, so the two cannot drift apart. A JSON text with the
// same meaning but other spacing, member order or escapes does not match.
bool IsCanonicalManifestText(const Manifest& manifest, std::string_view text) {
    TextMatcher matcher(text);
    PutManifest(matcher, manifest);
    return matcher.Matched();
}

std::string WriteManifestJson(Manifest manifest) {
    // Works on the parameter's own copy, so the caller's manifest keeps its order.
    // CanonicalManifestText does not sort, and without this step equal contents could give
    // different texts and so different signatures.
    manifest.Normalize();
    return CanonicalManifestText(manifest);
}

Manifest ReadManifestJson(std::string_view text) {
    // The size is looked at before parsing, so an oversized text costs no more than this
    // comparison.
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
        // The parser stores a whole number as unsigned when it has no minus sign and as signed
        // when it has one, so both types are let in. A value such as 5.0 is a floating-point
        // number and is refused.
        if (size.type() != Json::value_t::number_unsigned && size.type() != Json::value_t::number_integer) {
            throw FormatError("a manifest file's \"size\" must be a whole number");
        }
        // Tested on the unsigned value, before the conversion below could turn a very large number
        // into a negative one. Negative sizes pass here and are refused by Normalize.
        if (size.type() == Json::value_t::number_unsigned && size.get<std::uint64_t>() > (1ull << 53)) {
            throw FormatError("a manifest file's \"size\" is out of range");
        }
        file.size = size.get<std::int64_t>();
        manifest.files.push_back(std::move(file));
    }
    for (const auto& entry : document["assets"]) {
        ExpectMembers(entry, {"location", "file"}, "a manifest asset");
        manifest.assets.push_back(
            {TextMember(entry, "location", "a manifest asset"), TextMember(entry, "file", "a manifest asset")});
    }
    // Order, duplicates, names, hashes and the links from assets to files are all checked here;
    // the loops above look at the shape of the JSON and the upper limit of the sizes.
    manifest.Normalize();
    return manifest;
}

// --- envelope ---

std::string SignedBytes(std::string_view body) {
    // The header line is signed along with the body, so a signature is bound to this envelope
    // format and its version. The key and signature lines are not part of the signed bytes.
    std::string bytes(kEnvelopeHeader);
    bytes += body;
    return bytes;
}

std::string SealManifest(const Manifest& manifest, const SigningKey& key) {
    // The text signed and the text written after the header must be the same bytes, so the body is
    // made once and used for both.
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

namespace {

// The envelope's header: the key, the signature, and where the body begins.
struct EnvelopeHeader {
    std::string keyId;
    std::string signature;
    std::size_t bodyAt = 0;
};

EnvelopeHeader ReadEnvelopeHeader(std::string_view text) {
    if (text.size() > kMaxManifestBytes) throw FormatError("the manifest is larger than the format allows");
    // substr shortens its count to what is there, so a text shorter than the header compares
    // unequal instead of throwing.
    if (text.substr(0, kEnvelopeHeader.size()) != kEnvelopeHeader) {
        throw FormatError("the manifest is not signed (no sealed-manifest header)");
    }
    std::string_view rest = text.substr(kEnvelopeHeader.size());
    // Takes the text up to the next line break and moves past it. A line without a break yields
    // nothing, so a header cut short is told from an empty line.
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
    // The third line must be wholly empty. A header with CRLF line ends is refused, because its
    // blank line would hold a carriage return.
    if (!keyLine || !signatureLine || !blank || !blank->empty() ||
        keyLine->substr(0, kKeyPrefix.size()) != kKeyPrefix ||
        signatureLine->substr(0, kSignaturePrefix.size()) != kSignaturePrefix) {
        throw FormatError("the manifest's signature header is malformed");
    }
    EnvelopeHeader header;
    header.keyId = std::string(keyLine->substr(kKeyPrefix.size()));
    if (!IsLowerHex(header.keyId, 16)) throw FormatError("the manifest's signature header names an invalid key id");
    auto signature = Base64Decode(signatureLine->substr(kSignaturePrefix.size()));
    if (!signature || signature->size() != kEd25519SignatureSize) {
        throw FormatError("the manifest's signature is malformed");
    }
    header.signature = std::move(*signature);
    // The rest is the tail of the text, so the difference in length is the offset of the body.
    // With a padded signature of 88 characters, the lines take 25, 22, 100 and 1 bytes, and the
    // body begins at 148.
    header.bodyAt = text.size() - rest.size();
    return header;
}

void ExpectSigned(const TrustedKeys* keys, const std::string& keyId, const std::string& signature,
                  std::string_view signedBytes) {
    // No key list at all means that signatures are not checked, whereas an empty list refuses
    // every manifest. Callers must keep the two apart.
    if (!keys) return;
    if (keys->Empty()) throw FormatError("no trusted package keys are installed, so no manifest can be accepted");
    if (!keys->VerifySigned(keyId, signature, signedBytes)) {
        throw FormatError("the manifest's signature is not valid for any trusted key (key " + keyId + ")");
    }
}

}  // namespace

// Takes the envelope apart and copies the body, without judging the signature; ReadSealedManifest
// or TrustedKeys::Verify does that.
SealedManifest OpenSealedManifest(std::string_view text) {
    auto header = ReadEnvelopeHeader(text);
    return {std::move(header.keyId), std::move(header.signature), std::string(text.substr(header.bodyAt))};
}

std::string_view OpenVerifiedManifestInPlace(std::string& text, const ManifestCheck& check) {
    auto header = ReadEnvelopeHeader(text);
    // The signed bytes are the first header line and the body: written over the end of the
    // header, they stand together in `text`, and nothing of its size needs copying.
    auto signedAt = header.bodyAt - kEnvelopeHeader.size();
    if (check.keys) {
        // Overwrites the end of the old header, mostly the signature line; the key id and
        // signature were copied out before. With the body at 148, the 25 header bytes go to 123.
        // Afterwards the text no longer opens as an envelope, so this works once per text.
        text.replace(signedAt, kEnvelopeHeader.size(), kEnvelopeHeader);
        ExpectSigned(check.keys, header.keyId, header.signature, std::string_view(text).substr(signedAt));
    }
    // The view points into the caller's text and holds as long as that text is neither changed nor
    // destroyed. Of the check, only the keys are used here: package and version are left to
    // ExpectManifestFor once the body has been read.
    return std::string_view(text).substr(header.bodyAt);
}

// --- trusted keys ---

TrustedKeys TrustedKeys::Parse(std::string_view json) {
    auto document = ParseJson(json, "the trusted package keys");
    ExpectMembers(document, {"keys"}, "the trusted package keys");
    if (!document["keys"].is_array()) throw FormatError("the trusted package keys: \"keys\" must be a list");
    TrustedKeys keys;
    for (const auto& entry : document["keys"]) {
        // ExpectMembers does not fit here because "name" may be left out; the loop below refuses
        // other members instead.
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
        // A nameless key is written without the member, and Parse gives it an empty name again.
        if (!key.name.empty()) entry["name"] = key.name;
        entry["public_key"] = Base64Encode(key.publicKey);
        list.push_back(std::move(entry));
    }
    return Json{{"keys", std::move(list)}}.dump(2) + "\n";
}

void TrustedKeys::Add(std::string publicKey, std::string name) {
    // The id is worked out before the key is moved into the list. A key that is already there is
    // ignored and keeps its first name, so reading a list with repeats is no error.
    auto id = PublicKeyId(publicKey);
    for (auto& key : keys_) {
        if (key.publicKey == publicKey) return;
    }
    keys_.push_back({std::move(id), std::move(publicKey), std::move(name)});
}

bool TrustedKeys::Verify(const SealedManifest& sealed) const {
    return VerifySigned(sealed.keyId, sealed.signature, SignedBytes(sealed.body));
}

bool TrustedKeys::VerifySigned(std::string_view keyId, std::string_view signature, std::string_view signedBytes) const {
    for (auto& key : keys_) {
        // The id selects which keys to try, and the signature decides. When a key with the right
        // id does not verify, the search goes on, so two keys that share an id would both get
        // their turn.
        if (key.id == keyId && VerifyEd25519(key.publicKey, signedBytes, signature)) return true;
    }
    return false;
}

void ExpectManifestFor(const Manifest& manifest, const ManifestCheck& check) {
    if (manifest.package != check.package) {
        throw FormatError("the manifest is for the package " + manifest.package + ", not " + check.package);
    }
    // An empty version in the check accepts whichever version the manifest names; the package has
    // to match in either case.
    if (!check.version.empty() && manifest.version != check.version) {
        throw FormatError("the manifest is for the version " + manifest.version + ", not " + check.version);
    }
}

Manifest ReadSealedManifest(std::string_view text, const ManifestCheck& check) {
    auto sealed = OpenSealedManifest(text);
    // The signature is checked over the body's raw bytes before the JSON parser sees them. Package
    // and version come last, since they are known only after parsing.
    ExpectSigned(check.keys, sealed.keyId, sealed.signature, SignedBytes(sealed.body));
    auto manifest = ReadManifestJson(sealed.body);
    ExpectManifestFor(manifest, check);
    return manifest;
}

// --- manifest index ---
//
// "QPKGIDX1", the counts of files and assets (u32 each), then per file its raw SHA-256
// (32 bytes) and size (u64), then per asset the index of its file (u32), the length of
// its location (u32) and the location's bytes. Numbers are little-endian.

namespace {

constexpr std::string_view kIndexMagic = "QPKGIDX1";
// The raw hash and the size: 40 bytes for each file, whatever its content.
constexpr std::size_t kIndexFileBytes = 32 + 8;

void PutNumber(std::string& out, std::uint64_t value, int bytes) {
    // The lowest byte goes first: 258 in four bytes becomes 02 01 00 00. Bits above the given
    // width are not written.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

class IndexReader {
public:
    explicit IndexReader(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t Number(int bytes) {
        auto raw = Take(static_cast<std::size_t>(bytes));
        std::uint64_t value = 0;
        // Starts with the last byte, the highest one, and shifts it up as lower ones follow: 02 01
        // 00 00 gives 0, 0, 1 and then 258.
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]);
        return value;
    }
    std::string_view Take(std::size_t count) {
        // Compares with what is left rather than adding count to the position, a sum that a huge
        // count could make wrap around.
        if (count > bytes_.size() - at_) throw FormatError("the manifest index is cut short");
        auto part = bytes_.substr(at_, count);
        at_ += count;
        return part;
    }
    std::size_t Left() const { return bytes_.size() - at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Valid for lowercase hex digits alone; WriteManifestIndex checks the hash before using it.
int HexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

std::string ManifestIndexFileName(std::string_view package, std::string_view version) {
    return std::string(package) + "_" + std::string(version) + ".index";
}

// For a normalized manifest.
std::string WriteManifestIndex(const Manifest& manifest) {
    // The result takes 16 bytes, then 40 per file and 8 plus the location's length per asset: two
    // files and one asset with a location of 10 bytes make 114. Package and version are not
    // stored, so the reader has to be told them.
    std::string out(kIndexMagic);
    PutNumber(out, manifest.files.size(), 4);
    PutNumber(out, manifest.assets.size(), 4);
    for (const auto& file : manifest.files) {
        if (!IsLowerHex(file.sha256, 64)) throw FormatError("the manifest holds a file with an invalid SHA-256");
        for (std::size_t k = 0; k < 64; k += 2) {
            // Two digits make one byte, the first being the upper half: "a7" gives 10 << 4 | 7,
            // which is 0xa7.
            out += static_cast<char>(HexValue(file.sha256[k]) << 4 | HexValue(file.sha256[k + 1]));
        }
        PutNumber(out, static_cast<std::uint64_t>(file.size), 8);
    }
    for (const auto& asset : manifest.assets) {
        const auto* file = manifest.FindFile(asset.file);
        if (!file) throw FormatError("the manifest's asset " + asset.location + " refers to a file it does not list");
        // FindFile returns a pointer into the files vector, so the distance from its start is the
        // file's position. Files must be read back in the same order for this number to keep its
        // meaning.
        PutNumber(out, static_cast<std::uint64_t>(file - manifest.files.data()), 4);
        PutNumber(out, asset.location.size(), 4);
        out += asset.location;
    }
    return out;
}

Manifest ReadManifestIndex(std::string_view bytes, std::string_view package, std::string_view version) {
    IndexReader reader(bytes);
    // The length is tested first so that a very short input is reported as no index at all, rather
    // than as one cut short.
    if (reader.Left() < kIndexMagic.size() || reader.Take(kIndexMagic.size()) != kIndexMagic) {
        throw FormatError("not a manifest index");
    }
    auto fileCount = reader.Number(4);
    auto assetCount = reader.Number(4);
    // Checked before the resize, so a false count cannot ask for more memory than the input could
    // justify. Dividing what is left avoids a product that might overflow.
    if (fileCount > reader.Left() / kIndexFileBytes) throw FormatError("the manifest index is cut short");
    Manifest manifest;
    manifest.package = std::string(package);
    manifest.version = std::string(version);
    manifest.files.resize(fileCount);
    static constexpr char kHex[] = "0123456789abcdef";
    for (auto& file : manifest.files) {
        auto raw = reader.Take(32);
        file.sha256.resize(64);
        for (std::size_t k = 0; k < 32; ++k) {
            auto byte = static_cast<unsigned char>(raw[k]);
            file.sha256[2 * k] = kHex[byte >> 4];
            file.sha256[2 * k + 1] = kHex[byte & 0xf];
        }
        file.name.reserve(68);
        // The name is not stored but made from the hash, so the two agree without a check.
        // Ordering by name is then the same as ordering by hash.
        file.name.append(file.sha256).append(".bin");
        auto size = reader.Number(8);
        // The same limit as in ReadManifestJson, and low enough that the conversion to a signed
        // number keeps its value.
        if (size > (1ull << 53)) throw FormatError("the manifest index holds a size out of range");
        file.size = static_cast<std::int64_t>(size);
    }
    // An asset takes at least 8 bytes, its file's position and its location's length, so a larger
    // count cannot be true.
    if (assetCount > reader.Left() / 8) throw FormatError("the manifest index is cut short");
    manifest.assets.resize(assetCount);
    for (auto& asset : manifest.assets) {
        auto position = reader.Number(4);
        auto length = reader.Number(4);
        // Must come before the position is used to index the files. With no files, any asset fails
        // here.
        if (position >= fileCount) throw FormatError("the manifest index refers to a file it does not list");
        if (length > kMaxLocationBytes) throw FormatError("the manifest index holds an invalid asset location");
        asset.file = manifest.files[position].name;
        asset.location = std::string(reader.Take(length));
    }
    // Leftover bytes would mean that the counts and the content disagree.
    if (reader.Left() != 0) throw FormatError("the manifest index has bytes after its end");
    // What Normalize would check, but for what holds by construction here (names made from
    // their hashes, assets referring to files by position): the lists must be in strict
    // order, which also rules out duplicates, and every location must be sound.
    if (!IsValidPackageName(manifest.package) || !IsValidVersion(manifest.version)) {
        throw FormatError("the manifest index is for an invalid package or version");
    }
    for (std::size_t i = 1; i < manifest.files.size(); ++i) {
        if (!(manifest.files[i - 1].name < manifest.files[i].name))
            throw FormatError("the manifest index is out of order");
    }
    for (std::size_t i = 0; i < manifest.assets.size(); ++i) {
        const auto& location = manifest.assets[i].location;
        if (location.empty() || !IsCleanUtf8(location))
            throw FormatError("the manifest index holds an invalid asset location");
        if (i > 0 && !(manifest.assets[i - 1].location < location))
            throw FormatError("the manifest index is out of order");
    }
    return manifest;
}

// --- version file ---

std::string ReadVersionFile(std::string_view text) {
    if (text.size() > kMaxVersionFileBytes) throw FormatError("the version file is larger than the format allows");
    // Spaces and line ends around the version are dropped, so a file edited by hand still reads: "
    // 1.2\r\n" gives "1.2". White space inside is kept and then fails IsValidVersion, as does a
    // blank file.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    if (!IsValidVersion(text)) throw FormatError("the version file does not hold a valid version");
    return std::string(text);
}

std::string WriteVersionFile(std::string_view version) { return std::string(version) + "\n"; }

// --- the cache's other records ---

namespace {
constexpr std::string_view kSyncHeader = "quilar-cache-sync 1\n";
constexpr std::string_view kSynced = "synced\n";
constexpr std::string_view kPending = "pending\n";
}  // namespace

// The record is one of two forms after its header: the single word synced, or pending followed by
// one content file name per line.
SyncRecord ReadSyncRecord(std::string_view text) {
    if (text.size() > kMaxSyncRecordBytes) throw FormatError("the sync record is larger than the format allows");
    if (!text.starts_with(kSyncHeader)) throw FormatError("the sync record has no header");
    text.remove_prefix(kSyncHeader.size());
    SyncRecord record;
    // The whole rest has to match, so a record with anything after "synced" falls through and is
    // refused.
    if (text == kSynced) {
        record.synced = true;
        return record;
    }
    if (!text.starts_with(kPending)) throw FormatError("the sync record says neither synced nor pending");
    text.remove_prefix(kPending.size());
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) throw FormatError("the sync record is cut");
        auto name = text.substr(0, end);
        if (!IsContentFileName(name)) throw FormatError("the sync record names something other than a content file");
        // Strict order, as WriteSyncRecord produces it, also rules out repeated names. Pending
        // with no names at all is accepted and stays different from synced.
        if (!record.pending.empty() && !(record.pending.back() < name))
            throw FormatError("the sync record is out of order");
        record.pending.emplace_back(name);
        text.remove_prefix(end + 1);
    }
    return record;
}

std::string WriteSyncRecord(SyncRecord record) {
    std::string text(kSyncHeader);
    // A synced record drops whatever names it still carries, since the format has no place for
    // them in this form.
    if (record.synced) return text.append(kSynced);
    // Sorting has to come before unique, which removes just neighbouring repeats; the reader
    // refuses both disorder and duplicates.
    std::sort(record.pending.begin(), record.pending.end());
    record.pending.erase(std::unique(record.pending.begin(), record.pending.end()), record.pending.end());
    text.append(kPending);
    for (const auto& name : record.pending) text.append(name).push_back('\n');
    return text;
}

std::string WriteCleanupRecord() { return "quilar-cache-cleanup 1\n"; }

}  // namespace Platform::Packages
