// The boot configuration reader on arbitrary bytes: it either gives a record (or none for
// null) or throws its one error type; nothing else may escape, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/BootConfig.h"
#include "config/TextRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)Quilar::Harrowmoss::Static::IsEmptyOrWhiteSpace(text);
    try {
        auto record = Quilar::Harrowmoss::Static::Config::BootConfig::Parse(text);
        if (record) {
            auto copy = *record;
            if (!(copy == *record)) __builtin_trap();
        }
    } catch (const Quilar::Harrowmoss::Static::Config::BootConfigFormatError&) {
    }
    return 0;
}
