// Absolute addresses, read with libcurl's URL parser so that what the shell checks is
// what the client later sends.

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "platform/http/Http.h"

namespace Platform::Http {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part, or none when the address has none (a missing port, query or fragment).
std::optional<std::string> Part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

std::optional<Url> ParseAbsoluteUrl(const std::string& text) {
    // A NUL would cut the text short where the parser reads it.
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    // Any scheme makes an address absolute, not only those libcurl can fetch.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    Url url;
    auto scheme = Part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    url.scheme = *scheme;
    url.host = Part(handle.get(), CURLUPART_HOST).value_or("");
    if (auto port = Part(handle.get(), CURLUPART_PORT)) {
        int value = 0;
        auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
        url.port = value;
    }
    url.path = Part(handle.get(), CURLUPART_PATH).value_or("/");
    url.query = Part(handle.get(), CURLUPART_QUERY).value_or("");
    url.fragment = Part(handle.get(), CURLUPART_FRAGMENT).value_or("");
    return url;
}

std::string PercentEncode(std::string_view text, std::string_view alsoKeep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved || (byte < 0x80 && alsoKeep.find(c) != std::string_view::npos)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace Platform::Http
