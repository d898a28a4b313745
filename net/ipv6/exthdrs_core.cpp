// Walks over IPv6 extension headers for code that meets IPv6 packets
// without an IPv6 protocol: the first upper-layer header, a header of a
// given kind, an option inside an options header, and where the
// fragmentable part of a packet starts.  Every read is bounded by the
// packet.
#include <ovrin/errno.h>
#include <ovrin/ipv6.h>

namespace {

// Length of the extension header hp of kind nexthdr.
int exthdr_len(u8 nexthdr, const struct ipv6_opt_hdr *hp)
{
	if (nexthdr == NEXTHDR_AUTH)
		return (hp->hdrlen + 2) << 2;
	return (hp->hdrlen + 1) << 3;
}

} // namespace

extern "C" {

bool ipv6_ext_hdr(u8 nexthdr)
{
	return nexthdr == NEXTHDR_HOP || nexthdr == NEXTHDR_ROUTING || nexthdr == NEXTHDR_FRAGMENT ||
	       nexthdr == NEXTHDR_AUTH || nexthdr == NEXTHDR_NONE || nexthdr == NEXTHDR_DEST;
}

int ipv6_skip_exthdr(const struct sk_buff *skb, int start, u8 *nexthdrp, __be16 *frag_offp)
{
	u8 nexthdr = *nexthdrp;
	*frag_offp = 0;
	while (ipv6_ext_hdr(nexthdr)) {
		if (nexthdr == NEXTHDR_NONE)
			return -1;
		struct ipv6_opt_hdr _hdr;
		const auto *hp =
			static_cast<const struct ipv6_opt_hdr *>(skb_header_pointer(skb, start, sizeof _hdr, &_hdr));
		if (!hp)
			return -1;
		int hdrlen;
		if (nexthdr == NEXTHDR_FRAGMENT) {
			__be16 _frag_off;
			const auto *fp = static_cast<const __be16 *>(skb_header_pointer(
				skb, start + int(offsetof(struct frag_hdr, frag_off)), sizeof _frag_off, &_frag_off));
			if (!fp)
				return -1;
			*frag_offp = *fp;
			// A later fragment: what follows is not here.
			if (ntohs(*frag_offp) & ~0x7)
				break;
			hdrlen = 8;
		} else {
			hdrlen = exthdr_len(nexthdr, hp);
		}
		nexthdr = hp->nexthdr;
		start += hdrlen;
	}
	*nexthdrp = nexthdr;
	return start;
}

int ipv6_find_hdr(const struct sk_buff *skb, unsigned int *offset, int target, unsigned short *fragoff, int *flags)
{
	unsigned int start = unsigned(skb_network_offset(skb)) + sizeof(struct ipv6hdr);
	u8 nexthdr = ipv6_hdr(skb)->nexthdr;
	if (*offset) {
		struct ipv6hdr _ip6;
		const auto *ip6 =
			static_cast<const struct ipv6hdr *>(skb_header_pointer(skb, int(*offset), sizeof _ip6, &_ip6));
		if (!ip6 || ip6->version != 6)
			return -EBADMSG;
		start = *offset + sizeof(struct ipv6hdr);
		nexthdr = ip6->nexthdr;
	}
	if (fragoff)
		*fragoff = 0;
	bool found;
	do {
		found = nexthdr == target;
		if (!ipv6_ext_hdr(nexthdr) || nexthdr == NEXTHDR_NONE) {
			if (target < 0 || found)
				break;
			return -ENOENT;
		}
		struct ipv6_opt_hdr _hdr;
		const auto *hp = static_cast<const struct ipv6_opt_hdr *>(
			skb_header_pointer(skb, int(start), sizeof _hdr, &_hdr));
		if (!hp)
			return -EBADMSG;
		int hdrlen;
		if (nexthdr == NEXTHDR_ROUTING) {
			struct ipv6_rt_hdr _rh;
			const auto *rh = static_cast<const struct ipv6_rt_hdr *>(
				skb_header_pointer(skb, int(start), sizeof _rh, &_rh));
			if (!rh)
				return -EBADMSG;
			if (flags && (*flags & IP6_FH_F_SKIP_RH) && rh->segments_left == 0)
				found = false;
		}
		if (nexthdr == NEXTHDR_FRAGMENT) {
			if (flags)
				*flags |= IP6_FH_F_FRAG;
			__be16 _frag_off;
			const auto *fp = static_cast<const __be16 *>(skb_header_pointer(
				skb, int(start + offsetof(struct frag_hdr, frag_off)), sizeof _frag_off, &_frag_off));
			if (!fp)
				return -EBADMSG;
			const unsigned short off = ntohs(*fp) & IP6_OFFSET;
			if (off) {
				// A later fragment: only its own next header is
				// known, and only an upper-layer one is answered.
				if (target < 0 && (!ipv6_ext_hdr(hp->nexthdr) || hp->nexthdr == NEXTHDR_NONE)) {
					if (fragoff)
						*fragoff = off;
					return hp->nexthdr;
				}
				if (!found)
					return -ENOENT;
				if (fragoff)
					*fragoff = off;
				break;
			}
			hdrlen = 8;
		} else if (nexthdr == NEXTHDR_AUTH) {
			if (flags && (*flags & IP6_FH_F_AUTH) && target < 0)
				break;
			hdrlen = exthdr_len(nexthdr, hp);
		} else {
			hdrlen = exthdr_len(nexthdr, hp);
		}
		if (!found) {
			nexthdr = hp->nexthdr;
			start += unsigned(hdrlen);
		}
	} while (!found);
	*offset = start;
	return nexthdr;
}

int ipv6_find_tlv(const struct sk_buff *skb, int offset, int type)
{
	const unsigned char *nh = skb_network_header(skb);
	const int packet_len = int(skb_tail_pointer(skb) - nh);
	if (offset < 0 || offset + 2 > packet_len)
		return -1;
	const auto *hdr = reinterpret_cast<const struct ipv6_opt_hdr *>(nh + offset);
	int len = (hdr->hdrlen + 1) << 3;
	if (offset + len > packet_len)
		return -1;
	offset += 2;
	len -= 2;
	while (len > 0) {
		const int opttype = nh[offset];
		if (opttype == type)
			return offset;
		int optlen;
		if (opttype == 0) {
			// Pad1: a single byte.
			optlen = 1;
		} else {
			if (len < 2)
				return -1;
			optlen = nh[offset + 1] + 2;
			if (optlen > len)
				return -1;
		}
		offset += optlen;
		len -= optlen;
	}
	return -1;
}

int ip6_find_1stfragopt(struct sk_buff *skb, u8 **nexthdr)
{
	unsigned int offset = sizeof(struct ipv6hdr);
	const unsigned int packet_len = unsigned(skb_tail_pointer(skb) - skb_network_header(skb));
	bool found_rhdr = false;
	*nexthdr = &ipv6_hdr(skb)->nexthdr;
	while (offset <= packet_len) {
		switch (**nexthdr) {
		case NEXTHDR_HOP:
			break;
		case NEXTHDR_ROUTING:
			found_rhdr = true;
			break;
		case NEXTHDR_DEST:
			if (ipv6_find_tlv(skb, int(offset), IPV6_TLV_HAO) >= 0)
				break;
			if (found_rhdr)
				return int(offset);
			break;
		default:
			return int(offset);
		}
		if (offset + sizeof(struct ipv6_opt_hdr) > packet_len)
			return -EINVAL;
		auto *exthdr = reinterpret_cast<struct ipv6_opt_hdr *>(skb_network_header(skb) + offset);
		offset += unsigned(exthdr_len(NEXTHDR_HOP, exthdr));
		if (offset > 0xFFFF)
			return -EINVAL;
		*nexthdr = &exthdr->nexthdr;
	}
	return -EINVAL;
}

} // extern "C"
