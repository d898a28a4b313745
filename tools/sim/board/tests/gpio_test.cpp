// GPIO banks: data in with polarity, edge cause latching (and not on a
// falling polarity change), level and edge interrupt groups, the outside
// pin view, the boards' power-off lines; MPP and thermal registers.
#include "board_fixture.h"

#include <tuple>
#include <vector>

namespace {

constexpr uint32_t G0 = 0xf1010100, G1 = 0xf1010140;
enum : uint32_t { OUT = 0x00, OE = 0x04, POL = 0x0c, IN = 0x10, CAUSE = 0x14, EMASK = 0x18, LMASK = 0x1c };

class GpioTest : public simtest::BoardTest {
protected:
    uint32_t main1()
    {
        return rd(0xf1020210);
    } // Kirkwood inputs 32-63
};

TEST_F(GpioTest, DataInFollowsPinsAndPolarity)
{
    auto &g = m->gpio(0);
    g.set_input(3, true);
    EXPECT_EQ(rd(G0 + IN), 1u << 3);
    wr(G0 + POL, 1u << 3 | 1u << 4);
    EXPECT_EQ(rd(G0 + IN), 1u << 4) << "inverted: pin 3 high reads 0, pin 4 low reads 1";
    wr(G0 + POL, 0);
    wr(G0 + OUT, 1u << 5);
    EXPECT_EQ(rd(G0 + IN) & (1u << 5), 0u) << "an input ignores data out";
    wr(G0 + OE, ~(1u << 5));
    EXPECT_EQ(rd(G0 + IN) & (1u << 5), 1u << 5) << "an output reads its driven level";
    EXPECT_TRUE(g.pin(5));
}

TEST_F(GpioTest, EdgeCauseLatchesRisingDataInOnly)
{
    auto &g = m->gpio(0);
    g.set_input(9, true);
    EXPECT_EQ(rd(G0 + CAUSE), 1u << 9);
    wr(G0 + CAUSE, ~(1u << 9));
    EXPECT_EQ(rd(G0 + CAUSE), 0u);
    wr(G0 + POL, 1u << 9); // data-in falls: no cause
    EXPECT_EQ(rd(G0 + CAUSE), 0u);
    g.set_input(9, false); // data-in rises through polarity
    EXPECT_EQ(rd(G0 + CAUSE), 1u << 9);
    wr(G0 + CAUSE, 0);
    wr(G0 + POL, 0); // rises again by polarity alone
    EXPECT_EQ(rd(G0 + CAUSE), 0u) << "pin low, polarity off: data-in is 0";
    wr(G0 + POL, 1u << 9);
    EXPECT_EQ(rd(G0 + CAUSE), 1u << 9) << "a polarity write that makes data-in rise latches";
}

TEST_F(GpioTest, GroupsOfEightDriveTheirMainInputs)
{
    wr(0xf1020214, 0xffffffff);
    // Line 12 (group 1 -> main 36) level, line 40 = bank 1 line 8 (group 1 -> main 40) edge.
    wr(G0 + LMASK, 1u << 12);
    m->gpio(0).set_input(12, true);
    EXPECT_EQ(main1(), 1u << (36 - 32));
    m->gpio(0).set_input(12, false);
    EXPECT_EQ(main1(), 0u) << "level interrupts follow the line";
    wr(G1 + EMASK, 1u << 8);
    m->gpio(1).set_input(8, true);
    m->gpio(1).set_input(8, false);
    EXPECT_EQ(main1(), 1u << (40 - 32)) << "edges stay until acknowledged";
    wr(G1 + CAUSE, ~(1u << 8));
    EXPECT_EQ(main1(), 0u);
    EXPECT_TRUE(m->intc().output() == false);
}

TEST_F(GpioTest, KirkwoodPowerOffLineEndsTheRunWhenDrivenHigh)
{
    const uint32_t bit = 1u << 17;
    wr(G1 + OUT, 0);
    wr(G1 + OE, ~bit);              // output, inactive: nothing happens
    m->gpio(1).set_input(17, true); // the outside cannot drive an output
    EXPECT_FALSE(m->stop());
    wr(G1 + OUT, bit);
    ASSERT_TRUE(m->stop());
    EXPECT_EQ(m->stop()->kind, sim::StopKind::power_off);
}

TEST_F(GpioTest, Mv2120PowersOffWhenGpio19FallsAfterBeingDrivenHigh)
{
    make(sim::BoardKind::mv2120);
    const uint32_t bit = 1u << 19;
    wr(G0 + OE, ~bit); // output at the reset level 0: no edge
    wr(G0 + OUT, bit); // driven high at start-up
    EXPECT_FALSE(m->stop());
    m->gpio(0).set_input(19, false);
    EXPECT_FALSE(m->stop());
    wr(G0 + OUT, 0);
    ASSERT_TRUE(m->stop());
    EXPECT_EQ(m->stop()->kind, sim::StopKind::power_off);
}

TEST_F(GpioTest, Mv2120GpioGroupsAreLegacyInterrupts7To10)
{
    make(sim::BoardKind::mv2120);
    wr(G0 + LMASK, 0xffffffff);
    m->gpio(0).set_input(0, true);
    m->gpio(0).set_input(31, true);
    EXPECT_EQ(rd(0xf1020200), (1u << 6) | (1u << 9));
}

TEST_F(GpioTest, InputLevelsAtTheirCyclesAndEveryChangeObserved)
{
    // Bank 1 line 8 rises at cycle 1000 and falls at 3000; the observer
    // sees both with their cycles, and the rise latched an edge.
    std::vector<std::tuple<unsigned, bool, uint64_t>> seen;
    m->on_gpio_change([&](unsigned line, bool level, uint64_t cycle) { seen.emplace_back(line, level, cycle); });
    EXPECT_TRUE(m->set_gpio_input_at(40, true, 1000));
    EXPECT_TRUE(m->set_gpio_input_at(40, false, 3000));
    EXPECT_FALSE(m->set_gpio_input_at(50, true, 10)) << "bank 1 has 18 lines";
    m->advance_to(999);
    EXPECT_EQ(rd(G1 + IN), 0u);
    m->advance_to(2000);
    EXPECT_EQ(rd(G1 + IN), 1u << 8);
    EXPECT_EQ(rd(G1 + CAUSE), 1u << 8);
    m->advance_to(5000);
    EXPECT_EQ(rd(G1 + IN), 0u);
    // A driven output is a change too.
    wr(G0 + OE, ~1u);
    wr(G0 + OUT, 1u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_tuple(40u, true, uint64_t(1000)));
    EXPECT_EQ(seen[1], std::make_tuple(40u, false, uint64_t(3000)));
    EXPECT_EQ(seen[2], std::make_tuple(0u, true, uint64_t(5000)));
}

TEST_F(GpioTest, ObserversRunBesideThePowerOffLine)
{
    unsigned changes = 0;
    m->on_gpio_change([&](unsigned line, bool, uint64_t) { changes += line == 49; });
    const uint32_t bit = 1u << 17;
    wr(G1 + OUT, 0);
    wr(G1 + OE, ~bit);
    wr(G1 + OUT, bit); // GPIO 49 driven high: power off
    ASSERT_TRUE(m->stop());
    EXPECT_EQ(m->stop()->kind, sim::StopKind::power_off);
    EXPECT_EQ(changes, 1u) << "the observer saw the power-off edge as well";
    EXPECT_TRUE(m->set_gpio_input(3, true));
    EXPECT_FALSE(m->set_gpio_input(64, true));
}

TEST_F(GpioTest, TestRegisterSetsInputLineLevels)
{
    constexpr uint32_t TEST = 0xf1020f04;
    wr(TEST, 0x00000301); // target 0, line 3 high
    EXPECT_EQ(rd(G0 + IN), 1u << 3);
    EXPECT_EQ(rd(G0 + CAUSE), 1u << 3) << "the rise latches like any other";
    wr(TEST, 0x00002801); // line 40: bank 1 line 8
    EXPECT_EQ(rd(G1 + IN), 1u << 8);
    wr(TEST, 0x00000300);
    EXPECT_EQ(rd(G0 + IN), 0u);
    EXPECT_EQ(rd(TEST), 0u) << "write-only";
    wr(TEST, 0x00004001); // line 64: no such line, nothing changes
    wr(TEST, 0x07000301); // unknown target
    EXPECT_EQ(rd(G0 + IN), 0u);
    make(sim::BoardKind::mv2120);
    wr(TEST, 0x00001301); // GPIO 19 on the mv2120's one bank
    EXPECT_EQ(rd(G0 + IN), 1u << 19);
    wr(TEST, 0x00002801); // the mv2120 has no bank 1
    EXPECT_EQ(rd(G0 + IN), 1u << 19);
}

TEST_F(GpioTest, MppAndThermalRegisters)
{
    wr(0xf1010004, 0x00000300); // uart0 function on pin 10
    EXPECT_EQ(rd(0xf1010004), 0x300u);
    EXPECT_EQ(rd(0xf1010078), 0x00041600u) << "valid, raw 261";
    m->thermal()->set(0, 0); // tests can make the reading invalid
    EXPECT_EQ(rd(0xf1010078), 0u);
    make(sim::BoardKind::mv2120);
    EXPECT_EQ(m->thermal(), nullptr);
}

// The sensor's status comes from the configuration (--thermal-status) and
// the test register's target 2 changes it while running.
TEST_F(GpioTest, ThermalStatusFromConfigurationAndTestRegister)
{
    sim::MachineConfig cfg;
    cfg.thermal_status = 0x00050200; // valid, raw 320
    std::string err;
    m = sim::Machine::create(cfg, err);
    ASSERT_TRUE(m) << err;
    EXPECT_EQ(rd(0xf1010078), 0x00050200u);
    constexpr uint32_t TEST = 0xf1020f04;
    for (uint32_t v : {0x00000200u, 0x00050e00u, 0x0001fc00u, 0x00ffffffu}) {
        wr(TEST, 2u << 24 | v);
        EXPECT_EQ(rd(0xf1010078), v);
    }
    EXPECT_EQ(rd(G0 + IN), 0u) << "no GPIO line moved";
    make(sim::BoardKind::mv2120);
    wr(TEST, 2u << 24 | 0x200); // no sensor: logged, nothing else
    EXPECT_NE(trace.find("no thermal sensor"), std::string::npos);
}

} // namespace
