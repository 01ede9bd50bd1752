#pragma once
// The distribution channel of a build. Its member names travel verbatim in the update-info
// request, so they are part of what the server speaks.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/EnumNames.h"

namespace Quilar::Harrowmoss::Static {

enum class Channel : std::int32_t {
    ForceLogin = 0,
    QooApp = 1,
    GooglePlay = 2,
    AppStore = 3,
    TapTapMainland = 4,
    BiliBiliMainland = 5,
    AppStoreMainland = 6,
    ZervaMainland = 7,
    Huawei = 8,
    HuaweiQuickGame = 9,
    Xiaomi = 10,
};

inline constexpr std::array<std::string_view, 11> ChannelMemberNames{
    "ForceLogin",       "QooApp",        "GooglePlay", "AppStore",        "TapTapMainland", "BiliBiliMainland",
    "AppStoreMainland", "ZervaMainland", "Huawei",     "HuaweiQuickGame", "Xiaomi"};

// "TapTapMainland"; a value that is no member is written as its decimal number.
inline std::string ChannelName(Channel channel) { return Detail::MemberName(channel, ChannelMemberNames); }

// The member of that exact name; none for any other text.
inline std::optional<Channel> ChannelFromName(std::string_view name) {
    return Detail::MemberByName<Channel>(name, ChannelMemberNames);
}

}  // namespace Quilar::Harrowmoss::Static
