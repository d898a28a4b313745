// Helpers of networking programs: a route lookup for a forwarding
// program on a route and neighbour already in place, and a socket lookup
// that finds a listener, released again; the PTP classifier; a program's
// test run repeated.
#include "bench.h"
#include "inet_bench.h"

#include <ovrin/byteorder.h>
#include <ovrin/filter.h>
#include <ovrin/inet_common.h>
#include <ovrin/net.h>
#include <ovrin/ptp_classify.h>
#include <ovrin/bpf.h>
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

// ptp_classify_raw of an IPv4 UDP event message (a Sync to port 319),
// the classifier built here as start-up builds it.
OVTEST(bench, ptp_classify_raw)
{
	ptp_classifier_init();
	constexpr unsigned len = 14 + 20 + 8 + 34;
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	u8 *d = static_cast<u8 *>(skb_put(skb, len));
	memset(d, 0, len);
	d[12] = 0x08;	   // IPv4
	d[14] = 0x45;	   // version 4, 20-byte header
	d[14 + 9] = 17;	   // UDP
	d[14 + 22] = 0x01; // destination port 319
	d[14 + 23] = 0x3f;
	d[42 + 1] = 0x02; // PTP version 2, message type 0 (Sync)
	skb_reset_mac_header(skb);
	ASSERT_EQ(ptp_classify_raw(skb), 2u | PTP_CLASS_IPV4);
	constexpr unsigned calls = 500;
	unsigned sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < calls; i++)
		sum += ptp_classify_raw(skb);
	ovbench_stop("ptp.classify_raw_ipv4", calls, "packet");
	ovbench_keep(sum);
	kfree_skb(skb);
}

// A test run of a socket filter, repeated: the cost of each repeat (the
// timer's check, the run) with the set-up shared by many; and the same
// one-instruction program run alone.
OVTEST(bench, bpf_test_run_repeat)
{
	struct sock_filter accept[] = {{BPF_RET | BPF_K, 0, 0, 0xffff}};
	struct sock_fprog_kern fprog = {1, accept};
	struct bpf_prog *prog = nullptr;
	ASSERT_EQ(bpf_prog_create(&prog, &fprog), 0);
	static u8 frame[64];
	memset(frame, 0, sizeof frame);
	static union bpf_attr attr;
	memset(&attr, 0, sizeof attr);
	constexpr unsigned repeats = 2000;
	attr.test.data_in = reinterpret_cast<unsigned long>(frame);
	attr.test.data_size_in = sizeof frame;
	attr.test.repeat = repeats;
	ovbench_start();
	int err = bpf_prog_test_run_skb(prog, &attr, ovtest_user(&attr));
	ovbench_stop("bpf.test_run_repeat", repeats, "repeat");
	ASSERT_EQ(err, 0);
	EXPECT_EQ(attr.test.retval, 0xffffu);

	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_put(skb, sizeof frame);
	unsigned sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < repeats; i++)
		sum += bpf_prog_run(prog, skb);
	ovbench_stop("bpf.test_run_program", repeats, "run");
	ovbench_keep(sum);
	kfree_skb(skb);
	bpf_prog_destroy(prog);
}
