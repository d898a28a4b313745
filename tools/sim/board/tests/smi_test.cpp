// The GbE unit's SMI register and the PHY behind it: the transfer's busy
// and valid bits, empty addresses, self-clearing control bits, the
// latched-low link, negotiation to the best common mode after its delay,
// and the cable pulled through the test register.
#include "board_fixture.h"

namespace {

constexpr uint32_t SMI = 0xf1072004;
constexpr uint32_t TEST_CONTROL = 0xf1020f04;
constexpr unsigned PHY = 8;

class SmiTest : public simtest::BoardTest {
protected:
    uint64_t t = 0;
    void pass_ms(unsigned ms)
    {
        t += uint64_t(ms) * 1200000;
        m->advance_to(t);
    }
    void pass_us(unsigned us)
    {
        t += uint64_t(us) * 1200;
        m->advance_to(t);
    }
    // One read through the register, waiting out the busy bit.
    uint16_t mdio_read(unsigned addr, unsigned reg)
    {
        wr(SMI, reg << 21 | addr << 16 | 1u << 26);
        EXPECT_TRUE(rd(SMI) & 1u << 28) << "busy right after the write";
        EXPECT_FALSE(rd(SMI) & 1u << 27);
        pass_us(5);
        uint32_t v = rd(SMI);
        EXPECT_FALSE(v & 1u << 28);
        EXPECT_TRUE(v & 1u << 27) << "read valid";
        return uint16_t(v);
    }
    void mdio_write(unsigned addr, unsigned reg, uint16_t val)
    {
        wr(SMI, reg << 21 | addr << 16 | val);
        pass_us(5);
        EXPECT_FALSE(rd(SMI) & 1u << 28);
    }
};

TEST_F(SmiTest, IdentifiesThePhyAtEightAndNothingElsewhere)
{
    EXPECT_EQ(mdio_read(PHY, 2), 0x0050);
    EXPECT_EQ(mdio_read(PHY, 3), 0x4c21);
    EXPECT_EQ(mdio_read(PHY, 15), 0x3000);
    EXPECT_EQ(mdio_read(PHY, 9), 0x0300);
    for (unsigned addr : {0u, 7u, 9u, 31u})
        EXPECT_EQ(mdio_read(addr, 2), 0xffff) << addr;
}

TEST_F(SmiTest, LinkComesUpAfterNegotiationAndLatchesLow)
{
    // Fresh out of reset: negotiating, the first status read shows no link.
    uint16_t s = mdio_read(PHY, 1);
    EXPECT_EQ(s & 0xffdb, 0x7949);
    EXPECT_EQ(s & 0x0024, 0);
    EXPECT_EQ(mdio_read(PHY, 5), 0);
    pass_ms(11);
    EXPECT_EQ(mdio_read(PHY, 1), 0x7949 | 0x0024);
    EXPECT_EQ(mdio_read(PHY, 5), 0x45e1);
    EXPECT_EQ(mdio_read(PHY, 10), 0x0c00);

    // The cable goes out and comes back before the next read: the first
    // read still shows the drop, the second the live state.
    wr(TEST_CONTROL, 3u << 24 | 0);
    wr(TEST_CONTROL, 3u << 24 | 1);
    pass_ms(11);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0004, 0);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0004, 0x0004);

    // Out for good: down until it is back.
    wr(TEST_CONTROL, 3u << 24 | 0);
    pass_ms(20);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0024, 0);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0024, 0);
}

TEST_F(SmiTest, ResetAndRestartClearThemselvesAndRenegotiate)
{
    pass_ms(11);
    mdio_read(PHY, 1);
    mdio_write(PHY, 0, 0x1340); // restart
    EXPECT_EQ(mdio_read(PHY, 0), 0x1140);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0024, 0);
    pass_ms(11);
    mdio_read(PHY, 1);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0024, 0x0024);

    mdio_write(PHY, 4, 0x0061);
    mdio_write(PHY, 9, 0);
    mdio_write(PHY, 0, 0x8000); // reset: defaults back
    EXPECT_EQ(mdio_read(PHY, 0), 0x1140);
    EXPECT_EQ(mdio_read(PHY, 4), 0x01e1);
    EXPECT_EQ(mdio_read(PHY, 9), 0x0300);
}

TEST_F(SmiTest, NoCommonModeNoLinkAndForcedModeNeedsOnlyTheCable)
{
    mdio_write(PHY, 4, 0x0001); // nothing advertised
    mdio_write(PHY, 9, 0);
    mdio_write(PHY, 0, 0x1200);
    pass_ms(20);
    mdio_read(PHY, 1);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0024, 0);
    mdio_write(PHY, 0, 0x2100); // forced 100 full
    mdio_read(PHY, 1);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0004, 0x0004);
    mdio_write(PHY, 0, 0x2900); // powered down: no link
    mdio_read(PHY, 1);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0004, 0);
}

TEST_F(SmiTest, CableOutFromTheCommandLine)
{
    sim::MachineConfig cfg;
    cfg.ram_size = 256ull << 20;
    cfg.phy_link = false;
    std::string err;
    m = sim::Machine::create(cfg, err);
    ASSERT_TRUE(m);
    pass_ms(20);
    mdio_read(PHY, 1);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0024, 0);
    wr(TEST_CONTROL, 3u << 24 | 1);
    pass_ms(11);
    mdio_read(PHY, 1);
    EXPECT_EQ(mdio_read(PHY, 1) & 0x0024, 0x0024);
}

} // namespace
