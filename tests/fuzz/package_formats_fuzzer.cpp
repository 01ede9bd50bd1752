// The package formats' readers on arbitrary bytes: the manifest, its signed envelope, its
// compact index, the version file, the trusted keys and base64. Each gives its value or
// throws FormatError; nothing else may escape, a manifest text with a NUL byte never reads,
// and a manifest that reads (from its text or its index) writes back to a form that reads
// the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/packages/Formats.h"

using namespace Platform::Packages;

namespace {

template <class F>
void Refused(F read) {
    try {
        read();
    } catch (const FormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Refused([&] {
        auto manifest = ReadManifestJson(text);
        // A NUL byte would end the JSON lexer's input early: a text with one never reads.
        if (text.find('\0') != std::string_view::npos) __builtin_trap();
        auto again = ReadManifestJson(WriteManifestJson(manifest));
        if (again.files != manifest.files || again.assets != manifest.assets || again.version != manifest.version) {
            __builtin_trap();
        }
    });
    Refused([&] { (void)ReadSealedManifest(text, {"Raw", "", nullptr}); });
    Refused([&] {
        auto manifest = ReadManifestIndex(text, "Raw", "3");
        auto canonical = CanonicalManifestText(manifest);
        if (!IsCanonicalManifestText(manifest, canonical)) __builtin_trap();
        auto again = ReadManifestIndex(WriteManifestIndex(manifest), "Raw", "3");
        if (again.files != manifest.files || again.assets != manifest.assets) __builtin_trap();
    });
    Refused([&] { (void)ReadVersionFile(text); });
    Refused([&] { (void)TrustedKeys::Parse(text); });
    if (auto bytes = Base64Decode(text)) {
        if (Base64Encode(*bytes) != text) __builtin_trap();
    }
    return 0;
}
