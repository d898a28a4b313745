// UDP offload benchmarks: a received datagram merged into the held packet
// of its flow (checksum verified by the device, the socket that asked for
// merging looked up), and a 64 KiB segmented send cut in software into
// 1400-byte datagrams for a device that sums but does not segment.
#include "bench.h"
#include "inet_bench.h"

#include <ovrin/gfp.h>
#include <ovrin/ip.h>
#include <ovrin/mm.h>
#include <ovrin/net.h>
#include <ovrin/netdev_path.h>
#include <ovrin/socket.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/udp.h>

namespace {

constexpr __be32 LOCAL = __builtin_bswap32(0x0a0a0001); // 10.10.0.1
constexpr __be32 PEER = __builtin_bswap32(0x0a0a0002);	// 10.10.0.2
constexpr u16 PORT = 7000;

// A 1000-byte datagram of the peer's flow, as a device that verified its
// checksum hands it up.
struct sk_buff *datagram(struct net_device *dev, u16 id)
{
	constexpr unsigned int payload = 1000;
	struct sk_buff *skb = alloc_skb(64 + 28 + payload, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, 28 + payload));
	memset(iph, 0x3c, 28 + payload);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(28 + payload);
	iph->id = htons(id);
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = PEER;
	iph->daddr = LOCAL;
	ip_send_check(iph);
	auto *uh = reinterpret_cast<struct udphdr *>(iph + 1);
	uh->source = htons(9);
	uh->dest = htons(PORT);
	uh->len = htons(8 + payload);
	uh->check = 0x1234;
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	return skb;
}

// Takes every queued datagram off the socket as a reader does: a queued
// datagram has no destructor, so only the dequeue returns its charge.
void drain(struct sock *sk)
{
	int off = 0, err = 0;
	while (struct sk_buff *skb = __skb_recv_udp(sk, 0, 1, &off, &err))
		skb_consume_udp(sk, skb, 0);
}

} // namespace

OVTEST(bench, udp_gro_merge_into_held_flow)
{
	struct net_device *dev = inetbench::device("grobench%d", 0, LOCAL);
	struct socket *sock;
	BUG_ON(sock_create_kern(&init_net, AF_INET, SOCK_DGRAM, IPPROTO_UDP, &sock));
	int one = 1;
	BUG_ON(sock->ops->setsockopt(sock, SOL_UDP, UDP_GRO, KERNEL_SOCKPTR(&one), sizeof one));
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = htons(PORT);
	BUG_ON(kernel_bind(sock, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin));
	// One flow takes 64 datagrams: the first is held, 62 merge and the
	// last merges and sends the flow up (measured apart from the rest).
	constexpr unsigned int per_flow = 64, flows = 8;
	static struct sk_buff *pkts[per_flow];
	struct napi_struct *napi = &netsim::priv_of(dev)->napi;
	unsigned long merged = 0;
	for (unsigned int f = 0; f < flows; f++) {
		for (unsigned int i = 0; i < per_flow; i++)
			pkts[i] = datagram(dev, u16(f * per_flow + i));
		local_bh_disable();
		napi_gro_receive(napi, pkts[0]);
		// The flows before the last warm the caches.
		const bool measured = f == flows - 1;
		if (measured)
			ovbench_start();
		for (unsigned int i = 1; i < per_flow - 1; i++)
			napi_gro_receive(napi, pkts[i]);
		if (measured)
			ovbench_stop("udp.gro_merge", per_flow - 2, "datagram");
		merged += per_flow - 2;
		napi_gro_receive(napi, pkts[per_flow - 1]);
		napi_gro_flush(napi, false);
		local_bh_enable();
		// The merged packet is taken off the queue as a reader takes
		// it, which gives its charge back to the socket.
		drain(sock->sk);
	}
	ovbench_keep(merged);
	sock_release(sock);
}

OVTEST(bench, udp_gso_64k_into_1400_byte_segments)
{
	struct net_device *dev = inetbench::device("gsobench%d", NETIF_F_SG | NETIF_F_HW_CSUM, LOCAL);
	constexpr unsigned int mss = 1400, payload = 46 * mss, pages = (payload + PAGE_SIZE - 1) / PAGE_SIZE;
	static struct page *data[pages];
	for (unsigned int i = 0; i < pages; i++) {
		data[i] = alloc_page(GFP_KERNEL);
		BUG_ON(!data[i]);
		memset(page_address(data[i]), 0x6b, PAGE_SIZE);
	}
	constexpr unsigned int rounds = 2;
	static struct sk_buff *large[rounds], *cut[rounds];
	for (unsigned int r = 0; r < rounds; r++) {
		// The packet as the send path leaves it: headers in the head,
		// the payload in page fragments, the checksum partial.
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		BUG_ON(!skb);
		skb_reserve(skb, 64 + 2);
		u8 *h = static_cast<u8 *>(skb_put_zero(skb, ETH_HLEN + 28));
		h[12] = 0x08;
		auto *iph = reinterpret_cast<struct iphdr *>(h + ETH_HLEN);
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons(u16(28 + payload));
		iph->ttl = 64;
		iph->protocol = IPPROTO_UDP;
		iph->saddr = LOCAL;
		iph->daddr = PEER;
		ip_send_check(iph);
		auto *uh = reinterpret_cast<struct udphdr *>(iph + 1);
		uh->source = htons(PORT);
		uh->dest = htons(9);
		uh->len = htons(u16(8 + payload));
		uh->check = 0x4321;
		for (unsigned int i = 0, left = payload; i < pages; i++) {
			const unsigned int n = left < PAGE_SIZE ? left : PAGE_SIZE;
			get_page(data[i]);
			skb_fill_page_desc(skb, int(i), data[i], 0, int(n));
			skb->len += n;
			skb->data_len += n;
			skb->truesize += PAGE_SIZE;
			left -= n;
		}
		skb_reset_mac_header(skb);
		skb_set_network_header(skb, ETH_HLEN);
		skb_set_transport_header(skb, ETH_HLEN + 20);
		skb->protocol = htons(ETH_P_IP);
		skb->dev = dev;
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(skb_transport_header(skb) - skb->head);
		skb->csum_offset = offsetof(struct udphdr, check);
		skb_shinfo(skb)->gso_size = mss;
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP_L4;
		skb_shinfo(skb)->gso_segs = payload / mss;
		large[r] = skb;
	}
	// The first packet warms the allocators' caches (its segments are
	// freed before the measured one is cut, as a device frees them).
	cut[0] = skb_gso_segment(large[0], NETIF_F_SG | NETIF_F_HW_CSUM);
	BUG_ON(IS_ERR_OR_NULL(cut[0]));
	for (struct sk_buff *seg = cut[0], *next; seg; seg = next) {
		next = seg->next;
		seg->next = nullptr;
		kfree_skb(seg);
	}
	cut[0] = nullptr;
	ovbench_start();
	cut[1] = skb_gso_segment(large[1], NETIF_F_SG | NETIF_F_HW_CSUM);
	ovbench_stop("udp.gso_64k_1400", payload / mss, "segment");
	unsigned long segments = 0;
	for (unsigned int r = 1; r < rounds; r++) {
		BUG_ON(IS_ERR_OR_NULL(cut[r]));
		for (struct sk_buff *seg = cut[r], *next; seg; seg = next, segments++) {
			next = seg->next;
			seg->next = nullptr;
			kfree_skb(seg);
		}
	}
	for (struct sk_buff *l : large)
		kfree_skb(l);
	BUG_ON(segments != (rounds - 1) * (payload / mss));
	for (unsigned int i = 0; i < pages; i++)
		put_page(data[i]);
}
