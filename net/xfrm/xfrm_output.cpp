// The transmit side of IPsec: a packet routed onto a bundle passes
// through the state of every element, each building its mode's header,
// checking its limits, numbering the packet and applying its transform,
// with the local-output and post-routing steps between tunnel levels.
#include "xfrm_internal.h"

#include <ovrin/export.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/ip.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/if_ether.h>

namespace {

constexpr u8 ECN_MASK = 3;
constexpr u8 ECN_ECT0 = 2;
constexpr u8 ECN_CE = 3;

// Room for the route's headers and the device's link-layer header.
int check_space(struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	int reserved = ((dst->dev ? dst->dev->hard_header_len : 0) & ~15) + 16;
	int nhead = int(dst->header_len) + reserved - int(skb_headroom(skb));
	if (nhead <= 0)
		return 0;
	return pskb_expand_head(skb, nhead, 0, GFP_ATOMIC);
}

u8 proto_of_family(unsigned int family)
{
	return family == AF_INET ? u8(IPPROTO_IPIP) : family == AF_INET6 ? u8(IPPROTO_IPV6) : 0;
}

// The inner IPv4 header's fields the outer one inherits, once the packet
// was found to fit.
int inner_extract_output(struct xfrm_state *x, struct sk_buff *skb)
{
	const struct xfrm_mode *inner = &x->inner_mode;
	if (x->sel.family == AF_UNSPEC) {
		u8 proto = proto_of_family(skb_dst(skb)->ops->family);
		inner = (proto == IPPROTO_IPIP && x->props.family == AF_INET) ? &x->inner_mode : &x->inner_mode_iaf;
	}
	if (inner->family != AF_INET)
		return -EAFNOSUPPORT;
	const struct iphdr *iph = ip_hdr(skb);
	if (x->outer_mode.encap == XFRM_MODE_BEET && (iph->frag_off & htons(IP_MF | IP_OFFSET))) {
		pr_warn_ratelimited("BEET mode doesn't support inner IPv4 fragments\n");
		return -EAFNOSUPPORT;
	}
	if (!(IPCB(skb)->flags & IPCB_XFRM_TUNNEL_SIZE) && (iph->frag_off & htons(IP_DF)) && !skb->ignore_df) {
		u32 mtu = dst_mtu(skb_dst(skb));
		if (!skb_is_gso(skb) && skb->len > mtu) {
			skb->protocol = htons(ETH_P_IP);
			if (skb->sk)
				xfrm_local_error(skb, mtu);
			else
				icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu));
			return -EMSGSIZE;
		}
	}
	struct xfrm_mode_skb_cb *cb = XFRM_MODE_SKB_CB(skb);
	cb->protocol = iph->protocol;
	cb->ihl = sizeof(struct iphdr);
	cb->id = iph->id;
	cb->frag_off = iph->frag_off;
	cb->tos = iph->tos;
	cb->ttl = iph->ttl;
	cb->optlen = u8(iph->ihl * 4 - sizeof(struct iphdr));
	memset(cb->flow_lbl, 0, sizeof(cb->flow_lbl));
	return 0;
}

// The IP header moves header_len bytes to the front, leaving room for the
// transform's header behind it.
int transport_output4(struct xfrm_state *x, struct sk_buff *skb)
{
	struct iphdr *iph = ip_hdr(skb);
	int ihl = iph->ihl * 4;
	skb->inner_transport_header = skb->transport_header;
	skb_set_network_header(skb, -x->props.header_len);
	skb->mac_header = u16(skb->network_header + offsetof(struct iphdr, protocol));
	skb->transport_header = u16(skb->network_header + ihl);
	__skb_pull(skb, unsigned(ihl));
	memmove(skb_network_header(skb), iph, size_t(ihl));
	return 0;
}

// A new IPv4 header in front of the inner packet.
int tunnel_output4(struct xfrm_state *x, struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	const struct xfrm_mode_skb_cb *cb = XFRM_MODE_SKB_CB(skb);
	skb->inner_network_header = skb->network_header;
	skb->inner_transport_header = skb->transport_header;
	skb_set_network_header(skb, -x->props.header_len);
	skb->mac_header = u16(skb->network_header + offsetof(struct iphdr, protocol));
	skb->transport_header = u16(skb->network_header + sizeof(struct iphdr));
	struct iphdr *top = ip_hdr(skb);
	top->ihl = 5;
	top->version = 4;
	top->protocol = proto_of_family(dst->ops->family);

	u8 inner_tos = cb->tos;
	u8 tos = (x->props.extra_flags & XFRM_SA_XFLAG_DONT_ENCAP_DSCP) ? 0 : inner_tos;
	u8 ecn = (inner_tos & ECN_MASK) == ECN_CE ? ECN_ECT0 : u8(inner_tos & ECN_MASK);
	tos = u8((tos & ~ECN_MASK) | ecn);
	if (x->props.flags & XFRM_STATE_NOECN)
		tos &= u8(~ECN_MASK);
	top->tos = tos;
	top->frag_off = (x->props.flags & XFRM_STATE_NOPMTUDISC) ? 0 : (cb->frag_off & htons(IP_DF));
	struct dst_entry *child = xfrm_dst_child(dst);
	u32 ttl = child ? dst_metric_raw(child, RTAX_HOPLIMIT) : 0;
	top->ttl = u8(ttl ? ttl : u32(xs_net(x)->ipv4.sysctl_ip_default_ttl));
	top->saddr = x->props.saddr.a4;
	top->daddr = x->id.daddr.a4;
	if ((top->frag_off & htons(IP_DF)) && !skb->ignore_df)
		top->id = 0;
	else
		__ip_select_ident(xs_net(x), top, 1);
	return 0;
}

// The BEET pseudo-header (next header 94) that carries the inner IPv4
// header's options behind the transform, and the room it may take.
constexpr u8 IPPROTO_BEETPH = 94;
constexpr int BEET_PHMAXLEN = 8;

// BEET: an outer IPv4 header made of the inner one's fields and the
// state's addresses; the inner header goes, its options behind a
// pseudo-header padded to 8 bytes.
int beet_output4(struct xfrm_state *x, struct sk_buff *skb)
{
	const struct xfrm_mode_skb_cb *cb = XFRM_MODE_SKB_CB(skb);
	const int optlen = cb->optlen;
	const int hdrlen = optlen ? BEET_PHMAXLEN - (optlen & 4) : 0;
	skb_set_network_header(skb, -x->props.header_len - hdrlen + (cb->ihl - int(sizeof(struct iphdr))));
	if (x->sel.family != AF_INET6)
		skb->network_header = u16(skb->network_header + BEET_PHMAXLEN);
	skb->mac_header = u16(skb->network_header + offsetof(struct iphdr, protocol));
	skb->transport_header = u16(skb->network_header + sizeof(struct iphdr));
	struct iphdr *top = ip_hdr(skb);
	top->ihl = 5;
	top->version = 4;
	top->protocol = cb->protocol;
	top->tos = cb->tos;
	top->id = cb->id;
	top->frag_off = cb->frag_off;
	top->ttl = cb->ttl;
	u8 *ph = static_cast<u8 *>(__skb_pull(skb, unsigned(cb->ihl - hdrlen)));
	if (optlen) {
		// next header, length in 8-byte units past the first, padding
		const u8 padlen = u8(4 - (optlen & 4));
		ph[0] = top->protocol;
		ph[1] = u8(optlen / 8);
		ph[2] = padlen;
		ph[3] = 0;
		memset(ph + 4, IPOPT_NOOP, padlen);
		top->protocol = IPPROTO_BEETPH;
	}
	top->saddr = x->props.saddr.a4;
	top->daddr = x->id.daddr.a4;
	return 0;
}

int outer_mode_output(struct xfrm_state *x, struct sk_buff *skb)
{
	switch (x->outer_mode.encap) {
	case XFRM_MODE_TRANSPORT:
		if (x->outer_mode.family == AF_INET)
			return transport_output4(x, skb);
		break;
	case XFRM_MODE_TUNNEL:
	case XFRM_MODE_BEET:
		if (x->outer_mode.family == AF_INET) {
			int err = inner_extract_output(x, skb);
			if (err)
				return err;
			IPCB(skb)->flags |= IPCB_XFRM_TUNNEL_SIZE;
			skb->protocol = htons(ETH_P_IP);
			if (x->outer_mode.encap == XFRM_MODE_BEET)
				return beet_output4(x, skb);
			return tunnel_output4(x, skb);
		}
		break;
	default:
		break;
	}
	// IPv6 outer headers and the mobility modes are not built.
	WARN_ON_ONCE(x->outer_mode.family == AF_INET);
	return -EOPNOTSUPP;
}

// The packet moves to the next element of the bundle.
struct dst_entry *dst_pop(struct sk_buff *skb)
{
	struct dst_entry *child = xfrm_dst_child(skb_dst(skb));
	if (child)
		dst_clone(child);
	skb_dst_drop(skb);
	return child;
}

// One pass: every state up to the next tunnel boundary.
int output_one(struct sk_buff *skb, int err)
{
	struct dst_entry *dst = skb_dst(skb);
	struct xfrm_state *x = dst->xfrm;
	struct net *net = xs_net(x);

	if (err <= 0)
		goto resume;
	do {
		err = check_space(skb);
		if (err) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTERROR);
			goto drop;
		}
		skb->mark = (skb->mark & ~x->props.smark.m) | (x->props.smark.v & x->props.smark.m);
		err = outer_mode_output(x, skb);
		if (err) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTSTATEMODEERROR);
			goto drop;
		}
		{
			ovrin::spin_lock_bh_guard g(x->lock);
			if (x->km.state != XFRM_STATE_VALID) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTSTATEINVALID);
				err = -EINVAL;
				goto drop;
			}
			err = xfrm_state_check_expire(x);
			if (err) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTSTATEEXPIRED);
				goto drop;
			}
			err = x->repl->overflow(x, skb);
			if (err) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTSTATESEQERROR);
				goto drop;
			}
			x->curlft.bytes += skb->len;
			x->curlft.packets++;
		}
		if (!skb_dst_force(skb)) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTERROR);
			err = -EHOSTUNREACH;
			goto drop;
		}
		if (xfrm_offload(skb)) {
			// The device does the transform.
			x->type_offload->encap(x, skb);
		} else {
			skb->encapsulation = 0;
			err = x->type->output(x, skb);
			if (err == -EINPROGRESS)
				return err;
		}
resume:
		if (err) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTSTATEPROTOERROR);
			goto drop;
		}
		dst = dst_pop(skb);
		if (!dst) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTERROR);
			err = -EHOSTUNREACH;
			goto drop;
		}
		skb_dst_set(skb, dst);
		x = dst->xfrm;
	} while (x && !(x->outer_mode.flags & XFRM_MODE_FLAG_TUNNEL));
	return 0;

drop:
	kfree_skb(skb);
	return err;
}

int output2(struct net *, struct sock *sk, struct sk_buff *skb)
{
	return xfrm_output_resume(sk, skb, 1);
}

int output_gso(struct sock *sk, struct sk_buff *skb)
{
	struct sk_buff *segs = skb_gso_segment(skb, 0);
	kfree_skb(skb);
	if (IS_ERR(segs))
		return int(PTR_ERR(segs));
	if (!segs)
		return -EINVAL;
	while (segs) {
		struct sk_buff *next = segs->next;
		segs->next = nullptr;
		int err = xfrm_output_resume(sk, segs, 1);
		if (err) {
			kfree_skb_list(next);
			return err;
		}
		segs = next;
	}
	return 0;
}

} // namespace

extern "C" int pktgen_xfrm_outer_mode_output(struct xfrm_state *x, struct sk_buff *skb)
{
	return outer_mode_output(x, skb);
}

extern "C" void xfrm_local_error(struct sk_buff *skb, u32 mtu)
{
	unsigned int family;
	if (skb->protocol == htons(ETH_P_IP))
		family = AF_INET;
	else if (skb->protocol == htons(ETH_P_IPV6) && skb->sk && skb->sk->sk_family == AF_INET6)
		family = AF_INET6;
	else
		return;
	rcu_read_lock();
	struct xfrm_state_afinfo *afinfo = xfrm_state_afinfo_get_rcu(family);
	if (afinfo && afinfo->local_error)
		afinfo->local_error(skb, mtu);
	rcu_read_unlock();
}

extern "C" int xfrm_output_resume(struct sock *sk, struct sk_buff *skb, int err)
{
	struct net *net = xs_net(skb_dst(skb)->xfrm);
	while ((err = output_one(skb, err)) == 0) {
		err = skb_dst(skb)->ops->local_out(net, sk, skb);
		if (err != 1)
			return err;
		if (!skb_dst(skb)->xfrm)
			return dst_output(net, sk, skb);
		if (skb_dst(skb)->ops->family == AF_INET)
			err = nf_hook(NFPROTO_IPV4, NF_INET_POST_ROUTING, net, sk, skb, nullptr, skb_dst(skb)->dev,
				      output2);
		else
			err = nf_hook(NFPROTO_IPV6, NF_INET_POST_ROUTING, net, sk, skb, nullptr, skb_dst(skb)->dev,
				      output2);
		if (err != 1)
			return err;
	}
	return err == -EINPROGRESS ? 0 : err;
}

extern "C" int xfrm_output(struct sock *sk, struct sk_buff *skb)
{
	struct xfrm_state *x = skb_dst(skb)->xfrm;
	if (x->outer_mode.family == AF_INET) {
		memset(IPCB(skb), 0, sizeof(*IPCB(skb)));
		IPCB(skb)->flags |= IPCB_XFRM_TRANSFORMED;
	}
	skb_ext_del(skb, SKB_EXT_SEC_PATH);
	if (xfrm_dev_offload_ok(skb, x)) {
		struct sec_path *sp = secpath_set(skb);
		if (!sp) {
			XFRM_INC_STATS(xs_net(x), OVRIN_MIB_XFRMOUTERROR);
			kfree_skb(skb);
			return -ENOMEM;
		}
		skb->encapsulation = 1;
		sp->olen++;
		sp->xvec[sp->len++] = x;
		xfrm_state_hold(x);
		if (skb_is_gso(skb)) {
			if (skb->inner_protocol && x->props.mode == XFRM_MODE_TUNNEL)
				return output_gso(sk, skb);
			skb_shinfo(skb)->gso_type |= SKB_GSO_ESP;
			return xfrm_output_resume(sk, skb, 1);
		}
		if (x->xso.dev && (x->xso.dev->features & NETIF_F_HW_ESP_TX_CSUM))
			return xfrm_output_resume(sk, skb, 1);
	} else if (skb_is_gso(skb)) {
		return output_gso(sk, skb);
	}
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		int err = skb_checksum_help(skb);
		if (err) {
			XFRM_INC_STATS(xs_net(x), OVRIN_MIB_XFRMOUTERROR);
			kfree_skb(skb);
			return err;
		}
	}
	return xfrm_output_resume(sk, skb, 1);
}

EXPORT_SYMBOL(pktgen_xfrm_outer_mode_output);
