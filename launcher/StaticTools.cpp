// The update-info client and the small lookups of StaticTools (the log helpers live in
// config/StaticLog.cpp).
//
// The request address has two forms. With a boot record whose update-info address ends in
// "/update_info_v2" (or with a record whose address is blank, so the built-in one is used):
//   <base>/<channel>/<version number>/<platform>/<device id>/<timestamp>
// Otherwise the base gets a query:
//   channel=..&version=..&device_id=..&_ts=..
// followed, when a boot record is loaded, by profile_key, region, environment, platform
// and sdk_profile. Texts are percent-encoded as RFC 3986 data; the timestamp is the
// engine clock's UTC time in Unix milliseconds.

#include "launcher/StaticTools.h"

#include <fmt/format.h>

#include "config/StaticGameConfig.h"
#include "config/TextRules.h"
#include "launcher/EntryComponent.h"
#include "platform/engine/Diagnostics.h"
#include "platform/engine/Runtime.h"
#include "platform/http/Http.h"

namespace Quilar::Harrowmoss::Static {
namespace {

using ::Platform::Engine::Application;

constexpr std::string_view kPathFormEnding = "/update_info_v2";

// RFC 3986 data escaping: unreserved characters stay, every other byte of the UTF-8 text
// becomes "%" and two upper-case hexadecimal digits.
std::string Escape(std::string_view text) { return ::Platform::Http::PercentEncode(text); }

}  // namespace

ArgumentOutOfRangeError::ArgumentOutOfRangeError(std::string paramName, std::int64_t actualValue)
    : std::out_of_range(fmt::format("Specified argument was out of the range of valid values. (Parameter '{}') "
                                    "Actual value was {}.",
                                    paramName, actualValue)),
      paramName_(std::move(paramName)),
      actualValue_(actualValue) {}

// --- versions ---

std::string StaticTools::GetPackageName() { return Application::Identifier(); }

Version StaticTools::GetVersion() { return Version::TryParse(Application::Version()).value_or(Version{0, 0, 0}); }

std::int32_t StaticTools::GetVersionNumber() { return GetVersion().Number(); }

std::int32_t StaticTools::GetNativeVersionNumber() {
    const auto& boot = EntryComponent::Config.BootConfig;
    if (boot && boot->NativeVersion > 0) return boot->NativeVersion;
    return GetVersionNumber();
}

// --- lookups ---

std::string StaticTools::GetClientApiUri(Channel channel) {
    switch (channel) {
        case Channel::QooApp:
        case Channel::GooglePlay:
        case Channel::AppStore: return std::string(Config::StaticGameConfig::OverSeaApiUri);
        case Channel::ForceLogin:
        case Channel::TapTapMainland:
        case Channel::BiliBiliMainland:
        case Channel::AppStoreMainland:
        case Channel::ZervaMainland:
        case Channel::Huawei:
        case Channel::HuaweiQuickGame:
        case Channel::Xiaomi: return std::string(Config::StaticGameConfig::MainlandApiUri);
    }
    throw ArgumentOutOfRangeError("channel", ToInt(channel));
}

// --- update info ---

std::string StaticTools::GetUpdateDeviceId() { return ::Platform::Engine::SystemInfo::DeviceUniqueIdentifier(); }

std::string StaticTools::GetResourcePlatform(const std::optional<Config::BootConfig>& bootConfig) {
    return bootConfig ? bootConfig->Platform.value_or("") : "";
}

std::string StaticTools::BuildUpdateInfoUri(Channel channel, std::int32_t versionNumber, const std::string& deviceId) {
    const auto& boot = EntryComponent::Config.BootConfig;
    // A configured address is used exactly as written.
    std::string base =
        boot && !IsNullOrWhiteSpace(boot->UpdateInfoUrl) ? *boot->UpdateInfoUrl : std::string(DefaultUpdateInfoUrl);
    auto timestamp = ::Platform::Engine::Time::UtcNowMilliseconds();
    auto channelName = Escape(ChannelName(channel));

    std::string uri;
    if (boot && EndsWithIgnoringCase(base, kPathFormEnding)) {
        uri = fmt::format("{}/{}/{}/{}/{}/{}", base, channelName, versionNumber, Escape(GetResourcePlatform(boot)),
                          Escape(deviceId), timestamp);
    } else {
        auto query = fmt::format("channel={}&version={}&device_id={}&_ts={}", channelName, versionNumber,
                                 Escape(deviceId), timestamp);
        if (boot) {
            auto text = [](const Config::Text& value) { return Escape(value.value_or("")); };
            query += fmt::format("&profile_key={}&region={}&environment={}&platform={}&sdk_profile={}",
                                 text(boot->ProfileKey), text(boot->Region), text(boot->Environment),
                                 text(boot->Platform), text(boot->SdkProfile));
        }
        uri = base + (base.find('?') != std::string::npos ? "&" : "?") + query;
    }
    if (!::Platform::Http::ParseAbsoluteUrl(uri)) {
        throw ::Platform::Http::HttpError(
            ::Platform::Http::HttpError::Kind::InvalidUrl,
            "Invalid URI: the update-info address is not a valid absolute address: " + uri);
    }
    return uri;
}

Platform::Tasks::Task<std::string> StaticTools::GetStringAsync(std::string uri) {
    // Built outside the co_await: g++ 12 mishandles a braced temporary in the operand of
    // co_await (it frees the temporary's text twice).
    ::Platform::Http::Request request{.url = std::move(uri),
                                      .timeoutSeconds = HttpClient.TimeoutSeconds,
                                      .maxResponseBytes = HttpClient.MaxResponseContentBufferSize};
    auto sending = ::Platform::Http::Client::Shared().Send(std::move(request));
    auto response = co_await sending;
    response.EnsureSuccess();
    co_return response.Text();
}

Platform::Tasks::Task<std::optional<UpdateInfo>> StaticTools::GetUpdateInfo(Channel channel) {
    // Steps up to the address are not guarded: a configured address that is not one fails
    // the operation itself.
    auto deviceId = GetUpdateDeviceId();
    Info("device id: " + deviceId);
    auto versionNumber = GetNativeVersionNumber();
    Info(fmt::format("Native version for update check: {0}, app version: {1}", versionNumber, Application::Version()));
    auto uri = BuildUpdateInfoUri(channel, versionNumber, deviceId);
    Info(fmt::format("Get update info url: {0}", uri));

    std::optional<UpdateInfo> info;
    std::exception_ptr failure;
    try {
        auto content = co_await GetStringAsync(uri);
        Info("Got response content " + ::Platform::Http::BodyExcerpt(content, LoggedContentBytes));
        info = UpdateInfo::Parse(content);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Error(fmt::format("Failed to get update info: {0}", ::Platform::Engine::Describe(failure).FullText()));
        co_return std::nullopt;
    }
    if (info && info->Code == 0) co_return info;
    Error(fmt::format("Update service rejected the request: code={0}, message={1}",
                      info ? std::to_string(info->Code) : std::string(),
                      info ? info->Message.value_or("") : std::string()));
    co_return std::nullopt;
}

}  // namespace Quilar::Harrowmoss::Static
