/*
 * Checks the reading of ELF files on the probe modules: finding a file cut short, matching a
 * module to its debug file by build id, finding functions by offset and refusing damaged section
 * headers. The tests work on bytes in memory, and bad input is made by cutting or editing a copy
 * of a good file.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/modules/ElfImage.h"
#include "tests/platform/modules/ProbeFiles.h"

namespace {

using namespace Platform::Modules::Elf;

TEST(ElfImage, TruncationAnywhereIsFoundBeforeTheLoaderMapsTheFile) {
    auto bytes = ProbeFiles::Module("probe_good");
    EXPECT_EQ(FindMappingProblem(bytes), std::nullopt);
    // 64 bytes is exactly one Elf64_Ehdr, so the smallest cut leaves a whole header with nothing
    // behind it, and the largest loses a single byte.
    for (std::size_t cut : {std::size_t{64}, std::size_t{200}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        auto problem = FindMappingProblem(part);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("the file ends at byte " + std::to_string(cut)), std::string::npos) << *problem;
    }
    // Bytes that are no native ELF file are the dynamic loader's to refuse.
    std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(FindMappingProblem(text), std::nullopt);
    EXPECT_FALSE(IsNativeElf64(text));
}

TEST(ElfImage, BuildIdTiesAModuleToItsDebugFile) {
    auto good = BuildId(ProbeFiles::Module("probe_good"));
    EXPECT_EQ(good.size(), 20u);  // SHA-1, the linker's default
    EXPECT_EQ(BuildId(ProbeFiles::Debug("probe_good")), good);
    EXPECT_NE(BuildId(ProbeFiles::Module("probe_other")), good);
    EXPECT_TRUE(BuildId(std::vector<std::uint8_t>{1, 2, 3}).empty());
}

TEST(ElfImage, SymbolTableOfADebugFileFindsFunctionsByOffset) {
    auto table = ReadSymbolTable(ProbeFiles::Debug("probe_good"));
    EXPECT_EQ(table.buildId, BuildId(ProbeFiles::Module("probe_good")));
    // Points into table.functions, so the comparisons below check that Find returns that very
    // element.
    const FunctionSymbol* probe = nullptr;
    for (auto& f : table.functions) {
        if (f.name.find("ThrowFromProbeDepths") != std::string::npos) probe = &f;
    }
    ASSERT_TRUE(probe);
    EXPECT_EQ(table.Find(probe->start), probe);
    EXPECT_EQ(table.Find(probe->start + probe->size - 1), probe);
    // A function covers start up to, but not including, start + size. The next byte may be padding
    // or the start of another function, so both answers are accepted.
    auto* next = table.Find(probe->start + probe->size);
    EXPECT_TRUE(next == nullptr || next->start >= probe->start + probe->size);
    EXPECT_EQ(table.Find(0), nullptr);

    EXPECT_THROW(ReadSymbolTable(ProbeFiles::Module("probe_good")), ElfError);  // stripped
}

TEST(ElfImage, DamagedTablesAreRefusedWithoutReadingOutsideTheBytes) {
    auto original = ProbeFiles::Debug("probe_good");
    Elf64_Ehdr header;
    std::memcpy(&header, original.data(), sizeof header);
    // Works for the edited copies as well, although it uses the header of the original: only a
    // section header is changed, so e_shoff stays right. The headers are copied in and out with
    // memcpy because a byte buffer promises no alignment for them.
    auto sectionAt = [&](std::vector<std::uint8_t>& bytes, unsigned index) {
        return bytes.data() + header.e_shoff + index * sizeof(Elf64_Shdr);
    };
    // Index 0 is the reserved null section in ELF, so it can stand for "not found".
    unsigned symtab = 0;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr s;
        std::memcpy(&s, sectionAt(original, i), sizeof s);
        if (s.sh_type == SHT_SYMTAB) symtab = i;
    }
    ASSERT_NE(symtab, 0u);

    // The first offset tests for wrap-around: adding one 24-byte symbol to UINT64_MAX - 8 gives 15
    // in 64 bits, which a plain "offset + size <= file size" check would accept.
    struct Case {
        const char* what;
        void (*damage)(Elf64_Shdr&);
    } cases[] = {
        {"symbol table past the end", [](Elf64_Shdr& s) { s.sh_offset = UINT64_MAX - 8; }},
        {"symbol table too long", [](Elf64_Shdr& s) { s.sh_size = UINT64_MAX / 2; }},
        {"no string table", [](Elf64_Shdr& s) { s.sh_link = 60000; }},
        {"odd entry size", [](Elf64_Shdr& s) { s.sh_entsize = 7; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = original;
        Elf64_Shdr s;
        std::memcpy(&s, sectionAt(bytes, symtab), sizeof s);
        c.damage(s);
        std::memcpy(sectionAt(bytes, symtab), &s, sizeof s);
        EXPECT_THROW(ReadSymbolTable(bytes), ElfError);
    }
}

}  // namespace
