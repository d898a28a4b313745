// What the UDP files share among themselves.
#pragma once

#include <ovrin/route.h>
#include <ovrin/udp.h>

// The input interface of a received datagram: the route's when output
// resolution recorded one, else the packet's.
inline int udp_skb_iif(const struct sk_buff *skb)
{
	const struct rtable *rt = skb_rtable(skb);
	if (rt && rt->rt_iif)
		return rt->rt_iif;
	return skb->skb_iif;
}

// The IPv4 pseudo-header's partial sum (source, destination, protocol
// and length) added to sum.
inline __wsum udp4_pseudo_sum(__be32 saddr, __be32 daddr, u32 len, u8 proto, __wsum sum)
{
	u64 s = sum;
	s += saddr;
	s += daddr;
	// Protocol and length as the header's byte order puts them on a
	// little-endian processor.
	s += u64(proto + len) << 8;
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return __wsum(s);
}

inline __sum16 udp4_pseudo_magic(__be32 saddr, __be32 daddr, u32 len, u8 proto, __wsum sum)
{
	return csum_fold(udp4_pseudo_sum(saddr, daddr, len, proto, sum));
}

// Whether the datagram's checksum is known good.
inline bool udp_csum_unnecessary(const struct sk_buff *skb)
{
	return skb->ip_summed == CHECKSUM_UNNECESSARY || skb->csum_valid ||
	       (skb->ip_summed == CHECKSUM_PARTIAL && skb_checksum_start_offset(skb) >= 0);
}

// Verifies the datagram now unless already known good (a UDP-Lite
// datagram of partial coverage over its covered bytes only): non-zero
// when it is bad.
inline __sum16 udp_lib_checksum_complete(struct sk_buff *skb)
{
	if (udp_csum_unnecessary(skb))
		return 0;
	if (UDP_SKB_CB(skb)->partial_cov)
		return csum_fold(skb_checksum(skb, 0, int(UDP_SKB_CB(skb)->cscov), skb->csum));
	return __skb_checksum_complete(skb);
}

// The counters of the table a socket or datagram belongs to.
#define UDP_INC_STATS(net, field, is_lite) \
	__mib_add((is_lite) ? (net)->mib.udplite_statistics : (net)->mib.udp_statistics, field, 1)

__BEGIN_DECLS
// Returns size bytes of receive memory: batched while the deficit is
// small and readers still have datagrams; partial is what the socket
// keeps in hand (a reader up to a quantum, the destructor nothing).
void udp_rmem_release(struct sock *sk, int size, int partial, bool rx_queue_lock_held);
__END_DECLS
