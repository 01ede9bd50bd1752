// The ELF reader of the module loader on arbitrary bytes: it must never read outside
// them, whatever their tables claim.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/modules/ElfImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    using namespace Platform::Modules::Elf;
    (void)IsNativeElf64(bytes);
    (void)FindMappingProblem(bytes);
    (void)BuildId(bytes);
    try {
        auto table = ReadSymbolTable(bytes);
        for (auto& function : table.functions) (void)table.Find(function.start + function.size / 2);
    } catch (const ElfError&) {
    }
    return 0;
}
