// Helpers of networking programs: a route lookup for a forwarding
// program on a route and neighbour already in place, and a socket lookup
// that finds a listener, released again.
#include "bench.h"
#include "inet_bench.h"

#include <ovrin/byteorder.h>
#include <ovrin/filter.h>
#include <ovrin/inet_common.h>
#include <ovrin/net.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/in.h>

namespace {

constexpr u8 PEER_HW[ETH_ALEN] = {0x02, 0, 0, 0, 0, 0x42};

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d)
{
	return __builtin_bswap32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

u64 u(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

} // namespace

// bpf_skb_fib_lookup of a connected destination whose neighbour is
// resolved, the block rebuilt for each call as a program would.
OVTEST(bench, bpf_skb_fib_lookup)
{
	inet_init();
	struct net_device *dev = inetbench::device("fibb%d", 0, ip(10, 77, 0, 1));
	IPV4_DEVCONF(__in_dev_get_rtnl(dev)->cnf, FORWARDING) = 1;
	inetbench::resolve(dev, ip(10, 77, 0, 2), PEER_HW);
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_put(skb, 60);
	skb->dev = dev;
	struct bpf_fib_lookup q = {};
	q.family = AF_INET;
	q.ifindex = u32(dev->ifindex);
	q.ipv4_src = ip(10, 77, 0, 3);
	q.ipv4_dst = ip(10, 77, 0, 2);
	struct bpf_fib_lookup p;
	constexpr unsigned calls = 500;
	u64 sum = 0;
	rcu_read_lock();
	ovbench_start();
	for (unsigned i = 0; i < calls; i++) {
		p = q;
		sum += bpf_skb_fib_lookup(u(skb), u(&p), sizeof p, 0, 0);
	}
	ovbench_stop("bpf.skb_fib_lookup", calls, "lookup");
	rcu_read_unlock();
	ovbench_keep(sum);
	EXPECT_EQ(sum, 0u);
	EXPECT_EQ(memcmp(p.dmac, PEER_HW, ETH_ALEN), 0);
	kfree_skb(skb);
	netsim::destroy(dev);
}

// bpf_sk_lookup_tcp finding a listener, then bpf_sk_release.
OVTEST(bench, bpf_sk_lookup_tcp)
{
	inet_init();
	struct net_device *dev = inetbench::device("skb%d", 0, ip(10, 78, 0, 1));
	struct socket *sock = nullptr;
	BUG_ON(sock_create_kern(&init_net, AF_INET, SOCK_STREAM, IPPROTO_TCP, &sock));
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = htons(8080);
	sin.sin_addr.s_addr = ip(10, 78, 0, 1);
	BUG_ON(kernel_bind(sock, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin));
	BUG_ON(kernel_listen(sock, 4));
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	skb->dev = dev;
	struct bpf_sock_tuple key = {};
	key.ipv4.saddr = ip(10, 78, 0, 2);
	key.ipv4.sport = htons(40000);
	key.ipv4.daddr = ip(10, 78, 0, 1);
	key.ipv4.dport = htons(8080);
	constexpr unsigned calls = 500;
	unsigned found = 0;
	rcu_read_lock();
	ovbench_start();
	for (unsigned i = 0; i < calls; i++) {
		u64 sk = bpf_sk_lookup_tcp(u(skb), u(&key), sizeof key.ipv4, 0xffffffff, 0);
		found += sk != 0;
		bpf_sk_release(sk, 0, 0, 0, 0);
	}
	ovbench_stop("bpf.sk_lookup_tcp_release", calls, "lookup");
	rcu_read_unlock();
	EXPECT_EQ(found, calls);
	kfree_skb(skb);
	sock_release(sock);
	netsim::destroy(dev);
}
