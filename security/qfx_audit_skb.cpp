// The network part of an audit record filled from a packet: addresses,
// the transport protocol and, for the protocols that carry them, ports.
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/ipv6.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/ip.h>

namespace {

constexpr u8 PROTO_DCCP = 33;

// The bytes of the transport header a protocol's ports are read from
// (its fixed part), or 0 for a protocol without ports.
int port_header_len(u8 proto)
{
	switch (proto) {
	case IPPROTO_TCP:
		return 20;
	case IPPROTO_UDP:
		return 8;
	case PROTO_DCCP:
	case IPPROTO_SCTP:
		return 12;
	default:
		return 0;
	}
}

// Whether the network header lies in the packet with at least len bytes.
bool has_network_header(const struct sk_buff *skb, unsigned int len)
{
	return skb->network_header != SKB_HEADER_UNSET && skb_network_header(skb) >= skb->head &&
	       skb_network_header(skb) + len <= skb_tail_pointer(skb);
}

} // namespace

extern "C" int ipv4_skb_to_auditdata(struct sk_buff *skb, struct common_audit_data *ad, u8 *proto)
{
	if (!has_network_header(skb, sizeof(struct iphdr)))
		return -EINVAL;
	const auto *ih = reinterpret_cast<const struct iphdr *>(skb_network_header(skb));
	struct qfx_network_audit *net = ad->u.net;
	net->fam.v4.saddr = ih->saddr;
	net->fam.v4.daddr = ih->daddr;
	if (proto)
		*proto = ih->protocol;
	// Only the first fragment carries the ports.
	if (ntohs(ih->frag_off) & IP_OFFSET)
		return 0;
	if (!port_header_len(ih->protocol))
		return -EINVAL;
	if (skb_transport_header_was_set(skb)) {
		__be16 ports[2];
		const auto *p = static_cast<const __be16 *>(
			skb_header_pointer(skb, skb_transport_offset(skb), sizeof ports, ports));
		if (p) {
			net->sport = p[0];
			net->dport = p[1];
		}
	}
	return 0;
}

extern "C" int ipv6_skb_to_auditdata(struct sk_buff *skb, struct common_audit_data *ad, u8 *proto)
{
	if (!has_network_header(skb, sizeof(struct ipv6hdr)))
		return -EINVAL;
	const auto *ip6 = reinterpret_cast<const struct ipv6hdr *>(skb_network_header(skb));
	struct qfx_network_audit *net = ad->u.net;
	memcpy(net->fam.v6.saddr, &ip6->saddr, sizeof net->fam.v6.saddr);
	memcpy(net->fam.v6.daddr, &ip6->daddr, sizeof net->fam.v6.daddr);
	u8 nexthdr = ip6->nexthdr;
	__be16 frag_off;
	int offset = ipv6_skip_exthdr(skb, skb_network_offset(skb) + int(sizeof(struct ipv6hdr)), &nexthdr, &frag_off);
	if (offset < 0)
		return 0;
	if (proto)
		*proto = nexthdr;
	int len = port_header_len(nexthdr);
	if (!len)
		return -EINVAL;
	u8 buf[20];
	const auto *p = static_cast<const __be16 *>(skb_header_pointer(skb, offset, len, buf));
	if (p) {
		net->sport = p[0];
		net->dport = p[1];
	}
	return 0;
}
