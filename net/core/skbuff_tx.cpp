// Packet buffers on their way in and out: scrubbing a packet that
// re-enters the stack, 802.1Q tags moved between the data and the
// packet's tag fields, transmit time stamps for the sender, handing
// packet bytes to a pipe, and pinning user pages as fragments.
#include <ovrin/if_vlan.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gfp.h>
#include <ovrin/math.h>
#include <ovrin/highmem.h>
#include <ovrin/ktime.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/socket.h>
#include <ovrin/splice.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/if_ether.h>

#include "skbuff_internal.h"

namespace {

// Takes the outer tag out of the data (which starts at the MAC header).
int vlan_pop_from_data(struct sk_buff *skb, u16 *vlan_tci)
{
	if (skb->data != skb_mac_header(skb))
		return -EINVAL;
	int err = skb_ensure_writable(skb, int(VLAN_ETH_HLEN));
	if (unlikely(err))
		return err;
	skb_postpull_rcsum(skb, skb->data + 2 * ETH_ALEN, VLAN_HLEN);
	auto *vhdr = reinterpret_cast<struct vlan_ethhdr *>(skb->data);
	*vlan_tci = ntohs(vhdr->h_vlan_TCI);
	__be16 proto = vhdr->h_vlan_encapsulated_proto;
	memmove(skb->data + VLAN_HLEN, skb->data, 2 * ETH_ALEN);
	__skb_pull(skb, VLAN_HLEN);
	// What follows the tag: a type, or the length of an 802.3 frame
	// whose payload tells raw 802.3 from LLC.
	if (ntohs(proto) >= ETH_P_802_3_MIN) {
		skb->protocol = proto;
	} else {
		const u8 *rawp = skb->data + ETH_HLEN;
		bool raw = skb_headlen(skb) >= ETH_HLEN + 2 && rawp[0] == 0xff && rawp[1] == 0xff;
		skb->protocol = htons(raw ? ETH_P_802_3 : ETH_P_802_2);
	}
	skb->mac_header = u16(skb->mac_header + VLAN_HLEN);
	if (skb_network_offset(skb) < int(ETH_HLEN))
		skb_set_network_header(skb, ETH_HLEN);
	skb_reset_mac_len(skb);
	return 0;
}

void spd_release_page(struct splice_pipe_desc *spd, unsigned int i)
{
	put_page(spd->pages[i]);
}

// Adds references to [off, off + len) of the page run at page to spd, a
// page at a time: false when spd is full.
bool spd_fill_pages(struct splice_pipe_desc *spd, struct page *page, unsigned int off, unsigned int len,
		    unsigned int *done)
{
	page += off >> PAGE_SHIFT;
	off &= ~PAGE_MASK;
	while (len) {
		if (unsigned(spd->nr_pages) == spd->nr_pages_max)
			return false;
		unsigned int chunk = ovrin::min(len, unsigned(PAGE_SIZE) - off);
		get_page(page);
		spd->pages[spd->nr_pages] = page;
		spd->partial[spd->nr_pages].offset = off;
		spd->partial[spd->nr_pages].len = chunk;
		spd->nr_pages++;
		*done += chunk;
		len -= chunk;
		page++;
		off = 0;
	}
	return true;
}

// The linear bytes go through pages of their own: the head is not
// page-backed memory a pipe could keep.
bool spd_fill_linear(struct splice_pipe_desc *spd, const unsigned char *data, unsigned int len, unsigned int *done)
{
	while (len) {
		if (unsigned(spd->nr_pages) == spd->nr_pages_max)
			return false;
		struct page *page = alloc_page(GFP_KERNEL);
		if (!page)
			return false;
		unsigned int chunk = ovrin::min(len, unsigned(PAGE_SIZE));
		void *vaddr = kmap_atomic(page);
		memcpy(vaddr, data, chunk);
		kunmap_atomic(vaddr);
		spd->pages[spd->nr_pages] = page;
		spd->partial[spd->nr_pages].offset = 0;
		spd->partial[spd->nr_pages].len = chunk;
		spd->nr_pages++;
		*done += chunk;
		data += chunk;
		len -= chunk;
	}
	return true;
}

// Fills spd from [offset, offset + len) of the packet, as the byte walk
// goes: false when spd filled up first.  *taken counts the bytes taken.
bool skb_splice_fill(const struct sk_buff *skb, int offset, int len, struct splice_pipe_desc *spd, unsigned int *taken)
{
	int start = int(skb_headlen(skb));
	int copy = start - offset;
	if (copy > 0 && len) {
		if (copy > len)
			copy = len;
		if (!spd_fill_linear(spd, skb->data + offset, unsigned(copy), taken))
			return false;
		len -= copy;
		offset += copy;
	}
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; len && i < shinfo->nr_frags; i++) {
		const skb_frag_t *frag = &shinfo->frags[i];
		int end = start + int(skb_frag_size(frag));
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			if (!spd_fill_pages(spd, skb_frag_page(frag), skb_frag_off(frag) + unsigned(offset - start),
					    unsigned(copy), taken))
				return false;
			len -= copy;
			offset += copy;
		}
		start = end;
	}
	for (const struct sk_buff *iter = shinfo->frag_list; len && iter; iter = iter->next) {
		int end = start + int(iter->len);
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			if (!skb_splice_fill(iter, offset - start, copy, spd, taken))
				return false;
			len -= copy;
			offset += copy;
		}
		start = end;
	}
	return true;
}

// Puts skb back as it was before a failed call pinned pages into it: the
// pages go, and so does the true size they added, which the caller
// charges to the socket only for what a call keeps.  The trim runs as
// the socket's, so that it does not condense the packet (a stream's
// queued packets belong to no socket).
void zerocopy_undo(struct sock *sk, struct sk_buff *skb, unsigned int len, unsigned int truesize)
{
	struct sock *save_sk = skb->sk;
	skb->sk = sk;
	// A packet still being filled is nobody else's: nothing to unshare.
	___pskb_trim(skb, len);
	skb->sk = save_sk;
	skb->truesize = truesize;
}

} // namespace

extern "C" {

void skb_scrub_packet(struct sk_buff *skb, bool xnet)
{
	skb->pkt_type = PACKET_HOST;
	skb->skb_iif = 0;
	skb->ignore_df = 0;
	skb_dst_drop(skb);
	skb_ext_reset(skb);
	skb->nf_trace = 0;
	if (!xnet)
		return;
	// Another namespace: nothing of the old owner may follow it.
	skb_orphan(skb);
	skb->mark = 0;
	skb->tstamp = 0;
}

int skb_vlan_push(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci)
{
	if (skb_vlan_tag_present(skb)) {
		// The tag carried beside the data goes into it first.
		if (skb->data != skb_mac_header(skb))
			return -EINVAL;
		int err = vlan_insert_inband_tag(skb, skb->vlan_proto, skb_vlan_tag_get(skb));
		if (err)
			return err;
		skb->protocol = skb->vlan_proto;
		skb->mac_len = u16(skb->mac_len + VLAN_HLEN);
		skb_postpush_rcsum(skb, skb->data + 2 * ETH_ALEN, VLAN_HLEN);
	}
	__vlan_hwaccel_put_tag(skb, vlan_proto, vlan_tci);
	return 0;
}

int skb_vlan_pop(struct sk_buff *skb)
{
	u16 vlan_tci;
	if (likely(skb_vlan_tag_present(skb))) {
		__vlan_hwaccel_clear_tag(skb);
	} else {
		if (unlikely(!eth_type_vlan(skb->protocol)))
			return 0;
		int err = vlan_pop_from_data(skb, &vlan_tci);
		if (err)
			return err;
	}
	// An inner tag in the data becomes the tag beside it.
	if (likely(!eth_type_vlan(skb->protocol)))
		return 0;
	__be16 vlan_proto = skb->protocol;
	int err = vlan_pop_from_data(skb, &vlan_tci);
	if (unlikely(err))
		return err;
	__vlan_hwaccel_put_tag(skb, vlan_proto, vlan_tci);
	return 0;
}

void __skb_tstamp_tx(struct sk_buff *orig_skb, struct skb_shared_hwtstamps *hwtstamps, struct sock *sk, int tstype)
{
	if (!sk)
		return;
	// A socket that asked for the stamp alone gets no copy of its data;
	// a TCP stream asking for statistics gets the connection's record in
	// its place.
	const unsigned int tsflags = READ_ONCE(sk->sk_tsflags);
	const bool tsonly = tsflags & SOF_TIMESTAMPING_OPT_TSONLY;
	bool opt_stats = false;
	struct sk_buff *skb;
	if (!tsonly) {
		skb = skb_clone(orig_skb, GFP_ATOMIC);
	} else if ((tsflags & SOF_TIMESTAMPING_OPT_STATS) && sk->sk_protocol == IPPROTO_TCP &&
		   sk->sk_type == SOCK_STREAM) {
		skb = tcp_get_timestamping_opt_stats(sk, orig_skb);
		opt_stats = true;
	} else {
		skb = alloc_skb(0, GFP_ATOMIC);
	}
	if (!skb)
		return;
	if (tsonly) {
		skb_shinfo(skb)->tx_flags |= skb_shinfo(orig_skb)->tx_flags & (SKBTX_HW_TSTAMP | SKBTX_ANY_SW_TSTAMP);
		skb_shinfo(skb)->tskey = skb_shinfo(orig_skb)->tskey;
	}
	if (hwtstamps)
		*skb_hwtstamps(skb) = *hwtstamps;
	else
		skb->tstamp = ktime_get_real();
	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	memset(serr, 0, sizeof *serr);
	serr->ee.ee_errno = ENOMSG;
	serr->ee.ee_origin = SO_EE_ORIGIN_TIMESTAMPING;
	serr->ee.ee_info = u32(tstype);
	serr->ee.ee_data = skb_shinfo(skb)->tskey;
	serr->opt_stats = opt_stats;
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}

void skb_tstamp_tx(struct sk_buff *orig_skb, struct skb_shared_hwtstamps *hwtstamps)
{
	__skb_tstamp_tx(orig_skb, hwtstamps, orig_skb->sk, SCM_TSTAMP_SND);
}
EXPORT_SYMBOL_GPL(skb_tstamp_tx);

int skb_splice_bits(struct sk_buff *skb, struct sock *sk, unsigned int offset, struct pipe_inode_info *pipe,
		    unsigned int tlen, unsigned int flags)
{
	struct page *pages[MAX_SKB_FRAGS];
	struct partial_page partial[MAX_SKB_FRAGS];
	struct splice_pipe_desc spd = {
		.pages = pages,
		.partial = partial,
		.nr_pages = 0,
		.nr_pages_max = MAX_SKB_FRAGS,
		.ops = &nosteal_pipe_buf_ops,
		.spd_release = spd_release_page,
	};
	if (offset > skb->len)
		return -EINVAL;
	tlen = ovrin::min(tlen, skb->len - offset);
	unsigned int taken = 0;
	skb_splice_fill(skb, int(offset), int(tlen), &spd, &taken);
	if (!spd.nr_pages)
		return tlen ? -ENOMEM : 0;
	return int(splice_to_pipe(pipe, &spd));
}

int __zerocopy_sg_from_iter(struct sock *sk, struct sk_buff *skb, struct iov_iter *from, size_t length)
{
	int frag = skb_shinfo(skb)->nr_frags;
	while (length && iov_iter_count(from)) {
		if (frag == MAX_SKB_FRAGS)
			return -EMSGSIZE;
		struct page *pages[MAX_SKB_FRAGS];
		size_t start;
		ssize_t copied = iov_iter_get_pages(from, pages, length, unsigned(MAX_SKB_FRAGS - frag), &start);
		if (copied < 0)
			return -EFAULT;
		iov_iter_advance(from, size_t(copied));
		length -= size_t(copied);
		unsigned int truesize = unsigned(PAGE_ALIGN(size_t(copied) + start));
		skb->data_len += unsigned(copied);
		skb->len += unsigned(copied);
		skb->truesize += truesize;
		for (int n = 0; copied; n++) {
			int size = int(ovrin::min(size_t(copied), PAGE_SIZE - start));
			skb_fill_page_desc(skb, frag++, pages[n], int(start), size);
			start = 0;
			copied -= size;
		}
	}
	return 0;
}

int skb_zerocopy_iter_dgram(struct sk_buff *skb, struct msghdr *msg, int len)
{
	const unsigned int orig_len = skb->len, orig_truesize = skb->truesize;
	int err = __zerocopy_sg_from_iter(skb->sk, skb, &msg->msg_iter, size_t(len));
	// A datagram's call fails whole: what it pinned before the fault or
	// the full slots goes with it.
	if (err < 0)
		zerocopy_undo(skb->sk, skb, orig_len, orig_truesize);
	return err;
}

int skb_zerocopy_iter_stream(struct sock *sk, struct sk_buff *skb, struct msghdr *msg, int len, struct ubuf_info *uarg)
{
	struct ubuf_info *orig_uarg = skb_zcopy(skb);
	if (orig_uarg && uarg != orig_uarg)
		return -EEXIST;
	struct iov_iter orig_iter = msg->msg_iter;
	const unsigned int orig_len = skb->len, orig_truesize = skb->truesize;
	int err = __zerocopy_sg_from_iter(sk, skb, &msg->msg_iter, size_t(len));
	if (err == -EFAULT || (err == -EMSGSIZE && skb->len == orig_len)) {
		// Streams keep the packet on failure: back to where it was.
		msg->msg_iter = orig_iter;
		zerocopy_undo(sk, skb, orig_len, orig_truesize);
		return err;
	}
	skb_zcopy_set(skb, uarg, nullptr);
	return int(skb->len - orig_len);
}

} // extern "C"
