// ELF32 little-endian reader: header, section headers, symbol table.
#include "elf32.h"

#include <fstream>
#include <iterator>

namespace ovrin {

namespace {

uint16_t get16(const std::vector<uint8_t> &b, size_t off)
{
    return uint16_t(b[off] | b[off + 1] << 8);
}

uint32_t get32(const std::vector<uint8_t> &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

bool in_file(const std::vector<uint8_t> &b, uint64_t off, uint64_t len)
{
    return off <= b.size() && len <= b.size() - off;
}

std::string cstr(const std::vector<uint8_t> &b, uint32_t table_off, uint32_t table_size, uint32_t idx)
{
    std::string s;
    for (uint64_t i = uint64_t(table_off) + idx; i < uint64_t(table_off) + table_size && i < b.size(); i++) {
        if (!b[i])
            break;
        s.push_back(char(b[i]));
    }
    return s;
}

} // namespace

std::optional<Elf32> Elf32::parse(std::vector<uint8_t> bytes, std::string &err)
{
    Elf32 e;
    e.bytes_ = std::move(bytes);
    const auto &b = e.bytes_;
    if (b.size() < 52 || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
        err = "not an ELF file";
        return std::nullopt;
    }
    if (b[4] != 1 || b[5] != 1) {
        err = "not a 32-bit little-endian ELF file";
        return std::nullopt;
    }
    e.machine_ = get16(b, 18);
    e.entry_ = get32(b, 24);
    uint32_t shoff = get32(b, 32);
    uint16_t shentsize = get16(b, 46), shnum = get16(b, 48), shstrndx = get16(b, 50);
    if (shnum == 0)
        return e;
    if (shentsize < 40 || !in_file(b, shoff, uint64_t(shentsize) * shnum) || shstrndx >= shnum) {
        err = "section header table out of range";
        return std::nullopt;
    }
    struct Raw {
        uint32_t name, type, flags, addr, offset, size, link;
    };
    std::vector<Raw> raw(shnum);
    for (unsigned i = 0; i < shnum; i++) {
        size_t h = shoff + size_t(i) * shentsize;
        raw[i] = {get32(b, h),      get32(b, h + 4),  get32(b, h + 8), get32(b, h + 12),
                  get32(b, h + 16), get32(b, h + 20), get32(b, h + 24)};
        if (raw[i].type != SHT_NOBITS && !in_file(b, raw[i].offset, raw[i].size)) {
            err = "section contents out of range";
            return std::nullopt;
        }
    }
    const Raw &strs = raw[shstrndx];
    for (const Raw &r : raw)
        e.sections_.push_back({cstr(b, strs.offset, strs.size, r.name), r.type, r.flags, r.addr, r.offset, r.size});
    for (const Raw &r : raw) {
        if (r.type != SHT_SYMTAB || r.link >= shnum)
            continue;
        const Raw &names = raw[r.link];
        for (uint32_t off = 16; off + 16 <= r.size; off += 16) {
            size_t s = r.offset + off;
            e.symbols_.push_back({cstr(b, names.offset, names.size, get32(b, s)), get32(b, s + 4), get32(b, s + 8),
                                  b[s + 12], get16(b, s + 14)});
        }
    }
    return e;
}

std::optional<Elf32> Elf32::load(const std::string &path, std::string &err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = "cannot open " + path;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return parse(std::move(bytes), err);
}

std::optional<uint32_t> Elf32::symbol(const std::string &name) const
{
    for (const auto &s : symbols_)
        if (s.name == name && s.shndx != 0)
            return s.value;
    return std::nullopt;
}

const ElfSection *Elf32::section(const std::string &name) const
{
    for (const auto &s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::optional<uint32_t> Elf32::file_offset(uint32_t addr, uint32_t len) const
{
    for (const auto &s : sections_) {
        if (!(s.flags & SHF_ALLOC) || s.type == SHT_NOBITS)
            continue;
        if (addr >= s.addr && uint64_t(addr) + len <= uint64_t(s.addr) + s.size)
            return s.offset + (addr - s.addr);
    }
    return std::nullopt;
}

std::optional<uint32_t> Elf32::word_at(uint32_t addr) const
{
    auto off = file_offset(addr, 4);
    if (!off)
        return std::nullopt;
    return get32(bytes_, *off);
}

} // namespace ovrin
