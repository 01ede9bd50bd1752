#pragma once

#include <optional>
#include <string>

namespace Tessaforge {

// Random (version 4, RFC 4122 variant) UUIDs from the cryptographic
// generator, for identifiers that must be fresh and must not be guessable:
// request identifiers and the event ids of role reports.
struct NativeUuid {
    NativeUuid() = delete;

    enum class Form {
        // 32 lower-case hexadecimal digits.
        Digits,
        // Lower-case, hyphenated 8-4-4-4-12.
        Hyphenated,
    };

    // Nothing when the generator fails.
    static std::optional<std::string> New(Form form);
};

}  // namespace Tessaforge
