#include "stored_tables.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace ovrin;

namespace {

constexpr uint32_t TEXT = 0xc0008000, STEXT = TEXT + 0x40;

uint32_t word(const std::vector<uint8_t> &b, uint32_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void put(std::vector<uint8_t> &b, uint32_t at, uint32_t w)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(w >> (8 * i));
}

uint32_t prel31(uint32_t from, uint32_t to)
{
    return (to - from) & 0x7fffffff;
}

// An image with n symbols, e unwind entries and a call site in every
// second symbol: the entries' functions ascend from STEXT, every third
// points at unwind data after the index, the others hold in-line data or
// cannot unwind; the sites lie one to three words into their symbols.
struct Fixture {
    StoredTables t;
    std::vector<uint8_t> image;
    std::string map;

    Fixture(uint32_t n, uint32_t e)
    {
        t.text = TEXT;
        t.stext = STEXT;
        t.kallsyms_flag = 0x100;
        t.unwind_flag = 0x104;
        t.kallsyms_num_syms = 0x108;
        t.kallsyms_base = 0x10c;
        t.mcount_flag = 0x110;
        t.kallsyms_offsets = 0x200;
        t.unwind_start = t.kallsyms_offsets + 4 * n;
        t.unwind_stop = t.unwind_start + 8 * e;
        t.mcount_start = t.unwind_stop + 4 * e;
        t.mcount_stop = t.mcount_start + 4 * (n / 2);
        image.assign(t.mcount_stop + 16, 0);
        put(image, t.kallsyms_num_syms, n);
        put(image, t.kallsyms_base, STEXT);
        uint32_t off = 0x40, site = 0;
        for (uint32_t i = 0; i < n; i++, off += 12 + (i % 5) * 4) {
            put(image, t.kallsyms_offsets + 4 * i, off);
            if (i % 2 == 0 && i / 2 < n / 2) {
                uint32_t at = STEXT + off + 4 * (1 + i % 3);
                put(image, t.mcount_start + 4 * (i / 2), (at - site) >> 2);
                site = at;
            }
        }
        for (uint32_t j = 0; j < e; j++) {
            uint32_t at = t.unwind_start + 8 * j, here = TEXT + at;
            put(image, at, prel31(here, STEXT + 16 * j));
            uint32_t data = j % 3 == 0 ? prel31(here + 4, TEXT + t.unwind_stop + 4 * j) : j % 3 == 1 ? 0x80a8b0b0 : 1;
            put(image, at + 4, data);
        }
        char line[80];
        const struct {
            const char *name;
            uint32_t addr;
        } syms[] = {{"_text", TEXT},
                    {"_stext", STEXT},
                    {"kallsyms_offsets_stored", TEXT + t.kallsyms_flag},
                    {"unwind_index_stored", TEXT + t.unwind_flag},
                    {"kallsyms_num_syms", TEXT + t.kallsyms_num_syms},
                    {"kallsyms_offsets", TEXT + t.kallsyms_offsets},
                    {"__start_unwind_idx", TEXT + t.unwind_start},
                    {"__stop_unwind_idx", TEXT + t.unwind_stop},
                    {"kallsyms_relative_base", TEXT + t.kallsyms_base},
                    {"__start_mcount_loc", TEXT + t.mcount_start},
                    {"__stop_mcount_loc", TEXT + t.mcount_stop},
                    {"mcount_table_stored", TEXT + t.mcount_flag}};
        for (auto &s : syms) {
            std::snprintf(line, sizeof line, "%08x D %s\n", s.addr, s.name);
            map += line;
        }
    }
};

} // namespace

// The stored tables read alike where the layout repeats, and come back
// word for word, across a partial last block of the index.
TEST(StoredTables, StoredAsDistancesAndBackWordForWord)
{
    for (uint32_t entries : {1u, UNWIND_BLOCK, UNWIND_BLOCK + 3, 3 * UNWIND_BLOCK - 1}) {
        Fixture f(40, entries);
        StoredTables t;
        std::string err;
        ASSERT_TRUE(stored_tables_from_map(f.map, t, err)) << err;
        EXPECT_EQ(t.unwind_start, f.t.unwind_start);
        EXPECT_EQ(t.stext, STEXT);
        const std::vector<uint8_t> linked = f.image;
        ASSERT_TRUE(store_tables(f.image, t, err)) << err;
        EXPECT_EQ(word(f.image, t.kallsyms_flag), 1u);
        EXPECT_EQ(word(f.image, t.unwind_flag), 1u);
        EXPECT_EQ(word(f.image, t.kallsyms_offsets), 0x40u);
        EXPECT_EQ(word(f.image, t.kallsyms_offsets + 4), 16u);
        // Sites: symbol 0, one word in; then two symbols on, three words in.
        EXPECT_EQ(word(f.image, t.mcount_flag), 1u);
        EXPECT_EQ(word(f.image, t.mcount_start), 1u);
        EXPECT_EQ(word(f.image, t.mcount_start + 4), 2u << 8 | 3);
        // The first block: functions 16 bytes apart, then the second words.
        uint32_t n = entries < UNWIND_BLOCK ? entries : UNWIND_BLOCK;
        EXPECT_EQ(word(f.image, t.unwind_start), STEXT);
        if (n > 1) {
            EXPECT_EQ(word(f.image, t.unwind_start + 4), 16u);
        }
        EXPECT_EQ(word(f.image, t.unwind_start + 4 * n), t.unwind_stop + TEXT - STEXT);
        if (n > 2) {
            EXPECT_EQ(word(f.image, t.unwind_start + 4 * n + 4), 0x80a8b0b0u);
            EXPECT_EQ(word(f.image, t.unwind_start + 4 * n + 8), 1u);
        }
        EXPECT_FALSE(store_tables(f.image, t, err)) << "stored twice";
        ASSERT_TRUE(restore_tables(f.image, t, err)) << err;
        EXPECT_EQ(f.image, linked) << entries << " entries";
        EXPECT_FALSE(restore_tables(f.image, t, err)) << "restored twice";
    }
}

// A call site too far into its symbol leaves the call-site table as
// linked, and the other tables are stored all the same.
TEST(StoredTables, ACallSiteItCannotPutLeavesItsTableAsLinked)
{
    Fixture f(16, 4);
    StoredTables t;
    std::string err;
    ASSERT_TRUE(stored_tables_from_map(f.map, t, err)) << err;
    // The last site moves 256 words past its symbol's start.
    uint32_t last = t.mcount_stop - 4;
    put(f.image, last, word(f.image, last) + 256);
    const std::vector<uint8_t> linked = f.image;
    ASSERT_TRUE(store_tables(f.image, t, err)) << err;
    EXPECT_EQ(word(f.image, t.mcount_flag), 0u);
    EXPECT_EQ(word(f.image, t.kallsyms_flag), 1u);
    for (uint32_t at = t.mcount_start; at < t.mcount_stop; at += 4)
        EXPECT_EQ(word(f.image, at), word(linked, at));
    ASSERT_TRUE(restore_tables(f.image, t, err)) << err;
    EXPECT_EQ(f.image, linked);
}

TEST(StoredTables, RefusesWhatItCannotStore)
{
    Fixture f(8, 8);
    StoredTables t;
    std::string err;
    ASSERT_TRUE(stored_tables_from_map(f.map, t, err)) << err;

    std::vector<uint8_t> bad = f.image;
    put(bad, t.unwind_start + 8, word(bad, t.unwind_start + 8) | 0x80000000);
    EXPECT_FALSE(store_tables(bad, t, err));

    // Unwind data at _stext or one byte past it would be stored as 0 or 1,
    // which the kernel reads as data held in the entry.
    for (uint32_t to : {STEXT, STEXT + 1}) {
        bad = f.image;
        put(bad, t.unwind_start + 4, prel31(TEXT + t.unwind_start + 4, to));
        EXPECT_FALSE(store_tables(bad, t, err)) << "data at _stext + " << to - STEXT;
    }

    bad = f.image;
    put(bad, t.kallsyms_num_syms, 0x10000000);
    EXPECT_FALSE(store_tables(bad, t, err)) << "a count past the image";

    StoredTables odd = t;
    odd.unwind_stop -= 4;
    bad = f.image;
    EXPECT_FALSE(store_tables(bad, odd, err)) << "half an entry";

    std::string map = f.map;
    map.erase(map.find("unwind_index_stored") - 11, 31);
    EXPECT_FALSE(stored_tables_from_map(map, t, err));
    EXPECT_NE(err.find("unwind_index_stored"), std::string::npos);
}
