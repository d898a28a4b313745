// IPv4 datagram assembly: what datagram senders append goes straight into
// fragment-sized buffers (a multiple of 8 payload bytes each but the
// last, room for a header in front), pending on the socket's write queue
// under its cork or on a caller's private queue; the finished datagram is
// one packet whose fragment list fragmentation sends without copying.
// A zero-copy call pins the sender's pages instead where the device
// gathers and checksums, under the call's notification.
#include <ovrin/ip.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/icmp.h>
#include <ovrin/inet_sock.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/neighbour.h>
#include <ovrin/route.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/socket.h>

#include "ip_output_internal.h"

namespace {

// Above this a buffer's data goes into pages, with this much kept linear.
constexpr unsigned int SKB_MAX_LINEAR = 16128;
constexpr unsigned int MAX_HEADER_LINEAR = 176;
// Room for the copied options of a cork.
constexpr unsigned int CORK_OPT_ROOM = 40;

unsigned int ll_reserved_space(const struct net_device *dev)
{
	return (dev->hard_header_len & ~(HH_DATA_MOD - 1)) + HH_DATA_MOD;
}

// Modes that let a datagram be fragmented locally whatever DF says.
bool ip_sk_ignore_df(const struct sock *sk)
{
	u8 mode = READ_ONCE(inet_sk(sk)->pmtudisc);
	return mode < IP_PMTUDISC_DO || mode == IP_PMTUDISC_OMIT;
}

bool ip_sk_use_pmtu(const struct sock *sk)
{
	return READ_ONCE(inet_sk(sk)->pmtudisc) < IP_PMTUDISC_PROBE;
}

int ip_setup_cork(struct sock *sk, struct inet_cork *cork, struct ipcm_cookie *ipc, struct rtable **rtp)
{
	struct rtable *rt = *rtp;
	if (!rt)
		return -EFAULT;
	unsigned int mtu = ip_sk_use_pmtu(sk) ? dst_mtu(&rt->dst) : READ_ONCE(rt->dst.dev->mtu);
	if (mtu < IPV4_MIN_MTU)
		return -ENETUNREACH;

	struct ip_options_rcu *opt = ipc->opt;
	if (opt) {
		if (!cork->opt) {
			cork->opt = static_cast<struct ip_options *>(
				kmalloc(sizeof(struct ip_options) + CORK_OPT_ROOM, sk->sk_allocation));
			if (unlikely(!cork->opt))
				return -ENOBUFS;
		}
		memcpy(cork->opt, &opt->opt, sizeof(struct ip_options) + opt->opt.optlen);
		cork->flags |= IPCORK_OPT;
		cork->addr = ipc->addr;
	}

	cork->fragsize = mtu;
	cork->gso_size = ipc->gso_size;
	cork->dst = &rt->dst;
	// The cork owns the caller's reference from now on.
	*rtp = nullptr;
	cork->length = 0;
	cork->ttl = ipc->ttl;
	cork->tos = ipc->tos;
	cork->mark = ipc->sockc.mark;
	cork->priority = ipc->priority;
	cork->transmit_time = ipc->sockc.transmit_time;
	cork->tx_flags = 0;
	sock_tx_timestamp(sk, ipc->sockc.tsflags, &cork->tx_flags);
	return 0;
}

void ip_cork_release(struct inet_cork *cork)
{
	cork->flags &= ~IPCORK_OPT;
	// A datagram made into a packet has handed its route on already.
	if (cork->opt) {
		kfree(cork->opt);
		cork->opt = nullptr;
	}
	if (cork->dst) {
		dst_release(cork->dst);
		cork->dst = nullptr;
	}
}

// The state one append call works with.
struct appender {
	struct sock *sk;
	struct inet_cork *cork;
	struct sk_buff_head *queue;
	struct page_frag *pfrag;
	// Refills pfrag: the socket's (with its memory pressure rules) or a
	// private one.
	bool private_frag;
	ip_getfrag_t getfrag;
	void *from;
	struct rtable *rt;
	unsigned int mtu;
	unsigned int fragheaderlen;
	unsigned int maxfraglen;
	unsigned int hh_len;
	bool paged;
	unsigned int flags;
	// Send space taken so far, charged to the socket at the end.
	unsigned int wmem_alloc_delta;
	u32 tskey;
	int csummode;
	int transhdrlen;
	int exthdrlen;
	int offset;
	int length;
	// A zero-copy call's notification; whether the call's own reference
	// is still to be handed to a buffer; whether user pages are pinned
	// (else the notification says "copied").
	struct ubuf_info *uarg;
	bool extra_uref;
	bool zc;

	bool has_sg() const { return rt->dst.dev->features & NETIF_F_SG; }

	// Starts a new buffer after prev (null for the first), moving the
	// bytes prev holds beyond the last 8-byte boundary over to it.
	int new_buffer(struct sk_buff *prev)
	{
		int fraggap = prev ? int(prev->len - maxfraglen) : 0;
		int datalen = length + fraggap;
		if (unsigned(datalen) > mtu - fragheaderlen)
			datalen = int(maxfraglen - fragheaderlen);
		unsigned int fraglen = unsigned(datalen) + fragheaderlen;
		unsigned int pagedlen = 0;
		unsigned int alloc_extra = hh_len + 15 + unsigned(exthdrlen);
		// The last buffer of the datagram leaves room for a trailer.
		if (datalen == length + fraggap)
			alloc_extra += rt->dst.trailer_len;

		unsigned int alloclen;
		if ((flags & MSG_MORE) && !has_sg())
			alloclen = mtu;
		else if (!paged && (fraglen + alloc_extra < SKB_MAX_LINEAR || !has_sg()))
			alloclen = fraglen;
		else {
			alloclen = ovrin::min(fraglen, MAX_HEADER_LINEAR);
			pagedlen = fraglen - alloclen;
		}
		alloclen += alloc_extra;

		struct sk_buff *skb;
		int err = -ENOBUFS;
		if (transhdrlen) {
			skb = sock_alloc_send_skb(sk, alloclen, flags & MSG_DONTWAIT, &err);
		} else {
			skb = nullptr;
			if (refcount_read(&sk->sk_wmem_alloc) + wmem_alloc_delta <= 2 * unsigned(sk->sk_sndbuf))
				skb = alloc_skb(alloclen, sk->sk_allocation);
		}
		if (!skb)
			return err;

		skb->ip_summed = u8(csummode);
		skb->csum = 0;
		skb_reserve(skb, int(hh_len));
		char *data = static_cast<char *>(skb_put(skb, fraglen + unsigned(exthdrlen) - pagedlen));
		skb_set_network_header(skb, exthdrlen);
		skb->transport_header = u16(skb->network_header + fragheaderlen);
		data += fragheaderlen + unsigned(exthdrlen);

		__wsum gapsum = 0;
		if (fraggap) {
			gapsum = skb_copy_and_csum_bits(prev, int(maxfraglen),
							reinterpret_cast<u8 *>(data) + transhdrlen, fraggap);
			skb->csum = gapsum;
			data += fraggap;
		}
		int copy = datalen - transhdrlen - fraggap - int(pagedlen);
		if (copy > 0 && getfrag(from, data + transhdrlen, offset, copy, fraggap, skb) < 0) {
			// prev still holds the moved bytes: nothing is lost.
			kfree_skb(skb);
			return -EFAULT;
		}
		if (fraggap) {
			prev->csum = csum_sub(prev->csum, gapsum);
			pskb_trim(prev, maxfraglen);
		}

		offset += copy;
		length -= copy + transhdrlen;
		transhdrlen = 0;
		exthdrlen = 0;
		csummode = CHECKSUM_NONE;

		// Time stamp requests and their key go with the first buffer.
		skb_shinfo(skb)->tx_flags = cork->tx_flags;
		cork->tx_flags = 0;
		skb_shinfo(skb)->tskey = tskey;
		tskey = 0;
		skb_zcopy_set(skb, uarg, &extra_uref);
		if ((flags & MSG_CONFIRM) && !prev)
			skb->dst_pending_confirm = 1;
		if (!skb->destructor) {
			skb->destructor = sock_wfree;
			skb->sk = sk;
			wmem_alloc_delta += skb->truesize;
		}
		__skb_queue_tail(queue, skb);
		return 0;
	}

	// Copies up to copy bytes onto the end of skb, linear or into a
	// page: the bytes taken, or a negative errno.
	int extend(struct sk_buff *skb, int copy)
	{
		if (!has_sg() && skb_tailroom(skb) >= copy) {
			unsigned int off = skb->len;
			if (getfrag(from, static_cast<char *>(skb_put(skb, unsigned(copy))), offset, copy, int(off),
				    skb) < 0) {
				__skb_trim(skb, off);
				return -EFAULT;
			}
			return copy;
		}
		if (zc) {
			unsigned int truesize = skb->truesize;
			int err = skb_zerocopy_iter_dgram(skb, static_cast<struct msghdr *>(from), copy);
			if (err < 0)
				return err;
			wmem_alloc_delta += skb->truesize - truesize;
			return copy;
		}
		int i = skb_shinfo(skb)->nr_frags;
		bool refilled = private_frag ? skb_page_frag_refill(32, pfrag, sk->sk_allocation)
					     : sk_page_frag_refill(sk, pfrag);
		if (!refilled)
			return -ENOMEM;
		if (!skb_can_coalesce(skb, i, pfrag->page, pfrag->offset)) {
			if (i == MAX_SKB_FRAGS)
				return -EMSGSIZE;
			__skb_fill_page_desc(skb, i, pfrag->page, pfrag->offset, 0);
			skb_shinfo(skb)->nr_frags = u8(++i);
			get_page(pfrag->page);
		}
		copy = ovrin::min(copy, int(pfrag->size) - int(pfrag->offset));
		if (getfrag(from, static_cast<char *>(page_address(pfrag->page)) + pfrag->offset, offset, copy,
			    int(skb->len), skb) < 0)
			return -EFAULT;
		pfrag->offset = u16(pfrag->offset + copy);
		skb_frag_size_add(&skb_shinfo(skb)->frags[i - 1], unsigned(copy));
		skb->len += unsigned(copy);
		skb->data_len += unsigned(copy);
		skb->truesize += unsigned(copy);
		wmem_alloc_delta += unsigned(copy);
		return copy;
	}

	int run()
	{
		struct sk_buff *skb = skb_peek_tail(queue);
		while (length > 0) {
			int copy = 0;
			if (skb) {
				copy = int(mtu - skb->len);
				if (copy < length)
					copy = int(maxfraglen - skb->len);
			}
			if (!skb || copy <= 0) {
				int err = new_buffer(skb);
				if (err)
					return err;
				skb = skb_peek_tail(queue);
				continue;
			}
			int done = extend(skb, ovrin::min(copy, length));
			if (done < 0)
				return done;
			offset += done;
			length -= done;
		}
		return 0;
	}
};

int __ip_append_data(struct sock *sk, struct flowi4 *fl4, struct sk_buff_head *queue, struct inet_cork *cork,
		     struct page_frag *pfrag, bool private_frag, ip_getfrag_t getfrag, void *from, int length,
		     int transhdrlen, unsigned int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	struct ip_options *opt = cork->opt;
	struct rtable *rt = reinterpret_cast<struct rtable *>(cork->dst);
	unsigned int optlen = opt ? opt->optlen : 0;

	appender a = {};
	a.sk = sk;
	a.cork = cork;
	a.queue = queue;
	a.pfrag = pfrag;
	a.private_frag = private_frag;
	a.getfrag = getfrag;
	a.from = from;
	a.rt = rt;
	a.flags = flags;
	a.transhdrlen = transhdrlen;
	a.exthdrlen = transhdrlen ? rt->dst.header_len : 0;
	a.length = length;
	a.mtu = cork->gso_size ? IP_MAX_MTU : cork->fragsize;
	a.paged = cork->gso_size != 0;
	if ((cork->tx_flags & SKBTX_ANY_SW_TSTAMP) && (sk->sk_tsflags & SOF_TIMESTAMPING_OPT_ID))
		a.tskey = sk->sk_tskey++;
	a.hh_len = ll_reserved_space(rt->dst.dev);
	a.fragheaderlen = sizeof(struct iphdr) + optlen;
	a.maxfraglen = ((a.mtu - a.fragheaderlen) & ~7U) + a.fragheaderlen;
	unsigned int maxnonfragsize = ip_sk_ignore_df(sk) ? IP_MAX_MTU : a.mtu;

	if (unsigned(cork->length) + unsigned(length) > maxnonfragsize - a.fragheaderlen) {
		ip_local_error(sk, EMSGSIZE, fl4->daddr, inet->inet_dport, a.mtu - optlen);
		return -EMSGSIZE;
	}

	// Offloaded checksums only for a datagram that goes out whole in one
	// buffer.
	netdev_features_t features = rt->dst.dev->features;
	a.csummode = CHECKSUM_NONE;
	if (transhdrlen && unsigned(length) + a.fragheaderlen <= a.mtu &&
	    (features & (NETIF_F_HW_CSUM | NETIF_F_IP_CSUM)) && (!(flags & MSG_MORE) || cork->gso_size) && !a.exthdrlen)
		a.csummode = CHECKSUM_PARTIAL;

	// Zero copy pins the user's pages only into buffers the device
	// gathers and checksums itself, and only from a plain message.
	if ((flags & MSG_ZEROCOPY) && length && sock_flag(sk, SOCK_ZEROCOPY)) {
		struct sk_buff *tail = skb_peek_tail(queue);
		struct ubuf_info *tail_uarg = skb_zcopy(tail);
		a.uarg = sock_zerocopy_realloc(sk, size_t(length), tail_uarg);
		if (!a.uarg)
			return -ENOBUFS;
		a.extra_uref = a.uarg != tail_uarg;
		if (a.has_sg() && a.csummode == CHECKSUM_PARTIAL && getfrag == ip_generic_getfrag) {
			a.paged = true;
			a.zc = true;
		} else {
			a.uarg->zerocopy = false;
			skb_zcopy_set(tail, a.uarg, &a.extra_uref);
		}
	}

	cork->length += length;
	int err = a.run();
	if (err) {
		if (a.uarg)
			sock_zerocopy_put_abort(a.uarg, a.extra_uref);
		cork->length -= a.length;
		IP_INC_STATS(sock_net(sk), IPSTATS_MIB_OUTDISCARDS);
	} else if (a.extra_uref) {
		// No buffer took the call's reference: nothing holds the pages.
		sock_zerocopy_put(a.uarg);
	}
	if (a.wmem_alloc_delta)
		refcount_add(int(a.wmem_alloc_delta), &sk->sk_wmem_alloc);
	return err;
}

void __ip_flush_pending_frames(struct sock *sk, struct sk_buff_head *queue, struct inet_cork *cork)
{
	struct sk_buff *skb;
	while ((skb = __skb_dequeue_tail(queue)) != nullptr)
		kfree_skb(skb);
	ip_cork_release(cork);
}

} // namespace

extern "C" int ip_append_data(struct sock *sk, struct flowi4 *fl4, ip_getfrag_t getfrag, void *from, int len,
			      int transhdrlen, struct ipcm_cookie *ipc, struct rtable **rtp, unsigned int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	if (flags & MSG_PROBE)
		return 0;
	if (skb_queue_empty(&sk->sk_write_queue)) {
		int err = ip_setup_cork(sk, &inet->cork.base, ipc, rtp);
		if (err)
			return err;
	} else {
		// The first call laid the transport header out.
		transhdrlen = 0;
	}
	return __ip_append_data(sk, fl4, &sk->sk_write_queue, &inet->cork.base, &sk->sk_frag, false, getfrag, from, len,
				transhdrlen, flags);
}
EXPORT_SYMBOL(ip_append_data);

extern "C" ssize_t ip_append_page(struct sock *sk, struct flowi4 *fl4, struct page *page, int offset, size_t size,
				  int flags)
{
	struct inet_sock *inet = inet_sk(sk);
	if (inet->hdrincl)
		return -EPERM;
	if (flags & MSG_PROBE)
		return 0;
	if (skb_queue_empty(&sk->sk_write_queue))
		return -EINVAL;

	struct inet_cork *cork = &inet->cork.base;
	struct rtable *rt = reinterpret_cast<struct rtable *>(cork->dst);
	if (!(rt->dst.dev->features & NETIF_F_SG))
		return -EOPNOTSUPP;

	unsigned int optlen = cork->opt ? cork->opt->optlen : 0;
	unsigned int hh_len = ll_reserved_space(rt->dst.dev);
	unsigned int mtu = cork->gso_size ? IP_MAX_MTU : cork->fragsize;
	unsigned int fragheaderlen = sizeof(struct iphdr) + optlen;
	unsigned int maxfraglen = ((mtu - fragheaderlen) & ~7U) + fragheaderlen;
	unsigned int maxnonfragsize = ip_sk_ignore_df(sk) ? IP_MAX_MTU : mtu;

	if (unsigned(cork->length) + size > maxnonfragsize - fragheaderlen) {
		ip_local_error(sk, EMSGSIZE, fl4->daddr, inet->inet_dport, mtu - optlen);
		return -EMSGSIZE;
	}

	struct sk_buff *skb = skb_peek_tail(&sk->sk_write_queue);
	if (!skb)
		return -EINVAL;

	cork->length += int(size);
	int err = 0;
	while (size > 0) {
		int len = int(mtu - skb->len);
		if (len < int(size))
			len = int(maxfraglen - skb->len);
		if (len <= 0) {
			struct sk_buff *prev = skb;
			int fraggap = int(prev->len - maxfraglen);
			unsigned int alloclen = fragheaderlen + hh_len + unsigned(fraggap) + 15;
			skb = sock_wmalloc(sk, alloclen, 1, sk->sk_allocation);
			if (unlikely(!skb)) {
				err = -ENOBUFS;
				goto error;
			}
			skb->ip_summed = CHECKSUM_NONE;
			skb->csum = 0;
			skb_reserve(skb, int(hh_len));
			skb_put(skb, fragheaderlen + unsigned(fraggap));
			skb_reset_network_header(skb);
			skb->transport_header = u16(skb->network_header + fragheaderlen);
			if (fraggap) {
				skb->csum = skb_copy_and_csum_bits(prev, int(maxfraglen), skb_transport_header(skb),
								   fraggap);
				prev->csum = csum_sub(prev->csum, skb->csum);
				pskb_trim(prev, maxfraglen);
			}
			__skb_queue_tail(&sk->sk_write_queue, skb);
			continue;
		}
		if (len > int(size))
			len = int(size);
		if (skb_append_pagefrags(skb, page, offset, size_t(len))) {
			err = -EMSGSIZE;
			goto error;
		}
		if (skb->ip_summed == CHECKSUM_NONE) {
			__wsum csum = csum_partial(static_cast<char *>(page_address(page)) + offset, len, 0);
			skb->csum = csum_block_add(skb->csum, csum, int(skb->len));
		}
		skb->len += unsigned(len);
		skb->data_len += unsigned(len);
		skb->truesize += unsigned(len);
		refcount_add(len, &sk->sk_wmem_alloc);
		offset += len;
		size -= size_t(len);
	}
	return 0;

error:
	cork->length -= int(size);
	IP_INC_STATS(sock_net(sk), IPSTATS_MIB_OUTDISCARDS);
	return err;
}
EXPORT_SYMBOL(ip_append_page);

extern "C" struct sk_buff *__ip_make_skb(struct sock *sk, struct flowi4 *fl4, struct sk_buff_head *queue,
					 struct inet_cork *cork)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct rtable *rt = reinterpret_cast<struct rtable *>(cork->dst);

	struct sk_buff *skb = __skb_dequeue(queue);
	if (!skb)
		return nullptr;
	// The head carries every buffer's accounting; the rest join its
	// fragment list without their headers' room.
	struct sk_buff **tail_skb = &skb_shinfo(skb)->frag_list;
	if (skb->data < skb_network_header(skb))
		__skb_pull(skb, unsigned(skb_network_offset(skb)));
	unsigned int nhlen = unsigned(skb->transport_header - skb->network_header);
	struct sk_buff *tmp;
	while ((tmp = __skb_dequeue(queue)) != nullptr) {
		__skb_pull(tmp, nhlen);
		*tail_skb = tmp;
		tail_skb = &tmp->next;
		skb->len += tmp->len;
		skb->data_len += tmp->len;
		skb->truesize += tmp->truesize;
		tmp->destructor = nullptr;
		tmp->sk = nullptr;
	}

	skb->ignore_df = ip_sk_ignore_df(sk);
	u8 mode = READ_ONCE(inet->pmtudisc);
	__be16 df = 0;
	// The path MTU is read only when the socket's mode may set DF.
	if (mode == IP_PMTUDISC_DO || mode == IP_PMTUDISC_PROBE ||
	    (mode == IP_PMTUDISC_WANT && !dst_metric_locked(&rt->dst, RTAX_MTU) && skb->len <= dst_mtu(&rt->dst)))
		df = htons(IP_DF);

	struct ip_options *opt = (cork->flags & IPCORK_OPT) ? cork->opt : nullptr;
	int ttl;
	if (cork->ttl)
		ttl = cork->ttl;
	else if (rt->rt_type == RTN_MULTICAST)
		ttl = inet->mc_ttl;
	else
		ttl = ip_select_ttl(inet, &rt->dst);

	struct iphdr *iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = u8(cork->tos != -1 ? cork->tos : inet->tos);
	iph->frag_off = df;
	iph->ttl = u8(ttl);
	iph->protocol = u8(sk->sk_protocol);
	iph->saddr = fl4->saddr;
	iph->daddr = fl4->daddr;
	ip_select_ident_segs(net, skb, sk, 1);
	if (opt) {
		iph->ihl = u8(iph->ihl + (opt->optlen >> 2));
		ip_options_build(skb, opt, cork->addr, rt, 0);
	}

	skb->priority = cork->tos != -1 ? u32(cork->priority) : sk->sk_priority;
	skb->mark = cork->mark;
	skb->tstamp = ktime_t(cork->transmit_time);
	// ICMP sent from a socket is counted by type: a raw socket that
	// builds no header named it in the flow.
	if (sk->sk_protocol == IPPROTO_ICMP)
		icmp_out_count(net,
			       sk->sk_type == SOCK_RAW && !inet->hdrincl ? fl4->fl4_icmp_type : icmp_hdr(skb)->type);
	// The route goes from the cork to the packet.
	cork->dst = nullptr;
	skb_dst_set(skb, &rt->dst);

	ip_cork_release(cork);
	return skb;
}
EXPORT_SYMBOL(__ip_make_skb);

extern "C" int ip_send_skb(struct net *net, struct sk_buff *skb)
{
	int err = ip_local_out(net, skb->sk, skb);
	if (err) {
		if (err > 0)
			err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
		if (err)
			IP_INC_STATS(net, IPSTATS_MIB_OUTDISCARDS);
	}
	return err;
}
EXPORT_SYMBOL(ip_send_skb);

extern "C" int ip_push_pending_frames(struct sock *sk, struct flowi4 *fl4)
{
	struct sk_buff *skb = __ip_make_skb(sk, fl4, &sk->sk_write_queue, &inet_sk(sk)->cork.base);
	if (!skb)
		return 0;
	return ip_send_skb(sock_net(sk), skb);
}
EXPORT_SYMBOL(ip_push_pending_frames);

extern "C" void ip_flush_pending_frames(struct sock *sk)
{
	__ip_flush_pending_frames(sk, &sk->sk_write_queue, &inet_sk(sk)->cork.base);
}
EXPORT_SYMBOL(ip_flush_pending_frames);

extern "C" struct sk_buff *ip_make_skb(struct sock *sk, struct flowi4 *fl4, ip_getfrag_t getfrag, void *from,
				       int length, int transhdrlen, struct ipcm_cookie *ipc, struct rtable **rtp,
				       struct inet_cork *cork, unsigned int flags)
{
	if (flags & MSG_PROBE)
		return nullptr;

	struct sk_buff_head queue;
	__skb_queue_head_init(&queue);
	cork->flags = 0;
	cork->addr = 0;
	cork->opt = nullptr;
	int err = ip_setup_cork(sk, cork, ipc, rtp);
	if (err)
		return static_cast<struct sk_buff *>(ERR_PTR(err));

	// A page of this call's own: the caller need not hold the socket.
	struct page_frag frag = {};
	err = __ip_append_data(sk, fl4, &queue, cork, &frag, true, getfrag, from, length, transhdrlen, flags);
	if (frag.page)
		put_page(frag.page);
	if (err) {
		__ip_flush_pending_frames(sk, &queue, cork);
		return static_cast<struct sk_buff *>(ERR_PTR(err));
	}
	return __ip_make_skb(sk, fl4, &queue, cork);
}
EXPORT_SYMBOL(ip_make_skb);

namespace {

int ip_reply_glue_bits(void *dptr, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	__wsum csum = csum_partial_copy_nocheck(static_cast<const char *>(dptr) + offset, to, len);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

} // namespace

extern "C" void ip_send_unicast_reply(struct sock *sk, struct sk_buff *skb, const struct ip_options *sopt, __be32 daddr,
				      __be32 saddr, const struct ip_reply_arg *arg, unsigned int len, u64 transmit_time)
{
	struct net *net = sock_net(sk);
	struct ip_options_data replyopts;
	if (__ip_options_echo(net, &replyopts.opt.opt, skb, sopt))
		return;

	struct ipcm_cookie ipc = {};
	ipc.tos = -1;
	ipc.addr = daddr;
	ipc.sockc.transmit_time = transmit_time;
	if (replyopts.opt.opt.optlen) {
		ipc.opt = &replyopts.opt;
		// A source route is answered through its first hop.
		if (replyopts.opt.opt.srr)
			daddr = replyopts.opt.opt.faddr;
	}

	// The ports of the packet answered, reversed.
	const auto *ports = reinterpret_cast<const __be16 *>(skb_transport_header(skb));
	struct flowi4 fl4 = {};
	fl4.flowi4_oif = arg->bound_dev_if;
	fl4.flowi4_mark = READ_ONCE(net->ipv4.sysctl_fwmark_reflect) && skb->mark ? skb->mark : sk->sk_mark;
	fl4.flowi4_tos = u8(arg->tos & IPTOS_RT_MASK_ROUTE);
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_proto = ip_hdr(skb)->protocol;
	fl4.flowi4_flags = (arg->flags & IP_REPLY_ARG_NOSRCCHECK) ? FLOWF_ANY_SOURCE : 0;
	fl4.flowi4_uid = arg->uid.val;
	fl4.daddr = daddr;
	fl4.saddr = saddr;
	fl4.fl4_dport = ports[0];
	fl4.fl4_sport = ports[1];
	security_skb_classify_flow(skb, &fl4.__fl_common);
	struct rtable *rt = ip_route_output_flow(net, &fl4, sk);
	if (IS_ERR(rt))
		return;

	// The ECN bits are the connection's, not the reply's.
	inet_sk(sk)->tos = arg->tos & ~0x3;
	sk->sk_protocol = ip_hdr(skb)->protocol;
	sk->sk_bound_dev_if = arg->bound_dev_if;
	sk->sk_sndbuf = READ_ONCE(sysctl_wmem_default);
	ipc.sockc.mark = fl4.flowi4_mark;
	int err = ip_append_data(sk, &fl4, ip_reply_glue_bits, arg->iov[0].iov_base, int(len), 0, &ipc, &rt,
				 MSG_DONTWAIT);
	if (unlikely(err)) {
		ip_flush_pending_frames(sk);
		goto out;
	}

	{
		struct sk_buff *nskb = skb_peek(&sk->sk_write_queue);
		if (nskb) {
			if (arg->csumoffset >= 0)
				reinterpret_cast<__sum16 *>(skb_transport_header(nskb))[arg->csumoffset] =
					csum_fold(csum_add(nskb->csum, arg->csum));
			nskb->ip_summed = CHECKSUM_NONE;
			ip_push_pending_frames(sk, &fl4);
		}
	}
out:
	if (rt)
		ip_rt_put(rt);
}
EXPORT_SYMBOL(ip_send_unicast_reply);

extern "C" int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	auto *msg = static_cast<struct msghdr *>(from);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		if (!copy_from_iter_full(to, size_t(len), &msg->msg_iter))
			return -EFAULT;
		return 0;
	}
	__wsum csum = 0;
	if (!csum_and_copy_from_iter_full(to, size_t(len), &csum, &msg->msg_iter))
		return -EFAULT;
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}
EXPORT_SYMBOL(ip_generic_getfrag);
