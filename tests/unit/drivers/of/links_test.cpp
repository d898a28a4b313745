// Device links made from a device-tree node's supplier properties over
// of-links.dts: what each supplier kind comes to (linked, no device,
// refused, or to be tried again) and the add_links result they make, with
// fw_devlink's flags and the descendants' sync-state-only ones, a cycle
// refused only for links that order probing, the links made once a
// missing supplier's device comes; and match data through the node.
#include "ovtest.h"

#include "of_test.h"
#include "../base/dm_fixture.h"
#include "../../kernel/deferred.h"

#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/of_device.h>
#include <ovrin/string.h>

#include "../../../../drivers/of/of_private.h"

using namespace dmtest;

namespace {

struct device_node *dt(const char *path)
{
	return of_find_node_by_path(path);
}

int fw_devlink_option(const char *value)
{
	static char buf[16];
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if (p->early && !strcmp(p->str, "fw_devlink")) {
			strscpy(buf, value, sizeof buf);
			return p->setup_func(buf);
		}
	}
	return -ENOENT;
}

// Puts fw_devlink's flags back however the case ends.
class keep_fw_devlink {
public:
	keep_fw_devlink() : flags_(fw_devlink_get_flags()) {}
	~keep_fw_devlink()
	{
		fw_devlink_option(flags_ == 0				 ? "off"
				  : flags_ == DL_FLAG_AUTOPROBE_CONSUMER ? "on"
				  : flags_ == DL_FLAG_SYNC_STATE_ONLY	 ? "permissive"
									 : "rpm");
	}
	keep_fw_devlink(const keep_fw_devlink &) = delete;
	keep_fw_devlink &operator=(const keep_fw_devlink &) = delete;

private:
	u32 flags_;
};

// A device for the node at path; a supplier's node knows it (as device
// creation makes it know), a consumer's is scanned by the case itself.
struct device *add(const char *name, const char *path, bool supplier)
{
	struct device *dev = tdevice_new(name);
	BUG_ON(!dev);
	dev->of_node = dt(path);
	if (supplier)
		dev->fwnode = &dev->of_node->fwnode;
	BUG_ON(device_add(dev));
	return dev;
}

int add_links(struct device *dev)
{
	return of_fwnode_ops.add_links(&dev->of_node->fwnode, dev);
}

struct device_link *link_between(struct device *con, struct device *sup)
{
	struct device_link *link;
	list_for_each_entry(link, &con->links.suppliers, c_node)
		if (link->supplier == sup)
			return link;
	return nullptr;
}

} // namespace

OVTEST(of_links, supplier_kinds_and_what_they_come_to)
{
	keep_fw_devlink flags;
	ASSERT_TRUE(oftest::live_tree(oftest::links_dtb().begin) != nullptr);
	of_node_set_flag(dt("/early-provider"), OF_POPULATED);
	struct device *sup = add("sup", "/supplier", true);
	struct device *pins = add("pins", "/pin-controller", true);
	struct device *hub = add("hub", "/hub", true);
	struct device *con = add("con", "/consumer", false);
	struct device *waiter = add("waiter", "/waiter", false);
	struct device *cycler = add("cycler", "/cycler", false);
	// The hub already consumes the cycler, whose clock is the hub's child.
	ASSERT_TRUE(device_link_add(hub, cycler, 0) != nullptr);

	static const struct {
		const char *flags;
		struct device **dev;
		int result;
	} rows[] = {
		// The consumer's own suppliers are linked or not there for good;
		// only its child's may still come.
		{"on", &con, -EAGAIN},
		// Its own supplier may still come.
		{"on", &waiter, -ENODEV},
		// Waiting would be a deadlock: refused, nothing to wait for.
		{"on", &cycler, 0},
		// A link that orders no probe may close a loop.
		{"permissive", &cycler, -ENODEV},
	};
	for (const auto &r : rows) {
		t->context = dev_name(*r.dev);
		ASSERT_EQ(fw_devlink_option(r.flags), 0);
		EXPECT_EQ(add_links(*r.dev), r.result);
	}
	t->context = nullptr;

	struct device_link *to_sup = link_between(con, sup), *to_pins = link_between(con, pins);
	ASSERT_TRUE(to_sup != nullptr);
	ASSERT_TRUE(to_pins != nullptr);
	EXPECT_EQ(to_sup->flags, DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_MANAGED);
	EXPECT_STREQ(dev_name(&to_pins->link_dev), "tbus:pins--tbus:con");
	// The early provider, the disabled supply and its own domain: nothing.
	int links = 0;
	struct device_link *link;
	list_for_each_entry(link, &con->links.suppliers, c_node)
		links++;
	EXPECT_EQ(links, 2);
	EXPECT_TRUE(link_between(cycler, hub) == nullptr);
	EXPECT_TRUE(list_empty(&waiter->links.suppliers));

	// The missing supplier comes: the child's link only holds back its
	// sync_state, the waiter's orders probing.
	struct device *later = add("later", "/later-provider", true);
	ASSERT_EQ(fw_devlink_option("on"), 0);
	EXPECT_EQ(add_links(con), 0);
	EXPECT_EQ(add_links(waiter), 0);
	ASSERT_TRUE(link_between(con, later) != nullptr);
	EXPECT_EQ(link_between(con, later)->flags, DL_FLAG_SYNC_STATE_ONLY | DL_FLAG_MANAGED);
	ASSERT_TRUE(link_between(waiter, later) != nullptr);
	EXPECT_EQ(link_between(waiter, later)->flags, DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_MANAGED);

	// Only device-tree handles have suppliers here.
	static const struct fwnode_operations no_ops = {};
	struct fwnode_handle other = {};
	other.ops = &no_ops;
	EXPECT_EQ(of_fwnode_ops.add_links(&other, con), 0);

	struct device *all[] = {cycler, waiter, con, later, hub, pins, sup};
	for (struct device *d : all)
		device_unregister(d);
	rcu_test::run_workers();
	device_link_wait_removal();
}

OVTEST(of_links, ancestors_and_match_data)
{
	ASSERT_TRUE(oftest::live_tree(oftest::links_dtb().begin) != nullptr);
	static const struct {
		const char *ancestor, *child;
		bool is;
	} rows[] = {
		{"/consumer", "/consumer/domain", true}, {"/consumer", "/consumer", true},
		{"/", "/hub/hub-clock", true},		 {"/consumer/domain", "/consumer", false},
		{"/consumer", "/supplier", false},
	};
	for (const auto &r : rows) {
		t->context = r.child;
		EXPECT_EQ(of_is_ancestor_of(dt(r.ancestor), dt(r.child)), r.is);
	}
	t->context = nullptr;
	EXPECT_FALSE(of_is_ancestor_of(dt("/consumer"), nullptr));

	// The bound driver's row for the node gives the data; a node with no
	// row gets none.
	static const int data = 7;
	static const struct of_device_id ids[] = {{.compatible = "ovtest,cycler", .data = &data}, {}};
	static struct tdriver drv;
	tdriver_init(&drv, "m-drv");
	drv.drv.of_match_table = ids;
	ASSERT_EQ(driver_register(&drv.drv), 0);
	struct device *matched = add("match", "/cycler", false);
	struct device *unmatched = add("mother", "/waiter", false);
	ASSERT_TRUE(matched->driver == &drv.drv);
	EXPECT_TRUE(of_fwnode_ops.device_get_match_data(&matched->of_node->fwnode, matched) == &data);
	EXPECT_TRUE(of_fwnode_ops.device_get_match_data(&unmatched->of_node->fwnode, unmatched) == nullptr);
	device_unregister(matched);
	device_unregister(unmatched);
	driver_unregister(&drv.drv);
}
