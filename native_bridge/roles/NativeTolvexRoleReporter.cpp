#include "native_bridge/roles/NativeTolvexRoleReporter.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/protocol/CompactJson.h"
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"
#include "native_bridge/protocol/NativeUuid.h"
#include "native_bridge/protocol/ProtocolPatterns.h"
#include "platform/json/Utf8.h"

namespace Tessaforge {
namespace {

using Json = Platform::Json::Value;
using Protocol = NativeTolvexGameProtocol;
using ProtocolPatterns::Matches;

constexpr std::string_view FieldsInvalid = "role_report_fields_invalid";
constexpr std::string_view SessionInvalid = "role_report_session_invalid";
constexpr std::string_view ContextChanged = "role_report_context_changed";
constexpr std::string_view ServerMismatch = "role_report_server_mismatch";

// The largest integer a JSON reader that keeps numbers as doubles still reads
// exactly: the service's own readers are of that kind.
constexpr std::int64_t MaxSessionGeneration = 9'007'199'254'740'991;

// A lower-case UUID of version 1 to 8 with the RFC 4122 variant.
const RE2& EventIdPattern() {
    static const RE2 pattern(R"(\A[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\z)");
    return pattern;
}

bool KnownEventType(const std::string& type) {
    return type == "snapshot" || type == "login" || type == "create" || type == "level_up";
}

// 1 to 120 code points, none of them a control character (C0 or DEL), and
// no unpaired surrogate. The text is UTF-8, so the surrogate rules are
// checked on its UTF-16 form, where a text that is not valid UTF-8 (an
// encoded lone surrogate included) has none and fails.
bool ValidLabel(const std::string& label) {
    const std::optional<std::u16string> units = Platform::Json::ToUtf16(label);
    if (!units) return false;
    std::size_t codePoints = 0;
    for (std::size_t i = 0; i < units->size(); ++i) {
        const char16_t unit = (*units)[i];
        if (unit <= 0x1F || unit == 0x7F) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units->size()) return false;
            const char16_t low = (*units)[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        ++codePoints;
    }
    return codePoints >= 1 && codePoints <= NativeTolvexRoleReporter::MaxLabelCodePoints;
}

// The value of the canonical decimal text of a signed 32-bit number: digits
// only (no sign, no white space) and no leading zero. Nothing otherwise.
std::optional<std::int32_t> CanonicalInt32(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    if (text.size() > 1 && text.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> Label(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

// What an attempt is bound to: the account session and host generation it
// was prepared under.
struct Context {
    NativeTolvexGameTarget target;
    NativeTolvexRoleReporter::SessionFunction session;
    NativeTolvexRoleReporter::GenerationFunction hostGeneration;
    NativeTolvexRoleReporter::ClockFunction now;
    std::int64_t epoch = 0;
    std::string access;
    std::string sessionId;
    std::string player;
    std::int64_t generation = 0;

    // The same session, token, generations and player as at preparation.
    bool StillCurrent() const {
        try {
            const Json account = session();
            if (hostGeneration() != epoch) return false;
            if (Protocol::Access(account, target, now()) != access) return false;
            const Json& nested = Protocol::Object(account, "session");
            return Protocol::Text(nested, "id") == sessionId && Protocol::Text(nested, "player_account_id") == player &&
                   Protocol::Integer(nested, "generation") == generation;
        } catch (...) {
            return false;
        }
    }
};

}  // namespace

NativeTolvexRoleReporter::NativeTolvexRoleReporter(NativeTolvexGameTarget target, NativeAccountInvoke invoke,
                                                   SessionFunction session, GenerationFunction hostGeneration,
                                                   ClockFunction now)
    : target_(std::move(target)),
      invoke_(std::move(invoke)),
      session_(std::move(session)),
      hostGeneration_(std::move(hostGeneration)),
      now_(std::move(now)) {
    if (!invoke_) throw ArgumentNullError("invoke");
    if (!session_) throw ArgumentNullError("session");
    if (!hostGeneration_) throw ArgumentNullError("hostGeneration");
    if (!now_) throw ArgumentNullError("now");
}

void NativeTolvexRoleReporter::Require(bool value, std::string_view code, std::int32_t status) {
    if (!value) throw NativeTolvexRoleReportException(std::string(code), status);
}

std::shared_ptr<NativeTolvexRoleReportAttempt> NativeTolvexRoleReporter::Prepare(
    const NativeTolvexRoleReportInput& input) const {
    // Fields.
    Require(Matches(input.EventId(), EventIdPattern()) && KnownEventType(input.EventType()) &&
                Matches(input.RoleId(), ProtocolPatterns::RoleId()) && (!input.RoleLevel() || *input.RoleLevel() >= 1),
            FieldsInvalid, 0);

    // Labels.
    Require(!input.RoleName() || ValidLabel(*input.RoleName()), FieldsInvalid, 0);
    Require(!input.ServerName() || ValidLabel(*input.ServerName()), FieldsInvalid, 0);

    // Session.
    Context context{target_, session_, hostGeneration_, now_};
    bool sessionValid = false;
    try {
        const Json account = session_();
        context.access = Protocol::Access(account, target_, now_());
        const Json& nested = Protocol::Object(account, "session");
        context.sessionId = Protocol::Text(nested, "id");
        context.player = Protocol::Text(nested, "player_account_id");
        context.generation = Protocol::Integer(nested, "generation");
        context.epoch = hostGeneration_();
        sessionValid = Protocol::IsId(context.player) && context.generation >= 1 &&
                       context.generation <= MaxSessionGeneration && context.epoch >= 0;
    } catch (...) {
        sessionValid = false;
    }
    Require(sessionValid, SessionInvalid, 401);

    // Body.
    Json body = Json::object();
    body["schema_version"] = 1;
    body["event_id"] = input.EventId();
    body["event_type"] = input.EventType();
    body["server_id"] = target_.ServerId();
    body["session_generation"] = context.generation;
    body["role_id"] = input.RoleId();
    if (input.RoleName()) body["role_name"] = *input.RoleName();
    if (input.RoleLevel()) body["role_level"] = *input.RoleLevel();
    if (input.ServerName()) body["server_name"] = *input.ServerName();
    // Compact text is pure ASCII: every non-ASCII character costs its six
    // escaped bytes here, exactly as on the wire.
    std::string text = CompactJson::Write(body);
    Require(text.size() <= MaxBodyBytes, FieldsInvalid, 0);

    // Context guard.
    auto bound = std::make_shared<const Context>(std::move(context));
    std::function<bool()> current = [bound] { return bound->StillCurrent(); };
    Require(current(), ContextChanged, 409);

    return std::shared_ptr<NativeTolvexRoleReportAttempt>(
        new NativeTolvexRoleReportAttempt(invoke_, std::move(text), bound->access, input.EventId(), target_.ServerId(),
                                          bound->generation, std::move(current)));
}

std::shared_ptr<NativeTolvexRoleReportAttempt> NativeTolvexRoleReporter::PrepareLegacySnapshot(
    std::string_view serverNumber, std::optional<std::string_view> serverName, std::optional<std::string_view> roleName,
    std::string_view roleId, std::optional<std::string_view> roleLevel) const {
    const std::optional<std::int32_t> number = CanonicalInt32(serverNumber);
    Require(number && *number == target_.ServerNumber(), ServerMismatch, 0);

    std::optional<std::int32_t> level;
    if (roleLevel && !roleLevel->empty()) {
        level = CanonicalInt32(*roleLevel);
        Require(level && *level >= 1, FieldsInvalid, 0);
    }

    // Without a random event id the report has none, which the field checks
    // refuse.
    std::optional<std::string> eventId = NativeUuid::New(NativeUuid::Form::Hyphenated);
    Require(eventId.has_value(), FieldsInvalid, 0);

    return Prepare(NativeTolvexRoleReportInput(std::move(*eventId), "snapshot", std::string(roleId), Label(roleName),
                                               level, Label(serverName)));
}

}  // namespace Tessaforge
