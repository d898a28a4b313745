// Fixed links and device-tree buses: the emulated registers by speed and
// duplex, fixed PHYs on "fixed-0" (before the bus exists too), the forms
// of a controller's fixed link, and bus nodes whose children become
// devices at their "reg" or by probing.
#include "phy_fixture.h"
#include "../../of/of_test.h"

#include <ovrin/of.h>
#include <ovrin/of_mdio.h>
#include <ovrin/net_namespace.h>
#include <tests/fixtures/netsim/netsim.h>

using phytest::fake_bus;

OVTEST(swphy, registers_by_speed_duplex_and_link)
{
	const struct {
		const char *row;
		struct fixed_phy_status st;
		int reg, value;
	} rows[] = {
		{"1000 full up: status", {1, 1000, 1, 0, 0}, MII_BMSR, 0x012c},
		{"1000 full up: 1000 partner", {1, 1000, 1, 0, 0}, MII_STAT1000, 0x0800},
		{"1000 full up: extended", {1, 1000, 1, 0, 0}, MII_ESTATUS, 0x2000},
		{"1000 full up: partner", {1, 1000, 1, 0, 0}, MII_LPA, 0},
		{"1000 full up, pause: partner", {1, 1000, 1, 1, 0}, MII_LPA, 0x0400},
		{"100 half up: status", {1, 100, 0, 0, 0}, MII_BMSR, 0x202c},
		{"100 half up: partner", {1, 100, 0, 0, 0}, MII_LPA, 0x0080},
		{"100 half down: status", {0, 100, 0, 0, 0}, MII_BMSR, 0x2008},
		{"100 half down: partner", {0, 100, 0, 0, 0}, MII_LPA, 0},
		{"10 full up: status", {1, 10, 1, 0, 0}, MII_BMSR, 0x002c},
		{"10 full up: partner", {1, 10, 1, 0, 1}, MII_LPA, 0x0840},
		{"10 half up: partner", {1, 10, 0, 0, 0}, MII_LPA, 0x0020},
		{"control", {1, 100, 1, 0, 0}, MII_BMCR, 0x1000},
		{"identifier", {1, 100, 1, 0, 0}, MII_PHYSID1, 0},
		{"MMD access", {1, 100, 1, 0, 0}, MII_MMD_DATA, -1},
		{"advertisement: no device", {1, 100, 1, 0, 0}, MII_ADVERTISE, 0xffff},
		{"beyond 29", {1, 100, 1, 0, 0}, 30, -1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		EXPECT_EQ(swphy_validate_state(&r.st), 0);
		EXPECT_EQ(swphy_read_reg(r.reg, &r.st), r.value);
	}
	t->context = nullptr;
	// 2500 with link is refused; without link accepted, then reads 0.
	const struct fixed_phy_status up2500 = {1, 2500, 1, 0, 0}, down2500 = {0, 2500, 1, 0, 0};
	ovtest_capture_start();
	EXPECT_EQ(swphy_validate_state(&up2500), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("swphy: unknown speed");
	EXPECT_EQ(swphy_validate_state(&down2500), 0);
	EXPECT_EQ(swphy_read_reg(MII_BMSR, &down2500), 0);
}

OVTEST(fixed_phy, registered_on_the_software_bus_and_carrier_switch)
{
	phytest::ready();
	struct mii_bus *fixed = mdio_find_bus("fixed-0");
	ASSERT_TRUE(fixed != nullptr);
	put_device(&fixed->dev);
	EXPECT_STREQ(fixed->name, "Fixed MDIO Bus");

	struct fixed_phy_status st = {1, 100, 1, 0, 0};
	struct phy_device *phy = fixed_phy_register(unsigned(PHY_POLL), &st, nullptr);
	ASSERT_TRUE(!IS_ERR(phy));
	EXPECT_TRUE(phy->is_pseudo_fixed_link);
	EXPECT_EQ(phy->phy_id, 0u);
	EXPECT_EQ(phy->speed, 100);
	EXPECT_TRUE(linkmode_test_bit(ETHTOOL_LINK_MODE_100baseT_Full_BIT, phy->supported));
	EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, phy->supported));
	EXPECT_EQ(mdiobus_read(fixed, phy->mdio.addr, MII_BMSR), 0x402c);

	// The generic driver reads the described link; the carrier switch
	// of the attached device takes it down and up.
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	ASSERT_EQ(phy_attach_direct(dev, phy, 0, PHY_INTERFACE_MODE_MII), 0);
	EXPECT_TRUE(phy_driver_is_genphy(phy));
	ASSERT_EQ(genphy_read_status(phy), 0);
	EXPECT_EQ(int(phy->link), 1);
	EXPECT_EQ(phy->speed, 100);
	EXPECT_EQ(phy->duplex, DUPLEX_FULL);
	EXPECT_EQ(fixed_phy_change_carrier(dev, false), 0);
	ASSERT_EQ(genphy_read_status(phy), 0);
	EXPECT_EQ(int(phy->link), 0);
	EXPECT_EQ(fixed_phy_change_carrier(dev, true), 0);
	ASSERT_EQ(genphy_read_status(phy), 0);
	EXPECT_EQ(int(phy->link), 1);
	phy_detach(phy);
	EXPECT_EQ(fixed_phy_change_carrier(dev, true), -EINVAL);
	netsim::destroy(dev);

	// A bad speed with link: refused, no address taken.
	struct fixed_phy_status bad = {1, 2500, 1, 0, 0};
	struct phy_device *b = fixed_phy_register(unsigned(PHY_POLL), &bad, nullptr);
	EXPECT_EQ(PTR_ERR(b), -EINVAL);
	struct phy_device *next = fixed_phy_register(unsigned(PHY_POLL), &st, nullptr);
	ASSERT_TRUE(!IS_ERR(next));
	EXPECT_EQ(next->mdio.addr, phy->mdio.addr + 1);
	fixed_phy_unregister(next);
	phy_device_free(next);
	fixed_phy_unregister(phy);
	phy_device_free(phy);
	// Its address is free again, and reads there find no device.
	EXPECT_EQ(mdiobus_read(fixed, 31, MII_BMSR), 0xffff);
}

OVTEST(fixed_phy, before_the_bus_exists_registration_is_deferred)
{
	phytest::ready();
	fixed_mdio_bus_exit();
	struct fixed_phy_status st = {1, 100, 1, 0, 0};
	EXPECT_EQ(PTR_ERR(fixed_phy_register(unsigned(PHY_POLL), &st, nullptr)), -EPROBE_DEFER);
	ASSERT_EQ(fixed_mdio_bus_init(), 0);
	struct phy_device *phy = fixed_phy_register(unsigned(PHY_POLL), &st, nullptr);
	ASSERT_TRUE(!IS_ERR(phy));
	fixed_phy_unregister(phy);
	phy_device_free(phy);
}

OVTEST(of_mdio, fixed_link_forms)
{
	phytest::ready();
	oftest::live_tree(oftest::mdio_dtb().begin);
	const struct {
		const char *path;
		bool is_fixed;
		int result;
		int link, speed, duplex, pause, asym;
	} rows[] = {
		{"/eth-fixed", true, 0, 1, 1000, 1, 1, 0},  {"/eth-fixed-nospeed", true, -EINVAL},
		{"/eth-legacy5", true, 0, 1, 100, 0, 0, 1}, {"/eth-legacy4", false, -ENODEV},
		{"/eth-managed-auto", false, -ENODEV},	    {"/eth-inband", true, 0, 0},
	};
	for (const auto &r : rows) {
		t->context = r.path;
		struct device_node *np = of_find_node_by_path(r.path);
		ASSERT_TRUE(np != nullptr);
		EXPECT_EQ(of_phy_is_fixed_link(np), r.is_fixed);
		EXPECT_EQ(of_phy_register_fixed_link(np), r.result);
		struct phy_device *phy = of_phy_find_device(np);
		EXPECT_EQ(phy != nullptr, r.result == 0);
		if (phy) {
			EXPECT_EQ(int(phy->link), r.link);
			if (r.link) {
				EXPECT_EQ(phy->speed, r.speed);
				EXPECT_EQ(phy->duplex, r.duplex);
				EXPECT_EQ(phy->pause, r.pause);
				EXPECT_EQ(phy->asym_pause, r.asym);
			}
			put_device(&phy->mdio.dev);
			of_phy_deregister_fixed_link(np);
			EXPECT_TRUE(of_phy_find_device(np) == nullptr);
		}
		of_node_put(np);
	}
}

OVTEST(of_mdio, children_by_address_and_by_probing)
{
	phytest::ready();
	oftest::live_tree(oftest::mdio_dtb().begin);

	// Listed at 1 and 5: exactly those two, 40 refused, nothing probed.
	fake_bus a;
	a.phy(1, 0x01410c00);
	a.phy(7, 0x01410c00);
	ASSERT_TRUE(a.make("of-listed") != nullptr);
	struct device_node *np = of_find_node_by_path("/mdio-listed");
	ovtest_capture_start();
	EXPECT_EQ(__of_mdiobus_register(a.bus, np, nullptr), 0);
	ovtest_capture_stop();
	EXPECT_EQ(a.bus->phy_mask, ~0u);
	int devices = 0;
	for (int i = 0; i < 32; i++)
		devices += a.bus->mdio_map[i] != nullptr;
	EXPECT_EQ(devices, 2);
	EXPECT_LOGGED("PHY address 40 is too large");
	EXPECT_FALSE(ovtest_captured_contains("scan phy"));
	// 5 answers nothing but its identifier comes from "compatible".
	struct phy_device *p5 = mdiobus_get_phy(a.bus, 5);
	ASSERT_TRUE(p5 != nullptr);
	EXPECT_EQ(p5->phy_id, 0x01410e90u);
	EXPECT_EQ(a.reads_of(5, MII_PHYSID1), 0u);
	EXPECT_TRUE(p5->mdio.dev.of_node != nullptr);
	// Its "max-speed" caps what the generic driver found.
	ASSERT_EQ(phy_attach_direct(nullptr, p5, 0, PHY_INTERFACE_MODE_GMII), 0);
	EXPECT_FALSE(linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, p5->supported));
	phy_detach(p5);
	of_node_put(np);

	// The child without an address is probed from 0 up.
	fake_bus b;
	b.phy(6, 0x01410c00);
	ASSERT_TRUE(b.make("of-probed") != nullptr);
	np = of_find_node_by_path("/mdio-probed");
	ovtest_capture_start();
	EXPECT_EQ(__of_mdiobus_register(b.bus, np, nullptr), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("scan phy ethernet-phy at address 6");
	EXPECT_TRUE(mdiobus_get_phy(b.bus, 6) != nullptr);
	of_node_put(np);

	// A child that is no PHY becomes a plain device; a disabled node is no bus.
	fake_bus c;
	ASSERT_TRUE(c.make("of-switch") != nullptr);
	np = of_find_node_by_path("/mdio-switch");
	EXPECT_EQ(__of_mdiobus_register(c.bus, np, nullptr), 0);
	ASSERT_TRUE(c.bus->mdio_map[16] != nullptr);
	EXPECT_FALSE(c.bus->mdio_map[16]->flags & MDIO_DEVICE_FLAG_PHY);
	EXPECT_TRUE(of_phy_find_device(c.bus->mdio_map[16]->dev.of_node) == nullptr);
	of_node_put(np);
	fake_bus d;
	ASSERT_TRUE(d.make("of-off") != nullptr);
	np = of_find_node_by_path("/mdio-off");
	EXPECT_EQ(__of_mdiobus_register(d.bus, np, nullptr), -ENODEV);
	of_node_put(np);
}
