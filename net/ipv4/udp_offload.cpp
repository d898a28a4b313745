// UDP segmentation and receive merging.  A large datagram a socket sent
// with a segment size is cut into datagrams of that size, each with its
// own length and checksum (adjusted from one computed value); a datagram
// marked for fragmentation is summed once and cut into IP fragments.  On
// receive, consecutive datagrams of one flow are merged into one large
// packet for a socket that asked for it (or chained whole for
// forwarding), and a tunnel socket's own merge hooks get its traffic.
#include <ovrin/bug.h>
#include <ovrin/checksum.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/refcount.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/udp.h>

#include <uapi/ovrin/if_ether.h>

#include "udp_internal.h"

namespace {

// Datagrams merged into one packet at most.
constexpr u16 UDP_GRO_CNT_MAX = 64;

// Time-stamp requests the first segment takes over.
constexpr u8 SKBTX_ANY_TSTAMP = SKBTX_HW_TSTAMP | SKBTX_ANY_SW_TSTAMP;

// What stands for a computed checksum of 0 (0 means "none").
constexpr __sum16 CSUM_MANGLED_0 = 0xFFFF;

struct sk_buff *gso_error(int err)
{
	return static_cast<struct sk_buff *>(ERR_PTR(err));
}

// One's-complement arithmetic on 16-bit (folded) values.
__sum16 csum16_add(__sum16 csum, __be16 addend)
{
	u16 res = u16(csum + addend);
	return __sum16(res + (res < addend));
}

__sum16 csum16_sub(__sum16 csum, __be16 addend)
{
	return csum16_add(csum, __be16(~addend));
}

// A segment's whole checksum: its UDP header (whose check field holds
// the pseudo-header's partial sum) and the payload's sum segmentation
// left in the control block.
__sum16 segment_checksum(struct sk_buff *seg)
{
	unsigned char *start = skb_transport_header(seg);
	int hlen = int(seg->head + SKB_GSO_CB(seg)->csum_start - start);
	__sum16 check = csum_fold(csum_partial(start, hlen, SKB_GSO_CB(seg)->csum));
	return check ? check : CSUM_MANGLED_0;
}

// Gives the segment its length and the checksum adjusted for it.
void finish_segment(struct sk_buff *seg, struct udphdr *uh, __be16 newlen, __sum16 check)
{
	uh->len = newlen;
	uh->check = check;
	if (seg->ip_summed != CHECKSUM_PARTIAL)
		uh->check = segment_checksum(seg);
}

// The whole checksum of an IPv4 segment, summed from its bytes (0 when
// the datagram had none).
void rebuild_checksum(struct sk_buff *seg, struct udphdr *uh, __be16 newlen, bool had_check)
{
	uh->len = newlen;
	uh->check = 0;
	if (!had_check)
		return;
	const int thoff = skb_transport_offset(seg);
	const __wsum csum = skb_checksum(seg, thoff, int(seg->len) - thoff, 0);
	const struct iphdr *iph = ip_hdr(seg);
	uh->check = udp4_pseudo_magic(iph->saddr, iph->daddr, ntohs(newlen), IPPROTO_UDP, csum);
	if (!uh->check)
		uh->check = CSUM_MANGLED_0;
}

// One more checksum level known good.
void incr_checksum_unnecessary(struct sk_buff *skb)
{
	if (skb->ip_summed == CHECKSUM_UNNECESSARY) {
		if (skb->csum_level < 3)
			skb->csum_level++;
	} else if (skb->ip_summed == CHECKSUM_NONE) {
		skb->ip_summed = CHECKSUM_UNNECESSARY;
		skb->csum_level = 0;
	}
}

// A fragment-list packet: split along its list; later datagrams take the
// first one's addresses and ports when a rewrite changed only the first.
struct sk_buff *udp_gso_segment_list(struct sk_buff *skb, netdev_features_t features, bool is_ipv6)
{
	const unsigned int mss = skb_shinfo(skb)->gso_size;
	struct sk_buff *segs = skb_segment_list(skb, features, unsigned(skb->network_header - skb->mac_header));
	if (IS_ERR(segs))
		return segs;
	udp_hdr(segs)->len = htons(u16(sizeof(struct udphdr) + mss));
	if (is_ipv6 || !segs->next)
		return segs;
	const struct iphdr *iph = ip_hdr(segs), *iph2 = ip_hdr(segs->next);
	const struct udphdr *uh = udp_hdr(segs), *uh2 = udp_hdr(segs->next);
	if (uh->source == uh2->source && uh->dest == uh2->dest && iph->saddr == iph2->saddr &&
	    iph->daddr == iph2->daddr)
		return segs;
	for (struct sk_buff *seg = segs->next; seg; seg = seg->next) {
		struct iphdr *h = ip_hdr(seg);
		struct udphdr *u = udp_hdr(seg);
		if (u->check) {
			inet_proto_csum_replace4(&u->check, seg, h->saddr, iph->saddr, true);
			inet_proto_csum_replace4(&u->check, seg, h->daddr, iph->daddr, true);
			inet_proto_csum_replace4(&u->check, seg, __be32(u->source), __be32(uh->source), false);
			inet_proto_csum_replace4(&u->check, seg, __be32(u->dest), __be32(uh->dest), false);
			if (!u->check)
				u->check = CSUM_MANGLED_0;
		}
		u->source = uh->source;
		u->dest = uh->dest;
		__wsum d = csum_sub(csum_add(__wsum(iph->saddr), __wsum(iph->daddr)),
				    csum_add(__wsum(h->saddr), __wsum(h->daddr)));
		h->check = csum_fold(csum_add(~csum_unfold(h->check), d));
		h->saddr = iph->saddr;
		h->daddr = iph->daddr;
	}
	return segs;
}

} // namespace

extern "C" {

struct sk_buff *__udp_gso_segment(struct sk_buff *gso_skb, netdev_features_t features, bool is_ipv6)
{
	if (skb_shinfo(gso_skb)->gso_type & SKB_GSO_FRAGLIST)
		return udp_gso_segment_list(gso_skb, features, is_ipv6);
	unsigned int mss = skb_shinfo(gso_skb)->gso_size;
	if (gso_skb->len <= sizeof(struct udphdr) + mss)
		return gso_error(-EINVAL);
	struct sock *sk = gso_skb->sk;
	// A datagram whose checksum is whole rather than left for the
	// device (received that way): verified once, then every segment
	// summed on its own.
	const bool rebuild = gso_skb->ip_summed != CHECKSUM_PARTIAL && !is_ipv6;
	const bool had_check = udp_hdr(gso_skb)->check;
	if (rebuild && had_check && gso_skb->ip_summed != CHECKSUM_UNNECESSARY) {
		const struct iphdr *iph = ip_hdr(gso_skb);
		const int thoff = skb_transport_offset(gso_skb);
		const __wsum csum = skb_checksum(gso_skb, thoff, int(gso_skb->len) - thoff, 0);
		if (udp4_pseudo_magic(iph->saddr, iph->daddr, gso_skb->len - unsigned(thoff), IPPROTO_UDP, csum))
			return gso_error(-EINVAL);
	}
	skb_pull(gso_skb, sizeof(struct udphdr));
	// The send memory charged to the socket moves to the segments.
	const bool copy_dtor = gso_skb->destructor == sock_wfree;
	if (copy_dtor)
		gso_skb->destructor = nullptr;
	struct sk_buff *segs = skb_segment(gso_skb, features);
	if (IS_ERR_OR_NULL(segs)) {
		if (copy_dtor)
			gso_skb->destructor = sock_wfree;
		return segs;
	}
	if (skb_is_gso(segs))
		mss *= skb_shinfo(segs)->gso_segs;
	if (unlikely(skb_shinfo(gso_skb)->tx_flags & SKBTX_ANY_TSTAMP)) {
		skb_shinfo(segs)->tskey = skb_shinfo(gso_skb)->tskey;
		skb_shinfo(segs)->tx_flags |= skb_shinfo(gso_skb)->tx_flags & SKBTX_ANY_TSTAMP;
	}
	struct sk_buff *seg = segs;
	struct udphdr *uh = udp_hdr(seg);
	// The check field holds the pseudo-header's sum for the whole
	// length: each segment swaps its own length in.
	__be16 newlen = htons(u16(sizeof(struct udphdr) + mss));
	const __sum16 check = csum16_add(csum16_sub(uh->check, uh->len), newlen);
	unsigned int sum_truesize = 0;
	for (;;) {
		if (copy_dtor) {
			seg->destructor = sock_wfree;
			seg->sk = sk;
			sum_truesize += seg->truesize;
		}
		if (!seg->next)
			break;
		if (rebuild)
			rebuild_checksum(seg, uh, newlen, had_check);
		else
			finish_segment(seg, uh, newlen, check);
		seg = seg->next;
		uh = udp_hdr(seg);
	}
	newlen = htons(u16(skb_tail_pointer(seg) - skb_transport_header(seg) + seg->data_len));
	if (rebuild)
		rebuild_checksum(seg, uh, newlen, had_check);
	else
		finish_segment(seg, uh, newlen, csum16_add(csum16_sub(uh->check, uh->len), newlen));
	if (copy_dtor) {
		int delta = int(sum_truesize - gso_skb->truesize);
		if (likely(delta >= 0))
			refcount_add(delta, &sk->sk_wmem_alloc);
		else
			WARN_ON_ONCE(refcount_sub_and_test(-delta, &sk->sk_wmem_alloc));
	}
	return segs;
}

struct sk_buff *udp4_ufo_fragment(struct sk_buff *skb, netdev_features_t features)
{
	if (skb->encapsulation && (skb_shinfo(skb)->gso_type & (SKB_GSO_UDP_TUNNEL | SKB_GSO_UDP_TUNNEL_CSUM)))
		return skb_udp_tunnel_segment(skb, features, false);
	if (!(skb_shinfo(skb)->gso_type & (SKB_GSO_UDP | SKB_GSO_UDP_L4)))
		return gso_error(-EINVAL);
	if (!pskb_may_pull(skb, sizeof(struct udphdr)))
		return gso_error(-EINVAL);
	if (skb_shinfo(skb)->gso_type & SKB_GSO_UDP_L4)
		return __udp_gso_segment(skb, features, false);
	if (unlikely(skb->len <= skb_shinfo(skb)->gso_size))
		return gso_error(-EINVAL);
	// Fragmentation: the datagram is summed whole once, then its bytes
	// are cut; the IPv4 layer makes the pieces fragments.
	struct udphdr *uh = udp_hdr(skb);
	const struct iphdr *iph = ip_hdr(skb);
	uh->check = 0;
	__wsum csum = skb_checksum(skb, 0, int(skb->len), 0);
	uh->check = udp4_pseudo_magic(iph->saddr, iph->daddr, skb->len, IPPROTO_UDP, csum);
	if (!uh->check)
		uh->check = CSUM_MANGLED_0;
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	if (!skb->encap_hdr_csum)
		features |= NETIF_F_HW_CSUM;
	return skb_segment(skb, features);
}

struct sk_buff *skb_udp_tunnel_segment(struct sk_buff *skb, netdev_features_t features, bool is_ipv6)
{
	// The inner packet's own segmentation: by its link-layer type, or
	// by its IP protocol in the outer family's table.
	__be16 inner_type = skb->inner_protocol;
	struct sk_buff *(*inner_segment)(struct sk_buff *, netdev_features_t) = skb_mac_gso_segment;
	if (skb->inner_protocol_type) {
		const struct net_offload *ops =
			READ_ONCE(is_ipv6 ? inet6_offloads[skb->inner_ipproto] : inet_offloads[skb->inner_ipproto]);
		if (!ops || !ops->callbacks.gso_segment)
			return gso_error(-EINVAL);
		inner_segment = ops->callbacks.gso_segment;
		inner_type = skb->protocol;
	}
	const int tnl_hlen = int(skb->inner_mac_header) - int(skb->transport_header);
	if (tnl_hlen < int(sizeof(struct udphdr)) || !pskb_may_pull(skb, unsigned(tnl_hlen)))
		return gso_error(-EINVAL);
	// Bridged Ethernet inside: the type is the inner frame's.
	if (!skb->inner_protocol_type && inner_type == htons(ETH_P_TEB)) {
		if (!pskb_may_pull(skb, unsigned(tnl_hlen) + ETH_HLEN))
			return gso_error(-EINVAL);
		inner_type = *reinterpret_cast<const __be16 *>(skb->data + tnl_hlen + 2 * ETH_ALEN);
	}
	const __be16 protocol = skb->protocol;
	const u16 mac_offset = skb->mac_header, mac_len = skb->mac_len;
	const u16 network_header = skb->network_header, transport_header = skb->transport_header;
	struct udphdr *uh = udp_hdr(skb);
	// The outer sum without the old length (which may not fit 16 bits
	// as the UDP field has it).
	const __wsum partial = csum_sub(csum_unfold(uh->check), __wsum(htonl(skb->len)));

	// The inner packet, on its own.
	skb->encapsulation = 0;
	SKB_GSO_CB(skb)->encap_level = 0;
	__skb_pull(skb, unsigned(tnl_hlen));
	skb_reset_mac_header(skb);
	skb->network_header = skb->inner_network_header;
	skb->transport_header = skb->inner_transport_header;
	skb->mac_len = u16(skb->inner_network_header - skb->mac_header);
	skb->protocol = inner_type;
	const bool need_csum = skb_shinfo(skb)->gso_type & SKB_GSO_UDP_TUNNEL_CSUM;
	skb->encap_hdr_csum = need_csum;
	const bool remcsum = skb_shinfo(skb)->gso_type & SKB_GSO_TUNNEL_REMCSUM;
	skb->remcsum_offload = remcsum;
	const bool need_ipsec = skb_dst(skb) && skb_dst(skb)->xfrm;
	const bool offload_csum =
		need_csum && !need_ipsec &&
		(skb->dev->features & (NETIF_F_HW_CSUM | (is_ipv6 ? NETIF_F_IPV6_CSUM : NETIF_F_IP_CSUM)));
	features &= skb->dev->hw_enc_features;
	// From here only the outer checksum's offload matters.
	if (remcsum) {
		features &= ~NETIF_F_CSUM_MASK;
		if (!need_csum || offload_csum)
			features |= NETIF_F_HW_CSUM;
	}
	struct sk_buff *segs = inner_segment(skb, features);
	if (IS_ERR_OR_NULL(segs)) {
		skb->protocol = protocol;
		skb->encapsulation = 1;
		__skb_push(skb, unsigned(tnl_hlen));
		skb->mac_header = mac_offset;
		skb->mac_len = mac_len;
		skb->network_header = network_header;
		skb->transport_header = transport_header;
		return segs;
	}
	// Outer headers: from the outer link-layer header to the inner one,
	// copied in front of every segment.
	const unsigned int outer = unsigned(skb->inner_mac_header - mac_offset);
	const unsigned int udp_offset = outer - unsigned(tnl_hlen);
	for (struct sk_buff *seg = segs; seg; seg = seg->next) {
		if (remcsum)
			seg->ip_summed = CHECKSUM_NONE;
		if (seg->ip_summed == CHECKSUM_PARTIAL) {
			// The inner checksum is left to the device.
			seg->inner_mac_header = seg->mac_header;
			seg->inner_network_header = seg->network_header;
			seg->inner_transport_header = seg->transport_header;
			seg->encapsulation = 1;
		}
		seg->mac_len = mac_len;
		seg->protocol = protocol;
		__skb_push(seg, unsigned(skb_mac_offset(seg)) + outer);
		memcpy(seg->data, skb->head + mac_offset, outer);
		skb_reset_mac_header(seg);
		skb_set_network_header(seg, mac_len);
		skb_set_transport_header(seg, int(udp_offset));
		const unsigned int len = seg->len - udp_offset;
		struct udphdr *suh = udp_hdr(seg);
		suh->len = htons(u16(len));
		if (!need_csum)
			continue;
		// The pseudo-header's sum with this length.
		suh->check = __sum16(~csum_fold(csum_add(partial, __wsum(htonl(len)))));
		if (seg->encapsulation || !offload_csum) {
			suh->check = csum_fold(skb_checksum(seg, int(udp_offset), int(len), 0));
			if (!suh->check)
				suh->check = CSUM_MANGLED_0;
		} else {
			seg->ip_summed = CHECKSUM_PARTIAL;
			seg->csum_start = u16(skb_transport_header(seg) - seg->head);
			seg->csum_offset = offsetof(struct udphdr, check);
		}
	}
	return segs;
}

} // extern "C"

namespace {

// Merges a datagram into a held one of the same ports, or starts a flow.
struct sk_buff *udp_gro_receive_segment(struct sk_buff *head, struct sk_buff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	const struct udphdr *uh = udp_hdr(skb);
	const unsigned int ulen = ntohs(uh->len);
	// No checksum, or a length that is not the packet's: not merged.
	if (!uh->check || ulen <= sizeof(struct udphdr) || ulen != skb_gro_len(skb)) {
		cb->flush = 1;
		return nullptr;
	}
	skb_gro_pull(skb, sizeof(struct udphdr));
	// The running sum stays that of what lies after the header (a
	// device's verdict carries none).
	if (cb->csum_valid && skb->ip_summed != CHECKSUM_UNNECESSARY)
		cb->csum = csum_sub(cb->csum, csum_partial(uh, sizeof(struct udphdr), 0));
	for (struct sk_buff *p = head; p; p = p->next) {
		struct napi_gro_cb *pcb = NAPI_GRO_CB(p);
		if (!pcb->same_flow)
			continue;
		const struct udphdr *uh2 = udp_hdr(p);
		if (uh->source != uh2->source || uh->dest != uh2->dest) {
			pcb->same_flow = 0;
			continue;
		}
		if (cb->is_flist != pcb->is_flist) {
			cb->flush = 1;
			return p;
		}
		int flush = pcb->flush;
		// A held packet of one segment whose id stepped by one loses
		// its atomic mark instead of going up.
		if (pcb->flush_id != 1 || pcb->count != 1 || !pcb->is_atomic)
			flush |= pcb->flush_id;
		else
			pcb->is_atomic = 0;
		const unsigned int held_len = ntohs(uh2->len);
		// A longer datagram ends the held packet and starts a new one.
		if (ulen > held_len)
			return p;
		int ret = 1;
		if (cb->is_flist) {
			if (!pskb_may_pull(skb, skb_gro_offset(skb)) || skb->ip_summed != p->ip_summed ||
			    skb->csum_level != p->csum_level) {
				cb->flush = 1;
				return nullptr;
			}
			ret = flush || skb_gro_receive_list(p, skb);
		} else {
			ret = flush || skb_gro_receive(p, skb);
		}
		// A shorter datagram is the last of the series.
		if (ret || ulen != held_len || pcb->count >= UDP_GRO_CNT_MAX)
			return p;
		return nullptr;
	}
	return nullptr;
}

} // namespace

extern "C" {

struct sk_buff *udp_gro_receive(struct sk_buff *head, struct sk_buff *skb, struct udphdr *uh, struct sock *sk)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	cb->is_flist = 0;
	if (skb->dev->features & NETIF_F_GRO_FRAGLIST)
		cb->is_flist = sk ? !udp_sk(sk)->gro_enabled : 1;
	if ((sk && udp_sk(sk)->gro_enabled) || cb->is_flist) {
		if (++cb->recursion_counter == GRO_RECURSION_LIMIT) {
			cb->flush = 1;
			return nullptr;
		}
		return udp_gro_receive_segment(head, skb);
	}
	// A tunnel socket merges its own traffic: one tunnel level, with a
	// checksum that is absent or already known good.
	if (!sk || !udp_sk(sk)->gro_receive || cb->encap_mark ||
	    (uh->check && skb->ip_summed != CHECKSUM_PARTIAL && cb->csum_cnt == 0 && !cb->csum_valid)) {
		cb->flush = 1;
		return nullptr;
	}
	cb->encap_mark = 1;
	const unsigned int off = skb_gro_offset(skb);
	for (struct sk_buff *p = head; p; p = p->next) {
		if (!NAPI_GRO_CB(p)->same_flow)
			continue;
		const auto *uh2 = reinterpret_cast<const struct udphdr *>(p->data + off);
		if (uh->source != uh2->source || uh->dest != uh2->dest || !uh->check != !uh2->check)
			NAPI_GRO_CB(p)->same_flow = 0;
	}
	skb_gro_pull(skb, sizeof(struct udphdr));
	if (cb->csum_valid)
		cb->csum = csum_sub(cb->csum, csum_partial(uh, sizeof(struct udphdr), 0));
	if (++cb->recursion_counter == GRO_RECURSION_LIMIT) {
		cb->flush = 1;
		return nullptr;
	}
	return udp_sk(sk)->gro_receive(sk, head, skb);
}

struct sk_buff *udp4_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	const unsigned int off = skb_gro_offset(skb);
	u8 *base = static_cast<u8 *>(skb_gro_header(skb, off + sizeof(struct udphdr)));
	if (unlikely(!base)) {
		cb->flush = 1;
		return nullptr;
	}
	auto *uh = reinterpret_cast<struct udphdr *>(base + off);
	const struct iphdr *iph = ip_hdr(skb);
	if (!cb->flush && uh->check) {
		// Verified once here: by the device, by the device's sum of
		// the packet, or in software.
		const __wsum psum = udp4_pseudo_sum(iph->saddr, iph->daddr, skb_gro_len(skb), IPPROTO_UDP, 0);
		if (cb->csum_cnt) {
			cb->csum_cnt--;
		} else if (!(skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(csum_add(psum, cb->csum)))) {
			cb->csum = psum;
			if (__skb_gro_checksum_complete(skb)) {
				cb->flush = 1;
				return nullptr;
			}
		} else {
			cb->csum_valid = 1;
		}
	}
	struct sock *sk = nullptr;
	if (udp_encap_needed())
		sk = udp4_lib_lookup_skb(skb, uh->source, uh->dest);
	return udp_gro_receive(head, skb, uh, sk);
}

int udp_gro_complete(struct sk_buff *skb, int nhoff, udp_lookup_t lookup)
{
	auto *uh = reinterpret_cast<struct udphdr *>(skb->data + nhoff);
	uh->len = htons(u16(skb->len - unsigned(nhoff)));
	int err = 0;
	struct sock *sk = lookup(skb, uh->source, uh->dest);
	if (sk && udp_sk(sk)->gro_complete) {
		skb_shinfo(skb)->gso_type = uh->check ? SKB_GSO_UDP_TUNNEL_CSUM : SKB_GSO_UDP_TUNNEL;
		skb->encapsulation = 1;
		err = udp_sk(sk)->gro_complete(sk, skb, nhoff + int(sizeof(struct udphdr)));
	} else {
		// One large datagram whose segments the checksum covers once
		// more when it is cut.
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(reinterpret_cast<u8 *>(uh) - skb->head);
		skb->csum_offset = offsetof(struct udphdr, check);
		skb_shinfo(skb)->gso_segs = NAPI_GRO_CB(skb)->count;
		skb_shinfo(skb)->gso_type |= SKB_GSO_UDP_L4;
		if (skb->encapsulation)
			skb->inner_transport_header = skb->transport_header;
	}
	if (skb->remcsum_offload)
		skb_shinfo(skb)->gso_type |= SKB_GSO_TUNNEL_REMCSUM;
	return err;
}

int udp4_gro_complete(struct sk_buff *skb, int nhoff)
{
	const struct iphdr *iph = ip_hdr(skb);
	auto *uh = reinterpret_cast<struct udphdr *>(skb->data + nhoff);
	const u32 len = skb->len - unsigned(nhoff);
	if (NAPI_GRO_CB(skb)->is_flist) {
		uh->len = htons(u16(len));
		skb_shinfo(skb)->gso_type |= SKB_GSO_FRAGLIST | SKB_GSO_UDP_L4;
		skb_shinfo(skb)->gso_segs = NAPI_GRO_CB(skb)->count;
		incr_checksum_unnecessary(skb);
		return 0;
	}
	if (uh->check)
		uh->check = __sum16(~udp4_pseudo_magic(iph->saddr, iph->daddr, len, IPPROTO_UDP, 0));
	return udp_gro_complete(skb, nhoff, udp4_lib_lookup_skb);
}

} // extern "C"

namespace {

constinit const struct net_offload udpv4_offload = {
	.callbacks =
		{
			.gso_segment = udp4_ufo_fragment,
			.gro_receive = udp4_gro_receive,
			.gro_complete = udp4_gro_complete,
		},
};

} // namespace

extern "C" int udpv4_offload_init(void)
{
	return inet_add_offload(&udpv4_offload, IPPROTO_UDP);
}
