// Transport checksum verification for hook users: the packet's sum with
// the IPv4 or IPv6 pseudo-header, over the whole transport part or its
// first bytes (see <ovrin/netfilter.h>).  0 means correct, or not
// checked.
#include <ovrin/checksum.h>
#include <ovrin/export.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/netfilter.h>
#include <ovrin/skbuff.h>
#include <uapi/ovrin/in.h>

#include "../ipv4/udp_internal.h"

namespace {

bool device_sum_usable(unsigned int hook)
{
	return hook == NF_INET_PRE_ROUTING || hook == NF_INET_LOCAL_IN;
}

__sum16 ipv6_magic(const struct ipv6hdr *ip6h, u32 len, u8 proto, __wsum sum)
{
	return csum_fold(__csum_ipv6_magic(&ip6h->saddr, &ip6h->daddr, cpu_to_be32(len), cpu_to_be32(proto), sum));
}

// The IPv6 seed: the pseudo-header's sum less that of the bytes before
// the transport part, stored as the packet layer expects it.
__wsum ipv6_seed(struct sk_buff *skb, unsigned int dataoff, u8 protocol)
{
	__wsum hsum = skb_checksum(skb, 0, int(dataoff), 0);
	return ~csum_unfold(ipv6_magic(ipv6_hdr(skb), skb->len - dataoff, protocol, csum_sub(0, hsum)));
}

} // namespace

extern "C" {

__sum16 nf_ip_checksum(struct sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol)
{
	const struct iphdr *iph = ip_hdr(skb);
	bool tcp_udp = protocol == IPPROTO_TCP || protocol == IPPROTO_UDP;
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (!device_sum_usable(hook))
			return 0;
		if ((!tcp_udp && !csum_fold(skb->csum)) ||
		    !udp4_pseudo_magic(iph->saddr, iph->daddr, skb->len - dataoff, protocol, skb->csum)) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			return 0;
		}
		[[fallthrough]];
	case CHECKSUM_NONE:
		skb->csum = tcp_udp ? udp4_pseudo_sum(iph->saddr, iph->daddr, skb->len - dataoff, protocol, 0) : 0;
		return __skb_checksum_complete(skb);
	default:
		return 0;
	}
}
EXPORT_SYMBOL(nf_ip_checksum);

__sum16 nf_ip6_checksum(struct sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol)
{
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (!device_sum_usable(hook))
			return 0;
		if (!ipv6_magic(ipv6_hdr(skb), skb->len - dataoff, protocol,
				csum_sub(skb->csum, skb_checksum(skb, 0, int(dataoff), 0)))) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			return 0;
		}
		[[fallthrough]];
	case CHECKSUM_NONE:
		skb->csum = ipv6_seed(skb, dataoff, protocol);
		return __skb_checksum_complete(skb);
	default:
		return 0;
	}
}
EXPORT_SYMBOL(nf_ip6_checksum);

__sum16 nf_checksum(struct sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol, unsigned short family)
{
	switch (family) {
	case AF_INET:
		return nf_ip_checksum(skb, hook, dataoff, protocol);
	case AF_INET6:
		return nf_ip6_checksum(skb, hook, dataoff, protocol);
	default:
		return 0;
	}
}
EXPORT_SYMBOL_GPL(nf_checksum);

__sum16 nf_checksum_partial(struct sk_buff *skb, unsigned int hook, unsigned int dataoff, unsigned int len, u8 protocol,
			    unsigned short family)
{
	if (family != AF_INET && family != AF_INET6)
		return 0;
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (len == skb->len - dataoff)
			return nf_checksum(skb, hook, dataoff, protocol, family);
		[[fallthrough]];
	case CHECKSUM_NONE:
		if (family == AF_INET) {
			const struct iphdr *iph = ip_hdr(skb);
			skb->csum = udp4_pseudo_sum(iph->saddr, iph->daddr, skb->len - dataoff, protocol, 0);
		} else {
			skb->csum = ipv6_seed(skb, dataoff, protocol);
		}
		skb->ip_summed = CHECKSUM_NONE;
		return __skb_checksum_complete_head(skb, int(dataoff + len));
	default:
		return 0;
	}
}
EXPORT_SYMBOL_GPL(nf_checksum_partial);

} // extern "C"
