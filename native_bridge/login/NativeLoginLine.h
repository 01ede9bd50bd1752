#pragma once

// The login line: the one-shot text with which the game code enters the
// game server once the account service has issued a login ticket.
//
//   "tolvex1:" <server number> ":" <login time> ":" <login signature>
//
// Numbers are plain decimal (no grouping; a minus sign only for a negative
// value), the signature is the ticket's text as it stands. The game server
// reads at most MaxBytes bytes of it, one byte per character, so a longer
// line, or one with a character outside ASCII that could not be sent as one
// byte, is never handed out. A ticket the validators accept gives at most 55.
//
// The line is as good as a password for the game server while its ticket
// lasts: it is never logged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tessaforge::NativeLoginLine {

inline constexpr std::size_t MaxBytes = 80;

// The line, or nothing when it would exceed MaxBytes or hold a byte outside
// ASCII.
std::optional<std::string> Build(std::int32_t serverNumber, std::int64_t loginTime, std::string_view loginSign);

}  // namespace Tessaforge::NativeLoginLine
