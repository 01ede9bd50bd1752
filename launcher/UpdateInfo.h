#pragma once
// The update-info service's answer: whether the installed app is still accepted, and
// which native version, resource versions, resource server and code modules to use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/Channel.h"
#include "platform/engine/Diagnostics.h"

namespace Quilar::Harrowmoss::Static {

// Why a response could not be read as update info; the message names the key.
class UpdateInfoFormatError : public ::Platform::Engine::TracedError {
public:
    using TracedError::TracedError;
};

class UpdateInfo {
public:
    using Text = std::optional<std::string>;

    // JSON keys in this order: "code", "message", "channel", "platform",
    // "min_native_version", "latest_native_version", "jump_url", "raw_resource_version",
    // "default_resource_version", "resource_url", "hot_update_dll_names".
    // 0: accepted; anything else: rejected.
    std::int32_t Code = 0;
    // Written to the rejection log line.
    Text Message;
    Static::Channel Channel = Static::Channel::ForceLogin;
    Text Platform;
    // The native-version gate of the launch.
    std::int32_t MinNativeVersion = 0;
    std::int32_t LatestNativeVersion = 0;
    // The page the native-update prompt opens.
    Text JumpUrl;
    // Versions of the packages "Raw" and "Default" (the latter also of the H5 raw files).
    Text RawResourceVersion;
    Text DefaultResourceVersion;
    // Root of the remote package addresses and of the H5 raw files.
    Text ResourceUrl;
    // The code modules to load when the packages come from the server.
    std::optional<std::vector<std::string>> HotUpdateDllNames;

    UpdateInfo() = default;
    bool operator==(const UpdateInfo&) const = default;

    // Reads the JSON form: the record, or none for the JSON literal null. Keys not listed
    // are ignored; "channel" takes the member's number or name; null stands for absent for
    // the texts and the list; any other value of the wrong type (a text for a number, a
    // number beyond 32 bits, a fraction) fails the whole text, as does a text that is not
    // a JSON object. Throws UpdateInfoFormatError.
    static std::optional<UpdateInfo> Parse(std::string_view text);
};

}  // namespace Quilar::Harrowmoss::Static
