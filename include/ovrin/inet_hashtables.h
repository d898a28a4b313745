// The tables every connection-oriented socket with a port lives in: the
// established table (full sockets, TIME-WAIT and request sockets, keyed
// by the 4-tuple), the two listener tables (by port, and by address and
// port) and the bind table (the owners of each local port).  One set
// serves every namespace: each key mixes in the namespace's hash_mix and
// each match compares the namespace.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/inet_sock.h>
#include <ovrin/jhash.h>
#include <ovrin/list.h>
#include <ovrin/list_nulls.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct inet_timewait_death_row;
struct inet_timewait_sock;
struct kmem_cache;

// One chain of the established table; it ends on the marker of its own
// bucket number.
struct inet_ehash_bucket {
	struct hlist_nulls_head chain;
};

// One chain of the bind table: inet_bind_buckets under lock.
struct inet_bind_hashbucket {
	spinlock_t lock;
	struct hlist_head chain;
};

// One chain of a listener table: the second table (by address and port)
// links sockets through icsk_listen_portaddr_node on head, the first (by
// port) through their hash node on nulls_head.  count is changed under
// lock only.
struct inet_listen_hashbucket {
	spinlock_t lock;
	unsigned int count;
	union {
		struct hlist_head head;
		struct hlist_nulls_head nulls_head;
	};
};

// The first listener table's size, and the base of its chains' markers
// (chain i ends on i + LISTENING_NULLS_BASE, never an established one).
#define INET_LHTABLE_SIZE 32
#define LISTENING_NULLS_BASE (1U << 29)

// The owners of one local port in one namespace under one L3 master
// device.  The fast-reuse fields summarise the owners for bind: -1 the
// port was taken by connect's port choice (never shared with bind), 0
// no, 1 every owner allows it; fastreuseport 2 is the strict form, where
// the recorded owner's address must match.  Guarded by the bind chain's
// lock.
struct inet_bind_bucket {
	struct net *ib_net;
	int l3mdev;
	unsigned short port;
	signed char fastreuse;
	signed char fastreuseport;
	kuid_t fastuid;
	u8 fast_v6_rcv_saddr[16];
	__be32 fast_rcv_saddr;
	unsigned short fast_sk_family;
	bool fast_ipv6_only;
	struct hlist_node node;
	struct hlist_head owners;
};

struct inet_hashinfo {
	// Established: ehash_mask + 1 chains; ehash_locks_mask + 1 locks.
	struct inet_ehash_bucket *ehash;
	spinlock_t *ehash_locks;
	unsigned int ehash_mask;
	unsigned int ehash_locks_mask;
	// Bind: bhash_size chains of buckets from bind_bucket_cachep.
	struct kmem_cache *bind_bucket_cachep;
	struct inet_bind_hashbucket *bhash;
	unsigned int bhash_size;
	// Listeners by address and port (null until set up), and by port.
	unsigned int lhash2_mask;
	struct inet_listen_hashbucket *lhash2;
	struct inet_listen_hashbucket listening_hash[INET_LHTABLE_SIZE];
};

// The namespace of a bind bucket.
inline struct net *ib_net(const struct inet_bind_bucket *ib)
{
	return ib->ib_net;
}

inline struct inet_ehash_bucket *inet_ehash_bucket(struct inet_hashinfo *hashinfo, unsigned int hash)
{
	return &hashinfo->ehash[hash & hashinfo->ehash_mask];
}

inline spinlock_t *inet_ehash_lockp(struct inet_hashinfo *hashinfo, unsigned int hash)
{
	return &hashinfo->ehash_locks[hash & hashinfo->ehash_locks_mask];
}

inline u32 inet_bhashfn(const struct net *net, u32 lport, u32 bhash_size)
{
	return (lport + net->hash_mix) & (bhash_size - 1);
}

inline u32 inet_lhashfn(const struct net *net, unsigned short num)
{
	return (num + net->hash_mix) & (INET_LHTABLE_SIZE - 1);
}

inline int inet_sk_listen_hashfn(const struct sock *sk)
{
	return int(inet_lhashfn(sock_net(sk), sk->sk_num));
}

inline struct inet_listen_hashbucket *inet_lhash2_bucket(struct inet_hashinfo *h, u32 hash)
{
	return &h->lhash2[hash & h->lhash2_mask];
}

// Whether a socket bound to bound_dev_if may take a packet that came in
// through dif (sdif: the L3 slave it came through, 0 for none).
inline bool inet_bound_dev_eq(bool l3mdev_accept, int bound_dev_if, int dif, int sdif)
{
	if (!bound_dev_if)
		return !sdif || l3mdev_accept;
	return bound_dev_if == dif || bound_dev_if == sdif;
}

// The established match: hash, namespace, both addresses (cookie: the
// packet's source and destination as skc_addrpair holds them), both ports
// (the packet's source port, then the local port) and the bound device.
inline bool inet_match(const struct net *net, const struct sock *sk, u32 hash, u64 cookie, u32 ports, int dif, int sdif,
		       bool l3mdev_accept)
{
	return sk->sk_hash == hash && sock_net(sk) == net && sk->sk_addrpair == cookie && sk->sk_portpair == ports &&
	       inet_bound_dev_eq(l3mdev_accept, sk->sk_bound_dev_if, dif, sdif);
}

// skc_addrpair's layout: daddr (the peer) first, then rcv_saddr.
inline u64 inet_addr_cookie(__be32 saddr, __be32 daddr)
{
	return u64(saddr) | u64(daddr) << 32;
}

// skc_portpair's layout: dport (the peer's, network order) first, then
// num (the local port, host order).
inline u32 inet_combine_ports(__be16 sport, u16 lport)
{
	return u32(sport) | u32(lport) << 16;
}

__BEGIN_DECLS
// The system's TCP tables.
extern struct inet_hashinfo tcp_hashinfo;

// Set-up: the first listener table; the second (boot: from the large
// hash allocator, with table_perturb; after boot: 32 chains, 0 or
// -ENOMEM); the established locks (0 or -ENOMEM).
void inet_hashinfo_init(struct inet_hashinfo *h);
void inet_hashinfo2_init(struct inet_hashinfo *h, const char *name, unsigned long numentries, int scale,
			 unsigned long low_limit, unsigned long high_limit);
int inet_hashinfo2_init_mod(struct inet_hashinfo *h);
int inet_ehash_locks_alloc(struct inet_hashinfo *hashinfo);

// The established hash of a 4-tuple (lport host order, fport network
// order).
u32 inet_ehashfn(const struct net *net, __be32 laddr, u16 lport, __be32 faddr, __be16 fport);

// The socket (full, TIME-WAIT or request) of a 4-tuple, referenced, or
// null.  hnum is the local port in host order.
struct sock *__inet_lookup_established(struct net *net, struct inet_hashinfo *hashinfo, __be32 saddr, __be16 sport,
				       __be32 daddr, u16 hnum, int dif, int sdif);
// The best listener for a packet, not referenced (callers are inside an
// RCU read section), or null.
struct sock *__inet_lookup_listener(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb, int doff,
				    __be32 saddr, __be16 sport, __be32 daddr, unsigned short hnum, int dif, int sdif);
typedef u32 (*inet_ehashfn_t)(const struct net *net, __be32 laddr, u16 lport, __be32 faddr, __be16 fport);
// A member of sk's reuseport group for the packet, or null.
struct sock *inet_lookup_reuseport(struct net *net, struct sock *sk, struct sk_buff *skb, int doff, __be32 saddr,
				   __be16 sport, __be32 daddr, unsigned short hnum, inet_ehashfn_t ehashfn);

// Entering and leaving the tables.  osk: a request or full socket sk
// replaces in place; found_dup_sk (may be null): set when a socket of
// the same 4-tuple is already there.
bool inet_ehash_insert(struct sock *sk, struct sock *osk, bool *found_dup_sk);
bool inet_ehash_nolisten(struct sock *sk, struct sock *osk, bool *found_dup_sk);
int __inet_hash(struct sock *sk, struct sock *osk);
int inet_hash(struct sock *sk);
void inet_unhash(struct sock *sk);

// Port ownership.
struct inet_bind_bucket *inet_bind_bucket_create(struct kmem_cache *cachep, struct net *net,
						 struct inet_bind_hashbucket *head, const unsigned short snum,
						 int l3mdev);
void inet_bind_bucket_destroy(struct kmem_cache *cachep, struct inet_bind_bucket *tb);
void inet_bind_hash(struct sock *sk, struct inet_bind_bucket *tb, const unsigned short snum);
void inet_put_port(struct sock *sk);
// 0, -ENOENT (the listener owns no port) or -ENOMEM.
int __inet_inherit_port(const struct sock *sk, struct sock *child);

// connect's port: 0, -ENOMEM or -EADDRNOTAVAIL.  check_established is
// __inet_check_established for TCP.
int inet_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk);
int __inet_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk, u64 port_offset,
			int (*check_established)(struct inet_timewait_death_row *, struct sock *, __u16,
						 struct inet_timewait_sock **));
int __inet_check_established(struct inet_timewait_death_row *death_row, struct sock *sk, __u16 lport,
			     struct inet_timewait_sock **twp);
// The L3 master device index of the socket's bound device (0 for none,
// or when the namespace lets unbound sockets take L3 slave traffic).
int inet_sk_bound_l3mdev(const struct sock *sk);
__END_DECLS

// Whether a packet for the namespace may be taken by sockets bound to no
// device when it came through an L3 slave.
inline bool inet_tcp_l3mdev_accept(const struct net *net)
{
	return net->ipv4.sysctl_tcp_l3mdev_accept;
}

// A full look-up: established first, then a listener (refcounted tells
// whether the result holds a reference).
inline struct sock *__inet_lookup(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb, int doff,
				  __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif, int sdif,
				  bool *refcounted)
{
	u16 hnum = ntohs(dport);
	struct sock *sk = __inet_lookup_established(net, hashinfo, saddr, sport, daddr, hnum, dif, sdif);
	*refcounted = true;
	if (sk)
		return sk;
	*refcounted = false;
	return __inet_lookup_listener(net, hashinfo, skb, doff, saddr, sport, daddr, hnum, dif, sdif);
}

inline struct sock *inet_lookup_established(struct net *net, struct inet_hashinfo *hashinfo, const __be32 saddr,
					    const __be16 sport, const __be32 daddr, const __be16 dport, const int dif)
{
	return __inet_lookup_established(net, hashinfo, saddr, sport, daddr, ntohs(dport), dif, 0);
}
