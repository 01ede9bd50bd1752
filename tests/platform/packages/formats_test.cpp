/*
 * Pins down how package data is hashed, signed, written and read back. Most manifest tests start
 * from one sample manifest and send it through canonical JSON text, the binary index or a sealed
 * text, then compare what the reader returns. The pattern is strict: what a writer produces must
 * read back equal, while a near miss must end in FormatError, an empty optional or a false result,
 * depending on the function. Each test builds its own manifest and keys, so the tests can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/packages/Formats.h"
#include "tests/support/TestCa.h"

using namespace Platform::Packages;

namespace {

std::string Hex64(char c) { return std::string(64, c); }

// Lists two files for three assets, so that z.bytes and copy.bytes share the one-byte file and the
// total stays 2 + 1 = 3 bytes. The assets are deliberately out of order: a test that needs sorted
// lists has to call Normalize first or go through a writer.
Manifest SampleManifest() {
    Manifest manifest;
    manifest.package = "Raw";
    manifest.version = "3";
    auto a = Sha256Hex("a"), b = Sha256Hex("bb");
    manifest.files = {{ContentFileName(b), 2, b}, {ContentFileName(a), 1, a}};
    manifest.assets = {{"Assets/z.bytes", ContentFileName(a)},
                       {"Assets/a.bytes", ContentFileName(b)},
                       {"Assets/copy.bytes", ContentFileName(a)}};
    return manifest;
}

TEST(PackageCrypto, Sha256OfKnownTextsAndFiles) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    TestSupport::TempDir dir;
    // 3 MiB plus 7 bytes is 3145735, an odd number, so a reader working in power-of-two blocks
    // ends on a partial block and must not hash stale bytes after it.
    std::string big(3 * 1024 * 1024 + 7, 'q');
    // The stream is a temporary and closes at the end of this statement. A named stream could
    // still hold unwritten bytes when DigestFile opens the file.
    std::ofstream(dir.path() / "f", std::ios::binary) << big;
    auto digest = DigestFile(dir.path() / "f");
    EXPECT_EQ(digest.size, static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(digest.sha256, Sha256Hex(big));
    EXPECT_THROW(DigestFile(dir.path() / "missing"), std::system_error);
}

TEST(PackageCrypto, Base64RoundTripsAndRefusesAnyOtherForm) {
    // Lengths 0 to 6 cover every remainder modulo 3, and with it no padding, one and two padding
    // signs. The last text needs its explicit length because it begins with a NUL byte.
    for (const std::string& bytes :
         std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
        auto text = Base64Encode(bytes);
        ASSERT_EQ(Base64Decode(text), bytes) << text;
    }
    EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
    // In order: a missing padding sign, a stray character, padding in the middle, data after
    // padding, and unused bits that are not zero. "Zg==" is the one form of "f"; "Zh==" would
    // decode to the same byte if the four spare bits were ignored. The last has both spare bits
    // set wrongly and a line break.
    for (const char* bad : {"Zm9", "Zm9v!", "Zm=v", "Zg==Zg==", "Zh==", "Zm9=\n"}) {
        EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
    }
}

TEST(PackageCrypto, Ed25519SignaturesAreDeterministicAndBindKeyAndMessage) {
    auto key = SigningKey::Generate();
    // A key restored from PEM must be the same key: it gives the same public key and, since
    // Ed25519 uses no randomness when signing, the same signature bytes.
    auto again = SigningKey::FromPem(key.ToPem());
    EXPECT_EQ(again.PublicKey(), key.PublicKey());
    auto signature = key.Sign("message");
    EXPECT_EQ(again.Sign("message"), signature);
    EXPECT_TRUE(VerifyEd25519(key.PublicKey(), "message", signature));
    EXPECT_FALSE(VerifyEd25519(key.PublicKey(), "messagE", signature));
    EXPECT_FALSE(VerifyEd25519(SigningKey::Generate().PublicKey(), "message", signature));
    // Input of the wrong length, a 63-byte signature here and a five-byte key below, has to give
    // false and not an exception. Only loading a malformed PEM throws.
    EXPECT_FALSE(VerifyEd25519(key.PublicKey(), "message", signature.substr(1)));
    EXPECT_FALSE(VerifyEd25519("short", "message", signature));
    EXPECT_THROW(SigningKey::FromPem("not a key"), CryptoError);
}

TEST(PackageManifest, CanonicalTextDoesNotDependOnInputOrder) {
    auto manifest = SampleManifest();
    auto text = WriteManifestJson(manifest);
    auto reversed = manifest;
    // Both lists are turned round, so equal text shows that the writer orders files as well as
    // assets before writing.
    std::reverse(reversed.files.begin(), reversed.files.end());
    std::reverse(reversed.assets.begin(), reversed.assets.end());
    EXPECT_EQ(WriteManifestJson(reversed), text);

    auto read = ReadManifestJson(text);
    EXPECT_EQ(read.package, "Raw");
    EXPECT_EQ(read.version, "3");
    ASSERT_EQ(read.assets.size(), 3u);
    // The sample lists z.bytes first, so finding a.bytes in front shows that the reader gives back
    // the sorted order of the text.
    EXPECT_EQ(read.assets.front().location, "Assets/a.bytes");
    ASSERT_NE(read.FileOfLocation("Assets/copy.bytes"), nullptr);
    EXPECT_EQ(read.FileOfLocation("Assets/copy.bytes")->size, 1);
    EXPECT_EQ(read.FileOfLocation("Assets/none"), nullptr);
    EXPECT_EQ(read.TotalBytes(), 3);
    EXPECT_EQ(WriteManifestJson(read), text);
}

// The text the builder signs is made without the JSON library; it must stay the library's
// form byte for byte, so manifests signed before and after read alike.
TEST(PackageManifest, CanonicalTextIsTheJsonLibrarysForm) {
    auto manifest = SampleManifest();
    // This location needs escapes for its quotes and backslashes, while its UTF-8 characters must
    // pass through unescaped, as the library's dump does by default.
    manifest.assets.push_back(
        {"Assets/\"quoted\" \\ back\\slash/\xe6\x97\xa5\xe6\x9c\xac.bytes", ContentFileName(Sha256Hex("a"))});
    // The loops below write the entries in stored order, so the lists must be sorted first or the
    // expected text would differ from the canonical one.
    manifest.Normalize();
    using Json = nlohmann::ordered_json;
    // Members must stay in this order, hence ordered_json: the library's plain json type sorts
    // keys and would put sha256 before size and file before location.
    std::string expected = R"({"format":"quilar-package-manifest","format_version":1,"package":"Raw","version":"3",)";
    expected += "\n\"files\":[";
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        auto& f = manifest.files[i];
        // The line break comes before each entry and the comma only from the second on, so the
        // closing bracket follows the last entry directly.
        expected += (i ? ",\n" : "\n") + Json{{"name", f.name}, {"size", f.size}, {"sha256", f.sha256}}.dump();
    }
    expected += "],\n\"assets\":[";
    for (std::size_t i = 0; i < manifest.assets.size(); ++i) {
        auto& a = manifest.assets[i];
        expected += (i ? ",\n" : "\n") + Json{{"location", a.location}, {"file", a.file}}.dump();
    }
    expected += "]}\n";
    EXPECT_EQ(CanonicalManifestText(manifest), expected);
    EXPECT_TRUE(IsCanonicalManifestText(manifest, expected));
    EXPECT_EQ(ReadManifestJson(expected).assets, manifest.assets);
    // A missing final line break, one extra space, and a text of equal length whose offset 40,
    // inside the name format_version, is overwritten. The last shows that comparing lengths is not
    // enough.
    for (auto other :
         {expected.substr(0, expected.size() - 1), expected + " ", std::string(expected).replace(40, 1, " ")}) {
        EXPECT_FALSE(IsCanonicalManifestText(manifest, other));
    }
}

TEST(PackageManifest, TheIndexGivesTheManifestBackAndRefusesAnyDamage) {
    auto manifest = SampleManifest();
    manifest.Normalize();
    auto index = WriteManifestIndex(manifest);
    // The caller supplies the package and version it expects, and the reader checks their form
    // too: the version a/b is refused further down although the index itself is intact.
    auto read = ReadManifestIndex(index, "Raw", "3");
    EXPECT_EQ(read.files, manifest.files);
    EXPECT_EQ(read.assets, manifest.assets);
    EXPECT_EQ(CanonicalManifestText(read), CanonicalManifestText(manifest));

    // Cut anywhere, or with a byte more, it is no index.
    for (std::size_t size = 0; size < index.size(); ++size) {
        EXPECT_THROW(ReadManifestIndex(index.substr(0, size), "Raw", "3"), FormatError) << size;
    }
    EXPECT_THROW(ReadManifestIndex(index + "x", "Raw", "3"), FormatError);
    // Any changed byte either is refused or gives another manifest, whose text then
    // does not match the signed one.
    auto signedText = CanonicalManifestText(manifest);
    for (std::size_t at = 0; at < index.size(); ++at) {
        auto damaged = index;
        // Flipping a bit always changes the byte, whereas writing a fixed value could leave it as
        // it was.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        try {
            EXPECT_FALSE(IsCanonicalManifestText(ReadManifestIndex(damaged, "Raw", "3"), signedText)) << at;
        } catch (const FormatError&) {
        }
    }
    EXPECT_THROW(ReadManifestIndex(index, "Raw", "a/b"), FormatError);

    // An asset whose file lies just past the end of the file list, or far beyond it.
    const std::size_t firstAsset = 16 + manifest.files.size() * 40;
    for (std::uint32_t position : {static_cast<std::uint32_t>(manifest.files.size()), 0xFFFFFFFFu}) {
        SCOPED_TRACE(position);
        auto pointing = index;
        // The record begins with the file's position as four bytes, lowest first: position 2
        // becomes 02 00 00 00. With two files, 0 and 1 are valid and 2 is the first that is not.
        for (std::size_t k = 0; k < 4; ++k) pointing[firstAsset + k] = static_cast<char>((position >> (8 * k)) & 0xff);
        try {
            ReadManifestIndex(pointing, "Raw", "3");
            ADD_FAILURE() << "read";
        } catch (const FormatError& e) {
            // The exact message matters, since a FormatError from some other check would otherwise
            // hide a missing range check.
            EXPECT_STREQ(e.what(), "the manifest index refers to a file it does not list");
        }
    }
}

TEST(PackageManifest, RefusesEveryDocumentOutsideTheFormat) {
    auto a = Sha256Hex("a");
    auto file = R"({"name":")" + ContentFileName(a) + R"(","size":1,"sha256":")" + a + R"("})";
    auto asset = R"({"location":"Assets/a","file":")" + ContentFileName(a) + R"("})";
    // Takes the list contents as raw JSON, so a case can pass an empty list, a duplicate or a
    // malformed entry without building a Manifest.
    auto document = [](const std::string& head, const std::string& files, const std::string& assets) {
        return "{" + head + R"(,"files":[)" + files + R"(],"assets":[)" + assets + "]}";
    };
    std::string head = R"("format":"quilar-package-manifest","format_version":1,"package":"Raw","version":"3")";
    // The unaltered document must be accepted first; otherwise the cases below could throw for a
    // reason they all share and prove nothing.
    ASSERT_NO_THROW(ReadManifestJson(document(head, file, asset)));

    // Name and hash are each well formed, but the name belongs to a different hash, so only
    // comparing the two can refuse this entry.
    std::string otherName = R"({"name":")" + ContentFileName(Hex64('0')) + R"(","size":1,"sha256":")" + a + R"("})";
    struct Case {
        const char* why;
        std::string text;
    };
    // Most cases vary one part of the accepted document. The last appends a NUL byte and more
    // text: a parser that treated the input as a C string would stop at the NUL and accept it.
    std::vector<Case> cases = {
        {"not JSON", "{"},
        {"a list", "[]"},
        {"an extra member", document(head + R"(,"extra":1)", file, asset)},
        {"a missing member",
         R"({"format":"quilar-package-manifest","format_version":1,"package":"Raw","files":[],"assets":[]})"},
        {"another format", document(R"("format":"x","format_version":1,"package":"Raw","version":"3")", file, asset)},
        {"a later format version",
         document(R"("format":"quilar-package-manifest","format_version":2,"package":"Raw","version":"3")", file,
                  asset)},
        {"an invalid version",
         document(R"("format":"quilar-package-manifest","format_version":1,"package":"Raw","version":"a/b")", file,
                  asset)},
        {"a file not named by its content", document(head, otherName, "")},
        {"a negative size",
         document(head, R"({"name":")" + ContentFileName(a) + R"(","size":-1,"sha256":")" + a + R"("})", "")},
        {"a fractional size",
         document(head, R"({"name":")" + ContentFileName(a) + R"(","size":1.5,"sha256":")" + a + R"("})", "")},
        {"an upper-case hash",
         document(head,
                  R"({"name":")" + ContentFileName(a) + R"(","size":1,"sha256":")" + std::string(64, 'A') + R"("})",
                  "")},
        {"a file listed twice", document(head, file + "," + file, "")},
        {"an asset of an unlisted file", document(head, "", asset)},
        {"an asset listed twice", document(head, file, asset + "," + asset)},
        {"an empty location", document(head, file, R"({"location":"","file":")" + ContentFileName(a) + R"("})")},
        {"a control character in a location",
         document(head, file, R"({"location":"a\u0001","file":")" + ContentFileName(a) + R"("})")},
        {"deep nesting", std::string(100, '[') + std::string(100, ']')},
        {"more behind a NUL byte", document(head, file, asset) + std::string(1, '\0') + "{}"},
    };
    for (auto& c : cases) EXPECT_THROW(ReadManifestJson(c.text), FormatError) << c.why;
}

// Holds a fresh signing key for each test and a key set that lists it. A ManifestCheck takes the
// address of such a set, so the set must outlive the call.
class SealedManifestTest : public ::testing::Test {
protected:
    SigningKey key = SigningKey::Generate();
    TrustedKeys keys;
    void SetUp() override { keys.Add(key.PublicKey(), "release"); }
    // Turns the outcome into text so that a test can look for the reason. Success gives
    // "accepted"; an exception other than FormatError passes through and fails the test.
    std::string ErrorOf(const std::string& text, const ManifestCheck& check) {
        try {
            ReadSealedManifest(text, check);
        } catch (const FormatError& e) {
            return e.what();
        }
        return "accepted";
    }
};

TEST_F(SealedManifestTest, AcceptsOnlyATrustedSignatureOfTheRightPackageAndVersion) {
    auto sealed = SealManifest(SampleManifest(), key);
    EXPECT_EQ(ReadSealedManifest(sealed, {"Raw", "3", &keys}).files.size(), 2u);
    // An empty version in the check accepts whichever version was signed, and the caller learns it
    // from the result.
    EXPECT_EQ(ReadSealedManifest(sealed, {"Raw", "", &keys}).version, "3");

    auto tampered = sealed;
    // The offset 7 skips the characters of "size": and lands on the digit 2. Changing it to 3
    // keeps the JSON well formed, so the signature is what no longer fits.
    tampered[tampered.find("\"size\":2") + 7] = '3';
    // A set with only other keys and an empty set are refused with different messages. A null
    // pointer is a third case: it skips the signature check, so even the altered text is accepted
    // at the end.
    TrustedKeys strangers;
    strangers.Add(SigningKey::Generate().PublicKey(), "");
    TrustedKeys none;
    EXPECT_NE(ErrorOf(tampered, {"Raw", "3", &keys}).find("signature is not valid"), std::string::npos);
    EXPECT_NE(ErrorOf(sealed, {"Raw", "3", &strangers}).find("signature is not valid"), std::string::npos);
    EXPECT_NE(ErrorOf(sealed, {"Raw", "3", &none}).find("no trusted package keys"), std::string::npos);
    EXPECT_NE(ErrorOf(WriteManifestJson(SampleManifest()), {"Raw", "3", &keys}).find("not signed"), std::string::npos);
    // The signature is valid in this check and the next, so the refusal comes from comparing the
    // signed package and version with the expected ones.
    EXPECT_NE(ErrorOf(sealed, {"Default", "3", &keys}).find("for the package Raw"), std::string::npos);
    EXPECT_NE(ErrorOf(sealed, {"Raw", "4", &keys}).find("for the version 3"), std::string::npos);
    EXPECT_NE(ErrorOf("quilar-sealed-manifest 1\nkey: zz\nsignature: AA==\n\n{}", {"Raw", "3", &keys}).find("key id"),
              std::string::npos);
    // Files shipped inside the app are trusted as they are.
    EXPECT_EQ(ErrorOf(tampered, {"Raw", "3", nullptr}), "accepted");
}

TEST(PackageFormats, NamesVersionFilesAndTrustedKeys) {
    EXPECT_TRUE(IsValidPackageName("Default"));
    EXPECT_FALSE(IsValidPackageName("a/b"));
    EXPECT_FALSE(IsValidPackageName(""));
    EXPECT_TRUE(IsValidVersion("1.2.3-beta+7"));
    for (const char* bad : {"", ".", "..", "a/b", "a b", "v\n"}) EXPECT_FALSE(IsValidVersion(bad)) << bad;
    // Each character is allowed; the length of 65 alone makes it invalid.
    EXPECT_FALSE(IsValidVersion(std::string(65, '1')));
    EXPECT_EQ(ManifestFileName("Raw", "3"), "Raw_3.manifest");
    EXPECT_EQ(VersionFileName("Raw"), "Raw.version");

    EXPECT_EQ(ReadVersionFile(WriteVersionFile("3")), "3");
    // The file reader strips surrounding white space before it checks the version, while
    // IsValidVersion itself refuses a trailing line break.
    EXPECT_EQ(ReadVersionFile(" 7\r\n"), "7");
    EXPECT_THROW(ReadVersionFile(""), FormatError);
    EXPECT_THROW(ReadVersionFile("a b"), FormatError);
    EXPECT_THROW(ReadVersionFile(std::string(300, '1')), FormatError);

    auto key = SigningKey::Generate();
    TrustedKeys keys;
    keys.Add(key.PublicKey(), "release");
    // Adding the same key under a second label must not give a second entry; the id comes from the
    // key, not from the label.
    keys.Add(key.PublicKey(), "again");
    auto parsed = TrustedKeys::Parse(keys.ToJson());
    ASSERT_EQ(parsed.Keys().size(), 1u);
    EXPECT_EQ(parsed.Keys()[0].id, PublicKeyId(key.PublicKey()));
    // A missing list, a key of three bytes where Ed25519 needs 32, a number in place of text, and
    // an entry with an unknown member.
    for (const char* bad : {"{}", R"({"keys":[{"public_key":"AAAA"}]})", R"({"keys":[{"public_key":1}]})",
                            R"({"keys":[{"public_key":"GqBR4B6vPNR+mnog8MdKHwieRu9nAikGcayefeNF1VA=","x":1}]})"}) {
        EXPECT_THROW(TrustedKeys::Parse(bad), FormatError) << bad;
    }
}

TEST(PackageFormats, TheSyncRecordReadsBackOnlyInItsExactForm) {
    const auto a = ContentFileName(Sha256Hex("a")), b = ContentFileName(Sha256Hex("b"));
    // Orders the two names at run time, so the expected text doesn't depend on which hash is
    // smaller. minmax returns references, which stay valid because a and b are named variables.
    const auto [first, second] = std::minmax(a, b);
    // A synced record drops the names it was given; a pending one writes them sorted and without
    // duplicates, so b, a, b becomes two lines.
    EXPECT_EQ(WriteSyncRecord({true, {a}}), "quilar-cache-sync 1\nsynced\n");
    EXPECT_EQ(WriteSyncRecord({false, {b, a, b}}), "quilar-cache-sync 1\npending\n" + first + "\n" + second + "\n");
    for (const SyncRecord& record : {SyncRecord{true, {}}, SyncRecord{false, {}}, SyncRecord{false, {first, second}}})
        EXPECT_EQ(ReadSyncRecord(WriteSyncRecord(record)), record);
    const std::string header = "quilar-cache-sync 1\n";
    // The names must be content file names in strictly rising order, each ended by a line break.
    // That is why a swapped pair, a repeated name and a cut last line are refused, as are an
    // unknown state and another header.
    const std::vector<std::string> bad = {
        "",
        "synced\n",
        "quilar-cache-sync 2\nsynced\n",
        header + "synced",
        header + "done\n",
        header + "pending\n" + first,
        header + "pending\nother.bin\n",
        header + "pending\n" + second + "\n" + first + "\n",
        header + "pending\n" + first + "\n" + first + "\n",
    };
    for (const auto& text : bad) {
        EXPECT_THROW(ReadSyncRecord(text), FormatError) << text;
    }
}

}  // namespace
