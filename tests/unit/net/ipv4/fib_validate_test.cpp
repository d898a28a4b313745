// Reverse-path filtering of a received source: strict filtering refuses a
// source with no way back through the device it came on, loose filtering
// one with no way back at all, and neither filters a packet an IPsec
// transform took in (its policy checked it).
#include "fib_fixture.h"

#include <ovrin/ip.h>
#include <ovrin/skbuff.h>
#include <ovrin/xfrm.h>

using namespace fibtest;

OVTEST(fib_validate, filtering_spares_what_an_ipsec_transform_took_in)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	ASSERT_EQ(add_addr(f.eth, ip4(10, 0, 0, 1), 24), 0);
	// 10.5.0.0/16 goes back through lo; 10.6.0.0/16 has no way back.
	route back;
	back.dst = ip4(10, 5, 0, 0);
	back.len = 16;
	back.oif = f.ns.lo()->ifindex;
	ASSERT_EQ(add_route(f.net(), back), 0);
	const struct {
		const char *what;
		int rp_filter;
		__be32 src;
		bool ipsec;
		int result;
	} cases[] = {
		{"strict, back through the device", 1, ip4(10, 0, 0, 2), false, 1},
		{"strict, back through another device", 1, ip4(10, 5, 0, 1), false, -EXDEV},
		{"loose, back through another device", 2, ip4(10, 5, 0, 1), false, 0},
		{"loose, no way back", 2, ip4(10, 6, 0, 1), false, -EXDEV},
		{"strict, no way back, taken in by IPsec", 1, ip4(10, 6, 0, 1), true, 0},
		{"strict, back through another device, by IPsec", 1, ip4(10, 5, 0, 1), true, 0},
	};
	struct in_device *idev = __in_dev_get_rtnl(f.eth);
	ASSERT_TRUE(idev);
	for (const auto &c : cases) {
		t->context = c.what;
		IN_DEV_CONF_GET(idev, RP_FILTER) = c.rp_filter;
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		ASSERT_TRUE(skb);
		skb->dev = f.eth;
		if (c.ipsec)
			ASSERT_TRUE(secpath_set(skb));
		u32 itag = 7;
		rcu_read_lock();
		EXPECT_EQ(fib_validate_source(skb, c.src, ip4(10, 0, 0, 1), 0, 0, f.eth, idev, &itag), c.result);
		rcu_read_unlock();
		kfree_skb(skb);
	}
	t->context = nullptr;
	IN_DEV_CONF_GET(idev, RP_FILTER) = 0;
}
