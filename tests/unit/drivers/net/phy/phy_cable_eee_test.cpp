// Cable tests and Energy-Efficient Ethernet on a PHY driven by a fake
// driver whose link, cable-test answers and MMD registers the test sets:
// a cable test refused (no driver support, wrong state, a test already
// running, its message or the driver's start failing) and a running one
// holding the link down until it finishes, fails or the PHY stops, the
// PHY then back where it was; EEE read, write and the link-up check over
// capability, advertisement and partner registers, with and without
// support.
#include "phy_fixture.h"
#include "../../../kernel/deferred.h"
#include "../../../kernel/time/pass_time.h"
#include "../../../mm/slab_hooks.h"
#include "../../../net/genl_fixture.h"

#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <uapi/ovrin/ethtool_netlink.h>
#include <tests/fixtures/netsim/netsim.h>

using phytest::fake_bus;

namespace {

constexpr int ADDR = 5;
constexpr u32 CABLE_ID = 0x0cab1e01, START_ONLY_ID = 0x0cab2e01, PLAIN_ID = 0x00c0ffee;

// What the fake driver answers.
struct fake_ctl {
	// Link as its status read reports it.
	bool link;
	int speed, duplex;
	// Cable test: the start's result, the status read's result, and how
	// many status reads it takes to finish.
	int start_err, status_err;
	unsigned int polls_to_finish, polls, starts;
	const struct phy_tdr_config *tdr;
	// MMD registers by device and number: PCS 0, 20, 22; AN 60, 61.
	u16 pcs_ctrl1, eee_cap, eee_wk_err, eee_adv, eee_lp;
	// A read of this register fails (0: none).
	u16 fail_reg;
	unsigned int mmd_reads, adv_writes;
	// Hardware set-ups (initialisation) done.
	unsigned int inits;
};
fake_ctl ctl;

int fake_config_init(struct phy_device *)
{
	ctl.inits++;
	return 0;
}

int fake_read_status(struct phy_device *phydev)
{
	phydev->link = ctl.link;
	phydev->speed = ctl.speed;
	phydev->duplex = ctl.duplex;
	return 0;
}

u16 *fake_mmd(int devad, u16 reg)
{
	if (devad == MDIO_MMD_PCS && reg == MDIO_CTRL1)
		return &ctl.pcs_ctrl1;
	if (devad == MDIO_MMD_PCS && reg == MDIO_PCS_EEE_ABLE)
		return &ctl.eee_cap;
	if (devad == MDIO_MMD_PCS && reg == MDIO_PCS_EEE_WK_ERR)
		return &ctl.eee_wk_err;
	if (devad == MDIO_MMD_AN && reg == MDIO_AN_EEE_ADV)
		return &ctl.eee_adv;
	if (devad == MDIO_MMD_AN && reg == MDIO_AN_EEE_LPABLE)
		return &ctl.eee_lp;
	return nullptr;
}

int fake_read_mmd(struct phy_device *, int devad, u16 reg)
{
	ctl.mmd_reads++;
	if (ctl.fail_reg && reg == ctl.fail_reg)
		return -ETIMEDOUT;
	u16 *r = fake_mmd(devad, reg);
	return r ? *r : 0xffff;
}

int fake_write_mmd(struct phy_device *, int devad, u16 reg, u16 val)
{
	u16 *r = fake_mmd(devad, reg);
	if (r == &ctl.eee_adv)
		ctl.adv_writes++;
	if (r)
		*r = val;
	return 0;
}

int fake_cable_start(struct phy_device *)
{
	ctl.starts++;
	return ctl.start_err;
}

int fake_cable_tdr_start(struct phy_device *, const struct phy_tdr_config *config)
{
	ctl.tdr = config;
	return fake_cable_start(nullptr);
}

int fake_cable_status(struct phy_device *, bool *finished)
{
	ctl.polls++;
	if (ctl.status_err)
		return ctl.status_err;
	*finished = ctl.polls >= ctl.polls_to_finish;
	return 0;
}

struct phy_driver cable_driver = {
	.phy_id = CABLE_ID,
	.name = "phytest-cable",
	.phy_id_mask = 0xffffffff,
	.config_init = fake_config_init,
	.read_status = fake_read_status,
	.read_mmd = fake_read_mmd,
	.write_mmd = fake_write_mmd,
	.cable_test_start = fake_cable_start,
	.cable_test_tdr_start = fake_cable_tdr_start,
	.cable_test_get_status = fake_cable_status,
};

// Starts a test but could never learn its result.
struct phy_driver start_only_driver = {
	.phy_id = START_ONLY_ID,
	.name = "phytest-start-only",
	.phy_id_mask = 0xffffffff,
	.read_status = fake_read_status,
	.cable_test_start = fake_cable_start,
	.cable_test_tdr_start = fake_cable_tdr_start,
};

unsigned int adjust_calls;
void count_adjust(struct net_device *)
{
	adjust_calls++;
}

// A polled PHY of the given identifier on a bus of its own, connected to a
// netsim device; the link up at 1000 full unless the test says otherwise.
struct cable_phy {
	fake_bus f;
	struct net_device *dev = nullptr;
	struct phy_device *phy = nullptr;
	int connect_result = -1;
	// Listens on the ethtool family's "monitor" group.
	genltest::port mon;

	explicit cable_phy(const char *bus_id, u32 id = CABLE_ID)
	{
		phytest::ready();
		ctl = {};
		ctl.link = true;
		ctl.speed = 1000;
		ctl.duplex = DUPLEX_FULL;
		ctl.polls_to_finish = 2;
		static u32 next_port = 4400;
		const struct genl_family *family = genl_family_find_byname(ETHTOOL_GENL_NAME);
		if (!family || !mon.open(next_port++) || mon.join(family->mcgrp_offset))
			return;
		adjust_calls = 0;
		if (phy_driver_register(&cable_driver, nullptr) || phy_driver_register(&start_only_driver, nullptr))
			return;
		f.phy(ADDR, id);
		if (f.reg(bus_id, ~(1u << ADDR)))
			return;
		phy = mdiobus_get_phy(f.bus, ADDR);
		dev = netsim::create(&init_net);
		if (phy && dev)
			connect_result = phy_connect_direct(dev, phy, count_adjust, PHY_INTERFACE_MODE_GMII);
	}
	~cable_phy()
	{
		if (phy && phy->attached_dev)
			phy_disconnect(phy);
		if (dev)
			netsim::destroy(dev);
		if (f.bus && f.bus->state == MDIOBUS_REGISTERED)
			mdiobus_unregister(f.bus);
		phy_driver_unregister(&start_only_driver);
		phy_driver_unregister(&cable_driver);
	}
	// The messages sent to "monitor", and the command of the last one.
	unsigned int sent() { return mon.received(); }
	u8 sent_cmd()
	{
		struct sk_buff *skb = mon.message(0);
		return skb ? reinterpret_cast<struct genlmsghdr *>(skb->data + NLMSG_HDRLEN)->cmd : 0;
	}
	// Started, and the first run has found the link.
	void start()
	{
		phy_start(phy);
		rcu_test::run_workers();
	}
	// A poll period goes by (with the timer wheel's slack).
	void poll()
	{
		for (unsigned long n = 0; n < PHY_STATE_TIME + PHY_STATE_TIME / 8; n++) {
			time_test::pass_jiffies(1);
			rcu_test::run_workers();
		}
	}
};

const struct phy_tdr_config tdr_config = {.first = 100, .last = 10000, .step = 100, .pair = -1};

int start_test(struct phy_device *phy, bool tdr, struct netlink_ext_ack *extack)
{
	return tdr ? phy_start_cable_test_tdr(phy, extack, &tdr_config) : phy_start_cable_test(phy, extack);
}

} // namespace

OVTEST(phy_cable, refused_starts_change_nothing)
{
	enum setup { STOPPED, RUNNING, HALTED, TESTING };
	static const struct {
		const char *what;
		u32 id;
		setup state;
		bool tdr;
		int fail_alloc, start_err;
		int expect;
		const char *msg;
	} cases[] = {
		{"generic driver", PLAIN_ID, RUNNING, false, 0, 0, -EOPNOTSUPP,
		 "PHY driver does not support cable testing"},
		{"generic driver, TDR", PLAIN_ID, RUNNING, true, 0, 0, -EOPNOTSUPP,
		 "PHY driver does not support cable test TDR"},
		{"no status operation", START_ONLY_ID, RUNNING, false, 0, 0, -EOPNOTSUPP,
		 "PHY driver does not support cable testing"},
		{"not started", CABLE_ID, STOPPED, false, 0, 0, -EBUSY, "PHY not configured. Try setting interface up"},
		{"halted", CABLE_ID, HALTED, true, 0, 0, -EBUSY, "PHY not configured. Try setting interface up"},
		{"a test running", CABLE_ID, TESTING, false, 0, 0, -EBUSY, "PHY already performing a test"},
		{"a TDR test while one runs", CABLE_ID, TESTING, true, 0, 0, -EBUSY, "PHY already performing a test"},
		{"no message", CABLE_ID, RUNNING, false, -ENOMEM, 0, -ENOMEM, nullptr},
		{"the driver's start fails", CABLE_ID, RUNNING, false, 0, -EIO, -EIO, nullptr},
		{"the driver's TDR start fails", CABLE_ID, RUNNING, true, 0, -EIO, -EIO, nullptr},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		cable_phy p("phycablerefuse", c.id);
		ASSERT_EQ(p.connect_result, 0);
		if (c.state != STOPPED)
			p.start();
		if (c.state == HALTED)
			phy_stop(p.phy);
		if (c.state == TESTING)
			ASSERT_EQ(phy_start_cable_test(p.phy, nullptr), 0);
		enum phy_state before = p.phy->state;
		bool carrier = netif_carrier_ok(p.dev), testing = netif_testing(p.dev);
		unsigned int starts = ctl.starts, sent = p.sent();
		unsigned int adjusts = adjust_calls;
		// The results message is the first allocation of a start.
		if (c.fail_alloc)
			stub_slab_fail_next(1);
		ctl.start_err = c.start_err;

		struct netlink_ext_ack extack = {};
		EXPECT_EQ(start_test(p.phy, c.tdr, &extack), c.expect);
		stub_slab_fail_next(0);
		if (c.msg)
			EXPECT_STREQ(extack._msg, c.msg);
		else
			EXPECT_TRUE(extack._msg == nullptr);
		EXPECT_EQ(p.phy->state, before);
		EXPECT_EQ(netif_carrier_ok(p.dev), carrier);
		EXPECT_EQ(netif_testing(p.dev), testing);
		// Only a failing driver start got as far as a message, and that
		// message was dropped unsent; a running test keeps its own.
		EXPECT_EQ(ctl.starts - starts, c.start_err ? 1u : 0u);
		EXPECT_EQ(p.phy->skb != nullptr, c.state == TESTING);
		EXPECT_EQ(p.sent(), sent);
		if (c.start_err) {
			// The link went down for the test and came back.
			EXPECT_EQ(adjust_calls - adjusts, 2u);
		}
		// Stopping still works (a running test is aborted).
		if (phy_is_started(p.phy))
			phy_stop(p.phy);
	}
}

OVTEST(phy_cable, a_test_holds_the_link_down_until_its_result_is_reported)
{
	static const struct {
		const char *what;
		bool tdr;
		bool link; // the link when the test starts
		u8 cmd;
	} cases[] = {
		{"cable test, link up", false, true, ETHTOOL_MSG_CABLE_TEST_NTF},
		{"TDR test, link up", true, true, ETHTOOL_MSG_CABLE_TEST_TDR_NTF},
		{"cable test, no link", false, false, ETHTOOL_MSG_CABLE_TEST_NTF},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		cable_phy p("phycablerun");
		ASSERT_EQ(p.connect_result, 0);
		ctl.link = c.link;
		p.start();
		enum phy_state before = c.link ? PHY_RUNNING : PHY_NOLINK;
		ASSERT_EQ(p.phy->state, before);
		EXPECT_EQ(netif_carrier_ok(p.dev), c.link);

		struct netlink_ext_ack extack = {};
		ASSERT_EQ(start_test(p.phy, c.tdr, &extack), 0);
		EXPECT_TRUE(extack._msg == nullptr);
		EXPECT_EQ(p.phy->state, PHY_CABLETEST);
		EXPECT_FALSE(netif_carrier_ok(p.dev));
		EXPECT_TRUE(netif_testing(p.dev));
		EXPECT_TRUE(p.phy->skb != nullptr);
		if (c.tdr)
			EXPECT_TRUE(ctl.tdr == &tdr_config);

		// A polled PHY asks for the result at once, then every period;
		// the link stays down meanwhile even though the PHY has one.
		rcu_test::run_workers();
		EXPECT_EQ(ctl.polls, 1u);
		EXPECT_EQ(p.phy->state, PHY_CABLETEST);
		EXPECT_FALSE(netif_carrier_ok(p.dev));
		EXPECT_EQ(p.sent(), 0u);

		// Finished: reported once, the mark gone, negotiation restarted
		// and the link found again in the same run; no re-initialisation.
		unsigned int inits = ctl.inits;
		p.poll();
		EXPECT_EQ(ctl.inits, inits);
		EXPECT_EQ(ctl.polls, 2u);
		EXPECT_EQ(p.sent(), 1u);
		EXPECT_EQ(p.sent_cmd(), c.cmd);
		EXPECT_TRUE(p.phy->skb == nullptr);
		EXPECT_FALSE(netif_testing(p.dev));
		EXPECT_EQ(p.phy->state, before);
		EXPECT_EQ(netif_carrier_ok(p.dev), c.link);
		// No more status reads once it is over.
		p.poll();
		EXPECT_EQ(ctl.polls, 2u);
		EXPECT_EQ(p.sent(), 1u);
		phy_stop(p.phy);
	}
}

OVTEST(phy_cable, a_failed_status_read_or_a_stop_ends_the_test)
{
	// A status read that fails: the result goes out, the PHY is set up
	// again and negotiates; it is not halted.
	{
		cable_phy p("phycablefail");
		ASSERT_EQ(p.connect_result, 0);
		p.start();
		ASSERT_EQ(phy_start_cable_test(p.phy, nullptr), 0);
		ctl.status_err = -EIO;
		unsigned int inits = ctl.inits;
		ovtest_capture_start();
		rcu_test::run_workers();
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("WARNING"));
		EXPECT_EQ(p.sent(), 1u);
		EXPECT_FALSE(netif_testing(p.dev));
		EXPECT_EQ(p.phy->state, PHY_RUNNING);
		EXPECT_TRUE(netif_carrier_ok(p.dev));
		EXPECT_EQ(ctl.inits - inits, 1u);
		EXPECT_TRUE(delayed_work_pending(&p.phy->state_queue));
		phy_stop(p.phy);
	}
	// Stopped during a test: the result goes out, the mark goes, the PHY
	// halts and nothing stays queued.
	{
		cable_phy p("phycablestop");
		ASSERT_EQ(p.connect_result, 0);
		p.start();
		ASSERT_EQ(phy_start_cable_test(p.phy, nullptr), 0);
		rcu_test::run_workers();
		ASSERT_EQ(p.phy->state, PHY_CABLETEST);
		unsigned int inits = ctl.inits;
		phy_stop(p.phy);
		EXPECT_EQ(p.phy->state, PHY_HALTED);
		EXPECT_EQ(ctl.inits - inits, 1u);
		EXPECT_EQ(p.sent(), 1u);
		EXPECT_FALSE(netif_testing(p.dev));
		EXPECT_FALSE(netif_carrier_ok(p.dev));
		EXPECT_FALSE(delayed_work_pending(&p.phy->state_queue));
		EXPECT_EQ(ctl.polls, 1u);
	}
}

// --- Energy-Efficient Ethernet --------------------------------------------------

OVTEST(phy_eee, registers_map_to_link_modes_both_ways)
{
	constexpr u32 M100 = 1u << ETHTOOL_LINK_MODE_100baseT_Full_BIT,
		      M1000 = 1u << ETHTOOL_LINK_MODE_1000baseT_Full_BIT,
		      M10G = 1u << ETHTOOL_LINK_MODE_10000baseT_Full_BIT,
		      MKX = 1u << ETHTOOL_LINK_MODE_1000baseKX_Full_BIT,
		      MKX4 = 1u << ETHTOOL_LINK_MODE_10000baseKX4_Full_BIT,
		      MKR = 1u << ETHTOOL_LINK_MODE_10000baseKR_Full_BIT;
	static const struct {
		u16 reg;
		u32 modes;
	} cases[] = {
		{0x0000, 0},   {0x0002, M100}, {0x0004, M1000}, {0x0008, M10G},
		{0x0010, MKX}, {0x0020, MKX4}, {0x0040, MKR},	{0x007e, M100 | M1000 | M10G | MKX | MKX4 | MKR},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(mmd_eee_adv_to_ethtool_adv_t(c.reg), c.modes);
		EXPECT_EQ(mmd_eee_cap_to_ethtool_sup_t(c.reg), c.modes);
		EXPECT_EQ(ethtool_adv_to_mmd_eee_adv_t(c.modes), c.reg);
		__ETHTOOL_DECLARE_LINK_MODE_MASK(mask);
		linkmode_set_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, mask);
		mmd_eee_adv_to_linkmode(mask, c.reg);
		EXPECT_EQ(u32(mask[0]), c.modes);
		EXPECT_EQ(mask[1] | mask[2], 0ul);
	}
	// Bits outside the layout, and modes without one, are dropped.
	EXPECT_EQ(mmd_eee_adv_to_ethtool_adv_t(0xff81), 0u);
	EXPECT_EQ(ethtool_adv_to_mmd_eee_adv_t(1u << ETHTOOL_LINK_MODE_1000baseT_Half_BIT), 0);
}

OVTEST(phy_eee, get_reads_capability_advertisement_and_partner)
{
	constexpr u32 M100 = 1u << ETHTOOL_LINK_MODE_100baseT_Full_BIT,
		      M1000 = 1u << ETHTOOL_LINK_MODE_1000baseT_Full_BIT;
	static const struct {
		const char *what;
		u16 cap, adv, lp, fail_reg;
		int expect;
		u32 supported, advertised, lp_advertised, enabled, active;
	} cases[] = {
		{"both speeds, both sides", 0x0006, 0x0006, 0x0002, 0, 0, M100 | M1000, M100 | M1000, M100, 1, 1},
		{"nothing in common", 0x0006, 0x0004, 0x0002, 0, 0, M100 | M1000, M1000, M100, 1, 0},
		{"not advertised", 0x0006, 0x0000, 0x0006, 0, 0, M100 | M1000, 0, M100 | M1000, 0, 0},
		{"no EEE at all", 0x0000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0},
		{"capability unreadable", 0x0006, 0x0006, 0x0006, MDIO_PCS_EEE_ABLE, -ETIMEDOUT, 0, 0, 0, 0, 0},
		{"partner unreadable", 0x0006, 0x0006, 0x0006, MDIO_AN_EEE_LPABLE, -ETIMEDOUT, M100 | M1000,
		 M100 | M1000, 0, 1, 0},
	};
	cable_phy p("phyeeeget");
	ASSERT_EQ(p.connect_result, 0);
	for (const auto &c : cases) {
		t->context = c.what;
		ctl.eee_cap = c.cap;
		ctl.eee_adv = c.adv;
		ctl.eee_lp = c.lp;
		ctl.fail_reg = c.fail_reg;
		struct ethtool_eee e = {};
		EXPECT_EQ(phy_ethtool_get_eee(p.phy, &e), c.expect);
		EXPECT_EQ(e.supported, c.supported);
		EXPECT_EQ(e.advertised, c.advertised);
		EXPECT_EQ(e.lp_advertised, c.lp_advertised);
		EXPECT_EQ(e.eee_enabled, c.enabled);
		EXPECT_EQ(e.eee_active, c.active);
	}
}

OVTEST(phy_eee, set_writes_what_the_phy_can_and_renegotiates)
{
	constexpr u32 M100 = 1u << ETHTOOL_LINK_MODE_100baseT_Full_BIT,
		      M1000 = 1u << ETHTOOL_LINK_MODE_1000baseT_Full_BIT,
		      M10G = 1u << ETHTOOL_LINK_MODE_10000baseT_Full_BIT;
	static const struct {
		const char *what;
		u16 cap, old_adv;
		u32 broken;
		bool autoneg;
		u32 enabled, advertised;
		u16 expect_adv;
		bool restart;
	} cases[] = {
		{"enabled, nothing named: all it can", 0x0006, 0x0000, 0, true, 1, 0, 0x0006, true},
		{"enabled, one speed", 0x0006, 0x0000, 0, true, 1, M1000, 0x0004, true},
		{"a speed it cannot do is dropped", 0x0006, 0x0006, 0, true, 1, M100 | M10G, 0x0002, true},
		{"broken modes are left out", 0x0006, 0x0000, 0x0004, true, 1, 0, 0x0002, true},
		{"disabled", 0x0006, 0x0006, 0, true, 0, M1000, 0x0000, true},
		{"unchanged: no write", 0x0006, 0x0004, 0, true, 1, M1000, 0x0004, false},
		{"forced link: written, not renegotiated", 0x0006, 0x0000, 0, false, 1, 0, 0x0006, false},
		{"no EEE support: nothing to write", 0x0000, 0x0000, 0, true, 1, M1000, 0x0000, false},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		cable_phy p("phyeeeset");
		ASSERT_EQ(p.connect_result, 0);
		ctl.eee_cap = c.cap;
		ctl.eee_adv = c.old_adv;
		p.phy->eee_broken_modes = c.broken;
		p.phy->autoneg = c.autoneg ? AUTONEG_ENABLE : AUTONEG_DISABLE;
		p.f.nlog = 0;
		struct ethtool_eee e = {};
		e.eee_enabled = c.enabled;
		e.advertised = c.advertised;
		EXPECT_EQ(phy_ethtool_set_eee(p.phy, &e), 0);
		EXPECT_EQ(ctl.eee_adv, c.expect_adv);
		EXPECT_EQ(ctl.adv_writes, c.expect_adv != c.old_adv ? 1u : 0u);
		// A restart sets the control register's restart bit.
		bool restarted = false;
		for (unsigned int i = 0; i < p.f.nlog; i++)
			restarted |=
				!p.f.log[i].read && p.f.log[i].reg == MII_BMCR && (p.f.log[i].val & BMCR_ANRESTART);
		EXPECT_EQ(restarted, c.restart);
	}
}

OVTEST(phy_eee, errors_and_a_phy_without_driver)
{
	cable_phy p("phyeeeerr");
	ASSERT_EQ(p.connect_result, 0);
	// A failing read is passed on, nothing written.
	static const u16 regs[] = {MDIO_PCS_EEE_ABLE, MDIO_AN_EEE_ADV};
	for (u16 r : regs) {
		ctl.eee_cap = 0x0006;
		ctl.fail_reg = r;
		struct ethtool_eee e = {};
		e.eee_enabled = 1;
		EXPECT_EQ(phy_ethtool_set_eee(p.phy, &e), -ETIMEDOUT);
		EXPECT_EQ(ctl.adv_writes, 0u);
	}
	ctl.fail_reg = 0;
	ctl.eee_wk_err = 7;
	EXPECT_EQ(phy_get_eee_err(p.phy), 7);

	// Without a driver every operation is -EIO.
	struct phy_device *bare = phy_device_create(p.f.bus, 9, CABLE_ID, false, nullptr);
	ASSERT_TRUE(!IS_ERR(bare));
	ASSERT_TRUE(bare->drv == nullptr);
	struct ethtool_eee e = {};
	EXPECT_EQ(phy_ethtool_get_eee(bare, &e), -EIO);
	EXPECT_EQ(phy_ethtool_set_eee(bare, &e), -EIO);
	EXPECT_EQ(phy_init_eee(bare, false), -EIO);
	EXPECT_EQ(phy_get_eee_err(bare), -EIO);
	struct netlink_ext_ack extack = {};
	EXPECT_EQ(phy_start_cable_test(bare, &extack), -EOPNOTSUPP);
	EXPECT_STREQ(extack._msg, "PHY driver does not support cable testing");
	phy_device_free(bare);
}

OVTEST(phy_eee, init_checks_the_link_against_both_sides)
{
	static const struct {
		const char *what;
		int speed, duplex;
		u16 cap, adv, lp;
		bool clk_stop;
		int expect;
	} cases[] = {
		{"1000 full, both sides", 1000, DUPLEX_FULL, 0x0006, 0x0006, 0x0006, false, 0},
		{"100 full, clock stop asked", 100, DUPLEX_FULL, 0x0006, 0x0006, 0x0002, true, 0},
		{"partner only at 100", 1000, DUPLEX_FULL, 0x0006, 0x0006, 0x0002, true, -EPROTONOSUPPORT},
		{"advertised only at 1000", 100, DUPLEX_FULL, 0x0006, 0x0004, 0x0006, false, -EPROTONOSUPPORT},
		{"no capability", 1000, DUPLEX_FULL, 0x0000, 0x0006, 0x0006, false, -EPROTONOSUPPORT},
		{"capability outside the layout", 1000, DUPLEX_FULL, 0x0001, 0x0006, 0x0006, false, -EPROTONOSUPPORT},
		{"nothing advertised", 1000, DUPLEX_FULL, 0x0006, 0x0000, 0x0006, false, -EPROTONOSUPPORT},
		{"10 full has no EEE mode", 10, DUPLEX_FULL, 0x0006, 0x0006, 0x0006, false, -EPROTONOSUPPORT},
	};
	cable_phy p("phyeeeinit");
	ASSERT_EQ(p.connect_result, 0);
	for (const auto &c : cases) {
		t->context = c.what;
		p.phy->duplex = DUPLEX_FULL;
		ctl.speed = c.speed;
		ctl.duplex = c.duplex;
		ctl.eee_cap = c.cap;
		ctl.eee_adv = c.adv;
		ctl.eee_lp = c.lp;
		ctl.pcs_ctrl1 = 0x2040;
		EXPECT_EQ(phy_init_eee(p.phy, c.clk_stop), c.expect);
		EXPECT_EQ(ctl.pcs_ctrl1, c.expect == 0 && c.clk_stop ? 0x2440 : 0x2040);
	}

	// A half-duplex link: refused before any EEE register is read.
	p.phy->duplex = DUPLEX_HALF;
	ctl.mmd_reads = 0;
	EXPECT_EQ(phy_init_eee(p.phy, true), -EPROTONOSUPPORT);
	EXPECT_EQ(ctl.mmd_reads, 0u);
	EXPECT_EQ(ctl.pcs_ctrl1, 0x2040);
}

OVTEST(phy_core, ten_gigabit_registers_map_to_link_modes)
{
	static const struct {
		int mode;
		u16 lpa, adv;
	} cases[] = {
		{ETHTOOL_LINK_MODE_2500baseT_Full_BIT, 0x0020, 0x0080},
		{ETHTOOL_LINK_MODE_5000baseT_Full_BIT, 0x0040, 0x0100},
		{ETHTOOL_LINK_MODE_10000baseT_Full_BIT, 0x0800, 0x1000},
	};
	for (const auto &c : cases) {
		__ETHTOOL_DECLARE_LINK_MODE_MASK(mask);
		linkmode_zero(mask);
		linkmode_set_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, mask);
		// The partner's bit sets its mode, and the others stay.
		mii_10gbt_stat_mod_linkmode_lpa_t(mask, c.lpa);
		EXPECT_TRUE(linkmode_test_bit(c.mode, mask));
		EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, mask));
		linkmode_clear_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, mask);
		EXPECT_EQ(linkmode_adv_to_mii_10gbt_adv_t(mask), u32(c.adv));
		// A clear bit clears the mode.
		mii_10gbt_stat_mod_linkmode_lpa_t(mask, 0);
		EXPECT_TRUE(linkmode_empty(mask));
	}
}
