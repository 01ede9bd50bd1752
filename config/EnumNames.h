#pragma once
// Member names of the shell's contiguous enumerations (values 0 to N-1), written and read
// the way the rest of the system expects: the member's name, or its decimal number for a
// value that is no member.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Quilar::Harrowmoss::Static::Detail {

template <class E, std::size_t N>
std::string MemberName(E value, const std::array<std::string_view, N>& names) {
    auto number = static_cast<std::int32_t>(value);
    if (number >= 0 && static_cast<std::size_t>(number) < N)
        return std::string(names[static_cast<std::size_t>(number)]);
    return std::to_string(number);
}

// Exact (ordinal) comparison: "tapTapMainland" is no member.
template <class E, std::size_t N>
std::optional<E> MemberByName(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace Quilar::Harrowmoss::Static::Detail
