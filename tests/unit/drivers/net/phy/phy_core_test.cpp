// Register access and link modes: MMD access through registers 13 and 14,
// modify without a needless write, the settings lookups and names,
// negotiation and downshift, pause helpers, "max-speed", the RGMII delay
// lookup; ethtool link settings refused whole; board fix-ups and package
// sharing.
#include "phy_fixture.h"

using phytest::fake_bus;

namespace {

constexpr int ADDR = 2;

struct core_case {
	fake_bus f;
	struct phy_device *phy = nullptr;
	explicit core_case(const char *id)
	{
		f.phy(ADDR, 0x00c0ffee);
		if (f.reg(id, ~(1u << ADDR)))
			return;
		phy = mdiobus_get_phy(f.bus, ADDR);
		f.nlog = 0;
	}
};

template <class... B>
void set_modes(unsigned long *mask, B... bits)
{
	linkmode_zero(mask);
	(linkmode_set_bit(bits, mask), ...);
}

} // namespace

OVTEST(phy_core, mmd_access_through_registers_13_and_14)
{
	core_case c("core-mmd");
	ASSERT_TRUE(c.phy != nullptr);
	EXPECT_EQ(phy_read_mmd(c.phy, 32, 0), -EINVAL);
	EXPECT_EQ(phy_write_mmd(c.phy, 3, 0x10000, 0), -EINVAL);
	EXPECT_EQ(c.f.nlog, 0u);
	EXPECT_TRUE(phy_read_mmd(c.phy, 31, 0) >= 0);

	c.f.nlog = 0;
	EXPECT_EQ(phy_write_mmd(c.phy, 3, 20, 0xbeef), 0);
	const struct {
		int reg;
		u16 val;
	} want[] = {{MII_MMD_CTRL, 3}, {MII_MMD_DATA, 20}, {MII_MMD_CTRL, 0x4003}, {MII_MMD_DATA, 0xbeef}};
	ASSERT_EQ(c.f.nlog, 4u);
	for (unsigned i = 0; i < 4; i++) {
		EXPECT_FALSE(c.f.log[i].read);
		EXPECT_EQ(c.f.log[i].reg, want[i].reg);
		EXPECT_EQ(c.f.log[i].val, want[i].val);
	}
	// Modify: a write only when something changes.
	c.f.regs[ADDR][MII_ADVERTISE] = 0x01e1;
	c.f.nlog = 0;
	EXPECT_EQ(phy_modify_changed(c.phy, MII_ADVERTISE, 0x0020, 0x0020), 0);
	EXPECT_EQ(c.f.writes_to(ADDR, MII_ADVERTISE), 0u);
	EXPECT_EQ(phy_modify_changed(c.phy, MII_ADVERTISE, 0x0020, 0), 1);
	EXPECT_EQ(c.f.regs[ADDR][MII_ADVERTISE], 0x01c1);
	// Paged access without a driver that pages: refused, lock released.
	EXPECT_EQ(phy_read_paged(c.phy, 1, MII_BMSR), -EOPNOTSUPP);
	EXPECT_FALSE(mutex_is_locked(&c.f.bus->mdio_lock));
}

OVTEST(phy_core, settings_lookup_and_names)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(m);
	const struct {
		const char *row;
		int speed, duplex;
		int mask[2]; // -1: none
		bool exact;
		int want; // -1: none
	} rows[] = {
		{"1000 half, inexact",
		 1000,
		 DUPLEX_HALF,
		 {ETHTOOL_LINK_MODE_1000baseT_Full_BIT, ETHTOOL_LINK_MODE_100baseT_Full_BIT},
		 false,
		 ETHTOOL_LINK_MODE_1000baseT_Full_BIT},
		{"2500 full, inexact",
		 2500,
		 DUPLEX_FULL,
		 {ETHTOOL_LINK_MODE_1000baseT_Full_BIT, ETHTOOL_LINK_MODE_100baseT_Full_BIT},
		 false,
		 ETHTOOL_LINK_MODE_1000baseT_Full_BIT},
		{"10 with only 100 full",
		 10,
		 DUPLEX_FULL,
		 {ETHTOOL_LINK_MODE_100baseT_Full_BIT, -1},
		 false,
		 ETHTOOL_LINK_MODE_100baseT_Full_BIT},
		{"10 with only 100 full, exact", 10, DUPLEX_FULL, {ETHTOOL_LINK_MODE_100baseT_Full_BIT, -1}, true, -1},
		{"100 half",
		 100,
		 DUPLEX_HALF,
		 {ETHTOOL_LINK_MODE_100baseT_Full_BIT, ETHTOOL_LINK_MODE_100baseT_Half_BIT},
		 false,
		 ETHTOOL_LINK_MODE_100baseT_Half_BIT},
		{"unknown speed: the fastest",
		 -1,
		 DUPLEX_FULL,
		 {ETHTOOL_LINK_MODE_1000baseT_Full_BIT, ETHTOOL_LINK_MODE_10baseT_Half_BIT},
		 false,
		 ETHTOOL_LINK_MODE_1000baseT_Full_BIT},
		{"empty mask", 100, DUPLEX_FULL, {-1, -1}, false, -1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		linkmode_zero(m);
		for (int b : r.mask)
			if (b >= 0)
				linkmode_set_bit(b, m);
		const struct phy_setting *p = phy_lookup_setting(r.speed, r.duplex, m, r.exact);
		EXPECT_EQ(p ? int(p->bit) : -1, r.want);
	}
	t->context = nullptr;
	EXPECT_STREQ(phy_speed_to_str(2500), "2.5Gbps");
	EXPECT_STREQ(phy_speed_to_str(-1), "Unknown");
	EXPECT_STREQ(phy_speed_to_str(1234), "Unsupported (update phy-core)");
	EXPECT_STREQ(phy_duplex_to_str(0xff), "Unknown");
	EXPECT_STREQ(phy_interface_mode_name(PHY_INTERFACE_MODE_10GKR), "10gbase-kr");
	EXPECT_STREQ(phy_interface_mode_name(phy_interface_t(26)), "unknown");
	unsigned int speeds[4];
	set_modes(m, ETHTOOL_LINK_MODE_1000baseT_Full_BIT, ETHTOOL_LINK_MODE_1000baseT_Half_BIT,
		  ETHTOOL_LINK_MODE_10baseT_Half_BIT);
	ASSERT_EQ(phy_speeds(speeds, 4, m), size_t(2));
	EXPECT_EQ(speeds[0], 1000u);
	EXPECT_EQ(speeds[1], 10u);
}

OVTEST(phy_core, negotiation_downshift_and_speed_down)
{
	core_case c("core-aneg");
	struct phy_device *phy = c.phy;
	ASSERT_TRUE(phy != nullptr);
	set_modes(phy->advertising, ETHTOOL_LINK_MODE_1000baseT_Full_BIT, ETHTOOL_LINK_MODE_100baseT_Full_BIT);
	set_modes(phy->lp_advertising, ETHTOOL_LINK_MODE_100baseT_Full_BIT, ETHTOOL_LINK_MODE_100baseT_Half_BIT,
		  ETHTOOL_LINK_MODE_Asym_Pause_BIT);
	phy_resolve_aneg_linkmode(phy);
	EXPECT_EQ(phy->speed, 100);
	EXPECT_EQ(phy->duplex, DUPLEX_FULL);
	EXPECT_EQ(phy->asym_pause, 1);
	phy->speed = 10;
	ovtest_capture_start();
	phy_check_downshift(phy);
	ovtest_capture_stop();
	EXPECT_LOGGED("Downshift occurred from negotiated speed 100Mbps to actual speed 10Mbps, check cabling!");
	EXPECT_EQ(int(phy->downshifted_rate), 1);

	set_modes(phy->advertising, ETHTOOL_LINK_MODE_1000baseT_Full_BIT, ETHTOOL_LINK_MODE_100baseT_Half_BIT,
		  ETHTOOL_LINK_MODE_10baseT_Full_BIT);
	linkmode_copy(phy->lp_advertising, phy->advertising);
	EXPECT_EQ(phy_speed_down_core(phy), 0);
	EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, phy->advertising));
	EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_100baseT_Half_BIT, phy->advertising));
	EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_10baseT_Full_BIT, phy->advertising));
	linkmode_zero(phy->lp_advertising);
	EXPECT_EQ(phy_speed_down_core(phy), -EINVAL);
}

OVTEST(phy_core, pause_helpers_max_speed_and_delays)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(m);
	const struct {
		bool tx, rx, pause, asym;
	} pause_rows[] = {{true, false, false, true}, {true, true, true, false}, {false, true, true, true}};
	for (const auto &r : pause_rows) {
		linkmode_zero(m);
		linkmode_set_pause(m, r.tx, r.rx);
		EXPECT_EQ(bool(linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, m)), r.pause);
		EXPECT_EQ(bool(linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, m)), r.asym);
	}

	core_case c("core-pause");
	struct phy_device *phy = c.phy;
	ASSERT_TRUE(phy != nullptr);
	linkmode_copy(phy->supported, phy_gbit_features);
	linkmode_set_bit(ETHTOOL_LINK_MODE_Pause_BIT, phy->supported);
	set_modes(phy->advertising, ETHTOOL_LINK_MODE_Asym_Pause_BIT);
	EXPECT_EQ(phy_set_max_speed(phy, 100), 0);
	EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, phy->supported));
	EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Half_BIT, phy->advertising));
	EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_100baseT_Full_BIT, phy->advertising));
	// The pause bits stay as they were advertised.
	EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, phy->advertising));
	EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phy->advertising));

	// No property: the delay is a flag from the interface mode.
	const int values[] = {0, 500, 1000};
	phy->interface = PHY_INTERFACE_MODE_RGMII_RXID;
	EXPECT_EQ(phy_get_internal_delay(phy, &phy->mdio.dev, values, 0, true), 1);
	EXPECT_EQ(phy_get_internal_delay(phy, &phy->mdio.dev, values, 0, false), 0);
	EXPECT_EQ(phy_get_internal_delay(phy, &phy->mdio.dev, values, 3, true), -EINVAL);
}

OVTEST(phy_core, bad_link_settings_change_nothing)
{
	core_case c("core-ksettings");
	struct phy_device *phy = c.phy;
	ASSERT_TRUE(phy != nullptr);
	ASSERT_EQ(genphy_read_abilities(phy), 0);
	linkmode_copy(phy->advertising, phy->supported);
	__ETHTOOL_DECLARE_LINK_MODE_MASK(adv);
	linkmode_copy(adv, phy->advertising);
	struct ethtool_link_ksettings good = {};
	ASSERT_EQ(phy_ethtool_ksettings_get(phy, &good), 0);
	EXPECT_EQ(good.base.phy_address, ADDR);
	EXPECT_EQ(good.base.transceiver, XCVR_EXTERNAL);

	const struct {
		const char *row;
		u8 addr, autoneg, duplex;
		u32 speed;
		bool no_advertising;
	} rows[] = {
		{"another address", ADDR + 1, AUTONEG_ENABLE, 0, 0, false},
		{"autoneg 2", ADDR, 2, 0, 0, false},
		{"negotiation with nothing supported advertised", ADDR, AUTONEG_ENABLE, 0, 0, true},
		{"forced 2500", ADDR, AUTONEG_DISABLE, DUPLEX_FULL, 2500, false},
		{"forced duplex 2", ADDR, AUTONEG_DISABLE, 2, 100, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct ethtool_link_ksettings k = good;
		k.base.phy_address = r.addr;
		k.base.autoneg = r.autoneg;
		k.base.duplex = r.duplex;
		k.base.speed = r.speed;
		if (r.no_advertising)
			set_modes(k.link_modes.advertising, ETHTOOL_LINK_MODE_10000baseT_Full_BIT);
		c.f.nlog = 0;
		EXPECT_EQ(phy_ethtool_ksettings_set(phy, &k), -EINVAL);
		EXPECT_EQ(int(phy->autoneg), AUTONEG_ENABLE);
		EXPECT_TRUE(linkmode_equal(adv, phy->advertising));
		EXPECT_EQ(c.f.nlog, 0u);
	}
	t->context = nullptr;
	// A good forced setting on a bound PHY not started is applied at once.
	ASSERT_EQ(phy_attach_direct(nullptr, phy, 0, PHY_INTERFACE_MODE_GMII), 0);
	struct ethtool_link_ksettings k = good;
	k.base.autoneg = AUTONEG_DISABLE;
	k.base.speed = 100;
	k.base.duplex = DUPLEX_HALF;
	EXPECT_EQ(phy_ethtool_ksettings_set(phy, &k), 0);
	EXPECT_EQ(c.f.regs[ADDR][MII_BMCR] & (BMCR_ANENABLE | BMCR_SPEED100 | BMCR_FULLDPLX), BMCR_SPEED100);
	phy_detach(phy);
}

namespace {

int fixup_runs[3];
int fixup_a(struct phy_device *)
{
	fixup_runs[0]++;
	return 0;
}
int fixup_b(struct phy_device *)
{
	fixup_runs[1]++;
	return 0;
}
int fixup_fails(struct phy_device *)
{
	fixup_runs[2]++;
	return -EIO;
}

} // namespace

OVTEST(phy_core, fixups_and_packages)
{
	phytest::ready();
	ASSERT_EQ(phy_register_fixup_for_uid(PHY_ANY_UID, 0xffffffff, fixup_a), 0);
	ASSERT_EQ(phy_register_fixup_for_id("core-fix:02", fixup_b), 0);
	core_case c("core-fix");
	ASSERT_TRUE(c.phy != nullptr);
	EXPECT_EQ(fixup_runs[0], 1);
	EXPECT_EQ(fixup_runs[1], 1);
	EXPECT_EQ(int(c.phy->has_fixups), 1);
	// And again when the bound PHY is initialised.
	ASSERT_EQ(phy_attach_direct(nullptr, c.phy, 0, PHY_INTERFACE_MODE_GMII), 0);
	EXPECT_EQ(fixup_runs[0], 2);
	phy_detach(c.phy);
	// Unregistering compares the uid under the caller's mask.
	EXPECT_EQ(phy_unregister_fixup(PHY_ANY_ID, 0x0000ffff, 0xffff0000), -ENODEV);
	EXPECT_EQ(phy_unregister_fixup(PHY_ANY_ID, 0xffff0000, 0xffff0000), 0);
	EXPECT_EQ(phy_unregister_fixup_for_id("core-fix:02"), 0);

	// A failing fix-up fails the registration.
	ASSERT_EQ(phy_register_fixup_for_uid(0x00c0ffee, 0xffffffff, fixup_fails), 0);
	ovtest_capture_start();
	core_case d("core-fixfail");
	ovtest_capture_stop();
	EXPECT_TRUE(d.phy == nullptr);
	EXPECT_LOGGED("failed to initialize");
	EXPECT_EQ(phy_unregister_fixup_for_uid(0x00c0ffee, 0xffffffff), 0);

	// Packages: address 32 refused, a size mismatch refused, the last
	// leave frees the entry.
	struct phy_device *phy = c.phy;
	EXPECT_EQ(phy_package_join(phy, 32, 0), -EINVAL);
	ASSERT_EQ(phy_package_join(phy, 4, 16), 0);
	struct phy_device other = {};
	other.mdio.bus = c.f.bus;
	EXPECT_EQ(phy_package_join(&other, 4, 8), -EINVAL);
	ASSERT_EQ(phy_package_join(&other, 4, 0), 0);
	EXPECT_EQ(other.shared, phy->shared);
	phy_package_leave(phy);
	EXPECT_TRUE(c.f.bus->shared[4] != nullptr);
	phy_package_leave(&other);
	EXPECT_TRUE(c.f.bus->shared[4] == nullptr);
	EXPECT_TRUE(other.shared == nullptr);
}
