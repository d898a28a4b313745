// Software nodes: their directories and ids under /sys/kernel/software_nodes,
// the refusals of registration and the unwinding of an array, property
// reads through the generic firmware-node calls, deep copies, references
// with arguments, name prefixes and the links to the devices that use them.
#include "dm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/kernfs.h>
#include <ovrin/property.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysfs.h>

using namespace dmtest;

namespace {

struct kobject *swnodes_dir;

void swready()
{
	ready();
	if (!kernel_kobj)
		kernel_kobj = kobject_create_and_add("kernel", nullptr);
	software_node_init();
	swnodes_dir = kernel_kobj;
}

bool listed(const char *path)
{
	char full[96];
	snprintf(full, sizeof full, "software_nodes/%s", path);
	return exists(swnodes_dir, full);
}

constexpr u32 two_u32[] = {0x11223344, 0x55667788};
constexpr u8 four_u8[] = {0x01, 0x02, 0x03, 0x04};
const char *const three_strings[] = {"alpha", "beta", "gamma"};
const char *const two_strings[] = {"one", "two"};

const struct property_entry props[] = {
	{.name = "pair", .length = sizeof two_u32, .is_inline = false, .type = DEV_PROP_U32, .pointer = two_u32},
	{.name = "bytes", .length = sizeof four_u8, .is_inline = false, .type = DEV_PROP_U8, .pointer = four_u8},
	{.name = "names",
	 .length = sizeof three_strings,
	 .is_inline = false,
	 .type = DEV_PROP_STRING,
	 .pointer = three_strings},
	{.name = "two",
	 .length = sizeof two_strings,
	 .is_inline = false,
	 .type = DEV_PROP_STRING,
	 .pointer = two_strings},
	{.name = "flag", .length = 0, .is_inline = true, .type = DEV_PROP_U8, .pointer = nullptr},
	{},
};

// A node of another kind that has no properties of its own.
int no_int_property(const struct fwnode_handle *, const char *, unsigned int, void *, size_t)
{
	return -EINVAL;
}
const struct fwnode_operations other_ops = {.property_read_int_array = no_int_property};

} // namespace

OVTEST(swnode, unnamed_nodes_take_the_lowest_free_id)
{
	swready();
	struct fwnode_handle *a = fwnode_create_software_node(props, nullptr);
	ASSERT_TRUE(!(IS_ERR(a)));
	struct fwnode_handle *b = fwnode_create_software_node(nullptr, nullptr);
	ASSERT_TRUE(!(IS_ERR(b)));
	EXPECT_STREQ(fwnode_get_name(a), "node0");
	EXPECT_STREQ(fwnode_get_name(b), "node1");
	EXPECT_TRUE(listed("node0"));
	EXPECT_TRUE(listed("node1"));

	fwnode_remove_software_node(a);
	EXPECT_FALSE(listed("node0"));
	struct fwnode_handle *c = fwnode_create_software_node(nullptr, nullptr);
	ASSERT_TRUE(!(IS_ERR(c)));
	EXPECT_STREQ(fwnode_get_name(c), "node0");

	// An unnamed child numbers among its parent's children, in the
	// parent's directory.
	struct fwnode_handle *child = fwnode_create_software_node(nullptr, c);
	ASSERT_TRUE(!(IS_ERR(child)));
	EXPECT_TRUE(listed("node0/node0"));
	EXPECT_EQ(fwnode_get_parent(child), c);
	fwnode_handle_put(c);

	// A parent that is not a software node is refused; an error pointer
	// is handed back as it came.
	struct fwnode_handle other = {};
	EXPECT_EQ(PTR_ERR(fwnode_create_software_node(nullptr, &other)), -EINVAL);
	EXPECT_EQ(PTR_ERR(fwnode_create_software_node(nullptr, static_cast<struct fwnode_handle *>(ERR_PTR(-EIO)))),
		  -EIO);

	fwnode_remove_software_node(child);
	fwnode_remove_software_node(c);
	fwnode_remove_software_node(b);
	EXPECT_FALSE(listed("node0"));
	EXPECT_FALSE(listed("node1"));
}

OVTEST(swnode, registration_refusals_and_array_unwinding)
{
	swready();
	static const struct software_node board = {.name = "board"};
	static const struct software_node led = {.name = "led", .parent = &board};

	EXPECT_EQ(software_node_register(&led), -EINVAL); // parent not registered
	ASSERT_EQ(software_node_register(&board), 0);
	EXPECT_EQ(software_node_register(&board), -EEXIST);
	ASSERT_EQ(software_node_register(&led), 0);
	EXPECT_TRUE(listed("board/led"));
	EXPECT_EQ(software_node_find_by_name(&board, "led"), &led);
	fwnode_handle_put(software_node_fwnode(&led)); // the look-up's reference
	EXPECT_EQ(software_node_find_by_name(nullptr, "led"), nullptr);
	software_node_unregister(&led);
	software_node_unregister(&board);
	EXPECT_FALSE(listed("board"));
	EXPECT_EQ(software_node_fwnode(&board), nullptr);

	// An array whose third entry names a parent registered after it
	// fails, and what it had registered goes again.
	static const struct software_node late_parent = {.name = "late"};
	static const struct software_node nodes[] = {
		{.name = "first"},
		{.name = "second"},
		{.name = "orphan", .parent = &late_parent},
		{.name = "never"},
		{},
	};
	EXPECT_EQ(software_node_register_nodes(nodes), -EINVAL);
	for (const char *name : (const char *[]){"first", "second", "orphan", "never"})
		EXPECT_FALSE(listed(name));

	// A group with a node already registered elsewhere: -EEXIST, and the
	// group's own nodes are gone.
	static const struct software_node g1 = {.name = "g1"}, g2 = {.name = "g2"};
	const struct software_node *group[] = {&g1, &g2, &g1, nullptr};
	EXPECT_EQ(software_node_register_node_group(group), -EEXIST);
	EXPECT_EQ(software_node_fwnode(&g1), nullptr);
	EXPECT_EQ(software_node_fwnode(&g2), nullptr);
	EXPECT_EQ(software_node_register_node_group(nullptr), 0);

	const struct software_node *good[] = {&g1, &g2, nullptr};
	ASSERT_EQ(software_node_register_node_group(good), 0);
	EXPECT_TRUE(listed("g1"));
	software_node_unregister_node_group(good);
	EXPECT_FALSE(listed("g2"));
}

OVTEST(swnode, property_reads)
{
	swready();
	struct fwnode_handle *fw = fwnode_create_software_node(props, nullptr);
	ASSERT_TRUE(!(IS_ERR(fw)));
	struct row {
		const char *prop;
		unsigned int elem;
		size_t n;
		bool buffer;
		int result;
	} rows[] = {
		{"pair", 4, 3, true, -EOVERFLOW}, {"pair", 4, 1, true, 0},	   {"pair", 4, 0, false, 2},
		{"pair", 8, 1, true, 0},	  {"pair", 3, 1, true, -ENXIO},	   {"pair", 16, 1, true, -ENXIO},
		{"pair", 0, 0, false, -ENXIO},	  {"absent", 4, 1, true, -EINVAL}, {"absent", 4, 0, false, -EINVAL},
		{"flag", 4, 1, true, -ENODATA},	  {"bytes", 4, 1, true, 0}, // no type check: the bytes as stored
	};
	for (const row &r : rows) {
		u64 buf[2] = {};
		int ret = fw->ops->property_read_int_array(fw, r.prop, r.elem, r.buffer ? buf : nullptr, r.n);
		EXPECT_EQ(ret, r.result);
	}
	u32 v = 0;
	EXPECT_EQ(fwnode_property_read_u32(fw, "pair", &v), 0);
	EXPECT_EQ(v, 0x11223344u);
	EXPECT_EQ(fwnode_property_read_u32(fw, "bytes", &v), 0);
	EXPECT_EQ(v, 0x04030201u);
	EXPECT_TRUE(fwnode_property_present(fw, "flag"));
	EXPECT_FALSE(fwnode_property_present(fw, "fla"));

	const char *s[5] = {};
	EXPECT_EQ(fwnode_property_read_string_array(fw, "names", s, 5), 3);
	EXPECT_STREQ(s[2], "gamma");
	EXPECT_EQ(fwnode_property_read_string_array(fw, "names", s, 1), 1);
	EXPECT_STREQ(s[0], "alpha");
	EXPECT_EQ(fwnode_property_count_strings(fw, "names"), 3);
	EXPECT_EQ(fwnode_property_match_string(fw, "names", "beta"), 1);
	fwnode_remove_software_node(fw);
}

OVTEST(swnode, copies_are_deep_and_inline_when_small)
{
	swready();
	struct property_entry *copy = property_entries_dup(props);
	ASSERT_TRUE(!(IS_ERR_OR_NULL(copy)));
	EXPECT_TRUE(copy[0].is_inline);	 // 8 bytes of u32
	EXPECT_TRUE(copy[3].is_inline);	 // two string pointers
	EXPECT_FALSE(copy[2].is_inline); // three do not fit
	EXPECT_NE(copy[2].pointer, props[2].pointer);
	const char *const *strs = static_cast<const char *const *>(copy[2].pointer);
	EXPECT_NE(strs[0], three_strings[0]);
	EXPECT_STREQ(strs[1], "beta");
	EXPECT_NE(copy[0].name, props[0].name);
	EXPECT_EQ(copy[0].value.u32_data[1], 0x55667788u);
	EXPECT_TRUE(copy[4].is_inline);
	EXPECT_EQ(copy[5].name, nullptr);
	property_entries_free(copy);

	static const struct software_node_ref_args ref = {};
	const struct property_entry bad[][2] = {
		{{.name = "empty", .length = 0, .is_inline = false, .type = DEV_PROP_U32, .pointer = two_u32}, {}},
		{{.name = "ref", .length = 4, .is_inline = true, .type = DEV_PROP_REF, .pointer = &ref}, {}},
	};
	EXPECT_EQ(PTR_ERR(property_entries_dup(bad[0])), -ENODATA);
	EXPECT_EQ(PTR_ERR(property_entries_dup(bad[1])), -EINVAL);
	EXPECT_EQ(property_entries_dup(nullptr), nullptr);
	// A creation whose copy fails registers nothing.
	EXPECT_EQ(PTR_ERR(fwnode_create_software_node(bad[0], nullptr)), -ENODATA);
	EXPECT_FALSE(listed("node0"));
}

OVTEST(swnode, references_with_arguments)
{
	swready();
	static const u32 nine = 9, two = 2;
	static const struct property_entry many_props[] = {
		{.name = "#cells", .length = 4, .is_inline = false, .type = DEV_PROP_U32, .pointer = &nine}, {}};
	static const struct property_entry few_props[] = {
		{.name = "#cells", .length = 4, .is_inline = false, .type = DEV_PROP_U32, .pointer = &two}, {}};
	static const struct software_node target = {.name = "target", .properties = few_props};
	static const struct software_node many = {.name = "many", .properties = many_props};
	static const struct software_node unregistered = {.name = "ghost"};
	static const struct software_node_ref_args refs[] = {
		{.node = &target, .nargs = 1, .args = {7}},
		{.node = &target, .nargs = 2, .args = {5, 6, 99}},
		{.node = &many, .nargs = 0, .args = {}},
		{.node = &unregistered, .nargs = 0, .args = {}},
	};
	static const struct property_entry user_props[] = {
		{.name = "links", .length = sizeof refs, .is_inline = false, .type = DEV_PROP_REF, .pointer = refs},
		{.name = "notref", .length = 4, .is_inline = false, .type = DEV_PROP_U32, .pointer = &two},
		{}};
	static const struct software_node user = {.name = "user", .properties = user_props};
	ASSERT_EQ(software_node_register(&target), 0);
	ASSERT_EQ(software_node_register(&many), 0);
	ASSERT_EQ(software_node_register(&user), 0);
	struct fwnode_handle *fw = software_node_fwnode(&user);

	struct fwnode_reference_args args = {};
	ASSERT_EQ(fwnode_property_get_reference_args(fw, "links", "#cells", 0, 1, &args), 0);
	EXPECT_EQ(args.fwnode, software_node_fwnode(&target));
	EXPECT_EQ(args.nargs, 2u);
	EXPECT_EQ(args.args[0], 5ull);
	EXPECT_EQ(args.args[1], 6ull);
	fwnode_handle_put(args.fwnode);

	struct row {
		const char *prop;
		const char *nargs_prop;
		unsigned int nargs;
		unsigned int index;
		int result;
	} rows[] = {
		{"links", nullptr, 1, 0, 0},	      {"links", nullptr, 9, 0, -EINVAL},
		{"links", "#cells", 0, 2, -EINVAL}, // the target says 9
		{"links", "#cells", 0, 3, -ENOENT}, // not registered
		{"links", "#cells", 0, 4, -ENOENT}, // past the end
		{"links", "#nothing", 0, 0, -EINVAL}, {"notref", nullptr, 0, 0, -EINVAL},
		{"absent", nullptr, 0, 0, -ENOENT},
	};
	for (const row &r : rows)
		EXPECT_EQ(fwnode_property_get_reference_args(fw, r.prop, r.nargs_prop, r.nargs, r.index, nullptr),
			  r.result);
	software_node_unregister(&user);
	software_node_unregister(&many);
	software_node_unregister(&target);
}

OVTEST(swnode, children_names_and_prefixes)
{
	swready();
	static const struct software_node top = {.name = "top"};
	static const struct software_node nodes[] = {
		{.name = "a", .parent = &top},
		{.name = "b", .parent = &top},
		{},
	};
	ASSERT_EQ(software_node_register(&top), 0);
	ASSERT_EQ(software_node_register_nodes(nodes), 0);
	struct fwnode_handle *topfw = software_node_fwnode(&top);
	EXPECT_STREQ(fwnode_get_name_prefix(topfw), "");
	struct fwnode_handle *child = fwnode_get_next_child_node(topfw, nullptr);
	ASSERT_NE(child, nullptr);
	EXPECT_STREQ(fwnode_get_name(child), "a");
	EXPECT_STREQ(fwnode_get_name_prefix(child), "/");
	child = fwnode_get_next_child_node(topfw, child);
	ASSERT_NE(child, nullptr);
	EXPECT_STREQ(fwnode_get_name(child), "b");
	EXPECT_EQ(fwnode_get_next_child_node(topfw, child), nullptr);
	struct fwnode_handle *named = fwnode_get_named_child_node(topfw, "b");
	EXPECT_EQ(named, software_node_fwnode(&nodes[1]));
	fwnode_handle_put(named);
	EXPECT_EQ(fwnode_get_named_child_node(topfw, "c"), nullptr);
	EXPECT_EQ(to_software_node(topfw), &top);
	EXPECT_EQ(to_software_node(nullptr), nullptr);

	// The parent goes first; it stays, listed, until its children go.
	software_node_unregister(&top);
	EXPECT_TRUE(listed("top/a"));
	software_node_unregister_nodes(nodes);
	EXPECT_FALSE(listed("top"));
}

OVTEST(swnode, devices_link_to_their_node)
{
	swready();
	// The device's own node is of another kind; the software node is
	// its secondary.
	struct fwnode_handle primary = {.ops = &other_ops};
	struct fwnode_handle *sw = fwnode_create_software_node(props, nullptr);
	ASSERT_TRUE(!(IS_ERR(sw)));
	primary.secondary = sw;

	struct device *dev = tdevice_new("swdev");
	ASSERT_NE(dev, nullptr);
	dev->fwnode = &primary;
	ASSERT_EQ(device_add(dev), 0);
	EXPECT_TRUE(exists(&dev->kobj, "software_node"));
	EXPECT_TRUE(listed("node0/swdev"));
	u32 v = 0;
	EXPECT_EQ(fwnode_property_read_u32(dev_fwnode(dev), "pair", &v), 0);
	EXPECT_EQ(v, 0x11223344u);
	device_del(dev);
	EXPECT_FALSE(listed("node0/swdev"));
	// The node's removal (the device's properties) has taken it away.
	EXPECT_FALSE(listed("node0"));
	put_device(dev);

	// The second link cannot be made (the name is taken in the node's
	// directory): neither stays, and the removal takes no reference the
	// addition did not.
	sw = fwnode_create_software_node(nullptr, nullptr);
	ASSERT_TRUE(!(IS_ERR(sw)));
	struct kobject *blocker = kobject_create_and_add("x", nullptr);
	ASSERT_NE(blocker, nullptr);
	struct device *dev2 = tdevice_new("swdev2");
	ASSERT_NE(dev2, nullptr);
	struct fwnode_handle primary2 = {.secondary = sw, .ops = &other_ops};
	dev2->fwnode = &primary2;
	struct kernfs_node *dir = node(swnodes_dir, "software_nodes/node0");
	ASSERT_NE(dir, nullptr);
	ASSERT_EQ(sysfs_create_link_sd(dir, blocker, "swdev2"), 0);
	ASSERT_EQ(device_add(dev2), 0);
	EXPECT_FALSE(exists(&dev2->kobj, "software_node"));
	kernfs_remove_by_name(dir, "swdev2");
	fwnode_handle_get(sw); // outlive the device's removal of its properties
	device_del(dev2);
	put_device(dev2);
	EXPECT_TRUE(listed("node0"));
	fwnode_remove_software_node(sw);
	EXPECT_FALSE(listed("node0"));
	kobject_put(blocker);
}

OVTEST(swnode, device_properties_follow_the_device)
{
	swready();
	struct device *dev = tdevice_new("propdev");
	ASSERT_NE(dev, nullptr);
	ASSERT_EQ(device_add_properties(dev, props), 0);
	ASSERT_EQ(device_add(dev), 0);
	u32 v = 0;
	EXPECT_EQ(fwnode_property_read_u32(dev_fwnode(dev), "pair", &v), 0);
	EXPECT_TRUE(listed("node0/propdev"));
	device_del(dev);
	EXPECT_FALSE(listed("node0"));
	put_device(dev);
}
