// The receive side of IPsec: a packet whose next header is ESP, AH or
// IPComp is matched with its security association, checked against the
// replay window and the lifetimes, handed to the transform type and
// stripped of its mode, once per nested transform.  Every state applied is
// kept in the packet's security path for the inbound policy check.
#include "xfrm_internal.h"

#include <ovrin/audit.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/net.h>
#include <ovrin/netdevice.h>
#include <ovrin/percpu.h>
#include <ovrin/string.h>
#include <uapi/ovrin/if_ether.h>
#include <ovrin/printk.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/spinlock.h>
#include <ovrin/xfrm.h>

namespace {

// The input callbacks of the families, by [is_ipip][family].
constinit const struct xfrm_input_afinfo *input_afinfo[2][AF_INET6 + 1];
DEFINE_SPINLOCK(input_afinfo_lock);

struct xfrm_trans_tasklet {
	struct tasklet_struct tasklet;
	struct sk_buff_head queue;
};
// One queue per processor.
constinit struct xfrm_trans_tasklet trans_tasklets[NR_CPUS];

// What the re-injection queue keeps of a packet.
struct xfrm_trans_cb {
	struct xfrm_tunnel_skb_cb header;
	int (*finish)(struct net *net, struct sock *sk, struct sk_buff *skb);
	struct net *net;
};
static_assert(sizeof(struct xfrm_trans_cb) <= 48, "control block");

struct xfrm_trans_cb *trans_cb(struct sk_buff *skb)
{
	return reinterpret_cast<struct xfrm_trans_cb *>(skb->cb);
}

void xfrm_trans_reinject(struct tasklet_struct *t)
{
	auto *trans = container_of(t, struct xfrm_trans_tasklet, tasklet);
	struct sk_buff_head queue;
	__skb_queue_head_init(&queue);
	skb_queue_splice_init(&trans->queue, &queue);
	while (struct sk_buff *skb = __skb_dequeue(&queue))
		trans_cb(skb)->finish(trans_cb(skb)->net, nullptr, skb);
}

// ECN code points of an IPv4 TOS byte.
constexpr u8 ECN_MASK = 3;
constexpr u8 ECN_CE = 3;

// The checksum after one 16-bit word of the header changed.
void iph_set_tos(struct iphdr *iph, u8 tos)
{
	iph->tos = tos;
	ip_send_check(iph);
}

// The outer header's fields the inner one may inherit.
int extract_outer(struct sk_buff *skb, const struct xfrm_state *x)
{
	struct xfrm_mode_skb_cb *cb = XFRM_MODE_SKB_CB(skb);
	if (x->outer_mode.family != AF_INET) {
		WARN_ON_ONCE(1);
		return -EAFNOSUPPORT;
	}
	const struct iphdr *iph = ip_hdr(skb);
	cb->ihl = sizeof(struct iphdr);
	cb->id = iph->id;
	cb->frag_off = iph->frag_off;
	cb->tos = iph->tos;
	cb->ttl = iph->ttl;
	cb->optlen = u8(iph->ihl * 4 - sizeof(struct iphdr));
	memset(cb->flow_lbl, 0, sizeof(cb->flow_lbl));
	return 0;
}

const struct xfrm_mode *inner_mode_for(const struct xfrm_state *x, int nexthdr)
{
	if (x->sel.family != AF_UNSPEC)
		return &x->inner_mode;
	if ((nexthdr == IPPROTO_IPIP && x->props.family == AF_INET) ||
	    (nexthdr == IPPROTO_IPV6 && x->props.family == AF_INET6))
		return &x->inner_mode;
	return &x->inner_mode_iaf;
}

// Moves the IP header up to the transport header: the transform in
// between is gone.
int transport_input(struct xfrm_state *, struct sk_buff *skb, const struct xfrm_mode *mode)
{
	if (mode->family != AF_INET)
		return -EOPNOTSUPP;
	int ihl = int(skb->data - skb_transport_header(skb));
	if (skb->transport_header != skb->network_header) {
		memmove(skb_transport_header(skb), skb_network_header(skb), size_t(ihl));
		struct sec_path *sp = skb_sec_path(skb);
		if (sp && sp->olen) {
			sp->ovec[0].orig_mac_len =
				skb_mac_header_was_set(skb) ? u32(skb_network_header(skb) - skb_mac_header(skb)) : 0;
		}
		skb->network_header = skb->transport_header;
	}
	ip_hdr(skb)->tot_len = htons(u16(skb->len + unsigned(ihl)));
	ip_send_check(ip_hdr(skb));
	skb_reset_transport_header(skb);
	return 0;
}

// IPv4 in IPv4: the inner header becomes the packet's.
int tunnel_input_ipip(struct xfrm_state *x, struct sk_buff *skb)
{
	if (XFRM_MODE_SKB_CB(skb)->protocol != IPPROTO_IPIP)
		return -EINVAL;
	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		return -EINVAL;
	int err = skb_unclone(skb, GFP_ATOMIC);
	if (err)
		return err;
	struct iphdr *inner = reinterpret_cast<struct iphdr *>(skb->data);
	u8 outer_tos = XFRM_MODE_SKB_CB(skb)->tos;
	if (x->props.flags & XFRM_STATE_DECAP_DSCP)
		iph_set_tos(inner, u8((inner->tos & ECN_MASK) | (outer_tos & ~ECN_MASK)));
	if (!(x->props.flags & XFRM_STATE_NOECN) && (outer_tos & ECN_MASK) == ECN_CE && (inner->tos & ECN_MASK))
		iph_set_tos(inner, u8(inner->tos | ECN_CE));
	skb_reset_network_header(skb);
	if (skb_mac_header_was_set(skb)) {
		unsigned char *old = skb_mac_header(skb);
		skb_set_mac_header(skb, -int(skb->mac_len));
		memmove(skb_mac_header(skb), old, skb->mac_len);
	}
	if (skb_mac_header_was_set(skb) && skb->mac_len >= ETH_HLEN)
		memcpy(skb_mac_header(skb) + 12, &skb->protocol, sizeof(skb->protocol));
	return 0;
}

// The BEET pseudo-header's next header.
constexpr u8 IPPROTO_BEETPH = 94;

// BEET: the inner IPv4 header is rebuilt from the outer one's fields and
// the selector's addresses, with the options the pseudo-header announced.
int beet_input4(struct xfrm_state *x, struct sk_buff *skb)
{
	struct xfrm_mode_skb_cb *cb = XFRM_MODE_SKB_CB(skb);
	int optlen = 0;
	if (cb->protocol == IPPROTO_BEETPH) {
		if (!pskb_may_pull(skb, 4))
			return -EINVAL;
		const u8 *ph = skb->data;
		int phlen = 4 + ph[2];
		optlen = ph[1] * 8 + 8 - phlen;
		if (optlen < 0 || (optlen & 3) || optlen > 250)
			return -EINVAL;
		cb->protocol = ph[0];
		if (!pskb_may_pull(skb, unsigned(phlen)))
			return -EINVAL;
		__skb_pull(skb, unsigned(phlen));
	}
	if (skb_headroom(skb) < sizeof(struct iphdr))
		return -EINVAL;
	__skb_push(skb, sizeof(struct iphdr));
	skb_reset_network_header(skb);
	struct iphdr *iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = u8((sizeof(struct iphdr) + unsigned(optlen)) / 4);
	iph->tos = cb->tos;
	iph->id = cb->id;
	iph->frag_off = cb->frag_off;
	iph->ttl = cb->ttl;
	iph->protocol = cb->protocol;
	iph->tot_len = htons(u16(skb->len));
	iph->daddr = x->sel.daddr.a4;
	iph->saddr = x->sel.saddr.a4;
	ip_send_check(iph);
	return 0;
}

int mode_input(struct xfrm_state *x, struct sk_buff *skb, const struct xfrm_mode *mode)
{
	switch (mode->encap) {
	case XFRM_MODE_TRANSPORT:
		return transport_input(x, skb, mode);
	case XFRM_MODE_TUNNEL:
	case XFRM_MODE_BEET: {
		int err = extract_outer(skb, x);
		if (err)
			return err;
		mode = inner_mode_for(x, XFRM_MODE_SKB_CB(skb)->protocol);
		if (mode->family != AF_INET) {
			// IPv6 inner packets are not handled here.
			WARN_ON_ONCE(mode->family != AF_INET6);
			return -EOPNOTSUPP;
		}
		skb->protocol = htons(ETH_P_IP);
		if (mode->encap == XFRM_MODE_BEET)
			return beet_input4(x, skb);
		return tunnel_input_ipip(x, skb);
	}
	default:
		// The mobility modes have no input step.
		WARN_ON_ONCE(1);
		return -EOPNOTSUPP;
	}
}

void audit_input(const char *op, struct sk_buff *skb, u16 family, __be32 net_spi, bool with_seq, __be32 net_seq)
{
	if (audit_enabled == AUDIT_OFF)
		return;
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_ATOMIC, AUDIT_REC_IPSEC);
	if (!ab)
		return;
	audit_log_format(ab, "op=%s", op);
	if (family == AF_INET && skb_network_header(skb) >= skb->head) {
		const struct iphdr *iph = ip_hdr(skb);
		audit_log_format(ab, " src=%pI4 dst=%pI4", &iph->saddr, &iph->daddr);
	}
	u32 spi = ntohl(net_spi);
	audit_log_format(ab, " spi=%u(0x%x)", spi, spi);
	if (with_seq)
		audit_log_format(ab, " seqno=%u", ntohl(net_seq));
	audit_log_end(ab);
}

void secpath_reset(struct sk_buff *skb)
{
	skb_ext_del(skb, SKB_EXT_SEC_PATH);
}

void drop_in(struct sk_buff *skb, u16 family, int protocol)
{
	xfrm_rcv_cb(skb, family, u8(protocol), -1);
	kfree_skb(skb);
}

} // namespace

extern "C" void xfrm_audit_state_notfound(struct sk_buff *skb, u16 family, __be32 net_spi, __be32 net_seq)
{
	audit_input("SA-notfound", skb, family, net_spi, true, net_seq);
}

extern "C" void xfrm_audit_state_icvfail(struct xfrm_state *x, struct sk_buff *skb, u8 proto)
{
	__be32 net_spi = 0, net_seq = 0;
	bool with_seq = xfrm_parse_spi(skb, proto, &net_spi, &net_seq) == 0;
	audit_input("SA-icv-failure", skb, x->props.family, with_seq ? net_spi : x->id.spi, with_seq, net_seq);
}

extern "C" int xfrm_parse_spi(struct sk_buff *skb, u8 nexthdr, __be32 *spi, __be32 *seq)
{
	unsigned int need, spi_off, seq_off;
	switch (nexthdr) {
	case IPPROTO_AH:
		need = 12, spi_off = 4, seq_off = 8;
		break;
	case IPPROTO_ESP:
		need = 8, spi_off = 0, seq_off = 4;
		break;
	case IPPROTO_COMP: {
		unsigned int off = unsigned(skb_transport_offset(skb));
		if (!pskb_may_pull(skb, off + 4))
			return -EINVAL;
		__be16 cpi;
		memcpy(&cpi, skb_transport_header(skb) + 2, sizeof(cpi));
		*spi = htonl(ntohs(cpi));
		*seq = 0;
		return 0;
	}
	default:
		return 1;
	}
	unsigned int off = unsigned(skb_transport_offset(skb));
	if (!pskb_may_pull(skb, off + need))
		return -EINVAL;
	memcpy(spi, skb_transport_header(skb) + spi_off, sizeof(*spi));
	memcpy(seq, skb_transport_header(skb) + seq_off, sizeof(*seq));
	return 0;
}

extern "C" struct sec_path *secpath_set(struct sk_buff *skb)
{
	bool fresh = !skb_ext_exist(skb, SKB_EXT_SEC_PATH);
	auto *sp = static_cast<struct sec_path *>(skb_ext_add(skb, SKB_EXT_SEC_PATH));
	if (!sp)
		return nullptr;
	if (fresh) {
		sp->len = 0;
		sp->olen = 0;
		sp->verified_cnt = 0;
		memset(sp->ovec, 0, sizeof(sp->ovec));
	}
	return sp;
}

extern "C" int xfrm_input_register_afinfo(const struct xfrm_input_afinfo *afinfo)
{
	if (WARN_ON(afinfo->family > AF_INET6))
		return -EAFNOSUPPORT;
	ovrin::spin_lock_bh_guard g(input_afinfo_lock);
	const struct xfrm_input_afinfo *&slot = input_afinfo[afinfo->is_ipip][afinfo->family];
	if (slot)
		return -EEXIST;
	WRITE_ONCE(slot, afinfo);
	return 0;
}

extern "C" int xfrm_input_unregister_afinfo(const struct xfrm_input_afinfo *afinfo)
{
	int err = 0;
	if (afinfo->family > AF_INET6)
		return -EAFNOSUPPORT;
	{
		ovrin::spin_lock_bh_guard g(input_afinfo_lock);
		const struct xfrm_input_afinfo *&slot = input_afinfo[afinfo->is_ipip][afinfo->family];
		if (slot) {
			if (slot != afinfo)
				err = -EINVAL;
			else
				WRITE_ONCE(slot, nullptr);
		}
	}
	synchronize_rcu();
	return err;
}

extern "C" int xfrm_rcv_cb(struct sk_buff *skb, unsigned int family, u8 protocol, int err)
{
	bool is_ipip = protocol == IPPROTO_IPIP || protocol == IPPROTO_IPV6;
	if (WARN_ON_ONCE(family > AF_INET6))
		return -EAFNOSUPPORT;
	rcu_read_lock();
	const struct xfrm_input_afinfo *afinfo = READ_ONCE(input_afinfo[is_ipip][family]);
	int ret = afinfo ? afinfo->callback(skb, protocol, err) : -EAFNOSUPPORT;
	rcu_read_unlock();
	return ret;
}

extern "C" int xfrm_trans_queue_net(struct net *net, struct sk_buff *skb,
				    int (*finish)(struct net *, struct sock *, struct sk_buff *))
{
	struct xfrm_trans_tasklet *trans = &trans_tasklets[smp_processor_id()];
	if (skb_queue_len(&trans->queue) >= unsigned(READ_ONCE(netdev_max_backlog)))
		return -ENOBUFS;
	trans_cb(skb)->finish = finish;
	trans_cb(skb)->net = net;
	{
		unsigned long flags;
		local_irq_save(flags);
		__skb_queue_tail(&trans->queue, skb);
		local_irq_restore(flags);
	}
	tasklet_schedule(&trans->tasklet);
	return 0;
}

extern "C" int xfrm_trans_queue(struct sk_buff *skb, int (*finish)(struct net *, struct sock *, struct sk_buff *))
{
	return xfrm_trans_queue_net(dev_net(skb->dev), skb, finish);
}

extern "C" int xfrm_input_resume(struct sk_buff *skb, int nexthdr)
{
	return xfrm_input(skb, nexthdr, 0, -1);
}

extern "C" int xfrm_input(struct sk_buff *skb, int nexthdr, __be32 spi, int encap_type)
{
	struct net *net = dev_net(skb->dev);
	u32 mark = skb->mark;
	unsigned int family = AF_UNSPEC;
	__be32 seq = 0;
	const xfrm_address_t *daddr = nullptr;
	struct xfrm_state *x = nullptr;
	struct sec_path *sp;
	bool decaps = false;
	bool resumed = encap_type == -1;
	const struct xfrm_mode *inner = nullptr;
	int err;

	if (encap_type < 0) {
		sp = skb_sec_path(skb);
		x = sp && sp->len ? sp->xvec[sp->len - 1] : nullptr;
		if (!x || x->km.state != XFRM_STATE_VALID) {
			if (x && x->km.state == XFRM_STATE_ACQ)
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMACQUIREERROR);
			else
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINSTATEINVALID);
			if (resumed)
				dev_put(skb->dev);
			goto drop;
		}
		family = x->outer_mode.family;
		if (!resumed) {
			// Entry from the offload receive path: not taken by any
			// device here.
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMINBUFFERERROR);
			goto drop;
		}
		seq = XFRM_SKB_CB(skb)->seq.input.low;
		goto resume;
	}

	family = XFRM_SPI_SKB_CB(skb)->family;
	sp = secpath_set(skb);
	if (!sp) {
		XFRM_INC_STATS(net, OVRIN_MIB_XFRMINERROR);
		goto drop;
	}
	seq = 0;
	if (!spi && xfrm_parse_spi(skb, u8(nexthdr), &spi, &seq) != 0) {
		secpath_reset(skb);
		XFRM_INC_STATS(net, OVRIN_MIB_XFRMINHDRERROR);
		goto drop;
	}
	daddr = reinterpret_cast<const xfrm_address_t *>(skb_network_header(skb) + XFRM_SPI_SKB_CB(skb)->daddroff);

	for (;;) {
		sp = skb_sec_path(skb);
		if (sp->len == XFRM_MAX_DEPTH) {
			secpath_reset(skb);
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMINBUFFERERROR);
			goto drop;
		}
		x = xfrm_state_lookup(net, mark, daddr, spi, u8(nexthdr), u16(family));
		if (!x) {
			secpath_reset(skb);
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMINNOSTATES);
			xfrm_audit_state_notfound(skb, u16(family), spi, seq);
			goto drop;
		}
		skb->mark = (skb->mark & ~x->props.smark.m) | (x->props.smark.v & x->props.smark.m);
		sp->xvec[sp->len++] = x;
		if (!skb_dst_force(skb)) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMINERROR);
			goto drop;
		}

		{
			ovrin::spin_lock_guard g(x->lock);
			if (x->km.state != XFRM_STATE_VALID) {
				XFRM_INC_STATS(net, x->km.state == XFRM_STATE_ACQ ? OVRIN_MIB_XFRMACQUIREERROR
										  : OVRIN_MIB_XFRMINSTATEINVALID);
				goto drop;
			}
			if ((x->encap ? x->encap->encap_type : 0) != encap_type) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINSTATEMISMATCH);
				goto drop;
			}
			if (x->repl->check(x, skb, seq)) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINSTATESEQERROR);
				goto drop;
			}
			if (xfrm_state_check_expire(x)) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINSTATEEXPIRED);
				goto drop;
			}
		}
		if (XFRM_TUNNEL_SKB_CB(skb)->tunnel && family == AF_INET &&
		    !(x->outer_mode.flags & XFRM_MODE_FLAG_TUNNEL)) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMINSTATEMODEERROR);
			goto drop;
		}
		XFRM_SKB_CB(skb)->seq.input.low = seq;
		XFRM_SKB_CB(skb)->seq.input.hi = htonl(xfrm_replay_seqhi(x, seq));
		dev_hold(skb->dev);
		nexthdr = x->type->input(x, skb);
		if (nexthdr == -EINPROGRESS)
			return 0;
resume:
		dev_put(skb->dev);
		{
			ovrin::spin_lock_guard g(x->lock);
			if (nexthdr < 0) {
				if (nexthdr == -EBADMSG) {
					xfrm_audit_state_icvfail(x, skb, x->type->proto);
					x->stats.integrity_failed++;
				}
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINSTATEPROTOERROR);
				goto drop;
			}
			encap_type = 0;
			if (x->repl->recheck(x, skb, seq)) {
				XFRM_INC_STATS(net, OVRIN_MIB_XFRMINSTATESEQERROR);
				goto drop;
			}
			x->repl->advance(x, seq);
			x->curlft.bytes += skb->len;
			x->curlft.packets++;
		}
		XFRM_MODE_SKB_CB(skb)->protocol = u8(nexthdr);
		inner = inner_mode_for(x, nexthdr);
		if (mode_input(x, skb, inner)) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMINSTATEMODEERROR);
			goto drop;
		}
		if (x->outer_mode.flags & XFRM_MODE_FLAG_TUNNEL) {
			decaps = true;
			break;
		}
		daddr = &x->id.daddr;
		family = x->outer_mode.family;
		err = xfrm_parse_spi(skb, u8(nexthdr), &spi, &seq);
		if (err < 0) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMINHDRERROR);
			goto drop;
		}
		if (err)
			break;
	}

	if (xfrm_rcv_cb(skb, family, x->type->proto, 0))
		goto drop;
	if (decaps) {
		skb_sec_path(skb)->olen = 0;
		skb_dst_drop(skb);
		netif_rx(skb);
		return 0;
	}
	{
		struct xfrm_state_afinfo *afinfo = xfrm_state_afinfo_get_rcu(inner->family);
		if (!afinfo)
			return -EAFNOSUPPORT;
		return afinfo->transport_finish(skb, resumed);
	}

drop:
	drop_in(skb, u16(family), x && x->type ? x->type->proto : nexthdr);
	return 0;
}

extern "C" void __init xfrm_input_init(void)
{
	for (struct xfrm_trans_tasklet &t : trans_tasklets) {
		struct xfrm_trans_tasklet *trans = &t;
		__skb_queue_head_init(&trans->queue);
		tasklet_setup(&trans->tasklet, xfrm_trans_reinject);
	}
}
