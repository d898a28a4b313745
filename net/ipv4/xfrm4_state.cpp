// The IPv4 state operations of the transform engines: the end of input in
// transport mode (the header made whole again, a pass through
// pre-routing, then re-injection from the deferred queue so that nested
// decapsulation does not recurse), the output entry with its
// post-routing pass, and the message-too-long report to a sender.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter.h>
#include <ovrin/route.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>

namespace {

// The offload flag of a packet a device already decrypted and merged.
constexpr u32 CRYPTO_GRO = 0x20;

int rcv_encap_finish2(struct net *, struct sock *, struct sk_buff *skb)
{
	return skb_dst(skb)->input(skb);
}

int rcv_encap_finish(struct net *, struct sock *, struct sk_buff *skb)
{
	if (!skb_dst(skb)) {
		const struct iphdr *iph = ip_hdr(skb);
		if (ip_route_input_noref(skb, iph->daddr, iph->saddr, iph->tos, skb->dev))
			goto drop;
	}
	if (xfrm_trans_queue(skb, rcv_encap_finish2))
		goto drop;
	return 0;
drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}

int output_finish(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	if (!skb_dst(skb)->xfrm) {
		// Netfilter sent it down a plain route: no second pass.
		IPCB(skb)->flags |= IPCB_REROUTED;
		return dst_output(net, sk, skb);
	}
	return xfrm_output(sk, skb);
}

// Filled at start-up (zero until then, out of initialised data).
constinit struct xfrm_state_afinfo xfrm4_state_afinfo = {};

} // namespace

extern "C" int xfrm4_transport_finish(struct sk_buff *skb, int)
{
	struct iphdr *iph = ip_hdr(skb);
	iph->protocol = XFRM_MODE_SKB_CB(skb)->protocol;
	skb_push(skb, unsigned(skb->data - skb_network_header(skb)));
	iph->tot_len = htons(u16(skb->len));
	ip_send_check(iph);
	struct sec_path *sp = skb_sec_path(skb);
	if (sp && sp->olen && (sp->ovec[sp->olen - 1].flags & CRYPTO_GRO)) {
		if (skb_mac_header_was_set(skb)) {
			const u32 mac_len = sp->ovec[sp->olen - 1].orig_mac_len;
			u8 *old_mac = skb_mac_header(skb);
			skb_set_mac_header(skb, -int(mac_len));
			memmove(skb_mac_header(skb), old_mac, mac_len);
		}
		skb_reset_network_header(skb);
		skb_reset_transport_header(skb);
		return 0;
	}
	NF_HOOK(NFPROTO_IPV4, NF_INET_PRE_ROUTING, dev_net(skb->dev), nullptr, skb, skb->dev, nullptr,
		rcv_encap_finish);
	return 0;
}

extern "C" int xfrm4_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	if (IPCB(skb)->flags & IPCB_REROUTED)
		return output_finish(net, sk, skb);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, net, sk, skb, skb->dev, skb_dst(skb)->dev, output_finish);
}

extern "C" void xfrm4_local_error(struct sk_buff *skb, u32 mtu)
{
	const struct iphdr *hdr =
		skb->encapsulation ? reinterpret_cast<const struct iphdr *>(skb->head + skb->inner_network_header)
				   : ip_hdr(skb);
	ip_local_error(skb->sk, EMSGSIZE, hdr->daddr, inet_sk(skb->sk)->inet_dport, mtu);
}

extern "C" void __init xfrm4_state_init(void)
{
	xfrm4_state_afinfo.family = AF_INET;
	xfrm4_state_afinfo.proto = IPPROTO_IPIP;
	xfrm4_state_afinfo.output = xfrm4_output;
	xfrm4_state_afinfo.transport_finish = xfrm4_transport_finish;
	xfrm4_state_afinfo.local_error = xfrm4_local_error;
	xfrm_state_register_afinfo(&xfrm4_state_afinfo);
}
