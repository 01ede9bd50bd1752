#pragma once
// Reading the parts of an ELF file that the module loader needs before, and beside, the
// dynamic loader: whether every byte range it maps lies inside the file, the build id,
// and the function symbols of a debug file.
//
// Every read is bounds-checked: these functions take any bytes and never read outside
// them. Only 64-bit files of this machine's byte order and architecture are examined;
// anything else is left for the dynamic loader to refuse with its own text.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform::Modules::Elf {

class ElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for a 64-bit ELF file of this machine's byte order (the header's identification
// only; the rest is checked by the functions below).
bool IsNativeElf64(std::span<const std::uint8_t> bytes);

// For a native 64-bit file: why the dynamic loader could touch memory beyond the end of
// the bytes (a truncated file maps pages past its end, and reading them kills the
// process instead of failing), or nothing when every header, segment and section lies
// inside. Nothing for other bytes, which the dynamic loader refuses from their header.
std::optional<std::string> FindMappingProblem(std::span<const std::uint8_t> bytes);

// The GNU build id of a native 64-bit file, from its note sections (or its note segments
// when the section headers are gone); empty when it has none or the bytes are no such file.
std::vector<std::uint8_t> BuildId(std::span<const std::uint8_t> bytes);

struct FunctionSymbol {
    std::uint64_t start = 0;  // relative to the load address of the module
    std::uint64_t size = 0;
    std::string name;  // as stored (mangled for C++)
};

// The function symbols of a file's full symbol table, sorted by start, with the build id
// of the file. Throws ElfError when the bytes are not a native 64-bit ELF file, or have
// no symbol table, or their tables are out of bounds.
struct SymbolTable {
    std::vector<FunctionSymbol> functions;
    std::vector<std::uint8_t> buildId;

    // The function that holds `offset` (relative to the load address); none outside any.
    const FunctionSymbol* Find(std::uint64_t offset) const;
};
SymbolTable ReadSymbolTable(std::span<const std::uint8_t> bytes);

}  // namespace Platform::Modules::Elf
