// The device_ calls of the property interface over of-fwnode.dts: the walk
// of a device's children through its device-tree node and then its
// secondary software node (and nothing for a device without a tree node),
// properties the secondary supplies, match data through the node, the
// network helpers, and what the node says of DMA.
#include "dm_fixture.h"
#include "../of/of_test.h"

#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/of_device.h>
#include <ovrin/phy.h>
#include <ovrin/property.h>
#include <ovrin/string.h>

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

constexpr u32 pair[] = {0x11223344, 0x55667788};
const struct property_entry extra_props[] = {
	{.name = "pair", .length = sizeof pair, .is_inline = false, .type = DEV_PROP_U32, .pointer = pair},
	{},
};

// A software node with two children, registered for one case.
constexpr struct software_node extra_nodes[4] = {
	{.name = "extra", .parent = nullptr, .properties = extra_props},
	{.name = "gamma", .parent = &extra_nodes[0], .properties = nullptr},
	{.name = "delta", .parent = &extra_nodes[0], .properties = nullptr},
	{},
};

struct extra {
	int registered;
	extra()
	{
		dmtest::ready();
		if (!kernel_kobj)
			kernel_kobj = kobject_create_and_add("kernel", nullptr);
		software_node_init();
		registered = software_node_register_nodes(extra_nodes);
	}
	~extra()
	{
		if (!registered)
			software_node_unregister_nodes(extra_nodes);
	}
	extra(const extra &) = delete;
	extra &operator=(const extra &) = delete;
	struct fwnode_handle *fwnode() { return software_node_fwnode(&extra_nodes[0]); }
};

// The names device_get_next_child_node gives, at most max of them (a walk
// that starts again would never end).
int child_names(const struct device *dev, const char **names, int max)
{
	int n = 0;
	struct fwnode_handle *child = device_get_next_child_node(dev, nullptr);
	for (; child && n < max; child = device_get_next_child_node(dev, child))
		names[n++] = fwnode_get_name(child);
	fwnode_handle_put(child);
	return n;
}

} // namespace

OVTEST(device_property, children_of_the_tree_node_then_of_the_secondary)
{
	ASSERT_TRUE(oftest::live_tree(oftest::fwnode_dtb().begin) != nullptr);
	extra sw;
	ASSERT_EQ(sw.registered, 0);
	struct device_node *board = node("/board");
	ASSERT_TRUE(board != nullptr);
	board->fwnode.secondary = sw.fwnode();

	struct device dev = {};
	dev.of_node = board;
	const char *names[8] = {};
	// The disabled child is left out; the secondary's follow the tree's.
	ASSERT_EQ(child_names(&dev, names, 8), 4);
	static const char *const expected[] = {"alpha", "beta", "gamma", "delta"};
	for (int i = 0; i < 4; i++)
		EXPECT_STREQ(names[i], expected[i]);
	EXPECT_EQ(device_get_child_node_count(&dev), 4u);
	// By name: the tree node's own available children only.
	EXPECT_TRUE(device_get_named_child_node(&dev, "beta") == of_node_to_fwnode(node("/board/beta")));
	EXPECT_TRUE(device_get_named_child_node(&dev, "off") == nullptr);
	EXPECT_TRUE(device_get_named_child_node(&dev, "gamma") == nullptr);

	// A property the tree node lacks comes from the secondary; one it has
	// does not go there.
	u32 v[3] = {};
	EXPECT_EQ(device_property_read_u32_array(&dev, "pair", v, 2), 0);
	EXPECT_EQ(v[1], 0x55667788u);
	EXPECT_EQ(device_property_read_u32_array(&dev, "cells", nullptr, 0), 3);
	EXPECT_EQ(device_property_read_u32_array(&dev, "cells", v, 3), 0);
	EXPECT_EQ(v[2], 9u);
	EXPECT_EQ(device_property_read_u32_array(&dev, "cells", v, 4), -EOVERFLOW);
	EXPECT_EQ(device_property_read_u32_array(&dev, "nosuch", v, 1), -EINVAL);

	// Without a tree node the device's own handle is not walked, though
	// it answers by name.
	struct device bare = {};
	bare.fwnode = sw.fwnode();
	EXPECT_EQ(device_get_child_node_count(&bare), 0u);
	EXPECT_TRUE(device_get_next_child_node(&bare, nullptr) == nullptr);
	struct fwnode_handle *gamma = device_get_named_child_node(&bare, "gamma");
	ASSERT_TRUE(gamma != nullptr);
	EXPECT_STREQ(fwnode_get_name(gamma), "gamma");
	fwnode_handle_put(gamma);

	board->fwnode.secondary = nullptr;
}

OVTEST(device_property, match_data_network_helpers_and_dma)
{
	ASSERT_TRUE(oftest::live_tree(oftest::fwnode_dtb().begin) != nullptr);
	static const int board_data = 1;
	static const struct of_device_id ids[] = {
		{.name = {}, .type = {}, .compatible = "ovtest,other", .data = nullptr},
		{.name = {}, .type = {}, .compatible = "ovtest,board", .data = &board_data},
		{},
	};
	struct device_driver drv = {};
	drv.of_match_table = ids;

	struct device dev = {};
	dev.of_node = node("/board");
	ASSERT_TRUE(dev.of_node != nullptr);
	EXPECT_TRUE(device_get_match_data(&dev) == nullptr); // not bound
	dev.driver = &drv;
	EXPECT_TRUE(device_get_match_data(&dev) == &board_data);
	struct device props = {};
	props.of_node = node("/props");
	props.driver = &drv;
	EXPECT_TRUE(device_get_match_data(&props) == nullptr);
	struct device none = {};
	none.driver = &drv;
	EXPECT_TRUE(device_get_match_data(&none) == nullptr);

	// The network helpers read the device's node: the multicast
	// "mac-address" gives way to "local-mac-address".
	EXPECT_EQ(device_get_phy_mode(&dev), PHY_INTERFACE_MODE_RMII);
	char mac[6] = {};
	EXPECT_TRUE(device_get_mac_address(&dev, mac, 6) == mac);
	EXPECT_EQ(memcmp(mac, "\x00\x50\x43\x11\x22\x33", 6), 0);
	EXPECT_EQ(device_get_phy_mode(&none), -EINVAL);
	EXPECT_TRUE(device_get_mac_address(&none, mac, 6) == nullptr);

	// DMA: only a tree node answers, coherent when it (or a DMA parent)
	// says so.
	static const struct {
		const char *what;
		const struct device *dev;
		bool supported;
		enum dev_dma_attr attr;
	} rows[] = {
		{"no tree node", &none, false, DEV_DMA_NOT_SUPPORTED},
		{"a node that says nothing", &props, true, DEV_DMA_NON_COHERENT},
		{"a coherent node", &dev, true, DEV_DMA_COHERENT},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		EXPECT_EQ(device_dma_supported(r.dev), r.supported);
		EXPECT_EQ(device_get_dma_attr(r.dev), r.attr);
	}
	t->context = nullptr;
}
