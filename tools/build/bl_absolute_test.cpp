#include "bl_absolute.h"

#include <gtest/gtest.h>

using namespace ovrin;

namespace {

std::vector<uint8_t> words(std::initializer_list<uint32_t> ws)
{
    std::vector<uint8_t> b;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; i++)
            b.push_back(uint8_t(w >> (8 * i)));
    return b;
}

uint32_t word(const std::vector<uint8_t> &b, size_t i)
{
    return uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
           uint32_t(b[4 * i + 3]) << 24;
}

// A call at word i to word t: "bl" with the field t - i - 2.
uint32_t bl(uint32_t i, uint32_t t)
{
    return 0xeb000000 | ((t - i - 2) & 0x00ffffff);
}

} // namespace

TEST(BlAbsolute, CallsToOneTargetReadAlikeAndOtherWordsStay)
{
    const std::vector<uint8_t> linked = words({
        bl(0, 9),   // before the stretch: kept
        bl(1, 9),   // word 1 calls word 9
        0x0b000004, // a conditional call: kept
        bl(3, 9),   // word 3 calls word 9 as well
        0xe12fff1e, // not a call
        bl(5, 0),   // a call backwards, across the field's wrap
        0xebffffff, // data that looks like a call
    });
    std::vector<uint8_t> stored = linked;
    bl_make_absolute(stored, 4, uint32_t(stored.size()));
    EXPECT_EQ(word(stored, 0), word(linked, 0));
    EXPECT_EQ(word(stored, 1), 0xeb000009u);
    EXPECT_EQ(word(stored, 2), 0x0b000004u);
    EXPECT_EQ(word(stored, 3), 0xeb000009u);
    EXPECT_EQ(word(stored, 4), 0xe12fff1eu);
    EXPECT_EQ(word(stored, 5), 0xeb000000u);
    EXPECT_EQ(word(stored, 6) >> 24, 0xebu);
    bl_make_relative(stored, 4, uint32_t(stored.size()));
    EXPECT_EQ(stored, linked);
}

TEST(BlAbsolute, StretchesFromTheSymbolMap)
{
    const std::string good = "c0008000 T _text\nc0008000 T stext\nc0008040 t __bl_absolute_stretches\n"
                             "c0008050 T __head_end\nc0100000 T _etext\nc0200000 T _sinittext\n"
                             "c0210000 T _einittext\n";
    BlStretches s;
    std::string err;
    ASSERT_TRUE(bl_offsets_from_map(good, s, err)) << err;
    EXPECT_EQ(s.text_from, 0x50u);
    EXPECT_EQ(s.text_to, 0xf8000u);
    EXPECT_EQ(s.init_from, 0x1f8000u);
    EXPECT_EQ(s.init_to, 0x208000u);
    EXPECT_EQ(s.table, 0x40u);
    const struct {
        const char *what, *from, *to;
    } bad[] = {
        {"no table", "c0008040 t __bl_absolute_stretches\n", ""},
        {"no start-up text", "c0200000 T _sinittext\n", ""},
        {"a table that runs into the code", "c0008040 t", "c0008048 t"},
        {"a table not on a word", "c0008040 t", "c0008042 t"},
        {"start-up text before the text's end", "c0200000 T _sinittext", "c00f0000 T _sinittext"},
    };
    for (const auto &b : bad) {
        std::string map = good;
        size_t at = map.find(b.from);
        ASSERT_NE(at, std::string::npos) << b.what;
        map.replace(at, std::string(b.from).size(), b.to);
        err.clear();
        EXPECT_FALSE(bl_offsets_from_map(map, s, err)) << b.what;
        EXPECT_FALSE(err.empty()) << b.what;
    }
}
