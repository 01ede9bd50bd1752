#pragma once
// The launcher's static helpers: its log lines, the update-info client, the app's
// version numbers and small lookups for the game code.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "config/BootConfig.h"
#include "config/BuildSettings.h"
#include "config/Channel.h"
#include "config/StaticLog.h"
#include "launcher/UpdateInfo.h"
#include "launcher/Version.h"
#include "platform/task/Task.h"

namespace Quilar::Harrowmoss::Static {

// An argument outside the values an operation accepts; names the parameter and carries
// the value.
class ArgumentOutOfRangeError : public std::out_of_range {
public:
    ArgumentOutOfRangeError(std::string paramName, std::int64_t actualValue);
    const std::string& ParamName() const { return paramName_; }
    std::int64_t ActualValue() const { return actualValue_; }

private:
    std::string paramName_;
    std::int64_t actualValue_;
};

class StaticTools {
public:
    StaticTools() = delete;

    // --- log helpers (config/StaticLog.h): the text goes to the engine's log unchanged ---
    static void Info(std::string_view s) { StaticLog::Info(s); }
    static void Warning(std::string_view s) { StaticLog::Warning(s); }
    static void Error(std::string_view s) { StaticLog::Error(s); }
    // One error line "Caught an error: {0}, stack trace:\n {1}".
    static void Exception(std::exception_ptr e) { StaticLog::Exception(std::move(e)); }
    static void Exception(const std::exception& e) { StaticLog::Exception(e); }

    // --- versions ---
    // The app's package identifier as the engine reports it.
    static std::string GetPackageName();
    // The app's version text parsed; 0.0.0 when it does not parse.
    static Version GetVersion();
    static std::int32_t GetVersionNumber();
    // The boot record's native version when a record is loaded and the value is greater
    // than 0, else GetVersionNumber().
    static std::int32_t GetNativeVersionNumber();

    // The integer value of an enumeration value.
    template <class E>
    requires std::is_enum_v<E>
    static std::int32_t ToInt(E e) { return static_cast<std::int32_t>(e); }

    // --- update info ---
    // Asks the update-info service about this app (see StaticTools.cpp for the request).
    // Completes on the main thread with the record when the service accepts the app
    // ("code" 0 or none), or with none, logged at error level, when it rejects it, cannot
    // be reached, answers with a status outside 200 to 299 or with a body that is not the
    // record. Fails only when the configured address is not a valid absolute address.
    static Platform::Tasks::Task<std::optional<UpdateInfo>> GetUpdateInfo(Channel channel);

    // The client-API root of a channel: the overseas root for QooApp, GooglePlay and
    // AppStore, the mainland root for the other members; ArgumentOutOfRangeError (for
    // "channel") for a value that is no member.
    static std::string GetClientApiUri(Channel channel);

private:
    friend class StaticToolsTesting;

    // The built-in update-info address, for builds whose boot record names none.
    static constexpr std::string_view DefaultUpdateInfoUrl = Config::BuildSettings::DefaultUpdateInfoUrl;
    // The settings of the update-info client, one for the process. A real answer is a
    // few hundred bytes: the bound keeps a broken or hostile service from filling memory,
    // and a larger answer fails the check like any other unreadable one.
    struct HttpClientSettings {
        // The whole request's time-out.
        double TimeoutSeconds;
        // The largest answer body read.
        std::size_t MaxResponseContentBufferSize;
    };
    static inline HttpClientSettings HttpClient{.TimeoutSeconds = 100, .MaxResponseContentBufferSize = 1024 * 1024};
    // The most of an answer that the log line about it quotes.
    static constexpr std::size_t LoggedContentBytes = 4096;

    static std::string GetUpdateDeviceId();
    static std::string BuildUpdateInfoUri(Channel channel, std::int32_t versionNumber, const std::string& deviceId);
    static Platform::Tasks::Task<std::string> GetStringAsync(std::string uri);
    static std::string GetResourcePlatform(const std::optional<Config::BootConfig>& bootConfig);
};

}  // namespace Quilar::Harrowmoss::Static
