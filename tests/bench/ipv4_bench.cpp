// IPv4 benchmarks: a received packet through ip_rcv (header checks, the
// input route cached in the next hop, local delivery) to a protocol
// handler, and an output route resolution answered by the entry cached
// for this processor in the next hop.
#include "bench.h"

#include <ovrin/err.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/net_namespace.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/if_ether.h>

namespace {

constexpr u8 BENCH_PROTO = 253;
constexpr __be32 LOCAL = __builtin_bswap32(0x0a000001);  // 10.0.0.1
constexpr __be32 PEER = __builtin_bswap32(0x0a000002);   // 10.0.0.2
constexpr __be32 REMOTE = __builtin_bswap32(0xc0a80101); // 192.168.1.1

constinit struct sk_buff *delivered = nullptr;

int keep(struct sk_buff *skb)
{
	delivered = skb;
	return 0;
}

constinit struct net_protocol bench_proto = {.handler = keep, .netns_ok = 1};

struct net_device *bench_device()
{
	static struct net_device *dev;
	if (dev)
		return dev;
	dev = netsim::create(&init_net, 0, "ipbench%d");
	BUG_ON(!dev);
	ovrin::rtnl_guard rtnl;
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	struct in_ifaddr *ifa = inet_alloc_ifa();
	BUG_ON(!in_dev || !ifa);
	ifa->ifa_local = ifa->ifa_address = LOCAL;
	ifa->ifa_prefixlen = 24;
	ifa->ifa_mask = inet_make_mask(24);
	ifa->ifa_broadcast = LOCAL | ~ifa->ifa_mask;
	refcount_inc(&in_dev->refcnt);
	ifa->ifa_dev = in_dev;
	set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	BUG_ON(inet_insert_ifa(ifa));
	struct fib_config cfg = {};
	cfg.fc_dst = REMOTE & inet_make_mask(24);
	cfg.fc_dst_len = 24;
	cfg.fc_type = RTN_UNICAST;
	cfg.fc_protocol = RTPROT_STATIC;
	cfg.fc_table = RT_TABLE_MAIN;
	cfg.fc_oif = dev->ifindex;
	cfg.fc_gw_family = AF_INET;
	cfg.fc_gw4 = __builtin_bswap32(0x0a0000fe);
	cfg.fc_nlflags = NLM_F_CREATE | NLM_F_EXCL;
	cfg.fc_nlinfo.nl_net = &init_net;
	BUG_ON(fib_table_insert(&init_net, fib_new_table(&init_net, RT_TABLE_MAIN), &cfg, nullptr));
	return dev;
}

} // namespace

OVTEST(bench, ip_rcv_to_handler)
{
	struct net_device *dev = bench_device();
	BUG_ON(inet_add_protocol(&bench_proto, BENCH_PROTO));
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	skb_reserve(skb, 64);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr)));
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(20 + 64);
	iph->ttl = 64;
	iph->protocol = BENCH_PROTO;
	iph->saddr = PEER;
	iph->daddr = LOCAL;
	ip_send_check(iph);
	memset(skb_put(skb, 64), 0x5a, 64);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	constexpr unsigned rounds = 500;
	// The first resolution caches the input route in the next hop.
	for (unsigned i = 0; i <= rounds; i++) {
		if (i == 1)
			ovbench_start();
		skb_reset_network_header(skb);
		delivered = nullptr;
		ip_rcv(skb, dev, nullptr, dev);
		BUG_ON(delivered != skb);
		__skb_push(skb, sizeof(struct iphdr));
		skb_dst_drop(skb);
	}
	ovbench_stop("ipv4.ip_rcv_to_handler", rounds, "packet");
	kfree_skb(skb);
	inet_del_protocol(&bench_proto, BENCH_PROTO);
}

OVTEST(bench, ip_route_output_cached)
{
	bench_device();
	struct flowi4 fl4 = {};
	fl4.daddr = REMOTE;
	struct rtable *rt = ip_route_output_key(&init_net, &fl4);
	BUG_ON(IS_ERR(rt));
	ip_rt_put(rt);
	constexpr unsigned rounds = 500;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct flowi4 key = {};
		key.daddr = REMOTE;
		struct rtable *r = ip_route_output_key(&init_net, &key);
		ovbench_keep(r);
		ip_rt_put(r);
	}
	ovbench_stop("ipv4.ip_route_output_cached", rounds, "lookup");
}
