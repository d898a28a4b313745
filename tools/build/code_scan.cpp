// Finds the unpredictable write-back transfers of a linked ARM image.
#include "code_scan.h"

#include <algorithm>

namespace ovrin {

bool writes_back_into_its_transfer_register(uint32_t insn)
{
    if (insn >> 28 == 0xf || (insn & 0x0c000000) != 0x04000000)
        return false; // not a word or byte load or store
    if ((insn & 0x02000010) == 0x02000010)
        return false; // a media instruction or undefined, not a transfer
    bool pre = insn & (1u << 24), writeback = insn & (1u << 21);
    unsigned rn = (insn >> 16) & 15, rt = (insn >> 12) & 15;
    return (!pre || writeback) && rn == rt;
}

std::vector<CodeFinding> find_writeback_overlaps(const Elf32 &elf)
{
    const auto &sections = elf.sections();
    struct Mark {
        uint32_t addr;
        bool code;
    };
    std::vector<std::vector<Mark>> marks(sections.size());
    std::vector<const ElfSymbol *> functions;
    for (const auto &sym : elf.symbols()) {
        if (sym.shndx >= sections.size())
            continue;
        if (sym.name.size() >= 2 && sym.name[0] == '$' &&
            (sym.name[1] == 'a' || sym.name[1] == 'd' || sym.name[1] == 't') &&
            (sym.name.size() == 2 || sym.name[2] == '.'))
            marks[sym.shndx].push_back({sym.value, sym.name[1] == 'a'});
        else if ((sym.info & 0xf) == Elf32::STT_FUNC)
            functions.push_back(&sym);
    }
    std::sort(functions.begin(), functions.end(),
              [](const ElfSymbol *a, const ElfSymbol *b) { return a->value < b->value; });
    auto function_at = [&](uint32_t addr) -> std::string {
        auto it = std::upper_bound(functions.begin(), functions.end(), addr,
                                   [](uint32_t a, const ElfSymbol *s) { return a < s->value; });
        if (it == functions.begin())
            return "";
        const ElfSymbol *f = *(it - 1);
        // A function without a size runs up to the next one.
        return !f->size || addr < f->value + f->size ? f->name : "";
    };
    std::vector<CodeFinding> found;
    const auto &bytes = elf.bytes();
    for (size_t i = 0; i < sections.size(); i++) {
        const auto &s = sections[i];
        if (!(s.flags & Elf32::SHF_EXECINSTR) || s.type != Elf32::SHT_PROGBITS)
            continue;
        auto &m = marks[i];
        std::stable_sort(m.begin(), m.end(), [](const Mark &a, const Mark &b) { return a.addr < b.addr; });
        size_t next = 0;
        bool code = false; // nothing is taken for code before a mark says so
        for (uint32_t off = 0; off + 4 <= s.size; off += 4) {
            uint32_t addr = s.addr + off;
            while (next < m.size() && m[next].addr <= addr)
                code = m[next++].code;
            if (!code)
                continue;
            size_t p = s.offset + off;
            uint32_t w = uint32_t(bytes[p]) | uint32_t(bytes[p + 1]) << 8 | uint32_t(bytes[p + 2]) << 16 |
                         uint32_t(bytes[p + 3]) << 24;
            if (writes_back_into_its_transfer_register(w))
                found.push_back({addr, w, function_at(addr)});
        }
    }
    return found;
}

} // namespace ovrin
