// Packet helpers that reshape the packet a program runs on: pulling data
// into the linear area, switching between IPv4 and IPv6, growing or
// shrinking the head, the tail and the room between headers, VLAN tags,
// ECN marks, the flow hash, the route realm and event records.  Every
// helper that may move data recomputes the packet pointers the program
// compares against before it returns.
#include <ovrin/bpf.h>
#include <ovrin/checksum.h>
#include <ovrin/dst.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/printk.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/if_ether.h>

namespace {

template <typename T>
T *arg(u64 r)
{
	return reinterpret_cast<T *>(unsigned(r));
}

u64 ret(int err)
{
	return u64(s64(err));
}

// The largest packet the head, tail and room helpers make (four pages
// less the shared information), unless it is a GSO packet.
constexpr u32 BPF_SKB_MAX_LEN = 16128;

constexpr u64 ADJ_ROOM_ENCAP_L3 = BPF_F_ADJ_ROOM_ENCAP_L3_IPV4 | BPF_F_ADJ_ROOM_ENCAP_L3_IPV6;
constexpr u64 ADJ_ROOM_MASK = BPF_F_ADJ_ROOM_FIXED_GSO | ADJ_ROOM_ENCAP_L3 | BPF_F_ADJ_ROOM_ENCAP_L4_GRE |
			      BPF_F_ADJ_ROOM_ENCAP_L4_UDP |
			      (u64(BPF_ADJ_ROOM_ENCAP_L2_MASK) << BPF_ADJ_ROOM_ENCAP_L2_SHIFT);

constexpr __be16 be16(u16 v)
{
	return __be16(__builtin_bswap16(v));
}

// The data end stream programs compare against.
void compute_data_end_sk_skb(struct sk_buff *skb)
{
	TCP_SKB_CB(skb)->bpf.data_end = skb->data + skb_headlen(skb);
}

bool is_gso_tcp(const struct sk_buff *skb)
{
	return skb_shinfo(skb)->gso_type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6);
}

// Room at off: the first off bytes move to the new front, then len zero
// bytes, then the rest as it was.
void generic_push(struct sk_buff *skb, u32 off, u32 len)
{
	skb_push(skb, len);
	memmove(skb->data, skb->data + len, off);
	memset(skb->data + off, 0, len);
}

// The len bytes after off go: the first off bytes move up over them.
int generic_pop(struct sk_buff *skb, u32 off, u32 len)
{
	if (!pskb_may_pull(skb, off + len))
		return -ENOMEM;
	skb_postpull_rcsum(skb, skb->data + off, len);
	memmove(skb->data + len, skb->data, off);
	__skb_pull(skb, len);
	return 0;
}

// The header offsets follow the moved link-layer header; the transport
// header follows only when it sat on the network header.
void net_hdr_push(struct sk_buff *skb, u32 off, u32 len)
{
	bool trans_same = skb->transport_header == skb->network_header;
	generic_push(skb, off, len);
	skb->mac_header = u16(skb->mac_header - len);
	skb->network_header = u16(skb->network_header - len);
	if (trans_same)
		skb->transport_header = skb->network_header;
}

int net_hdr_pop(struct sk_buff *skb, u32 off, u32 len)
{
	bool trans_same = skb->transport_header == skb->network_header;
	int err = generic_pop(skb, off, len);
	if (err)
		return err;
	skb->mac_header = u16(skb->mac_header + len);
	skb->network_header = u16(skb->network_header + len);
	if (trans_same)
		skb->transport_header = skb->network_header;
	return 0;
}

u32 mac_header_len(const struct sk_buff *skb)
{
	return u32(skb->network_header - skb->mac_header);
}

void clear_hash(struct sk_buff *skb)
{
	skb->hash = 0;
	skb->sw_hash = 0;
	skb->l4_hash = 0;
}

void gso_dodgy_reset(struct sk_buff *skb)
{
	skb_shinfo(skb)->gso_type |= SKB_GSO_DODGY;
	skb_shinfo(skb)->gso_segs = 0;
}

int proto_4_to_6(struct sk_buff *skb)
{
	const u32 len_diff = 20, off = mac_header_len(skb);
	if (skb_is_gso(skb) && !is_gso_tcp(skb))
		return -ENOTSUPP;
	int err = skb_cow(skb, len_diff);
	if (err < 0)
		return err;
	net_hdr_push(skb, off, len_diff);
	if (skb_is_gso(skb)) {
		struct skb_shared_info *shinfo = skb_shinfo(skb);
		if (shinfo->gso_type & SKB_GSO_TCPV4) {
			shinfo->gso_type &= ~SKB_GSO_TCPV4;
			shinfo->gso_type |= SKB_GSO_TCPV6;
		}
		gso_dodgy_reset(skb);
	}
	skb->protocol = be16(ETH_P_IPV6);
	clear_hash(skb);
	return 0;
}

int proto_6_to_4(struct sk_buff *skb)
{
	const u32 len_diff = 20, off = mac_header_len(skb);
	if (skb_is_gso(skb) && !is_gso_tcp(skb))
		return -ENOTSUPP;
	int err = skb_unclone(skb, GFP_ATOMIC);
	if (err < 0)
		return err;
	err = net_hdr_pop(skb, off, len_diff);
	if (err < 0)
		return err;
	if (skb_is_gso(skb)) {
		struct skb_shared_info *shinfo = skb_shinfo(skb);
		if (shinfo->gso_type & SKB_GSO_TCPV6) {
			shinfo->gso_type &= ~SKB_GSO_TCPV6;
			shinfo->gso_type |= SKB_GSO_TCPV4;
		}
		gso_dodgy_reset(skb);
	}
	skb->protocol = be16(ETH_P_IP);
	clear_hash(skb);
	return 0;
}

// The GSO segment size follows the room; segmentation by fragments has
// no size to adjust.
bool gso_by_frags_warned;

void gso_size_adjust(struct sk_buff *skb, int delta)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	if (shinfo->gso_size == GSO_BY_FRAGS) {
		if (!gso_by_frags_warned) {
			gso_by_frags_warned = true;
			WARN(1, "bpf: GSO size of a fragment-segmented packet left alone\n");
		}
		return;
	}
	shinfo->gso_size = u16(shinfo->gso_size + delta);
}

u32 net_base_len(const struct sk_buff *skb)
{
	if (skb->protocol == be16(ETH_P_IP))
		return 20;
	if (skb->protocol == be16(ETH_P_IPV6))
		return 40;
	return 0;
}

// A GSO packet that is not TCP may change only as a UDP L4 packet with
// its segment size fixed.
bool gso_room_refused(const struct sk_buff *skb, u64 flags)
{
	return skb_is_gso(skb) && !is_gso_tcp(skb) &&
	       (!(skb_shinfo(skb)->gso_type & SKB_GSO_UDP_L4) || !(flags & BPF_F_ADJ_ROOM_FIXED_GSO));
}

int net_shrink(struct sk_buff *skb, u32 off, u32 len_diff, u64 flags)
{
	if (flags & ~(BPF_F_ADJ_ROOM_FIXED_GSO | BPF_F_ADJ_ROOM_NO_CSUM_RESET))
		return -EINVAL;
	if (gso_room_refused(skb, flags))
		return -ENOTSUPP;
	int err = skb_unclone(skb, GFP_ATOMIC);
	if (err < 0)
		return err;
	err = net_hdr_pop(skb, off, len_diff);
	if (err < 0)
		return err;
	if (skb_is_gso(skb)) {
		if (!(flags & BPF_F_ADJ_ROOM_FIXED_GSO))
			gso_size_adjust(skb, int(len_diff));
		gso_dodgy_reset(skb);
	}
	return 0;
}

int net_grow(struct sk_buff *skb, u32 off, u32 len_diff, u64 flags)
{
	const bool encap = flags & ADJ_ROOM_ENCAP_L3;
	const u32 inner_mac_len = u32(flags >> BPF_ADJ_ROOM_ENCAP_L2_SHIFT) & BPF_ADJ_ROOM_ENCAP_L2_MASK;
	const __be16 proto = skb->protocol;
	u16 mac_len = 0, inner_net = 0, inner_trans = 0;
	unsigned gso_type = SKB_GSO_DODGY;
	if (gso_room_refused(skb, flags))
		return -ENOTSUPP;
	int err = skb_cow_head(skb, len_diff);
	if (err < 0)
		return err;
	if (encap) {
		if (proto != be16(ETH_P_IP) && proto != be16(ETH_P_IPV6))
			return -ENOTSUPP;
		if ((flags & BPF_F_ADJ_ROOM_ENCAP_L3_IPV4) && (flags & BPF_F_ADJ_ROOM_ENCAP_L3_IPV6))
			return -EINVAL;
		if ((flags & BPF_F_ADJ_ROOM_ENCAP_L4_GRE) && (flags & BPF_F_ADJ_ROOM_ENCAP_L4_UDP))
			return -EINVAL;
		if (skb->encapsulation)
			return -EALREADY;
		mac_len = u16(mac_header_len(skb));
		inner_net = skb->network_header;
		if (inner_mac_len > len_diff)
			return -EINVAL;
		inner_trans = skb->transport_header;
	}
	net_hdr_push(skb, off, len_diff);
	if (encap) {
		skb->inner_mac_header = u16(inner_net - inner_mac_len);
		skb->inner_network_header = inner_net;
		skb->inner_transport_header = inner_trans;
		skb->inner_protocol = skb->protocol;
		skb->encapsulation = 1;
		skb_set_network_header(skb, mac_len);
		if (flags & BPF_F_ADJ_ROOM_ENCAP_L4_UDP)
			gso_type |= SKB_GSO_UDP_TUNNEL;
		else if (flags & BPF_F_ADJ_ROOM_ENCAP_L4_GRE)
			gso_type |= SKB_GSO_GRE;
		else if (flags & BPF_F_ADJ_ROOM_ENCAP_L3_IPV6)
			gso_type |= SKB_GSO_IPXIP6;
		else if (flags & BPF_F_ADJ_ROOM_ENCAP_L3_IPV4)
			gso_type |= SKB_GSO_IPXIP4;
		if (flags & (BPF_F_ADJ_ROOM_ENCAP_L4_GRE | BPF_F_ADJ_ROOM_ENCAP_L4_UDP))
			skb_set_transport_header(skb, mac_len + ((flags & BPF_F_ADJ_ROOM_ENCAP_L3_IPV6) ? 40 : 20));
		if (proto == be16(ETH_P_IP) && (flags & BPF_F_ADJ_ROOM_ENCAP_L3_IPV6))
			skb->protocol = be16(ETH_P_IPV6);
		else if (proto == be16(ETH_P_IPV6) && (flags & BPF_F_ADJ_ROOM_ENCAP_L3_IPV4))
			skb->protocol = be16(ETH_P_IP);
	}
	if (skb_is_gso(skb)) {
		struct skb_shared_info *shinfo = skb_shinfo(skb);
		if (!(flags & BPF_F_ADJ_ROOM_FIXED_GSO))
			gso_size_adjust(skb, -int(len_diff));
		shinfo->gso_type |= gso_type;
		shinfo->gso_segs = 0;
		if (skb_has_frag_list(skb) && skb->data_len && !__pskb_pull_tail(skb, int(skb->data_len)))
			return -ENOMEM;
	}
	return 0;
}

int adjust_room(struct sk_buff *skb, s32 len_diff, u32 mode, u64 flags)
{
	const u32 len_diff_abs = u32(len_diff < 0 ? -s64(len_diff) : len_diff);
	const bool shrink = len_diff < 0;
	if (flags & ~(ADJ_ROOM_MASK | BPF_F_ADJ_ROOM_NO_CSUM_RESET))
		return -EINVAL;
	if (len_diff_abs > 0xfff)
		return -EFAULT;
	const u32 len_min = net_base_len(skb);
	if (!len_min)
		return -ENOTSUPP;
	u32 off = mac_header_len(skb);
	switch (mode) {
	case BPF_ADJ_ROOM_NET:
		off += len_min;
		break;
	case BPF_ADJ_ROOM_MAC:
		break;
	default:
		return -ENOTSUPP;
	}
	const u32 len_cur = skb->len - u32(skb_network_offset(skb));
	if ((shrink && (len_diff_abs >= len_cur || len_cur - len_diff_abs < len_min)) ||
	    (!shrink && skb->len + len_diff_abs > BPF_SKB_MAX_LEN && !skb_is_gso(skb)))
		return -ENOTSUPP;
	int err = shrink ? net_shrink(skb, off, len_diff_abs, flags) : net_grow(skb, off, len_diff_abs, flags);
	if (!err && !(flags & BPF_F_ADJ_ROOM_NO_CSUM_RESET) && skb->ip_summed == CHECKSUM_UNNECESSARY) {
		skb->ip_summed = CHECKSUM_NONE;
		skb->csum_level = 0;
	}
	return err;
}

int change_head(struct sk_buff *skb, u32 head_room, u64 flags)
{
	const u32 new_len = skb->len + head_room;
	if (flags || new_len < skb->len || (new_len > BPF_SKB_MAX_LEN && !skb_is_gso(skb)))
		return -EINVAL;
	int err = skb_cow(skb, head_room);
	if (err)
		return err;
	__skb_push(skb, head_room);
	memset(skb->data, 0, head_room);
	skb_reset_mac_header(skb);
	skb_reset_mac_len(skb);
	return 0;
}

// The shortest a packet may become: it keeps its headers and the
// checksum field a partial checksum still has to fill.
u32 min_len(const struct sk_buff *skb)
{
	int len = skb_network_offset(skb);
	if (skb_transport_header_was_set(skb) && skb_transport_offset(skb) > len)
		len = skb_transport_offset(skb);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		int csum_end = skb_checksum_start_offset(skb) + skb->csum_offset + int(sizeof(__sum16));
		if (csum_end > len)
			len = csum_end;
	}
	return len > 0 ? u32(len) : 0;
}

int change_tail(struct sk_buff *skb, u32 new_len, u64 flags)
{
	if (flags || new_len > BPF_SKB_MAX_LEN || new_len < min_len(skb))
		return -EINVAL;
	if (skb->encapsulation)
		return -ENOTSUPP;
	int err = skb_ensure_writable(skb, int(skb->len));
	if (err)
		return err;
	if (skb->ip_summed == CHECKSUM_COMPLETE && new_len != skb->len)
		skb->ip_summed = CHECKSUM_NONE;
	if (new_len > skb->len) {
		u32 add = new_len - skb->len;
		int tailroom = skb_tailroom(skb);
		if (tailroom < int(add)) {
			err = pskb_expand_head(skb, 0, int(add) - tailroom, GFP_ATOMIC);
			if (err)
				return err;
		}
		memset(__skb_put(skb, add), 0, add);
	} else if (new_len < skb->len) {
		err = __pskb_trim(skb, new_len);
		if (err)
			return err;
	}
	if (skb_is_gso(skb)) {
		struct skb_shared_info *shinfo = skb_shinfo(skb);
		shinfo->gso_size = 0;
		shinfo->gso_segs = 0;
		shinfo->gso_type = 0;
	}
	return 0;
}

// At tc ingress the link-layer header was pulled off: its bytes count in
// a full checksum while the VLAN tag changes.
void push_mac_rcsum(struct sk_buff *skb)
{
	if (skb->tc_at_ingress)
		skb_postpush_rcsum(skb, skb_mac_header(skb), skb->mac_len);
}

void pull_mac_rcsum(struct sk_buff *skb)
{
	if (skb->tc_at_ingress)
		skb_postpull_rcsum(skb, skb_mac_header(skb), skb->mac_len);
}

bool eth_type_vlan(__be16 type)
{
	return type == be16(ETH_P_8021Q) || type == be16(ETH_P_8021AD);
}

// The network protocol, behind at most seven stacked VLAN headers; 0
// when it cannot be found.
__be16 inner_protocol(const struct sk_buff *skb)
{
	__be16 type = skb->protocol;
	if (!eth_type_vlan(type))
		return type;
	int depth;
	if (skb->mac_len) {
		if (skb->mac_len < 4) {
			WARN(1, "bpf: link-layer length %u shorter than a VLAN header\n", skb->mac_len);
			return 0;
		}
		depth = skb->mac_len - 4;
	} else {
		depth = ETH_HLEN;
	}
	int parse_depth = 8;
	do {
		u16 hdr[2], *vh = static_cast<u16 *>(skb_header_pointer(skb, depth, sizeof hdr, hdr));
		if (!vh || !--parse_depth)
			return 0;
		type = __be16(vh[1]);
		depth += 4;
	} while (eth_type_vlan(type));
	return type;
}

// Congestion experienced: ECT(0) or ECT(1) becomes CE.
int ecn_set_ce(struct sk_buff *skb)
{
	const __be16 proto = inner_protocol(skb);
	u32 hlen;
	if (proto == be16(ETH_P_IP))
		hlen = 20;
	else if (proto == be16(ETH_P_IPV6))
		hlen = 40;
	else
		return 0;
	if (skb_network_offset(skb) < 0 || !pskb_may_pull(skb, u32(skb_network_offset(skb)) + hlen))
		return 0;
	if (skb_cloned(skb) && !skb_clone_writable(skb, u32(skb_network_offset(skb)) + hlen))
		return 0;
	u8 *nh = skb_network_header(skb);
	if (nh + hlen > skb_tail_pointer(skb))
		return 0;
	if (hlen == 20) {
		u8 ecn = nh[1] & 3;
		if (ecn == 0)
			return 0;
		if (ecn == 3)
			return 1;
		u16 old_word, new_word;
		memcpy(&old_word, nh, 2);
		nh[1] |= 3;
		memcpy(&new_word, nh, 2);
		__sum16 check;
		memcpy(&check, nh + 10, 2);
		check = csum_fold(csum_add(csum_add(~csum_unfold(check), __wsum(u16(~old_word))), __wsum(new_word)));
		memcpy(nh + 10, &check, 2);
		return 1;
	}
	// The traffic class's ECN bits are bits 4 and 5 of the second byte.
	if (!(nh[1] & 0x30))
		return 0;
	u32 from, to;
	memcpy(&from, nh, 4);
	nh[1] |= 0x30;
	memcpy(&to, nh, 4);
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_add(csum_sub(skb->csum, __wsum(from)), __wsum(to));
	return 1;
}

int skb_event_output(struct sk_buff *skb, struct bpf_map *map, u64 flags, void *meta, u64 meta_size)
{
	const u64 skb_size = (flags & BPF_F_CTXLEN_MASK) >> 32;
	if (flags & ~(BPF_F_CTXLEN_MASK | BPF_F_INDEX_MASK))
		return -EINVAL;
	if (!skb || skb_size > skb->len)
		return -EFAULT;
	return int(s64(
		bpf_event_output(map, flags, meta, meta_size, skb, skb_size, reinterpret_cast<void *>(bpf_skb_copy))));
}

} // namespace

extern "C" {

u64 bpf_skb_pull_data(u64 ctx, u64 len, u64, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	int err = skb_ensure_writable(skb, int(u32(len) ? u32(len) : skb_headlen(skb)));
	bpf_compute_data_pointers(skb);
	return ret(err);
}

u64 sk_skb_pull_data(u64 ctx, u64 len, u64, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	int err = skb_ensure_writable(skb, int(u32(len) ? u32(len) : skb_headlen(skb)));
	compute_data_end_sk_skb(skb);
	return ret(err);
}

u64 bpf_skb_change_proto(u64 ctx, u64 proto_arg, u64 flags, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	const __be16 from = skb->protocol, to = __be16(u16(proto_arg));
	if (flags)
		return ret(-EINVAL);
	int err;
	if (from == be16(ETH_P_IP) && to == be16(ETH_P_IPV6))
		err = proto_4_to_6(skb);
	else if (from == be16(ETH_P_IPV6) && to == be16(ETH_P_IP))
		err = proto_6_to_4(skb);
	else
		err = -ENOTSUPP;
	bpf_compute_data_pointers(skb);
	return ret(err);
}

u64 bpf_skb_change_type(u64 ctx, u64 pkt_type, u64, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	if (skb->pkt_type > PACKET_OTHERHOST || u32(pkt_type) > PACKET_OTHERHOST)
		return ret(-EINVAL);
	skb->pkt_type = u32(pkt_type) & 7;
	return 0;
}

u64 bpf_skb_change_head(u64 ctx, u64 head_room, u64 flags, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	int err = change_head(skb, u32(head_room), flags);
	bpf_compute_data_pointers(skb);
	return ret(err);
}

u64 sk_skb_change_head(u64 ctx, u64 head_room, u64 flags, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	int err = change_head(skb, u32(head_room), flags);
	compute_data_end_sk_skb(skb);
	return ret(err);
}

u64 bpf_skb_change_tail(u64 ctx, u64 new_len, u64 flags, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	int err = change_tail(skb, u32(new_len), flags);
	bpf_compute_data_pointers(skb);
	return ret(err);
}

u64 sk_skb_change_tail(u64 ctx, u64 new_len, u64 flags, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	int err = change_tail(skb, u32(new_len), flags);
	compute_data_end_sk_skb(skb);
	return ret(err);
}

u64 bpf_skb_adjust_room(u64 ctx, u64 len_diff, u64 mode, u64 flags, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	int err = adjust_room(skb, s32(u32(len_diff)), u32(mode), flags);
	bpf_compute_data_pointers(skb);
	return ret(err);
}

u64 sk_skb_adjust_room(u64 ctx, u64 len_diff_arg, u64 mode, u64 flags, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	const s32 len_diff = s32(u32(len_diff_arg));
	const u32 len_diff_abs = u32(len_diff < 0 ? -s64(len_diff) : len_diff);
	if (flags || mode)
		return ret(-EINVAL);
	if (len_diff_abs > 0xfff)
		return ret(-EFAULT);
	int err = 0;
	if (len_diff >= 0) {
		err = skb_cow(skb, len_diff_abs);
		if (!err) {
			__skb_push(skb, len_diff_abs);
			memset(skb->data, 0, len_diff_abs);
		}
	} else if (!pskb_may_pull(skb, len_diff_abs)) {
		err = -ENOMEM;
	} else {
		__skb_pull(skb, len_diff_abs);
	}
	// No kernel TLS here: no stream parser length to follow.
	compute_data_end_sk_skb(skb);
	return ret(err);
}

u64 bpf_skb_vlan_push(u64 ctx, u64 vlan_proto_arg, u64 vlan_tci, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	__be16 vlan_proto = __be16(u16(vlan_proto_arg));
	if (vlan_proto != be16(ETH_P_8021Q) && vlan_proto != be16(ETH_P_8021AD))
		vlan_proto = be16(ETH_P_8021Q);
	push_mac_rcsum(skb);
	int err = skb_vlan_push(skb, vlan_proto, u16(vlan_tci));
	pull_mac_rcsum(skb);
	bpf_compute_data_pointers(skb);
	return ret(err);
}

u64 bpf_skb_vlan_pop(u64 ctx, u64, u64, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	push_mac_rcsum(skb);
	int err = skb_vlan_pop(skb);
	pull_mac_rcsum(skb);
	bpf_compute_data_pointers(skb);
	return ret(err);
}

u64 bpf_skb_ecn_set_ce(u64 ctx, u64, u64, u64, u64)
{
	return u64(ecn_set_ce(arg<struct sk_buff>(ctx)));
}

u64 bpf_set_hash(u64 ctx, u64 hash, u64, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	skb->hash = u32(hash);
	skb->sw_hash = 1;
	skb->l4_hash = 1;
	return 0;
}

u64 bpf_set_hash_invalid(u64 ctx, u64, u64, u64, u64)
{
	clear_hash(arg<struct sk_buff>(ctx));
	return 0;
}

u64 bpf_get_hash_recalc(u64 ctx, u64, u64, u64, u64)
{
	auto *skb = arg<struct sk_buff>(ctx);
	if (!skb->l4_hash && !skb->sw_hash)
		__skb_get_hash(skb);
	return skb->hash;
}

u64 bpf_get_route_realm(u64 ctx, u64, u64, u64, u64)
{
	const struct dst_entry *dst = skb_dst(arg<const struct sk_buff>(ctx));
	return dst ? dst->tclassid : 0;
}

u64 bpf_skb_event_output(u64 ctx, u64 map, u64 flags, u64 meta, u64 meta_size)
{
	return ret(skb_event_output(arg<struct sk_buff>(ctx), arg<struct bpf_map>(map), flags, arg<void>(meta),
				    meta_size));
}

unsigned long bpf_skb_copy(void *dst_buff, const void *skb, unsigned long off, unsigned long len)
{
	const void *ptr = skb_header_pointer(static_cast<const struct sk_buff *>(skb), int(off), int(len), dst_buff);
	if (!ptr)
		return len;
	if (ptr != dst_buff)
		memcpy(dst_buff, ptr, len);
	return 0;
}

#define CTX_PROTO(name, ...)                                   \
	constinit const struct bpf_func_proto name##_proto = { \
		.func = name,                                  \
		.ret_type = RET_INTEGER,                       \
		.arg_type = {ARG_PTR_TO_CTX, __VA_ARGS__},     \
	};
CTX_PROTO(bpf_skb_pull_data, ARG_ANYTHING)
CTX_PROTO(sk_skb_pull_data, ARG_ANYTHING)
CTX_PROTO(bpf_skb_change_proto, ARG_ANYTHING, ARG_ANYTHING)
CTX_PROTO(bpf_skb_change_type, ARG_ANYTHING)
CTX_PROTO(bpf_skb_change_head, ARG_ANYTHING, ARG_ANYTHING)
CTX_PROTO(sk_skb_change_head, ARG_ANYTHING, ARG_ANYTHING)
CTX_PROTO(bpf_skb_change_tail, ARG_ANYTHING, ARG_ANYTHING)
CTX_PROTO(sk_skb_change_tail, ARG_ANYTHING, ARG_ANYTHING)
CTX_PROTO(bpf_skb_adjust_room, ARG_ANYTHING, ARG_ANYTHING, ARG_ANYTHING)
CTX_PROTO(sk_skb_adjust_room, ARG_ANYTHING, ARG_ANYTHING, ARG_ANYTHING)
CTX_PROTO(bpf_skb_vlan_push, ARG_ANYTHING, ARG_ANYTHING)
CTX_PROTO(bpf_skb_vlan_pop)
CTX_PROTO(bpf_skb_ecn_set_ce)
CTX_PROTO(bpf_set_hash, ARG_ANYTHING)
CTX_PROTO(bpf_set_hash_invalid)
CTX_PROTO(bpf_get_hash_recalc)
CTX_PROTO(bpf_get_route_realm)
CTX_PROTO(bpf_skb_event_output, ARG_CONST_MAP_PTR, ARG_ANYTHING, ARG_PTR_TO_MEM, ARG_CONST_SIZE_OR_ZERO)
#undef CTX_PROTO

} // extern "C"
