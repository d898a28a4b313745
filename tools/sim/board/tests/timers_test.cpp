// The timer block: free-running timer 0 from reset, periodic and one-shot
// timer 1, expiry into the bridge cause, control read-modify-write.
// Kirkwood: CPU 1.2 GHz, TCLK 200 MHz, so one tick is 6 cycles.
#include "board_fixture.h"

namespace {

constexpr uint32_t CTRL = 0xf1020300, T0_RELOAD = 0xf1020310, T0_VALUE = 0xf1020314;
constexpr uint32_t T1_RELOAD = 0xf1020318, T1_VALUE = 0xf102031c;
constexpr uint32_t BRIDGE_CAUSE = 0xf1020110;
constexpr uint64_t TICK = 6;

class TimersTest : public simtest::BoardTest {
protected:
    void set_ctrl(uint32_t set, uint32_t clear)
    {
        wr(CTRL, (rd(CTRL) & ~clear) | set);
    }
    bool t1_fired()
    {
        return rd(BRIDGE_CAUSE) & 0x4;
    }
};

TEST_F(TimersTest, TimerZeroFreeRunsFromResetAndReadsAsAnUpCount)
{
    EXPECT_EQ(rd(CTRL) & 0x3, 0x3u);
    EXPECT_EQ(~rd(T0_VALUE), 0u) << "0xffffffff right after reset reads as 0";
    m->advance_to(100 * TICK);
    EXPECT_EQ(~rd(T0_VALUE), 100u);
    m->advance_to(100 * TICK + TICK - 1);
    EXPECT_EQ(~rd(T0_VALUE), 100u) << "partial ticks do not count";
    // The kernel reprograms it the same way; the count goes on from there.
    wr(T0_VALUE, 0xffffffff);
    wr(T0_RELOAD, 0xffffffff);
    set_ctrl(0x3, 0);
    m->advance_to(100 * TICK + TICK - 1 + 7 * TICK);
    EXPECT_EQ(~rd(T0_VALUE), 7u);
}

TEST_F(TimersTest, PeriodicTimerFiresEveryReloadPlusOneTicks)
{
    const uint32_t reload = 799999; // ticks_per_jiffy - 1 at 200 MHz
    wr(T1_RELOAD, reload);
    wr(T1_VALUE, reload);
    set_ctrl(0xc, 0);
    m->advance_to(reload * TICK - 1);
    EXPECT_FALSE(t1_fired());
    m->advance_to(reload * TICK);
    EXPECT_TRUE(t1_fired());
    EXPECT_EQ(rd(T1_VALUE), 0u);
    m->advance_to((reload + 1) * TICK);
    EXPECT_EQ(rd(T1_VALUE), reload) << "reloaded on the tick after reaching 0";
    wr(BRIDGE_CAUSE, ~0x4u);
    uint64_t second = (reload + 800000ull) * TICK;
    m->advance_to(second - 1);
    EXPECT_FALSE(t1_fired());
    m->advance_to(second);
    EXPECT_TRUE(t1_fired()) << "one jiffy (800000 ticks) later";
}

TEST_F(TimersTest, OneShotCountsToZeroOnceAndStops)
{
    wr(T1_VALUE, 10);
    set_ctrl(0x4, 0x8);
    m->advance_to(10 * TICK);
    EXPECT_TRUE(t1_fired());
    wr(BRIDGE_CAUSE, ~0x4u);
    m->advance_to(1000000 * TICK);
    EXPECT_FALSE(t1_fired());
    EXPECT_EQ(rd(T1_VALUE), 0u);
    EXPECT_EQ(rd(CTRL) & 0x4, 0x4u) << "enable stays set";
    // Re-arming: a new delta fires again.
    wr(T1_VALUE, 1);
    m->advance_to(1000001 * TICK);
    EXPECT_TRUE(t1_fired());
}

TEST_F(TimersTest, ShutdownAndDisabledTimersHoldTheirValue)
{
    wr(T1_VALUE, 1000);
    set_ctrl(0x4, 0x8);
    m->advance_to(400 * TICK);
    set_ctrl(0, 0xc); // shutdown
    EXPECT_EQ(rd(T1_VALUE), 600u);
    m->advance_to(5000 * TICK);
    EXPECT_EQ(rd(T1_VALUE), 600u);
    EXPECT_FALSE(t1_fired());
    wr(T1_VALUE, 0); // zero into a one-shot raises nothing
    set_ctrl(0x4, 0);
    m->advance_to(10000 * TICK);
    EXPECT_FALSE(t1_fired());
}

TEST_F(TimersTest, ControlKeepsOtherUsersBits)
{
    wr(CTRL, rd(CTRL) | 0x10); // a watchdog bit
    set_ctrl(0xc, 0);
    set_ctrl(0, 0xc);
    EXPECT_EQ(rd(CTRL), 0x13u);
    EXPECT_EQ(~rd(T0_VALUE), 0u) << "timer 0 untouched by timer 1 changes";
}

TEST_F(TimersTest, ExpiryReachesTheMainControllerThroughTheBridge)
{
    wr(0xf1020114, 0x4); // bridge mask: timer 1
    wr(0xf1020204, 0x2); // main mask: bridge (Kirkwood input 1)
    wr(T1_VALUE, 50);
    set_ctrl(0x4, 0x8);
    EXPECT_FALSE(m->intc().output());
    m->advance_to(50 * TICK);
    EXPECT_TRUE(m->intc().output());
    wr(BRIDGE_CAUSE, ~0x4u); // the edge flow's acknowledge
    EXPECT_FALSE(m->intc().output());
}

TEST_F(TimersTest, OrionTimersCountAtItsOwnTclk)
{
    make(sim::BoardKind::mv2120);
    // 400 MHz / 166666667 Hz: 1000 ticks take 2400 cycles (rounded up).
    wr(T1_VALUE, 1000);
    set_ctrl(0x4, 0x8);
    m->advance_to(2399);
    EXPECT_FALSE(t1_fired());
    m->advance_to(2400);
    EXPECT_TRUE(t1_fired());
}

} // namespace
