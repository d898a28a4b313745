// A node's network properties, on a node built for each case: the PHY
// mode by either property name and any letter case, and the station
// address from the first usable property, else from the node's device.
#include "../base/dm_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/of_net.h>
#include <ovrin/platform_device.h>
#include <ovrin/string.h>

namespace {

// A detached node with up to three properties.
struct net_node {
	struct device_node np {};
	struct property props[3]{};
	unsigned int n = 0;

	net_node() { np.name = np.full_name = "ethernet"; }
	net_node &add(const char *name, const void *value, int length)
	{
		struct property *pp = &props[n++];
		pp->name = const_cast<char *>(name);
		pp->value = const_cast<void *>(value);
		pp->length = length;
		pp->next = np.properties;
		np.properties = pp;
		return *this;
	}
	net_node &add_string(const char *name, const char *value) { return add(name, value, int(strlen(value) + 1)); }
};

} // namespace

OVTEST(of_net, phy_modes_by_name)
{
	struct {
		const char *name;
		const char *phy_mode;
		const char *connection_type;
		int result;
		phy_interface_t mode;
	} const cases[] = {
		{"upper case", "RGMII-ID", nullptr, 0, PHY_INTERFACE_MODE_RGMII_ID},
		{"empty name: not available", "", nullptr, 0, PHY_INTERFACE_MODE_NA},
		{"last in the table", "10gbase-kr", nullptr, 0, PHY_INTERFACE_MODE_10GKR},
		{"a prefix of a name", "rgmii-i", nullptr, -ENODEV, PHY_INTERFACE_MODE_NA},
		{"unknown", "gmii2", nullptr, -ENODEV, PHY_INTERFACE_MODE_NA},
		{"the older property", nullptr, "Sgmii", 0, PHY_INTERFACE_MODE_SGMII},
		{"phy-mode first", "mii", "rmii", 0, PHY_INTERFACE_MODE_MII},
		{"neither", nullptr, nullptr, -EINVAL, PHY_INTERFACE_MODE_NA},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		net_node node;
		if (c.phy_mode)
			node.add_string("phy-mode", c.phy_mode);
		if (c.connection_type)
			node.add_string("phy-connection-type", c.connection_type);
		phy_interface_t mode = PHY_INTERFACE_MODE_XAUI;
		EXPECT_EQ(of_get_phy_mode(&node.np, &mode), c.result);
		EXPECT_EQ(mode, c.mode);
	}
	t->context = nullptr;

	// A string that does not end inside its property is no name.
	static const char unterminated[] = {'m', 'i', 'i'};
	net_node node;
	node.add("phy-mode", unterminated, 3);
	phy_interface_t mode;
	// The second property's missing is the answer.
	EXPECT_EQ(of_get_phy_mode(&node.np, &mode), -EINVAL);
	EXPECT_EQ(mode, PHY_INTERFACE_MODE_NA);
}

OVTEST(of_net, mac_address_properties)
{
	static const u8 good[6] = {0x00, 0x50, 0x43, 0x01, 0x02, 0x03};
	static const u8 other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	static const u8 zero[6] = {};
	static const u8 multicast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	static const u8 eight[8] = {0x00, 0x50, 0x43, 0x01, 0x02, 0x03, 0x04, 0x05};

	struct prop {
		const char *name;
		const u8 *value;
		int length;
	};
	struct {
		const char *name;
		prop props[3];
		const u8 *expect;
	} const cases[] = {
		{"mac-address", {{"mac-address", good, 6}, {"local-mac-address", other, 6}}, good},
		{"zero skipped", {{"mac-address", zero, 6}, {"local-mac-address", other, 6}}, other},
		{"multicast skipped", {{"mac-address", multicast, 6}, {"address", good, 6}}, good},
		{"eight bytes ignored", {{"mac-address", eight, 8}, {"address", other, 6}}, other},
		{"five bytes ignored", {{"local-mac-address", good, 5}, {"address", other, 6}}, other},
		{"order, not position", {{"address", other, 6}, {"local-mac-address", good, 6}}, good},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		net_node node;
		for (const prop &p : c.props)
			if (p.name)
				node.add(p.name, p.value, p.length);
		const void *mac = of_get_mac_address(&node.np);
		ASSERT_TRUE(!IS_ERR(mac));
		EXPECT_TRUE(mac == c.expect);
	}
	t->context = nullptr;

	// Nothing usable and no device for the node.
	net_node bare;
	bare.add("mac-address", zero, 6);
	EXPECT_EQ(PTR_ERR(of_get_mac_address(&bare.np)), -ENODEV);
}

OVTEST(of_net, mac_address_from_the_device_without_a_cell)
{
	// The node's platform device has no NVMEM cell: the helper's error,
	// and the device's reference is given back.
	dmtest::ready();
	net_node node;
	struct platform_device *pdev = platform_device_alloc("of-net-test", -1);
	ASSERT_NE(pdev, nullptr);
	ASSERT_EQ(platform_device_add(pdev), 0);
	// Bound to the node only for the look-up: the node has no directory.
	pdev->dev.of_node = &node.np;
	const unsigned int refs = kref_read(&pdev->dev.kobj.kref);
	EXPECT_EQ(PTR_ERR(of_get_mac_address(&node.np)), -ENOENT);
	EXPECT_EQ(kref_read(&pdev->dev.kobj.kref), refs);
	pdev->dev.of_node = nullptr;
	platform_device_unregister(pdev);
}
