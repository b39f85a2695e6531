// The loadable module's dynamic symbol table, read straight from the ELF
// file: it exports eloConfig and nothing else, and leaves ErrorF and dovDelay
// for the host program to provide.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The sets can be trusted only while error is empty, since a read that fails midway keeps what it
// had gathered. A defined symbol that is local or hidden goes into none of them.
struct DynamicSymbols {
    std::set<std::string> exported;   // defined, global or weak, visible
    std::set<std::string> undefined;  // to be resolved by whoever loads the module
    std::set<std::string> exportedFunctions;
    std::string error;
};

template <typename T>
bool readAt(const std::vector<char> &file, std::size_t offset, T *out) {
    // Subtracting after the first test avoids a sum that could wrap: offset 2^64 - 8 plus a
    // 64-byte header would come out as 56 and seem to fit.
    if (offset > file.size() || file.size() - offset < sizeof(T)) {
        return false;
    }
    // Copied rather than cast, because an offset taken from the file need not be aligned for T.
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

DynamicSymbols readDynamicSymbols(const std::string &path) {
    DynamicSymbols symbols;
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty vector, so the first readAt fails and it is
    // reported as not an ELF file. The extra parentheses keep this from being parsed as a function
    // declaration.
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header{};
    if (!readAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        symbols.error = path + ": not an ELF file";
        return symbols;
    }
    // The loop below steps by sizeof(Elf64_Shdr), so the file's own entry size has to agree with
    // it.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        symbols.error = path + ": not a 64-bit ELF file";
        return symbols;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!readAt(file, header.e_shoff + i * sizeof(Elf64_Shdr), &sections[i])) {
            symbols.error = path + ": section table cut short";
            return symbols;
        }
    }
    const Elf64_Shdr *dynsym = nullptr;
    for (const Elf64_Shdr &section : sections) {
        if (section.sh_type == SHT_DYNSYM) {
            dynsym = &section;
        }
    }
    // sh_link is the index of the string table that holds the symbols' names, so it is checked
    // before it is used to index sections.
    if (dynsym == nullptr || dynsym->sh_link >= sections.size() || dynsym->sh_entsize != sizeof(Elf64_Sym)) {
        symbols.error = path + ": no usable .dynsym";
        return symbols;
    }
    const Elf64_Shdr &strings = sections[dynsym->sh_link];
    const auto nameAt = [&](uint32_t offset) -> std::string {
        if (offset >= strings.sh_size || strings.sh_offset + offset >= file.size()) {
            return {};
        }
        const char *start = file.data() + strings.sh_offset + offset;
        // strnlen stops at the end of the file, so a name without its closing zero isn't read past
        // the buffer.
        return std::string(start, ::strnlen(start, file.size() - (strings.sh_offset + offset)));
    };
    // Entry 0 is the reserved null symbol.
    for (std::size_t i = 1; i < dynsym->sh_size / sizeof(Elf64_Sym); ++i) {
        Elf64_Sym symbol{};
        if (!readAt(file, dynsym->sh_offset + i * sizeof(Elf64_Sym), &symbol)) {
            symbols.error = path + ": .dynsym cut short";
            return symbols;
        }
        const std::string name = nameAt(symbol.st_name);
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
        // Tested before the binding, because an undefined symbol is usually global with default
        // visibility too and would otherwise count as exported.
        if (symbol.st_shndx == SHN_UNDEF) {
            symbols.undefined.insert(name);
        } else if ((binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE) &&
                   (visibility == STV_DEFAULT || visibility == STV_PROTECTED)) {
            symbols.exported.insert(name);
            if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC) {
                symbols.exportedFunctions.insert(name);
            }
        }
    }
    return symbols;
}

TEST(ModuleSymbolsTest, ExportsExactlyEloConfig) {
    const DynamicSymbols symbols = readDynamicSymbols(ELO_MODULE_PATH);
    // Stops the test here on a read error, whose reason is then shown instead of a confusing
    // difference between sets.
    ASSERT_EQ(symbols.error, "");
    EXPECT_EQ(symbols.exported, std::set<std::string>{"eloConfig"});
    EXPECT_EQ(symbols.exportedFunctions, std::set<std::string>{"eloConfig"});
}

TEST(ModuleSymbolsTest, LeavesErrorFAndDovDelayToTheHost) {
    const DynamicSymbols symbols = readDynamicSymbols(ELO_MODULE_PATH);
    ASSERT_EQ(symbols.error, "");
    // Membership only, not equality: the module may need other symbols from outside as well.
    EXPECT_TRUE(symbols.undefined.contains("ErrorF"));
    EXPECT_TRUE(symbols.undefined.contains("dovDelay"));
}

TEST(ModuleSymbolsTest, ReaderTellsAFileThatIsNoElf) {
    const DynamicSymbols symbols = readDynamicSymbols(ELO_TEST_SOURCE_DIR "/module_symbols_test.cpp");
    EXPECT_NE(symbols.error.find("not an ELF file"), std::string::npos);
}

}  // namespace
