// Reading a response: headers by name, the status check and the body as text.

#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "platform/http/Http.h"
#include "platform/http/Text.h"
#include "platform/json/Ascii.h"
#include "platform/json/Utf8.h"

namespace Platform::Http {

// Scans in the order received, so when a name is repeated the first one wins and the later values
// are not seen. A header present with an empty value gives an empty string, not none.
std::optional<std::string> Response::Header(std::string_view name) const {
    for (auto& [key, value] : headers) {
        if (Json::EqualsIgnoreAsciiCase(key, name)) return value;
    }
    return std::nullopt;
}

void Response::EnsureSuccess() const {
    if (IsSuccess()) return;
    std::string reason = reasonPhrase.empty() ? "" : " (" + reasonPhrase + ")";
    // A 404 with the reason "Not Found" reads "...does not indicate success: 404 (Not Found).";
    // without a reason it ends in "404.". A 3xx left unfollowed throws here too.
    throw HttpError(HttpError::Kind::Status,
                    fmt::format("Response status code does not indicate success: {}{}.", status, reason), status);
}

namespace Detail {

// The result is a view into the caller's characters, so it must not outlive them. Text made only
// of blanks gives an empty view.
std::string_view TrimSpaces(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The first charset parameter wins. An empty value comes back as an empty string rather than none,
// so callers have to check for both.
std::optional<std::string> CharsetOf(std::string_view contentType) {
    // media-type *( ";" parameter ); a charset value is a token, perhaps quoted, and never
    // holds ';', so the parameters split on it.
    std::size_t at = contentType.find(';');
    while (at != std::string_view::npos) {
        auto rest = contentType.substr(at + 1);
        auto next = rest.find(';');
        auto parameter = rest.substr(0, next);
        if (auto eq = parameter.find('='); eq != std::string_view::npos) {
            if (Json::EqualsIgnoreAsciiCase(TrimSpaces(parameter.substr(0, eq)), "charset")) {
                auto value = TrimSpaces(parameter.substr(eq + 1));
                // The size check keeps a lone quote from counting as both the opening and the
                // closing one.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                return std::string(value);
            }
        }
        if (next == std::string_view::npos) break;
        // `next` counts from `at + 1`, so the sum lands on the following ';'. In
        // "a/b;x=1;charset=y", `at` is 3 and `next` is 3, which moves `at` to 7.
        at += 1 + next;
    }
    return std::nullopt;
}

}  // namespace Detail

namespace {

// Both spellings take the path in Text() that validates the bytes without iconv.
bool IsUtf8Name(std::string_view name) {
    return Json::EqualsIgnoreAsciiCase(name, "utf-8") || Json::EqualsIgnoreAsciiCase(name, "utf8");
}

// Character-set names as registered: letters, digits and a few marks. Anything else is
// refused before it reaches iconv, whose names carry options after "//".
bool IsPlainCharsetName(std::string_view name) {
    if (name.empty() || name.size() > 40) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':' || c == '+';
    });
}

std::string ConvertToUtf8(const std::string& bytes, const std::string& charset) {
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw HttpError(HttpError::Kind::Decode,
                        "the response names a character set that is not supported: " + charset);
    }
    std::string out;
    std::string buffer(16384, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    bool failed = false;
    // Convert the input, then flush the converter's state; E2BIG only asks for more room.
    for (bool flushing = false;;) {
        // iconv advances these as it writes, so every pass starts again at the front of the
        // buffer.
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        std::size_t result = flushing ? iconv(converter, nullptr, nullptr, &outPtr, &outLeft)
                                      : iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        // Saved at once, because the append below may allocate and change errno.
        int error = errno;
        // Appended before the result is checked: a pass that ends in E2BIG has still produced
        // output, and `in` and `inLeft` already stand past the input it used.
        out.append(buffer.data(), buffer.size() - outLeft);
        if (result == static_cast<std::size_t>(-1)) {
            if (error == E2BIG) continue;
            // An invalid sequence and a character cut off at the end of the body both end here; no
            // partial text is returned.
            failed = true;
            break;
        }
        if (flushing) break;
        // A stateful character set may still owe output once its input is used up, hence one more
        // stage with null input.
        if (inLeft == 0) flushing = true;
    }
    iconv_close(converter);
    if (failed) throw HttpError(HttpError::Kind::Decode, "the response body is not valid " + charset + " text");
    return out;
}

}  // namespace

std::string BodyExcerpt(std::string_view body, std::size_t maxBytes) {
    if (body.size() <= maxBytes) return std::string(body);
    // Back off to the start of a character: continuation bytes are 10xxxxxx.
    std::size_t cut = maxBytes;
    while (cut > 0 && maxBytes - cut < 3 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    // With a limit of 2, "aéb" (61 C3 A9 62) backs off from A9 to C3 and keeps "a". If three steps
    // back still find a continuation byte, the plain byte limit applies.
    if ((static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) cut = maxBytes;  // not UTF-8 anyway
    return fmt::format("{} ... ({} bytes in all)", body.substr(0, cut), body.size());
}

std::string Response::Text() const {
    std::string charset = "utf-8";
    if (auto contentType = Header("Content-Type")) {
        // An empty charset counts as unnamed, so UTF-8 stays in force.
        if (auto named = Detail::CharsetOf(*contentType); named && !named->empty()) charset = *named;
    }
    if (IsUtf8Name(charset)) {
        std::string_view text = body;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (!Json::IsValidUtf8(text))
            throw HttpError(HttpError::Kind::Decode, "the response body is not valid UTF-8 text");
        return std::string(text);
    }
    if (!IsPlainCharsetName(charset)) {
        throw HttpError(HttpError::Kind::Decode,
                        "the response names a character set that is not supported: " + charset);
    }
    auto text = ConvertToUtf8(body, charset);
    // A byte order mark in the source set, such as FF FE in a UTF-16LE body, is converted like any
    // character and appears here in its UTF-8 form.
    if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

}  // namespace Platform::Http
