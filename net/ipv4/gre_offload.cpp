// Segmentation and receive merging of packets carried in GRE: a large
// GRE packet is cut by cutting its inner packet and repeating the outer
// headers (with the GRE checksum redone when there is one); received GRE
// packets of one tunnel (same flags, protocol and key) merge through the
// merge handler of their inner type.
#include <ovrin/checksum.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

namespace {

struct gre_base_hdr {
	__be16 flags;
	__be16 protocol;
};

constexpr u16 GRE_CSUM = 0x8000, GRE_KEY = 0x2000;

// Header length of a GRE header with these flags (network order).
unsigned int gre_hlen(__be16 flags)
{
	unsigned int hlen = sizeof(struct gre_base_hdr);
	if (flags & htons(GRE_KEY))
		hlen += 4;
	if (flags & htons(GRE_CSUM))
		hlen += 4;
	return hlen;
}

struct sk_buff *gso_error(int err)
{
	return static_cast<struct sk_buff *>(ERR_PTR(err));
}

} // namespace

extern "C" {

struct sk_buff *gre_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	const int tnl_hlen = int(skb->inner_mac_header) - int(skb->transport_header);
	if (!skb->encapsulation || tnl_hlen < int(sizeof(struct gre_base_hdr)) ||
	    !pskb_may_pull(skb, unsigned(tnl_hlen)))
		return gso_error(-EINVAL);
	const __be16 protocol = skb->protocol;
	const u16 mac_offset = skb->mac_header;
	const u16 mac_len = skb->mac_len;
	const u16 network_header = skb->network_header, transport_header = skb->transport_header;
	// The inner packet, on its own.
	skb->encapsulation = 0;
	SKB_GSO_CB(skb)->encap_level = 0;
	__skb_pull(skb, unsigned(tnl_hlen));
	skb_reset_mac_header(skb);
	skb->network_header = skb->inner_network_header;
	skb->mac_len = u16(skb->inner_network_header - skb->mac_header);
	skb->protocol = skb->inner_protocol;
	const bool need_csum = skb_shinfo(skb)->gso_type & SKB_GSO_GRE_CSUM;
	const bool need_recompute_csum = skb->csum_not_inet;
	skb->encap_hdr_csum = need_csum;
	features &= skb->dev->hw_enc_features;
	struct sk_buff *segs = skb_mac_gso_segment(skb, features);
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
	const unsigned int gre_offset = outer - unsigned(tnl_hlen);
	for (struct sk_buff *seg = segs; seg; seg = seg->next) {
		if (seg->ip_summed == CHECKSUM_PARTIAL) {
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
		skb_set_transport_header(seg, int(gre_offset));
		if (!need_csum)
			continue;
		auto *pcsum = reinterpret_cast<__sum16 *>(skb_transport_header(seg) + sizeof(struct gre_base_hdr));
		pcsum[0] = 0;
		pcsum[1] = 0;
		if (need_recompute_csum && !skb_is_gso(seg)) {
			pcsum[0] = csum_fold(skb_checksum(seg, int(gre_offset), int(seg->len - gre_offset), 0));
		} else {
			unsigned char *start = skb_transport_header(seg);
			const int plen = int(seg->head + SKB_GSO_CB(seg)->csum_start - start);
			pcsum[0] = csum_fold(csum_partial(start, plen, SKB_GSO_CB(seg)->csum));
			SKB_GSO_CB(seg)->csum = 0;
			SKB_GSO_CB(seg)->csum_start = u16(start - seg->head);
		}
	}
	return segs;
}

struct sk_buff *gre_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	struct sk_buff *pp = nullptr;
	u16 flush = 1;
	// One tunnel level is merged, not two.
	if (cb->encap_mark)
		goto out;
	cb->encap_mark = 1;
	{
		const unsigned int off = skb_gro_offset(skb);
		u8 *base = static_cast<u8 *>(skb_gro_header(skb, off + sizeof(struct gre_base_hdr)));
		if (unlikely(!base))
			goto out;
		auto *greh = reinterpret_cast<const struct gre_base_hdr *>(base + off);
		// Sequence numbers, routing and versions are not merged.
		if (greh->flags & ~htons(GRE_CSUM | GRE_KEY))
			goto out;
		const __be16 type = greh->protocol;
		struct packet_offload *ptype = gro_find_receive_by_type(type);
		if (!ptype || !ptype->callbacks.gro_receive)
			goto out;
		const unsigned int grehlen = gre_hlen(greh->flags);
		base = static_cast<u8 *>(skb_gro_header(skb, off + grehlen));
		if (unlikely(!base))
			goto out;
		greh = reinterpret_cast<const struct gre_base_hdr *>(base + off);
		if ((greh->flags & htons(GRE_CSUM)) && !cb->flush) {
			// Its own checksum, with no pseudo-header.
			if (cb->csum_cnt) {
				cb->csum_cnt--;
			} else {
				cb->csum = 0;
				if (__skb_gro_checksum_complete(skb))
					goto out;
			}
		}
		for (struct sk_buff *p = head; p; p = p->next) {
			if (!NAPI_GRO_CB(p)->same_flow)
				continue;
			const auto *greh2 = reinterpret_cast<const struct gre_base_hdr *>(p->data + off);
			if (greh->flags != greh2->flags || greh->protocol != greh2->protocol) {
				NAPI_GRO_CB(p)->same_flow = 0;
				continue;
			}
			// The key is the last optional word.
			if ((greh->flags & htons(GRE_KEY)) &&
			    memcmp(reinterpret_cast<const u8 *>(greh) + grehlen - 4,
				   reinterpret_cast<const u8 *>(greh2) + grehlen - 4, 4))
				NAPI_GRO_CB(p)->same_flow = 0;
		}
		skb_gro_pull(skb, grehlen);
		if (cb->csum_valid)
			cb->csum = csum_sub(cb->csum, csum_partial(greh, int(grehlen), 0));
		flush = 0;
		if (++cb->recursion_counter == GRO_RECURSION_LIMIT) {
			flush = 1;
			goto out;
		}
		pp = ptype->callbacks.gro_receive(head, skb);
	}
out:
	if (pp != ERR_PTR(-EINPROGRESS))
		cb->flush |= flush;
	return pp;
}

int gre_gro_complete(struct sk_buff *skb, int nhoff)
{
	const auto *greh = reinterpret_cast<const struct gre_base_hdr *>(skb->data + nhoff);
	skb->encapsulation = 1;
	skb_shinfo(skb)->gso_type = SKB_GSO_GRE;
	const int grehlen = int(gre_hlen(greh->flags));
	struct packet_offload *ptype = gro_find_complete_by_type(greh->protocol);
	int err = -ENOENT;
	if (ptype)
		err = ptype->callbacks.gro_complete(skb, nhoff + grehlen);
	skb->inner_mac_header = u16(skb->data + nhoff + grehlen - skb->head);
	return err;
}

} // extern "C"

namespace {

constinit const struct net_offload gre_offload = {
	.callbacks =
		{
			.gso_segment = gre_gso_segment,
			.gro_receive = gre_gro_receive,
			.gro_complete = gre_gro_complete,
		},
};

} // namespace

extern "C" int gre_offload_init(void)
{
	int err = inet_add_offload(&gre_offload, IPPROTO_GRE);
	if (err)
		return err;
	err = inet6_add_offload(&gre_offload, IPPROTO_GRE);
	if (err)
		inet_del_offload(&gre_offload, IPPROTO_GRE);
	return err;
}

device_initcall(gre_offload_init);
