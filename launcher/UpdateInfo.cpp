/*
 * Turns the update service's JSON answer into a record: the text is parsed, its outer shape
 * checked, and each member handed to a reader chosen by its key. Text that is not JSON, or is
 * neither an object nor null, ends in UpdateInfoFormatError, which StaticTools::GetUpdateInfo logs
 * and answers with none.
 */
#include "launcher/UpdateInfo.h"

#include "config/JsonFields.h"
#include "platform/json/Json.h"

namespace Quilar::Harrowmoss::Static {
namespace {

using Config::JsonFields::Json;
using Fields = Config::JsonFields::Readers<UpdateInfoFormatError>;

// Keys match exactly, case included, and a key that matches no line leaves the record untouched.
void ReadField(UpdateInfo& info, const std::string& key, const Json& value) {
    if (key == "code") return Fields::ReadInt32(key, value, info.Code);
    if (key == "message") return Fields::ReadText(key, value, info.Message);
    if (key == "channel") return Fields::ReadEnum(key, value, info.Channel, "Channel", ChannelFromName);
    if (key == "platform") return Fields::ReadText(key, value, info.Platform);
    if (key == "min_native_version") return Fields::ReadInt32(key, value, info.MinNativeVersion);
    if (key == "latest_native_version") return Fields::ReadInt32(key, value, info.LatestNativeVersion);
    if (key == "jump_url") return Fields::ReadText(key, value, info.JumpUrl);
    if (key == "raw_resource_version") return Fields::ReadText(key, value, info.RawResourceVersion);
    if (key == "default_resource_version") return Fields::ReadText(key, value, info.DefaultResourceVersion);
    if (key == "resource_url") return Fields::ReadText(key, value, info.ResourceUrl);
    if (key == "hot_update_dll_names") return Fields::ReadTextList(key, value, info.HotUpdateDllNames);
    // Other keys belong to other clients of the service.
}

}  // namespace

std::optional<UpdateInfo> UpdateInfo::Parse(std::string_view text) {
    Json document;
    try {
        // The shell's safe reader: valid UTF-8, bounded nesting, no repeated names.
        document = ::Platform::Json::Parse(text);
    } catch (const ::Platform::Json::ParseError& e) {
        throw UpdateInfoFormatError(std::string("the update info is not valid JSON: ") + e.what());
    }
    // Has to come before the object test, which would throw for null. The caller logs this case as
    // a rejection with an empty code.
    if (document.is_null()) return std::nullopt;
    if (!document.is_object()) {
        throw UpdateInfoFormatError(std::string("expected a JSON object, got ") + Config::JsonFields::KindOf(document));
    }
    // A key missing from the answer leaves its field at the initial value, so "{}" gives a record
    // with nothing filled in.
    UpdateInfo info;
    for (auto it = document.begin(); it != document.end(); ++it) ReadField(info, it.key(), it.value());
    return info;
}

}  // namespace Quilar::Harrowmoss::Static
