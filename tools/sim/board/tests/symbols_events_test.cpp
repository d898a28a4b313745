// Symbol lookup for crash reports, and the event queue's ordering and cycle
// arithmetic that all device timing rests on.
#include "events.h"
#include "symbols.h"

#include <gtest/gtest.h>

namespace {

TEST(SymbolMap, LooksUpTheSymbolAtOrBelowAnAddress)
{
    sim::SymbolMap map;
    map.parse("c0008000 T stext\n"
              "c0008000 t $a\n"            // mapping symbol: skipped
              "00000001 a some_absolute\n" // absolute: skipped
              "c0008100 T start_kernel\n"
              "c0100000 D some_data\n"
              "garbage line\n");
    struct {
        uint32_t addr;
        const char *want;
    } cases[] = {
        {0xc0008000, "stext+0x0"},
        {0xc00080fc, "stext+0xfc"},
        {0xc0008100, "start_kernel+0x0"},
        {0xc0100010, "some_data+0x10"},
        {0xc0007fff, ""}, // below the first symbol
        {0xc0200000, ""}, // 1 MiB past the last one
        {0x00000001, ""},
    };
    for (auto c : cases)
        EXPECT_EQ(map.lookup(c.addr), c.want) << std::hex << c.addr;
}

TEST(SymbolMap, AnnotatesTraceLinesAfterTheirPc)
{
    sim::SymbolMap map;
    map.parse("c0008000 T stext\n");
    EXPECT_EQ(map.annotate("c0008004: e3a00001  mov r0, #0x1"), "c0008004: <stext+0x4> e3a00001  mov r0, #0x1");
    EXPECT_EQ(map.annotate("00001000: e3a00001  mov r0, #0x1"), "00001000: e3a00001  mov r0, #0x1");
    EXPECT_EQ(map.annotate("r0 00000000"), "r0 00000000");
}

TEST(EventQueue, FiresInCycleOrderTiesBySlotAndAllowsRearming)
{
    sim::EventQueue q;
    std::string log;
    sim::EventQueue::Slot a = 0, b = 0;
    a = q.add_slot([&](uint64_t t) {
        log += "a" + std::to_string(t) + " ";
        if (t < 30)
            q.arm(a, t + 10); // periodic, fires again within the same call when due
    });
    b = q.add_slot([&](uint64_t t) { log += "b" + std::to_string(t) + " "; });
    q.arm(b, 10);
    q.arm(a, 10);
    EXPECT_EQ(q.next(), 10u);
    q.run_due(25);
    EXPECT_EQ(log, "a10 b10 a20 ");
    EXPECT_EQ(q.next(), 30u);
    q.disarm(a);
    EXPECT_EQ(q.next(), sim::never);
}

TEST(EventQueue, ArmingBeforeTheHorizonNotifies)
{
    sim::EventQueue q;
    auto s = q.add_slot([](uint64_t) {});
    uint64_t told = 0;
    q.on_earlier([&](uint64_t c) { told = c; });
    q.set_horizon(1000);
    q.arm(s, 2000);
    EXPECT_EQ(told, 0u);
    q.arm(s, 500);
    EXPECT_EQ(told, 500u);
}

TEST(ClockRatio, ConvertsWithoutDrift)
{
    constexpr sim::ClockRatio kw(1200000000, 200000000);
    static_assert(kw.cycle_of(1) == 6 && kw.ticks_at(11) == 1 && kw.ticks_at(12) == 2);
    constexpr sim::ClockRatio orion(400000000, 166666667);
    // A full 32-bit period of timer 0, exactly.
    uint64_t c = orion.cycle_of(0x100000000ull);
    EXPECT_EQ(orion.ticks_at(c), 0x100000000ull);
    EXPECT_EQ(orion.ticks_at(c - 1), 0xffffffffull);
    for (uint64_t t : {1ull, 7ull, 166666667ull, 123456789012ull})
        EXPECT_EQ(orion.ticks_at(orion.cycle_of(t)), t) << t;
}

} // namespace
