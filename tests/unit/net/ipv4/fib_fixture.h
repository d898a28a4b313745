// What the FIB and address tests share: a namespace of the case's own
// with "lo" up and a netsim device, routes added and removed straight
// through the tables, addresses put on devices as the address requests
// do, and lookups.
#pragma once

#include "../core/netdev_fixture.h"

#include <ovrin/byteorder.h>
#include <ovrin/err.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip_fib.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include <tests/fixtures/netsim/netsim.h>

namespace fibtest {

using namespace netdevtest;

constexpr __be32 ip4(u8 a, u8 b, u8 c, u8 d)
{
	return htonl(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

// A route request as the tables take it.
struct route {
	__be32 dst = 0;
	u8 len = 0;
	int oif = 0;
	__be32 gw = 0;
	u8 type = RTN_UNICAST;
	u8 scope = RT_SCOPE_LINK;
	u32 prio = 0;
	u8 tos = 0;
	u32 table = RT_TABLE_MAIN;
	u32 nlflags = NLM_F_CREATE;
	__be32 prefsrc = 0;
	u8 flags = 0;

	struct fib_config cfg(struct net *net) const
	{
		struct fib_config c = {};
		c.fc_dst = dst;
		c.fc_dst_len = len;
		c.fc_oif = oif;
		if (gw) {
			c.fc_gw4 = gw;
			c.fc_gw_family = 2;
		}
		c.fc_type = type;
		c.fc_scope = scope;
		c.fc_priority = prio;
		c.fc_tos = tos;
		c.fc_table = table;
		c.fc_nlflags = nlflags;
		c.fc_prefsrc = prefsrc;
		c.fc_flags = flags;
		c.fc_protocol = 4;
		c.fc_nlinfo.nl_net = net;
		return c;
	}
};

inline int add_route(struct net *net, const route &r, struct netlink_ext_ack *ack = nullptr)
{
	ovrin::rtnl_guard rtnl;
	struct fib_config c = r.cfg(net);
	struct fib_table *tb = fib_new_table(net, r.table);
	return tb ? fib_table_insert(net, tb, &c, ack) : -ENOBUFS;
}

inline int del_route(struct net *net, route r, struct netlink_ext_ack *ack = nullptr)
{
	ovrin::rtnl_guard rtnl;
	if (r.scope == RT_SCOPE_LINK)
		r.scope = RT_SCOPE_NOWHERE;
	r.type = 0;
	struct fib_config c = r.cfg(net);
	c.fc_protocol = 0;
	struct fib_table *tb = fib_get_table(net, r.table);
	return tb ? fib_table_delete(net, tb, &c, ack) : -ESRCH;
}

// fib_lookup of dst: its error; res filled on success.
inline int lookup(struct net *net, __be32 dst, struct fib_result *res, u8 tos = 0, int oif = 0)
{
	struct flowi4 fl4 = {};
	fl4.daddr = dst;
	fl4.flowi4_tos = tos;
	fl4.flowi4_oif = oif;
	rcu_read_lock();
	int err = fib_lookup(net, &fl4, res, 0);
	rcu_read_unlock();
	return err;
}

// A lookup in one table.
inline int table_lookup(struct net *net, u32 table, __be32 dst, struct fib_result *res)
{
	struct fib_table *tb = fib_get_table(net, table);
	if (!tb)
		return -ESRCH;
	struct flowi4 fl4 = {};
	fl4.daddr = dst;
	rcu_read_lock();
	int err = fib_table_lookup(tb, &fl4, res, FIB_LOOKUP_NOREF);
	rcu_read_unlock();
	return err;
}

// Puts local/plen on dev as the address requests do: 0 or the error.
inline int add_addr(struct net_device *dev, __be32 local, int plen, u8 scope = RT_SCOPE_UNIVERSE, __be32 brd = 0,
		    const char *label = nullptr, u32 flags = 0)
{
	ovrin::rtnl_guard rtnl;
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -ENODEV;
	struct in_ifaddr *ifa = inet_alloc_ifa();
	if (!ifa)
		return -ENOBUFS;
	ifa->ifa_local = ifa->ifa_address = local;
	ifa->ifa_prefixlen = u8(plen);
	ifa->ifa_mask = inet_make_mask(plen);
	ifa->ifa_broadcast = brd;
	ifa->ifa_scope = scope;
	ifa->ifa_flags = flags;
	refcount_inc(&in_dev->refcnt);
	ifa->ifa_dev = in_dev;
	strscpy(ifa->ifa_label, label ? label : dev->name, IFNAMSIZ);
	set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	return inet_insert_ifa(ifa);
}

inline struct in_ifaddr *find_addr(struct net_device *dev, __be32 local)
{
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	struct in_ifaddr *ifa;
	if (!in_dev)
		return nullptr;
	in_dev_for_each_ifa_rtnl(ifa, in_dev)
		if (ifa->ifa_local == local)
			return ifa;
	return nullptr;
}

// Removes the address (the first with that local address): whether it
// was there.
inline bool del_addr(struct net_device *dev, __be32 local)
{
	ovrin::rtnl_guard rtnl;
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return false;
	for (struct in_ifaddr **ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next) {
		if ((*ifap)->ifa_local == local) {
			inet_del_ifa(in_dev, ifap, 1);
			return true;
		}
	}
	return false;
}

// The device's addresses in list order (up to 8): their count.
inline int addr_list(struct net_device *dev, __be32 *out)
{
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	int n = 0;
	struct in_ifaddr *ifa;
	if (!in_dev)
		return -1;
	in_dev_for_each_ifa_rtnl(ifa, in_dev) {
		if (n < 8)
			out[n] = ifa->ifa_local;
		n++;
	}
	return n;
}

// A namespace with "lo" up and one netsim device, up with carrier.
struct fib_net {
	own_net ns;
	struct net_device *eth = netsim::create(ns.net);
	struct net *net() const { return ns.net; }
	~fib_net()
	{
		if (eth)
			netsim::destroy(eth);
		finish_cleanups();
	}
};

inline void set_updown(struct net_device *dev, bool up)
{
	ovrin::rtnl_guard rtnl;
	if (up)
		dev_open(dev, nullptr);
	else
		dev_close(dev);
}

} // namespace fibtest
