// Decoding of the internal-register window into device blocks.
#include "address_map.h"

#include <gtest/gtest.h>

namespace {

struct Dummy final : sim::Device {
    const char *name() const override
    {
        return "dummy";
    }
    uint32_t read(uint32_t, unsigned) override
    {
        return 0;
    }
    void write(uint32_t, unsigned, uint32_t) override
    {
    }
};

TEST(AddressMap, FindsBlocksByOffsetAndLeavesHolesUndecoded)
{
    sim::AddressMap map;
    Dummy a, b;
    ASSERT_TRUE(map.add(0x20300, 0x30, a));
    ASSERT_TRUE(map.add(0x12000, 0x100, b));
    struct {
        uint32_t off;
        sim::Device *dev;
    } cases[] = {
        {0x12000, &b}, {0x120ff, &b}, {0x12100, nullptr}, {0x11fff, nullptr},
        {0x20300, &a}, {0x2032f, &a}, {0x20330, nullptr}, {0, nullptr},
    };
    for (auto c : cases) {
        const auto *blk = map.find(c.off);
        EXPECT_EQ(blk ? blk->dev : nullptr, c.dev) << std::hex << c.off;
    }
}

TEST(AddressMap, RefusesOverlapsAndEmptyBlocks)
{
    sim::AddressMap map;
    Dummy d;
    ASSERT_TRUE(map.add(0x1000, 0x100, d));
    EXPECT_FALSE(map.add(0x10ff, 0x10, d));  // tail overlap
    EXPECT_FALSE(map.add(0x0f00, 0x101, d)); // head overlap
    EXPECT_FALSE(map.add(0x1010, 0x10, d));  // inside
    EXPECT_FALSE(map.add(0x2000, 0, d));
    EXPECT_TRUE(map.add(0x1100, 0x10, d)); // adjacent is fine
    EXPECT_TRUE(map.add(0x0f00, 0x100, d));
    EXPECT_EQ(map.blocks().size(), 3u);
}

} // namespace
