// Packet path benchmarks: a frame through dev_queue_xmit to netsim (no
// queueing discipline), a frame through netif_rx and the receive soft
// interrupt to a packet-type handler, and the flow dissection of a
// TCP/IPv4 packet.  The same packet goes round each time (a reference
// taken for every pass), so no allocation is counted.
#include "bench.h"

#include <ovrin/byteorder.h>
#include <ovrin/etherdevice.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/interrupt.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff.h>
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/in.h>

namespace {

constexpr u16 BENCH_TYPE = 0x88B5;

struct sk_buff *bench_frame(struct net_device *dev, unsigned int payload)
{
	struct sk_buff *skb = alloc_skb(64 + ETH_HLEN + payload, GFP_KERNEL);
	skb_reserve(skb, 64);
	auto *eth = static_cast<struct ethhdr *>(skb_put(skb, ETH_HLEN));
	memcpy(eth->h_dest, dev->dev_addr, ETH_ALEN);
	memset(eth->h_source, 0x02, ETH_ALEN);
	eth->h_proto = htons(BENCH_TYPE);
	memset(skb_put(skb, payload), 0x5a, payload);
	skb->dev = dev;
	skb->protocol = htons(BENCH_TYPE);
	return skb;
}

} // namespace

OVTEST(bench, netdev_dev_queue_xmit_netsim)
{
	constexpr unsigned rounds = 500;
	struct net_device *dev = netsim::create(&init_net);
	BUG_ON(!dev);
	// A driver that lets the packet go: only the path is counted.
	netsim::priv_of(dev)->answer = netsim::tx_answer::dropped;
	struct sk_buff *skb = bench_frame(dev, 64);
	skb_get(skb);
	dev_queue_xmit(skb);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		skb_get(skb);
		dev_queue_xmit(skb);
	}
	ovbench_stop("netdev.dev_queue_xmit.netsim", rounds, "packet");
	kfree_skb(skb);
	netsim::destroy(dev);
}

namespace {

int bench_rcv(struct sk_buff *skb, struct net_device *, struct packet_type *, struct net_device *)
{
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

constinit struct packet_type bench_pt = {
	.type = htons(BENCH_TYPE),
	.func = bench_rcv,
};

} // namespace

OVTEST(bench, netdev_netif_rx_to_handler)
{
	constexpr unsigned rounds = 500;
	struct net_device *dev = netsim::create(&init_net);
	BUG_ON(!dev);
	dev_add_pack(&bench_pt);
	struct sk_buff *skb = bench_frame(dev, 64);
	skb->protocol = eth_type_trans(skb, dev);
	skb_get(skb);
	netif_rx_ni(skb);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		skb_get(skb);
		local_bh_disable();
		netif_rx(skb);
		local_bh_enable();
	}
	ovbench_stop("netdev.netif_rx.to_handler", rounds, "packet");
	dev_remove_pack(&bench_pt);
	kfree_skb(skb);
	netsim::destroy(dev);
}

OVTEST(bench, netdev_flow_dissect_tcp_ipv4)
{
	constexpr unsigned rounds = 1000;
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 32);
	u8 *h = static_cast<u8 *>(skb_put(skb, 40));
	memset(h, 0, 40);
	h[0] = 0x45;
	h[9] = IPPROTO_TCP;
	h[12] = 10, h[15] = 1, h[16] = 10, h[19] = 2;
	h[20] = 0x04, h[21] = 0xd2, h[22] = 0, h[23] = 80, h[32] = 0x50;
	skb_reset_network_header(skb);
	skb->protocol = htons(ETH_P_IP);
	struct flow_keys keys;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		bool ok = skb_flow_dissect_flow_keys(skb, &keys, 0);
		ovbench_keep(ok);
	}
	ovbench_stop("netdev.flow_dissect.tcp_ipv4", rounds, "packet");
	BUG_ON(keys.ports.dst != htons(80));
	kfree_skb(skb);
}
