// Keyed hashes that make a connection's numbers unguessable from outside:
// TCP initial sequence numbers, time-stamp offsets and where the search
// for a free ephemeral port starts.  The keys are drawn from the entropy
// pool when first needed.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct net;

__BEGIN_DECLS
// The initial sequence number of a TCP connection: a keyed hash of its
// addresses and ports plus a clock that runs at 1/64 of nanoseconds.
u32 secure_tcp_seq(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport);
// The offset of a connection's TCP time stamps: 0 unless the namespace's
// tcp_timestamps is 1, else a keyed hash of the addresses.
u32 secure_tcp_ts_off(const struct net *net, __be32 saddr, __be32 daddr);
// Where an IPv4 connect's search for a free local port starts.
u64 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport);
// The same for IPv6.
u32 secure_ipv6_port_ephemeral(const __be32 *saddr, const __be32 *daddr, __be16 dport);
__END_DECLS
