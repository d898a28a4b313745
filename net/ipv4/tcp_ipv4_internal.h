// What TCP over IPv4's receive side (tcp_ipv4.cpp) and its replies from
// the control socket (tcp_ipv4_reply.cpp) share: the namespace's TCP
// counters and the pseudo header's sum.
#pragma once

#include <ovrin/checksum.h>
#include <ovrin/net_namespace.h>
#include <ovrin/snmp.h>
#include <uapi/ovrin/in.h>

namespace tcp_ipv4 {

inline void tcp_stat(struct net *net, int field)
{
	__mib_add(net->mib.tcp_statistics, field, 1);
}

// The pseudo header's partial sum (source, destination, protocol, length).
inline __wsum tcp_v4_pseudo_sum(__be32 saddr, __be32 daddr, u32 len, __wsum sum)
{
	u64 s = sum;
	s += saddr;
	s += daddr;
	s += u64(IPPROTO_TCP + len) << 8;
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return __wsum(s);
}

} // namespace tcp_ipv4
