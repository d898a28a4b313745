// FIB dump benchmark: a route dump of 1000 routes of the main table in
// parts of the size a netlink dump fills, per route (the walk, its
// resumption after each part and the messages).
#include "bench.h"

#include <ovrin/byteorder.h>
#include <ovrin/inet_common.h>
#include <ovrin/ip_fib.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

constexpr unsigned DUMP_ROUTES = 1000;
constexpr unsigned PART = 8192;

} // namespace

OVTEST(bench, fib_dump_of_1000_routes)
{
	inet_init();
	struct net_device *dev = netsim::create(&init_net);
	BUG_ON(!dev);
	struct fib_table *tb;
	{
		ovrin::rtnl_guard rtnl;
		tb = fib_new_table(&init_net, RT_TABLE_MAIN);
		BUG_ON(!tb);
		for (unsigned i = 0; i < DUMP_ROUTES; i++) {
			struct fib_config cfg = {};
			cfg.fc_dst = htonl(0x0A000000U | (i * 7919U % 65536U) << 8);
			cfg.fc_dst_len = 24;
			cfg.fc_oif = dev->ifindex;
			cfg.fc_type = RTN_UNICAST;
			cfg.fc_scope = RT_SCOPE_LINK;
			cfg.fc_table = RT_TABLE_MAIN;
			cfg.fc_nlflags = NLM_F_CREATE;
			cfg.fc_protocol = RTPROT_STATIC;
			cfg.fc_nlinfo.nl_net = &init_net;
			BUG_ON(fib_table_insert(&init_net, tb, &cfg, nullptr));
		}
	}
	static struct netlink_callback cb;
	static struct nlmsghdr nlh;
	cb = {};
	cb.nlh = &nlh;
	cb.skb = alloc_skb(64, GFP_KERNEL);
	struct sk_buff *skb = alloc_skb(PART, GFP_KERNEL);
	BUG_ON(!cb.skb || !skb);
	struct fib_dump_filter filter = {};
	filter.dump_routes = true;
	unsigned parts = 0;
	ovbench_start();
	for (;;) {
		__skb_trim(skb, 0);
		rcu_read_lock();
		fib_table_dump(tb, skb, &cb, &filter);
		rcu_read_unlock();
		if (!skb->len)
			break;
		parts++;
	}
	ovbench_stop("fib.dump_1000_routes", DUMP_ROUTES, "route");
	BUG_ON(parts < 2);
	kfree_skb(skb);
	kfree_skb(cb.skb);
	netsim::destroy(dev);
}
