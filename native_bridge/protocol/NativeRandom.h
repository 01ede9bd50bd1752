#pragma once

#include <optional>
#include <string>

namespace Tessaforge {

// The 32 lower-case hexadecimal digits, without separators, of a new random
// (version 4) UUID drawn from the cryptographic generator. The bridge names
// requests and checkouts with these: whatever arrives under such a name is
// taken as the answer to it, so the names must not be guessable. Nothing
// when the generator fails.
std::optional<std::string> NewUuidHex();

}  // namespace Tessaforge
