#include "launcher/H5RawFileLoader.h"

#include <cctype>
#include <stdexcept>

#include "launcher/config/TextRules.h"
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
    return BuildUrl(root, std::string(RawRootName) + "/" + std::string(TrimSlashes(version)) + "/" + std::string(relativePath));
}

Platform::Tasks::Task<std::vector<std::uint8_t>> H5RawFileLoader::LoadAsync(std::optional<std::string> assetPath) {
    if (!assetPath) throw std::invalid_argument("assetPath must not be null");
    auto relativePath = GetRelativePath(*assetPath);
    if (IsNullOrWhiteSpace(RemoteRoot) || IsNullOrWhiteSpace(RemoteVersion)) {
        throw Platform::Engine::IoError("H5 raw resource route is missing: " + *assetPath);
    }
    auto url = BuildRemoteUrl(*RemoteRoot, *RemoteVersion, relativePath);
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
