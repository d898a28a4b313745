// IPv4 benchmarks: a received packet through ip_rcv (header checks, the
// input route cached in the next hop, local delivery) to a protocol
// handler, an output route resolution answered by the entry cached for
// this processor in the next hop, and a corked datagram appended and
// pushed out.
#include "bench.h"
#include "inet_bench.h"

#include <ovrin/err.h>
#include <ovrin/arp.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/socket.h>

namespace {

constexpr u8 BENCH_PROTO = 253;
constexpr __be32 LOCAL = __builtin_bswap32(0x0a000001);	 // 10.0.0.1
constexpr __be32 PEER = __builtin_bswap32(0x0a000002);	 // 10.0.0.2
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
	dev = inetbench::device("ipbench%d", 0, LOCAL);
	ovrin::rtnl_guard rtnl;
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

namespace {

u8 cork_data[1400];

// What a datagram protocol's copy does with kernel memory: copy and sum.
int cork_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	memcpy(to, static_cast<const u8 *>(from) + offset, size_t(len));
	skb->csum = csum_block_add(skb->csum, csum_partial(to, len, 0), odd);
	return 0;
}

constinit struct proto cork_bench_proto = {};

} // namespace

OVTEST(bench, ip_cork_append_push_1400)
{
	struct net_device *dev = bench_device();
	__be32 gw = __builtin_bswap32(0x0a0000fe);
	const u8 lladdr[ETH_ALEN] = {0x02, 0, 0, 0, 0, 0xfe};
	struct neighbour *n = __neigh_create(&arp_tbl, &gw, dev, true);
	BUG_ON(IS_ERR(n));
	neigh_update(n, lladdr, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	neigh_release(n);

	cork_bench_proto.obj_size = sizeof(struct inet_sock);
	struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &cork_bench_proto, 1);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	sk->sk_protocol = BENCH_PROTO;
	inet_sk(sk)->uc_ttl = -1;

	struct flowi4 fl4 = {};
	fl4.daddr = REMOTE;
	struct rtable *rt = ip_route_output_key(&init_net, &fl4);
	BUG_ON(IS_ERR(rt));
	constexpr unsigned rounds = 200;
	// The first round warms the neighbour's header cache and the slabs.
	// Each round hands the cork a reference of the route, as a sender's
	// cached route would.
	for (unsigned i = 0; i <= rounds; i++) {
		if (i == 1)
			ovbench_start();
		struct ipcm_cookie ipc = {};
		ipc.tos = -1;
		dst_hold(&rt->dst);
		struct rtable *ref = rt;
		BUG_ON(ip_append_data(sk, &fl4, cork_getfrag, cork_data, sizeof cork_data, 8, &ipc, &ref,
				      MSG_MORE | MSG_DONTWAIT));
		BUG_ON(ip_push_pending_frames(sk, &fl4));
		kfree_skb(netsim::captured(dev));
	}
	ovbench_stop("ipv4.cork_append_push_1400", rounds, "datagram");
	ip_rt_put(rt);
	sk_free(sk);
}
