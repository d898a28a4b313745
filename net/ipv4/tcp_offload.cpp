// TCP's part in segmentation and receive aggregation: a large packet cut
// in software into segments of one MSS (sequence numbers, flags,
// checksums and the small-queue charge made right per segment), and
// consecutive segments of one connection merged on receive into one
// packet, flushed when something in them must reach the connection as
// it came.
#include <ovrin/checksum.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/refcount.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/if_ether.h>

namespace {

// Time-stamp requests a large packet hands to the segment carrying its
// key.
constexpr u8 SKBTX_ANY_TSTAMP = SKBTX_HW_TSTAMP | SKBTX_ANY_SW_TSTAMP;

struct sk_buff *gso_error(int err)
{
	return static_cast<struct sk_buff *>(ERR_PTR(err));
}

// The pseudo-header's partial sum of a TCP segment of len bytes.
__wsum tcp_pseudo_sum(__be32 saddr, __be32 daddr, u32 len)
{
	u64 s = u64(saddr) + daddr + (u64(IPPROTO_TCP + len) << 8);
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return __wsum(s);
}

// A segment's whole checksum: the payload's sum the segmentation engine
// left in the control block, the headers from the TCP header on, and
// res (the pseudo-header's sum).
__sum16 gso_make_checksum(struct sk_buff *skb, __wsum res)
{
	unsigned char *start = skb_transport_header(skb);
	int plen = int(skb->head + SKB_GSO_CB(skb)->csum_start - start);
	__wsum partial = SKB_GSO_CB(skb)->csum;
	SKB_GSO_CB(skb)->csum = res;
	SKB_GSO_CB(skb)->csum_start = u16(start - skb->head);
	return csum_fold(csum_partial(start, plen, partial));
}

// Finishes a segment's checksum field, which holds its pseudo-header's
// sum: left partial for a device that completes it, else summed whole.
void gso_finish_check(struct sk_buff *skb, struct tcphdr *th)
{
	__wsum res = __wsum(u16(~th->check));
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		SKB_GSO_CB(skb)->csum = res;
		SKB_GSO_CB(skb)->csum_start = u16(skb_checksum_start(skb) - skb->head);
	} else {
		th->check = gso_make_checksum(skb, res);
	}
}

// Adds a 32-bit value in network order to a folded checksum field.
__sum16 check_add(__sum16 check, __be32 delta)
{
	return __sum16(~csum_fold(__wsum(u32(check) + u32(delta))));
}

// The segment whose range holds the time-stamp key gets the requests.
void gso_tstamp(struct sk_buff *seg, u8 flags, u32 key, u32 seq, unsigned int mss)
{
	for (; seg; seg = seg->next, seq += mss) {
		if (before(key, seq + mss)) {
			skb_shinfo(seg)->tx_flags |= flags;
			skb_shinfo(seg)->tskey = key;
			return;
		}
	}
}

// Header bytes 12 to 15 (data offset, flags, window) in host order, and
// the flags' bits in it.
constexpr u32 F_FIN = 0x00010000, F_SYN = 0x00020000, F_RST = 0x00040000, F_PSH = 0x00080000, F_URG = 0x00200000,
	      F_CWR = 0x00800000;
// Flags of a segment that must reach the connection as it came.
constexpr u32 FLUSH_FLAGS = F_URG | F_PSH | F_RST | F_SYN | F_FIN;

// A header word in network order, wherever the header lies (no word
// alignment promised: byte loads unless both headers are aligned).
inline u32 be32_at(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);
	return u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | b[3];
}

// Whether the words of two headers differ, options included.
inline u32 words_differ(const u8 *a, const u8 *b, unsigned int from, unsigned int to)
{
	u32 d = 0;
	if (!((uintptr_t(a) | uintptr_t(b)) & 3)) {
		for (unsigned int i = from; i < to; i += 4)
			d |= *reinterpret_cast<const u32 *>(a + i) ^ *reinterpret_cast<const u32 *>(b + i);
	} else {
		for (unsigned int i = from; i < to; i += 4)
			d |= be32_at(a + i) ^ be32_at(b + i);
	}
	return d;
}

inline u32 flag_word(const struct tcphdr *th)
{
	return be32_at(reinterpret_cast<const u8 *>(th) + 12);
}

} // namespace

extern "C" {

struct sk_buff *tcp_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	struct sk_buff *gso_skb = skb;
	struct tcphdr *th = tcp_hdr(skb);
	unsigned int thlen = th->doff * 4u;
	if (thlen < sizeof(struct tcphdr) || !pskb_may_pull(skb, thlen))
		return gso_error(-EINVAL);
	// The packet's length leaves the checksum; each segment's goes in.
	u32 oldlen = u16(~skb->len);
	__skb_pull(skb, thlen);
	unsigned int mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return gso_error(-EINVAL);
	if (skb_gso_ok(skb, features | NETIF_F_GSO_ROBUST)) {
		// The device cuts it: only the count is made sure of.
		skb_shinfo(skb)->gso_segs = u16((skb->len + mss - 1) / mss);
		return nullptr;
	}
	// A packet the small-queue accounting charged to its socket: the
	// segments carry that charge instead, until the device frees them.
	const bool copy_destructor = gso_skb->destructor == tcp_wfree;
	const bool ooo_okay = gso_skb->ooo_okay;
	skb->ooo_okay = 0;
	struct sk_buff *segs = skb_segment(skb, features);
	if (IS_ERR(segs))
		return segs;
	segs->ooo_okay = ooo_okay;
	if (skb_is_gso(segs))
		mss *= skb_shinfo(segs)->gso_segs;
	__be32 delta = htonl(oldlen + thlen + mss);
	skb = segs;
	th = tcp_hdr(skb);
	u32 seq = ntohl(th->seq);
	if (unlikely(skb_shinfo(gso_skb)->tx_flags & SKBTX_ANY_TSTAMP))
		gso_tstamp(segs, skb_shinfo(gso_skb)->tx_flags & SKBTX_ANY_TSTAMP, skb_shinfo(gso_skb)->tskey, seq,
			   mss);
	const __sum16 newcheck = check_add(th->check, delta);
	unsigned int sum_truesize = 0;
	while (skb->next) {
		th->fin = th->psh = 0;
		th->check = newcheck;
		gso_finish_check(skb, th);
		seq += mss;
		if (copy_destructor) {
			skb->destructor = gso_skb->destructor;
			skb->sk = gso_skb->sk;
			sum_truesize += skb->truesize;
		}
		skb = skb->next;
		th = tcp_hdr(skb);
		th->seq = htonl(seq);
		th->cwr = 0;
	}
	if (copy_destructor) {
		// The last segment takes the packet's own charge over; the
		// difference in size is charged or given back.
		struct sock *sk = gso_skb->sk;
		skb->sk = sk;
		skb->destructor = gso_skb->destructor;
		gso_skb->sk = nullptr;
		gso_skb->destructor = nullptr;
		sum_truesize += skb->truesize;
		int diff = int(sum_truesize - gso_skb->truesize);
		if (likely(diff >= 0))
			refcount_add(diff, &sk->sk_wmem_alloc);
		else
			WARN_ON_ONCE(refcount_sub_and_test(-diff, &sk->sk_wmem_alloc));
	}
	delta = htonl(oldlen + unsigned(skb_tail_pointer(skb) - skb_transport_header(skb)) + skb->data_len);
	th->check = check_add(th->check, delta);
	gso_finish_check(skb, th);
	return segs;
}

struct sk_buff *tcp4_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	if (!(skb_shinfo(skb)->gso_type & SKB_GSO_TCPV4) || !pskb_may_pull(skb, sizeof(struct tcphdr)))
		return gso_error(-EINVAL);
	if (unlikely(skb->ip_summed != CHECKSUM_PARTIAL)) {
		const struct iphdr *iph = ip_hdr(skb);
		struct tcphdr *th = tcp_hdr(skb);
		th->check = __sum16(~csum_fold(tcp_pseudo_sum(iph->saddr, iph->daddr, skb->len)));
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(skb_transport_header(skb) - skb->head);
		skb->csum_offset = offsetof(struct tcphdr, check);
	}
	return tcp_gso_segment(skb, features);
}

struct sk_buff *tcp_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	const unsigned int off = skb_gro_offset(skb);
	struct sk_buff *pp = nullptr, *p;
	unsigned int mss = 1, len, thlen;
	u32 flush = 1, flags;
	const struct tcphdr *th;
	struct tcphdr *th2;

	// The fixed header, then the whole one (at most two pulls).
	u8 *base = static_cast<u8 *>(skb_gro_header(skb, off + sizeof(struct tcphdr)));
	if (unlikely(!base))
		goto out;
	thlen = reinterpret_cast<const struct tcphdr *>(base + off)->doff * 4u;
	if (thlen < sizeof(struct tcphdr))
		goto out;
	base = static_cast<u8 *>(skb_gro_header(skb, off + thlen));
	if (unlikely(!base))
		goto out;
	th = reinterpret_cast<const struct tcphdr *>(base + off);
	skb_gro_pull(skb, thlen);
	len = skb_gro_len(skb);
	flags = flag_word(th);

	for (p = head; p; p = p->next) {
		if (!NAPI_GRO_CB(p)->same_flow)
			continue;
		th2 = tcp_hdr(p);
		if (words_differ(reinterpret_cast<const u8 *>(th), reinterpret_cast<const u8 *>(th2), 0, 4)) {
			NAPI_GRO_CB(p)->same_flow = 0;
			continue;
		}
		break;
	}
	if (!p)
		goto out_check_final;

	flush = NAPI_GRO_CB(p)->flush;
	flush |= flags & F_CWR;
	flush |= (flags ^ flag_word(th2)) & ~(F_CWR | F_FIN | F_PSH);
	flush |= u32(th->ack_seq ^ th2->ack_seq);
	// Options as words: a new time stamp is a difference too.
	flush |= words_differ(reinterpret_cast<const u8 *>(th), reinterpret_cast<const u8 *>(th2),
			      sizeof(struct tcphdr), thlen);
	// The IP ids: the second packet of a flow whose ids stand still
	// makes it atomic; otherwise they must have stepped.
	if (NAPI_GRO_CB(p)->flush_id != 1 || NAPI_GRO_CB(p)->count != 1 || !NAPI_GRO_CB(p)->is_atomic)
		flush |= NAPI_GRO_CB(p)->flush_id;
	else
		NAPI_GRO_CB(p)->is_atomic = 0;
	mss = skb_shinfo(p)->gso_size;
	// Longer than the held segments, or empty.
	flush |= u32(len - 1 >= mss);
	flush |= (ntohl(th2->seq) + skb_gro_len(p)) ^ ntohl(th->seq);
	if (flush || skb_gro_receive(p, skb)) {
		mss = 1;
		goto out_check_final;
	}
	// The aggregate ends as its last segment did.
	th2->fin |= !!(flags & F_FIN);
	th2->psh |= !!(flags & F_PSH);

out_check_final:
	flush = len < mss;
	flush |= flags & FLUSH_FLAGS;
	if (p && (!cb->same_flow || flush))
		pp = p;
out:
	cb->flush |= u16(flush != 0);
	return pp;
}

int tcp_gro_complete(struct sk_buff *skb)
{
	struct tcphdr *th = tcp_hdr(skb);
	skb->csum_start = u16(reinterpret_cast<unsigned char *>(th) - skb->head);
	skb->csum_offset = offsetof(struct tcphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb_shinfo(skb)->gso_segs = NAPI_GRO_CB(skb)->count;
	if (th->cwr)
		skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_ECN;
	if (skb->encapsulation)
		skb->inner_transport_header = skb->transport_header;
	return 0;
}

struct sk_buff *tcp4_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	if (!cb->flush) {
		// Checked once here: by the device, by the device's sum of the
		// packet, or in software.
		const struct iphdr *iph = ip_hdr(skb);
		const __wsum psum = tcp_pseudo_sum(iph->saddr, iph->daddr, skb_gro_len(skb));
		if (cb->csum_cnt) {
			cb->csum_cnt--;
		} else if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(csum_add(psum, cb->csum))) {
			cb->csum_valid = 1;
		} else {
			cb->csum = psum;
			if (__skb_gro_checksum_complete(skb)) {
				cb->flush = 1;
				return nullptr;
			}
		}
	}
	return tcp_gro_receive(head, skb);
}

int tcp4_gro_complete(struct sk_buff *skb, int thoff)
{
	const struct iphdr *iph = ip_hdr(skb);
	struct tcphdr *th = tcp_hdr(skb);
	th->check = __sum16(~csum_fold(tcp_pseudo_sum(iph->saddr, iph->daddr, skb->len - unsigned(thoff))));
	skb_shinfo(skb)->gso_type |= SKB_GSO_TCPV4;
	if (NAPI_GRO_CB(skb)->is_atomic)
		skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_FIXEDID;
	return tcp_gro_complete(skb);
}

int tcpv4_offload_init(void)
{
	static constinit const struct net_offload tcpv4_offload = {
		.callbacks =
			{
				.gso_segment = tcp4_gso_segment,
				.gro_receive = tcp4_gro_receive,
				.gro_complete = tcp4_gro_complete,
			},
	};
	return inet_add_offload(&tcpv4_offload, IPPROTO_TCP);
}

} // extern "C"
