// Notifications of zero-copy sends: each MSG_ZEROCOPY call of a socket
// gets the next id of its counter; a notification covers a run of such
// calls, lives in the control block of the small packet that reports it,
// holds the socket, and charges the pages it pins to the sender's locked
// memory.  When the last packet holding its pages lets go, the covered
// ids go onto the socket's error queue (merged into the tail report when
// they continue it), marked "copied" when the data was copied after all.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/net.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/resource.h>
#include <uapi/ovrin/socket.h>

namespace {

// A notification extends over this many bytes at most: a few segmentation
// batches.
constexpr u32 BYTE_LIMIT = 1U << 19;
constexpr u16 LEN_LIMIT = 0xffff - 1;

static_assert(sizeof(struct ubuf_info) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb),
	      "a notification lives in its packet's control block");

struct sk_buff *skb_from_uarg(struct ubuf_info *uarg)
{
	return container_of(uarg, struct sk_buff, cb);
}

void sock_ofree(struct sk_buff *skb)
{
	atomic_sub(int(skb->truesize), &skb->sk->sk_omem_alloc);
}

// A packet charged to the socket's option memory, within optmem_max.
struct sk_buff *sock_omalloc(struct sock *sk, unsigned long size, gfp_t priority)
{
	int max = READ_ONCE(sysctl_optmem_max);
	if (size > unsigned(max) || atomic_read(&sk->sk_omem_alloc) + int(SKB_TRUESIZE(size)) >= max)
		return nullptr;
	struct sk_buff *skb = alloc_skb(unsigned(size), priority);
	if (!skb)
		return nullptr;
	atomic_add(int(skb->truesize), &sk->sk_omem_alloc);
	skb->sk = sk;
	skb->destructor = sock_ofree;
	return skb;
}

// The tail report takes lo .. lo + len - 1 when it ends just before them
// and says the same of the copying.
bool notify_extend(struct sk_buff *tail, u32 lo, u16 len, u8 code)
{
	struct sock_exterr_skb *serr = SKB_EXT_ERR(tail);
	if (serr->ee.ee_origin != SO_EE_ORIGIN_ZEROCOPY || serr->ee.ee_code != code)
		return false;
	u32 old_lo = serr->ee.ee_info, old_hi = serr->ee.ee_data;
	if (u64(old_hi - old_lo) + 1 + len >= (1ULL << 32) || lo != old_hi + 1)
		return false;
	serr->ee.ee_data += len;
	return true;
}

} // namespace

extern "C" {

int mm_account_pinned_pages(struct mmpin *mmp, size_t size)
{
	if (!size || capable(CAP_IPC_LOCK))
		return 0;
	unsigned long num_pg = (size >> PAGE_SHIFT) + 2; // the parts at both ends
	unsigned long max_pg = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	struct user_struct *user = mmp->user ? mmp->user : current_cred()->user;
	long old_pg = atomic_long_read(&user->locked_vm);
	do {
		if (static_cast<unsigned long>(old_pg) + num_pg > max_pg)
			return -ENOBUFS;
	} while (!atomic_long_try_cmpxchg(&user->locked_vm, &old_pg, old_pg + long(num_pg)));
	if (!mmp->user) {
		mmp->user = get_uid(user);
		mmp->num_pg = unsigned(num_pg);
	} else {
		mmp->num_pg += unsigned(num_pg);
	}
	return 0;
}

void mm_unaccount_pinned_pages(struct mmpin *mmp)
{
	if (mmp->user) {
		atomic_long_sub(long(mmp->num_pg), &mmp->user->locked_vm);
		free_uid(mmp->user);
		mmp->user = nullptr;
	}
}

struct ubuf_info *sock_zerocopy_alloc(struct sock *sk, size_t size)
{
	struct sk_buff *skb = sock_omalloc(sk, 0, GFP_KERNEL);
	if (!skb)
		return nullptr;
	auto *uarg = reinterpret_cast<struct ubuf_info *>(skb->cb);
	memset(uarg, 0, sizeof *uarg);
	if (mm_account_pinned_pages(&uarg->mmp, size)) {
		kfree_skb(skb);
		return nullptr;
	}
	uarg->callback = sock_zerocopy_callback;
	uarg->id = u32(atomic_inc_return(&sk->sk_zckey)) - 1;
	uarg->len = 1;
	uarg->bytelen = u32(size);
	uarg->zerocopy = true;
	refcount_set(&uarg->refcnt, 1);
	sock_hold(sk);
	return uarg;
}

struct ubuf_info *sock_zerocopy_realloc(struct sock *sk, size_t size, struct ubuf_info *uarg)
{
	if (uarg) {
		// Only under the socket's lock (a stream's send, a corked
		// datagram): nothing else moves the counter meanwhile.
		if (WARN_ON_ONCE(!sock_owned_by_user(sk)))
			return nullptr;
		u64 bytelen = u64(uarg->bytelen) + size;
		if (uarg->len == LEN_LIMIT || bytelen > BYTE_LIMIT) {
			// A stream starts a new packet for a new notification; a
			// datagram cannot.
			if (sk->sk_type == SOCK_STREAM)
				return sock_zerocopy_alloc(sk, size);
			return nullptr;
		}
		u32 next = u32(atomic_read(&sk->sk_zckey));
		if (uarg->id + uarg->len == next) {
			if (mm_account_pinned_pages(&uarg->mmp, size))
				return nullptr;
			uarg->len++;
			uarg->bytelen = u32(bytelen);
			atomic_set(&sk->sk_zckey, int(next + 1));
			// A stream's call holds a reference of its own; a
			// datagram's buffers already hold theirs.
			if (sk->sk_type == SOCK_STREAM)
				refcount_inc(&uarg->refcnt);
			return uarg;
		}
	}
	return sock_zerocopy_alloc(sk, size);
}

void sock_zerocopy_callback(struct ubuf_info *uarg, bool success)
{
	struct sk_buff *skb = skb_from_uarg(uarg);
	struct sock *sk = skb->sk;
	mm_unaccount_pinned_pages(&uarg->mmp);
	// No call left to report (the only one was given up), or nobody to
	// report to.
	if (!uarg->len || sock_flag(sk, SOCK_DEAD)) {
		consume_skb(skb);
		sock_put(sk);
		return;
	}
	const u32 lo = uarg->id;
	const u16 len = uarg->len;
	const u8 code = success ? 0 : SO_EE_CODE_ZEROCOPY_COPIED;
	// The notification's record gives way to the report's.
	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	memset(serr, 0, sizeof *serr);
	serr->ee.ee_origin = SO_EE_ORIGIN_ZEROCOPY;
	serr->ee.ee_info = lo;
	serr->ee.ee_data = lo + len - 1;
	serr->ee.ee_code = code;
	struct sk_buff_head *q = &sk->sk_error_queue;
	{
		ovrin::spin_lock_irqsave_guard lock(q->lock);
		struct sk_buff *tail = skb_peek_tail(q);
		if (!tail || !notify_extend(tail, lo, len, code)) {
			__skb_queue_tail(q, skb);
			skb = nullptr;
		}
	}
	sk->sk_error_report(sk);
	if (skb)
		consume_skb(skb);
	sock_put(sk);
}

void sock_zerocopy_put(struct ubuf_info *uarg)
{
	if (uarg && refcount_dec_and_test(&uarg->refcnt))
		uarg->callback(uarg, uarg->zerocopy);
}

void sock_zerocopy_put_abort(struct ubuf_info *uarg, bool have_uref)
{
	if (!uarg)
		return;
	struct sock *sk = skb_from_uarg(uarg)->sk;
	atomic_dec(&sk->sk_zckey);
	uarg->len--;
	if (have_uref)
		sock_zerocopy_put(uarg);
}

} // extern "C"
