// The route of a tunnel packet's outer header: towards the tunnel key's
// destination, by its TOS (routing's bits of it), the chosen source handed
// back and the route kept in the tunnel's cache when asked (and taken from
// it next time); no route, and a route through the tunnel device itself,
// refused.
#include "fib_fixture.h"

#include <ovrin/dst_cache.h>
#include <ovrin/dst_metadata.h>
#include <ovrin/route.h>
#include <ovrin/skbuff.h>
#include <uapi/ovrin/in.h>

using namespace fibtest;

OVTEST(route_tunnel, the_outer_route_of_a_tunnel_packet)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);
	// 10.5.0.0/16 only for TOS 0x10.
	route r;
	r.dst = ip4(10, 5, 0, 0);
	r.len = 16;
	r.oif = f.eth->ifindex;
	r.tos = 0x10;
	ASSERT_EQ(add_route(f.net(), r), 0);
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	ASSERT_TRUE(skb);
	const struct {
		const char *name;
		__be32 dst;
		u8 tos;
		bool through_itself;
		int err;
	} cases[] = {
		{"on the device's subnet", ip4(10, 0, 0, 2), 0, false, 0},
		{"by the key's TOS, its lowest bit aside", ip4(10, 5, 0, 1), 0x11, false, 0},
		{"not by another TOS", ip4(10, 5, 0, 1), 0x08, false, -ENETUNREACH},
		{"no route", ip4(192, 0, 2, 1), 0, false, -ENETUNREACH},
		{"through the tunnel device itself", ip4(10, 0, 0, 2), 0, true, -ELOOP},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		for (int cached_too = 0; cached_too < 2; cached_too++) {
			const bool use_cache = cached_too;
			struct ip_tunnel_info info = {};
			ASSERT_EQ(dst_cache_init(&info.dst_cache, GFP_KERNEL), 0);
			info.key.u.ipv4.dst = c.dst;
			info.key.tos = c.tos;
			struct net_device *tunnel = c.through_itself ? f.eth : f.ns.lo();
			__be32 saddr = 0;
			struct rtable *rt =
				ip_route_output_tunnel(skb, tunnel, f.net(), &saddr, &info, IPPROTO_UDP, use_cache);
			if (c.err) {
				EXPECT_EQ(PTR_ERR(rt), long(c.err));
				EXPECT_TRUE(!dst_cache_get(&info.dst_cache));
			} else {
				ASSERT_TRUE(!IS_ERR(rt));
				EXPECT_TRUE(rt->dst.dev == f.eth);
				EXPECT_EQ(saddr, ip4(10, 0, 0, 1));
				// Kept only when asked; then the next call takes it.
				__be32 cached_saddr = 0;
				struct dst_entry *cached = dst_cache_get_ip4(&info.dst_cache, &cached_saddr);
				EXPECT_EQ(cached == &rt->dst, use_cache);
				if (cached) {
					EXPECT_EQ(cached_saddr, saddr);
					dst_release(cached);
					info.key.u.ipv4.dst = ip4(192, 0, 2, 1);
					saddr = 0;
					struct rtable *again = ip_route_output_tunnel(skb, tunnel, f.net(), &saddr,
										      &info, IPPROTO_UDP, true);
					EXPECT_TRUE(again == rt);
					EXPECT_EQ(saddr, ip4(10, 0, 0, 1));
					if (!IS_ERR(again))
						ip_rt_put(again);
				}
				ip_rt_put(rt);
			}
			dst_cache_destroy(&info.dst_cache);
		}
	}
	t->context = nullptr;
	kfree_skb(skb);
}
