// Interface addresses and the routes they bring: "lo" gets 127.0.0.1/8
// when it comes up; primaries and secondaries, promotion on and off, the
// refusals; lifetimes as time passes; relabelling on rename; the state
// dropped at MTU 60 and made again at 1500; source choice by scope; the
// local, broadcast and prefix routes of 10.0.0.1/24, and what device
// down and up do to them.
#include "devinet_fixture.h"

#include "../../kernel/time/pass_time.h"

using namespace fibtest;
using devinettest::group_listener;
using devinettest::heard;

namespace {

// Whether a lookup of probe in table answers a route of type and length
// len covering it.  (The local table shares the main one's trie, so the
// network's own address answers its broadcast route: prefix routes are
// probed with a host of the subnet.)
bool has_route(struct net *net, u32 table, __be32 probe, u8 len, u8 type)
{
	struct fib_result res = {};
	if (table_lookup(net, table, probe, &res))
		return false;
	return res.prefixlen == len && res.type == type && res.prefix == (probe & inet_make_mask(len));
}

int set_mtu(struct net_device *dev, int mtu)
{
	ovrin::rtnl_guard rtnl;
	return dev_set_mtu(dev, mtu);
}

} // namespace

OVTEST(devinet, loopback_gets_its_address_and_local_subnet)
{
	fib_net f;
	__be32 addrs[8];
	ovrin::rtnl_guard rtnl;
	ASSERT_EQ(addr_list(f.ns.lo(), addrs), 1);
	EXPECT_EQ(addrs[0], ip4(127, 0, 0, 1));
	struct in_ifaddr *ifa = find_addr(f.ns.lo(), ip4(127, 0, 0, 1));
	ASSERT_TRUE(ifa);
	EXPECT_EQ(ifa->ifa_scope, RT_SCOPE_HOST);
	EXPECT_EQ(ifa->ifa_prefixlen, 8);
	EXPECT_STREQ(ifa->ifa_label, "lo");
	EXPECT_TRUE(ifa->ifa_flags & IFA_F_PERMANENT);
	// The whole subnet is local through the local route of the prefix.
	EXPECT_EQ(inet_addr_type(f.net(), ip4(127, 0, 0, 5)), unsigned(RTN_LOCAL));
	EXPECT_EQ(__ip_dev_find(f.net(), ip4(127, 0, 0, 5), false), f.ns.lo());
	EXPECT_EQ(inet_addr_type(f.net(), ip4(0, 0, 0, 0)), unsigned(RTN_BROADCAST));
	EXPECT_EQ(inet_addr_type(f.net(), ip4(255, 255, 255, 255)), unsigned(RTN_BROADCAST));
	EXPECT_EQ(inet_addr_type(f.net(), ip4(224, 0, 0, 1)), unsigned(RTN_MULTICAST));
	EXPECT_EQ(inet_addr_type_table(f.net(), ip4(10, 0, 0, 1), 77), unsigned(RTN_BROADCAST));
}

OVTEST(devinet, an_address_brings_its_local_broadcast_and_prefix_routes)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net *net = f.net();
	ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);

	const struct {
		u32 table;
		__be32 dst;
		u8 len;
		u8 type;
	} routes[] = {
		{RT_TABLE_LOCAL, ip4(10, 0, 0, 1), 32, RTN_LOCAL},
		{RT_TABLE_MAIN, ip4(10, 0, 0, 9), 24, RTN_UNICAST},
		{RT_TABLE_LOCAL, ip4(10, 0, 0, 0), 32, RTN_BROADCAST},
		{RT_TABLE_LOCAL, ip4(10, 0, 0, 255), 32, RTN_BROADCAST},
	};
	for (const auto &r : routes)
		EXPECT_TRUE(has_route(net, r.table, r.dst, r.len, r.type));
	struct fib_result res = {};
	ASSERT_EQ(table_lookup(net, RT_TABLE_LOCAL, ip4(10, 0, 0, 1), &res), 0);
	EXPECT_EQ(res.scope, RT_SCOPE_HOST);
	ASSERT_EQ(table_lookup(net, RT_TABLE_MAIN, ip4(10, 0, 0, 9), &res), 0);
	EXPECT_EQ(res.scope, RT_SCOPE_LINK);
	EXPECT_EQ(res.fi->fib_prefsrc, ip4(10, 0, 0, 1));

	// Down: the paths through the device die and are flushed; the local
	// route (host scope, no path to kill) stays.
	set_updown(f.eth, false);
	EXPECT_TRUE(has_route(net, RT_TABLE_LOCAL, ip4(10, 0, 0, 1), 32, RTN_LOCAL));
	EXPECT_FALSE(has_route(net, RT_TABLE_MAIN, ip4(10, 0, 0, 9), 24, RTN_UNICAST));
	EXPECT_FALSE(has_route(net, RT_TABLE_LOCAL, ip4(10, 0, 0, 255), 32, RTN_BROADCAST));
	// Up: they come back.
	set_updown(f.eth, true);
	for (const auto &r : routes)
		EXPECT_TRUE(has_route(net, r.table, r.dst, r.len, r.type));

	// A /32 brings only its local route; an address on a down device
	// only its local route until the device comes up.
	struct net_device *eth2 = netsim::create(net);
	ASSERT_TRUE(eth2);
	ASSERT_EQ(add_addr(eth2, ip4(10, 7, 7, 7), 32), 0);
	EXPECT_TRUE(has_route(net, RT_TABLE_LOCAL, ip4(10, 7, 7, 7), 32, RTN_LOCAL));
	EXPECT_FALSE(has_route(net, RT_TABLE_MAIN, ip4(10, 7, 7, 7), 32, RTN_UNICAST));
	set_updown(eth2, false);
	ASSERT_EQ(add_addr(eth2, ip4(10, 8, 0, 1), 16), 0);
	EXPECT_TRUE(has_route(net, RT_TABLE_LOCAL, ip4(10, 8, 0, 1), 32, RTN_LOCAL));
	EXPECT_FALSE(has_route(net, RT_TABLE_MAIN, ip4(10, 8, 0, 9), 16, RTN_UNICAST));
	set_updown(eth2, true);
	EXPECT_TRUE(has_route(net, RT_TABLE_MAIN, ip4(10, 8, 0, 9), 16, RTN_UNICAST));
	netsim::destroy(eth2);

	// Removing the address takes all four away.
	ASSERT_TRUE(del_addr(f.eth, ip4(10, 0, 0, 1)));
	for (const auto &r : routes)
		EXPECT_FALSE(has_route(net, r.table, r.dst, r.len, r.type));
}

OVTEST(devinet, secondaries_go_with_their_primary_or_take_its_place)
{
	for (int promote = 0; promote <= 1; promote++) {
		fib_net f;
		ASSERT_TRUE(f.eth);
		IPV4_DEVCONF_ALL(f.net(), PROMOTE_SECONDARIES) = promote;
		ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);
		ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 2), 24), 0);
		ASSERT_EQ(add_addr(f.eth, ip4(10, 1, 0, 1), 16, RT_SCOPE_LINK), 0);
		__be32 list[8];
		{
			ovrin::rtnl_guard rtnl;
			// Primaries by scope (link before universe), then the
			// secondary.
			ASSERT_EQ(addr_list(f.eth, list), 3);
			EXPECT_EQ(list[0], ip4(10, 1, 0, 1));
			EXPECT_EQ(list[1], ip4(10, 0, 0, 1));
			EXPECT_EQ(list[2], ip4(10, 0, 0, 2));
			EXPECT_TRUE(find_addr(f.eth, ip4(10, 0, 0, 2))->ifa_flags & IFA_F_SECONDARY);
		}
		group_listener addr_group(f.net(), RTMGRP_IPV4_IFADDR);
		ASSERT_TRUE(addr_group.ok());
		ASSERT_TRUE(del_addr(f.eth, ip4(10, 0, 0, 1)));
		ovrin::rtnl_guard rtnl;
		if (!promote) {
			EXPECT_EQ(addr_list(f.eth, list), 1);
			EXPECT_FALSE(find_addr(f.eth, ip4(10, 0, 0, 2)));
			EXPECT_FALSE(has_route(f.net(), RT_TABLE_MAIN, ip4(10, 0, 0, 9), 24, RTN_UNICAST));
		} else {
			ASSERT_EQ(addr_list(f.eth, list), 2);
			struct in_ifaddr *p = find_addr(f.eth, ip4(10, 0, 0, 2));
			ASSERT_TRUE(p);
			EXPECT_FALSE(p->ifa_flags & IFA_F_SECONDARY);
			// The address group hears of the removal, then of the
			// promoted address, now a primary.
			heard h;
			ASSERT_TRUE(addr_group.next(&h));
			EXPECT_EQ(h.type, RTM_DELADDR);
			EXPECT_EQ(h.local, ip4(10, 0, 0, 1));
			ASSERT_TRUE(addr_group.next(&h));
			EXPECT_EQ(h.type, RTM_NEWADDR);
			EXPECT_EQ(h.local, ip4(10, 0, 0, 2));
			EXPECT_EQ(h.index, f.eth->ifindex);
			EXPECT_FALSE(h.flags & IFA_F_SECONDARY);
			EXPECT_FALSE(addr_group.next(&h));
			// The subnet keeps its routes, now from the new primary.
			EXPECT_TRUE(has_route(f.net(), RT_TABLE_MAIN, ip4(10, 0, 0, 9), 24, RTN_UNICAST));
			EXPECT_TRUE(has_route(f.net(), RT_TABLE_LOCAL, ip4(10, 0, 0, 2), 32, RTN_LOCAL));
			EXPECT_FALSE(has_route(f.net(), RT_TABLE_LOCAL, ip4(10, 0, 0, 1), 32, RTN_LOCAL));
			struct fib_result res = {};
			ASSERT_EQ(table_lookup(f.net(), RT_TABLE_MAIN, ip4(10, 0, 0, 9), &res), 0);
			EXPECT_EQ(res.fi->fib_prefsrc, ip4(10, 0, 0, 2));
		}
	}
}

OVTEST(devinet, duplicate_and_conflicting_addresses_are_refused)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);
	EXPECT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), -EEXIST);
	EXPECT_EQ(add_addr(f.eth, ip4(10, 0, 0, 2), 24, RT_SCOPE_LINK), -EINVAL);
	// Another mask is another subnet: no conflict.
	EXPECT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 16), 0);
	__be32 list[8];
	ovrin::rtnl_guard rtnl;
	EXPECT_EQ(addr_list(f.eth, list), 2);
}

OVTEST(devinet, lifetimes_expire_and_deprecate_as_time_passes)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 2, 0, 1), 24), 0);
	{
		ovrin::rtnl_guard rtnl;
		struct in_ifaddr *a = find_addr(f.eth, ip4(10, 0, 0, 1));
		set_ifa_lifetime(a, 10, 10);
		EXPECT_FALSE(a->ifa_flags & IFA_F_PERMANENT);
		struct in_ifaddr *b = find_addr(f.eth, ip4(10, 2, 0, 1));
		set_ifa_lifetime(b, 100, 0);
		EXPECT_TRUE(b->ifa_flags & IFA_F_DEPRECATED);
		// Lifetimes are capped at what a jiffies count holds.
		struct in_ifaddr c = {};
		set_ifa_lifetime(&c, 0xFFFFFFFE, 0xFFFFFFFE);
		EXPECT_EQ(c.ifa_valid_lft, 8589934U);
		EXPECT_EQ(c.ifa_preferred_lft, 8589934U);
	}
	// Nine seconds on, the address is still there.
	time_test::pass_jiffies(9 * HZ);
	check_lifetime(nullptr);
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_TRUE(find_addr(f.eth, ip4(10, 0, 0, 1)));
	}
	// At ten it goes, with its routes.
	time_test::pass_jiffies(HZ + 1);
	check_lifetime(nullptr);
	ovrin::rtnl_guard rtnl;
	EXPECT_FALSE(find_addr(f.eth, ip4(10, 0, 0, 1)));
	EXPECT_FALSE(has_route(f.net(), RT_TABLE_LOCAL, ip4(10, 0, 0, 1), 32, RTN_LOCAL));
	EXPECT_TRUE(find_addr(f.eth, ip4(10, 2, 0, 1)));
}

OVTEST(devinet, rename_relabels_and_small_mtus_drop_ipv4)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);
	char alias[IFNAMSIZ];
	snprintf(alias, sizeof alias, "%s:1", f.eth->name);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 1, 0, 1), 24, 0, 0, alias), 0);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 2, 0, 1), 24), 0);
	{
		set_updown(f.eth, false);
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(dev_change_name(f.eth, "eth1"), 0);
		EXPECT_STREQ(find_addr(f.eth, ip4(10, 0, 0, 1))->ifa_label, "eth1");
		EXPECT_STREQ(find_addr(f.eth, ip4(10, 1, 0, 1))->ifa_label, "eth1:1");
		EXPECT_STREQ(find_addr(f.eth, ip4(10, 2, 0, 1))->ifa_label, "eth1:3");
	}

	// A device that takes MTUs below IPv4's 68 (as tunnels do).
	f.eth->min_mtu = 0;
	ASSERT_EQ(set_mtu(f.eth, 60), 0);
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_FALSE(__in_dev_get_rtnl(f.eth));
		EXPECT_FALSE(has_route(f.net(), RT_TABLE_LOCAL, ip4(10, 0, 0, 1), 32, RTN_LOCAL));
	}
	EXPECT_EQ(__ip_dev_find(f.net(), ip4(10, 0, 0, 1), false), nullptr);
	ASSERT_EQ(set_mtu(f.eth, 1500), 0);
	ovrin::rtnl_guard rtnl;
	struct in_device *in_dev = __in_dev_get_rtnl(f.eth);
	ASSERT_TRUE(in_dev);
	EXPECT_EQ(in_dev->ifa_list, nullptr);
}

OVTEST(devinet, source_addresses_follow_scope_and_subnet)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net_device *bare = netsim::create(f.net());
	ASSERT_TRUE(bare);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);
	ASSERT_EQ(add_addr(f.eth, ip4(192, 168, 1, 1), 24), 0);
	ASSERT_EQ(add_addr(f.eth, ip4(169, 254, 0, 1), 16, RT_SCOPE_LINK), 0);
	const struct {
		struct net_device *dev;
		__be32 dst;
		int scope;
		__be32 want;
	} cases[] = {
		{f.eth, ip4(192, 168, 1, 77), RT_SCOPE_UNIVERSE, ip4(192, 168, 1, 1)}, // the subnet's own
		{f.eth, ip4(8, 8, 8, 8), RT_SCOPE_UNIVERSE, ip4(10, 0, 0, 1)},	       // first universe primary
		{f.eth, 0, RT_SCOPE_LINK, ip4(169, 254, 0, 1)},			       // link scope allowed
		{f.eth, ip4(192, 168, 1, 77), RT_SCOPE_HOST, ip4(192, 168, 1, 1)},     // any scope, still the subnet's
		{f.eth, ip4(8, 8, 8, 8), RT_SCOPE_HOST, ip4(169, 254, 0, 1)},	       // else the first in list order
		// A device without addresses borrows another device's, "lo"
		// first; link-scope ones are not lent.
		{bare, 0, RT_SCOPE_UNIVERSE, ip4(10, 0, 0, 1)},
		{bare, 0, RT_SCOPE_HOST, ip4(127, 0, 0, 1)},
	};
	for (const auto &c : cases)
		EXPECT_EQ(inet_select_addr(c.dev, c.dst, c.scope), c.want);

	// Confirmation: an address of the subnet of dst, or the local one.
	struct in_device *in_dev = __in_dev_get_rtnl(f.eth);
	EXPECT_EQ(inet_confirm_addr(f.net(), in_dev, ip4(192, 168, 1, 9), 0, RT_SCOPE_UNIVERSE), ip4(192, 168, 1, 1));
	EXPECT_EQ(inet_confirm_addr(f.net(), nullptr, 0, ip4(10, 0, 0, 1), RT_SCOPE_UNIVERSE), ip4(10, 0, 0, 1));
	EXPECT_EQ(inet_confirm_addr(f.net(), nullptr, 0, ip4(10, 0, 0, 99), RT_SCOPE_UNIVERSE), 0U);
	EXPECT_EQ(inet_addr_onlink(in_dev, ip4(10, 0, 0, 5), ip4(10, 0, 0, 6)), 1);
	EXPECT_EQ(inet_addr_onlink(in_dev, ip4(10, 0, 0, 5), ip4(10, 0, 1, 6)), 0);
	netsim::destroy(bare);
}
