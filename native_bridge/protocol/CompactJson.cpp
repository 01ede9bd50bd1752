/*
 * Writes a JSON tree as compact text, and builds copying and comparison on that text. WriteValue
 * walks the tree recursively and appends to a single string, passing texts to WriteText and
 * fractional numbers to WriteFraction. Copy parses the written text again, and Equal compares two
 * written texts, so a change to the writer changes both of them too. What cannot be written ends
 * in an exception, and the partial text is dropped.
 */
#include "native_bridge/protocol/CompactJson.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/json/Utf8.h"

namespace Tessaforge {
namespace {

using Platform::Json::Value;

constexpr char HexDigits[] = "0123456789ABCDEF";

void WriteText(const std::string& text, std::string& out) {
    const auto units = Platform::Json::ToUtf16(text);
    if (!units) throw CompactJsonError("JSON text value is not valid UTF-8");
    out.push_back('"');
    for (const char16_t unit : *units) {
        switch (unit) {
            case u'"': out += "\\\""; break;
            case u'\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (unit >= 0x20 && unit <= 0x7E) {
                    out.push_back(static_cast<char>(unit));
                } else {
                    out += "\\u";
                    // Takes the four hexadecimal digits from the highest to the lowest, so small
                    // units keep their leading zeros: 0x7F gives 007F.
                    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HexDigits[(unit >> shift) & 0xF]);
                }
        }
    }
    out.push_back('"');
}

// Shortest round-trip digits, laid out the way the invariant culture writes
// a double by default: positional from 0.0001 up to below 1E+15, exponent
// form (at least two exponent digits) outside.
void WriteFraction(double number, std::string& out) {
    if (!std::isfinite(number)) throw CompactJsonError("JSON number is not finite");
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double. The
    // scientific form separates digits and exponent cleanly, as in "1.2345e+02" for 123.45.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    if (result.ec != std::errc()) throw CompactJsonError("JSON number could not be written");
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

    std::string text;
    if (!mantissa.empty() && mantissa.front() == '-') {
        text.push_back('-');
        mantissa.remove_prefix(1);
    }
    // With the point removed, the number is its first digit, a point and the rest, times ten to
    // the exponent. The layouts below only decide where the point goes.
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }

    // 1.5e20 is written as "1.5E+20" and 0.00001 as "1E-05", its exponent padded to two digits.
    if (exponent >= 15 || exponent < -4) {
        text.push_back(digits[0]);
        if (digits.size() > 1) {
            text.push_back('.');
            text.append(digits, 1);
        }
        text.push_back('E');
        text.push_back(exponent < 0 ? '-' : '+');
        const std::string magnitude = std::to_string(std::abs(exponent));
        if (magnitude.size() < 2) text.push_back('0');
        text += magnitude;
    } else if (exponent >= 0) {
        // The exponent plus one is the count of digits before the point. 123.45 has exponent 2, so
        // three digits come first; 1500 has only the digits "15" and is filled with two zeros.
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            text += digits;
            text.append(whole - digits.size(), '0');
        } else {
            text.append(digits, 0, whole);
            text.push_back('.');
            text.append(digits, whole);
        }
    } else {
        // For 0.00015 the exponent is -4, which puts three zeros between the point and "15".
        text += "0.";
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text += digits;
    }
    // Keeps a whole-valued fraction apart from an integer: 3.0 stays "3.0" and does not read back
    // as 3.
    if (text.find('.') == std::string::npos && text.find('E') == std::string::npos) text += ".0";
    out += text;
}

void WriteValue(const Value& value, std::string& out, std::size_t depth) {
    switch (value.type()) {
        case Value::value_t::null: out += "null"; return;
        case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Value::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        case Value::value_t::number_unsigned: {
            // Built by code rather than read: above the signed range it is a
            // fractional number of the tree, exactly as the reader would see it.
            const auto unsignedValue = value.get<std::uint64_t>();
            // The first value past the signed range, 9223372036854775808, is written as
            // "9.223372036854776E+18".
            if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                out += std::to_string(unsignedValue);
            } else {
                WriteFraction(static_cast<double>(unsignedValue), out);
            }
            return;
        }
        case Value::value_t::number_float: WriteFraction(value.get<double>(), out); return;
        case Value::value_t::string: WriteText(value.get_ref<const std::string&>(), out); return;
        case Value::value_t::array:
        case Value::value_t::object: break;
        case Value::value_t::binary:
        case Value::value_t::discarded:
        default: throw CompactJsonError("JSON value has no text form");
    }

    // Only arrays and objects reach this test. The outermost one has depth 0, so with a limit of 3
    // three nested arrays pass and a fourth throws.
    if (depth >= Platform::Json::DefaultMaxDepth) throw CompactJsonError("JSON value nested too deeply");
    if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const Value& element : value) {
            if (!first) out.push_back(',');
            first = false;
            WriteValue(element, out, depth + 1);
        }
        out.push_back(']');
        return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [name, member] : value.get_ref<const Value::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        WriteText(name, out);
        out.push_back(':');
        WriteValue(member, out, depth + 1);
    }
    out.push_back('}');
}

}  // namespace

std::string CompactJson::Write(const Value& value) {
    std::string out;
    WriteValue(value, out, 0);
    return out;
}

// Can fail in the writer or in the reader. An unsigned number above the signed range comes back as
// a fractional one.
Value CompactJson::Copy(const Value& value) { return Platform::Json::Parse(Write(value)); }

// Member order and number kind count: {"a":1,"b":2} differs from {"b":2,"a":1}, and 1 differs from
// 1.0. Throws if either value cannot be written.
bool CompactJson::Equal(const Value& left, const Value& right) { return Write(left) == Write(right); }

}  // namespace Tessaforge
