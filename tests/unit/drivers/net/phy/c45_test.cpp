// The generic clause-45 operations on a PHY behind a bus of clause-45
// frames whose PMA/PMD and auto-negotiation MMDs are register tables:
// forced speeds, advertisement and restart, the latched link, partner and
// PMA results, the MDI state, the abilities read at probe, and the generic
// driver binding and negotiating end to end.
#include "phy_fixture.h"

namespace {

constexpr int ADDR = 3;
constexpr u32 PHY_ID = 0x0141ff00;

// A clause-45 PHY at ADDR: MMD 1 and MMD 7 each hold 256 registers (the
// rest of the MMDs read as absent), status 1 of the PMA/PMD can answer a
// queue of latched values first, and every access is logged.
struct c45_bus {
	struct access {
		bool read;
		int devad;
		int reg;
		u16 val;
	};
	struct mii_bus *bus = nullptr;
	struct phy_device *phy = nullptr;
	u16 *pma = static_cast<u16 *>(kzalloc(2 * 256 * sizeof(u16), GFP_KERNEL));
	u16 *an = pma ? pma + 256 : nullptr;
	u16 stat1_queue[2] = {};
	unsigned stat1_queued = 0;
	static constexpr unsigned LOG = 48;
	access *log = static_cast<access *>(kzalloc(LOG * sizeof(access), GFP_KERNEL));
	unsigned nlog = 0;

	static c45_bus *of(struct mii_bus *b) { return static_cast<c45_bus *>(b->priv); }

	u16 *cell(int devad, int reg)
	{
		if (reg < 0 || reg > 255)
			return nullptr;
		if (devad == MDIO_MMD_PMAPMD)
			return &pma[reg];
		if (devad == MDIO_MMD_AN)
			return &an[reg];
		return nullptr;
	}

	static int op_read(struct mii_bus *b, int addr, int regnum)
	{
		c45_bus *f = of(b);
		int devad = (regnum >> MII_DEVADDR_C45_SHIFT) & 0x1f, reg = regnum & MII_REGADDR_C45_MASK;
		u16 *c = f->cell(devad, reg);
		int v = 0xffff;
		if (addr != ADDR || !(u32(regnum) & MII_ADDR_C45))
			return 0xffff;
		if (devad == MDIO_MMD_PMAPMD && reg == MDIO_STAT1 && f->stat1_queued) {
			v = f->stat1_queue[0];
			f->stat1_queue[0] = f->stat1_queue[1];
			f->stat1_queued--;
		} else if (c) {
			v = *c;
		}
		f->note(true, devad, reg, u16(v));
		return v;
	}

	static int op_write(struct mii_bus *b, int addr, int regnum, u16 val)
	{
		c45_bus *f = of(b);
		int devad = (regnum >> MII_DEVADDR_C45_SHIFT) & 0x1f, reg = regnum & MII_REGADDR_C45_MASK;
		if (addr != ADDR)
			return 0;
		f->note(false, devad, reg, val);
		if (u16 *c = f->cell(devad, reg))
			*c = val;
		return 0;
	}

	void note(bool read, int devad, int reg, u16 val)
	{
		if (nlog < LOG)
			log[nlog++] = {read, devad, reg, val};
	}

	unsigned count(bool read, int devad, int reg) const
	{
		unsigned n = 0;
		for (unsigned i = 0; i < nlog; i++)
			n += log[i].read == read && log[i].devad == devad && log[i].reg == reg;
		return n;
	}
	unsigned reads_of(int devad, int reg) const { return count(true, devad, reg); }
	unsigned writes_to(int devad, int reg) const { return count(false, devad, reg); }
	unsigned writes() const
	{
		unsigned n = 0;
		for (unsigned i = 0; i < nlog; i++)
			n += !log[i].read;
		return n;
	}

	// Registers the bus, which finds the PHY by its MMDs: PMA/PMD and,
	// when an_mmd, auto-negotiation.
	explicit c45_bus(bool an_mmd = true)
	{
		phytest::ready();
		if (!pma || !log)
			return;
		u16 devs = u16(MDIO_DEVS_PMAPMD | (an_mmd ? MDIO_DEVS_AN : 0));
		pma[5] = devs;
		an[5] = devs;
		pma[MII_PHYSID1] = an[MII_PHYSID1] = u16(PHY_ID >> 16);
		pma[MII_PHYSID2] = an[MII_PHYSID2] = u16(PHY_ID);
		bus = mdiobus_alloc_size(0);
		if (!bus)
			return;
		bus->priv = this;
		bus->name = "c45test";
		bus->read = op_read;
		bus->write = op_write;
		bus->phy_mask = ~(1u << ADDR);
		bus->probe_capabilities = MDIOBUS_C45;
		snprintf(bus->id, MII_BUS_ID_SIZE, "c45test");
		if (__mdiobus_register(bus, nullptr))
			return;
		phy = mdiobus_get_phy(bus, ADDR);
		nlog = 0;
	}

	c45_bus(const c45_bus &) = delete;
	c45_bus &operator=(const c45_bus &) = delete;
	~c45_bus()
	{
		if (bus) {
			if (bus->state == MDIOBUS_REGISTERED)
				mdiobus_unregister(bus);
			mdiobus_free(bus);
		}
		kfree(pma);
		kfree(log);
	}
};

template <class... B>
void set_modes(unsigned long *mask, B... bits)
{
	linkmode_zero(mask);
	(linkmode_set_bit(bits, mask), ...);
}

} // namespace

OVTEST(c45, forced_speeds_and_refusals)
{
	const struct {
		const char *row;
		int speed, duplex, result;
		u16 ctrl1, type; // expected speed bits and PMA/PMD type
	} rows[] = {
		{"10", 10, DUPLEX_FULL, 0, 0x0000, 0x0f},
		{"100", 100, DUPLEX_FULL, 0, 0x2000, 0x0e},
		{"1000", 1000, DUPLEX_FULL, 0, 0x0040, 0x0c},
		{"2500", 2500, DUPLEX_FULL, 0, 0x2058, 0x30},
		{"5000", 5000, DUPLEX_FULL, 0, 0x205c, 0x31},
		{"10000", 10000, DUPLEX_FULL, 0, 0x2040, 0x09},
		{"2500 half duplex", 2500, DUPLEX_HALF, -EINVAL, 0, 0},
		{"unknown speed", 40000, DUPLEX_FULL, -EINVAL, 0, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		c45_bus c;
		ASSERT_TRUE(c.phy != nullptr);
		// Loopback in control 1 and a bit above the type in control 2
		// are not the speed's; negotiation is on and restarting.
		c.pma[MDIO_CTRL1] = 0x205c | 0x0001;
		c.pma[MDIO_CTRL2] = 0x0100 | 0x09;
		c.an[MDIO_CTRL1] = 0x3200;
		c.phy->autoneg = AUTONEG_DISABLE;
		c.phy->speed = r.speed;
		c.phy->duplex = r.duplex;
		EXPECT_EQ(genphy_c45_config_aneg(c.phy), r.result);
		if (r.result) {
			EXPECT_EQ(c.writes(), 0u);
			// Half duplex is refused before any access.
			if (r.duplex == DUPLEX_HALF)
				EXPECT_EQ(c.nlog, 0u);
			continue;
		}
		EXPECT_EQ(c.pma[MDIO_CTRL1], u16(r.ctrl1 | 0x0001));
		EXPECT_EQ(c.pma[MDIO_CTRL2], u16(0x0100 | r.type));
		EXPECT_EQ(c.an[MDIO_CTRL1], 0x2000);
	}
}

OVTEST(c45, advertisement_and_restart)
{
	const struct {
		const char *row;
		u16 adv16, adv32, an_ctrl; // registers before
		bool changed, restarted;
	} rows[] = {
		{"new advertisement restarts", 0x0001, 0x0000, 0x1000, true, true},
		{"same advertisement, negotiation on: no restart", 0x0001 | 0x0d40, 0x1080, 0x1000, false, false},
		{"same advertisement, negotiation off: restart", 0x0001 | 0x0d40, 0x1080, 0x0000, false, true},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		c45_bus c;
		ASSERT_TRUE(c.phy != nullptr);
		// Asked: 10 full, 100 full, pause both ways, 2.5G and 10G; 5G
		// and 1000BASE-T are not supported and must not be advertised.
		set_modes(c.phy->supported, ETHTOOL_LINK_MODE_10baseT_Full_BIT, ETHTOOL_LINK_MODE_100baseT_Full_BIT,
			  ETHTOOL_LINK_MODE_Pause_BIT, ETHTOOL_LINK_MODE_Asym_Pause_BIT,
			  ETHTOOL_LINK_MODE_2500baseT_Full_BIT, ETHTOOL_LINK_MODE_10000baseT_Full_BIT);
		set_modes(c.phy->advertising, ETHTOOL_LINK_MODE_10baseT_Full_BIT, ETHTOOL_LINK_MODE_100baseT_Full_BIT,
			  ETHTOOL_LINK_MODE_Pause_BIT, ETHTOOL_LINK_MODE_Asym_Pause_BIT,
			  ETHTOOL_LINK_MODE_2500baseT_Full_BIT, ETHTOOL_LINK_MODE_5000baseT_Full_BIT,
			  ETHTOOL_LINK_MODE_10000baseT_Full_BIT, ETHTOOL_LINK_MODE_1000baseT_Full_BIT);
		c.an[MDIO_AN_ADVERTISE] = r.adv16;
		c.an[MDIO_AN_10GBT_CTRL] = r.adv32;
		c.an[MDIO_CTRL1] = r.an_ctrl;
		c.phy->autoneg = AUTONEG_ENABLE;
		EXPECT_EQ(genphy_c45_an_config_aneg(c.phy), r.changed ? 1 : 0);
		EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_5000baseT_Full_BIT, c.phy->advertising));
		// The selector field below the advertisement bits stays.
		EXPECT_EQ(c.an[MDIO_AN_ADVERTISE], 0x0001 | 0x0d40);
		EXPECT_EQ(c.an[MDIO_AN_10GBT_CTRL], 0x1080);

		c.an[MDIO_AN_ADVERTISE] = r.adv16;
		c.an[MDIO_AN_10GBT_CTRL] = r.adv32;
		c.nlog = 0;
		EXPECT_EQ(genphy_c45_config_aneg(c.phy), 0);
		EXPECT_EQ(c.writes_to(MDIO_MMD_AN, MDIO_CTRL1), r.restarted ? 1u : 0u);
		EXPECT_EQ(c.an[MDIO_CTRL1], r.restarted ? 0x1200 : r.an_ctrl);
		EXPECT_EQ(c.writes_to(MDIO_MMD_PMAPMD, MDIO_CTRL1), 0u);
	}
}

OVTEST(c45, latched_link)
{
	const struct {
		const char *row;
		bool an_mmd, polling, was_link;
		u16 an_ctrl, first, second;
		unsigned link, stat1_reads, an_reads;
	} rows[] = {
		{"no AN MMD: only the PMA/PMD is read", false, false, false, 0x3200, 0x0004, 0x0004, 1, 1, 0},
		{"restart in progress: down, PMA/PMD not read", true, false, true, 0x1200, 0x0004, 0x0004, 0, 0, 1},
		{"latched low, up now: two reads", true, false, false, 0x1000, 0x0000, 0x0004, 1, 2, 1},
		{"down on both reads", true, false, true, 0x1000, 0x0000, 0x0000, 0, 2, 1},
		{"polling with link: one read sees the drop", true, true, true, 0x1000, 0x0000, 0x0004, 0, 1, 1},
		{"polling without link: two reads", true, true, false, 0x1000, 0x0000, 0x0004, 1, 2, 1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		c45_bus c(r.an_mmd);
		ASSERT_TRUE(c.phy != nullptr);
		c.an[MDIO_CTRL1] = r.an_ctrl;
		c.stat1_queue[0] = r.first;
		c.stat1_queue[1] = r.second;
		c.stat1_queued = 2;
		c.phy->irq = r.polling ? PHY_POLL : PHY_IGNORE_INTERRUPT;
		c.phy->link = r.was_link;
		EXPECT_EQ(genphy_c45_read_link(c.phy), 0);
		EXPECT_EQ(unsigned(c.phy->link), r.link);
		EXPECT_EQ(c.reads_of(MDIO_MMD_PMAPMD, MDIO_STAT1), r.stat1_reads);
		EXPECT_EQ(c.reads_of(MDIO_MMD_AN, MDIO_CTRL1), r.an_reads);
	}
}

OVTEST(c45, status_partner_pma_and_mdix)
{
	// Negotiated: complete with a partner offering 100 full, symmetric
	// pause and 10G; we advertise 100 full and 10G.
	{
		c45_bus c;
		ASSERT_TRUE(c.phy != nullptr);
		c.phy->autoneg = AUTONEG_ENABLE;
		set_modes(c.phy->advertising, ETHTOOL_LINK_MODE_100baseT_Full_BIT,
			  ETHTOOL_LINK_MODE_10000baseT_Full_BIT);
		c.pma[MDIO_STAT1] = 0x0004;
		c.an[MDIO_CTRL1] = 0x1000;
		c.an[MDIO_STAT1] = 0x0020 | 0x0008 | 0x0001;
		c.an[MDIO_AN_LPA] = 0x0100 | 0x0400;
		c.an[MDIO_AN_10GBT_STAT] = 0x0800;
		EXPECT_EQ(genphy_c45_read_status(c.phy), 0);
		EXPECT_EQ(unsigned(c.phy->link), 1u);
		EXPECT_EQ(c.phy->speed, 10000);
		EXPECT_EQ(c.phy->duplex, DUPLEX_FULL);
		EXPECT_EQ(c.phy->pause, 1);
		EXPECT_EQ(c.phy->asym_pause, 0);
		EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, c.phy->lp_advertising));
		EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_100baseT_Full_BIT, c.phy->lp_advertising));
		EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_2500baseT_Full_BIT, c.phy->lp_advertising));

		// Not complete: the partner's modes and pause are forgotten.
		c.an[MDIO_STAT1] = 0x0008;
		EXPECT_EQ(genphy_c45_read_status(c.phy), 0);
		EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_10000baseT_Full_BIT, c.phy->lp_advertising));
		EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_100baseT_Full_BIT, c.phy->lp_advertising));
		EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, c.phy->lp_advertising));
		EXPECT_EQ(c.phy->pause, 0);
		EXPECT_EQ(c.phy->speed, SPEED_UNKNOWN);
		EXPECT_EQ(c.phy->duplex, DUPLEX_UNKNOWN);
	}

	// Forced: the result is the PMA/PMD's control 1.
	const struct {
		u16 ctrl1;
		int speed;
	} pma[] = {{0x2058, 2500}, {0x205c | 0x0001, 5000}, {0x0040, 1000}, {0x0000, 10}, {0x2044, SPEED_UNKNOWN}};
	for (const auto &r : pma) {
		c45_bus c;
		ASSERT_TRUE(c.phy != nullptr);
		c.phy->autoneg = AUTONEG_DISABLE;
		set_modes(c.phy->lp_advertising, ETHTOOL_LINK_MODE_10baseT_Full_BIT);
		c.pma[MDIO_CTRL1] = r.ctrl1;
		EXPECT_EQ(genphy_c45_read_status(c.phy), 0);
		EXPECT_EQ(c.phy->speed, r.speed);
		EXPECT_EQ(c.phy->duplex, DUPLEX_FULL);
		EXPECT_TRUE(linkmode_empty(c.phy->lp_advertising));
		EXPECT_EQ(c.reads_of(MDIO_MMD_AN, MDIO_STAT1), 0u);
	}

	const struct {
		int speed;
		u16 swappol;
		u8 mdix;
		unsigned reads;
	} mdix[] = {
		{10000, 3, ETH_TP_MDI, 1},
		{10000, 0, ETH_TP_MDI_X, 1},
		{10000, 1, ETH_TP_MDI_INVALID, 1},
		{1000, 3, 0x7f, 0},
	};
	for (const auto &r : mdix) {
		c45_bus c;
		ASSERT_TRUE(c.phy != nullptr);
		c.phy->speed = r.speed;
		c.phy->mdix = 0x7f;
		c.pma[MDIO_PMA_10GBT_SWAPPOL] = r.swappol;
		EXPECT_EQ(genphy_c45_read_mdix(c.phy), 0);
		EXPECT_EQ(c.phy->mdix, r.mdix);
		EXPECT_EQ(c.reads_of(MDIO_MMD_PMAPMD, MDIO_PMA_10GBT_SWAPPOL), r.reads);
	}
}

OVTEST(c45, abilities)
{
	constexpr int modes[] = {
		ETHTOOL_LINK_MODE_Autoneg_BIT,		 ETHTOOL_LINK_MODE_10000baseSR_Full_BIT,
		ETHTOOL_LINK_MODE_10000baseLR_Full_BIT,	 ETHTOOL_LINK_MODE_10000baseER_Full_BIT,
		ETHTOOL_LINK_MODE_10000baseLRM_Full_BIT, ETHTOOL_LINK_MODE_10000baseT_Full_BIT,
		ETHTOOL_LINK_MODE_10000baseKX4_Full_BIT, ETHTOOL_LINK_MODE_10000baseKR_Full_BIT,
		ETHTOOL_LINK_MODE_1000baseT_Full_BIT,	 ETHTOOL_LINK_MODE_1000baseKX_Full_BIT,
		ETHTOOL_LINK_MODE_100baseT_Full_BIT,	 ETHTOOL_LINK_MODE_100baseT_Half_BIT,
		ETHTOOL_LINK_MODE_10baseT_Full_BIT,	 ETHTOOL_LINK_MODE_10baseT_Half_BIT,
		ETHTOOL_LINK_MODE_2500baseT_Full_BIT,	 ETHTOOL_LINK_MODE_5000baseT_Full_BIT,
	};
	// Each row's expected modes as a mask over the table above.
	const struct {
		const char *row;
		bool an_mmd;
		u16 an_stat1, stat2, extable, ng;
		u32 expect;
	} rows[] = {
		{"10GBASE-T with 2.5G", true, 0x0008, 0x0200, 0x4004, 0x0001, 1u << 0 | 1u << 5 | 1u << 14},
		{"10GBASE-T, AN MMD not able", true, 0x0000, 0x0200, 0x4004, 0x0003, 1u << 5 | 1u << 14 | 1u << 15},
		{"fibre: no extended abilities read", true, 0x0008, 0x00c0, 0xffff, 0xffff,
		 1u << 0 | 1u << 1 | 1u << 2 | 1u << 15},
		{"copper 10/100/1000, backplane", false, 0x0008, 0x0220, 0x01fa, 0xffff, 0x3fd8u | 1u << 15},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		c45_bus c(r.an_mmd);
		ASSERT_TRUE(c.phy != nullptr);
		c.an[MDIO_STAT1] = r.an_stat1;
		c.pma[MDIO_STAT2] = r.stat2;
		c.pma[MDIO_PMA_EXTABLE] = r.extable;
		c.pma[MDIO_PMA_NG_EXTABLE] = r.ng;
		// Autoneg and 5G set before, and Pause, which no register here
		// speaks for.
		set_modes(c.phy->supported, ETHTOOL_LINK_MODE_Autoneg_BIT, ETHTOOL_LINK_MODE_5000baseT_Full_BIT,
			  ETHTOOL_LINK_MODE_Pause_BIT);
		EXPECT_EQ(genphy_c45_pma_read_abilities(c.phy), 0);
		for (unsigned i = 0; i < sizeof modes / sizeof modes[0]; i++)
			EXPECT_EQ(linkmode_test_bit(modes[i], c.phy->supported) != 0, bool((r.expect >> i) & 1));
		EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, c.phy->supported));
		EXPECT_EQ(c.reads_of(MDIO_MMD_AN, MDIO_STAT1), r.an_mmd ? 1u : 0u);
		EXPECT_EQ(c.reads_of(MDIO_MMD_PMAPMD, MDIO_PMA_EXTABLE), (r.stat2 & 0x0200) ? 1u : 0u);
	}
}

OVTEST(c45, generic_driver_binds_and_negotiates)
{
	c45_bus c;
	ASSERT_TRUE(c.phy != nullptr);
	EXPECT_TRUE(c.phy->is_c45);
	c.an[MDIO_STAT1] = 0x0008;
	c.pma[MDIO_STAT2] = 0x0200;
	c.pma[MDIO_PMA_EXTABLE] = 0x4004;
	c.pma[MDIO_PMA_NG_EXTABLE] = 0x0001;
	ASSERT_EQ(phy_attach_direct(nullptr, c.phy, 0, PHY_INTERFACE_MODE_XGMII), 0);
	EXPECT_TRUE(c.phy->drv == &genphy_c45_driver);
	EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_10000baseT_Full_BIT, c.phy->advertising));
	EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_2500baseT_Full_BIT, c.phy->advertising));
	EXPECT_EQ(unsigned(c.phy->autoneg), 1u);

	c.nlog = 0;
	EXPECT_EQ(phy_start_aneg(c.phy), 0);
	EXPECT_EQ(c.an[MDIO_AN_10GBT_CTRL], 0x1080);
	EXPECT_EQ(c.an[MDIO_CTRL1], 0x1200);
	EXPECT_EQ(phy_aneg_done(c.phy), 0);

	// The partner answers with 10G: the driver's status read resolves it.
	c.an[MDIO_CTRL1] = 0x1000;
	c.an[MDIO_STAT1] = 0x0008 | 0x0020 | 0x0001;
	c.an[MDIO_AN_10GBT_STAT] = 0x0800 | 0x0020;
	c.pma[MDIO_STAT1] = 0x0004;
	EXPECT_EQ(phy_aneg_done(c.phy), 1);
	mutex_lock(&c.phy->lock);
	EXPECT_EQ(phy_read_status(c.phy), 0);
	mutex_unlock(&c.phy->lock);
	EXPECT_EQ(unsigned(c.phy->link), 1u);
	EXPECT_EQ(c.phy->speed, 10000);
	EXPECT_EQ(c.phy->duplex, DUPLEX_FULL);
	phy_detach(c.phy);
}
