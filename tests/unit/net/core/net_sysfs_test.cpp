// A network device's class directory across network namespaces: filed
// under its namespace's tag, and moved with it by the two calls a move
// between namespaces makes, each namespace hearing of it alone.
#include "ovtest.h"
#include "../../kernel/deferred.h"

#include <ovrin/err.h>
#include <ovrin/kernfs.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>
#include <tests/fixtures/netsim/netsim.h>
#include <tests/fixtures/uevent/uevent_log.h>
#include "../../../../drivers/base/base.h"
#include "../../../../net/core/dev_internal.h"
#include "../../drivers/base/dm_fixture.h"

namespace {

// The class of network devices for one case: the test image brings the
// network core up before the driver model, so its devices have none.
struct net_class_scope {
	bool ours = false;
	net_class_scope()
	{
		dmtest::ready();
		if (!net_class.p)
			ours = netdev_kobject_init() == 0;
	}
	~net_class_scope()
	{
		if (ours)
			netdev_kobject_exit();
	}
};

// The events the initial namespace heard of the device: action, INTERFACE.
int heard(int action, const char *name)
{
	int n = 0;
	for (int i = 0; i < uevent_log_count(); i++) {
		int a = -1;
		const char *var;
		uevent_log_get(i, &a, &var);
		const char *ifname = uevent_log_var(i, "INTERFACE");
		n += a == action && ifname && !strcmp(ifname, name) && uevent_log_var(i, "IFINDEX");
	}
	return n;
}

// A device attribute of the class by name.
struct device_attribute *class_attr(const char *name)
{
	for (const struct attribute_group *const *g = net_class.dev_groups; *g; g++)
		for (struct attribute **a = (*g)->attrs; *a; a++)
			if (!(*g)->name && !strcmp((*a)->name, name))
				return container_of(*a, struct device_attribute, attr);
	return nullptr;
}

// The device moved to net, as the move path does around its change.
int move_to(struct net_device *dev, struct net *net)
{
	ovrin::rtnl_guard rtnl;
	netdev_sysfs_leave_net(dev);
	dev_net_set(dev, net);
	return netdev_sysfs_join_net(dev);
}

} // namespace

OVTEST(net_sysfs, a_moved_device_is_filed_and_heard_of_in_its_new_namespace)
{
	net_class_scope cls;
	ASSERT_TRUE(net_class.p != nullptr);
	struct net *other = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	ASSERT_TRUE(!IS_ERR(other));
	uevent_log_clear();
	struct net_device *dev = netsim::create(other, 0, "nvmove%d");
	ASSERT_TRUE(dev);
	ASSERT_TRUE(dev->sysfs_added);
	EXPECT_TRUE(dev->dev.kobj.sd->ns == other);
	// Made in the other namespace: not heard of here.
	EXPECT_EQ(heard(KOBJ_ADD, "nvmove0"), 0);

	EXPECT_EQ(move_to(dev, &init_net), 0);
	EXPECT_TRUE(dev->dev.kobj.sd->ns == &init_net);
	EXPECT_EQ(heard(KOBJ_REMOVE, "nvmove0"), 0);
	EXPECT_EQ(heard(KOBJ_ADD, "nvmove0"), 1);
	// The class's link follows the directory.
	struct kernfs_node *link = kernfs_find_and_get_ns(dev->dev.class_->p->subsys.kobj.sd, "nvmove0", &init_net);
	EXPECT_TRUE(link != nullptr);
	kernfs_put(link);

	uevent_log_clear();
	EXPECT_EQ(move_to(dev, other), 0);
	EXPECT_TRUE(dev->dev.kobj.sd->ns == other);
	EXPECT_EQ(heard(KOBJ_REMOVE, "nvmove0"), 1);
	EXPECT_EQ(heard(KOBJ_ADD, "nvmove0"), 0);
	link = kernfs_find_and_get_ns(dev->dev.class_->p->subsys.kobj.sd, "nvmove0", &init_net);
	EXPECT_TRUE(link == nullptr);
	kernfs_put(link);

	netsim::destroy(dev);
	put_net(other);
	for (int i = 0; i < 4; i++) {
		rcu_test::run_workers();
		rcu_test::grace_period();
	}
}

// Whoever holds the routing-netlink lock may be removing these very files
// and waiting for the read or write in them to end: the call steps back
// to be made again instead of waiting for the lock.
OVTEST(net_sysfs, a_read_or_write_meeting_the_lock_held_steps_back)
{
	net_class_scope cls;
	ASSERT_TRUE(net_class.p != nullptr);
	struct net_device *dev = netsim::create(&init_net, 0, "nvlock%d");
	ASSERT_TRUE(dev);
	struct device_attribute *operstate = class_attr("operstate");
	struct device_attribute *mtu = class_attr("mtu");
	ASSERT_TRUE(operstate && mtu);
	static char buf[PAGE_SIZE];
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(operstate->show(&dev->dev, operstate, buf), -ERESTARTNOINTR);
		EXPECT_EQ(mtu->store(&dev->dev, mtu, "1400", 4), -ERESTARTNOINTR);
		EXPECT_TRUE(test_tsk_thread_flag(current, TIF_SIGPENDING));
		clear_tsk_thread_flag(current, TIF_SIGPENDING);
	}
	// The fixture's device is up, with its carrier.
	EXPECT_EQ(operstate->show(&dev->dev, operstate, buf), 3);
	EXPECT_EQ(strncmp(buf, "up\n", 3), 0);
	EXPECT_EQ(mtu->store(&dev->dev, mtu, "1400", 4), 4);
	EXPECT_EQ(dev->mtu, 1400u);
	netsim::destroy(dev);
}
