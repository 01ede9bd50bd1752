/*
 * Joins server number, login time and signature into one line, then refuses it if it is too long
 * or not ASCII.
 */
#include "native_bridge/login/NativeLoginLine.h"

#include <algorithm>

namespace Tessaforge::NativeLoginLine {

std::optional<std::string> Build(std::int32_t serverNumber, std::int64_t loginTime, std::string_view loginSign) {
    std::string line = "tolvex1:";
    line += std::to_string(serverNumber);
    line += ':';
    line += std::to_string(loginTime);
    line += ':';
    line += loginSign;
    if (line.size() > MaxBytes) return std::nullopt;
    // Plain char may be signed, where byte 0xC3 is -61 and would pass; the cast makes it 195.
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
        return std::nullopt;
    }
    return line;
}

}  // namespace Tessaforge::NativeLoginLine
