// IPv4 reassembly benchmark: a 4000-byte datagram from the three
// fragments a 1500-byte MTU cuts it into, in order, through ip_defrag
// (queue lookup and creation, run appends, the whole datagram built).
#include "bench.h"

#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff.h>
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/if_ether.h>

namespace {

constexpr __be32 LOCAL = __builtin_bswap32(0x0a000101); // 10.0.1.1
constexpr __be32 PEER = __builtin_bswap32(0x0a000102);	// 10.0.1.2
constexpr unsigned ROUNDS = 100;

struct sk_buff *fragment(struct net_device *dev, u16 id, unsigned int off, unsigned int len, bool more)
{
	struct sk_buff *skb = alloc_skb(64 + 20 + len + 64, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr)));
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(u16(20 + len));
	iph->id = htons(id);
	iph->frag_off = htons(u16((more ? IP_MF : 0) | (off >> 3)));
	iph->ttl = 64;
	iph->protocol = 253;
	iph->saddr = PEER;
	iph->daddr = LOCAL;
	ip_send_check(iph);
	memset(skb_put(skb, len), 0x5a, len);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	return skb;
}

struct sk_buff *frags[ROUNDS][3];
struct sk_buff *whole[ROUNDS];

} // namespace

OVTEST(bench, ip_defrag_3_fragments)
{
	struct net_device *dev = netsim::create(&init_net, 0, "fragbench%d");
	BUG_ON(!dev);
	for (unsigned i = 0; i < ROUNDS; i++) {
		frags[i][0] = fragment(dev, u16(i), 0, 1480, true);
		frags[i][1] = fragment(dev, u16(i), 1480, 1480, true);
		frags[i][2] = fragment(dev, u16(i), 2960, 1040, false);
	}
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		BUG_ON(ip_defrag(&init_net, frags[i][0], IP_DEFRAG_LOCAL_DELIVER) != -EINPROGRESS);
		BUG_ON(ip_defrag(&init_net, frags[i][1], IP_DEFRAG_LOCAL_DELIVER) != -EINPROGRESS);
		BUG_ON(ip_defrag(&init_net, frags[i][2], IP_DEFRAG_LOCAL_DELIVER) != 0);
		whole[i] = frags[i][2];
	}
	ovbench_stop("ipv4.defrag_3_fragments", ROUNDS, "datagram");
	for (unsigned i = 0; i < ROUNDS; i++) {
		BUG_ON(whole[i]->len != 4020);
		kfree_skb(whole[i]);
	}
}
