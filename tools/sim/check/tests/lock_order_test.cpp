// The sleeping locks' order graph: classes by init site or address, the
// edges a task's held locks make, an inversion found the first time the
// other order is taken (directly or through other classes), and classes
// forgotten with their memory.
#include "lock_order.h"

#include <gtest/gtest.h>

namespace sim::check {
namespace {

constexpr uint32_t SITE_A = 0xc0100000, SITE_B = 0xc0100100, SITE_C = 0xc0100200;

struct LockOrderTest : testing::Test {
    LockOrder g;
    std::vector<OrderEdge> cycle;
    Chain chain_of(uint32_t pc)
    {
        Chain c;
        c.push(pc);
        return c;
    }
    // The task holding `held` (in that order) waits for `lock`.
    bool takes(std::vector<uint32_t> held, uint32_t lock, uint32_t where)
    {
        std::vector<HeldLock> h;
        for (uint32_t l : held)
            h.push_back({l, g.class_of(l, LockKind::mutex), false, l + 1});
        return g.taking(
            h, g.class_of(lock, LockKind::mutex), [&] { return chain_of(where); }, cycle);
    }
};

TEST_F(LockOrderTest, LocksInitialisedAtOneSiteAreOneClass)
{
    g.init(0x1000, LockKind::mutex, SITE_A, {});
    g.init(0x2000, LockKind::mutex, SITE_A, {});
    g.init(0x3000, LockKind::mutex, SITE_B, {});
    EXPECT_EQ(g.class_of(0x1000, LockKind::mutex), g.class_of(0x2000, LockKind::mutex));
    EXPECT_NE(g.class_of(0x1000, LockKind::mutex), g.class_of(0x3000, LockKind::mutex));
    // The same site in a function called from elsewhere: another class.
    g.init(0x6000, LockKind::mutex, SITE_A, {0xc0400000, 0});
    EXPECT_NE(g.class_of(0x6000, LockKind::mutex), g.class_of(0x1000, LockKind::mutex));
    // A lock no init call made is a class of its own.
    EXPECT_NE(g.class_of(0x4000, LockKind::mutex), g.class_of(0x5000, LockKind::mutex));
    EXPECT_FALSE(g.cls(g.class_of(0x4000, LockKind::mutex)).by_site);
}

TEST_F(LockOrderTest, TheOtherOrderIsAnInversionTheFirstTime)
{
    g.init(0x1000, LockKind::mutex, SITE_A, {});
    g.init(0x2000, LockKind::mutex, SITE_B, {});
    EXPECT_FALSE(takes({0x1000}, 0x2000, 0xc0200000));
    EXPECT_FALSE(takes({0x1000}, 0x2000, 0xc0200004)); // the same order again
    ASSERT_TRUE(takes({0x2000}, 0x1000, 0xc0300000));
    ASSERT_EQ(cycle.size(), 2u);
    EXPECT_EQ(cycle[0].chain.pc[0], 0xc0300000u);
    EXPECT_EQ(cycle[0].held_at, 0x2001u);
    EXPECT_EQ(cycle[1].chain.pc[0], 0xc0200000u); // first seen there
    EXPECT_EQ(cycle[1].held_at, 0x1001u);
    // Reported once.
    EXPECT_FALSE(takes({0x2000}, 0x1000, 0xc0300004));
}

TEST_F(LockOrderTest, BothOrdersFromTheSameCallsAreTheDatasOrder)
{
    g.init(0x1000, LockKind::mutex, SITE_A, {});
    g.init(0x2000, LockKind::mutex, SITE_B, {});
    // The same code takes the two in either order (by their addresses):
    // the first lock taken at one call, the second at the next.
    auto take = [&](uint32_t first, uint32_t second) {
        std::vector<HeldLock> h{{first, g.class_of(first, LockKind::mutex), false, 0xc0500010}};
        return g.taking(
            h, g.class_of(second, LockKind::mutex),
            [] {
                Chain c;
                c.push(0xc0600000); // the lock function
                c.push(0xc0500020); // its call
                return c;
            },
            cycle);
    };
    EXPECT_FALSE(take(0x1000, 0x2000));
    EXPECT_FALSE(take(0x2000, 0x1000));
    // Another call taking the second lock: an inversion after all.
    g.init(0x3000, LockKind::mutex, SITE_C, {});
    EXPECT_FALSE(takes({0x1000}, 0x3000, 1));
    EXPECT_TRUE(takes({0x3000}, 0x1000, 2));
}

TEST_F(LockOrderTest, BothOrdersBetweenClassesOfOneSiteAreTheDatasOrder)
{
    // Two pipes, one made by pipe2 and one by opening a fifo: one init
    // site, two classes, locked by address at two calls.
    g.init(0x1000, LockKind::mutex, SITE_A, {0xc0400000, 0});
    g.init(0x2000, LockKind::mutex, SITE_A, {0xc0400100, 0});
    EXPECT_FALSE(takes({0x1000}, 0x2000, 0xc0200000));
    EXPECT_FALSE(takes({0x2000}, 0x1000, 0xc0300000));
    // A third kind of lock makes it a real cycle again.
    g.init(0x3000, LockKind::mutex, SITE_B, {});
    EXPECT_FALSE(takes({0x1000}, 0x3000, 0xc0200010));
    EXPECT_TRUE(takes({0x3000}, 0x1000, 0xc0300010));
}

// Three keyrings, made for a session, a thread and a user, moved between
// one another by the one call that locks two keyrings by address: a
// cycle of classes, every edge the data's order.
TEST_F(LockOrderTest, ACycleOfClassesOfOneSiteIsTheDatasOrder)
{
    g.init(0x1000, LockKind::mutex, SITE_A, {0xc0400000, 0});
    g.init(0x2000, LockKind::mutex, SITE_A, {0xc0400100, 0});
    g.init(0x3000, LockKind::mutex, SITE_A, {0xc0400200, 0});
    EXPECT_FALSE(takes({0x1000}, 0x2000, 1));
    EXPECT_FALSE(takes({0x2000}, 0x3000, 2));
    EXPECT_FALSE(takes({0x3000}, 0x1000, 3));
    // A lock of another site in the cycle makes it a real one.
    g.init(0x4000, LockKind::mutex, SITE_B, {});
    EXPECT_FALSE(takes({0x1000}, 0x4000, 4));
    EXPECT_TRUE(takes({0x4000}, 0x2000, 5));
}

TEST_F(LockOrderTest, ACycleTakenByTheSameCallsIsTheDatasOrder)
{
    g.init(0x1000, LockKind::mutex, SITE_A, {});
    g.init(0x2000, LockKind::mutex, SITE_B, {});
    g.init(0x3000, LockKind::mutex, SITE_C, {});
    auto take = [&](uint32_t first, uint32_t second, uint32_t call) {
        std::vector<HeldLock> h{{first, g.class_of(first, LockKind::mutex), false, 0xc0500010}};
        return g.taking(
            h, g.class_of(second, LockKind::mutex),
            [&] {
                Chain c;
                c.push(0xc0600000); // the lock function
                c.push(call);       // its call
                return c;
            },
            cycle);
    };
    EXPECT_FALSE(take(0x1000, 0x2000, 0xc0500020));
    EXPECT_FALSE(take(0x2000, 0x3000, 0xc0500020));
    EXPECT_FALSE(take(0x3000, 0x1000, 0xc0500020));
    // One edge of the cycle from another call: an inversion.
    g.init(0x4000, LockKind::mutex, 0xc0100300, {});
    EXPECT_FALSE(take(0x2000, 0x4000, 0xc0500020));
    EXPECT_TRUE(take(0x4000, 0x1000, 0xc0500030));
}

TEST_F(LockOrderTest, ACycleThroughAThirdClassIsFound)
{
    g.init(0x1000, LockKind::mutex, SITE_A, {});
    g.init(0x2000, LockKind::mutex, SITE_B, {});
    g.init(0x3000, LockKind::mutex, SITE_C, {});
    EXPECT_FALSE(takes({0x1000}, 0x2000, 1));
    EXPECT_FALSE(takes({0x2000}, 0x3000, 2));
    ASSERT_TRUE(takes({0x3000}, 0x1000, 3));
    EXPECT_EQ(cycle.size(), 3u);
}

TEST_F(LockOrderTest, LocksOfOneClassNestWithoutAnInversion)
{
    g.init(0x1000, LockKind::mutex, SITE_A, {});
    g.init(0x2000, LockKind::mutex, SITE_A, {});
    EXPECT_FALSE(takes({0x1000}, 0x2000, 1));
    EXPECT_FALSE(takes({0x2000}, 0x1000, 2));
    EXPECT_EQ(g.edges(), 0u);
}

TEST_F(LockOrderTest, AnUnorderedClassMakesNoEdges)
{
    g.init(0x1000, LockKind::mutex, SITE_A, {}, true);
    g.init(0x2000, LockKind::mutex, SITE_B, {});
    EXPECT_FALSE(takes({0x1000}, 0x2000, 1));
    EXPECT_FALSE(takes({0x2000}, 0x1000, 2));
    EXPECT_EQ(g.edges(), 0u);
}

TEST_F(LockOrderTest, AFreedLocksClassGoesWithIt)
{
    // Two locks no init call made, at addresses memory reuses.
    EXPECT_FALSE(takes({0x1000}, 0x2000, 1));
    g.forget(0x1000, 0x1100);
    g.forget(0x2000, 0x2100);
    // Other locks at the same addresses, in the other order: not the same
    // locks, so no inversion.
    EXPECT_FALSE(takes({0x2000}, 0x1000, 2));
}

} // namespace
} // namespace sim::check
