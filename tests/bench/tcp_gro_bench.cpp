// Receive merging of a 64 KiB run of in-order TCP segments of one
// connection (1448 bytes each, time stamps on, checksums verified by the
// device, each in a linear buffer as the boards' Ethernet driver
// receives): per segment merged into the held packet of its flow (joined
// to its fragment list), the IPv4 and TCP checks included.
#include "bench.h"
#include "inet_bench.h"

#include <ovrin/gfp.h>
#include <ovrin/ip.h>
#include <ovrin/netdev_path.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/in.h>

namespace {

constexpr __be32 LOCAL = __builtin_bswap32(0x0a0b0001); // 10.11.0.1
constexpr __be32 PEER = __builtin_bswap32(0x0a0b0002);	// 10.11.0.2
constexpr unsigned int MSS = 1448, HDR = 20 + 32;

struct sk_buff *segment(struct net_device *dev, u32 seq)
{
	struct sk_buff *skb = alloc_skb(64 + HDR + MSS, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, HDR + MSS));
	memset(iph, 0x5a, HDR + MSS);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(HDR + MSS);
	iph->frag_off = htons(IP_DF);
	iph->ttl = 64;
	iph->protocol = IPPROTO_TCP;
	iph->saddr = PEER;
	iph->daddr = LOCAL;
	ip_send_check(iph);
	auto *th = reinterpret_cast<struct tcphdr *>(iph + 1);
	*th = {};
	th->source = htons(40000);
	th->dest = htons(22);
	th->seq = htonl(seq);
	th->ack_seq = htonl(1);
	th->doff = 8;
	th->ack = 1;
	th->window = htons(1000);
	static const u8 ts[12] = {1, 1, 8, 10, 0, 0, 0, 7, 0, 0, 0, 9};
	memcpy(th + 1, ts, sizeof ts);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	return skb;
}

} // namespace

OVTEST(bench, tcp_gro_64k_run)
{
	struct net_device *dev = inetbench::device("tcpgro%d", 0, LOCAL);
	constexpr unsigned int per_run = 65536 / MSS, runs = 4;
	static struct sk_buff *pkts[per_run];
	struct napi_struct *napi = &netsim::priv_of(dev)->napi;
	for (unsigned int r = 0; r < runs; r++) {
		for (unsigned int i = 0; i < per_run; i++)
			pkts[i] = segment(dev, 1000 + r * 65536 + i * MSS);
		local_bh_disable();
		napi_gro_receive(napi, pkts[0]);
		// The runs before the last warm the caches.
		const bool measured = r == runs - 1;
		if (measured)
			ovbench_start();
		for (unsigned int i = 1; i < per_run; i++)
			napi_gro_receive(napi, pkts[i]);
		if (measured)
			ovbench_stop("tcp.gro_merge_64k_run", per_run - 1, "segment");
		BUG_ON(napi->gro_count != 1);
		napi_gro_flush(napi, false);
		local_bh_enable();
	}
}
