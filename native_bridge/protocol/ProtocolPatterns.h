#pragma once

// The patterns the protocol validators share. Each is compiled once, on
// first use, and matches the whole text (\A ... \z), so "x\n" never passes
// for "x".

#include <string_view>

#include <re2/re2.h>

namespace Tessaforge::ProtocolPatterns {

inline bool Matches(std::string_view text, const RE2& pattern) {
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// 64 lower-case hexadecimal digits: SHA-256 digests and grant signatures.
const RE2& LowerHex64();
// 1 to 64 characters from A-Z, a-z, 0-9, ".", "_" and "-": document versions.
const RE2& Version();
// A game role's number: 1 to 20 decimal digits, the first not 0.
const RE2& RoleId();
// The key names of signed grants: a lower-case letter or digit, then up to
// 79 of those, ".", "_" and "-".
const RE2& KeyId();
// Grant identifiers: a letter or digit, then 15 to 79 of those, ".", "_",
// ":" and "-".
const RE2& GrantId();
// One of the build's token prefixes followed by the token body.
const RE2& AccessToken();
const RE2& RefreshToken();
const RE2& GatewayUserToken();

}  // namespace Tessaforge::ProtocolPatterns
