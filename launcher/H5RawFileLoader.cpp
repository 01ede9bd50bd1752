#include "launcher/H5RawFileLoader.h"

#include <stdexcept>

#include "config/TextRules.h"
#include "platform/engine/IoError.h"
#include "platform/http/Http.h"

namespace Quilar::Harrowmoss::Static {
namespace {

constexpr std::string_view kDataConfigName = "DataConfig.bytes";

std::string_view TrimSlashesAtEnd(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

std::string_view TrimSlashes(std::string_view text) {
    text = TrimSlashesAtEnd(text);
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    return text;
}

// The relative path as it goes into the address. The file name comes from the game's
// asset path and may hold anything: "#" or "?" would end the path early, "%" would be read
// as an escape, and a name of only dots would be taken as a step up. Each segment is
// percent-encoded but for RFC 3986's unreserved and sub-delimiter characters (a dot
// segment entirely), "/" stays the separator, so the file fetched is the file asked for.
std::string AddressPath(std::string_view relativePath) {
    std::string out;
    for (std::size_t start = 0;;) {
        auto slash = relativePath.find('/', start);
        auto segment =
            relativePath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == "." || segment == "..") {
            for (std::size_t i = 0; i < segment.size(); ++i) out += "%2E";
        } else {
            out += Platform::Http::PercentEncode(segment, "!$&'()*+,;=");
        }
        if (slash == std::string_view::npos) return out;
        out.push_back('/');
        start = slash + 1;
    }
}

}  // namespace

std::string H5RawFileLoader::GetRelativePath(const std::string& assetPath) {
    // The test is on the end of the whole path, so "MyDataConfig.bytes" counts too.
    if (EndsWithIgnoringCase(assetPath, kDataConfigName)) return std::string(kDataConfigName);
    auto slash = assetPath.rfind('/');
    return "Hotfix/" + (slash == std::string::npos ? assetPath : assetPath.substr(slash + 1));
}

std::string H5RawFileLoader::BuildUrl(std::string_view root, std::string_view relativePath) {
    return std::string(TrimSlashesAtEnd(root)) + "/" + std::string(relativePath);
}

std::string H5RawFileLoader::BuildRemoteUrl(std::string_view root, std::string_view version,
                                            std::string_view relativePath) {
    return BuildUrl(
        root, std::string(RawRootName) + "/" + std::string(TrimSlashes(version)) + "/" + std::string(relativePath));
}

Platform::Tasks::Task<std::vector<std::uint8_t>> H5RawFileLoader::LoadAsync(std::optional<std::string> assetPath) {
    if (!assetPath) throw std::invalid_argument("assetPath must not be null");
    auto relativePath = GetRelativePath(*assetPath);
    if (IsNullOrWhiteSpace(RemoteRoot) || IsNullOrWhiteSpace(RemoteVersion)) {
        throw Platform::Engine::IoError("H5 raw resource route is missing: " + *assetPath);
    }
    // The configured root and version are joined as written; only the asset's part is
    // encoded.
    auto url = BuildRemoteUrl(*RemoteRoot, *RemoteVersion, AddressPath(relativePath));
    auto bytes = co_await TryLoadAsync(url);
    if (!bytes) throw Platform::Engine::IoError("Failed to load H5 raw file: " + *assetPath + ", url=" + url);
    co_return std::move(*bytes);
}

Platform::Tasks::Task<std::optional<std::vector<std::uint8_t>>> H5RawFileLoader::TryLoadAsync(std::string url) {
    using Platform::Http::HttpError;
    // The request lives in this frame until its task ends; the await resumes on the main
    // thread when the client delivers.
    auto request = Platform::Http::Client::Shared().Send({.url = url});
    Platform::Http::Response response;
    try {
        response = co_await request;
    } catch (const HttpError& error) {
        // An address the client refuses is the caller's fault, not a failed download.
        if (error.kind() == HttpError::Kind::InvalidUrl) throw;
        co_return std::nullopt;
    }
    if (!response.IsSuccess()) co_return std::nullopt;
    co_return std::vector<std::uint8_t>(response.body.begin(), response.body.end());
}

}  // namespace Quilar::Harrowmoss::Static
