// The inet peer cache: long-lived records about remote hosts, per
// namespace, keyed by address and L3 domain (ICMP rate limits, redirect
// back-off, the count of fragments a host sent).
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/seqlock.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct ipv4_addr_key {
	__be32 addr;
	int vif;
};

struct inetpeer_addr {
	union {
		struct ipv4_addr_key a4;
		u32 key[4];
	};
	u16 family;
};

#define INETPEER_METRICS_NEW (~(u32)0)
#define RTAX_MAX_PEER 17

struct inet_peer {
	struct rb_node rb_node;
	struct inetpeer_addr daddr;
	u32 metrics[RTAX_MAX_PEER];
	u32 rate_tokens;
	u32 n_redirects;
	unsigned long rate_last;
	// Fragments received from the host (while alive).
	atomic_t rid;
	struct rcu_head rcu;
	u32 dtime;
	refcount_t refcnt;
};

// One namespace's records, ordered by key; writers hold lock (bottom
// halves off) and bump seq, lock-free readers retry when seq moved.
struct inet_peer_base {
	struct rb_root rb_root;
	spinlock_t lock;
	seqcount_t seq;
	int total;
};

__BEGIN_DECLS
// The settings: how many records the cache aims at, and the least and
// most time (jiffies) an unused record stays.
extern int inet_peer_threshold;
extern int inet_peer_minttl;
extern int inet_peer_maxttl;
// Start-up: the per-namespace bases.
void inet_initpeers(void);
void inet_peer_base_init(struct inet_peer_base *base);
// The record for daddr, referenced; made when absent and create. Null
// when none (or no memory).
struct inet_peer *inet_getpeer(struct inet_peer_base *base, const struct inetpeer_addr *daddr, int create);
void inet_putpeer(struct inet_peer *p);
// Whether one more message may go to the host now (a token bucket of
// timeout jiffies per message, bursts of 6).
bool inet_peer_xrlim_allow(struct inet_peer *peer, int timeout);
// Drops every record of the base (namespace teardown).
void inetpeer_invalidate_tree(struct inet_peer_base *base);
__END_DECLS

inline struct inet_peer *inet_getpeer_v4(struct inet_peer_base *base, __be32 v4daddr, int vif, int create)
{
	struct inetpeer_addr daddr = {};
	daddr.a4.addr = v4daddr;
	daddr.a4.vif = vif;
	daddr.family = 2;
	return base ? inet_getpeer(base, &daddr, create) : nullptr;
}
