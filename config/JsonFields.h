#pragma once
// Readers for the fields of the launcher's JSON records (the boot record, the update
// info). Every record is read by the same rules: texts and lists accept null as absent,
// numbers are signed 32-bit integers written as integers, enumerations take the member's
// number or its exact name, and a value of any other type fails the whole record with an
// error naming the key.

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quilar::Harrowmoss::Static::Config::JsonFields {

using Json = nlohmann::ordered_json;

// What a value is, for error messages ("null", "a flag", "a text", ...).
const char* KindOf(const Json& value);

// The value when it is an integer within the signed 32-bit range.
std::optional<std::int32_t> AsInt32(const Json& value);

// The readers, throwing `Error` (made from a message) for a value of the wrong type.
template <class Error>
struct Readers {
    [[noreturn]] static void Refuse(std::string_view key, std::string_view expected, const Json& value) {
        throw Error(fmt::format("\"{}\": expected {}, got {}", key, expected, KindOf(value)));
    }

    static void ReadText(std::string_view key, const Json& value, std::optional<std::string>& field) {
        if (value.is_null()) {
            field.reset();
        } else if (value.is_string()) {
            field = value.get<std::string>();
        } else {
            Refuse(key, "a text or null", value);
        }
    }

    static void ReadTextList(std::string_view key, const Json& value, std::optional<std::vector<std::string>>& field) {
        if (value.is_null()) {
            field.reset();
            return;
        }
        if (!value.is_array()) Refuse(key, "a list of texts or null", value);
        std::vector<std::string> texts;
        texts.reserve(value.size());
        for (auto& item : value) {
            if (!item.is_string()) Refuse(key, "a list of texts", item);
            texts.push_back(item.get<std::string>());
        }
        field = std::move(texts);
    }

    static void ReadInt32(std::string_view key, const Json& value, std::int32_t& field) {
        auto number = AsInt32(value);
        if (!number) Refuse(key, "a signed 32-bit integer", value);
        field = *number;
    }

    static void ReadFlag(std::string_view key, const Json& value, bool& field) {
        if (!value.is_boolean()) Refuse(key, "true or false", value);
        field = value.get<bool>();
    }

    // A member's number (any 32-bit value, as the enumeration's underlying type allows)
    // or its exact member name.
    template <class E, class FromName>
    static void ReadEnum(std::string_view key, const Json& value, E& field, std::string_view typeName,
                         FromName fromName) {
        if (auto number = AsInt32(value)) {
            field = static_cast<E>(*number);
            return;
        }
        if (value.is_string()) {
            if (auto member = fromName(value.template get_ref<const std::string&>())) {
                field = *member;
                return;
            }
            throw Error(fmt::format("\"{}\": \"{}\" is no member of {}", key,
                                    value.template get_ref<const std::string&>(), typeName));
        }
        Refuse(key, fmt::format("a member number or name of {}", typeName), value);
    }
};

}  // namespace Quilar::Harrowmoss::Static::Config::JsonFields
