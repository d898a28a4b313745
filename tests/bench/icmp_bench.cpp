// ICMP benchmark: an echo request taken in by ip_rcv on netsim and
// answered, up to the reply frame the device transmits (input route
// cached in the next hop, the reply assembled on the control socket).
#include "bench.h"
#include "inet_bench.h"

#include <ovrin/icmp.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <uapi/ovrin/if_ether.h>

namespace {

constexpr __be32 LOCAL = __builtin_bswap32(0x0a090001); // 10.9.0.1
constexpr __be32 PEER = __builtin_bswap32(0x0a090002);	// 10.9.0.2
constexpr u8 PEER_HW[ETH_ALEN] = {0x02, 0x00, 0x00, 0x09, 0x00, 0x02};

struct net_device *echo_device()
{
	struct net_device *dev = inetbench::device("icmpbench%d", 0, LOCAL);
	inetbench::resolve(dev, PEER, PEER_HW);
	return dev;
}

// An echo request of 56 data bytes from the peer, as received on dev.
struct sk_buff *echo_request(struct net_device *dev, u16 seq)
{
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr)));
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(20 + 8 + 56);
	iph->ttl = 64;
	iph->protocol = IPPROTO_ICMP;
	iph->saddr = PEER;
	iph->daddr = LOCAL;
	ip_send_check(iph);
	auto *icmph = static_cast<struct icmphdr *>(skb_put(skb, 8 + 56));
	memset(icmph, 0x5a, 8 + 56);
	icmph->type = ICMP_ECHO;
	icmph->code = 0;
	icmph->checksum = 0;
	icmph->un.echo.id = htons(0x4242);
	icmph->un.echo.sequence = htons(seq);
	icmph->checksum = csum_fold(csum_partial(icmph, 8 + 56, 0));
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	return skb;
}

} // namespace

OVTEST(bench, icmp_echo_request_to_reply)
{
	struct net_device *dev = echo_device();
	constexpr unsigned rounds = 200;
	static struct sk_buff *requests[rounds + 1];
	for (unsigned i = 0; i <= rounds; i++)
		requests[i] = echo_request(dev, u16(i));
	// The first one caches the input and output routes.
	for (unsigned i = 0; i <= rounds; i++) {
		if (i == 1)
			ovbench_start();
		ip_rcv(requests[i], dev, nullptr, dev);
		struct sk_buff *reply = netsim::captured(dev);
		BUG_ON(!reply);
		kfree_skb(reply);
	}
	ovbench_stop("icmp.echo_request_to_reply", rounds, "echo");
}
