// Reuseport groups: sockets bound to one address among which packets and
// connections are spread, by the group's program or by a hash.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct bpf_prog;
struct sk_buff;
struct sock;

struct sock_reuseport {
	struct rcu_head rcu;
	u16 max_socks;
	u16 num_socks;
	unsigned int synq_overflow_ts;
	// Unique while the group lives (programs compare it).
	unsigned int reuseport_id;
	unsigned int bind_inany : 1;
	unsigned int has_conns : 1;
	struct bpf_prog *prog;
	struct sock *socks[];
};

__BEGIN_DECLS
// Serialises every change of every group (and of the reuseport arrays'
// slots); taken with bottom halves off.
extern spinlock_t reuseport_lock;
// Makes a group of sk alone (with bind_inany, marks an existing one):
// 0, -ENOMEM or -ENOSPC.
int reuseport_alloc(struct sock *sk, bool bind_inany);
// sk joins sk2's group (made when sk2 has none): 0, -EBUSY when sk is in
// a group of others, -ENOMEM.
int reuseport_add_sock(struct sock *sk, struct sock *sk2, bool bind_inany);
void reuseport_detach_sock(struct sock *sk);
// A member chosen by the group's program (on skb, past hdr_len bytes of
// header) or by hash; null without a group; an error pointer when a
// selection program refused the packet.
struct sock *reuseport_select_sock(struct sock *sk, u32 hash, struct sk_buff *skb, int hdr_len);
// The group's program (a group is made for an unhashed sk with
// SO_REUSEPORT): 0, -EINVAL (no group) or -ENOMEM; the old program is
// freed.
int reuseport_attach_prog(struct sock *sk, struct bpf_prog *prog);
// 0, -ENOENT (no program, or a reuseport socket without a group) or
// -EINVAL.
int reuseport_detach_prog(struct sock *sk);
// Whether a member is connected; with set, marks it so.
bool reuseport_has_conns(struct sock *sk, bool set);
__END_DECLS

inline bool reuseport_has_conns_set(struct sock *sk)
{
	return reuseport_has_conns(sk, true);
}
