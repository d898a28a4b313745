// The walks of the inet tables for socket diagnostics, each a dump
// resumed where the last step stopped and a search for the one socket a
// request names: a connection table (TCP's: the namespace's listeners,
// then its connections, TIME-WAIT and request sockets), where a chain's
// lock is held only to take references on a batch of its sockets (their
// records are made without it, since reading a connection's
// information takes the socket's lock); and a table of plain chains
// (UDP's, the raw and ping sockets'), whose records are made under the
// chain's lock.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/inet_diag.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/interrupt.h>
#include <ovrin/list_nulls.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/spinlock.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/socket.h>

namespace {

// Sockets referenced at once under a chain's lock.
constexpr int BATCH = 16;

// The dump's place (the callback's arguments): the table (listeners,
// then connections), the chain, the wanted sockets of the chain done.
enum { ARG_PHASE, ARG_CHAIN, ARG_DONE };

struct chain {
	struct hlist_nulls_head *head;
	spinlock_t *lock;
};

struct chain chain_at(struct inet_hashinfo *hashinfo, long phase, unsigned int i)
{
	if (phase == 0)
		return {&hashinfo->listening_hash[i].nulls_head, &hashinfo->listening_hash[i].lock};
	return {&hashinfo->ehash[i].chain, inet_ehash_lockp(hashinfo, i)};
}

unsigned int chains(const struct inet_hashinfo *hashinfo, long phase)
{
	return phase == 0 ? INET_LHTABLE_SIZE : hashinfo->ehash_mask + 1;
}

// The states the request asks for: a request socket counts as SYN-RECV.
u32 wanted_states(const struct inet_diag_req_v2 *r)
{
	u32 states = r->idiag_states;
	if (states & TCPF_SYN_RECV)
		states |= TCPF_NEW_SYN_RECV;
	return states;
}

bool wanted(const struct sock *sk, const struct net *net, const struct inet_diag_req_v2 *r, u32 states)
{
	if (!net_eq(sock_net(sk), net) || !(states & (1u << sk->sk_state)))
		return false;
	if (r->sdiag_family != AF_UNSPEC && sk->sk_family != r->sdiag_family)
		return false;
	if (r->id.idiag_sport && r->id.idiag_sport != inet_diag_sport(sk))
		return false;
	return !r->id.idiag_dport || r->id.idiag_dport == sk->sk_dport;
}

struct hlist_head *plain_head(const struct inet_diag_chains *t, unsigned int i)
{
	return reinterpret_cast<struct hlist_head *>(reinterpret_cast<char *>(t->heads) + i * t->head_stride);
}

spinlock_t *plain_lock(const struct inet_diag_chains *t, unsigned int i)
{
	return reinterpret_cast<spinlock_t *>(reinterpret_cast<char *>(t->locks) + i * t->lock_stride);
}

// References the wanted sockets of a chain from the first-th on, at most
// BATCH of them: how many; *next is the position after the last one
// looked at, *more whether wanted sockets are left past it.
int take_batch(struct chain c, const struct net *net, const struct inet_diag_req_v2 *r, u32 states, long first,
	       struct sock **batch, long *pos, long *next, bool *more)
{
	int n = 0;
	long at = 0;
	*more = false;
	ovrin::spin_lock_bh_guard lock(*c.lock);
	struct hlist_nulls_node *node;
	struct sock *sk;
	hlist_nulls_for_each_entry(sk, node, c.head, sk_nulls_node) {
		if (!wanted(sk, net, r, states))
			continue;
		if (at >= first) {
			if (n == BATCH) {
				*more = true;
				break;
			}
			if (refcount_inc_not_zero(&sk->sk_refcnt)) {
				batch[n] = sk;
				pos[n++] = at;
			}
		}
		at++;
	}
	*next = at;
	return n;
}

} // namespace

extern "C" {

void inet_diag_dump_icsk(struct inet_hashinfo *hashinfo, struct sk_buff *skb, struct netlink_callback *cb,
			 const struct inet_diag_req_v2 *r)
{
	const struct net *net = sock_net(skb->sk);
	const struct nlattr *bc = inet_diag_data(cb)->req_nlas[INET_DIAG_REQ_BYTECODE];
	const u32 states = wanted_states(r);
	for (; cb->args[ARG_PHASE] < 2; cb->args[ARG_PHASE]++, cb->args[ARG_CHAIN] = 0) {
		const long phase = cb->args[ARG_PHASE];
		// Listeners have no peer.
		if (phase == 0 && (!(states & TCPF_LISTEN) || r->id.idiag_dport))
			continue;
		for (; cb->args[ARG_CHAIN] < long(chains(hashinfo, phase));
		     cb->args[ARG_CHAIN]++, cb->args[ARG_DONE] = 0) {
			const struct chain c = chain_at(hashinfo, phase, unsigned(cb->args[ARG_CHAIN]));
			if (hlist_nulls_empty(c.head))
				continue;
			bool more = true;
			while (more) {
				struct sock *batch[BATCH];
				long pos[BATCH], next;
				const int n =
					take_batch(c, net, r, states, cb->args[ARG_DONE], batch, pos, &next, &more);
				int err = 0;
				for (int i = 0; i < n; i++) {
					if (!err && inet_diag_bc_sk(bc, batch[i]) &&
					    inet_diag_fill_any(batch[i], skb, cb, r, NLM_F_MULTI)) {
						err = -EMSGSIZE;
						cb->args[ARG_DONE] = pos[i];
					}
					sock_gen_put(batch[i]);
				}
				if (err)
					return;
				cb->args[ARG_DONE] = next;
			}
		}
	}
}
EXPORT_SYMBOL_GPL(inet_diag_dump_icsk);

struct sock *inet_diag_find_icsk(struct inet_hashinfo *hashinfo, struct net *net, const struct inet_diag_req_v2 *r)
{
	for (long phase = 0; phase < 2; phase++) {
		for (unsigned int i = 0; i < chains(hashinfo, phase); i++) {
			const struct chain c = chain_at(hashinfo, phase, i);
			if (hlist_nulls_empty(c.head))
				continue;
			ovrin::spin_lock_bh_guard lock(*c.lock);
			struct hlist_nulls_node *node;
			struct sock *sk;
			hlist_nulls_for_each_entry(sk, node, c.head, sk_nulls_node) {
				if (net_eq(sock_net(sk), net) && inet_diag_id_match(sk, r) &&
				    refcount_inc_not_zero(&sk->sk_refcnt))
					return sk;
			}
		}
	}
	return static_cast<struct sock *>(ERR_PTR(-ENOENT));
}
EXPORT_SYMBOL_GPL(inet_diag_find_icsk);

void inet_diag_dump_chains(const struct inet_diag_chains *t, struct sk_buff *skb, struct netlink_callback *cb,
			   const struct inet_diag_req_v2 *r)
{
	const struct net *net = sock_net(skb->sk);
	const struct nlattr *bc = inet_diag_data(cb)->req_nlas[INET_DIAG_REQ_BYTECODE];
	// The place: the chain, and the wanted sockets of it done.
	for (; cb->args[0] < long(t->n); cb->args[0]++, cb->args[1] = 0) {
		struct hlist_head *head = plain_head(t, unsigned(cb->args[0]));
		if (hlist_empty(head))
			continue;
		ovrin::spin_lock_bh_guard lock(*plain_lock(t, unsigned(cb->args[0])));
		long at = 0;
		struct sock *sk;
		hlist_for_each_entry(sk, head, sk_node) {
			if (!wanted(sk, net, r, r->idiag_states) || (t->match && !t->match(sk, r)))
				continue;
			if (at++ < cb->args[1])
				continue;
			if (inet_diag_bc_sk(bc, sk) && inet_diag_fill_any(sk, skb, cb, r, NLM_F_MULTI)) {
				cb->args[1] = at - 1;
				return;
			}
		}
	}
}
EXPORT_SYMBOL_GPL(inet_diag_dump_chains);

struct sock *inet_diag_find_chains(const struct inet_diag_chains *t, struct net *net, const struct inet_diag_req_v2 *r)
{
	for (unsigned int i = 0; i < t->n; i++) {
		struct hlist_head *head = plain_head(t, i);
		ovrin::spin_lock_bh_guard lock(*plain_lock(t, i));
		struct sock *sk;
		hlist_for_each_entry(sk, head, sk_node) {
			if (net_eq(sock_net(sk), net) && inet_diag_id_match(sk, r) && (!t->match || t->match(sk, r)) &&
			    refcount_inc_not_zero(&sk->sk_refcnt))
				return sk;
		}
	}
	return static_cast<struct sock *>(ERR_PTR(-ENOENT));
}
EXPORT_SYMBOL_GPL(inet_diag_find_chains);

} // extern "C"
