#pragma once
// An app version of two to four dot-separated non-negative integers (major.minor,
// major.minor.build, major.minor.build.revision), and the version number the update
// service compares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Quilar::Harrowmoss::Static {

struct Version {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    // -1 when the version has fewer parts.
    std::int32_t Build = -1;
    std::int32_t Revision = -1;

    bool operator==(const Version&) const = default;

    // Only digits between the dots, each part within a signed 32-bit integer; none for
    // anything else ("1", "1.2.3-beta", "1..2", " 1.2").
    static std::optional<Version> TryParse(std::string_view text);

    // major × 10000 + minor × 100 + build (the revision is ignored), wrapping around on
    // overflow as 32-bit arithmetic does.
    std::int32_t Number() const;
};

}  // namespace Quilar::Harrowmoss::Static
