#include "native_bridge/protocol/NativeUri.h"

#include <cstdlib>
#include <memory>

#include <curl/curl.h>

#include "platform/json/Ascii.h"

namespace Tessaforge {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> Part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

bool IsSchemeChar(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<NativeUri> NativeUri::Parse(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
    }
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!IsSchemeChar(text[i], i == 0)) return std::nullopt;
    }
    const std::string_view rest = text.substr(colon + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('%') != std::string_view::npos) return std::nullopt;

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    const std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
        CURLUE_OK) {
        return std::nullopt;
    }

    NativeUri uri;
    auto scheme = Part(url.get(), CURLUPART_SCHEME);
    auto host = Part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    uri.Scheme = Platform::Json::ToLowerAscii(std::move(*scheme));
    uri.Host = Platform::Json::ToLowerAscii(std::move(*host));
    if (const auto port = Part(url.get(), CURLUPART_PORT)) {
        char* end = nullptr;
        const long number = std::strtol(port->c_str(), &end, 10);
        if (end == port->c_str() || *end != '\0') return std::nullopt;
        uri.Port = number;
    }
    uri.Path = Part(url.get(), CURLUPART_PATH).value_or("/");
    uri.HasUserInfo = Part(url.get(), CURLUPART_USER).has_value() || Part(url.get(), CURLUPART_PASSWORD).has_value() ||
                      Part(url.get(), CURLUPART_OPTIONS).has_value() || authority.find('@') != std::string_view::npos;
    uri.Query = Part(url.get(), CURLUPART_QUERY);
    uri.Fragment = Part(url.get(), CURLUPART_FRAGMENT);
    return uri;
}

}  // namespace Tessaforge
