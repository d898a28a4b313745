// The shadow of RAM: what is accessible byte by byte, and which granules
// the core is told to watch.
#include "shadow.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim::check {
namespace {

constexpr uint32_t BASE = 0x10000000;

TEST(Shadow, MemoryNobodySpokeOfIsAccessibleAndUnwatched)
{
    Shadow s(BASE, 1 << 20);
    uint32_t bad;
    Code why;
    EXPECT_FALSE(s.check(BASE + 100, 4, bad, why));
    EXPECT_FALSE(s.watched(BASE));
}

TEST(Shadow, AnObjectEndsAtItsSizeToTheByte)
{
    Shadow s(BASE, 1 << 20);
    s.object(BASE + 64, 13, 32);
    uint32_t bad;
    Code why;
    EXPECT_FALSE(s.check(BASE + 64, 13, bad, why));
    EXPECT_FALSE(s.check(BASE + 72, 4, bad, why));
    // The fourteenth byte, its slot's rest and nothing before.
    ASSERT_TRUE(s.check(BASE + 64 + 13, 1, bad, why));
    EXPECT_EQ(bad, BASE + 64 + 13);
    EXPECT_EQ(why, Code::tail);
    ASSERT_TRUE(s.check(BASE + 64 + 10, 4, bad, why));
    EXPECT_EQ(bad, BASE + 64 + 13);
    ASSERT_TRUE(s.check(BASE + 64 + 24, 4, bad, why));
    EXPECT_EQ(why, Code::tail);
    EXPECT_FALSE(s.check(BASE + 64 + 32, 4, bad, why));
}

TEST(Shadow, DeniedMemorySaysWhy)
{
    Shadow s(BASE, 1 << 20);
    s.deny(BASE + 4096, 4096, Code::freed_page);
    uint32_t bad;
    Code why;
    ASSERT_TRUE(s.check(BASE + 8000, 2, bad, why));
    EXPECT_EQ(why, Code::freed_page);
    s.allow(BASE + 4096, 4096);
    EXPECT_FALSE(s.check(BASE + 8000, 2, bad, why));
}

TEST(Shadow, AGranuleIsWatchedWhileAnyOfItsBytesIsNotAccessible)
{
    Shadow s(BASE, 1 << 20);
    std::vector<uint32_t> told;
    s.on_watched([&](uint32_t pa) { told.push_back(pa); });
    s.object(BASE + 2048 + 8, 5, 8);
    EXPECT_TRUE(s.watched(BASE + 2048));
    EXPECT_FALSE(s.watched(BASE + 1024));
    EXPECT_FALSE(s.watched(BASE + 3072));
    EXPECT_EQ(told, std::vector<uint32_t>{BASE + 2048});
    // The core reads the same bits.
    EXPECT_TRUE((s.granule_bits()[(BASE + 2048) >> 16] >> (((BASE + 2048) >> 10) & 63)) & 1);
    s.allow(BASE + 2048, 1024);
    EXPECT_FALSE(s.watched(BASE + 2048));
    // Watched again: told again.
    s.deny(BASE + 2048, 8, Code::freed_object);
    EXPECT_EQ(told.size(), 2u);
}

TEST(Shadow, OutsideRamNothingIsChecked)
{
    Shadow s(BASE, 1 << 20);
    s.deny(BASE - 4096, 4096, Code::freed_page);
    s.deny(BASE + (1 << 20), 4096, Code::freed_page);
    uint32_t bad;
    Code why;
    EXPECT_FALSE(s.check(BASE - 16, 4, bad, why));
    EXPECT_FALSE(s.check(BASE + (1 << 20) + 16, 4, bad, why));
}

} // namespace
} // namespace sim::check
