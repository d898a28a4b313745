// A relocatable ELF32 (little-endian) object held as its sections, for
// the build helpers that finish module files: sections can be read,
// replaced and appended, and the object is written out again with every
// section's index kept (so symbols and relocations stay valid) and the
// section-name table rebuilt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

struct RelSection {
    std::string name;
    uint32_t type = 0, flags = 0, addr = 0, link = 0, info = 0, addralign = 1, entsize = 0;
    uint32_t nobits_size = 0; // size of a section without contents
    std::vector<uint8_t> data;
    uint32_t size() const
    {
        return type == 8 ? nobits_size : uint32_t(data.size());
    }
};

struct RelSymbol {
    std::string name;
    uint32_t value = 0, size = 0;
    uint8_t info = 0, other = 0;
    uint16_t shndx = 0;
    uint8_t bind() const
    {
        return info >> 4;
    }
    uint8_t type() const
    {
        return info & 0xf;
    }
};

struct RelEntry {
    uint32_t offset = 0, info = 0;
    uint32_t sym() const
    {
        return info >> 8;
    }
    uint8_t type() const
    {
        return uint8_t(info);
    }
};

class RelObject {
public:
    static std::optional<RelObject> parse(const std::vector<uint8_t> &bytes, std::string &err);
    std::vector<uint8_t> write() const;

    uint16_t type() const
    {
        return type_;
    }
    uint16_t machine() const
    {
        return machine_;
    }
    std::vector<RelSection> &sections()
    {
        return sections_;
    }
    const std::vector<RelSection> &sections() const
    {
        return sections_;
    }
    // Index of the first section of that name; 0 when there is none.
    unsigned find(const std::string &name) const;
    unsigned symtab() const;
    std::vector<RelSymbol> symbols() const;
    std::vector<RelEntry> relocations(unsigned rel_section) const;
    unsigned add(RelSection s);

private:
    uint16_t type_ = 0, machine_ = 0;
    uint32_t flags_ = 0;
    unsigned shstrndx_ = 0;
    std::vector<RelSection> sections_;
};

} // namespace ovrin
