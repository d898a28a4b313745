// The machine as a bus and as the main loop: RAM, undecoded registers,
// external aborts, DRAM chip selects, sample-at-reset, reset, the scratch
// register, and the event-driven loop around the processor (idle skipping,
// slices cut short by newly armed events, stop reasons).
#include "board_fixture.h"
#include "fake_cpu.h"

namespace {

using sim::BusStatus;
using sim::StopKind;
using sim::StopReason;
using simtest::BoardTest;
using simtest::FakeCpu;

class MachineTest : public BoardTest {};

TEST_F(MachineTest, RamReadsBackAndHasDirectPages)
{
    wr(0x1000, 0x11223344);
    EXPECT_EQ(rd(0x1000), 0x11223344u);
    EXPECT_EQ(rd(0x1001, 1), 0x33u);
    EXPECT_EQ(rd(0x1002, 2), 0x1122u);
    uint8_t *page = m->ram_page(0x1abc);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page, m->ram() + 0x1000);
    EXPECT_EQ(m->ram_page(0x0fffffff), m->ram() + 0x0ffff000);
    EXPECT_EQ(m->ram_page(0x10000000), nullptr);
    EXPECT_EQ(m->ram_page(0xf1012000), nullptr) << "registers are never direct";
}

TEST_F(MachineTest, OnlyRamAndTheRegisterWindowDecode)
{
    uint32_t v;
    struct {
        uint32_t addr;
        BusStatus st;
    } cases[] = {
        {0x0fffffff, BusStatus::ok},    {0x10000000, BusStatus::abort}, {0xe0000000, BusStatus::abort},
        {0xf0ffffff, BusStatus::abort}, {0xf1000000, BusStatus::ok},    {0xf10fffff, BusStatus::ok},
        {0xf1100000, BusStatus::abort}, {0xffff0000, BusStatus::abort},
    };
    for (auto c : cases) {
        EXPECT_EQ(m->read(c.addr, 1, v), c.st) << std::hex << c.addr;
        EXPECT_EQ(m->write(c.addr, 1, 0), c.st) << std::hex << c.addr;
    }
    EXPECT_NE(trace.find("external abort"), std::string::npos);
}

TEST_F(MachineTest, UndecodedRegistersReadZeroIgnoreWritesAndAreTraced)
{
    wr(0xf1030000, 0x12345678);
    EXPECT_EQ(rd(0xf1030000), 0u);
    EXPECT_NE(trace.find("write32 of 0x12345678 to undecoded register 0xf1030000"), std::string::npos);
    EXPECT_NE(trace.find("read32 of undecoded register 0xf1030000"), std::string::npos);
    trace.clear();
    m->trace().enable(false);
    rd(0xf1030004);
    EXPECT_EQ(trace, "") << "silent without --trace";
}

TEST_F(MachineTest, DramChipSelectsDescribeTheRam)
{
    struct Case {
        uint64_t ram;
        uint32_t regs[8]; // base/size of CS0..CS3
    } cases[] = {
        {256ull << 20, {0, 0x0f000001, 0, 0, 0, 0, 0, 0}},
        {16ull << 20, {0, 0x00000001, 0, 0, 0, 0, 0, 0}},
        {1ull << 30, {0, 0x1f000001, 0x20000000, 0x1f000005, 0, 0, 0, 0}},
        {768ull << 20, {0, 0x1f000001, 0x20000000, 0x0f000005, 0, 0, 0, 0}},
        {2ull << 30, {0, 0x1f000001, 0x20000000, 0x1f000005, 0x40000000, 0x1f000009, 0x60000000, 0x1f00000d}},
    };
    for (const auto &c : cases) {
        make(sim::BoardKind::kirkwood, c.ram);
        uint64_t total = 0;
        for (unsigned i = 0; i < 4; i++) {
            EXPECT_EQ(rd(0xf1001500 + 8 * i), c.regs[2 * i]) << c.ram << " cs" << i;
            uint32_t size = rd(0xf1001504 + 8 * i);
            EXPECT_EQ(size, c.regs[2 * i + 1]) << c.ram << " cs" << i;
            if (size & 1)
                total += (size & 0xff000000ull) + 0x01000000;
        }
        EXPECT_EQ(total, c.ram);
        wr(0xf1001504, 0);
        EXPECT_EQ(rd(0xf1001504), c.regs[1]) << "read-only";
    }
}

TEST_F(MachineTest, RamSizesThatCannotBeDescribedAreRefused)
{
    std::string err;
    for (uint64_t size : {0ull, 100ull << 20, 8ull << 20, 3ull << 30}) {
        sim::MachineConfig cfg;
        cfg.ram_size = size;
        EXPECT_EQ(sim::Machine::create(cfg, err), nullptr) << size;
    }
    sim::MachineConfig cfg;
    cfg.ram_base = 0x00080000;
    EXPECT_EQ(sim::Machine::create(cfg, err), nullptr);
    EXPECT_NE(err.find("1 MiB"), std::string::npos);
}

TEST_F(MachineTest, RamStartOnAnyMibIsAcceptedAndShownOn16MibInTheChipSelect)
{
    std::string err;
    sim::MachineConfig cfg;
    cfg.ram_base = 0x00100000;
    auto m = sim::Machine::create(cfg, err);
    ASSERT_NE(m, nullptr) << err;
    uint32_t v = 0;
    EXPECT_EQ(m->write(0x00100000, 4, 0x12345678), BusStatus::ok);
    EXPECT_EQ(m->read(0x00100000, 4, v), BusStatus::ok);
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(m->read(0x000fffff, 1, v), BusStatus::abort) << "below the RAM";
    EXPECT_EQ(m->read(0xf1001500, 4, v), BusStatus::ok);
    EXPECT_EQ(v, 0x00000000u) << "chip-select 0 base";
}

// The command line may give the straps and the SoC's identification.
TEST_F(MachineTest, StrapsAndIdentificationCanBeGiven)
{
    sim::MachineConfig cfg;
    cfg.board = sim::BoardKind::mv2120;
    cfg.sar = 0x00000020;
    cfg.pcie_device_id = 0x6183;
    cfg.pcie_revision = 3;
    std::string err;
    m = sim::Machine::create(cfg, err);
    ASSERT_TRUE(m) << err;
    EXPECT_EQ(rd(0xf1010010), 0x20u);
    EXPECT_EQ(rd(0xf1040000) >> 16, 0x6183u);
    EXPECT_EQ(rd(0xf1040008) & 0xff, 3u);
}

// The guest reads what the processor model does, on both boards; a write
// changes nothing.
TEST_F(MachineTest, ConfigurationRegisterTellsTheCacheModel)
{
    const struct {
        sim::BoardKind board;
        bool model, wa;
        uint32_t want;
    } rows[] = {
        {sim::BoardKind::kirkwood, false, false, 0},
        {sim::BoardKind::kirkwood, true, false, sim::SIM_CONFIG_CACHE_MODEL},
        {sim::BoardKind::kirkwood, true, true, sim::SIM_CONFIG_CACHE_MODEL | sim::SIM_CONFIG_WRITE_ALLOCATE},
        {sim::BoardKind::kirkwood, false, true, 0}, // no model, nothing to allocate in
        {sim::BoardKind::mv2120, true, false, sim::SIM_CONFIG_CACHE_MODEL},
    };
    for (const auto &r : rows) {
        sim::MachineConfig cfg;
        cfg.board = r.board;
        cfg.cache_model = r.model;
        cfg.write_allocate = r.wa;
        std::string err;
        m = sim::Machine::create(cfg, err);
        ASSERT_TRUE(m) << err;
        EXPECT_EQ(rd(sim::sim_config_address), r.want) << r.model << r.wa;
        wr(sim::sim_config_address, ~r.want);
        EXPECT_EQ(rd(sim::sim_config_address), r.want);
    }
}

TEST_F(MachineTest, HeldObjectsRegisterReadsWhatTheChecksHoldAndIgnoresWrites)
{
    EXPECT_EQ(rd(sim::sim_held_address), 0u); // no checks: nothing held
    uint32_t held = 7;
    m->held_objects_from([&held] { return held; });
    EXPECT_EQ(rd(sim::sim_held_address), 7u);
    held = 4096;
    wr(sim::sim_held_address, 1);
    EXPECT_EQ(rd(sim::sim_held_address), 4096u);
}

TEST_F(MachineTest, SampleAtResetGivesTheBoardClocks)
{
    uint32_t sar = rd(0xf1010030);
    EXPECT_EQ(sar & (1u << 21), 0u) << "tclk 200 MHz";
    unsigned cpu_index = ((sar >> 1) & 1) | ((sar >> 21) & 2) | ((sar >> 1) & 0xc);
    EXPECT_EQ(cpu_index, 9u) << "1.2 GHz";
    EXPECT_EQ(((sar >> 9) & 3) | ((sar >> 19) & 1) << 2, 1u) << "L2 1/2";
    EXPECT_EQ((sar >> 5) & 0xf, 4u) << "DDR 1/3";
    wr(0xf1010030, 0);
    EXPECT_EQ(rd(0xf1010030), sar);
    EXPECT_EQ(rd(0xf1040000), 0x628111abu);
    EXPECT_EQ(rd(0xf1041a04) & 1, 1u) << "PCIe link down";
    wr(0xf10418f8, 0x80010000); // bus 1, device 0, register 0
    EXPECT_EQ(rd(0xf10418fc), 0xffffffffu) << "nobody answers";
    EXPECT_EQ(rd(0xf10418fe, 2), 0xffffu);
    wr(0xf1041a04, 0x00010100); // own bus 1, device 1
    EXPECT_EQ(rd(0xf1041a04), 0x00010101u);

    make(sim::BoardKind::mv2120);
    EXPECT_EQ((rd(0xf1010010) >> 8) & 3, 2u) << "88F5182 tclk 166666667";
    EXPECT_EQ(rd(0xf1040000), 0x518211abu);
    EXPECT_EQ(rd(0xf1040008) & 0xff, 2u) << "MV88F5182-A2";
    EXPECT_EQ(rd(0xf1041a04) & 1, 1u) << "PCIe link down";
}

TEST_F(MachineTest, SataPhyStartsAsTheBootLoaderLeftIt)
{
    for (auto board : {sim::BoardKind::kirkwood, sim::BoardKind::mv2120}) {
        make(board);
        EXPECT_EQ(rd(0xf1082330), 0xfu) << "transmitter, receiver, PLL and reference forced on";
        EXPECT_EQ(rd(0xf1082050) & 0x200, 0u) << "not shut down";
    }
}

TEST_F(MachineTest, KernelWrittenRegistersKeepTheirValues)
{
    struct {
        uint32_t addr, value;
    } cases[] = {
        {0xf1020100, 0x00000000}, // CPU configuration, bit 2 cleared
        {0xf1020104, 0x10000000}, // CPU control
        {0xf1001418, 0x00000007}, // SDRAM operation
        {0xf1020128, 0x00000000}, // L2 configuration, bit 4 cleared
        {0xf102011c, 0x00000e00}, // clock gating
        {0xf1020040, 0x0fff4e01}, // an MBus window control
        {0xf1020044, 0xe0000000}, // and its base
        {0xf1010400, 0x4000c041}, // device-bus read parameters
        {0xf1010404, 0x01060504}, // device-bus write parameters
        {0xf1082050, 0x00000200}, // SATA interface control
        {0xf1082330, 0x00000000}, // SATA PHY mode 2
    };
    for (auto c : cases) {
        wr(c.addr, c.value);
        EXPECT_EQ(rd(c.addr), c.value) << std::hex << c.addr;
    }
}

TEST_F(MachineTest, SoftResetStopsTheMachineOnlyWithRstoutEnabled)
{
    wr(0xf102010c, 1);
    EXPECT_FALSE(m->stop()) << "RSTOUTn mask bit 2 clear";
    wr(0xf1020108, 0x4);
    wr(0xf102010c, 1);
    ASSERT_TRUE(m->stop());
    EXPECT_EQ(m->stop()->kind, StopKind::reset);
}

TEST_F(MachineTest, ScratchRegisterCountsInstructionsBetweenWrites)
{
    FakeCpu cpu(*m);
    int step = 0;
    cpu.on_run = [&](FakeCpu &c, uint64_t) {
        static constexpr uint64_t at[] = {1000, 1500, 4500};
        c.set_cycles(at[step]);
        c.bus().write(sim::scratch_address, 4, step + 1);
        if (++step == 3)
            c.bus().write(0xf1020108, 4, 4), c.bus().write(0xf102010c, 4, 1);
        return StopReason::limit;
    };
    EXPECT_EQ(m->run(cpu, {}).kind, StopKind::reset);
    ASSERT_EQ(m->scratch_marks().size(), 3u);
    EXPECT_EQ(m->scratch_marks()[0].since_previous, 1000u);
    EXPECT_EQ(m->scratch_marks()[1].since_previous, 500u);
    EXPECT_EQ(m->scratch_marks()[2].since_previous, 3000u);
    EXPECT_EQ(m->scratch_marks()[2].value, 3u);
    EXPECT_EQ(rd(sim::scratch_address), 0u);
}

TEST_F(MachineTest, ProfileCountsEachInstructionWhileItsMarkIsTheLastScratchWrite)
{
    // Scripted: ten instructions at 0x100..0x124; the fourth writes the
    // gate's mark, the eighth another mark; then a reset ends the run.
    FakeCpu cpu(*m);
    sim::Profile profile(0x80000001u);
    std::vector<uint64_t> limits;
    cpu.on_run = [&](FakeCpu &c, uint64_t limit) {
        limits.push_back(limit - c.cycles());
        unsigned i = static_cast<unsigned>(c.cycles());
        c.set_cycles(c.cycles() + 1);
        c.r[15] = 0x100 + 4 * (i + 1);
        if (i == 3)
            c.bus().write(sim::scratch_address, 4, 0x80000001u);
        if (i == 7)
            c.bus().write(sim::scratch_address, 4, 1);
        if (i == 9)
            c.bus().write(0xf1020108, 4, 4), c.bus().write(0xf102010c, 4, 1);
        return c.stop_requested() ? StopReason::halted : StopReason::limit;
    };
    cpu.r[15] = 0x100;
    sim::RunLimits lim;
    lim.profile = &profile;
    EXPECT_EQ(m->run(cpu, lim).kind, StopKind::reset);
    // Counted: the instructions after the gate's mark up to and including
    // the one that wrote the next mark, each stepped on its own.
    EXPECT_EQ(profile.total(), 4u);
    EXPECT_EQ(profile.at(0x10c), 0u);
    for (uint32_t pc = 0x110; pc <= 0x11c; pc += 4)
        EXPECT_EQ(profile.at(pc), 1u) << std::hex << pc;
    EXPECT_EQ(profile.at(0x120), 0u);
    ASSERT_GE(limits.size(), 8u);
    for (size_t i = 4; i < 8; i++)
        EXPECT_EQ(limits[i], 1u) << i;
    EXPECT_GT(limits[0], 1u);

    sim::SymbolMap syms;
    syms.parse("00000100 T start\n00000118 t loop\n");
    std::string r = profile.report(syms);
    EXPECT_NE(r.find("# 4 instructions"), std::string::npos) << r;
    EXPECT_NE(r.find("           2  50.0%  start\n"), std::string::npos) << r;
    EXPECT_NE(r.find("           1 0000011c  loop+0x4\n"), std::string::npos) << r;
}

TEST_F(MachineTest, WaitJumpsToTheNextEventAndIdleForeverStops)
{
    FakeCpu cpu(*m);
    // Program a one-shot timer 1 through the bridge, then wait.
    cpu.on_run = [&](FakeCpu &c, uint64_t limit) {
        if (c.runs == 1) {
            c.set_cycles(96); // tick 16
            c.bus().write(0xf1020114, 4, 0x4);
            c.bus().write(0xf1020204, 4, 0x2);
            c.bus().write(0xf102031c, 4, 1000); // 6000 cycles
            c.bus().write(0xf1020300, 4, 0x7);
            return StopReason::wait;
        }
        if (c.irq) {
            // Acknowledge, stop timer 0 too: nothing can wake us any more.
            c.bus().write(0xf1020110, 4, 0);
            c.bus().write(0xf1020300, 4, 0x0);
            return StopReason::wait;
        }
        c.set_cycles(limit);
        return StopReason::limit;
    };
    sim::Stop s = m->run(cpu, {});
    EXPECT_EQ(s.kind, StopKind::idle);
    EXPECT_EQ(cpu.cycles(), 6096u) << "time jumped straight to the timer event (tick 1016)";
    EXPECT_EQ(cpu.skips, 1u);
    EXPECT_EQ(m->idle_cycles(), 6000u);
    EXPECT_EQ(m->instructions(), 96u) << "idle time is not counted as instructions";
}

// Timer 0 runs from reset and keeps its expiry queued whatever the masks
// say; a wait with no source that could reach the processor ends the run
// at once instead of skipping from expiry to expiry.
struct IdleCase {
    const char *name;
    uint32_t bridge_mask, main_mask; // written before the wait
    bool idles;
};

class IdleEnd : public MachineTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleEnd, OnlyAnUnmaskedSourceKeepsTheWaitGoing)
{
    const IdleCase &k = GetParam();
    FakeCpu cpu(*m);
    cpu.on_run = [&](FakeCpu &c, uint64_t limit) {
        if (c.runs == 1) {
            c.set_cycles(100);
            c.bus().write(0xf1020114, 4, k.bridge_mask);
            c.bus().write(0xf1020204, 4, k.main_mask);
            return StopReason::wait;
        }
        if (c.irq)
            m->halt(StopKind::exit_text, "woken");
        c.set_cycles(limit);
        return StopReason::limit;
    };
    sim::RunLimits lim;
    lim.max_cycles = 60ull * 1200000000; // a minute of virtual time
    sim::Stop s = m->run(cpu, lim);
    EXPECT_EQ(s.kind, k.idles ? StopKind::idle : StopKind::exit_text) << s.why;
    if (k.idles) {
        EXPECT_EQ(cpu.skips, 0u) << "no time skipped";
        EXPECT_NE(s.why.find("nothing is left to raise one"), std::string::npos);
    }
}

const IdleCase idle_cases[] = {
    {"everything_masked", 0, 0, true},
    {"timer_masked_at_the_bridge", 0x4, 0x2, true},
    {"bridge_masked_at_the_main_controller", 0x2, 0, true},
    {"timer0_unmasked", 0x2, 0x2, false},
};

INSTANTIATE_TEST_SUITE_P(Masks, IdleEnd, ::testing::ValuesIn(idle_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MachineTest, CpufreqWaitReturnsByItselfWhileTheClockSwitches)
{
    FakeCpu cpu(*m);
    cpu.on_run = [&](FakeCpu &c, uint64_t) {
        switch (c.runs) {
        case 1:
            c.set_cycles(500);
            c.bus().write(0xf1020114, 4, 0x2); // timer 0 unmasked: worth waiting for
            c.bus().write(0xf1020204, 4, 0x2);
            c.bus().write(0xf1020104, 4, 0x10000000); // CPU control bit 28
            return StopReason::wait;
        case 2:
            EXPECT_EQ(c.wakes, 1u) << "woken, not left waiting for an interrupt";
            c.bus().write(0xf1020104, 4, 0);
            return StopReason::wait; // an ordinary idle now
        default:
            m->halt(StopKind::exit_text, "done");
            return StopReason::halted;
        }
    };
    m->run(cpu, {});
    EXPECT_EQ(cpu.wakes, 1u);
    EXPECT_EQ(cpu.skips, 1u) << "the second wait skips to the next event";
    EXPECT_EQ(m->clock_switches(), 1u) << "only the wait with bit 28 set counts as a switch";
    EXPECT_NE(trace.find("CPU control bit 28 set"), std::string::npos) << trace;
}

TEST_F(MachineTest, ArmingAnEarlierEventCutsTheSliceShort)
{
    FakeCpu cpu(*m);
    uint64_t limits_seen[2] = {};
    cpu.on_run = [&](FakeCpu &c, uint64_t limit) {
        limits_seen[c.runs - 1] = limit;
        if (c.runs == 1) {
            c.set_cycles(12);                // tick 2
            c.bus().write(0xf102031c, 4, 5); // expires at tick 7
            c.bus().write(0xf1020300, 4, 0x7);
            EXPECT_TRUE(c.stop_requested());
            return StopReason::halted;
        }
        c.set_cycles(limit);
        m->halt(StopKind::exit_text, "done");
        return StopReason::limit;
    };
    m->run(cpu, {});
    EXPECT_EQ(limits_seen[1], 42u) << "the next slice ends at the timer event";
}

TEST_F(MachineTest, LimitsAndFaultsEndTheRun)
{
    {
        FakeCpu cpu(*m);
        sim::RunLimits lim;
        lim.max_cycles = 5'000'000;
        lim.slice = 1'000'000;
        EXPECT_EQ(m->run(cpu, lim).kind, StopKind::time_limit);
        EXPECT_EQ(cpu.cycles(), 5'000'000u);
    }
    make();
    {
        FakeCpu cpu(*m);
        cpu.on_run = [](FakeCpu &, uint64_t) { return StopReason::fault; };
        EXPECT_EQ(m->run(cpu, {}).kind, StopKind::fault);
    }
    // Code fetched that the data cache wrote and no clean reached: the
    // run ends at the end of that slice, saying where.
    make();
    FakeCpu cpu(*m);
    cpu.on_run = [](FakeCpu &c, uint64_t limit) {
        c.set_cycles(limit);
        if (c.runs == 3) {
            c.sync_fault = true;
            c.sync_pc = 0xffff0018;
            c.sync_pa = 0x07ffe000;
        }
        return StopReason::limit;
    };
    sim::RunLimits lim;
    lim.slice = 1000;
    sim::Stop stop = m->run(cpu, lim);
    EXPECT_EQ(stop.kind, StopKind::fault);
    EXPECT_EQ(cpu.runs, 3u);
    EXPECT_NE(stop.why.find("0xffff0018"), std::string::npos) << stop.why;
    EXPECT_NE(stop.why.find("0x07ffe000"), std::string::npos) << stop.why;
    EXPECT_NE(stop.why.find("missing cache sync"), std::string::npos) << stop.why;
}

TEST_F(MachineTest, ProcessorIrqInputFollowsTheMainController)
{
    FakeCpu cpu(*m);
    cpu.on_run = [&](FakeCpu &c, uint64_t) {
        c.bus().write(0xf1020214, 4, 0x2);  // UART0 enabled
        c.bus().write(0xf1012004, 1, 0x02); // THRI: pending at once
        EXPECT_TRUE(c.irq);
        c.bus().write(0xf1012004, 1, 0x00);
        EXPECT_FALSE(c.irq);
        m->halt(StopKind::exit_text, "done");
        return StopReason::halted;
    };
    m->run(cpu, {});
}

} // namespace
