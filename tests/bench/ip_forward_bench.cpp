// Forwarding benchmark: a 64-byte packet taken in by ip_rcv on one netsim
// device and forwarded to the frame another transmits (input route cached
// in the next hop, TTL lowered, neighbour output).
#include "bench.h"
#include "inet_bench.h"

#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <uapi/ovrin/if_ether.h>

namespace {

constexpr __be32 IN_LOCAL = __builtin_bswap32(0x0a0a0001);  // 10.10.0.1
constexpr __be32 SENDER = __builtin_bswap32(0x0a0a0002);    // 10.10.0.2
constexpr __be32 OUT_LOCAL = __builtin_bswap32(0x0a0b0001); // 10.11.0.1
constexpr __be32 TARGET = __builtin_bswap32(0x0a0b0002);    // 10.11.0.2
constexpr u8 TARGET_HW[ETH_ALEN] = {0x02, 0x00, 0x00, 0x0b, 0x00, 0x02};

// A 64-byte packet from the sender to the target, as received on dev.
struct sk_buff *transit(struct net_device *dev)
{
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, 64));
	memset(iph, 0x5a, 64);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(64);
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = SENDER;
	iph->daddr = TARGET;
	ip_send_check(iph);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	return skb;
}

} // namespace

OVTEST(bench, ip_forward_64)
{
	struct net_device *in = inetbench::device("fwdin%d", 0, IN_LOCAL);
	struct net_device *out = inetbench::device("fwdout%d", 0, OUT_LOCAL);
	inetbench::resolve(out, TARGET, TARGET_HW);
	IPV4_DEVCONF(__in_dev_get_rtnl(in)->cnf, FORWARDING) = 1;
	constexpr unsigned rounds = 200;
	static struct sk_buff *packets[rounds + 1];
	for (unsigned i = 0; i <= rounds; i++)
		packets[i] = transit(in);
	// The first one caches the input route.
	for (unsigned i = 0; i <= rounds; i++) {
		if (i == 1)
			ovbench_start();
		ip_rcv(packets[i], in, nullptr, in);
		struct sk_buff *frame = netsim::captured(out);
		BUG_ON(!frame);
		kfree_skb(frame);
	}
	ovbench_stop("ipv4.forward_64", rounds, "packet");
}

// The identification of one outgoing packet: the flow's keyed hash, its
// counter advanced.
OVTEST(bench, ip_select_ident)
{
	struct iphdr h = {};
	h.protocol = IPPROTO_UDP;
	h.saddr = OUT_LOCAL;
	h.daddr = TARGET;
	__ip_select_ident(&init_net, &h, 1);
	constexpr unsigned rounds = 1000;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		__ip_select_ident(&init_net, &h, 1);
	ovbench_stop("ipv4.ip_select_ident", rounds, "call");
}
