/*
 * Checks the account and game service's documents member by member and hands out only values that
 * passed. Small typed readers fetch a member and go through Require, which throws one common code
 * for every violation. The document checks are built from these readers, the token and id patterns
 * and the timestamp parser. Most document checks also fix the member count, so an unknown member
 * is refused rather than ignored. References returned from here point into the caller's document,
 * which must outlive them.
 */
#include "native_bridge/protocol/NativeTolvexGameProtocol.h"

#include <array>
#include <string>

#include <date/date.h>

#include "native_bridge/protocol/NativeTolvexBuildSettings.h"
#include "native_bridge/protocol/NativeUri.h"
#include "native_bridge/protocol/ProtocolPatterns.h"
#include "platform/json/Utf8.h"

namespace Tessaforge {

namespace ProtocolPatterns {
namespace {

// The prefix is quoted so that its characters are taken literally. An access token is "tlxat_" and
// 43 more characters, 49 in all.
std::string TokenPattern(std::string_view prefix) {
    return "\\A" + RE2::QuoteMeta(re2::StringPiece(prefix.data(), prefix.size())) + "[A-Za-z0-9_-]{" +
           std::to_string(NativeTolvexBuildSettings::TokenBodyLength) + "}\\z";
}

}  // namespace

// These patterns end at the very end of the text and admit no final line feed. The patterns of the
// same names in PaymentPatterns do admit one, so the two sets are not interchangeable.
const RE2& LowerHex64() {
    static const RE2 pattern(R"(\A[a-f0-9]{64}\z)");
    return pattern;
}

const RE2& Version() {
    static const RE2 pattern(R"(\A[A-Za-z0-9._-]{1,64}\z)");
    return pattern;
}

// A decimal number of 1 to 20 digits without a leading zero, so "0" and "007" are refused.
const RE2& RoleId() {
    static const RE2 pattern(R"(\A[1-9][0-9]{0,19}\z)");
    return pattern;
}

const RE2& KeyId() {
    static const RE2 pattern(R"(\A[a-z0-9][a-z0-9._-]{0,79}\z)");
    return pattern;
}

const RE2& GrantId() {
    static const RE2 pattern(R"(\A[A-Za-z0-9][A-Za-z0-9._:-]{15,79}\z)");
    return pattern;
}

const RE2& AccessToken() {
    static const RE2 pattern(TokenPattern(NativeTolvexBuildSettings::AccessTokenPrefix));
    return pattern;
}

const RE2& RefreshToken() {
    static const RE2 pattern(TokenPattern(NativeTolvexBuildSettings::RefreshTokenPrefix));
    return pattern;
}

const RE2& GatewayUserToken() {
    static const RE2 pattern(TokenPattern(NativeTolvexBuildSettings::GatewayUserTokenPrefix));
    return pattern;
}

}  // namespace ProtocolPatterns

namespace {

using ProtocolPatterns::Matches;

// Returns null for a missing member and also when the value is not an object, so callers need one
// test for both. A member holding JSON null is found, and is then refused by the caller's type
// check.
const Json* Member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// The ULID form in lower case: 26 characters without i, l, o and u. The first is at most 7 because
// 26 characters of 5 bits hold 130 bits, two more than the id has.
const RE2& IdentifierPattern() {
    static const RE2 pattern(R"(\A[0-7][0-9a-hjkmnp-tv-z]{25}\z)");
    return pattern;
}

// Captures the date and time, the optional fraction and the zone. The zone is required, so a local
// time without an offset does not match.
const RE2& TimestampPattern() {
    static const RE2 pattern(
        R"(\A([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})(?:\.([0-9]{1,9}))?(Z|[+-][0-9]{2}:[0-9]{2})\z)");
    return pattern;
}

// Does not check its input: the caller must have matched the text first, so that the positions
// exist and hold digits.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text[at + i] - '0');
    return value;
}

}  // namespace

// The code does not tell which rule failed.
void NativeTolvexGameProtocol::Require(bool condition) {
    if (!condition) throw InvalidOperationError(std::string(InvalidCode));
}

std::string NativeTolvexGameProtocol::Text(const Json& value, std::string_view key) {
    const Json* member = Member(value, key);
    Require(member != nullptr && member->is_string());
    return member->get<std::string>();
}

const Json& NativeTolvexGameProtocol::Object(const Json& value, std::string_view key) {
    const Json* member = Member(value, key);
    Require(member != nullptr && member->is_object());
    return *member;
}

std::int64_t NativeTolvexGameProtocol::Integer(const Json& value, std::string_view key) {
    const Json* member = Member(value, key);
    Require(member != nullptr);
    const auto integer = Platform::Json::IntegerValue(*member);
    Require(integer.has_value());
    return *integer;
}

// Throws on a mismatch rather than returning a result; a missing or non-boolean member fails as
// well.
void NativeTolvexGameProtocol::Flag(const Json& value, std::string_view key, bool expected) {
    Require(Boolean(value, key) == expected);
}

bool NativeTolvexGameProtocol::Boolean(const Json& value, std::string_view key) {
    const Json* member = Member(value, key);
    Require(member != nullptr && member->is_boolean());
    return member->get<bool>();
}

const Json& NativeTolvexGameProtocol::Array(const Json& value, std::string_view key) {
    const Json* member = Member(value, key);
    Require(member != nullptr && member->is_array());
    return *member;
}

// The moment must lie strictly after now: with now at 1000, an expiry of 1000 is already refused.
std::int64_t NativeTolvexGameProtocol::Expiry(const Json& value, std::string_view field, std::int64_t now) {
    const auto seconds = Timestamp(Text(value, field));
    Require(seconds.has_value() && *seconds > now);
    return *seconds;
}

std::optional<std::int64_t> NativeTolvexGameProtocol::Timestamp(std::string_view text) {
    std::string dateTime;
    std::string fraction;
    std::string zone;
    if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), TimestampPattern(), &dateTime, &fraction, &zone)) {
        return std::nullopt;
    }
    // Only seven fractional digits are significant; the rest are cut, not
    // rounded. The fraction never changes the whole seconds, which are all
    // that is kept, so it needs no further reading.

    const int year = Digits(dateTime, 0, 4);
    const int month = Digits(dateTime, 5, 2);
    const int day = Digits(dateTime, 8, 2);
    const int hour = Digits(dateTime, 11, 2);
    const int minute = Digits(dateTime, 14, 2);
    const int second = Digits(dateTime, 17, 2);
    const date::year_month_day calendar{date::year{year}, date::month{static_cast<unsigned>(month)},
                                        date::day{static_cast<unsigned>(day)}};
    // Year 0 does not exist in the calendar the timestamps come from, and
    // there is no leap second.
    if (year < 1 || !calendar.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::int64_t offset = 0;
    if (zone != "Z") {
        const int offsetHours = Digits(zone, 1, 2);
        const int offsetMinutes = Digits(zone, 4, 2);
        // Offsets reach 14 hours either way: "+14:00" passes and "+14:01" does not.
        if (offsetMinutes > 59 || offsetHours * 60 + offsetMinutes > 14 * 60) return std::nullopt;
        offset = (zone[0] == '-' ? -1 : 1) * (offsetHours * 3600LL + offsetMinutes * 60LL);
    }

    const std::int64_t days = date::sys_days(calendar).time_since_epoch().count();
    // The offset is subtracted because local time is UTC plus offset. "1970-01-01T05:30:00+05:30"
    // gives 19800 - 19800 = 0.
    const std::int64_t utc = days * 86400 + hour * 3600LL + minute * 60LL + second - offset;
    // The instant itself must also lie within years 1 to 9999.
    static const std::int64_t earliest =
        date::sys_days(date::year{1} / date::January / 1).time_since_epoch().count() * 86400LL;
    static const std::int64_t latest =
        date::sys_days(date::year{9999} / date::December / 31).time_since_epoch().count() * 86400LL + 86399;
    // Needed although the year was checked above, since the offset can move the instant across the
    // limit: "0001-01-01T00:00:00+01:00" falls before year 1.
    if (utc < earliest || utc > latest) return std::nullopt;
    return utc;
}

bool NativeTolvexGameProtocol::IsId(std::string_view value) { return Matches(value, IdentifierPattern()); }

bool NativeTolvexGameProtocol::IsAccessToken(std::string_view value) {
    return Matches(value, ProtocolPatterns::AccessToken());
}

bool NativeTolvexGameProtocol::IsRefreshToken(std::string_view value) {
    return Matches(value, ProtocolPatterns::RefreshToken());
}

bool NativeTolvexGameProtocol::IsGatewayUserToken(std::string_view value) {
    return Matches(value, ProtocolPatterns::GatewayUserToken());
}

// The result points into the reply, so the reply must not be a temporary. The reply's status is
// not looked at here.
const Json& NativeTolvexGameProtocol::ResponseData(const Json& nativeReply) {
    const Json& body = Object(nativeReply, "body");
    Flag(body, "ok", true);
    return Object(body, "data");
}

// Gives out the token only after the account, its expiry and its session have passed. The session
// must be open and belong to the target's application, distribution and market, so an account of
// another build cannot be used.
std::string NativeTolvexGameProtocol::Access(const Json& account, const NativeTolvexGameTarget& target,
                                             std::int64_t now) {
    Require(Text(account, "scope") == "account:session");
    Require(Text(account, "token_type") == "Bearer");
    Flag(account, "gameplay_authorized", false);
    std::string token = Text(account, "access_token");
    Require(IsAccessToken(token));
    // Called for its exception alone; the expiry itself is not needed here.
    Expiry(account, "access_expires_at", now);
    const Json& session = Object(account, "session");
    Require(IsId(Text(session, "id")));
    Require(Text(session, "application_id") == target.ApplicationId());
    Require(Text(session, "distribution_id") == target.DistributionId());
    Require(Text(session, "market") == target.Market());
    Require(Text(session, "status") == "open");
    return token;
}

// Returns true or throws; there is no false result. The seven members counted here are the ones
// read below.
bool NativeTolvexGameProtocol::VerifiedCompliance(const Json& data) {
    Require(data.is_object() && data.size() == 7);
    Require(Text(data, "scope") == "account:compliance");
    Flag(data, "gameplay_authorized", false);
    // The flags must agree with the state. When no authentication is required, both verified flags
    // have to be false, so "not_required" together with a verified name is refused as
    // contradictory.
    if (Text(data, "game_authentication_state") == "not_required") {
        Flag(data, "account_identity_verified", false);
        Flag(data, "real_name_verified", false);
        Flag(data, "requires_real_name_input", false);
        Flag(data, "requires_game_bootstrap", false);
        return true;
    }
    Flag(data, "account_identity_verified", true);
    Flag(data, "real_name_verified", true);
    Flag(data, "requires_real_name_input", false);
    Flag(data, "requires_game_bootstrap", false);
    Require(Text(data, "game_authentication_state") == "verified");
    return true;
}

// Returns false instead of throwing, and leaves the refusal to the caller.
bool NativeTolvexGameProtocol::ConsentUrl(const std::string& url) {
    const auto units = Platform::Json::Utf16Length(url);
    if (!units || *units > 2048) return false;
    // Refuses control characters, spaces and DEL before parsing. Bytes from 0x80 up pass this loop
    // and are left to the parser.
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    if (url.find_first_of("?#\\") != std::string::npos) return false;
    const auto uri = NativeUri::Parse(url);
    return uri && uri->Scheme == "https" && !uri->Host.empty() && !uri->HasUserInfo && uri->EffectivePort(443) > 0;
}

// A malformed document throws, while a well-formed one that is not fully accepted returns false,
// so callers can tell the two apart.
bool NativeTolvexGameProtocol::AcceptedConsents(const Json& data) {
    Require(data.is_object() && (data.size() == 3 || data.size() == 4));
    Require(Text(data, "scope") == "account:consent");
    Flag(data, "gameplay_authorized", false);
    // A fourth member has to be a boolean "applied". Its value is not used.
    if (data.size() == 4) Boolean(data, "applied");
    const Json& documents = Array(data, "documents");
    Require(documents.size() == 2);

    bool accepted = true;
    std::array<std::string, 2> kinds;
    std::array<std::string, 2> ids;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const Json& entry = documents[i];
        Require(entry.is_object() && entry.size() == 7);
        std::string kind = Text(entry, "kind");
        std::string id = Text(entry, "document_id");
        const std::string url = Text(entry, "url");
        // With two entries, two permitted kinds and no repetition, there is exactly one of each,
        // in either order. The first entry has nothing to be compared with, hence the test on i.
        Require(kind == "privacy" || kind == "login_terms");
        Require(i == 0 || kind != kinds[0]);
        Require(IsId(id));
        Require(i == 0 || id != ids[0]);
        Require(Matches(Text(entry, "version"), ProtocolPatterns::Version()));
        Require(Matches(Text(entry, "sha256"), ProtocolPatterns::LowerHex64()));
        Require(ConsentUrl(url));
        const std::int64_t revision = Integer(entry, "revision");
        Require(revision >= 0 && revision <= 2147483647);
        // The flag is read on the left of the "and", so the second entry's flag is still checked
        // for presence and type when the first was not accepted.
        accepted = Boolean(entry, "accepted") && accepted;
        kinds[i] = std::move(kind);
        ids[i] = std::move(id);
    }
    return accepted;
}

NativeTolvexGameTarget NativeTolvexGameProtocol::ReleaseTarget(const Json& data) {
    Require(data.is_object() && (data.size() == 5 || data.size() == 6));
    // Five members mean the "cn" market. A sixth must be "market", because the lookup throws if it
    // is anything else.
    const std::string market = data.size() == 6 ? Text(data, "market") : std::string("cn");
    const std::int64_t number = Integer(data, "serverNumber");
    // The range is checked before the number is narrowed to 32 bits below, so the cast cannot
    // change it.
    Require(number >= 1 && number <= 32767);
    const std::string app = Text(data, "applicationId");
    const std::string distribution = Text(data, "distributionId");
    const std::string server = Text(data, "serverId");
    const std::string gateway = Text(data, "gatewayOrigin");
    return NativeTolvexGameTarget(app, distribution, server, static_cast<std::int32_t>(number), gateway, market);
}

}  // namespace Tessaforge
