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
        bl(0, 9),    // before the stretch: kept
        bl(1, 9),    // word 1 calls word 9
        0x0b000004,  // a conditional call: kept
        bl(3, 9),    // word 3 calls word 9 as well
        0xe12fff1e,  // not a call
        bl(5, 0),    // a call backwards, across the field's wrap
        0xebffffff,  // data that looks like a call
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

TEST(BlAbsolute, OffsetsFromTheSymbolMap)
{
    const struct {
        const char *map;
        bool ok;
        uint32_t from, end_word;
    } cases[] = {
        {"c0008000 T _text\nc0008000 T stext\nc0008048 t __bl_absolute_end\nc0008050 T __head_end\n", true, 0x50,
         0x48},
        {"c0008000 T _text\nc0008050 T __head_end\n", false, 0, 0},
        {"c0008000 T _text\nc0008050 t __bl_absolute_end\nc0008048 T __head_end\n", false, 0, 0},
        {"c0008000 T _text\nc0008046 t __bl_absolute_end\nc0008050 T __head_end\n", false, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t from = 0, end_word = 0;
        std::string err;
        EXPECT_EQ(bl_offsets_from_map(c.map, from, end_word, err), c.ok) << c.map;
        if (c.ok) {
            EXPECT_EQ(from, c.from);
            EXPECT_EQ(end_word, c.end_word);
        } else {
            EXPECT_FALSE(err.empty());
        }
    }
}
