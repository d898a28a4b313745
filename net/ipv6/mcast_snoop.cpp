// Whether an IPv6 packet is a well-formed MLD message, for multicast
// snooping in bridges: an IPv6 header whose length fits the packet, a
// hop-by-hop header first and ICMPv6 after the extension headers, a
// right ICMPv6 checksum, and an MLD message of a known type that is
// whole (a query from a link-local source; a general query sent to
// all nodes).
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/ipv6.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

namespace {

constexpr u8 ICMPV6_MGM_QUERY = 130, ICMPV6_MGM_REPORT = 131, ICMPV6_MGM_REDUCTION = 132, ICMPV6_MLD2_REPORT = 143;
// The MLD message: ICMPv6 header, maximum delay and reserved word, group.
constexpr unsigned int MLD_LEN = 24, MLD2_QUERY_LEN = 28, ICMP6_HDR_LEN = 8, MLD_GROUP_OFF = 8;

} // namespace

extern "C" int ipv6_mc_check_mld(struct sk_buff *skb)
{
	const unsigned int off = unsigned(skb_network_offset(skb));
	if (!pskb_may_pull(skb, off + sizeof(struct ipv6hdr)))
		return -EINVAL;
	const struct ipv6hdr *ip6h = ipv6_hdr(skb);
	const unsigned int payload = ntohs(ip6h->payload_len);
	const unsigned int end = off + sizeof(struct ipv6hdr) + payload;
	if (ip6h->version != 6 || end > skb->len || end <= off + sizeof(struct ipv6hdr))
		return -EINVAL;
	skb_set_transport_header(skb, int(off + sizeof(struct ipv6hdr)));

	if (ip6h->nexthdr != NEXTHDR_HOP)
		return -ENOMSG;
	u8 nexthdr = ip6h->nexthdr;
	__be16 frag_off;
	const int toff = ipv6_skip_exthdr(skb, int(off + sizeof(struct ipv6hdr)), &nexthdr, &frag_off);
	if (toff < 0)
		return -EINVAL;
	if (nexthdr != NEXTHDR_ICMP)
		return -ENOMSG;
	skb_set_transport_header(skb, toff);

	const unsigned int transport_len = end - unsigned(toff);
	if (transport_len < ICMP6_HDR_LEN || !pskb_may_pull(skb, unsigned(toff) + ICMP6_HDR_LEN))
		return -EINVAL;
	ip6h = ipv6_hdr(skb);
	const __wsum sum = skb_checksum(skb, toff, int(transport_len), 0);
	if (csum_fold(__csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, htonl(transport_len), htonl(NEXTHDR_ICMP), sum)))
		return -EINVAL;

	if (transport_len < MLD_LEN || !pskb_may_pull(skb, unsigned(toff) + MLD_LEN))
		return -ENODATA;
	ip6h = ipv6_hdr(skb);
	const u8 *mld = skb->data + toff;
	switch (mld[0]) {
	case ICMPV6_MGM_REDUCTION:
	case ICMPV6_MGM_REPORT:
	case ICMPV6_MLD2_REPORT:
		return 0;
	case ICMPV6_MGM_QUERY: {
		if (!(__ipv6_addr_type(&ip6h->saddr) & IPV6_ADDR_LINKLOCAL))
			return -EINVAL;
		if (transport_len != MLD_LEN &&
		    (transport_len < MLD2_QUERY_LEN || !pskb_may_pull(skb, unsigned(toff) + MLD2_QUERY_LEN)))
			return -EINVAL;
		ip6h = ipv6_hdr(skb);
		struct in6_addr group;
		memcpy(&group, skb->data + toff + MLD_GROUP_OFF, sizeof(group));
		// A general query goes to all nodes.
		static_assert(sizeof(group) == 16);
		if (!(group.s6_addr32[0] | group.s6_addr32[1] | group.s6_addr32[2] | group.s6_addr32[3]) &&
		    memcmp(&ip6h->daddr, &in6addr_linklocal_allnodes, sizeof(struct in6_addr)))
			return -EINVAL;
		return 0;
	}
	default:
		return -ENODATA;
	}
}
