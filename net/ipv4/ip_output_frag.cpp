// IPv4 fragmentation on output: a packet longer than the MTU is cut into
// fragments, each handed to the output step.  A packet that carries a
// fragment list laid out for it (a corked datagram, or one reassembly left
// whole) is sent along that list without copying; anything else is copied
// into new fragments.
#include <ovrin/ip.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/neighbour.h>
#include <ovrin/route.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>

namespace {

// Room the route's device wants in front of the IP header.
unsigned int ll_reserved_space(const struct net_device *dev)
{
	return (dev->hard_header_len & ~(HH_DATA_MOD - 1)) + HH_DATA_MOD;
}

// The head's own bytes: its linear part and its page fragments.
unsigned int skb_pagelen(const struct sk_buff *skb)
{
	unsigned int len = skb_headlen(skb);
	for (int i = skb_shinfo(skb)->nr_frags - 1; i >= 0; i--)
		len += skb_frag_size(&skb_shinfo(skb)->frags[i]);
	return len;
}

void ip_copy_metadata(struct sk_buff *to, struct sk_buff *from)
{
	to->pkt_type = from->pkt_type;
	to->priority = from->priority;
	to->protocol = from->protocol;
	to->skb_iif = from->skb_iif;
	skb_dst_drop(to);
	skb_dst_copy(to, from);
	to->dev = from->dev;
	to->mark = from->mark;
	to->hash = from->hash;
	to->l4_hash = from->l4_hash;
	to->sw_hash = from->sw_hash;
	to->tc_index = from->tc_index;
	to->nf_trace = from->nf_trace;
	skb_ext_put(to);
	__skb_ext_copy(to, from);
	to->secmark = from->secmark;
}

struct sk_buff *ip_fraglist_next(struct ip_fraglist_iter *iter)
{
	struct sk_buff *skb = iter->frag;
	iter->frag = skb->next;
	skb->next = nullptr;
	return skb;
}

// The copied fragment's flags; the source's options shrink to the
// copied ones once the first fragment has its full set.
void ip_frag_ipcb(struct sk_buff *from, struct sk_buff *to, bool first_frag)
{
	IPCB(to)->flags = IPCB(from)->flags;
	if (first_frag)
		ip_options_fragment(from);
}

// Whether every member of the fragment list can go out as it lies; the
// members that could take the head's socket over, and the list's
// shape, decide.  On failure the transfer is undone.
bool fraglist_fits(struct sk_buff *skb, unsigned int mtu, unsigned int hlen, unsigned int ll_rs)
{
	struct sk_buff *frag;
	skb_walk_frags(skb, frag)
	{
		if (frag->len > mtu || ((frag->len & 7) && frag->next) || skb_headroom(frag) < hlen + ll_rs ||
		    skb_shared(frag))
			break;
		if (skb->sk) {
			frag->sk = skb->sk;
			frag->destructor = sock_wfree;
		}
		skb->truesize -= frag->truesize;
	}
	if (!frag)
		return true;
	struct sk_buff *undo;
	skb_walk_frags(skb, undo)
	{
		if (undo == frag)
			break;
		undo->sk = nullptr;
		undo->destructor = nullptr;
		skb->truesize += undo->truesize;
	}
	return false;
}

} // namespace

extern "C" void ip_fraglist_init(struct sk_buff *skb, struct iphdr *iph, unsigned int hlen,
				 struct ip_fraglist_iter *iter)
{
	unsigned int first_len = skb_pagelen(skb);
	iter->frag = skb_shinfo(skb)->frag_list;
	skb_shinfo(skb)->frag_list = nullptr;
	iter->offset = 0;
	iter->iph = iph;
	iter->hlen = hlen;

	skb->data_len = first_len - skb_headlen(skb);
	skb->len = first_len;
	iph->tot_len = htons(u16(first_len));
	iph->frag_off = htons(IP_MF);
	ip_send_check(iph);
}
EXPORT_SYMBOL(ip_fraglist_init);

extern "C" void ip_fraglist_prepare(struct sk_buff *skb, struct ip_fraglist_iter *iter)
{
	unsigned int hlen = iter->hlen;
	struct sk_buff *frag = iter->frag;

	frag->ip_summed = CHECKSUM_NONE;
	skb_reset_transport_header(frag);
	__skb_push(frag, hlen);
	skb_reset_network_header(frag);
	memcpy(skb_network_header(frag), iter->iph, hlen);
	iter->iph = ip_hdr(frag);
	struct iphdr *iph = iter->iph;
	iph->tot_len = htons(u16(frag->len));
	ip_copy_metadata(frag, skb);
	iter->offset += int(skb->len - hlen);
	iph->frag_off = htons(u16(iter->offset >> 3));
	if (frag->next)
		iph->frag_off |= htons(IP_MF);
	ip_send_check(iph);
}
EXPORT_SYMBOL(ip_fraglist_prepare);

extern "C" void ip_frag_init(struct sk_buff *skb, unsigned int hlen, unsigned int ll_rs, unsigned int mtu, bool DF,
			     struct ip_frag_state *state)
{
	struct iphdr *iph = ip_hdr(skb);
	state->DF = DF;
	state->hlen = hlen;
	state->ll_rs = ll_rs;
	state->mtu = mtu;
	state->left = skb->len - hlen;
	state->ptr = int(hlen);
	state->offset = (ntohs(iph->frag_off) & IP_OFFSET) << 3;
	state->not_last_frag = iph->frag_off & htons(IP_MF);
}
EXPORT_SYMBOL(ip_frag_init);

extern "C" struct sk_buff *ip_frag_next(struct sk_buff *skb, struct ip_frag_state *state)
{
	unsigned int len = state->left;
	// Only the last fragment may end off an 8-byte boundary.
	if (len > state->mtu)
		len = state->mtu & ~7U;

	struct sk_buff *skb2 = alloc_skb(len + state->hlen + state->ll_rs, GFP_ATOMIC);
	if (!skb2)
		return static_cast<struct sk_buff *>(ERR_PTR(-ENOMEM));

	ip_copy_metadata(skb2, skb);
	skb_reserve(skb2, int(state->ll_rs));
	skb_put(skb2, len + state->hlen);
	skb_reset_network_header(skb2);
	skb2->transport_header = u16(skb2->network_header + state->hlen);
	if (skb->sk)
		skb_set_owner_w(skb2, skb->sk);

	memcpy(skb_network_header(skb2), skb->data, state->hlen);
	if (skb_copy_bits(skb, state->ptr, skb_transport_header(skb2), int(len)))
		BUG();
	state->left -= len;

	struct iphdr *iph = ip_hdr(skb2);
	iph->frag_off = htons(u16(state->offset >> 3));
	if (state->DF)
		iph->frag_off |= htons(IP_DF);
	if (state->left > 0 || state->not_last_frag)
		iph->frag_off |= htons(IP_MF);
	state->ptr += int(len);
	state->offset += int(len);
	iph->tot_len = htons(u16(len + state->hlen));
	ip_send_check(iph);
	return skb2;
}
EXPORT_SYMBOL(ip_frag_next);

extern "C" int ip_do_fragment(struct net *net, struct sock *sk, struct sk_buff *skb,
			      int (*output)(struct net *, struct sock *, struct sk_buff *))
{
	struct rtable *rt = skb_rtable(skb);
	ktime_t tstamp = skb->tstamp;
	int err = 0;

	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		err = skb_checksum_help(skb);
		if (err)
			goto fail;
	}

	{
		struct iphdr *iph = ip_hdr(skb);
		unsigned int mtu = ip_skb_dst_mtu(sk, skb);
		if (IPCB(skb)->frag_max_size && IPCB(skb)->frag_max_size < mtu)
			mtu = IPCB(skb)->frag_max_size;
		unsigned int hlen = iph->ihl * 4;
		mtu -= hlen;
		IPCB(skb)->flags |= IPCB_FRAG_COMPLETE;
		unsigned int ll_rs = ll_reserved_space(rt->dst.dev);

		if (skb_has_frag_list(skb)) {
			unsigned int first_len = skb_pagelen(skb);
			if (first_len - hlen <= mtu && !((first_len - hlen) & 7) && !ip_is_fragment(iph) &&
			    !skb_cloned(skb) && skb_headroom(skb) >= ll_rs && fraglist_fits(skb, mtu, hlen, ll_rs)) {
				struct ip_fraglist_iter iter;
				ip_fraglist_init(skb, iph, hlen, &iter);
				for (;;) {
					// The first member takes the full options and
					// leaves only the copied ones to the rest.
					if (iter.frag) {
						bool first_frag = iter.offset == 0;
						IPCB(iter.frag)->flags = IPCB(skb)->flags;
						ip_fraglist_prepare(skb, &iter);
						if (first_frag && IPCB(skb)->opt.optlen) {
							IPCB(iter.frag)->opt.optlen = IPCB(skb)->opt.optlen;
							ip_options_fragment(iter.frag);
							ip_send_check(iter.iph);
						}
					}
					skb->tstamp = tstamp;
					err = output(net, sk, skb);
					if (!err)
						IP_INC_STATS(net, IPSTATS_MIB_FRAGCREATES);
					if (err || !iter.frag)
						break;
					skb = ip_fraglist_next(&iter);
				}
				if (!err) {
					IP_INC_STATS(net, IPSTATS_MIB_FRAGOKS);
					return 0;
				}
				kfree_skb_list(iter.frag);
				IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
				return err;
			}
		}

		struct ip_frag_state state;
		ip_frag_init(skb, hlen, ll_rs, mtu, IPCB(skb)->flags & IPCB_FRAG_PMTU, &state);
		while (state.left > 0) {
			bool first_frag = state.offset == 0;
			struct sk_buff *skb2 = ip_frag_next(skb, &state);
			if (IS_ERR(skb2)) {
				err = int(PTR_ERR(skb2));
				goto fail;
			}
			ip_frag_ipcb(skb, skb2, first_frag);
			skb2->tstamp = tstamp;
			err = output(net, sk, skb2);
			if (err)
				goto fail;
			IP_INC_STATS(net, IPSTATS_MIB_FRAGCREATES);
		}
		consume_skb(skb);
		IP_INC_STATS(net, IPSTATS_MIB_FRAGOKS);
		return 0;
	}

fail:
	kfree_skb(skb);
	IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
	return err;
}
EXPORT_SYMBOL(ip_do_fragment);
