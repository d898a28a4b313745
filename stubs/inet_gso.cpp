// Stand-in for the TCP segmentation offload until it is built, transmit
// side only: a TCP packet of several MSS that reaches a device without
// TCP segmentation offload is cut in software into segments of one MSS,
// each with its own sequence number, flags, lengths and checksums (the
// IPv4 layer numbers and sums their headers).  TCP's merge entry flushes
// every segment, so received TCP packets go up one by one.
// Weak, so the real ones replace these without an edit.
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

} // namespace

extern "C" {

__weak struct sk_buff *tcp_gso_segment(struct sk_buff *skb, netdev_features_t features)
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

__weak struct sk_buff *tcp4_gso_segment(struct sk_buff *skb, netdev_features_t features)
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

__weak int tcpv4_offload_init(void)
{
	static constinit const struct net_offload tcpv4_offload = {
		.callbacks = {.gso_segment = tcp4_gso_segment},
	};
	return inet_add_offload(&tcpv4_offload, IPPROTO_TCP);
}

// No merging of TCP segments yet: each goes up as it came.
__weak struct sk_buff *tcp_gro_receive(struct sk_buff *, struct sk_buff *skb)
{
	NAPI_GRO_CB(skb)->flush = 1;
	return nullptr;
}

__weak int tcp_gro_complete(struct sk_buff *)
{
	return 0;
}

} // extern "C"
