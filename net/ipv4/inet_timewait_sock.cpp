// TIME-WAIT sockets of the connection tables: making one for a closing
// socket, swapping it into the socket's established chain and bind bucket,
// its expiry timer and the death row that counts it, its references, and
// the purge of those left behind by namespaces that die.
#include <ovrin/bug.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/interrupt.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rcupdate.h>
#include <ovrin/request_sock.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/tcp_states.h>

namespace {

struct sock *tw_as_sk(struct inet_timewait_sock *tw)
{
	return reinterpret_cast<struct sock *>(tw);
}

struct inet_bind_hashbucket *tw_bind_head(struct inet_hashinfo *hashinfo, struct inet_timewait_sock *tw)
{
	return &hashinfo->bhash[inet_bhashfn(tw->tw_net, tw->tw_num, hashinfo->bhash_size)];
}

// Takes tw out of its established chain (the chain's reference) and its
// bind bucket (that one's), counts it out of the death row and drops the
// timer's reference.
void inet_twsk_kill(struct inet_timewait_sock *tw)
{
	struct inet_hashinfo *hashinfo = tw->tw_dr->hashinfo;
	// Callers in process context may not have bottom halves disabled:
	// the timer must not find these locks held under it.
	{
		ovrin::spin_lock_bh_guard lock(*inet_ehash_lockp(hashinfo, tw->tw_hash));
		if (!hlist_nulls_unhashed(&tw->tw_node)) {
			hlist_nulls_del_init_rcu(&tw->tw_node);
			refcount_dec(&tw->tw_refcnt);
		}
	}
	{
		ovrin::spin_lock_bh_guard lock(tw_bind_head(hashinfo, tw)->lock);
		inet_twsk_bind_unhash(tw, hashinfo);
	}
	atomic_dec(&tw->tw_dr->tw_count);
	inet_twsk_put(tw);
}

bool purge_wanted(const struct sock *sk, int family)
{
	return sk->sk_family == family && !check_net(sock_net(sk));
}

// The first TIME-WAIT or request socket of family in the chain whose
// namespace is dying, with a reference taken; null when none is left.
struct sock *purge_victim(struct inet_ehash_bucket *head, unsigned int slot, int family)
{
restart:
	rcu_read_lock();
	struct hlist_nulls_node *node;
	struct sock *sk;
	hlist_nulls_for_each_entry_rcu(sk, node, &head->chain, sk_nulls_node) {
		if (!((1 << sk->sk_state) & (TCPF_TIME_WAIT | TCPF_NEW_SYN_RECV)) || !purge_wanted(sk, family))
			continue;
		if (!refcount_inc_not_zero(&sk->sk_refcnt))
			continue;
		rcu_read_unlock();
		// It may have been freed and reused meanwhile.
		if (unlikely(!purge_wanted(sk, family))) {
			sock_gen_put(sk);
			goto restart;
		}
		return sk;
	}
	// A walk that ends on another chain's marker was carried across
	// chains: walk again.
	const bool moved = get_nulls_value(node) != slot;
	rcu_read_unlock();
	if (moved)
		goto restart;
	return nullptr;
}

} // namespace

extern "C" {

void inet_twsk_bind_unhash(struct inet_timewait_sock *tw, struct inet_hashinfo *hashinfo)
{
	struct inet_bind_bucket *tb = tw->tw_tb;
	if (!tb)
		return;
	__hlist_del(&tw->tw_bind_node);
	tw->tw_bind_node.pprev = nullptr;
	tw->tw_tb = nullptr;
	inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
	// Never the last reference: the caller or the timer holds one more.
	refcount_dec(&tw->tw_refcnt);
}

void inet_twsk_free(struct inet_timewait_sock *tw)
{
	const struct timewait_sock_ops *ops = tw->tw_prot ? tw->tw_prot->twsk_prot : nullptr;
	if (ops && ops->twsk_destructor)
		ops->twsk_destructor(tw_as_sk(tw));
	if (ops && ops->twsk_slab)
		kmem_cache_free(ops->twsk_slab, tw);
	else
		kfree(tw);
}

void inet_twsk_put(struct inet_timewait_sock *tw)
{
	if (refcount_dec_and_test(&tw->tw_refcnt))
		inet_twsk_free(tw);
}

void tw_timer_handler(struct timer_list *t)
{
	struct inet_timewait_sock *tw = from_timer(tw, t, tw_timer);
	__NET_INC_STATS(tw->tw_net, tw->tw_kill ? OVRIN_MIB_TIMEWAITKILLED : OVRIN_MIB_TIMEWAITED);
	inet_twsk_kill(tw);
}

struct inet_timewait_sock *inet_twsk_alloc(const struct sock *sk, struct inet_timewait_death_row *dr, const int state)
{
	if (atomic_read(&dr->tw_count) >= READ_ONCE(dr->sysctl_max_tw_buckets))
		return nullptr;
	const struct timewait_sock_ops *ops = sk->sk_prot_creator->twsk_prot;
	if (!ops)
		return nullptr;
	// Without its cache (a protocol never registered) from the heap.
	void *mem =
		ops->twsk_slab ? kmem_cache_alloc(ops->twsk_slab, GFP_ATOMIC) : kmalloc(ops->twsk_obj_size, GFP_ATOMIC);
	if (!mem)
		return nullptr;
	memset(mem, 0, ops->twsk_obj_size);
	auto *tw = static_cast<struct inet_timewait_sock *>(mem);
	const struct inet_sock *inet = inet_sk(sk);
	tw->tw_dr = dr;
	tw->tw_daddr = inet->inet_daddr;
	tw->tw_rcv_saddr = inet->inet_rcv_saddr;
	tw->tw_bound_dev_if = sk->sk_bound_dev_if;
	tw->tw_tos = inet->tos;
	tw->tw_num = inet->inet_num;
	tw->tw_state = TCP_TIME_WAIT;
	tw->tw_substate = u8(state);
	tw->tw_sport = inet->inet_sport;
	tw->tw_dport = inet->inet_dport;
	tw->tw_family = sk->sk_family;
	tw->tw_reuse = sk->sk_reuse;
	tw->tw_reuseport = sk->sk_reuseport;
	tw->tw_hash = sk->sk_hash;
	tw->tw_ipv6only = 0;
	tw->tw_transparent = inet->transparent;
	tw->tw_prot = sk->sk_prot_creator;
	atomic64_set(&tw->tw_cookie, atomic64_read(&sk->sk_cookie));
	tw->tw_net = sock_net(sk);
	timer_setup(&tw->tw_timer, tw_timer_handler, TIMER_PINNED);
	// Not visible yet: the hash dance makes it 3.
	refcount_set(&tw->tw_refcnt, 0);
	return tw;
}

void __inet_twsk_schedule(struct inet_timewait_sock *tw, int timeo, bool rearm)
{
	tw->tw_kill = timeo <= 4 * HZ;
	if (!rearm) {
		BUG_ON(mod_timer(&tw->tw_timer, jiffies + unsigned(timeo)));
		atomic_inc(&tw->tw_dr->tw_count);
	} else {
		mod_timer_pending(&tw->tw_timer, jiffies + unsigned(timeo));
	}
}

void inet_twsk_hashdance(struct inet_timewait_sock *tw, struct sock *sk, struct inet_hashinfo *hashinfo)
{
	const struct inet_sock *inet = inet_sk(sk);
	struct inet_bind_hashbucket *bhead =
		&hashinfo->bhash[inet_bhashfn(sock_net(sk), inet->inet_num, hashinfo->bhash_size)];
	{
		// The full socket stays among the bucket's owners until it is
		// destroyed.
		ovrin::spin_lock_guard lock(bhead->lock);
		tw->tw_tb = inet_csk(sk)->icsk_bind_hash;
		WARN_ON(!tw->tw_tb);
		if (tw->tw_tb)
			hlist_add_head(&tw->tw_bind_node, &tw->tw_tb->owners);
	}
	{
		ovrin::spin_lock_guard lock(*inet_ehash_lockp(hashinfo, sk->sk_hash));
		hlist_nulls_add_head_rcu(&tw->tw_node, &inet_ehash_bucket(hashinfo, sk->sk_hash)->chain);
		if (!hlist_nulls_unhashed(&sk->sk_nulls_node)) {
			hlist_nulls_del_init_rcu(&sk->sk_nulls_node);
			sock_prot_inuse_add(sock_net(sk), sk->sk_prot, -1);
		}
	}
	// The bind chain, the established chain and the timer.  Lookups can
	// take references only from here on.
	refcount_set(&tw->tw_refcnt, tw->tw_tb ? 3 : 2);
}

void inet_twsk_deschedule_put(struct inet_timewait_sock *tw)
{
	if (del_timer_sync(&tw->tw_timer))
		inet_twsk_kill(tw);
	inet_twsk_put(tw);
}

void inet_twsk_purge(struct inet_hashinfo *hashinfo, int family)
{
	for (unsigned int slot = 0; slot <= hashinfo->ehash_mask; slot++) {
		cond_resched();
		struct sock *sk;
		while ((sk = purge_victim(&hashinfo->ehash[slot], slot, family))) {
			local_bh_disable();
			if (sk->sk_state == TCP_TIME_WAIT) {
				inet_twsk_deschedule_put(inet_twsk(sk));
			} else {
				struct request_sock *req = reinterpret_cast<struct request_sock *>(sk);
				inet_csk_reqsk_queue_drop_and_put(req->rsk_listener, req);
			}
			local_bh_enable();
			cond_resched();
		}
	}
}

} // extern "C"
