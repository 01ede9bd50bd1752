#include "platform/modules/ElfImage.h"

#include <elf.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstring>

namespace Platform::Modules::Elf {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif

// A read-only view that answers bounds questions without overflowing.
struct Bytes {
    std::span<const std::uint8_t> data;

    bool Fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= data.size() && length <= data.size() - offset;
    }
    template <class T>
    bool Read(std::uint64_t offset, T& out) const {
        if (!Fits(offset, sizeof(T))) return false;
        std::memcpy(&out, data.data() + offset, sizeof(T));
        return true;
    }
};

bool ReadHeader(const Bytes& bytes, Elf64_Ehdr& header) { return IsNativeElf64(bytes.data) && bytes.Read(0, header); }

// The end of a table of `count` entries of `size` bytes at `offset`, or none on overflow.
std::optional<std::uint64_t> TableEnd(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
    if (size != 0 && count > (UINT64_MAX - offset) / size) return std::nullopt;
    return offset + count * size;
}

// A table of headers; empty when it is absent, of another entry size, or not all inside.
template <class Entry>
std::vector<Entry> Table(const Bytes& bytes, std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize) {
    std::vector<Entry> entries;
    if (offset == 0 || count == 0 || entrySize != sizeof(Entry)) return entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        Entry entry;
        if (!bytes.Read(offset + i * sizeof(Entry), entry)) return {};
        entries.push_back(entry);
    }
    return entries;
}

std::vector<Elf64_Shdr> Sections(const Bytes& bytes, const Elf64_Ehdr& header) {
    return Table<Elf64_Shdr>(bytes, header.e_shoff, header.e_shnum, header.e_shentsize);
}

std::vector<Elf64_Phdr> Segments(const Bytes& bytes, const Elf64_Ehdr& header) {
    return Table<Elf64_Phdr>(bytes, header.e_phoff, header.e_phnum, header.e_phentsize);
}

std::uint64_t Align4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }

// The GNU build id among the notes in [offset, offset + length).
std::vector<std::uint8_t> BuildIdIn(const Bytes& bytes, std::uint64_t offset, std::uint64_t length) {
    if (!bytes.Fits(offset, length)) return {};
    std::uint64_t at = offset;
    std::uint64_t end = offset + length;
    while (end - at >= 12) {
        std::uint32_t nameSize = 0, descSize = 0, type = 0;
        bytes.Read(at, nameSize);
        bytes.Read(at + 4, descSize);
        bytes.Read(at + 8, type);
        std::uint64_t name = at + 12;
        std::uint64_t desc = name + Align4(nameSize);
        std::uint64_t next = desc + Align4(descSize);
        if (desc > end || next > end || desc + descSize > end) return {};
        if (type == NT_GNU_BUILD_ID && nameSize == 4 && std::memcmp(bytes.data.data() + name, "GNU", 4) == 0) {
            auto first = bytes.data.begin() + static_cast<std::ptrdiff_t>(desc);
            return {first, first + static_cast<std::ptrdiff_t>(descSize)};
        }
        at = next;
    }
    return {};
}

}  // namespace

bool IsNativeElf64(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= EI_NIDENT && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0 &&
           bytes[EI_CLASS] == ELFCLASS64 && bytes[EI_DATA] == kNativeData;
}

std::optional<std::string> FindMappingProblem(std::span<const std::uint8_t> data) {
    if (!IsNativeElf64(data)) return std::nullopt;
    Bytes bytes{data};
    auto truncated = [&](std::string_view what, std::uint64_t end) {
        return fmt::format("the file ends at byte {}, but its {} reach byte {}: it is truncated or damaged",
                           data.size(), what, end);
    };
    Elf64_Ehdr header;
    if (!bytes.Read(0, header)) return truncated("header", sizeof(Elf64_Ehdr));
    if (header.e_phnum != 0) {
        auto end = TableEnd(header.e_phoff, header.e_phnum, header.e_phentsize);
        if (!end) return "its program header table lies outside any file";
        if (*end > data.size()) return truncated("program headers", *end);
    }
    if (header.e_shoff != 0 && header.e_shnum != 0) {
        auto end = TableEnd(header.e_shoff, header.e_shnum, header.e_shentsize);
        if (!end) return "its section header table lies outside any file";
        if (*end > data.size()) return truncated("section headers", *end);
    }
    if (header.e_phentsize != sizeof(Elf64_Phdr)) return std::nullopt;  // the loader refuses it by its header
    for (auto& segment : Segments(bytes, header)) {
        if (segment.p_filesz == 0) continue;
        if (segment.p_offset > UINT64_MAX - segment.p_filesz) return "a segment lies outside any file";
        if (!bytes.Fits(segment.p_offset, segment.p_filesz)) {
            return truncated("segments", segment.p_offset + segment.p_filesz);
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> BuildId(std::span<const std::uint8_t> data) {
    Bytes bytes{data};
    Elf64_Ehdr header;
    if (!ReadHeader(bytes, header)) return {};
    for (auto& section : Sections(bytes, header)) {
        if (section.sh_type != SHT_NOTE) continue;
        auto id = BuildIdIn(bytes, section.sh_offset, section.sh_size);
        if (!id.empty()) return id;
    }
    for (auto& segment : Segments(bytes, header)) {
        if (segment.p_type != PT_NOTE) continue;
        auto id = BuildIdIn(bytes, segment.p_offset, segment.p_filesz);
        if (!id.empty()) return id;
    }
    return {};
}

SymbolTable ReadSymbolTable(std::span<const std::uint8_t> data) {
    Bytes bytes{data};
    Elf64_Ehdr header;
    if (!ReadHeader(bytes, header)) throw ElfError("not a 64-bit ELF file of this machine");
    // A debug file is never mapped: only its section headers and tables must lie inside.
    auto sections = Sections(bytes, header);
    auto symtab = std::find_if(sections.begin(), sections.end(), [](auto& s) { return s.sh_type == SHT_SYMTAB; });
    if (symtab == sections.end()) throw ElfError("the file has no symbol table");
    if (symtab->sh_entsize != sizeof(Elf64_Sym)) throw ElfError("the symbol table has entries of an unknown size");
    if (symtab->sh_link >= sections.size()) throw ElfError("the symbol table names no string table");
    auto& strtab = sections[symtab->sh_link];
    if (strtab.sh_type != SHT_STRTAB) throw ElfError("the symbol table's string table is not one");
    if (!bytes.Fits(symtab->sh_offset, symtab->sh_size) || !bytes.Fits(strtab.sh_offset, strtab.sh_size)) {
        throw ElfError("the symbol table lies outside the file");
    }

    SymbolTable table;
    table.buildId = BuildId(data);
    const char* strings = reinterpret_cast<const char*>(data.data() + strtab.sh_offset);
    std::uint64_t count = symtab->sh_size / sizeof(Elf64_Sym);
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Sym symbol;
        bytes.Read(symtab->sh_offset + i * sizeof(Elf64_Sym), symbol);
        auto type = ELF64_ST_TYPE(symbol.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0)
            continue;
        if (symbol.st_name >= strtab.sh_size) continue;
        auto* name = strings + symbol.st_name;
        auto length = strnlen(name, strtab.sh_size - symbol.st_name);
        if (length == 0 || length == strtab.sh_size - symbol.st_name) continue;  // empty or unterminated
        table.functions.push_back({symbol.st_value, symbol.st_size, std::string(name, length)});
    }
    // Aliases share a start: keep the widest, so the nearest start is the only candidate.
    std::sort(table.functions.begin(), table.functions.end(), [](const FunctionSymbol& a, const FunctionSymbol& b) {
        return a.start != b.start ? a.start < b.start : a.size > b.size;
    });
    auto last = std::unique(table.functions.begin(), table.functions.end(),
                            [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.start == b.start; });
    table.functions.erase(last, table.functions.end());
    return table;
}

const FunctionSymbol* SymbolTable::Find(std::uint64_t offset) const {
    auto after = std::upper_bound(functions.begin(), functions.end(), offset,
                                  [](std::uint64_t value, const FunctionSymbol& f) { return value < f.start; });
    if (after == functions.begin()) return nullptr;
    auto& candidate = *std::prev(after);
    return offset - candidate.start < candidate.size ? &candidate : nullptr;
}

}  // namespace Platform::Modules::Elf
