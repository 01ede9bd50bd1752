/*
 * Sorts parsed JSON values for the readers in the header: AsInt32 decides whether a number fits a
 * field, and KindOf words the refusal when a value does not.
 */
#include "config/JsonFields.h"

#include <limits>

namespace Quilar::Harrowmoss::Static::Config::JsonFields {

const char* KindOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a flag";
        case Json::value_t::number_float: return "a fractional number";
        case Json::value_t::number_integer:
        // Range plays no part here, so 3000000000 refused by ReadInt32 is still reported as "an
        // integer".
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::string: return "a text";
        case Json::value_t::array: return "a list";
        case Json::value_t::object: return "an object";
        default: return "an unreadable value";
    }
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so both types
// need a branch: 5 takes the second, -5 the first. A number written 1.0 is a float and gives none.
std::optional<std::int32_t> AsInt32(const Json& value) {
    if (value.type() == Json::value_t::number_integer) {
        auto number = value.get<std::int64_t>();
        if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(number);
        }
    } else if (value.type() == Json::value_t::number_unsigned) {
        auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return static_cast<std::int32_t>(number);
        }
    }
    return std::nullopt;
}

}  // namespace Quilar::Harrowmoss::Static::Config::JsonFields
