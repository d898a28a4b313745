// IPv4 route entries and resolution: validity by generation number, the
// MTU and advertised MSS rules, uncached entries following a departing
// device; input resolution's martian rules, broadcast, unreachable
// entries and the cached entry reused until a flush; output resolution's
// failures, the loopback shortcut, on-link fallback and the per-processor
// cached entry.
#include "ipv4_fixture.h"

#include <ovrin/err.h>

using namespace ipv4test;

namespace {

struct rt_holder {
	struct rtable *rt;
	explicit rt_holder(struct rtable *r) : rt(r) {}
	~rt_holder()
	{
		if (!IS_ERR_OR_NULL(rt))
			ip_rt_put(rt);
	}
};

} // namespace

OVTEST(ipv4_route, a_flush_invalidates_held_entries_and_the_next_resolution_replaces_the_cached_one)
{
	net_fixture f;
	struct fib_nh_common *local = path_to(f.net(), addr(10, 0, 0, 1));
	ASSERT_TRUE(local != nullptr);
	struct sk_buff *a = packet(f.sim, addr(10, 0, 0, 2), addr(10, 0, 0, 1));
	ASSERT_EQ(ip_route_input_noref(a, addr(10, 0, 0, 1), addr(10, 0, 0, 2), 0, f.sim), 0);
	struct dst_entry *first = skb_dst(a);
	EXPECT_TRUE(skb_dst_is_noref(a) == false); // a new entry comes with its reference
	EXPECT_TRUE(local->nhc_rth_input == skb_rtable(a));
	unsigned int slow = rt_cache_stat.in_slow_tot;

	// The second packet gets the cached entry without a reference or an
	// allocation.
	struct sk_buff *b = packet(f.sim, addr(10, 0, 0, 3), addr(10, 0, 0, 1));
	ASSERT_EQ(ip_route_input_noref(b, addr(10, 0, 0, 1), addr(10, 0, 0, 3), 0, f.sim), 0);
	EXPECT_TRUE(skb_dst(b) == first);
	EXPECT_TRUE(skb_dst_is_noref(b));
	EXPECT_EQ(rt_cache_stat.in_slow_tot, slow);

	EXPECT_TRUE(dst_check(first, 0) == first);
	rt_cache_flush(f.net());
	EXPECT_TRUE(dst_check(first, 0) == nullptr);

	struct sk_buff *c = packet(f.sim, addr(10, 0, 0, 3), addr(10, 0, 0, 1));
	ASSERT_EQ(ip_route_input_noref(c, addr(10, 0, 0, 1), addr(10, 0, 0, 3), 0, f.sim), 0);
	EXPECT_TRUE(skb_dst(c) != first);
	EXPECT_EQ(rt_cache_stat.in_slow_tot, slow + 1);
	EXPECT_TRUE(local->nhc_rth_input == skb_rtable(c));
	// The displaced entry went to the uncached list; a still holds it.
	EXPECT_FALSE(list_empty(&reinterpret_cast<struct rtable *>(first)->rt_uncached));
	kfree_skb(a);
	kfree_skb(b);
	kfree_skb(c);
}

OVTEST(ipv4_route, mtu_follows_expiry_locking_gateways_and_the_advmss_bounds)
{
	net_fixture f;
	struct rtable *rt = rt_dst_alloc(f.sim, 0, RTN_UNICAST, false, false);
	ASSERT_TRUE(rt != nullptr);
	u32 metrics[RTAX_MAX] = {};
	dst_init_metrics(&rt->dst, metrics, true);
	struct dst_entry *dst = &rt->dst;
	f.sim->mtu = 1500;
	EXPECT_EQ(dst_mtu(dst), 1500u);
	EXPECT_EQ(dst->ops->default_advmss(dst), 1460u);

	rt->rt_pmtu = 1400;
	rt->dst.expires = jiffies + HZ;
	EXPECT_EQ(dst_mtu(dst), 1400u);
	rt->dst.expires = jiffies; // expired: the learned value no longer counts
	EXPECT_EQ(dst_mtu(dst), 1500u);
	rt->rt_pmtu = 0;

	rt->rt_mtu_locked = 1;
	EXPECT_EQ(dst_mtu(dst), 1500u);
	rt->rt_uses_gateway = 1;
	EXPECT_EQ(dst_mtu(dst), 576u);
	rt->rt_mtu_locked = 0;
	metrics[RTAX_LOCK - 1] = 1u << RTAX_MTU;
	EXPECT_EQ(dst_mtu(dst), 576u);
	metrics[RTAX_LOCK - 1] = 0;
	rt->rt_uses_gateway = 0;

	metrics[RTAX_MTU - 1] = 200;
	EXPECT_EQ(dst_mtu(dst), 200u);
	EXPECT_EQ(dst->ops->default_advmss(dst), 256u);
	metrics[RTAX_MTU - 1] = 0;
	f.sim->mtu = 70000;
	EXPECT_EQ(dst_mtu(dst), 65535u);
	EXPECT_EQ(dst->ops->default_advmss(dst), 65495u);
	f.sim->mtu = 1500;
	dst_init_metrics(&rt->dst, dst_default_metrics.metrics, true);
	ip_rt_put(rt);
}

OVTEST(ipv4_route, uncached_entries_move_to_the_blackhole_device_when_theirs_goes)
{
	net_fixture f;
	struct rtable *rt = rt_dst_alloc(f.sim, 0, RTN_UNICAST, false, false);
	ASSERT_TRUE(rt != nullptr);
	rt_add_uncached_list(rt);
	struct rtable *other = rt_dst_alloc(f.n.lo(), 0, RTN_UNICAST, false, false);
	rt_add_uncached_list(other);
	rt_flush_dev(f.sim);
	EXPECT_TRUE(rt->dst.dev == blackhole_netdev);
	EXPECT_TRUE(other->dst.dev == f.n.lo());
	ip_rt_put(rt);
	ip_rt_put(other);
}

OVTEST(ipv4_route, a_blackhole_copy_keeps_the_route_and_drops_the_original)
{
	net_fixture f;
	struct rtable *rt = rt_dst_alloc(f.sim, RTFLAG_LOCAL, RTN_LOCAL, false, false);
	rt->rt_gw_family = AF_INET;
	rt->rt_gw4 = addr(10, 0, 0, 9);
	dst_hold(&rt->dst);
	struct dst_entry *bh = ipv4_blackhole_route(f.net(), &rt->dst);
	ASSERT_TRUE(!(IS_ERR(bh)));
	EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1);
	auto *brt = reinterpret_cast<struct rtable *>(bh);
	EXPECT_TRUE(bh->dev == f.n.lo());
	EXPECT_EQ(brt->rt_gw4, addr(10, 0, 0, 9));
	EXPECT_EQ(brt->rt_flags, unsigned(RTFLAG_LOCAL));
	struct sk_buff *skb = packet(f.sim, addr(10, 0, 0, 2), addr(10, 0, 0, 1));
	EXPECT_EQ(bh->input(skb), 0); // discarded
	dst_release(bh);
	ip_rt_put(rt);
}

namespace {

enum route_kind { NONE, UNICAST, BLACKHOLE };

struct input_case {
	const char *name;
	__be32 saddr, daddr;
	route_kind route;
	int forwarding;
	int err;
	// What the attached entry is when err is 0.
	u16 rt_type;
	int dst_error;
	int martian_src, martian_dst;
};

const input_case input_cases[] = {
	{"DHCP discover", 0, 0xFFFFFFFFu, NONE, 0, 0, RTN_BROADCAST, 0, 0, 0},
	{"zero source to unicast", 0, addr(10, 0, 0, 1), NONE, 0, -EINVAL, 0, 0, 1, 0},
	{"zero destination", addr(10, 0, 0, 2), 0, NONE, 0, -EINVAL, 0, 0, 0, 1},
	{"multicast source", addr(224, 0, 0, 5), addr(10, 0, 0, 1), NONE, 0, -EINVAL, 0, 0, 1, 0},
	{"loopback destination", addr(10, 0, 0, 2), addr(127, 0, 0, 1), NONE, 0, -EINVAL, 0, 0, 0, 1},
	{"loopback source", addr(127, 0, 0, 1), addr(10, 0, 0, 1), NONE, 0, -EINVAL, 0, 0, 1, 0},
	{"local", addr(10, 0, 0, 2), addr(10, 0, 0, 1), NONE, 0, 0, RTN_LOCAL, 0, 0, 0},
	{"subnet broadcast", addr(10, 0, 0, 2), addr(10, 0, 0, 255), NONE, 0, 0, RTN_BROADCAST, 0, 0, 0},
	{"no route, forwarding off", addr(10, 0, 0, 2), addr(192, 168, 1, 1), NONE, 0, 0, RTN_UNREACHABLE, EHOSTUNREACH,
	 0, 0},
	{"no route, forwarding on", addr(10, 0, 0, 2), addr(192, 168, 1, 1), NONE, 1, 0, RTN_UNREACHABLE, ENETUNREACH,
	 0, 0},
	{"unicast, forwarding off", addr(10, 0, 0, 2), addr(192, 168, 1, 1), UNICAST, 0, 0, RTN_UNREACHABLE,
	 EHOSTUNREACH, 0, 0},
	{"unicast, forwarding on", addr(10, 0, 0, 2), addr(192, 168, 1, 1), UNICAST, 1, 0, RTN_UNICAST, 0, 0, 0},
	// The lookup answers a blackhole with its error: the entry carries it.
	{"blackhole route", addr(10, 0, 0, 2), addr(192, 168, 1, 1), BLACKHOLE, 1, 0, RTN_UNREACHABLE, EINVAL, 0, 0},
	{"multicast group not joined", addr(10, 0, 0, 2), addr(239, 1, 1, 1), NONE, 0, -EINVAL, 0, 0, 0, 0},
};

} // namespace

OVTEST(ipv4_route, input_resolution_sorts_martians_broadcast_local_forwarded_and_unreachable)
{
	for (const input_case &c : input_cases) {
		t->context = c.name;
		net_fixture f;
		if (c.route == UNICAST)
			ASSERT_EQ(add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254)),
				  0);
		if (c.route == BLACKHOLE)
			ASSERT_EQ(add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_BLACKHOLE, nullptr), 0);
		IPV4_DEVCONF(f.conf(f.sim), FORWARDING) = c.forwarding;
		struct rt_cache_stat before = rt_cache_stat;
		struct sk_buff *skb = packet(f.sim, c.saddr, c.daddr);
		int err = ip_route_input_noref(skb, c.daddr, c.saddr, 0, f.sim);
		EXPECT_EQ(err, c.err);
		EXPECT_EQ(int(rt_cache_stat.in_martian_src - before.in_martian_src), c.martian_src);
		EXPECT_EQ(int(rt_cache_stat.in_martian_dst - before.in_martian_dst), c.martian_dst);
		if (!err) {
			struct rtable *rt = skb_rtable(skb);
			ASSERT_TRUE(rt != nullptr);
			EXPECT_EQ(rt->rt_type, c.rt_type);
			EXPECT_EQ(int(rt->dst.error), c.dst_error);
			EXPECT_EQ(rt->rt_is_input, 1);
			if (c.rt_type == RTN_BROADCAST)
				EXPECT_EQ(rt->rt_flags, unsigned(RTFLAG_BROADCAST | RTFLAG_LOCAL));
			if (c.rt_type == RTN_UNICAST) {
				EXPECT_TRUE(rt->dst.dev == f.sim);
				EXPECT_EQ(rt->rt_gw4, addr(10, 0, 0, 254));
			}
		} else {
			EXPECT_TRUE(skb_dst(skb) == nullptr);
		}
		kfree_skb(skb);
	}
}

OVTEST(ipv4_route, route_localnet_lets_loopback_addresses_in)
{
	net_fixture f;
	IPV4_DEVCONF(f.conf(f.sim), ROUTE_LOCALNET) = 1;
	struct sk_buff *skb = packet(f.sim, addr(10, 0, 0, 2), addr(127, 0, 0, 1));
	EXPECT_EQ(ip_route_input_noref(skb, addr(127, 0, 0, 1), addr(10, 0, 0, 2), 0, f.sim), 0);
	kfree_skb(skb);
	// A device without IPv4 state gets nothing, without counting.
	struct rt_cache_stat before = rt_cache_stat;
	void *in_dev = f.sim->ip_ptr;
	f.sim->ip_ptr = nullptr;
	skb = packet(f.sim, 0, addr(10, 0, 0, 1));
	EXPECT_EQ(ip_route_input_noref(skb, addr(10, 0, 0, 1), 0, 0, f.sim), -EINVAL);
	EXPECT_EQ(rt_cache_stat.in_martian_src, before.in_martian_src);
	f.sim->ip_ptr = in_dev;
	kfree_skb(skb);
}

namespace {

struct output_case {
	const char *name;
	__be32 saddr, daddr;
	int oif; // 0, -1: the netsim device, -2: an index nobody has
	bool has_route;
	u8 flags;
	int err;
};

const output_case output_failures[] = {
	{"multicast source", addr(224, 0, 0, 1), addr(10, 0, 0, 2), 0, true, 0, -EINVAL},
	{"broadcast source", 0xFFFFFFFFu, addr(10, 0, 0, 2), 0, true, 0, -EINVAL},
	{"source not ours", addr(10, 9, 9, 9), addr(10, 0, 0, 2), 0, true, 0, -ENETUNREACH},
	{"broadcast from an address nobody has", addr(10, 9, 9, 9), 0xFFFFFFFFu, 0, true, 0, -ENETUNREACH},
	{"no such output device", 0, addr(10, 0, 0, 2), -2, true, 0, -ENODEV},
	{"no route", 0, addr(192, 168, 1, 1), 0, false, 0, -ENETUNREACH},
	{"no route, only a blackhole", 0, addr(172, 16, 1, 1), 0, true, 0, -EINVAL},
	{"loopback source out of netsim", addr(127, 0, 0, 1), addr(10, 0, 0, 2), -1, true, FLOWF_ANY_SOURCE, -EINVAL},
};

} // namespace

OVTEST(ipv4_route, output_resolution_failures_change_nothing)
{
	for (const output_case &c : output_failures) {
		t->context = c.name;
		net_fixture f;
		if (c.has_route)
			ASSERT_EQ(add_route(f.net(), addr(172, 16, 0, 0), 16, RTN_BLACKHOLE, nullptr), 0);
		struct flowi4 fl4 = {};
		fl4.saddr = c.saddr;
		fl4.daddr = c.daddr;
		fl4.flowi4_flags = c.flags;
		fl4.flowi4_oif = c.oif == -1 ? f.sim->ifindex : c.oif == -2 ? 999 : 0;
		struct rtable *rt = ip_route_output_key(f.net(), &fl4);
		EXPECT_TRUE(IS_ERR(rt));
		if (IS_ERR(rt))
			EXPECT_EQ(int(PTR_ERR(rt)), c.err);
		else
			ip_rt_put(rt);
	}
	// A device that is down.
	net_fixture f;
	{
		ovrin::rtnl_guard rtnl;
		dev_close(f.sim);
	}
	struct flowi4 fl4 = {};
	fl4.daddr = addr(10, 0, 0, 2);
	fl4.flowi4_oif = f.sim->ifindex;
	struct rtable *rt = ip_route_output_key(f.net(), &fl4);
	EXPECT_EQ(int(PTR_ERR(rt)), -ENETUNREACH);
}

OVTEST(ipv4_route, output_resolution_completes_the_flow)
{
	net_fixture f;
	// No destination: 127.0.0.1 on "lo".
	{
		struct flowi4 fl4 = {};
		rt_holder h(ip_route_output_key(f.net(), &fl4));
		ASSERT_TRUE(!(IS_ERR(h.rt)));
		EXPECT_EQ(fl4.daddr, addr(127, 0, 0, 1));
		EXPECT_EQ(fl4.saddr, addr(127, 0, 0, 1));
		EXPECT_TRUE(h.rt->dst.dev == f.n.lo());
		EXPECT_EQ(h.rt->rt_type, RTN_LOCAL);
		EXPECT_TRUE(h.rt->rt_flags & RTFLAG_LOCAL);
		EXPECT_EQ(fl4.flowi4_oif, f.n.lo()->ifindex);
	}
	// With a bound source the destination becomes it.
	{
		struct flowi4 fl4 = {};
		fl4.saddr = addr(10, 0, 0, 1);
		rt_holder h(ip_route_output_key(f.net(), &fl4));
		ASSERT_TRUE(!(IS_ERR(h.rt)));
		EXPECT_EQ(fl4.daddr, addr(10, 0, 0, 1));
	}
	// An output device and no route: on link, a link-scope source.
	{
		struct flowi4 fl4 = {};
		fl4.daddr = addr(172, 16, 0, 7);
		fl4.flowi4_oif = f.sim->ifindex;
		rt_holder h(ip_route_output_key(f.net(), &fl4));
		ASSERT_TRUE(!(IS_ERR(h.rt)));
		EXPECT_EQ(h.rt->rt_type, RTN_UNICAST);
		EXPECT_TRUE(h.rt->dst.dev == f.sim);
		EXPECT_EQ(fl4.saddr, addr(10, 0, 0, 1));
		EXPECT_EQ(h.rt->rt_uses_gateway, 0);
	}
	// Limited broadcast from a bound address leaves through its device.
	{
		struct flowi4 fl4 = {};
		fl4.saddr = addr(10, 0, 0, 1);
		fl4.daddr = 0xFFFFFFFFu;
		rt_holder h(ip_route_output_key(f.net(), &fl4));
		ASSERT_TRUE(!(IS_ERR(h.rt)));
		EXPECT_TRUE(h.rt->dst.dev == f.sim);
		EXPECT_EQ(h.rt->rt_type, RTN_BROADCAST);
		EXPECT_EQ(h.rt->rt_flags, unsigned(RTFLAG_BROADCAST | RTFLAG_LOCAL));
		EXPECT_TRUE(h.rt->dst.output == ip_mc_output);
		// Broadcast entries are never cached.
		rt_holder again(ip_route_output_key(f.net(), &fl4));
		EXPECT_TRUE(again.rt != h.rt);
	}
	// A local destination asked with a device other than "lo": not
	// cached, the device recorded.
	{
		struct flowi4 fl4 = {};
		fl4.daddr = addr(10, 0, 0, 1);
		fl4.flowi4_oif = f.sim->ifindex;
		rt_holder h(ip_route_output_key(f.net(), &fl4));
		ASSERT_TRUE(!(IS_ERR(h.rt)));
		EXPECT_TRUE(h.rt->dst.dev == f.n.lo());
		EXPECT_EQ(h.rt->rt_iif, f.sim->ifindex);
		EXPECT_TRUE(*path_to(f.net(), addr(10, 0, 0, 1))->nhc_pcpu_rth_output != h.rt);
	}
}

OVTEST(ipv4_route, output_resolution_reuses_the_cached_entry_until_a_flush)
{
	net_fixture f;
	ASSERT_EQ(add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254)), 0);
	struct rtable **slot = path_to(f.net(), addr(192, 168, 1, 1))->nhc_pcpu_rth_output;
	struct flowi4 fl4 = {};
	fl4.daddr = addr(192, 168, 1, 1);
	rt_holder a(ip_route_output_key(f.net(), &fl4));
	ASSERT_TRUE(!(IS_ERR(a.rt)));
	EXPECT_TRUE(*slot == a.rt);
	EXPECT_EQ(a.rt->rt_gw4, addr(10, 0, 0, 254));
	EXPECT_EQ(a.rt->rt_uses_gateway, 1);
	EXPECT_EQ(fl4.saddr, addr(10, 0, 0, 1));
	unsigned int slow = rt_cache_stat.out_slow_tot;

	struct flowi4 again = {};
	again.daddr = addr(192, 168, 1, 1);
	rt_holder b(ip_route_output_key(f.net(), &again));
	EXPECT_TRUE(b.rt == a.rt);
	EXPECT_EQ(rt_cache_stat.out_slow_tot, slow);

	rt_cache_flush(f.net());
	struct flowi4 later = {};
	later.daddr = addr(192, 168, 1, 1);
	rt_holder c(ip_route_output_key(f.net(), &later));
	EXPECT_TRUE(c.rt != a.rt);
	EXPECT_TRUE(*slot == c.rt);
	EXPECT_EQ(rt_cache_stat.out_slow_tot, slow + 1);
}
