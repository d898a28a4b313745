// PIM register input: the registers of PIM version 1 (over IGMP) and
// version 2, checked and unwrapped, their packet received again on the
// table's register vif.
#include "ipmr_internal.h"

#include <ovrin/checksum.h>
#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/igmp.h>

using namespace ipmr;

namespace {

// Re-injects the packet inside a register as received on the register
// vif: 0, or 1 when the caller must drop it.
int pim_decap(struct mr_table *mrt, struct sk_buff *skb, unsigned int pimlen)
{
	auto *encap = reinterpret_cast<struct iphdr *>(skb_transport_header(skb) + pimlen);
	if (!ipv4_is_multicast(encap->daddr) || !encap->tot_len || ntohs(encap->tot_len) + pimlen > unsigned(skb->len))
		return 1;
	struct net_device *reg_dev = reg_vif_dev(mrt);
	if (!reg_dev)
		return 1;
	skb->mac_header = skb->network_header;
	skb_pull(skb, unsigned(reinterpret_cast<u8 *>(encap) - skb->data));
	skb_reset_network_header(skb);
	skb->protocol = htons(ETH_P_IP);
	skb->ip_summed = CHECKSUM_NONE;
	skb_scrub_packet(skb, !net_eq(dev_net(skb->dev), dev_net(reg_dev)));
	skb->dev = reg_dev;
	reg_dev->stats.rx_packets++;
	reg_dev->stats.rx_bytes += skb->len;
	netif_rx(skb);
	return 0;
}

} // namespace

extern "C" int pim_rcv_v1(struct sk_buff *skb)
{
	if (pskb_may_pull(skb, sizeof(struct igmphdr) + sizeof(struct iphdr))) {
		const auto *pim = reinterpret_cast<const struct igmphdr *>(skb_transport_header(skb));
		struct mr_table *mrt = ipmr_rt_fib_lookup(dev_net(skb->dev), skb);
		if (!IS_ERR(mrt) && mrt->mroute_do_pim && pim->group == htonl(PIM_V1_VERSION) &&
		    pim->code == PIM_V1_REGISTER && !pim_decap(mrt, skb, sizeof(struct igmphdr)))
			return 0;
	}
	kfree_skb(skb);
	return 0;
}

extern "C" int pim_rcv(struct sk_buff *skb)
{
	if (pskb_may_pull(skb, sizeof(struct pimreghdr) + sizeof(struct iphdr))) {
		const auto *pim = reinterpret_cast<const struct pimreghdr *>(skb_transport_header(skb));
		if (pim->type == ((PIM_VERSION << 4) | PIM_REGISTER) && !(pim->flags & htonl(PIM_NULL_REGISTER)) &&
		    (!csum_fold(csum_partial(pim, sizeof *pim, 0)) ||
		     !csum_fold(skb_checksum(skb, 0, int(skb->len), 0)))) {
			struct mr_table *mrt = ipmr_rt_fib_lookup(dev_net(skb->dev), skb);
			if (!IS_ERR(mrt) && !pim_decap(mrt, skb, sizeof(struct pimreghdr)))
				return 0;
		}
	}
	kfree_skb(skb);
	return 0;
}
