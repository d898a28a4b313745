// TIME-WAIT sockets as the connection tables hold them: the small record
// that stands for a closed connection's 4-tuple in the established table
// and in its port's bind bucket, the namespace's death row that counts
// them, and the protocol's operations on them.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/sock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>

struct inet_bind_bucket;
struct inet_hashinfo;
struct inet_timewait_death_row;

struct inet_timewait_sock {
	struct sock_common __tw_common;
#define tw_family __tw_common.skc_family
#define tw_state __tw_common.skc_state
#define tw_reuse __tw_common.skc_reuse
#define tw_reuseport __tw_common.skc_reuseport
#define tw_ipv6only __tw_common.skc_ipv6only
#define tw_bound_dev_if __tw_common.skc_bound_dev_if
#define tw_node __tw_common.skc_nulls_node
#define tw_bind_node __tw_common.skc_bind_node
#define tw_refcnt __tw_common.skc_refcnt
#define tw_hash __tw_common.skc_hash
#define tw_prot __tw_common.skc_prot
#define tw_net __tw_common.skc_net
#define tw_daddr __tw_common.skc_daddr
#define tw_rcv_saddr __tw_common.skc_rcv_saddr
#define tw_dport __tw_common.skc_dport
#define tw_num __tw_common.skc_num
#define tw_cookie __tw_common.skc_cookie
	u32 tw_mark;
	u8 tw_substate;
	u8 tw_rcv_wscale;
	__be16 tw_sport;
	u32 tw_kill : 1, tw_transparent : 1, tw_flowlabel : 20, tw_pad : 2, tw_tos : 8;
	u32 tw_txhash;
	u32 tw_priority;
	struct timer_list tw_timer;
	struct inet_bind_bucket *tw_tb;
	struct inet_timewait_death_row *tw_dr; // the namespace's, which counts it
};

inline struct inet_timewait_sock *inet_twsk(const struct sock *sk)
{
	return reinterpret_cast<struct inet_timewait_sock *>(const_cast<struct sock *>(sk));
}

// A namespace's death row (struct inet_timewait_death_row) is part of
// its IPv4 record, in <ovrin/net_namespace.h>.

// What a protocol does with its TIME-WAIT sockets.  twsk_unique: 1 when
// sk may take over sktw's 4-tuple for connect (twp: where the caller
// wants it handed back, null when only uniqueness is asked).
struct timewait_sock_ops {
	struct kmem_cache *twsk_slab;
	char *twsk_slab_name;
	unsigned int twsk_obj_size;
	int (*twsk_unique)(struct sock *sk, struct sock *sktw, void *twp);
	void (*twsk_destructor)(struct sock *sk);
};

__BEGIN_DECLS
// A TIME-WAIT socket for sk in substate state (reference count 0, not yet
// in any table), or null when the death row is full or memory is short.
struct inet_timewait_sock *inet_twsk_alloc(const struct sock *sk, struct inet_timewait_death_row *dr, const int state);
// Arms the expiry timer for timeo jiffies (rearm false: the first time,
// counted in the death row) or moves a pending one (rearm true).
void __inet_twsk_schedule(struct inet_timewait_sock *tw, int timeo, bool rearm);
// Puts tw in sk's bind bucket and in place of sk in the established
// chain; lookups can take references from then on.
void inet_twsk_hashdance(struct inet_timewait_sock *tw, struct sock *sk, struct inet_hashinfo *hashinfo);
// Removes the TIME-WAIT and request sockets of family whose namespaces
// are dying.
void inet_twsk_purge(struct inet_hashinfo *hashinfo, int family);
// The expiry timer's handler.
void tw_timer_handler(struct timer_list *t);
// Leaves the bind bucket (the caller holds its chain's lock); frees at
// the last reference; drops a reference; cancels the timer and drops the
// timer's and the caller's references.
void inet_twsk_bind_unhash(struct inet_timewait_sock *tw, struct inet_hashinfo *hashinfo);
void inet_twsk_free(struct inet_timewait_sock *tw);
void inet_twsk_put(struct inet_timewait_sock *tw);
void inet_twsk_deschedule_put(struct inet_timewait_sock *tw);
__END_DECLS

inline void inet_twsk_schedule(struct inet_timewait_sock *tw, int timeo)
{
	__inet_twsk_schedule(tw, timeo, false);
}

inline void inet_twsk_reschedule(struct inet_timewait_sock *tw, int timeo)
{
	__inet_twsk_schedule(tw, timeo, true);
}
