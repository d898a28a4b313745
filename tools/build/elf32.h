// A small reader of 32-bit little-endian ELF files, for the build helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t info = 0;
    uint16_t shndx = 0;
};

class Elf32 {
public:
    // Parses the image; returns nullopt and sets err when it is not a
    // well-formed little-endian ELF32 file.
    static std::optional<Elf32> parse(std::vector<uint8_t> bytes, std::string &err);
    static std::optional<Elf32> load(const std::string &path, std::string &err);

    uint16_t machine() const
    {
        return machine_;
    }
    uint32_t entry() const
    {
        return entry_;
    }
    const std::vector<ElfSection> &sections() const
    {
        return sections_;
    }
    const std::vector<ElfSymbol> &symbols() const
    {
        return symbols_;
    }

    std::optional<uint32_t> symbol(const std::string &name) const;
    const ElfSection *section(const std::string &name) const;
    // The 32-bit word at a link-time address inside a section with contents.
    std::optional<uint32_t> word_at(uint32_t addr) const;
    // Where len bytes at a link-time address lie in the file, when one
    // section with contents holds them all.
    std::optional<uint32_t> file_offset(uint32_t addr, uint32_t len) const;

    static constexpr uint32_t SHT_PROGBITS = 1;
    static constexpr uint32_t SHT_SYMTAB = 2;
    static constexpr uint32_t SHT_NOBITS = 8;
    static constexpr uint32_t SHF_ALLOC = 2;
    static constexpr uint32_t SHF_EXECINSTR = 4;
    static constexpr uint16_t EM_ARM = 40;
    static constexpr uint8_t STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2;
    static constexpr uint8_t STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4;
    static constexpr uint16_t SHN_UNDEF = 0, SHN_ABS = 0xfff1;

    const std::vector<uint8_t> &bytes() const
    {
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    uint16_t machine_ = 0;
    uint32_t entry_ = 0;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
};

} // namespace ovrin
