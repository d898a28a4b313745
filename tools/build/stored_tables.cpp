#include "stored_tables.h"

#include <sstream>

namespace ovrin {

namespace {

uint32_t word_at(const std::vector<uint8_t> &b, uint32_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void put_word(std::vector<uint8_t> &b, uint32_t at, uint32_t w)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(w >> (8 * i));
}

// A 31-bit place-relative offset as a signed number.
int32_t prel31(uint32_t w)
{
    return int32_t(w << 1) >> 1;
}

// The second word of an unwind index entry points at unwind data when it
// is neither in-line data (top bit set) nor "cannot unwind" (1).
bool points_at_data(uint32_t w)
{
    return !(w & 0x80000000) && w != 1;
}

// A stored second word is a pointer (an offset of the data from _stext)
// when it is above 1 as a signed number: the kernel tells them apart so in
// one compare (arch/arm/kernel/stored_tables.cpp), and an offset of 0 or 1
// is refused when storing.
bool stored_points_at_data(uint32_t w)
{
    return int32_t(w) > 1;
}

bool check_words(const std::vector<uint8_t> &image, const StoredTables &t, uint32_t want, std::string &err)
{
    const uint32_t flags[] = {t.kallsyms_flag, t.unwind_flag, t.kallsyms_num_syms, t.mcount_flag, t.kallsyms_base};
    for (uint32_t f : flags) {
        if (uint64_t(f) + 4 > image.size()) {
            err = "a table's word lies outside the image";
            return false;
        }
    }
    uint32_t mcount = word_at(image, t.mcount_flag);
    if (word_at(image, t.kallsyms_flag) != want || word_at(image, t.unwind_flag) != want || mcount > want) {
        err = want ? "the image's tables are not stored" : "the image's tables are stored so already";
        return false;
    }
    uint64_t count = word_at(image, t.kallsyms_num_syms);
    if (t.kallsyms_offsets + 4 * count > image.size() || t.unwind_stop > image.size() ||
        t.unwind_start > t.unwind_stop || (t.unwind_stop - t.unwind_start) % 8 || t.mcount_stop > image.size() ||
        t.mcount_start > t.mcount_stop || (t.mcount_stop - t.mcount_start) % 4) {
        err = "a table lies outside the image";
        return false;
    }
    return true;
}

// The call sites as symbols and distances; false, with the table left
// alone, when a site lies before the first symbol or 256 words or more
// past its symbol's start.
bool store_mcount(std::vector<uint8_t> &image, const StoredTables &t)
{
    uint32_t count = word_at(image, t.kallsyms_num_syms), base = word_at(image, t.kallsyms_base);
    std::vector<uint32_t> words;
    uint32_t site = 0, sym = 0;
    for (uint32_t at = t.mcount_start; at < t.mcount_stop; at += 4) {
        site += word_at(image, at) << 2;
        // The last symbol at or below the site, from the site before's on.
        uint32_t s = sym;
        if (!count || site < base || site - base < word_at(image, t.kallsyms_offsets + 4 * s))
            return false;
        while (s + 1 < count && word_at(image, t.kallsyms_offsets + 4 * (s + 1)) <= site - base)
            s++;
        uint32_t words_in = (site - base - word_at(image, t.kallsyms_offsets + 4 * s)) / 4;
        if (words_in > 0xff || s - sym > 0xffffff || (site - base) % 4)
            return false;
        words.push_back((s - sym) << 8 | words_in);
        sym = s;
    }
    for (size_t k = 0; k < words.size(); k++)
        put_word(image, t.mcount_start + 4 * uint32_t(k), words[k]);
    return true;
}

// The reverse, with the symbol offsets as linked.
bool restore_mcount(std::vector<uint8_t> &image, const StoredTables &t)
{
    uint32_t count = word_at(image, t.kallsyms_num_syms), base = word_at(image, t.kallsyms_base), sym = 0, prev = 0;
    for (uint32_t at = t.mcount_start; at < t.mcount_stop; at += 4) {
        uint32_t w = word_at(image, at);
        sym += w >> 8;
        if (sym >= count)
            return false;
        uint32_t site = base + word_at(image, t.kallsyms_offsets + 4 * sym) + 4 * (w & 0xff);
        put_word(image, at, (site - prev) >> 2);
        prev = site;
    }
    return true;
}

} // namespace

bool stored_tables_from_map(const std::string &map_text, StoredTables &t, std::string &err)
{
    struct {
        const char *name;
        uint32_t addr;
        bool seen;
    } want[] = {
        {"_text", 0, false},
        {"_stext", 0, false},
        {"kallsyms_offsets", 0, false},
        {"kallsyms_num_syms", 0, false},
        {"kallsyms_offsets_stored", 0, false},
        {"__start_unwind_idx", 0, false},
        {"__stop_unwind_idx", 0, false},
        {"unwind_index_stored", 0, false},
        {"kallsyms_relative_base", 0, false},
        {"__start_mcount_loc", 0, false},
        {"__stop_mcount_loc", 0, false},
        {"mcount_table_stored", 0, false},
    };
    std::istringstream in(map_text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string addr, type, name;
        if (!(l >> addr >> type >> name))
            continue;
        for (auto &w : want) {
            if (!w.seen && name == w.name) {
                w.addr = uint32_t(std::stoul(addr, nullptr, 16));
                w.seen = true;
            }
        }
    }
    for (auto &w : want) {
        if (!w.seen) {
            err = std::string(w.name) + " missing from the symbol map";
            return false;
        }
        if (w.addr < want[0].addr || (w.addr - want[0].addr) % 4) {
            err = std::string(w.name) + " is out of place";
            return false;
        }
    }
    auto off = [&](int i) { return want[i].addr - want[0].addr; };
    t.text = want[0].addr;
    t.stext = want[1].addr;
    t.kallsyms_offsets = off(2);
    t.kallsyms_num_syms = off(3);
    t.kallsyms_flag = off(4);
    t.unwind_start = off(5);
    t.unwind_stop = off(6);
    t.unwind_flag = off(7);
    t.kallsyms_base = off(8);
    t.mcount_start = off(9);
    t.mcount_stop = off(10);
    t.mcount_flag = off(11);
    return true;
}

bool store_tables(std::vector<uint8_t> &image, const StoredTables &t, std::string &err)
{
    if (!check_words(image, t, 0, err))
        return false;
    // The call sites first: they are put as symbols of the offsets as linked.
    bool mcount = store_mcount(image, t);
    uint32_t count = word_at(image, t.kallsyms_num_syms);
    for (uint32_t i = count; i-- > 1;) {
        uint32_t at = t.kallsyms_offsets + 4 * i;
        put_word(image, at, word_at(image, at) - word_at(image, at - 4));
    }

    uint32_t entries = (t.unwind_stop - t.unwind_start) / 8, prev = 0;
    std::vector<uint32_t> block;
    for (uint32_t first = 0; first < entries; first += UNWIND_BLOCK) {
        uint32_t n = entries - first < UNWIND_BLOCK ? entries - first : UNWIND_BLOCK;
        block.assign(2 * n, 0);
        for (uint32_t j = 0; j < n; j++) {
            uint32_t at = t.unwind_start + 8 * (first + j);
            uint32_t here = t.text + at;
            uint32_t fn = here + uint32_t(prel31(word_at(image, at)));
            uint32_t data = word_at(image, at + 4);
            uint32_t stored = data;
            if (points_at_data(data))
                stored = (here + 4 + uint32_t(prel31(data)) - t.stext) & 0x7fffffff;
            if ((word_at(image, at) & 0x80000000) || points_at_data(data) != stored_points_at_data(stored)) {
                err = "the unwind index has an entry the stored form cannot hold";
                return false;
            }
            block[j] = fn - prev;
            prev = fn;
            block[n + j] = stored;
        }
        for (uint32_t k = 0; k < 2 * n; k++)
            put_word(image, t.unwind_start + 8 * first + 4 * k, block[k]);
    }
    put_word(image, t.kallsyms_flag, 1);
    put_word(image, t.unwind_flag, 1);
    put_word(image, t.mcount_flag, mcount);
    return true;
}

bool restore_tables(std::vector<uint8_t> &image, const StoredTables &t, std::string &err)
{
    if (!check_words(image, t, 1, err))
        return false;
    uint32_t count = word_at(image, t.kallsyms_num_syms);
    for (uint32_t i = 1; i < count; i++) {
        uint32_t at = t.kallsyms_offsets + 4 * i;
        put_word(image, at, word_at(image, at) + word_at(image, at - 4));
    }
    if (word_at(image, t.mcount_flag) && !restore_mcount(image, t)) {
        err = "a call site names a symbol past the table";
        return false;
    }

    uint32_t entries = (t.unwind_stop - t.unwind_start) / 8, fn = 0;
    std::vector<uint32_t> block;
    for (uint32_t first = 0; first < entries; first += UNWIND_BLOCK) {
        uint32_t n = entries - first < UNWIND_BLOCK ? entries - first : UNWIND_BLOCK;
        uint32_t base = t.unwind_start + 8 * first;
        block.assign(2 * n, 0);
        for (uint32_t k = 0; k < 2 * n; k++)
            block[k] = word_at(image, base + 4 * k);
        for (uint32_t j = 0; j < n; j++) {
            uint32_t here = t.text + base + 8 * j;
            fn += block[j];
            uint32_t data = block[n + j];
            put_word(image, base + 8 * j, (fn - here) & 0x7fffffff);
            put_word(image, base + 8 * j + 4,
                     stored_points_at_data(data) ? ((t.stext + data - (here + 4)) & 0x7fffffff) : data);
        }
    }
    put_word(image, t.kallsyms_flag, 0);
    put_word(image, t.unwind_flag, 0);
    put_word(image, t.mcount_flag, 0);
    return true;
}

} // namespace ovrin
