// Link messages through a routing-netlink socket, with a link kind of
// the test's own: the dump and a single get with their attributes;
// creating a device of the kind, changing its MTU, name and address,
// deleting it; the error table (nothing changed on error); the
// network-administration rule for new and del but not get, in the
// initial namespace and in one a child user namespace owns; the link
// group hearing of changes; unregistering the kind taking its devices
// along in every namespace.
#include "netlink_fixture.h"
#include "core/netdev_fixture.h"

#include <ovrin/etherdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sch_generic.h>
#include <ovrin/user_namespace.h>

using namespace nltest;

namespace {

constinit int validations = 0;

netdev_tx_t kind_xmit(struct sk_buff *skb, struct net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const struct net_device_ops kind_netdev_ops = {
	.ndo_start_xmit = kind_xmit,
	.ndo_set_mac_address = eth_mac_addr,
};

void kind_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &kind_netdev_ops;
	dev->needs_free_netdev = true;
	dev->min_mtu = 68;
	dev->max_mtu = 9000;
	eth_hw_addr_random(dev);
}

int kind_validate(struct nlattr *tb[], struct nlattr *[], struct netlink_ext_ack *extack)
{
	validations++;
	if (tb[IFLA_ADDRESS] && nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN) {
		NL_SET_ERR_MSG(extack, "Invalid address length");
		return -EINVAL;
	}
	return 0;
}

constinit struct rtnl_link_ops kind_ops = {
	.kind = "nltest",
	.setup = kind_setup,
	.validate = kind_validate,
};

// Registers the kind for a case and takes it (and its devices) away after.
struct with_kind {
	with_kind() { BUG_ON(rtnl_link_register(&kind_ops)); }
	~with_kind() { rtnl_link_unregister(&kind_ops); }
};

// A request for a link: the header with index and flags, then attributes.
struct link_req : request {
	link_req(u16 type, u16 flags, int index = 0, unsigned int ifi_flags = 0, unsigned int change = 0)
	    : request(type, u16(NLM_F_REQUEST | NLM_F_ACK | flags), &hdr(index, ifi_flags, change),
		      sizeof(struct ifinfomsg))
	{
	}
	static const struct ifinfomsg &hdr(int index, unsigned int f, unsigned int c)
	{
		static struct ifinfomsg h;
		h = {};
		h.ifi_index = index;
		h.ifi_flags = f;
		h.ifi_change = c;
		return h;
	}
	link_req &name(const char *n)
	{
		str(IFLA_IFNAME, n);
		return *this;
	}
	link_req &kind(const char *k)
	{
		size_t nest = open(IFLA_LINKINFO);
		// Written as the system utilities write it: no final NUL.
		attr(IFLA_INFO_KIND, k, strlen(k));
		close_nest(nest);
		return *this;
	}
	link_req &mtu(u32 m)
	{
		u32_(IFLA_MTU, m);
		return *this;
	}
	link_req &address(const u8 *a, size_t n = ETH_ALEN)
	{
		attr(IFLA_ADDRESS, a, n);
		return *this;
	}
};

int talk(const nl_sock &s, request &req)
{
	static replies r;
	return talk(s, req, r);
}

int talk(const nl_sock &s, request &&req)
{
	return talk(s, req);
}

const char *ifname_of(const replies &r, int i)
{
	const struct nlattr *a = r.attr(i, sizeof(struct ifinfomsg), IFLA_IFNAME);
	return a ? static_cast<const char *>(nla_data(a)) : "";
}

} // namespace

OVTEST(rtnl_link, the_dump_and_a_get_describe_each_device)
{
	socktest::session s;
	with_kind kind;
	nl_sock n;
	ASSERT_TRUE(n.ok());
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL).name("nlt0").kind("nltest")), 0);
	struct net_device *dev;
	{
		ovrin::rtnl_guard rtnl;
		dev = __dev_get_by_name(&init_net, "nlt0");
	}
	ASSERT_TRUE(dev != nullptr);
	EXPECT_TRUE(dev->rtnl_link_ops == &kind_ops);

	static replies r;
	struct rtgenmsg g = {AF_UNSPEC};
	request dump(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g, 9);
	EXPECT_EQ(talk(n, dump, r), 1);
	ASSERT_TRUE(r.n >= 3);
	EXPECT_EQ(r.msg[r.n - 1]->nlmsg_type, NLMSG_DONE);
	int lo = -1, mine = -1;
	for (int i = 0; i < r.n - 1; i++) {
		EXPECT_EQ(r.msg[i]->nlmsg_type, RTM_NEWLINK);
		EXPECT_EQ(r.msg[i]->nlmsg_seq, 9u);
		EXPECT_TRUE(r.msg[i]->nlmsg_flags & NLM_F_MULTI);
		if (!strcmp(ifname_of(r, i), "lo"))
			lo = i;
		if (!strcmp(ifname_of(r, i), "nlt0"))
			mine = i;
	}
	ASSERT_TRUE(lo == 0 && mine > 0);
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(r.msg[lo]));
	EXPECT_EQ(ifm->ifi_index, 1);
	EXPECT_EQ(ifm->ifi_type, ARPHRD_LOOPBACK);
	EXPECT_TRUE(ifm->ifi_flags & IFF_LOOPBACK);
	EXPECT_EQ(nla_get_u32(r.attr(lo, sizeof *ifm, IFLA_MTU)), init_net.loopback_dev->mtu);
	EXPECT_TRUE(r.attr(lo, sizeof *ifm, IFLA_LINKINFO) == nullptr);

	// One device, by index and by name: what the dump said of it.
	for (int by_name = 0; by_name < 2; by_name++) {
		link_req get(RTM_GETLINK, 0, by_name ? 0 : dev->ifindex);
		if (by_name)
			get.name("nlt0");
		EXPECT_EQ(talk(n, get, r), 0);
		ASSERT_EQ(r.n, 2);
		ifm = static_cast<struct ifinfomsg *>(nlmsg_data(r.msg[0]));
		EXPECT_EQ(ifm->ifi_index, dev->ifindex);
		EXPECT_EQ(ifm->ifi_type, ARPHRD_ETHER);
		EXPECT_EQ(ifm->ifi_flags, dev_get_flags(dev));
		EXPECT_STREQ(ifname_of(r, 0), "nlt0");
		EXPECT_EQ(nla_get_u32(r.attr(0, sizeof *ifm, IFLA_MTU)), 1500u);
		EXPECT_EQ(nla_get_u32(r.attr(0, sizeof *ifm, IFLA_TXQLEN)), dev->tx_queue_len);
		EXPECT_EQ(nla_get_u8(r.attr(0, sizeof *ifm, IFLA_OPERSTATE)), u8(IF_OPER_DOWN));
		const struct nlattr *addr = r.attr(0, sizeof *ifm, IFLA_ADDRESS);
		ASSERT_TRUE(addr != nullptr);
		EXPECT_EQ(nla_len(addr), ETH_ALEN);
		EXPECT_EQ(memcmp(nla_data(addr), dev->dev_addr, ETH_ALEN), 0);
		const struct nlattr *brd = r.attr(0, sizeof *ifm, IFLA_BROADCAST);
		ASSERT_TRUE(brd != nullptr);
		EXPECT_EQ(static_cast<const u8 *>(nla_data(brd))[0], 0xff);
		const struct nlattr *stats = r.attr(0, sizeof *ifm, IFLA_STATS64);
		ASSERT_TRUE(stats != nullptr);
		EXPECT_EQ(nla_len(stats), int(sizeof(struct rtnl_link_stats64)));
		const struct nlattr *info = r.attr(0, sizeof *ifm, IFLA_LINKINFO);
		ASSERT_TRUE(info != nullptr);
		const struct nlattr *kind_attr =
			nla_find(static_cast<struct nlattr *>(nla_data(info)), nla_len(info), IFLA_INFO_KIND);
		ASSERT_TRUE(kind_attr != nullptr);
		EXPECT_STREQ(static_cast<const char *>(nla_data(kind_attr)), "nltest");
	}
}

// What `ip link` shows of a device's state and queueing discipline: down
// and "noop" before it first opens; open, the state unknown while its
// driver has told of no carrier (lo, dummy: no carrier detection) and
// the root qdisc by its kind; then down without carrier (its own link,
// no lower layer) and up with it again, once the link watch has run;
// closed, down with the root qdisc it keeps.
OVTEST(rtnl_link, the_state_and_qdisc_follow_the_carrier_the_driver_reports)
{
	socktest::session s;
	with_kind kind;
	nl_sock n;
	ASSERT_TRUE(n.ok());
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL).name("nlt0").kind("nltest")), 0);
	struct net_device *dev;
	{
		ovrin::rtnl_guard rtnl;
		dev = __dev_get_by_name(&init_net, "nlt0");
	}
	ASSERT_TRUE(dev != nullptr);
	static replies r;
	auto get = [&](u8 *state, const char **qdisc) {
		*state = 0xff;
		*qdisc = "";
		link_req req(RTM_GETLINK, 0, dev->ifindex);
		ASSERT_EQ(talk(n, req, r), 0);
		ASSERT_EQ(r.n, 2);
		const struct nlattr *st = r.attr(0, sizeof(struct ifinfomsg), IFLA_OPERSTATE);
		const struct nlattr *q = r.attr(0, sizeof(struct ifinfomsg), IFLA_QDISC);
		ASSERT_TRUE(st != nullptr && q != nullptr);
		*state = nla_get_u8(st);
		*qdisc = static_cast<const char *>(nla_data(q));
	};
	auto run_link_watch = [] {
		ovrin::rtnl_guard rtnl;
		linkwatch_run_queue();
	};
	u8 state;
	const char *qdisc;
	get(&state, &qdisc);
	EXPECT_EQ(state, u8(IF_OPER_DOWN));
	EXPECT_STREQ(qdisc, "noop");
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(dev_change_flags(dev, dev->flags | IFF_UP, nullptr), 0);
	}
	get(&state, &qdisc);
	EXPECT_EQ(state, u8(IF_OPER_UNKNOWN));
	EXPECT_STREQ(qdisc, dev->qdisc->ops->id);
	EXPECT_TRUE(strcmp(qdisc, "noop") != 0);
	const char *root = dev->qdisc->ops->id;
	netif_carrier_off(dev);
	run_link_watch();
	get(&state, &qdisc);
	EXPECT_EQ(state, u8(IF_OPER_DOWN));
	netif_carrier_on(dev);
	run_link_watch();
	get(&state, &qdisc);
	EXPECT_EQ(state, u8(IF_OPER_UP));
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(dev_change_flags(dev, dev->flags & ~IFF_UP, nullptr), 0);
	}
	get(&state, &qdisc);
	EXPECT_EQ(state, u8(IF_OPER_DOWN));
	EXPECT_STREQ(qdisc, root);
}

OVTEST(rtnl_link, a_device_of_a_kind_is_made_changed_and_deleted)
{
	socktest::session s;
	with_kind kind;
	nl_sock n;
	ASSERT_TRUE(n.ok());
	validations = 0;
	const u8 mac[ETH_ALEN] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL)
				  .name("nlt1")
				  .kind("nltest")
				  .mtu(1400)
				  .address(mac)),
		  0);
	EXPECT_EQ(validations, 1);
	struct net_device *dev;
	{
		ovrin::rtnl_guard rtnl;
		dev = __dev_get_by_name(&init_net, "nlt1");
	}
	ASSERT_TRUE(dev != nullptr);
	EXPECT_EQ(dev->mtu, 1400u);
	EXPECT_EQ(memcmp(dev->dev_addr, mac, ETH_ALEN), 0);
	int index = dev->ifindex;
	// Without a name the kind's template names it.
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE).kind("nltest")), 0);
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_TRUE(__dev_get_by_name(&init_net, "nltest0") != nullptr);
	}
	// MTU, name, address, flags of a device by index.
	const u8 mac2[ETH_ALEN] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, 0, index).mtu(9000).name("renamed").address(mac2)), 0);
	EXPECT_EQ(dev->mtu, 9000u);
	EXPECT_STREQ(dev->name, "renamed");
	EXPECT_EQ(memcmp(dev->dev_addr, mac2, ETH_ALEN), 0);
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, 0, index, IFF_UP, IFF_UP)), 0);
	EXPECT_TRUE(dev->flags & IFF_UP);
	// Renaming a running device is refused, and nothing else changes.
	EXPECT_EQ(talk(n, link_req(RTM_NEWLINK, 0, index).mtu(1300).name("again")), -EBUSY);
	EXPECT_EQ(dev->mtu, 9000u);
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, 0, index, 0, IFF_UP)), 0);
	EXPECT_FALSE(dev->flags & IFF_UP);
	// Deleted by name, then by index.
	ASSERT_EQ(talk(n, link_req(RTM_DELLINK, 0).name("renamed")), 0);
	ASSERT_EQ(talk(n, link_req(RTM_DELLINK, 0).name("nltest0")), 0);
	EXPECT_EQ(talk(n, link_req(RTM_GETLINK, 0, index)), -ENODEV);
}

OVTEST(rtnl_link, errors_change_nothing)
{
	socktest::session s;
	with_kind kind;
	nl_sock n;
	ASSERT_TRUE(n.ok());
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE).name("nlt2").kind("nltest")), 0);
	struct net_device *dev;
	{
		ovrin::rtnl_guard rtnl;
		dev = __dev_get_by_name(&init_net, "nlt2");
	}
	ASSERT_TRUE(dev != nullptr);
	int index = dev->ifindex;
	const u8 short_mac[3] = {2, 2, 2};
	const u8 mac[ETH_ALEN] = {0x02, 1, 2, 3, 4, 5};
	u8 before[ETH_ALEN];
	memcpy(before, dev->dev_addr, ETH_ALEN);
	// index -1: the device's.
	const struct {
		u16 type, flags;
		int index;
		const char *name, *kind;
		u32 mtu;
		const u8 *addr;
		size_t addrlen;
		int error;
	} cases[] = {
		{RTM_NEWLINK, NLM_F_CREATE, 0, nullptr, nullptr, 0, nullptr, 0, -EOPNOTSUPP},
		{RTM_NEWLINK, NLM_F_CREATE, 0, "x0", "nosuchkind", 0, nullptr, 0, -EOPNOTSUPP},
		{RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0, "nlt2", "nltest", 0, nullptr, 0, -EEXIST},
		{RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0, "lo", "nltest", 0, nullptr, 0, -EEXIST},
		{RTM_NEWLINK, 0, 0, "absent", nullptr, 0, nullptr, 0, -ENODEV},
		{RTM_DELLINK, 0, 9999, nullptr, nullptr, 0, nullptr, 0, -ENODEV},
		{RTM_GETLINK, 0, 9999, nullptr, nullptr, 0, nullptr, 0, -ENODEV},
		{RTM_GETLINK, 0, 0, nullptr, nullptr, 0, nullptr, 0, -EINVAL},
		// lo was made by no kind.
		{RTM_DELLINK, 0, 1, nullptr, nullptr, 0, nullptr, 0, -EOPNOTSUPP},
		// Each with a rename first: the name stays.
		{RTM_NEWLINK, 0, -1, "nlt9", nullptr, 10, nullptr, 0, -EINVAL},
		{RTM_NEWLINK, 0, -1, "nlt9", nullptr, 65000, nullptr, 0, -EINVAL},
		{RTM_NEWLINK, 0, -1, "nlt9", nullptr, 0, short_mac, 3, -EINVAL},
		{RTM_NEWLINK, 0, -1, "lo", nullptr, 0, mac, ETH_ALEN, -EEXIST},
		{RTM_NEWLINK, 0, -1, "bad/name", nullptr, 0, nullptr, 0, -EINVAL},
	};
	for (const auto &c : cases) {
		link_req req(c.type, c.flags, c.index < 0 ? index : c.index);
		if (c.name)
			req.name(c.name);
		if (c.kind)
			req.kind(c.kind);
		if (c.mtu)
			req.mtu(c.mtu);
		if (c.addr)
			req.address(c.addr, c.addrlen);
		int got = talk(n, req);
		if (got != c.error)
			ovtest_printf("  case %d\n", int(&c - cases));
		EXPECT_EQ(got, c.error);
		EXPECT_STREQ(dev->name, "nlt2");
		EXPECT_EQ(dev->mtu, 1500u);
		EXPECT_EQ(memcmp(dev->dev_addr, before, ETH_ALEN), 0);
	}
}

OVTEST(rtnl_link, new_and_del_need_net_admin_get_does_not)
{
	socktest::session s;
	with_kind kind;
	static struct user_namespace child;
	child = init_user_ns;
	child.level = 1;
	child.parent = &init_user_ns;
	child.owner = GLOBAL_ROOT_UID;
	refcount_set(&child.ns.count, 1 << 20);
	struct net *owned = copy_net_ns(CF_NEW_NET_NS, &child, &init_net);
	ASSERT_TRUE(!IS_ERR(owned));
	const struct {
		struct net *net;
		bool net_admin;
		int new_error, del_error;
	} rows[] = {
		{&init_net, true, 0, 0},
		{&init_net, false, -EPERM, -EPERM},
		{owned, true, 0, 0},
		{owned, false, -EPERM, -EPERM},
	};
	for (const auto &row : rows) {
		in_net where(row.net);
		nl_sock n;
		ASSERT_TRUE(n.ok());
		EXPECT_TRUE(sock_net(n.sk()) == row.net);
		// Created with the right (or not), then deleted the same way.
		{
			no_cap denied(row.net_admin ? -1 : CAP_NET_ADMIN);
			EXPECT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE).name("nlt3").kind("nltest")),
				  row.new_error);
			EXPECT_EQ(talk(n, link_req(RTM_GETLINK, 0, 1)), 0);
		}
		if (row.new_error)
			EXPECT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE).name("nlt3").kind("nltest")), 0);
		{
			no_cap denied(row.net_admin ? -1 : CAP_NET_ADMIN);
			EXPECT_EQ(talk(n, link_req(RTM_DELLINK, 0).name("nlt3")), row.del_error);
		}
		if (row.del_error)
			EXPECT_EQ(talk(n, link_req(RTM_DELLINK, 0).name("nlt3")), 0);
	}
	put_net(owned);
	netdevtest::finish_cleanups();
}

OVTEST(rtnl_link, the_link_group_hears_of_changes)
{
	socktest::session s;
	with_kind kind;
	nl_sock n, listener(NETLINK_ROUTE, RTMGRP_LINK);
	ASSERT_TRUE(n.ok() && listener.ok());
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE).name("nlt4").kind("nltest")), 0);
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, 0).name("nlt4").mtu(1280)), 0);
	ASSERT_EQ(talk(n, link_req(RTM_DELLINK, 0).name("nlt4")), 0);
	static replies r;
	r = {};
	r.read(listener, false);
	ASSERT_TRUE(r.n >= 3);
	EXPECT_EQ(r.msg[0]->nlmsg_type, RTM_NEWLINK);
	EXPECT_STREQ(ifname_of(r, 0), "nlt4");
	bool saw_mtu = false;
	for (int i = 0; i < r.n; i++)
		if (r.msg[i]->nlmsg_type == RTM_NEWLINK &&
		    nla_get_u32(r.attr(i, sizeof(struct ifinfomsg), IFLA_MTU)) == 1280)
			saw_mtu = true;
	EXPECT_TRUE(saw_mtu);
	EXPECT_EQ(r.msg[r.n - 1]->nlmsg_type, RTM_DELLINK);
}

OVTEST(rtnl_link, a_kind_goes_with_its_devices_in_every_namespace)
{
	socktest::session s;
	netdevtest::own_net other;
	{
		with_kind kind;
		EXPECT_EQ(rtnl_link_register(&kind_ops), -EEXIST);
		nl_sock here;
		ASSERT_TRUE(here.ok());
		ASSERT_EQ(talk(here, link_req(RTM_NEWLINK, NLM_F_CREATE).name("nlt5").kind("nltest")), 0);
		in_net there(other.net);
		nl_sock n;
		ASSERT_TRUE(n.ok());
		ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE).name("nlt5").kind("nltest")), 0);
	}
	ovrin::rtnl_guard rtnl;
	EXPECT_TRUE(__dev_get_by_name(&init_net, "nlt5") == nullptr);
	EXPECT_TRUE(__dev_get_by_name(other.net, "nlt5") == nullptr);
}

namespace {

// A family's part of a device: one number per device, set through
// IFLA_AF_SPEC (0 refused).
constexpr int AF_TEST = 123;
constexpr int AF_TEST_VALUE = 1;
constinit u32 af_value = 0;

const struct nlattr *nested(const struct nlattr *nest, int type)
{
	return nla_find(static_cast<const struct nlattr *>(nla_data(nest)), nla_len(nest), type);
}

int af_fill(struct sk_buff *skb, const struct net_device *, u32)
{
	return nla_put_u32(skb, AF_TEST_VALUE, af_value) ? -EMSGSIZE : 0;
}

size_t af_size(const struct net_device *, u32)
{
	return size_t(nla_total_size(4));
}

int af_validate(const struct net_device *, const struct nlattr *attr)
{
	const struct nlattr *v = nested(attr, AF_TEST_VALUE);
	return v && nla_len(v) == 4 && nla_get_u32(v) ? 0 : -EINVAL;
}

int af_set(struct net_device *, const struct nlattr *attr)
{
	af_value = nla_get_u32(nested(attr, AF_TEST_VALUE));
	return 0;
}

constinit struct rtnl_af_ops test_af_ops = {
	.family = AF_TEST,
	.fill_link_af = af_fill,
	.get_link_af_size = af_size,
	.validate_link_af = af_validate,
	.set_link_af = af_set,
};

// The family's value in a link message, or 0.
u32 af_value_of(const replies &r, int i)
{
	const struct nlattr *spec = r.attr(i, sizeof(struct ifinfomsg), IFLA_AF_SPEC);
	const struct nlattr *fam = spec ? nested(spec, AF_TEST) : nullptr;
	const struct nlattr *v = fam ? nested(fam, AF_TEST_VALUE) : nullptr;
	return v ? nla_get_u32(v) : 0;
}

void af_spec(link_req &req, int family, u32 value)
{
	size_t spec = req.open(IFLA_AF_SPEC);
	size_t fam = req.open(u16(family));
	req.u32_(AF_TEST_VALUE, value);
	req.close_nest(fam);
	req.close_nest(spec);
}

} // namespace

OVTEST(rtnl_link, setlink_changes_a_device_and_each_family_part)
{
	socktest::session s;
	with_kind kind;
	rtnl_af_register(&test_af_ops);
	af_value = 5;
	nl_sock n;
	ASSERT_TRUE(n.ok());
	ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE).name("nlt6").kind("nltest")), 0);
	struct net_device *dev;
	{
		ovrin::rtnl_guard rtnl;
		dev = __dev_get_by_name(&init_net, "nlt6");
	}
	ASSERT_TRUE(dev != nullptr);
	const int idx = dev->ifindex;
	static replies r;
	// The get carries the family's part.
	link_req get(RTM_GETLINK, 0, idx);
	EXPECT_EQ(talk(n, get, r), 0);
	ASSERT_EQ(r.n, 2);
	EXPECT_EQ(af_value_of(r, 0), 5u);
	// By index: the MTU, the name and the family's part at once.
	link_req set(RTM_SETLINK, 0, idx);
	set.mtu(1400).name("nlt7");
	af_spec(set, AF_TEST, 9);
	EXPECT_EQ(talk(n, set), 0);
	EXPECT_EQ(dev->mtu, 1400u);
	EXPECT_STREQ(dev->name, "nlt7");
	EXPECT_EQ(af_value, 9u);
	// By name: the MTU.
	EXPECT_EQ(talk(n, link_req(RTM_SETLINK, 0).name("nlt7").mtu(1300)), 0);
	EXPECT_EQ(dev->mtu, 1300u);
	// Refused, with nothing changed: a part the family refuses, a family
	// nobody registered, no device, no right.
	struct row {
		const char *what;
		int family;
		u32 value;
		int index;
		bool admin;
		int error;
	};
	const row rows[] = {
		{"refused part", AF_TEST, 0, idx, true, -EINVAL},
		{"unknown family", AF_TEST + 1, 3, idx, true, -EAFNOSUPPORT},
		{"no device", AF_TEST, 3, 9999, true, -ENODEV},
		{"no right", AF_TEST, 3, idx, false, -EPERM},
	};
	for (const row &w : rows) {
		t->context = w.what;
		link_req bad(RTM_SETLINK, 0, w.index);
		bad.mtu(1200);
		af_spec(bad, w.family, w.value);
		no_cap denied(w.admin ? -1 : CAP_NET_ADMIN);
		EXPECT_EQ(talk(n, bad), w.error);
		EXPECT_EQ(dev->mtu, 1300u);
		EXPECT_EQ(af_value, 9u);
	}
	t->context = nullptr;
	rtnl_af_unregister(&test_af_ops);
	EXPECT_EQ(talk(n, get, r), 0);
	const struct nlattr *spec = r.attr(0, sizeof(struct ifinfomsg), IFLA_AF_SPEC);
	EXPECT_TRUE(spec == nullptr || nested(spec, AF_TEST) == nullptr);
}

OVTEST(rtnl_link, a_namespace_id_reaches_the_links_of_another_namespace)
{
	socktest::session s;
	with_kind kind;
	netdevtest::own_net other;
	{
		in_net there(other.net);
		nl_sock n;
		ASSERT_TRUE(n.ok());
		ASSERT_EQ(talk(n, link_req(RTM_NEWLINK, NLM_F_CREATE).name("nlt8").kind("nltest")), 0);
	}
	s32 id = peernet2id_alloc(&init_net, other.net, GFP_KERNEL);
	ASSERT_TRUE(id >= 0);
	nl_sock n;
	ASSERT_TRUE(n.ok());
	static replies r;
	auto netnsid_of = [](const replies &rr, int i) {
		const struct nlattr *a = rr.attr(i, sizeof(struct ifinfomsg), IFLA_IF_NETNSID);
		return a ? nla_get_s32(a) : -1;
	};
	// Only through the id, which the answer names.  The requests (over a
	// kilobyte each) are static: five of them overran the runner's stack,
	// which is a kernel stack's size.
	EXPECT_EQ(talk(n, link_req(RTM_GETLINK, 0).name("nlt8")), -ENODEV);
	static link_req get(RTM_GETLINK, 0);
	get.name("nlt8").attr(IFLA_IF_NETNSID, &id, sizeof id);
	EXPECT_EQ(talk(n, get, r), 0);
	ASSERT_EQ(r.n, 2);
	EXPECT_STREQ(ifname_of(r, 0), "nlt8");
	EXPECT_EQ(netnsid_of(r, 0), id);
	// The dump lists that namespace's links.
	struct ifinfomsg ifm = {};
	static request dump(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, &ifm, sizeof ifm);
	dump.attr(IFLA_IF_NETNSID, &id, sizeof id);
	EXPECT_EQ(talk(n, dump, r), 1);
	ASSERT_EQ(r.n, 3);
	EXPECT_STREQ(ifname_of(r, 0), "lo");
	EXPECT_STREQ(ifname_of(r, 1), "nlt8");
	EXPECT_EQ(netnsid_of(r, 0), id);
	EXPECT_EQ(netnsid_of(r, 1), id);
	// Changed and deleted there.
	static link_req set(RTM_SETLINK, 0);
	set.name("nlt8").mtu(1280).attr(IFLA_IF_NETNSID, &id, sizeof id);
	EXPECT_EQ(talk(n, set), 0);
	{
		ovrin::rtnl_guard rtnl;
		struct net_device *dev = __dev_get_by_name(other.net, "nlt8");
		ASSERT_TRUE(dev != nullptr);
		EXPECT_EQ(dev->mtu, 1280u);
	}
	// An id nobody has, and one the sender may not administer there.
	s32 unknown = id + 100;
	static link_req bad(RTM_GETLINK, 0);
	bad.name("nlt8").attr(IFLA_IF_NETNSID, &unknown, sizeof unknown);
	EXPECT_EQ(talk(n, bad), -EINVAL);
	{
		no_cap denied(CAP_NET_ADMIN);
		EXPECT_EQ(talk(n, get), -EACCES);
	}
	static link_req del(RTM_DELLINK, 0);
	del.name("nlt8").attr(IFLA_IF_NETNSID, &id, sizeof id);
	EXPECT_EQ(talk(n, del), 0);
	ovrin::rtnl_guard rtnl;
	EXPECT_TRUE(__dev_get_by_name(other.net, "nlt8") == nullptr);
}
