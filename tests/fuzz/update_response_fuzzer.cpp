// What the update-info service and any HTTP server send, on arbitrary bytes: the first
// line is the Content-Type, the rest the body. Reading the body as text gives valid UTF-8
// or the client's decoding error; the update-info reader gives a record, none, or its one
// error type; versions and addresses parse or are refused. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/UpdateInfo.h"
#include "launcher/Version.h"
#include "platform/http/Http.h"
#include "platform/json/Utf8.h"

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
        auto record = Quilar::Harrowmoss::Static::UpdateInfo::Parse(text);
        if (record && !(*record == *record)) __builtin_trap();
    } catch (const Platform::Http::HttpError& error) {
        if (error.kind() != Platform::Http::HttpError::Kind::Decode) __builtin_trap();
    } catch (const Quilar::Harrowmoss::Static::UpdateInfoFormatError&) {
    }
    if (auto version = Quilar::Harrowmoss::Static::Version::TryParse(input)) (void)version->Number();
    (void)Platform::Http::ParseAbsoluteUrl(std::string(input));
    return 0;
}
