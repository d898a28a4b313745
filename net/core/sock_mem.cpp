// A socket's memory: charges in whole pages to its protocol's pool with
// the pool's three limits (pressure entered above the second, only
// minimum shares above the third), the send and receive space packets
// hold through their owner, option memory within optmem_max, send
// buffers that wait for room, and the page fragment streams fill.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fcntl.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>

namespace {

void sk_enter_memory_pressure(struct sock *sk)
{
	if (sk->sk_prot->enter_memory_pressure)
		sk->sk_prot->enter_memory_pressure(sk);
	else if (sk->sk_prot->memory_pressure)
		WRITE_ONCE(*sk->sk_prot->memory_pressure, 1);
}

void sk_leave_memory_pressure(struct sock *sk)
{
	if (sk->sk_prot->leave_memory_pressure) {
		sk->sk_prot->leave_memory_pressure(sk);
	} else {
		unsigned long *memory_pressure = sk->sk_prot->memory_pressure;
		if (memory_pressure && READ_ONCE(*memory_pressure))
			WRITE_ONCE(*memory_pressure, 0);
	}
}

// The share every socket is granted whatever the pool holds: the first
// of the protocol's buffer triple, from the namespace when it keeps it.
int sk_get_rmem0(const struct sock *sk, const struct proto *proto)
{
	if (proto->sysctl_rmem_offset)
		return *reinterpret_cast<const int *>(reinterpret_cast<const char *>(sock_net(sk)) +
						      proto->sysctl_rmem_offset);
	return proto->sysctl_rmem ? proto->sysctl_rmem[0] : 0;
}

int sk_get_wmem0(const struct sock *sk, const struct proto *proto)
{
	if (proto->sysctl_wmem_offset)
		return *reinterpret_cast<const int *>(reinterpret_cast<const char *>(sock_net(sk)) +
						      proto->sysctl_wmem_offset);
	return proto->sysctl_wmem ? proto->sysctl_wmem[0] : 0;
}

long sock_wait_for_wmem(struct sock *sk, long timeo)
{
	DEFINE_WAIT(wait);
	sk_clear_bit(SOCKWQ_ASYNC_NOSPACE, sk);
	for (;;) {
		if (!timeo)
			break;
		if (signal_pending(current))
			break;
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		if (int(refcount_read(&sk->sk_wmem_alloc)) < READ_ONCE(sk->sk_sndbuf))
			break;
		if (sk->sk_shutdown & SEND_SHUTDOWN)
			break;
		if (sk->sk_err)
			break;
		timeo = schedule_timeout(timeo);
	}
	finish_wait(sk_sleep(sk), &wait);
	return timeo;
}

} // namespace

extern "C" {

int __sk_mem_raise_allocated(struct sock *sk, int size, int amt, int kind)
{
	struct proto *prot = sk->sk_prot;
	long allocated = atomic_long_add_return(amt, prot->memory_allocated);

	if (allocated <= sk_prot_mem_limits(sk, 0)) {
		sk_leave_memory_pressure(sk);
		return 1;
	}
	if (allocated > sk_prot_mem_limits(sk, 1))
		sk_enter_memory_pressure(sk);
	if (allocated <= sk_prot_mem_limits(sk, 2))
		return 1;

	// Over the hard limit: only what every socket is guaranteed.
	if (kind == SK_MEM_RECV) {
		if (atomic_read(&sk->sk_rmem_alloc) < sk_get_rmem0(sk, prot))
			return 1;
	} else {
		int wmem0 = sk_get_wmem0(sk, prot);
		if (sk->sk_type == SOCK_STREAM) {
			if (READ_ONCE(sk->sk_wmem_queued) < wmem0)
				return 1;
		} else if (int(refcount_read(&sk->sk_wmem_alloc)) < wmem0) {
			return 1;
		}
	}
	if (kind == SK_MEM_SEND && sk->sk_type == SOCK_STREAM) {
		// A stream sender gives up its large buffer first; it may go on
		// while its queue still fits the smaller one.
		sk_stream_moderate_sndbuf(sk);
		if (READ_ONCE(sk->sk_wmem_queued) < READ_ONCE(sk->sk_sndbuf))
			return 1;
	}
	atomic_long_sub(amt, prot->memory_allocated);
	return 0;
}

int __sk_mem_schedule(struct sock *sk, int size, int kind)
{
	int amt = sk_mem_pages(size);
	sk->sk_forward_alloc += amt << SK_MEM_QUANTUM_SHIFT;
	if (!__sk_mem_raise_allocated(sk, size, amt, kind)) {
		sk->sk_forward_alloc -= amt << SK_MEM_QUANTUM_SHIFT;
		return 0;
	}
	return 1;
}

void __sk_mem_reduce_allocated(struct sock *sk, int amount)
{
	atomic_long_sub(amount, sk->sk_prot->memory_allocated);
	if (sk_under_memory_pressure(sk) && sk_memory_allocated(sk) < sk_prot_mem_limits(sk, 0))
		sk_leave_memory_pressure(sk);
}

void __sk_mem_reclaim(struct sock *sk, int amount)
{
	amount >>= SK_MEM_QUANTUM_SHIFT;
	sk->sk_forward_alloc -= amount << SK_MEM_QUANTUM_SHIFT;
	__sk_mem_reduce_allocated(sk, amount);
}

void skb_set_owner_w(struct sk_buff *skb, struct sock *sk)
{
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_wfree;
	refcount_add(int(skb->truesize), &sk->sk_wmem_alloc);
}

void sock_wfree(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	unsigned int len = skb->truesize;
	if (!sock_flag(sk, SOCK_USE_WRITE_QUEUE)) {
		// Keep one unit until the callback ran, so the socket cannot
		// go under it.
		WARN_ON_ONCE(refcount_sub_and_test(int(len) - 1, &sk->sk_wmem_alloc));
		sk->sk_write_space(sk);
		len = 1;
	}
	if (refcount_sub_and_test(int(len), &sk->sk_wmem_alloc))
		__sk_free(sk);
}

void __sock_wfree(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	if (refcount_sub_and_test(int(skb->truesize), &sk->sk_wmem_alloc))
		__sk_free(sk);
}

void sock_rfree(struct sk_buff *skb)
{
	struct sock *sk = skb->sk;
	unsigned int len = skb->truesize;
	atomic_sub(int(len), &sk->sk_rmem_alloc);
	sk_mem_uncharge(sk, int(len));
}

struct sk_buff *sock_wmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority)
{
	if (force || int(refcount_read(&sk->sk_wmem_alloc)) < 2 * READ_ONCE(sk->sk_sndbuf)) {
		struct sk_buff *skb = alloc_skb(unsigned(size), priority);
		if (skb) {
			skb_set_owner_w(skb, sk);
			return skb;
		}
	}
	return nullptr;
}

void *sock_kmalloc(struct sock *sk, int size, gfp_t priority)
{
	int max = READ_ONCE(sysctl_optmem_max);
	if (unsigned(size) <= unsigned(max) && atomic_read(&sk->sk_omem_alloc) + size < max) {
		// Charged first, so that a racing allocation sees it.
		atomic_add(size, &sk->sk_omem_alloc);
		void *mem = kmalloc(size_t(size), priority);
		if (mem)
			return mem;
		atomic_sub(size, &sk->sk_omem_alloc);
	}
	return nullptr;
}

void sock_kfree_s(struct sock *sk, void *mem, int size)
{
	if (WARN_ON_ONCE(!mem))
		return;
	kfree(mem);
	atomic_sub(size, &sk->sk_omem_alloc);
}

void sock_kzfree_s(struct sock *sk, void *mem, int size)
{
	if (WARN_ON_ONCE(!mem))
		return;
	memzero_explicit(mem, size_t(size));
	kfree(mem);
	atomic_sub(size, &sk->sk_omem_alloc);
}

struct sk_buff *sock_alloc_send_pskb(struct sock *sk, unsigned long header_len, unsigned long data_len, int noblock,
				     int *errcode, int max_page_order)
{
	long timeo = sock_sndtimeo(sk, noblock);
	int err;
	for (;;) {
		err = sock_error(sk);
		if (err != 0)
			goto failure;
		err = -EPIPE;
		if (sk->sk_shutdown & SEND_SHUTDOWN)
			goto failure;
		if (sk_wmem_alloc_get(sk) < READ_ONCE(sk->sk_sndbuf))
			break;
		sk_set_bit(SOCKWQ_ASYNC_NOSPACE, sk);
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
		err = -EAGAIN;
		if (!timeo)
			goto failure;
		if (signal_pending(current)) {
			err = sock_intr_errno(timeo);
			goto failure;
		}
		timeo = sock_wait_for_wmem(sk, timeo);
	}
	{
		struct sk_buff *skb =
			alloc_skb_with_frags(header_len, data_len, max_page_order, errcode, sk->sk_allocation);
		if (skb)
			skb_set_owner_w(skb, sk);
		return skb;
	}
failure:
	*errcode = err;
	return nullptr;
}

struct sk_buff *sock_alloc_send_skb(struct sock *sk, unsigned long size, int noblock, int *errcode)
{
	return sock_alloc_send_pskb(sk, size, 0, noblock, errcode, 0);
}
EXPORT_SYMBOL_GPL(sock_alloc_send_skb);

// A fresh fragment is a block of 32 KiB when one is free at once: a
// stream's sends then fill their packets in an eighth as many pieces,
// each of which costs an allocation, a user copy of its own and a slot
// of the packet; a single page otherwise.
constexpr unsigned int FRAG_BLOCK_ORDER = 3;
static_assert((PAGE_SIZE << FRAG_BLOCK_ORDER) <= 0xffff, "page_frag holds 16-bit offsets and sizes");

bool skb_page_frag_refill(unsigned int sz, struct page_frag *pfrag, gfp_t gfp)
{
	if (pfrag->page) {
		// Nobody else holds the page: all of it is ours again.
		if (page_ref_count(pfrag->page) == 1) {
			pfrag->offset = 0;
			return true;
		}
		if (unsigned(pfrag->offset) + sz <= pfrag->size)
			return true;
		put_page(pfrag->page);
	}
	pfrag->offset = 0;
	// No reclaim for the block: a page does as well when none is free.
	pfrag->page = alloc_pages((gfp & ~__GFP_DIRECT_RECLAIM) | __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY,
				  FRAG_BLOCK_ORDER);
	if (likely(pfrag->page)) {
		pfrag->size = u16(PAGE_SIZE << FRAG_BLOCK_ORDER);
		return true;
	}
	pfrag->page = alloc_page(gfp);
	if (likely(pfrag->page)) {
		pfrag->size = PAGE_SIZE;
		return true;
	}
	return false;
}

bool sk_page_frag_refill(struct sock *sk, struct page_frag *pfrag)
{
	if (likely(skb_page_frag_refill(32U, pfrag, sk->sk_allocation)))
		return true;
	sk_enter_memory_pressure(sk);
	sk_stream_moderate_sndbuf(sk);
	return false;
}

} // extern "C"
