// The test RTC: the counter runs on simulated time from its start value and
// can be set; a read of the low word latches the high one; the alarm matches
// when the counter reaches it, raising main input 53 while enabled, until the
// status bit is written back; a past alarm does not match.
#include "board_fixture.h"

namespace {

constexpr uint32_t RTC = 0xf1020f20;
enum : uint32_t { TLO = 0x00, THI = 0x04, ALO = 0x08, AHI = 0x0c, CTRL = 0x10, STAT = 0x14 };
constexpr uint64_t HZ = 1200000000; // Kirkwood CPU clock: one second of simulated time

class TestRtcTest : public simtest::BoardTest {
protected:
    uint64_t secs()
    {
        uint64_t lo = rd(RTC + TLO);
        return uint64_t(rd(RTC + THI)) << 32 | lo;
    }
    void set(uint32_t lo_addr, uint64_t v)
    {
        wr(RTC + lo_addr, uint32_t(v));
        wr(RTC + lo_addr + 4, uint32_t(v >> 32));
    }
    bool main53()
    {
        return rd(0xf1020210) & (1u << (53 - 32));
    }
};

TEST_F(TestRtcTest, CountsSimulatedSecondsFromTheStartAndWhenSet)
{
    EXPECT_EQ(secs(), 1767225600u) << "default start: 2026-01-01";
    m->advance_to(HZ * 5 / 2);
    EXPECT_EQ(secs(), 1767225602u);
    set(TLO, 0x100000005ull); // past 32 bits
    EXPECT_EQ(secs(), 0x100000005ull);
    m->advance_to(HZ * 5 / 2 + HZ - 1);
    EXPECT_EQ(secs(), 0x100000005ull) << "a set restarts the second";
    m->advance_to(HZ * 7 / 2);
    EXPECT_EQ(secs(), 0x100000006ull);
}

TEST_F(TestRtcTest, AlarmMatchRaisesTheEnabledLevelUntilCleared)
{
    wr(0xf1020214, 0xffffffff); // unmask main 32-63
    set(TLO, 1000);
    set(ALO, 1002);
    m->advance_to(HZ * 2 - 1);
    EXPECT_EQ(rd(RTC + STAT), 0u);
    m->advance_to(HZ * 2);
    EXPECT_EQ(rd(RTC + STAT), 1u) << "the counter reached the alarm";
    EXPECT_FALSE(main53()) << "not enabled";
    wr(RTC + CTRL, 1);
    EXPECT_TRUE(main53());
    wr(RTC + STAT, 0);
    EXPECT_TRUE(main53()) << "writing 0 clears nothing";
    wr(RTC + STAT, 1);
    EXPECT_FALSE(main53());
    EXPECT_EQ(rd(RTC + STAT), 0u);
}

TEST_F(TestRtcTest, PastOrPresentAlarmNeverMatches)
{
    set(TLO, 5000);
    set(ALO, 5000);
    m->advance_to(HZ * 10);
    EXPECT_EQ(rd(RTC + STAT), 0u);
    set(TLO, 4999); // set back: the alarm lies ahead again
    m->advance_to(HZ * 11);
    EXPECT_EQ(rd(RTC + STAT), 1u);
}

TEST(TestRtcBoards, OnlyTheKirkwoodBoardHasIt)
{
    for (auto [kind, has] : {std::pair{sim::BoardKind::kirkwood, true}, std::pair{sim::BoardKind::mv2120, false}}) {
        sim::MachineConfig cfg;
        cfg.board = kind;
        cfg.rtc_time = 42;
        std::string err;
        auto m = sim::Machine::create(cfg, err);
        ASSERT_TRUE(m) << err;
        EXPECT_EQ(m->test_rtc() != nullptr, has);
        if (has) {
            EXPECT_EQ(m->test_rtc()->seconds(), 42u);
        }
    }
}

} // namespace
