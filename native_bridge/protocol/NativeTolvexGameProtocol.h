#pragma once

// Readers and validators for the documents that come back from the native
// side, the account service and the game-login gateway.
//
// The rule is the same everywhere: a document is accepted only when every
// member the bridge relies on is present, of the right JSON type and of the
// right form, and the first mismatch fails the whole document with one
// InvalidOperationError("native_game_response_invalid"). A JSON null counts
// as a member of the wrong type. Nothing is ever partly accepted and no input
// is changed. Patterns match the whole text: a trailing line feed never
// matches.
//
// Times are whole Unix seconds (UTC) passed in by the caller, so that the
// caller's clock decides what "now" is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_bridge/protocol/InvalidOperationError.h"
#include "native_bridge/protocol/NativeTolvexGameTarget.h"
#include "platform/json/Json.h"

namespace Tessaforge {

using Json = Platform::Json::Value;

class NativeTolvexGameProtocol {
public:
    NativeTolvexGameProtocol() = delete;

    static constexpr std::string_view InvalidCode = "native_game_response_invalid";

    // --- Field readers. Each requires `value` to be an object holding `key`
    // with a value of the reader's type; anything else fails.

    static std::string Text(const Json& value, std::string_view key);
    // The member object itself; it lives as long as `value` does.
    static const Json& Object(const Json& value, std::string_view key);
    static const Json& Object(Json&& value, std::string_view key) = delete;
    // An integer of the value tree (never a fractional number such as 5.0).
    static std::int64_t Integer(const Json& value, std::string_view key);
    // Fails unless the member is a boolean equal to `expected`.
    static void Flag(const Json& value, std::string_view key, bool expected);
    // The member read as a strict RFC 3339 timestamp, which must lie after `now`.
    static std::int64_t Expiry(const Json& value, std::string_view field, std::int64_t now);

    // --- Forms.

    // A strict RFC 3339 date-time ("T" and "Z" upper-case, an optional fraction
    // of up to nine digits of which seven count, an offset within ±14:00) in
    // whole Unix seconds, the fraction dropped; nothing when the text is not one
    // or names a date or time that does not exist.
    static std::optional<std::int64_t> Timestamp(std::string_view text);
    // True for an identifier: 26 characters, a digit 0-7 and then 25 of the
    // lower-case Crockford base-32 alphabet.
    static bool IsId(std::string_view value);
    // True for a token of the given kind: the build's prefix for that kind
    // (NativeTolvexBuildSettings) followed by exactly 43 characters from A-Z,
    // a-z, 0-9, "_" and "-".
    static bool IsAccessToken(std::string_view value);
    static bool IsRefreshToken(std::string_view value);
    static bool IsGatewayUserToken(std::string_view value);

    // --- Account side.

    // The "body"."data" object of an account service reply whose body says "ok".
    static const Json& ResponseData(const Json& nativeReply);
    static const Json& ResponseData(Json&& nativeReply) = delete;
    // Validates an account session for the target at `now`; the access token.
    static std::string Access(const Json& account, const NativeTolvexGameTarget& target, std::int64_t now);
    // Validates a compliance status document; true.
    static bool VerifiedCompliance(const Json& data);
    // Validates a consent status document; whether both documents are accepted.
    static bool AcceptedConsents(const Json& data);
    // Reads the native game target document. Shape failures give
    // "native_game_response_invalid", the target's own checks
    // "native_game_target_invalid".
    static NativeTolvexGameTarget ReleaseTarget(const Json& data);

    // --- Game side.

    // The game context of a "game_context" reply, checked against the session.
    static Json Context(const Json& reply, const Json& account, const NativeTolvexGameTarget& target, std::int64_t now);
    // The signed grant of a "game_role" (purpose "role") or "game_policy"
    // (purpose "policy") reply, checked against the context. A payload that is
    // not JSON fails with Platform::Json::ParseError.
    static Json Proof(const Json& reply, const Json& context, std::string_view purpose, std::int64_t now);
    // The login ticket of a "game_authorize" reply ("server_id", "userId",
    // "login_time", "login_sign"); `expiry` receives its expiry on success.
    static Json Ticket(const Json& reply, const NativeTolvexGameTarget& target, std::int64_t now, std::int64_t& expiry);
    // The "data" object of the gateway's admission answer text. An answer that
    // is not JSON fails with Platform::Json::ParseError.
    static Json Admission(std::string_view raw, const NativeTolvexGameTarget& target, std::int64_t ticketExpiry,
                          std::int64_t now);
    // The target's server number once the admission names the target's server
    // and its one hall has exactly the address `address`.
    static std::int32_t ServerNumber(const Json& data, std::string_view address, const NativeTolvexGameTarget& target);

private:
    static void Require(bool condition);
    static bool Boolean(const Json& value, std::string_view key);
    static const Json& Array(const Json& value, std::string_view key);
    static bool ConsentUrl(const std::string& url);
};

}  // namespace Tessaforge
