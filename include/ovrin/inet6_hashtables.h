// IPv6 sockets in the connection tables the IPv4 ones use: the
// established hash and look-up, the scored listener look-up, and hashing
// and connect's port choice for IPv6 sockets.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/in6.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/ipv6.h>
#include <ovrin/jhash.h>
#include <ovrin/types.h>

inline bool ipv6_addr_equal(const struct in6_addr *a1, const struct in6_addr *a2)
{
	return ((a1->s6_addr32[0] ^ a2->s6_addr32[0]) | (a1->s6_addr32[1] ^ a2->s6_addr32[1]) |
		(a1->s6_addr32[2] ^ a2->s6_addr32[2]) | (a1->s6_addr32[3] ^ a2->s6_addr32[3])) == 0;
}

inline bool ipv6_addr_any(const struct in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2] | a->s6_addr32[3]) == 0;
}

inline bool ipv6_addr_v4mapped(const struct in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | (a->s6_addr32[2] ^ htonl(0x0000ffff))) == 0;
}

// The second listener table's key of an IPv6 address and port.
inline u32 ipv6_portaddr_hash(const struct net *net, const struct in6_addr *addr6, unsigned int port)
{
	const u32 mix = net->hash_mix;
	u32 hash;
	if (ipv6_addr_any(addr6))
		hash = jhash_1word(0, mix);
	else if (ipv6_addr_v4mapped(addr6))
		hash = jhash_1word(addr6->s6_addr32[3], mix);
	else
		hash = jhash2(addr6->s6_addr32, 4, mix);
	return hash ^ port;
}

__BEGIN_DECLS
u32 inet6_ehashfn(const struct net *net, const struct in6_addr *laddr, const u16 lport, const struct in6_addr *faddr,
		  const __be16 fport);
// The socket of a 4-tuple (saddr/sport the peer's, daddr/hnum ours,
// hnum host order), referenced, or null.
struct sock *__inet6_lookup_established(struct net *net, struct inet_hashinfo *hashinfo, const struct in6_addr *saddr,
					const __be16 sport, const struct in6_addr *daddr, const u16 hnum, const int dif,
					const int sdif);
// The best listener, not referenced, or null.
struct sock *inet6_lookup_listener(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb, int doff,
				   const struct in6_addr *saddr, const __be16 sport, const struct in6_addr *daddr,
				   const unsigned short hnum, const int dif, const int sdif);
// Established, then listening (referenced when still alive), or null;
// dport in network order.
struct sock *inet6_lookup(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb, int doff,
			  const struct in6_addr *saddr, const __be16 sport, const struct in6_addr *daddr,
			  const __be16 dport, const int dif);
typedef u32 (*inet6_ehashfn_t)(const struct net *net, const struct in6_addr *laddr, const u16 lport,
			       const struct in6_addr *faddr, const __be16 fport);
struct sock *inet6_lookup_reuseport(struct net *net, struct sock *sk, struct sk_buff *skb, int doff,
				    const struct in6_addr *saddr, __be16 sport, const struct in6_addr *daddr,
				    unsigned short hnum, inet6_ehashfn_t ehashfn);
int inet6_hash(struct sock *sk);
int inet6_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk);
__END_DECLS
