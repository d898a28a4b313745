// Relocatable ELF32 objects: read as sections, written back whole.
#include "elf_rel.h"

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

void put16(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[off + i] = uint8_t(v >> (8 * i));
}

bool in_file(const std::vector<uint8_t> &b, uint64_t off, uint64_t len)
{
    return off <= b.size() && len <= b.size() - off;
}

std::string cstr(const std::vector<uint8_t> &table, uint32_t at)
{
    std::string s;
    for (size_t i = at; i < table.size() && table[i]; i++)
        s.push_back(char(table[i]));
    return s;
}

} // namespace

std::optional<RelObject> RelObject::parse(const std::vector<uint8_t> &b, std::string &err)
{
    RelObject o;
    if (b.size() < 52 || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F' || b[4] != 1 || b[5] != 1) {
        err = "not a 32-bit little-endian ELF file";
        return std::nullopt;
    }
    o.type_ = get16(b, 16);
    o.machine_ = get16(b, 18);
    o.flags_ = get32(b, 36);
    uint32_t shoff = get32(b, 32);
    uint16_t shentsize = get16(b, 46), shnum = get16(b, 48);
    o.shstrndx_ = get16(b, 50);
    if (shentsize != 40 || !in_file(b, shoff, uint64_t(shnum) * 40) || o.shstrndx_ >= shnum) {
        err = "section header table out of range";
        return std::nullopt;
    }
    std::vector<uint32_t> names;
    for (unsigned i = 0; i < shnum; i++) {
        size_t h = shoff + size_t(i) * 40;
        RelSection s;
        names.push_back(get32(b, h));
        s.type = get32(b, h + 4);
        s.flags = get32(b, h + 8);
        s.addr = get32(b, h + 12);
        uint32_t offset = get32(b, h + 16), size = get32(b, h + 20);
        s.link = get32(b, h + 24);
        s.info = get32(b, h + 28);
        s.addralign = get32(b, h + 32);
        s.entsize = get32(b, h + 36);
        if (s.type == 8 || s.type == 0) {
            s.nobits_size = size;
            if (s.type == 0)
                s.nobits_size = 0;
        } else {
            if (!in_file(b, offset, size)) {
                err = "section " + std::to_string(i) + " lies outside the file";
                return std::nullopt;
            }
            s.data.assign(b.begin() + offset, b.begin() + offset + size);
        }
        o.sections_.push_back(std::move(s));
    }
    const std::vector<uint8_t> &strs = o.sections_[o.shstrndx_].data;
    for (unsigned i = 0; i < shnum; i++)
        o.sections_[i].name = cstr(strs, names[i]);
    return o;
}

unsigned RelObject::find(const std::string &name) const
{
    for (unsigned i = 1; i < sections_.size(); i++)
        if (sections_[i].name == name)
            return i;
    return 0;
}

unsigned RelObject::symtab() const
{
    for (unsigned i = 1; i < sections_.size(); i++)
        if (sections_[i].type == 2)
            return i;
    return 0;
}

std::vector<RelSymbol> RelObject::symbols() const
{
    std::vector<RelSymbol> out;
    unsigned st = symtab();
    if (!st || sections_[st].link >= sections_.size())
        return out;
    const auto &d = sections_[st].data;
    const auto &names = sections_[sections_[st].link].data;
    for (size_t off = 0; off + 16 <= d.size(); off += 16) {
        RelSymbol s;
        s.name = cstr(names, get32(d, off));
        s.value = get32(d, off + 4);
        s.size = get32(d, off + 8);
        s.info = d[off + 12];
        s.other = d[off + 13];
        s.shndx = get16(d, off + 14);
        out.push_back(s);
    }
    return out;
}

std::vector<RelEntry> RelObject::relocations(unsigned rel_section) const
{
    std::vector<RelEntry> out;
    const auto &d = sections_[rel_section].data;
    for (size_t off = 0; off + 8 <= d.size(); off += 8)
        out.push_back({get32(d, off), get32(d, off + 4)});
    return out;
}

unsigned RelObject::add(RelSection s)
{
    sections_.push_back(std::move(s));
    return unsigned(sections_.size() - 1);
}

std::vector<uint8_t> RelObject::write() const
{
    // The names, in index order.
    std::vector<uint8_t> shstr{0};
    std::vector<uint32_t> name_off;
    for (const auto &s : sections_) {
        if (s.name.empty()) {
            name_off.push_back(0);
            continue;
        }
        name_off.push_back(uint32_t(shstr.size()));
        shstr.insert(shstr.end(), s.name.begin(), s.name.end());
        shstr.push_back(0);
    }
    std::vector<uint8_t> out(52, 0);
    std::vector<uint32_t> offsets;
    for (unsigned i = 0; i < sections_.size(); i++) {
        const RelSection &s = sections_[i];
        const std::vector<uint8_t> &data = i == shstrndx_ ? shstr : s.data;
        uint32_t align = s.addralign > 4 ? s.addralign : 4;
        while (out.size() % align)
            out.push_back(0);
        offsets.push_back(uint32_t(out.size()));
        if (s.type != 8 && s.type != 0)
            out.insert(out.end(), data.begin(), data.end());
    }
    while (out.size() % 4)
        out.push_back(0);
    uint32_t shoff = uint32_t(out.size());
    for (unsigned i = 0; i < sections_.size(); i++) {
        const RelSection &s = sections_[i];
        size_t h = out.size();
        out.resize(h + 40, 0);
        uint32_t size = i == shstrndx_ ? uint32_t(shstr.size()) : s.size();
        put32(out, h, name_off[i]);
        put32(out, h + 4, s.type);
        put32(out, h + 8, s.flags);
        put32(out, h + 12, s.addr);
        put32(out, h + 16, i == 0 ? 0 : offsets[i]);
        put32(out, h + 20, size);
        put32(out, h + 24, s.link);
        put32(out, h + 28, s.info);
        put32(out, h + 32, s.addralign);
        put32(out, h + 36, s.entsize);
    }
    out[0] = 0x7f;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = 1; // 32-bit
    out[5] = 1; // little-endian
    out[6] = 1; // version
    put16(out, 16, type_);
    put16(out, 18, machine_);
    put32(out, 20, 1);
    put32(out, 32, shoff);
    put32(out, 36, flags_);
    put16(out, 40, 52);
    put16(out, 46, 40);
    put16(out, 48, uint32_t(sections_.size()));
    put16(out, 50, shstrndx_);
    return out;
}

} // namespace ovrin
