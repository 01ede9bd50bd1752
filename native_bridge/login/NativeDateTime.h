#pragma once

// Reading the expiry times of an account session that the login holds.
//
// The account service writes its times in RFC 3339 with up to nine
// fractional digits, while the date-time readers here count at most seven
// (100 ns); so a fraction of eight or nine digits is first cut to seven
// (never rounded, so a time is never read as later than it is).
//
// The strict form the protocol validators demand is
// NativeTolvexGameProtocol::Timestamp. The lenient reader below is for times
// the login only measures (how long a held session has left, whether a
// refresh token is still worth sending), where a service that writes
// "+08" instead of "+08:00" should not cost the player a session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tessaforge::NativeDateTime {

// `text` with a fraction of eight or nine digits just before the zone ("Z" or
// "+hh:mm"/"-hh:mm") at the end cut to its first seven digits; any other text
// as it is. A single trailing line feed after the zone stays where it is.
std::string CutFraction(std::string_view text);

// A date-time with an offset in whole Unix seconds (the fraction dropped,
// towards the past), read leniently:
//   [spaces] yyyy-M-d ("T", "t" or " ") H:mm[:ss[.f{1,7}]] [spaces]
//   ("Z" | "z" | +H | +HH | +HHmm | +HH:mm, "-" alike) [spaces]
// Leading zeros of month, day and hour may be left out. The date and time
// must exist (no 24:00, no leap second), the offset lie within ±14:00, and
// the instant within years 1 to 9999 in UTC. A text without an offset is not read: the zone of the
// device is no guide to what the service meant. Nothing for any other text.
std::optional<std::int64_t> ReadOffsetDateTime(std::string_view text);

}  // namespace Tessaforge::NativeDateTime
