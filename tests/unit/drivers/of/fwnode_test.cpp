// Firmware-node properties over of-fwnode.dts: reader errors through the
// generic interface, the secondary node consulted only on -EINVAL, PHY
// modes and MAC addresses, references with arguments, the supplier
// bindings, the port/endpoint graph, and names and parents as "%pfw" and
// "%pOF" print them.
#include "ovtest.h"

#include "of_test.h"

#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/of_graph.h>
#include <ovrin/phy.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "../../../../drivers/of/of_private.h"

using namespace oftest;

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

struct fwnode_handle *fw(const char *path)
{
	return of_node_to_fwnode(node(path));
}

// A second kind of firmware node with one integer property, "fallback",
// that counts how often it is asked.
struct fake_node {
	struct fwnode_handle handle;
	int reads;
};

int fake_read_int_array(const struct fwnode_handle *fwnode, const char *propname, unsigned int, void *val, size_t nval)
{
	container_of(fwnode, struct fake_node, handle)->reads++;
	if (strcmp(propname, "fallback"))
		return -EINVAL;
	if (!val)
		return 1;
	if (nval != 1)
		return -EOVERFLOW;
	*static_cast<u32 *>(val) = 42;
	return 0;
}

bool fake_present(const struct fwnode_handle *, const char *propname)
{
	return !strcmp(propname, "fallback");
}

const struct fwnode_operations fake_ops = {
	.property_present = fake_present,
	.property_read_int_array = fake_read_int_array,
};
const struct fwnode_operations no_ops = {};

} // namespace

OVTEST(of_fwnode, reader_errors)
{
	ASSERT_TRUE(live_tree(fwnode_dtb().begin) != nullptr);
	const struct fwnode_handle *props = fw("/props");
	ASSERT_TRUE(props != nullptr);
	u32 v[4] = {};
	const char *s = nullptr;

	static const struct {
		const char *name;
		int (*read)(const struct fwnode_handle *f, u32 *v, const char **s);
		int result;
	} cases[] = {
		{"absent",
		 [](const struct fwnode_handle *f, u32 *v, const char **) {
			 return fwnode_property_read_u32_array(f, "nosuch", v, 1);
		 },
		 -EINVAL},
		{"more than it holds",
		 [](const struct fwnode_handle *f, u32 *v, const char **) {
			 return fwnode_property_read_u32_array(f, "u32s", v, 4);
		 },
		 -EOVERFLOW},
		{"all it holds",
		 [](const struct fwnode_handle *f, u32 *v, const char **) {
			 return fwnode_property_read_u32_array(f, "u32s", v, 3);
		 },
		 0},
		{"count",
		 [](const struct fwnode_handle *f, u32 *, const char **) {
			 return fwnode_property_count_u32(f, "u32s");
		 },
		 3},
		{"count of a length not a multiple",
		 [](const struct fwnode_handle *f, u32 *, const char **) {
			 return fwnode_property_count_u32(f, "odd");
		 },
		 -EINVAL},
		{"bytes",
		 [](const struct fwnode_handle *f, u32 *v, const char **) {
			 return fwnode_property_read_u8_array(f, "odd", reinterpret_cast<u8 *>(v), 3);
		 },
		 0},
		{"strings of an empty property",
		 [](const struct fwnode_handle *f, u32 *, const char **) {
			 return fwnode_property_count_strings(f, "empty");
		 },
		 -ENODATA},
		{"match in an empty property",
		 [](const struct fwnode_handle *f, u32 *, const char **) {
			 return fwnode_property_match_string(f, "empty", "alpha");
		 },
		 -ENODATA},
		{"match",
		 [](const struct fwnode_handle *f, u32 *, const char **) {
			 return fwnode_property_match_string(f, "strings", "gamma");
		 },
		 2},
		{"no match",
		 [](const struct fwnode_handle *f, u32 *, const char **) {
			 return fwnode_property_match_string(f, "strings", "gam");
		 },
		 -ENODATA},
		{"match in a list whose last string has no NUL",
		 [](const struct fwnode_handle *f, u32 *, const char **) {
			 return fwnode_property_match_string(f, "unterminated", "b");
		 },
		 -EILSEQ},
		{"first string only",
		 [](const struct fwnode_handle *f, u32 *, const char **s) {
			 return fwnode_property_read_string(f, "strings", s);
		 },
		 0},
		{"a string without its NUL",
		 [](const struct fwnode_handle *f, u32 *, const char **) {
			 const char *two[2];
			 return fwnode_property_read_string_array(f, "no-nul", two, 2);
		 },
		 -EILSEQ},
		{"no node",
		 [](const struct fwnode_handle *, u32 *v, const char **) {
			 return fwnode_property_read_u32_array(nullptr, "u32s", v, 1);
		 },
		 -EINVAL},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		EXPECT_EQ(c.read(props, v, &s), c.result);
	}
	t->context = nullptr;
	EXPECT_STREQ(s, "alpha");

	// The raw sized lookup, with its errors as pointers.
	size_t len = 0;
	struct device_node *np = node("/props");
	EXPECT_TRUE(of_find_property_value_of_size(np, "u32s", 12, 0, &len) != nullptr && len == 12);
	EXPECT_EQ(PTR_ERR(of_find_property_value_of_size(np, "u32s", 4, 8, &len)), -EOVERFLOW);
	EXPECT_EQ(PTR_ERR(of_find_property_value_of_size(np, "u32s", 13, 0, &len)), -EOVERFLOW);
	EXPECT_EQ(PTR_ERR(of_find_property_value_of_size(np, "nosuch", 1, 0, &len)), -EINVAL);
	struct property none = {const_cast<char *>("valueless"), 0, nullptr, nullptr};
	struct device_node bare = {};
	bare.properties = &none;
	EXPECT_EQ(PTR_ERR(of_find_property_value_of_size(&bare, "valueless", 0, 0, &len)), -ENODATA);
}

OVTEST(of_fwnode, secondary_is_asked_only_when_the_primary_lacks_the_property)
{
	ASSERT_TRUE(live_tree(fwnode_dtb().begin) != nullptr);
	struct fwnode_handle *props = fw("/props");
	struct fake_node second = {};
	second.handle.ops = &fake_ops;
	props->secondary = &second.handle;
	u32 v = 0;

	static const struct {
		const char *name;
		const char *prop;
		int result;
		u32 value;
		int reads; // of the secondary
	} cases[] = {
		{"absent from the tree", "fallback", 0, 42, 1},
		{"too short in the tree", "odd", -EOVERFLOW, 0, 0},
		{"in the tree", "u32s", 0, 1, 0},
		{"absent from both", "nosuch", -EINVAL, 0, 1},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		second.reads = 0;
		v = 0;
		EXPECT_EQ(fwnode_property_read_u32(props, c.prop, &v), c.result);
		EXPECT_EQ(v, c.value);
		EXPECT_EQ(second.reads, c.reads);
	}
	t->context = nullptr;
	EXPECT_TRUE(fwnode_property_present(props, "fallback"));
	EXPECT_TRUE(fwnode_property_present(props, "strings"));
	EXPECT_FALSE(fwnode_property_present(props, "nosuch"));
	// A secondary without a string reader answers -ENXIO.
	const char *s;
	EXPECT_EQ(fwnode_property_read_string(props, "nosuch", &s), -ENXIO);

	// An error pointer is no secondary.
	props->secondary = static_cast<struct fwnode_handle *>(ERR_PTR(-ENODEV));
	EXPECT_EQ(fwnode_property_read_u32(props, "fallback", &v), -EINVAL);
	EXPECT_FALSE(fwnode_property_present(props, "fallback"));
	props->secondary = nullptr;

	// A primary without the reader: -ENXIO, and the secondary is not asked.
	struct fwnode_handle primary = {};
	primary.ops = &no_ops;
	primary.secondary = &second.handle;
	second.reads = 0;
	EXPECT_EQ(fwnode_property_read_u32(&primary, "fallback", &v), -ENXIO);
	EXPECT_EQ(second.reads, 0);
	EXPECT_TRUE(fwnode_property_present(&primary, "fallback"));
	EXPECT_TRUE(fwnode_get_parent(&primary) == nullptr);
	EXPECT_FALSE(fwnode_device_is_available(&primary));
	EXPECT_EQ(fwnode_handle_get(&primary), &primary);
}

OVTEST(of_fwnode, phy_modes_and_mac_addresses)
{
	ASSERT_TRUE(live_tree(fwnode_dtb().begin) != nullptr);

	static const struct {
		const char *path;
		int mode;
	} modes[] = {
		{"/phy/empty", PHY_INTERFACE_MODE_NA},
		{"/phy/upper", PHY_INTERFACE_MODE_RGMII_ID},
		{"/phy/unknown", -ENODEV},
		{"/phy/connection", PHY_INTERFACE_MODE_RMII},
		{"/phy/both", PHY_INTERFACE_MODE_SGMII},
		{"/phy/none", -EINVAL},
	};
	for (const auto &c : modes) {
		t->context = c.path;
		EXPECT_EQ(fwnode_get_phy_mode(fw(c.path)), c.mode);
	}
	t->context = nullptr;
	EXPECT_STREQ(phy_modes(PHY_INTERFACE_MODE_10GKR), "10gbase-kr");
	EXPECT_STREQ(phy_modes(PHY_INTERFACE_MODE_MAX), "unknown");

	static const struct {
		const char *path;
		int alen;
		u8 mac[6]; // all zero: none accepted
	} macs[] = {
		{"/mac/multicast", 6, {0x00, 0x50, 0x43, 0x01, 0x02, 0x03}},
		{"/mac/zero", 6, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},
		{"/mac/short", 6, {}},
		// Read as exactly six bytes: a longer property gives its first six.
		{"/mac/long", 6, {0x00, 0x50, 0x43, 0x01, 0x02, 0x03}},
		{"/mac/good", 6, {0x00, 0x50, 0x43, 0xaa, 0xbb, 0xcc}},
		{"/mac/good", 5, {}},
	};
	for (const auto &c : macs) {
		t->context = c.path;
		char addr[8] = {};
		void *got = fwnode_get_mac_address(fw(c.path), addr, c.alen);
		static const u8 none[6] = {};
		if (!memcmp(c.mac, none, 6)) {
			EXPECT_TRUE(got == nullptr);
			continue;
		}
		EXPECT_EQ(got, static_cast<void *>(addr));
		EXPECT_EQ(memcmp(addr, c.mac, 6), 0);
	}
	t->context = nullptr;
}

OVTEST(of_fwnode, references_and_suppliers)
{
	ASSERT_TRUE(live_tree(fwnode_dtb().begin) != nullptr);
	const struct fwnode_handle *consumer = fw("/consumer");
	struct fwnode_reference_args args;

	memset(&args, 0xa5, sizeof(args));
	ASSERT_EQ(fwnode_property_get_reference_args(consumer, "clocks", "#clock-cells", 0, 1, &args), 0);
	EXPECT_EQ(args.fwnode, fw("/clock-controller"));
	EXPECT_EQ(args.nargs, 3u);
	EXPECT_EQ(args.args[0], 4ull);
	EXPECT_EQ(args.args[2], 6ull);
	for (int i = 3; i < NR_FWNODE_REFERENCE_ARGS; i++)
		EXPECT_EQ(args.args[i], 0ull);
	EXPECT_EQ(fwnode_property_get_reference_args(consumer, "clocks", "#clock-cells", 0, 2, &args), -ENOENT);
	EXPECT_EQ(fwnode_property_get_reference_args(consumer, "reset-gpios", nullptr, 2, 0, &args), 0);
	EXPECT_EQ(args.fwnode, fw("/gpio-controller"));
	EXPECT_EQ(args.args[0], 7ull);
	EXPECT_EQ(fwnode_property_get_reference_args(consumer, "reset-gpios", nullptr, 2, 0, nullptr), 0);
	EXPECT_EQ(fwnode_find_reference(consumer, "pinctrl-0", 0), fw("/gpio-controller"));
	EXPECT_EQ(PTR_ERR(fwnode_find_reference(consumer, "nosuch", 0)), -ENOENT);

	struct device_node *np = node("/consumer");
	static const struct {
		const char *prop;
		int index;
		const char *supplier; // null: none
	} suppliers[] = {
		{"clocks", 0, "/clock-controller"},
		{"clocks", 1, "/clock-controller"},
		{"clocks", 2, nullptr},
		{"vcc-supply", 0, "/regulator"},
		{"-supply", 0, nullptr},
		{"reset-gpios", 0, "/gpio-controller"},
		{"enable-gpio", 0, "/gpio-controller"},
		{"vendor,nr-gpios", 0, nullptr},
		{"pinctrl-0", 0, "/gpio-controller"},
		{"pinctrl-9", 0, nullptr},
		{"interrupt-parent", 0, "/clock-controller"},
		{"iommu-map", 0, "/regulator"},
		{"iommu-map", 1, "/clock-controller"},
		{"iommu-map", 2, nullptr},
		{"name", 0, nullptr},
	};
	for (const auto &c : suppliers) {
		t->context = c.prop;
		EXPECT_EQ(of_supplier_of(np, c.prop, c.index), c.supplier ? node(c.supplier) : nullptr);
	}
	t->context = nullptr;
}

OVTEST(of_fwnode, graph)
{
	ASSERT_TRUE(live_tree(fwnode_dtb().begin) != nullptr);
	struct device_node *camera = node("/camera");
	struct device_node *receiver = node("/receiver");
	struct device_node *cam0 = node("/camera/ports/port@0/endpoint");
	struct device_node *cam1_3 = node("/camera/ports/port@1/endpoint@3");
	ASSERT_TRUE(camera && receiver && cam0 && cam1_3);

	EXPECT_TRUE(of_graph_is_present(camera));
	EXPECT_TRUE(of_graph_is_present(receiver));
	EXPECT_FALSE(of_graph_is_present(node("/props")));
	EXPECT_EQ(of_graph_get_endpoint_count(camera), 4);

	// Across ports, in tree order.
	static const char *const walk[] = {"endpoint", "endpoint@1", "endpoint@3", "endpoint@5"};
	struct device_node *ep = nullptr;
	for (const char *name : walk) {
		ep = of_graph_get_next_endpoint(camera, ep);
		ASSERT_TRUE(ep != nullptr);
		EXPECT_STREQ(ep->full_name, name);
	}
	EXPECT_TRUE(of_graph_get_next_endpoint(camera, ep) == nullptr);

	struct of_endpoint oep;
	EXPECT_EQ(of_graph_parse_endpoint(cam1_3, &oep), 0);
	EXPECT_EQ(oep.port, 1u);
	EXPECT_EQ(oep.id, 3u);
	EXPECT_EQ(oep.local_node, cam1_3);
	EXPECT_EQ(of_graph_get_port_by_id(camera, 1), node("/camera/ports/port@1"));
	EXPECT_TRUE(of_graph_get_port_by_id(camera, 2) == nullptr);
	EXPECT_EQ(of_graph_get_endpoint_by_regs(camera, 1, -1), node("/camera/ports/port@1/endpoint@1"));
	EXPECT_EQ(of_graph_get_endpoint_by_regs(camera, -1, 5), node("/camera/ports/port@1/endpoint@5"));
	EXPECT_EQ(of_graph_get_port_parent(cam1_3), camera); // past "ports"
	EXPECT_EQ(of_graph_get_remote_port_parent(cam0), receiver);
	EXPECT_EQ(of_graph_get_remote_port(cam0), node("/receiver/port"));
	EXPECT_EQ(of_graph_get_remote_node(camera, 0, 0), receiver);
	EXPECT_TRUE(of_graph_get_remote_node(camera, 1, 3) == nullptr); // the sink is disabled
	EXPECT_TRUE(of_graph_get_remote_node(camera, 2, 0) == nullptr);
	ovtest_capture_start();
	EXPECT_TRUE(of_graph_get_next_endpoint(node("/props"), nullptr) == nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: graph: no port node found in /props\n");

	// The same graph through the firmware-node interface.
	struct fwnode_handle *cam = of_node_to_fwnode(camera);
	struct fwnode_endpoint fep;
	EXPECT_EQ(fwnode_graph_parse_endpoint(of_node_to_fwnode(cam1_3), &fep), 0);
	EXPECT_EQ(fep.port, 1u);
	EXPECT_EQ(fep.id, 3u);
	EXPECT_EQ(fwnode_graph_get_remote_port_parent(of_node_to_fwnode(cam0)), of_node_to_fwnode(receiver));
	EXPECT_EQ(fwnode_graph_get_port_parent(of_node_to_fwnode(cam1_3)), cam);
	EXPECT_EQ(fwnode_graph_get_remote_node(cam, 0, 0), of_node_to_fwnode(receiver));
	EXPECT_TRUE(fwnode_graph_get_remote_node(cam, 1, 3) == nullptr);

	// Port 1 has endpoints 1, 3 (to the disabled sink) and 5.
	static const struct {
		u32 id;
		unsigned long flags;
		const char *found; // null: none
	} by_id[] = {
		{1, 0, "endpoint@1"},
		{2, 0, nullptr},
		{2, FWNODE_GRAPH_ENDPOINT_NEXT, "endpoint@5"},
		{2, FWNODE_GRAPH_ENDPOINT_NEXT | FWNODE_GRAPH_DEVICE_DISABLED, "endpoint@3"},
		{0, FWNODE_GRAPH_ENDPOINT_NEXT, "endpoint@1"},
		{6, FWNODE_GRAPH_ENDPOINT_NEXT, nullptr},
	};
	for (const auto &c : by_id) {
		t->context = c.found ? c.found : "none";
		struct fwnode_handle *found = fwnode_graph_get_endpoint_by_id(cam, 1, c.id, c.flags);
		if (!c.found) {
			EXPECT_TRUE(found == nullptr);
			continue;
		}
		ASSERT_TRUE(found != nullptr);
		EXPECT_STREQ(fwnode_get_name(found), c.found);
	}
	t->context = nullptr;

	// Connections: the graph's available remote devices first.
	struct match_log {
		static void *match(struct fwnode_handle *f, const char *id, void *data)
		{
			auto *seen = static_cast<const char **>(data);
			*seen = fwnode_get_name(f);
			return id && !strcmp(id, "rx") ? f : nullptr;
		}
	};
	const char *seen = nullptr;
	EXPECT_EQ(fwnode_connection_find_match(cam, "rx", &seen, match_log::match), of_node_to_fwnode(receiver));
	EXPECT_TRUE(fwnode_connection_find_match(cam, "other", &seen, match_log::match) == nullptr);
	EXPECT_STREQ(seen, "receiver");
	EXPECT_TRUE(fwnode_connection_find_match(cam, "rx", &seen, nullptr) == nullptr);
}

OVTEST(of_fwnode, names_and_parents_of_nested_nodes)
{
	ASSERT_TRUE(live_tree(fwnode_dtb().begin) != nullptr);
	struct device_node *deep = node("/camera/ports/port@1/endpoint@3");
	struct fwnode_handle *f = of_node_to_fwnode(deep);
	char buf[96];

	snprintf(buf, sizeof(buf), "%pOF|%pfw|%pfwP|%pOFn|%pOFP", deep, f, f, deep, deep);
	EXPECT_STREQ(buf, "/camera/ports/port@1/endpoint@3|/camera/ports/port@1/endpoint@3|endpoint@3|endpoint|"
			  "endpoint@3");
	snprintf(buf, sizeof(buf), "%pOF|%pfw|%pfwP", of_root, of_node_to_fwnode(of_root), of_node_to_fwnode(of_root));
	EXPECT_STREQ(buf, "/||");

	EXPECT_EQ(fwnode_count_parents(f), 4u);
	EXPECT_EQ(fwnode_get_nth_parent(f, 0), f);
	EXPECT_EQ(fwnode_get_nth_parent(f, 2), fw("/camera/ports"));
	EXPECT_EQ(fwnode_get_nth_parent(f, 4), of_node_to_fwnode(of_root));
	EXPECT_TRUE(fwnode_get_nth_parent(f, 5) == nullptr);
	EXPECT_STREQ(fwnode_get_name_prefix(f), "/");
	EXPECT_STREQ(fwnode_get_name_prefix(of_node_to_fwnode(of_root)), "");

	// Children: the disabled sink is never handed out.
	struct fwnode_handle *root = of_node_to_fwnode(of_root), *child;
	int children = 0;
	fwnode_for_each_child_node(root, child) {
		EXPECT_TRUE(strcmp(fwnode_get_name(child), "sink") != 0);
		children++;
	}
	EXPECT_EQ(children, 10);
	EXPECT_TRUE(fwnode_get_named_child_node(root, "sink") == nullptr);
	EXPECT_EQ(fwnode_get_named_child_node(root, "camera"), fw("/camera"));
	EXPECT_EQ(fwnode_get_next_available_child_node(fw("/camera/ports"), nullptr), fw("/camera/ports/port@0"));
	EXPECT_TRUE(fwnode_device_is_available(fw("/receiver")));
	EXPECT_FALSE(fwnode_device_is_available(fw("/sink")));

	// Interrupts only for tree nodes.
	struct fwnode_handle other = {};
	other.ops = &no_ops;
	EXPECT_EQ(fwnode_irq_get(&other, 0), -EINVAL);
	EXPECT_EQ(fwnode_irq_get(nullptr, 0), -EINVAL);
	EXPECT_EQ(fwnode_irq_get(fw("/props"), 0), -EINVAL);
}
