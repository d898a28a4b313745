// Finds the profiling call sites of a linked ARM image.
#include "mcount_scan.h"

#include <cstdio>

namespace ovrin {

namespace {

// Target of an ARM-state unconditional BL at addr, or nullopt if w is not one.
std::optional<uint32_t> bl_target(uint32_t addr, uint32_t w)
{
    if ((w & 0xff000000) != 0xeb000000)
        return std::nullopt;
    int32_t off = int32_t(w << 8) >> 6; // sign-extended imm24 * 4
    return addr + 8 + uint32_t(off);
}

} // namespace

std::vector<uint32_t> find_mcount_sites(const Elf32 &elf)
{
    std::vector<uint32_t> sites;
    auto mcount = elf.symbol("__gnu_mcount_nc");
    if (!mcount)
        return sites;
    const auto &bytes = elf.bytes();
    for (const auto &s : elf.sections()) {
        if (!(s.flags & Elf32::SHF_EXECINSTR) || s.type != Elf32::SHT_PROGBITS)
            continue;
        uint32_t prev = 0;
        for (uint32_t off = 0; off + 4 <= s.size; off += 4) {
            size_t p = s.offset + off;
            uint32_t w = uint32_t(bytes[p]) | uint32_t(bytes[p + 1]) << 8 | uint32_t(bytes[p + 2]) << 16 |
                         uint32_t(bytes[p + 3]) << 24;
            auto t = bl_target(s.addr + off, w);
            if (t && *t == *mcount && prev == ARM_PUSH_LR)
                sites.push_back(s.addr + off);
            prev = w;
        }
    }
    return sites;
}

bool read_mcount_table(const Elf32 &elf, std::vector<uint32_t> &table, std::string &err)
{
    auto start = elf.symbol("__start_mcount_loc"), stop = elf.symbol("__stop_mcount_loc");
    if (!start || !stop || *stop < *start) {
        err = "no __start_mcount_loc/__stop_mcount_loc bounds";
        return false;
    }
    table.clear();
    for (uint32_t a = *start; a < *stop; a += 4) {
        auto w = elf.word_at(a);
        if (!w) {
            err = "table word outside the image";
            return false;
        }
        table.push_back(*w);
    }
    table = mcount_table_decode(table);
    return true;
}

std::vector<uint32_t> mcount_table_encode(const std::vector<uint32_t> &sites)
{
    std::vector<uint32_t> words;
    uint32_t prev = 0;
    for (uint32_t a : sites) {
        words.push_back((a - prev) >> 2);
        prev = a;
    }
    return words;
}

std::vector<uint32_t> mcount_table_decode(const std::vector<uint32_t> &words)
{
    std::vector<uint32_t> sites;
    uint32_t at = 0;
    for (uint32_t w : words) {
        at += w << 2;
        sites.push_back(at);
    }
    return sites;
}

std::string mcount_table_source(const std::vector<uint32_t> &sites)
{
    std::string out = "/* Generated: profiling call sites of the image. */\n"
                      "\t.section __mcount_loc, \"a\"\n\t.balign 4\n";
    char line[32];
    for (uint32_t a : mcount_table_encode(sites)) {
        std::snprintf(line, sizeof line, "\t.long 0x%x\n", a);
        out += line;
    }
    return out;
}

} // namespace ovrin
