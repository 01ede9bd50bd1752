// What the update-info service and any HTTP server send, on arbitrary bytes: the first
// line is the Content-Type, the rest the body. Reading the body as text gives valid UTF-8
// or the client's decoding error; the update-info reader gives a record, none, or its one
// error type, and never a record from a text with a NUL byte (where a JSON lexer may stop
// reading); versions and addresses parse or are refused. The body as a log line shows it
// on a terminal is one line of inert UTF-8, and as the screen shows it, every line after
// the first is indented; the excerpt a log line quotes stays within its bound. Nothing
// may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/UpdateInfo.h"
#include "launcher/Version.h"
#include "platform/engine/TerminalText.h"
#include "platform/http/Http.h"
#include "platform/json/Utf8.h"

namespace {

// Nothing a terminal would obey: no control but tab and (when `lines` allows) line feed,
// no line or paragraph separator, no bidirectional control, nothing that is not UTF-8.
void CheckInert(std::string_view shown, bool lines) {
    for (std::size_t pos = 0; pos < shown.size();) {
        auto c = Platform::Json::DecodeNext(shown, pos);
        if (!c) __builtin_trap();
        if (*c == '\n') {
            if (!lines || !shown.substr(pos).starts_with(Platform::Engine::TerminalContinuation)) __builtin_trap();
            continue;
        }
        if ((*c < 0x20 && *c != '\t') || (*c >= 0x7F && *c <= 0x9F) || *c == 0x2028 || *c == 0x2029 ||
            (*c >= 0x202A && *c <= 0x202E) || (*c >= 0x2066 && *c <= 0x2069)) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    Platform::Http::Response response;
    response.status = 200;
    if (newline != std::string_view::npos) {
        response.headers.emplace_back("Content-Type", std::string(input.substr(0, newline)));
        response.body = std::string(input.substr(newline + 1));
    } else {
        response.body = std::string(input);
    }
    try {
        auto text = response.Text();
        if (!Platform::Json::IsValidUtf8(text)) __builtin_trap();
        auto excerpt = Platform::Http::BodyExcerpt(text, 64);
        if (text.size() > 64 ? !excerpt.ends_with(" bytes in all)") || excerpt.size() > 64 + 40 : excerpt != text) {
            __builtin_trap();
        }
        if (!Platform::Json::IsValidUtf8(excerpt)) __builtin_trap();
        auto record = Quilar::Harrowmoss::Static::UpdateInfo::Parse(text);
        if (record && !(*record == *record)) __builtin_trap();
        if (text.find('\0') != std::string::npos) __builtin_trap();  // read as if it ended there
    } catch (const Platform::Http::HttpError& error) {
        if (error.kind() != Platform::Http::HttpError::Kind::Decode) __builtin_trap();
    } catch (const Quilar::Harrowmoss::Static::UpdateInfoFormatError&) {
    }
    CheckInert(Platform::Engine::EscapeForTerminal(input), /*lines=*/false);
    CheckInert(Platform::Engine::EscapeForTerminal(input, Platform::Engine::TerminalLines::Many), /*lines=*/true);
    if (auto version = Quilar::Harrowmoss::Static::Version::TryParse(input)) (void)version->Number();
    (void)Platform::Http::ParseAbsoluteUrl(std::string(input));
    return 0;
}
