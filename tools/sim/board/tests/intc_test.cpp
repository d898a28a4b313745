// Main and bridge interrupt controllers: live-level cause, mask, W0C bridge
// cause, the chain bridge -> main -> processor IRQ input, and the test
// interrupt source.
#include "board_fixture.h"

namespace {

using simtest::BoardTest;

constexpr uint32_t MAIN0 = 0xf1020200, MAIN1 = 0xf1020210;
constexpr uint32_t BRIDGE_CAUSE = 0xf1020110, BRIDGE_MASK = 0xf1020114;

class IntcTest : public BoardTest {};

TEST_F(IntcTest, MainCauseIsTheLiveLevelOfEachInput)
{
    auto &ic = m->intc();
    ic.set_input(3, true);
    ic.set_input(33, true);
    EXPECT_EQ(rd(MAIN0), 1u << 3);
    EXPECT_EQ(rd(MAIN1), 1u << 1);
    ic.set_input(3, false); // the device was serviced: no acknowledge needed
    EXPECT_EQ(rd(MAIN0), 0u);
    wr(MAIN0, 0xffffffff); // cause is read-only
    EXPECT_EQ(rd(MAIN0), 0u);
    EXPECT_NE(trace.find("read-only cause"), std::string::npos);
}

TEST_F(IntcTest, OutputIsOrOverBanksOfCauseAndMask)
{
    auto &ic = m->intc();
    bool level = false;
    ic.on_output([&](bool l) { level = l; });
    ic.set_input(40, true); // bank 1 bit 8
    EXPECT_FALSE(level) << "masked input must not reach the CPU";
    wr(MAIN1 + 4, 1u << 8);
    EXPECT_TRUE(level);
    EXPECT_EQ(rd(MAIN1 + 4), 1u << 8);
    wr(MAIN0 + 4, 0xffffffff); // bank 0 enabled, nothing pending there
    wr(MAIN1 + 4, 0);
    EXPECT_FALSE(level);
    ic.set_input(5, true);
    EXPECT_TRUE(level);
    ic.set_input(5, false);
    EXPECT_FALSE(level);
}

TEST_F(IntcTest, BridgeLatchesEdgesAndClearsOnlyWrittenZeros)
{
    auto &br = m->bridge();
    br.set_input(1, true);
    br.set_input(1, false); // a pulse stays latched
    br.set_input(2, true);
    EXPECT_EQ(rd(BRIDGE_CAUSE), 0x6u);
    wr(BRIDGE_CAUSE, ~0x4u); // acknowledge timer 1 only
    EXPECT_EQ(rd(BRIDGE_CAUSE), 0x2u);
    br.set_input(2, true); // still high: no new edge
    EXPECT_EQ(rd(BRIDGE_CAUSE), 0x2u);
    // A byte write of the upper lane must not clear the low bits.
    wr(BRIDGE_CAUSE + 1, 0x00, 1);
    EXPECT_EQ(rd(BRIDGE_CAUSE), 0x2u);
    wr(BRIDGE_CAUSE, 0xfd, 1);
    EXPECT_EQ(rd(BRIDGE_CAUSE), 0x0u);
}

TEST_F(IntcTest, BridgeDrivesItsMainInputWithCauseAndMask)
{
    // Kirkwood: main input 1; Orion5x: main input 0.
    struct {
        sim::BoardKind kind;
        uint32_t main_bit;
    } cases[] = {
        {sim::BoardKind::kirkwood, 1u << 1},
        {sim::BoardKind::mv2120, 1u << 0},
    };
    for (auto c : cases) {
        make(c.kind);
        m->bridge().set_input(2, true);
        EXPECT_EQ(rd(MAIN0) & c.main_bit, 0u) << "masked at the bridge";
        wr(BRIDGE_MASK, 0x4);
        EXPECT_EQ(rd(MAIN0), c.main_bit);
        wr(BRIDGE_CAUSE, 0);
        EXPECT_EQ(rd(MAIN0), 0u);
    }
}

TEST_F(IntcTest, OrionHasOneBank)
{
    make(sim::BoardKind::mv2120);
    m->intc().set_input(35, true); // no such input
    EXPECT_EQ(rd(MAIN0), 0u);
    EXPECT_EQ(rd(MAIN1), 0u); // undecoded on Orion5x
    EXPECT_NE(trace.find("undecoded register 0xf1020210"), std::string::npos);
}

// The test source's lines: a level on main input 63, an edge latched at
// bridge input 5.
TEST_F(IntcTest, TestSourceRaisesMainAndBridgeInputs)
{
    constexpr uint32_t TEST_IRQ = 0xf1020f10;
    wr(TEST_IRQ, 1);
    EXPECT_EQ(rd(MAIN1), 1u << 31);
    wr(TEST_IRQ, 0);
    EXPECT_EQ(rd(MAIN1), 0u);
    wr(TEST_IRQ + 4, 1);
    wr(TEST_IRQ + 4, 0);
    EXPECT_EQ(rd(BRIDGE_CAUSE) & (1u << 5), 1u << 5) << "the edge stays latched";
    wr(BRIDGE_CAUSE, ~(1u << 5));
    EXPECT_EQ(rd(BRIDGE_CAUSE) & (1u << 5), 0u);
}

} // namespace
