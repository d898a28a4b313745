// Network devices' life: indices and names per namespace ("lo" first),
// a registration a listener refuses, the replay a late listener gets,
// and the events of MTU, carrier and closing.
#include "ovtest.h"
#include "../../kernel/deferred.h"

#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/nsproxy.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

// What a listener heard: events with the device and, for MTU changes,
// the old MTU.
struct heard {
	static constexpr int MAX = 32;
	struct entry {
		unsigned long event;
		struct net_device *dev;
		u32 old_mtu;
	} e[MAX];
	int n = 0;
	// Refuse registrations of devices with this name.
	const char *refuse = nullptr;

	int count(unsigned long event, const struct net_device *dev) const
	{
		int c = 0;
		for (int i = 0; i < n; i++)
			c += e[i].event == event && e[i].dev == dev;
		return c;
	}
};

constinit heard *listening = nullptr;

int listener(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	heard *h = listening;
	if (h && h->n < heard::MAX) {
		u32 mtu = event == NETDEV_CHANGEMTU ? static_cast<struct netdev_notifier_info_ext *>(ptr)->ext.mtu : 0;
		h->e[h->n++] = {event, dev, mtu};
	}
	if (h && event == NETDEV_REGISTER && h->refuse && !strcmp(dev->name, h->refuse))
		return NOTIFY_BAD;
	return NOTIFY_DONE;
}

constinit struct notifier_block listener_nb = {.notifier_call = listener};

// A listener for the length of a case.
struct listening_scope {
	heard h;
	listening_scope()
	{
		listening = &h;
		register_netdevice_notifier(&listener_nb);
	}
	~listening_scope()
	{
		unregister_netdevice_notifier(&listener_nb);
		listening = nullptr;
	}
};

// Lets a dying namespace's cleanup run to its end.
void finish_cleanups()
{
	for (int i = 0; i < 4; i++) {
		rcu_test::run_workers();
		rcu_test::grace_period();
	}
}

struct net *new_net()
{
	return copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
}

} // namespace

OVTEST(netdev, every_namespace_numbers_its_own_devices_from_lo)
{
	struct net *net = new_net();
	ASSERT_TRUE(!IS_ERR(net));
	struct net_device *lo = net->loopback_dev;
	ASSERT_TRUE(lo);
	EXPECT_STREQ(lo->name, "lo");
	EXPECT_EQ(lo->ifindex, 1);
	EXPECT_EQ(lo->mtu, 65536u);
	EXPECT_EQ(lo->type, ARPHRD_LOOPBACK);
	EXPECT_EQ(dev_get_flags(lo) & IFF_UP, 0u);
	EXPECT_EQ(init_net.loopback_dev->ifindex, 1);
	EXPECT_NE(init_net.loopback_dev, lo);

	struct net_device *a = netsim::create(net);
	struct net_device *b = netsim::create(net);
	ASSERT_TRUE(a && b);
	EXPECT_STREQ(a->name, "netsim0");
	EXPECT_STREQ(b->name, "netsim1");
	EXPECT_EQ(a->ifindex, 2);
	EXPECT_EQ(b->ifindex, 3);
	// Another namespace starts its own names over.
	struct net_device *c = netsim::create(&init_net);
	ASSERT_TRUE(c);
	EXPECT_STREQ(c->name, "netsim0");
	EXPECT_EQ(__dev_get_by_name(net, "netsim1"), b);
	EXPECT_EQ(__dev_get_by_index(net, 3), b);
	EXPECT_EQ(__dev_get_by_name(net, "netsim9"), nullptr);
	EXPECT_EQ(__dev_get_by_index(net, 99), nullptr);
	struct net_device *held = dev_get_by_index(net, 2);
	EXPECT_EQ(held, a);
	dev_put(held);

	// A freed unit is given again, the freed index is not.
	netsim::destroy(a);
	struct net_device *d = netsim::create(net);
	ASSERT_TRUE(d);
	EXPECT_STREQ(d->name, "netsim0");
	EXPECT_EQ(d->ifindex, 4);
	netsim::destroy(b);
	netsim::destroy(c);
	netsim::destroy(d);
	put_net(net);
	finish_cleanups();
}

OVTEST(netdev, names_and_templates_are_checked)
{
	struct {
		const char *name;
		bool valid;
	} const cases[] = {
		{"eth0", true},
		{"", false},
		{"a/b", false},
		{"a:b", false},
		{"a b", false},
		{".", false},
		{"..", false},
		{"abcdefghijklmno", true},
		{"abcdefghijklmnop", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dev_valid_name(c.name), c.valid);
	// A template with a second conversion is refused at registration.
	struct net_device *dev = netsim::create(&init_net, 0, "bad%d%s");
	EXPECT_EQ(dev, nullptr);
	// A taken name too.
	struct net_device *first = netsim::create(&init_net, 0, "sim");
	struct net_device *second = netsim::create(&init_net, 0, "sim");
	EXPECT_TRUE(first);
	EXPECT_EQ(second, nullptr);
	netsim::destroy(first);
}

OVTEST(netdev, a_registration_a_listener_refuses_leaves_no_device)
{
	listening_scope s;
	s.h.refuse = "refused";
	struct net_device *dev = alloc_netdev(sizeof(netsim::priv), "refused", NET_NAME_USER, ether_setup);
	ASSERT_TRUE(dev);
	int err;
	{
		ovrin::rtnl_guard rtnl;
		err = register_netdevice(dev);
	}
	EXPECT_EQ(err, -EPERM);
	EXPECT_EQ(__dev_get_by_name(&init_net, "refused"), nullptr);
	EXPECT_EQ(s.h.count(NETDEV_REGISTER, dev), 1);
	EXPECT_EQ(s.h.count(NETDEV_UNREGISTER, dev), 1);
	EXPECT_EQ(dev->reg_state, NETREG_UNREGISTERED);
	free_netdev(dev);
}

OVTEST(netdev, a_late_listener_hears_the_devices_there_are)
{
	struct net_device *up = netsim::create(&init_net);
	ASSERT_TRUE(up);
	{
		listening_scope s;
		// Registered and up: both told; "lo" of the initial namespace is
		// registered but down.
		EXPECT_EQ(s.h.count(NETDEV_REGISTER, up), 1);
		EXPECT_EQ(s.h.count(NETDEV_UP, up), 1);
		EXPECT_EQ(s.h.count(NETDEV_REGISTER, init_net.loopback_dev), 1);
		EXPECT_EQ(s.h.count(NETDEV_UP, init_net.loopback_dev), 0);
		s.h.n = 0;
		// Events from now on: MTU (with the old one), carrier through the
		// link watch, closing.
		{
			ovrin::rtnl_guard rtnl;
			EXPECT_EQ(dev_set_mtu(up, 1400), 0);
		}
		ASSERT_EQ(s.h.count(NETDEV_CHANGEMTU, up), 1);
		EXPECT_EQ(s.h.e[0].old_mtu, 1500u);
		netsim::set_carrier(up, false);
		EXPECT_EQ(dev_get_flags(up) & (IFF_RUNNING | IFF_LOWER_UP), 0u);
		{
			ovrin::rtnl_guard rtnl;
			linkwatch_run_queue();
		}
		EXPECT_EQ(s.h.count(NETDEV_CHANGE, up), 1);
		netsim::set_carrier(up, true);
		EXPECT_EQ(dev_get_flags(up) & (IFF_UP | IFF_RUNNING | IFF_LOWER_UP),
			  unsigned(IFF_UP | IFF_RUNNING | IFF_LOWER_UP));
		{
			ovrin::rtnl_guard rtnl;
			linkwatch_run_queue();
			dev_close(up);
		}
		EXPECT_EQ(s.h.count(NETDEV_DOWN, up), 1);
		EXPECT_FALSE(netif_running(up));
		EXPECT_EQ(dev_get_flags(up) & (IFF_UP | IFF_RUNNING), 0u);
		s.h.n = 0;
	}
	netsim::destroy(up);
}

OVTEST(netdev, a_holder_delays_the_free_until_it_lets_go)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	int index = dev->ifindex;
	int before = atomic_read(&dev->refcnt);
	struct net_device *held = dev_get_by_index(&init_net, index);
	EXPECT_EQ(held, dev);
	EXPECT_EQ(atomic_read(&dev->refcnt), before + 1);
	dev_put(held);
	netsim::destroy(dev);
	EXPECT_EQ(dev_get_by_index(&init_net, index), nullptr);
}

OVTEST(netdev, names_print_as_unnamed_while_a_template)
{
	struct net_device *dev = alloc_netdev(0, "tmpl%d", NET_NAME_ENUM, ether_setup);
	ASSERT_TRUE(dev);
	EXPECT_STREQ(netdev_name(dev), "(unnamed net_device)");
	free_netdev(dev);
	EXPECT_STREQ(netdev_name(init_net.loopback_dev), "lo");
	EXPECT_EQ(l3mdev_master_ifindex_rcu(init_net.loopback_dev), 0);
}

OVTEST(netdev, a_caller_without_the_routing_netlink_lock_is_warned)
{
	ovtest_capture_start();
	EXPECT_EQ(netdev_master_upper_dev_get(init_net.loopback_dev), nullptr);
	EXPECT_LOGGED("RTNL: assertion failed at net/core/dev.cpp");
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_TRUE(rtnl_is_locked());
		EXPECT_TRUE(lockdep_rtnl_is_held());
	}
	EXPECT_FALSE(rtnl_is_locked());
}
