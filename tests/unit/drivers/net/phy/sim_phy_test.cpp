// The simulated board's PHY through the test bus driver over the SMI
// register: the bus and PHY from the board's tree, a netsim device
// connected through its port's "phy-handle", the link coming up once, a
// cable pulled and put back at run time through the test register.
#include "phy_fixture.h"
#include "../../of/of_test.h"
#include "../../../kernel/deferred.h"
#include "../../../kernel/time/pass_time.h"

#include <ovrin/net_namespace.h>
#include <ovrin/of.h>
#include <ovrin/of_mdio.h>
#include <tests/fixtures/mdio/smi_mdio.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

constexpr unsigned long TEST_CONTROL = 0xf1020f04;
constexpr u32 TARGET_PHY_LINK = 3u << 24;

void cable(bool in)
{
	*reinterpret_cast<volatile u32 *>(TEST_CONTROL) = TARGET_PHY_LINK | (in ? 1 : 0);
}

unsigned int adjusts;
void count(struct net_device *)
{
	adjusts++;
}

unsigned long ticks_until_carrier(struct net_device *dev, bool on, unsigned long limit)
{
	for (unsigned long n = 1; n <= limit; n++) {
		time_test::pass_jiffies(1);
		rcu_test::run_workers();
		if (netif_carrier_ok(dev) == on)
			return n;
	}
	return limit + 1;
}

// Simulated time goes by (each transfer waits out the unit's busy bit)
// until the PHY has negotiated; false when it never does.
bool wait_negotiated(struct mii_bus *bus)
{
	for (unsigned int i = 0; i < 100000; i++) {
		int v = mdiobus_read(bus, 8, MII_BMSR);
		if (v >= 0 && (v & BMSR_ANEGCOMPLETE))
			return true;
	}
	return false;
}

} // namespace

OVTEST(sim_phy, link_followed_in_simulated_time)
{
	// The register is the simulator's.
	if (ovtest_platform_on_qemu())
		return;
	phytest::ready();
	oftest::live_tree(oftest::sim_dtb().begin);
	struct device_node *mdio_np = of_find_compatible_node(nullptr, nullptr, "marvell,orion-mdio");
	ASSERT_TRUE(mdio_np != nullptr);
	cable(true);
	struct mii_bus *bus =
		smi_mdio::create(reinterpret_cast<void __iomem *>(smi_mdio::SMI_PHYS), mdio_np, nullptr, "smi-sim");
	ASSERT_TRUE(!IS_ERR(bus));
	struct phy_device *phy = mdiobus_get_phy(bus, 8);
	ASSERT_TRUE(phy != nullptr);
	EXPECT_EQ(phy->phy_id, 0x00504c21u);
	EXPECT_TRUE(phy->drv == nullptr);
	EXPECT_EQ(mdiobus_read(bus, 9, MII_PHYSID1), 0xffff);

	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	struct device_node *port = of_find_node_by_name(nullptr, "ethernet0-port");
	ASSERT_TRUE(port != nullptr);
	struct device_node *phy_np = of_parse_phandle(port, "phy-handle", 0);
	adjusts = 0;
	EXPECT_EQ(of_phy_connect(dev, phy_np, count, 0, PHY_INTERFACE_MODE_GMII), phy);
	EXPECT_TRUE(phy_driver_is_genphy(phy));
	EXPECT_EQ(phy->mdio.dev.of_node, phy_np);

	// Started: negotiation done in the simulator's time, the link up once,
	// at 1000 full, the carrier on.
	phy_start(phy);
	rcu_test::run_workers();
	ASSERT_TRUE(wait_negotiated(bus));
	EXPECT_TRUE(ticks_until_carrier(dev, true, 2 * PHY_STATE_TIME) <= 2 * PHY_STATE_TIME);
	EXPECT_EQ(phy->state, PHY_RUNNING);
	EXPECT_EQ(phy->speed, 1000);
	EXPECT_EQ(phy->duplex, DUPLEX_FULL);
	unsigned int after_up = adjusts;
	ticks_until_carrier(dev, false, PHY_STATE_TIME * 2);
	EXPECT_EQ(adjusts, after_up);

	// The cable is pulled: seen within a poll.
	cable(false);
	EXPECT_TRUE(ticks_until_carrier(dev, false, 2 * PHY_STATE_TIME) <= PHY_STATE_TIME + PHY_STATE_TIME / 8);
	EXPECT_EQ(phy->state, PHY_NOLINK);
	// Back in: up again once negotiation is through.
	cable(true);
	ASSERT_TRUE(wait_negotiated(bus));
	EXPECT_TRUE(ticks_until_carrier(dev, true, 2 * PHY_STATE_TIME) <= PHY_STATE_TIME + PHY_STATE_TIME / 8);

	phy_disconnect(phy);
	EXPECT_FALSE(netif_carrier_ok(dev) && phy->attached_dev);
	netsim::destroy(dev);
	smi_mdio::destroy(bus);
	of_node_put(phy_np);
	of_node_put(port);
	of_node_put(mdio_np);
	cable(true);
}
