// Reuseport groups: sockets bound to one address share a group, grown by
// doubling; a packet or connection goes to the member the group's
// program names (a selection program, or a filter whose answer is an
// index) or to the one the flow hash picks.  A group lives until its
// last member leaves and a grace period passed.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/idr.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/string.h>

constinit DEFINE_SPINLOCK(reuseport_lock);

namespace {

constexpr u16 INIT_SOCKS = 128;

constinit DEFINE_IDA(reuseport_ida);

struct sock_reuseport *__reuseport_alloc(unsigned int max_socks)
{
	size_t size = sizeof(struct sock_reuseport) + sizeof(struct sock *) * max_socks;
	auto *reuse = static_cast<struct sock_reuseport *>(kzalloc(size, GFP_ATOMIC));
	if (!reuse)
		return nullptr;
	reuse->max_socks = u16(max_socks);
	return reuse;
}

void reuseport_free_rcu(struct rcu_head *head)
{
	struct sock_reuseport *reuse = container_of(head, struct sock_reuseport, rcu);
	sk_reuseport_prog_free(reuse->prog);
	ida_free(&reuseport_ida, reuse->reuseport_id);
	kfree(reuse);
}

// A group twice as large holding the same members (the old one goes
// after a grace period, its program moved over).
struct sock_reuseport *reuseport_grow(struct sock_reuseport *reuse)
{
	u32 more = 2 * u32(reuse->max_socks);
	if (reuse->max_socks == 0xffff)
		return nullptr;
	if (more > 0xffff)
		more = 0xffff;
	struct sock_reuseport *more_reuse = __reuseport_alloc(more);
	if (!more_reuse)
		return nullptr;
	more_reuse->num_socks = reuse->num_socks;
	more_reuse->prog = reuse->prog;
	more_reuse->reuseport_id = reuse->reuseport_id;
	more_reuse->bind_inany = reuse->bind_inany;
	more_reuse->has_conns = reuse->has_conns;
	memcpy(more_reuse->socks, reuse->socks, reuse->num_socks * sizeof(struct sock *));
	more_reuse->synq_overflow_ts = READ_ONCE(reuse->synq_overflow_ts);
	for (int i = 0; i < reuse->num_socks; ++i)
		WRITE_ONCE(reuse->socks[i]->sk_reuseport_cb, more_reuse);
	// The old group keeps nothing of its own to free but itself (its id
	// and program moved).
	reuse->prog = nullptr;
	kfree_rcu(reuse, rcu);
	return more_reuse;
}

// The index a classic or socket-filter program gives for the packet,
// seen from past its transport header.
struct sock *run_bpf_filter(struct sock_reuseport *reuse, u16 socks, struct bpf_prog *prog, struct sk_buff *skb,
			    int hdr_len)
{
	struct sk_buff *nskb = nullptr;
	if (skb_shared(skb)) {
		nskb = skb_clone(skb, GFP_ATOMIC);
		if (!nskb)
			return nullptr;
		skb = nskb;
	}
	if (!pskb_pull(skb, unsigned(hdr_len))) {
		kfree_skb(nskb);
		return nullptr;
	}
	// The program sees a zeroed scratch area; the holder's is kept.
	unsigned char saved[sizeof(qdisc_skb_cb(skb)->data)];
	memcpy(saved, qdisc_skb_cb(skb)->data, sizeof saved);
	memset(qdisc_skb_cb(skb)->data, 0, sizeof saved);
	u32 index = bpf_prog_run(prog, skb);
	memcpy(qdisc_skb_cb(skb)->data, saved, sizeof saved);
	__skb_push(skb, unsigned(hdr_len));
	consume_skb(nskb);
	if (index >= socks)
		return nullptr;
	return reuse->socks[index];
}

} // namespace

extern "C" {

int reuseport_alloc(struct sock *sk, bool bind_inany)
{
	ovrin::spin_lock_bh_guard lock(reuseport_lock);
	struct sock_reuseport *reuse = sk->sk_reuseport_cb;
	if (reuse) {
		// Binding to the wildcard again marks the group so.
		if (bind_inany)
			reuse->bind_inany = 1;
		return 0;
	}
	reuse = __reuseport_alloc(INIT_SOCKS);
	if (!reuse)
		return -ENOMEM;
	int id = ida_alloc(&reuseport_ida, GFP_ATOMIC);
	if (id < 0) {
		kfree(reuse);
		return id;
	}
	reuse->reuseport_id = unsigned(id);
	reuse->socks[0] = sk;
	reuse->num_socks = 1;
	reuse->bind_inany = bind_inany;
	WRITE_ONCE(sk->sk_reuseport_cb, reuse);
	return 0;
}

int reuseport_add_sock(struct sock *sk, struct sock *sk2, bool bind_inany)
{
	if (!sk2->sk_reuseport_cb) {
		int err = reuseport_alloc(sk2, bind_inany);
		if (err)
			return err;
	}
	struct sock_reuseport *old_reuse;
	{
		ovrin::spin_lock_bh_guard lock(reuseport_lock);
		struct sock_reuseport *reuse = sk2->sk_reuseport_cb;
		old_reuse = sk->sk_reuseport_cb;
		if (old_reuse && old_reuse->num_socks != 1)
			return -EBUSY;
		if (reuse->num_socks == reuse->max_socks) {
			reuse = reuseport_grow(reuse);
			if (!reuse)
				return -ENOMEM;
		}
		reuse->socks[reuse->num_socks] = sk;
		// The member is in place before readers may count it.
		barrier();
		reuse->num_socks++;
		WRITE_ONCE(sk->sk_reuseport_cb, reuse);
	}
	if (old_reuse)
		call_rcu(&old_reuse->rcu, reuseport_free_rcu);
	return 0;
}

void reuseport_detach_sock(struct sock *sk)
{
	ovrin::spin_lock_bh_guard lock(reuseport_lock);
	struct sock_reuseport *reuse = sk->sk_reuseport_cb;
	if (!reuse)
		return;
	bpf_sk_reuseport_detach(sk);
	WRITE_ONCE(sk->sk_reuseport_cb, nullptr);
	for (int i = 0; i < reuse->num_socks; i++) {
		if (reuse->socks[i] == sk) {
			reuse->socks[i] = reuse->socks[reuse->num_socks - 1];
			reuse->num_socks--;
			if (reuse->num_socks == 0)
				call_rcu(&reuse->rcu, reuseport_free_rcu);
			break;
		}
	}
}

struct sock *reuseport_select_sock(struct sock *sk, u32 hash, struct sk_buff *skb, int hdr_len)
{
	struct sock *sk2 = nullptr;
	rcu_read_lock();
	struct sock_reuseport *reuse = READ_ONCE(sk->sk_reuseport_cb);
	if (reuse) {
		struct bpf_prog *prog = READ_ONCE(reuse->prog);
		u16 socks = READ_ONCE(reuse->num_socks);
		if (likely(socks)) {
			barrier();
			if (prog && skb) {
				if (prog->type == BPF_PROG_TYPE_SK_REUSEPORT)
					sk2 = bpf_run_sk_reuseport(reuse, sk, prog, skb, hash);
				else
					sk2 = run_bpf_filter(reuse, socks, prog, skb, hdr_len);
			}
			if (!sk2)
				sk2 = reuse->socks[u32((u64(hash) * socks) >> 32)];
		}
	}
	rcu_read_unlock();
	return sk2;
}

int reuseport_attach_prog(struct sock *sk, struct bpf_prog *prog)
{
	if (sk_unhashed(sk) && sk->sk_reuseport) {
		int err = reuseport_alloc(sk, false);
		if (err)
			return err;
	} else if (!READ_ONCE(sk->sk_reuseport_cb)) {
		// A bound socket without a group is not a reuseport socket.
		return -EINVAL;
	}
	struct bpf_prog *old_prog;
	{
		ovrin::spin_lock_bh_guard lock(reuseport_lock);
		struct sock_reuseport *reuse = sk->sk_reuseport_cb;
		old_prog = reuse->prog;
		WRITE_ONCE(reuse->prog, prog);
	}
	sk_reuseport_prog_free(old_prog);
	return 0;
}

int reuseport_detach_prog(struct sock *sk)
{
	if (!READ_ONCE(sk->sk_reuseport_cb))
		return sk->sk_reuseport ? -ENOENT : -EINVAL;
	struct bpf_prog *old_prog;
	{
		ovrin::spin_lock_bh_guard lock(reuseport_lock);
		struct sock_reuseport *reuse = sk->sk_reuseport_cb;
		old_prog = reuse->prog;
		WRITE_ONCE(reuse->prog, nullptr);
	}
	if (!old_prog)
		return -ENOENT;
	sk_reuseport_prog_free(old_prog);
	return 0;
}

bool reuseport_has_conns(struct sock *sk, bool set)
{
	bool ret = false;
	rcu_read_lock();
	struct sock_reuseport *reuse = READ_ONCE(sk->sk_reuseport_cb);
	if (reuse) {
		if (set)
			reuse->has_conns = 1;
		ret = reuse->has_conns;
	}
	rcu_read_unlock();
	return ret;
}

} // extern "C"
