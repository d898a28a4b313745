// Devices changing namespace in the device core: a move keeps the record
// and its counters, takes the name or template asked for, keeps the
// index where free; and a dying namespace gives the devices a driver made
// back to the initial one (under "devN" when their name is taken there,
// without the alternative names taken there), while those of a link kind
// go with it.
#include "netdev_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>

namespace {

void kind_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->needs_free_netdev = true;
}

constinit struct rtnl_link_ops exit_kind = {
	.kind = "nsexit",
	.setup = kind_setup,
};

struct net_device *by_name(struct net *net, const char *name)
{
	ovrin::rtnl_guard rtnl;
	return __dev_get_by_name(net, name);
}

// A move waits for the RCU callbacks queued as the device left: it runs
// on an actor, whose sleep lets the test run them.
struct move_request {
	struct net_device *dev;
	struct net *net;
	const char *pat;
	int ifindex;
	struct netlink_ext_ack *ack;
	int ret;
} request;

int move(actors::scene &s, struct net_device *dev, struct net *net, const char *pat, int ifindex = 0,
	 struct netlink_ext_ack *ack = nullptr)
{
	request = {dev, net, pat, ifindex, ack, 1};
	s.run(s.A, [] {
		ovrin::rtnl_guard rtnl;
		request.ret =
			__dev_change_net_namespace(request.dev, request.net, request.pat, request.ifindex, request.ack);
	});
	for (int i = 0; i < 16 && s.A.busy(); i++) {
		rcu_test::grace_period();
		actors::settle();
	}
	return s.A.busy() ? 1 : request.ret;
}

} // namespace

OVTEST(dev_netns, a_move_keeps_the_device_and_takes_the_name_asked_for)
{
	actors::scene s;
	netdevtest::own_net other;
	struct net_device *dev = netsim::create(&init_net, 0, "nsm0");
	ASSERT_TRUE(dev != nullptr);
	struct net_device *there = netsim::create(other.net, 0, "nsm0");
	ASSERT_TRUE(there != nullptr);
	dev->stats.tx_packets = 11;
	const int index = dev->ifindex;
	struct netlink_ext_ack ack = {};
	// Its name taken there; the loopback device never moves; the index
	// asked for is another's there.
	EXPECT_EQ(move(s, dev, other.net, nullptr, 0, &ack), -EEXIST);
	EXPECT_TRUE(ack._msg != nullptr);
	EXPECT_EQ(move(s, init_net.loopback_dev, other.net, "lo9"), -EINVAL);
	EXPECT_EQ(move(s, dev, other.net, "nsm%d", there->ifindex), -EBUSY);
	EXPECT_TRUE(dev_net(dev) == &init_net);
	// A template: the lowest unit free there; up, it arrives down.
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(dev_change_flags(dev, dev->flags | IFF_UP, nullptr), 0);
	}
	EXPECT_EQ(move(s, dev, other.net, "nsm%d"), 0);
	EXPECT_TRUE(dev_net(dev) == other.net);
	EXPECT_STREQ(dev->name, "nsm1");
	EXPECT_FALSE(dev->flags & IFF_UP);
	EXPECT_EQ(dev->stats.tx_packets, 11UL);
	EXPECT_TRUE(by_name(&init_net, "nsm0") == nullptr && by_name(other.net, "nsm1") == dev);
	// Its index where free there, else a new one.
	const int moved = dev->ifindex;
	EXPECT_TRUE(moved != there->ifindex && moved != other.lo()->ifindex);
	EXPECT_TRUE(moved == index || index == there->ifindex || index == other.lo()->ifindex);
	// Back: the index it has is free here, so it keeps it.
	EXPECT_EQ(move(s, dev, &init_net, "nsm0"), 0);
	EXPECT_EQ(dev->ifindex, moved);
	EXPECT_TRUE(by_name(&init_net, "nsm0") == dev);
	netsim::destroy(there);
	netsim::destroy(dev);
}

OVTEST(dev_netns, a_dying_namespace_gives_back_what_a_driver_made)
{
	ASSERT_EQ(rtnl_link_register(&exit_kind), 0);
	struct net *net = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	ASSERT_TRUE(!IS_ERR(net));
	struct net_device *a = netsim::create(net, 0, "nsx0");
	struct net_device *b = netsim::create(net, 0, "nsx1");
	struct net_device *clash = netsim::create(&init_net, 0, "nsx1");
	ASSERT_TRUE(a && b && clash);
	struct nlattr *none[IFLA_MAX + 1] = {};
	struct net_device *k;
	{
		ovrin::rtnl_guard rtnl;
		k = rtnl_create_link(net, "nsk0", NET_NAME_USER, &exit_kind, none, nullptr);
	}
	ASSERT_TRUE(!IS_ERR(k));
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(register_netdevice(k), 0);
		ASSERT_EQ(netdev_altname_add(clash, "nsx-shared"), 0);
		ASSERT_EQ(netdev_altname_add(a, "nsx-shared"), 0);
		ASSERT_EQ(netdev_altname_add(a, "nsx-own"), 0);
	}
	a->stats.rx_packets = 5;
	put_net(net);
	netdevtest::finish_cleanups();

	// a: back under its own name with its counters, and the alternative
	// name nobody had here.
	EXPECT_TRUE(dev_net(a) == &init_net);
	EXPECT_TRUE(by_name(&init_net, "nsx0") == a);
	EXPECT_EQ(a->stats.rx_packets, 5UL);
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_TRUE(netdev_get_by_altname(&init_net, "nsx-shared") == clash);
		EXPECT_TRUE(netdev_get_by_altname(&init_net, "nsx-own") == a);
	}
	// b: its name taken, "dev" and its index.
	EXPECT_TRUE(dev_net(b) == &init_net);
	EXPECT_EQ(strncmp(b->name, "dev", 3), 0);
	EXPECT_TRUE(by_name(&init_net, b->name) == b);
	// The kind's device went with the namespace.
	EXPECT_TRUE(by_name(&init_net, "nsk0") == nullptr);
	netsim::destroy(a);
	netsim::destroy(b);
	netsim::destroy(clash);
	rtnl_link_unregister(&exit_kind);
}
