// The generic clause-22 driver on a PHY of register files: the latched
// link bit in interrupt and polling mode, negotiation restarting, forced
// settings, 1000BASE-T master/slave configuration and faults, abilities,
// and a soft reset that never finishes.
#include "phy_fixture.h"
#include "../../../kernel/actors.h"
#include "../../../kernel/time/time_fixture.h"

#include <ovrin/hrtimer.h>

using phytest::fake_bus;

namespace {

constexpr int ADDR = 1;

struct genphy_case {
	fake_bus f;
	struct phy_device *phy = nullptr;
	explicit genphy_case(u16 bmsr = 0x7949, const char *id = "genphy")
	{
		f.phy(ADDR, 0x00c0ffee, bmsr);
		if (f.reg(id, ~(1u << ADDR)))
			return;
		phy = mdiobus_get_phy(f.bus, ADDR);
		f.nlog = 0;
	}
};

} // namespace

OVTEST(genphy, link_status_latch_restart_and_completion)
{
	const struct {
		const char *row;
		int irq;
		unsigned was_link;
		u16 bmcr;
		u16 first_bmsr; // what the first status read answers
		u16 bmsr;	// the live value after it
		unsigned link, complete, bmsr_reads;
	} rows[] = {
		{"restart in progress: no status read", PHY_POLL, 1, 0x1340, 0x796d, 0x796d, 0, 0, 0},
		{"interrupt mode: the second read wins", PHY_IGNORE_INTERRUPT, 0, 0x1140, 0x7949, 0x796d, 1, 1, 2},
		{"interrupt mode: link at once", PHY_IGNORE_INTERRUPT, 0, 0x1140, 0x796d, 0x796d, 1, 1, 1},
		{"polling with link: one read sees the drop", PHY_POLL, 1, 0x1140, 0x7969, 0x796d, 0, 1, 1},
		{"polling without link: two reads", PHY_POLL, 0, 0x1140, 0x7949, 0x796d, 1, 1, 2},
		{"negotiation incomplete: no link", PHY_POLL, 0, 0x1140, 0x794d, 0x794d, 0, 0, 1},
		{"forced: link without completion", PHY_POLL, 0, 0x0140, 0x794d, 0x794d, 1, 0, 1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		genphy_case c;
		ASSERT_TRUE(c.phy != nullptr);
		c.phy->irq = r.irq;
		c.phy->link = r.was_link;
		c.phy->autoneg = (r.bmcr & BMCR_ANENABLE) ? 1 : 0;
		c.f.regs[ADDR][MII_BMCR] = r.bmcr;
		c.f.regs[ADDR][MII_BMSR] = r.bmsr;
		c.f.bmsr_queue[0] = r.first_bmsr;
		c.f.bmsr_queued = 1;
		EXPECT_EQ(genphy_update_link(c.phy), 0);
		EXPECT_EQ(c.phy->link, r.link);
		EXPECT_EQ(c.phy->autoneg_complete, r.complete);
		EXPECT_EQ(c.f.reads_of(ADDR, MII_BMSR), r.bmsr_reads);
	}
}

OVTEST(genphy, forced_setup_keeps_power_down_and_loopback_bits)
{
	const struct {
		int speed, duplex;
		u16 before, after;
	} rows[] = {
		{100, DUPLEX_FULL, 0x1940, 0x2900},
		{1000, DUPLEX_HALF, 0x5100, 0x4040},
		{10, DUPLEX_HALF, 0x3540, 0x0400},
	};
	for (const auto &r : rows) {
		genphy_case c;
		ASSERT_TRUE(c.phy != nullptr);
		c.phy->speed = r.speed;
		c.phy->duplex = r.duplex;
		c.phy->pause = c.phy->asym_pause = 1;
		c.f.regs[ADDR][MII_BMCR] = r.before;
		EXPECT_EQ(genphy_setup_forced(c.phy), 0);
		EXPECT_EQ(c.f.regs[ADDR][MII_BMCR], r.after);
		EXPECT_EQ(c.phy->pause, 0);
		EXPECT_EQ(c.phy->asym_pause, 0);
	}
}

OVTEST(genphy, master_slave_requests)
{
	const struct {
		const char *row;
		bool gigabit;
		u8 set;
		int result;
		u16 ctrl1000;
	} rows[] = {
		{"master preferred", true, MASTER_SLAVE_CFG_MASTER_PREFERRED, 0, 0x0700},
		{"slave preferred", true, MASTER_SLAVE_CFG_SLAVE_PREFERRED, 0, 0x0300},
		{"master forced", true, MASTER_SLAVE_CFG_MASTER_FORCE, 0, 0x1b00},
		{"slave forced", true, MASTER_SLAVE_CFG_SLAVE_FORCE, 0, 0x1300},
		{"unknown value: refused, nothing written", true, 6, -EOPNOTSUPP, 0x0300},
		{"not gigabit: the value is ignored", false, 6, 0, 0x0300},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		genphy_case c;
		ASSERT_TRUE(c.phy != nullptr);
		c.f.regs[ADDR][MII_CTRL1000] = 0x0300;
		c.phy->is_gigabit_capable = r.gigabit;
		c.phy->master_slave_set = r.set;
		ASSERT_EQ(genphy_read_abilities(c.phy), 0);
		linkmode_copy(c.phy->advertising, c.phy->supported);
		ovtest_capture_start();
		EXPECT_EQ(__genphy_config_aneg(c.phy, false), r.result);
		ovtest_capture_stop();
		EXPECT_EQ(c.f.regs[ADDR][MII_CTRL1000], r.ctrl1000);
		EXPECT_EQ(ovtest_captured_contains("Unsupported Master/Slave mode"), r.result == -EOPNOTSUPP);
		if (r.result == -EOPNOTSUPP)
			EXPECT_EQ(c.f.writes_to(ADDR, MII_ADVERTISE), 0u);
	}
}

OVTEST(genphy, master_slave_fault_is_no_link)
{
	const struct {
		u16 ctrl1000;
		const char *message;
		bool long_form;
	} rows[] = {
		{0x1300, "Master/Slave resolution failed, maybe conflicting manual settings?", true},
		{0x0300, "Master/Slave resolution failed\n", false},
	};
	for (const auto &r : rows) {
		t->context = r.message;
		genphy_case c(0x796d);
		ASSERT_TRUE(c.phy != nullptr);
		c.phy->is_gigabit_capable = 1;
		c.f.regs[ADDR][MII_CTRL1000] = r.ctrl1000;
		c.f.regs[ADDR][MII_STAT1000] = 0x8000;
		ovtest_capture_start();
		EXPECT_EQ(genphy_read_status(c.phy), -ENOLINK);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.message);
		EXPECT_EQ(ovtest_captured_contains("maybe conflicting"), r.long_form);
		// Speed and duplex were already unknown when the fault was found.
		EXPECT_EQ(c.phy->speed, SPEED_UNKNOWN);
		EXPECT_EQ(c.phy->master_slave_state, MASTER_SLAVE_STATE_ERR);
	}
}

OVTEST(genphy, abilities_advertisement_and_resolution)
{
	// 0x7949 with extended status: 10/100 both, negotiation, and the
	// 1000BASE-T modes from register 15.
	genphy_case c;
	ASSERT_TRUE(c.phy != nullptr);
	ASSERT_EQ(genphy_read_abilities(c.phy), 0);
	const int have[] = {ETHTOOL_LINK_MODE_Autoneg_BIT,	  ETHTOOL_LINK_MODE_100baseT_Full_BIT,
			    ETHTOOL_LINK_MODE_100baseT_Half_BIT,  ETHTOOL_LINK_MODE_10baseT_Full_BIT,
			    ETHTOOL_LINK_MODE_10baseT_Half_BIT,	  ETHTOOL_LINK_MODE_1000baseT_Full_BIT,
			    ETHTOOL_LINK_MODE_1000baseT_Half_BIT, ETHTOOL_LINK_MODE_TP_BIT};
	for (int b : have)
		EXPECT_TRUE(linkmode_test_bit(b, c.phy->supported));
	EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseX_Full_BIT, c.phy->supported));
	EXPECT_EQ(c.f.reads_of(ADDR, MII_ESTATUS), 1u);

	// Negotiated against a partner of 100 full and half only.
	c.phy->is_gigabit_capable = 1;
	linkmode_copy(c.phy->advertising, c.phy->supported);
	c.f.regs[ADDR][MII_BMSR] = 0x796d;
	c.f.regs[ADDR][MII_LPA] = 0x4180 | LPA_PAUSE_CAP;
	c.f.regs[ADDR][MII_STAT1000] = 0;
	ASSERT_EQ(genphy_read_status(c.phy), 0);
	EXPECT_EQ(c.phy->speed, 100);
	EXPECT_EQ(c.phy->duplex, DUPLEX_FULL);
	EXPECT_EQ(c.phy->pause, 1);
	EXPECT_EQ(c.phy->master_slave_state, MASTER_SLAVE_STATE_SLAVE);

	// Without extended status register 9 is never written.
	genphy_case n(0x7909 & ~BMSR_ESTATEN, "genphy-noext");
	ASSERT_TRUE(n.phy != nullptr);
	ASSERT_EQ(genphy_read_abilities(n.phy), 0);
	linkmode_copy(n.phy->advertising, n.phy->supported);
	linkmode_set_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, n.phy->advertising);
	n.f.regs[ADDR][MII_ADVERTISE] = 0;
	EXPECT_EQ(__genphy_config_aneg(n.phy, false), 0);
	EXPECT_EQ(n.f.writes_to(ADDR, MII_CTRL1000), 0u);
	EXPECT_EQ(n.f.regs[ADDR][MII_ADVERTISE], 0x01e0);
	// The advertisement changed: negotiation restarted (the bit clears
	// itself, negotiation stays on).
	EXPECT_EQ(n.f.writes_to(ADDR, MII_BMCR), 1u);
	EXPECT_EQ(n.f.regs[ADDR][MII_BMCR] & BMCR_ANENABLE, BMCR_ANENABLE);
}

namespace {

int reset_result;
struct phy_device *reset_phy;

} // namespace

OVTEST(genphy, soft_reset_that_never_finishes_times_out)
{
	genphy_case c;
	ASSERT_TRUE(c.phy != nullptr);
	c.f.reset_sticks = true;
	reset_phy = c.phy;
	reset_result = 1;
	time_test::fake_time ft(1000000000);
	actors::scene s;
	ovtest_capture_start();
	s.run(s.B, [] { reset_result = genphy_soft_reset(reset_phy); });
	unsigned int ms = 0;
	while (s.B.busy() && ms < 2000) {
		// One tick (4 ms) at a time, the clock and jiffies together.
		ft.advance(4 * NSEC_PER_MSEC);
		time_test::pass_jiffies(1);
		hrtimer_run_queues();
		actors::settle();
		ms += 4;
	}
	ovtest_capture_stop();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(reset_result, -ETIMEDOUT);
	EXPECT_LOGGED("phy_poll_reset failed: -110");
	EXPECT_TRUE(ms >= 600 && ms <= 700);
}
