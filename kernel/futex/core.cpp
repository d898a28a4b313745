// Futexes: keys that name the same word in every space that maps it, the
// table of waiters by key, and the plain operations (wait, wake, wake-op,
// requeue) with the call's entry.
//
// One CPU, no preemption: a bucket's chain changes only from process
// context in stretches that do not sleep, so the bucket lock keeps nothing
// out but is taken for form; the read-check-queue of a wait and the
// read-modify-write of a user word happen with page faults disabled and
// nothing else can run in between.  What may sleep (faulting a page in, a
// plain user read) happens with no bucket held, and the operation starts
// over.
#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/freezer.h>
#include <ovrin/fs.h>
#include <ovrin/futex.h>
#include <ovrin/init.h>
#include <ovrin/jhash.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>

#include "futex.h"

extern "C" {
constinit struct futex_hash_bucket *futex_queues = nullptr;
}

namespace {

// Hands out inode numbers for file-backed keys; never reused.
constinit u64 last_inode_sequence = 0;

u64 get_inode_sequence_number(struct inode *inode)
{
	u64 old = READ_ONCE(inode->i_sequence);
	if (old)
		return old;
	ovrin::irq_save_guard irqs;
	// Installed once: another task may have given the inode one first.
	if (inode->i_sequence)
		return inode->i_sequence;
	u64 seq = ++last_inode_sequence;
	if (WARN_ON_ONCE(!seq))
		seq = ++last_inode_sequence;
	inode->i_sequence = seq;
	return seq;
}

// The sleep of a waiter: the freezer need not wait for it.
void freezable_schedule(void)
{
	freezer_do_not_count();
	schedule();
	freezer_count();
}

struct wake_op {
	unsigned int op;
	unsigned int cmp;
	int oparg;
	int cmparg;
};

DEFINE_RATELIMIT_STATE(shift_ratelimit, 5 * HZ, 10);

struct wake_op decode_wake_op(unsigned int encoded_op)
{
	struct wake_op w;
	w.op = (encoded_op >> 28) & 7;
	w.cmp = (encoded_op >> 24) & 15;
	w.oparg = sign_extend32((encoded_op << 8) >> 20, 11);
	w.cmparg = sign_extend32(encoded_op & 0xfff, 11);
	if (encoded_op & 0x80000000U) {
		if (w.oparg < 0 || w.oparg > 31) {
			if (__ratelimit(&shift_ratelimit)) {
				char comm[16];
				pr_info("futex_wake_op: %s tries to shift op by %d; fix this program\n",
					__get_task_comm(comm, sizeof comm, current), w.oparg);
			}
			w.oparg &= 31;
		}
		w.oparg = 1 << w.oparg;
	}
	return w;
}

void double_lock_hb(struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2)
{
	spin_lock(&hb1->lock);
	if (hb1 != hb2)
		spin_lock(&hb2->lock);
}

void double_unlock_hb(struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2)
{
	if (hb1 != hb2)
		spin_unlock(&hb2->lock);
	spin_unlock(&hb1->lock);
}

// Moves a waiter to another key and, when that hashes elsewhere, to its
// bucket.
void requeue_futex(struct futex_q *q, struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2,
		   union futex_key *key2)
{
	if (hb1 != hb2) {
		plist_del(&q->list, &hb1->chain);
		plist_add(&q->list, &hb2->chain);
		q->lock_ptr = &hb2->lock;
	}
	q->key = *key2;
}

// The top waiter of the first word took the second for itself: it is
// moved and woken, and finds its key changed and no rt_mutex waiter left.
void requeue_pi_wake_futex(struct futex_q *q, union futex_key *key, struct futex_hash_bucket *hb)
{
	q->key = *key;
	__unqueue_futex(q);
	WARN_ON(!q->rt_waiter);
	q->rt_waiter = nullptr;
	q->lock_ptr = &hb->lock;
	wake_up_state(q->task, TASK_NORMAL);
}

// For the top waiter of the first word: takes the second word for it if
// it is free (its thread id, which counts as one task), or 0 when it is
// not, or an error.
int futex_proxy_trylock_atomic(user_ptr<u32> pifutex, struct futex_hash_bucket *hb1, struct futex_hash_bucket *hb2,
			       union futex_key *key1, union futex_key *key2, struct futex_pi_state **ps,
			       struct task_struct **exiting, int set_waiters)
{
	u32 curval;
	if (get_futex_value_locked(&curval, pifutex))
		return -EFAULT;
	struct futex_q *top = futex_top_waiter(hb1, key1);
	if (!top)
		return 0;
	if (!match_futex(top->requeue_pi_key, key2))
		return -EINVAL;
	int vpid = task_pid_vnr(top->task);
	int ret = futex_lock_pi_atomic(pifutex, hb2, key2, ps, top->task, exiting, set_waiters);
	if (ret == 1) {
		requeue_pi_wake_futex(top, key2, hb2);
		return vpid;
	}
	return ret;
}

// The PI state of the second word for its owner: a waiter's, or a new one.
int lookup_pi_state(user_ptr<u32> uaddr, u32 uval, struct futex_hash_bucket *hb, union futex_key *key,
		    struct futex_pi_state **ps, struct task_struct **exiting)
{
	struct futex_q *top = futex_top_waiter(hb, key);
	if (top)
		return attach_to_pi_state(uaddr, uval, top->pi_state, ps);
	return attach_to_pi_owner(uaddr, uval, key, ps, exiting);
}

// The word's key and bucket, held, when the word still holds val.
__always_inline int wait_setup(user_ptr<u32> uaddr, u32 val, unsigned int flags, struct futex_q *q,
			       struct futex_hash_bucket **hb)
{
	for (;;) {
		int ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &q->key, FUTEX_READ);
		if (unlikely(ret))
			return ret;
		// A word already changed needs neither the bucket nor its lock:
		// the value differed during the call, which is all -EAGAIN says.
		// (A fault here is left to the locked read below.)
		u32 early;
		if (!get_user(early, uaddr) && early != val)
			return -EAGAIN;
		for (;;) {
			*hb = hash_futex(&q->key);
			q->lock_ptr = &(*hb)->lock;
			spin_lock(&(*hb)->lock);
			u32 uval;
			if (likely(!get_futex_value_locked(&uval, uaddr))) {
				if (uval != val) {
					spin_unlock(&(*hb)->lock);
					return -EAGAIN;
				}
				// Returns with the bucket held; queueing drops it.
				return 0;
			}
			spin_unlock(&(*hb)->lock);
			if (get_user(uval, uaddr))
				return -EFAULT;
			if (flags & FLAGS_SHARED)
				break;
		}
	}
}

long futex_wait_restart(struct restart_block *restart)
{
	user_ptr<u32> uaddr = restart->futex.uaddr;
	ktime_t t, *tp = nullptr;
	if (restart->futex.flags & FLAGS_HAS_TIMEOUT) {
		t = ktime_t(restart->futex.time);
		tp = &t;
	}
	restart->fn = do_no_restart_syscall;
	return futex_wait(uaddr, restart->futex.flags, restart->futex.val, tp, restart->futex.bitset);
}

bool futex_cmd_has_timeout(int cmd)
{
	return cmd == FUTEX_WAIT || cmd == FUTEX_LOCK_PI || cmd == FUTEX_WAIT_BITSET || cmd == FUTEX_WAIT_REQUEUE_PI;
}

// The timeout of a call as an absolute time; a relative wait's is taken
// from now on the monotonic clock.
int futex_init_timeout(int cmd, int op, struct timespec64 *ts, ktime_t *t)
{
	if (ts->tv_sec < 0 || u32(ts->tv_nsec) > 999999999U)
		return -EINVAL;
	*t = timespec64_to_ktime(*ts);
	if (cmd == FUTEX_WAIT)
		*t = ktime_add_safe(ktime_get(), *t);
	(void)op;
	return 0;
}

long futex_call(user_ptr<u32> uaddr, int op, u32 val, unsigned long utime, bool has_time, struct timespec64 *ts,
		user_ptr<u32> uaddr2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	ktime_t t, *tp = nullptr;
	u32 val2 = 0;
	if (has_time && futex_cmd_has_timeout(cmd)) {
		int err = futex_init_timeout(cmd, op, ts, &t);
		if (err)
			return err;
		tp = &t;
	}
	if (cmd == FUTEX_REQUEUE || cmd == FUTEX_CMP_REQUEUE || cmd == FUTEX_CMP_REQUEUE_PI || cmd == FUTEX_WAKE_OP)
		val2 = u32(utime);
	return do_futex(uaddr, op, val, tp, uaddr2, val2, val3);
}

} // namespace

extern "C" {

int get_shared_futex_key(unsigned long address, struct mm_struct *mm, union futex_key *key, enum futex_access rw)
{
	for (;;) {
		struct page *page;
		bool ro = false;
		int err = get_user_pages_fast(address, 1, GUP_WRITE, &page);
		if (err == -EFAULT && rw == FUTEX_READ) {
			err = get_user_pages_fast(address, 1, 0, &page);
			ro = true;
		}
		if (err < 0)
			return err;
		if (err == 0)
			return -EFAULT;
		struct page *tail = page;
		page = compound_head(page);
		struct address_space *mapping = READ_ONCE(page->mapping);
		if (unlikely(!mapping)) {
			// Truncated, or moved to the swap cache meanwhile: a page
			// that gained a home is looked up again.
			lock_page(page);
			bool moved = PageSwapCache(page) || page->mapping;
			unlock_page(page);
			put_page(page);
			if (moved)
				continue;
			return -EFAULT;
		}
		if (reinterpret_cast<unsigned long>(mapping) & PAGE_MAPPING_ANON) {
			put_page(page);
			if (ro)
				return -EFAULT;
			key->both.offset |= FUT_OFF_MMSHARED;
			key->private_.__tmp = 0;
			key->private_.mm = mm;
			key->private_.address = address;
			return 0;
		}
		struct inode *inode = READ_ONCE(mapping->host);
		if (READ_ONCE(page->mapping) != mapping || !inode) {
			put_page(page);
			continue;
		}
		key->both.offset |= FUT_OFF_INODE;
		key->shared.i_seq = get_inode_sequence_number(inode);
		key->shared.pgoff = page->index + static_cast<unsigned long>(tail - page);
		put_page(page);
		return 0;
	}
}

int futex_cmpxchg_value_locked(u32 *curval, user_ptr<u32> uaddr, u32 uval, u32 newval)
{
	pagefault_disable();
	u32 found;
	int ret = get_user(found, uaddr);
	if (!ret && found == uval)
		ret = put_user(newval, uaddr);
	pagefault_enable();
	if (ret)
		return -EFAULT;
	*curval = found;
	return 0;
}

int fault_in_user_writeable(user_ptr<u32> uaddr)
{
	struct mm_struct *mm = current->mm;
	mmap_read_lock(mm);
	int ret = fixup_user_fault(mm, uaddr.addr(), FAULT_WRITE, nullptr);
	mmap_read_unlock(mm);
	return ret < 0 ? ret : 0;
}

int futex_atomic_op_inuser(unsigned int encoded_op, int *oval, user_ptr<u32> uaddr)
{
	struct wake_op w = decode_wake_op(encoded_op);
	if (!access_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	pagefault_disable();
	int old;
	int ret = get_user(old, uaddr.cast<int>());
	if (!ret) {
		int nv;
		switch (w.op) {
		case 0: // set
			nv = w.oparg;
			break;
		case 1: // add
			nv = old + w.oparg;
			break;
		case 2: // or
			nv = old | w.oparg;
			break;
		case 3: // and not
			nv = old & ~w.oparg;
			break;
		case 4: // xor
			nv = old ^ w.oparg;
			break;
		default:
			pagefault_enable();
			return -ENOSYS;
		}
		ret = put_user(nv, uaddr.cast<int>());
	}
	pagefault_enable();
	if (ret)
		return -EFAULT;
	*oval = old;
	return 0;
}

int futex_wake_op_compare(unsigned int encoded_op, int oldval)
{
	unsigned int cmp = (encoded_op >> 24) & 15;
	int cmparg = sign_extend32(encoded_op & 0xfff, 11);
	switch (cmp) {
	case 0:
		return oldval == cmparg;
	case 1:
		return oldval != cmparg;
	case 2:
		return oldval < cmparg;
	case 3:
		return oldval >= cmparg;
	case 4:
		return oldval <= cmparg;
	case 5:
		return oldval > cmparg;
	default:
		return -ENOSYS;
	}
}

void __queue_me(struct futex_q *q, struct futex_hash_bucket *hb)
{
	// Real-time waiters by priority, every other one at 100 in arrival
	// order.
	int prio = current->normal_prio < MAX_RT_PRIO ? current->normal_prio : MAX_RT_PRIO;
	plist_node_init(&q->list, prio);
	plist_add(&q->list, &hb->chain);
	q->task = current;
}

void __unqueue_futex(struct futex_q *q)
{
	if (WARN_ON(!q->lock_ptr || plist_node_empty(&q->list)))
		return;
	struct futex_hash_bucket *hb = futex_bucket_of(q->lock_ptr);
	plist_del(&q->list, &hb->chain);
}

int unqueue_me(struct futex_q *q)
{
	spinlock_t *lock_ptr = READ_ONCE(q->lock_ptr);
	if (!lock_ptr)
		return 0;
	spin_lock(lock_ptr);
	WARN_ON_ONCE(q->pi_state);
	__unqueue_futex(q);
	spin_unlock(lock_ptr);
	return 1;
}

void mark_wake_futex(struct wake_q_head *wake_q, struct futex_q *q)
{
	struct task_struct *p = q->task;
	if (WARN(q->pi_state || q->rt_waiter, "refusing to wake PI futex\n"))
		return;
	get_task_struct(p);
	__unqueue_futex(q);
	// After the unlink: the null tells the waiter it was woken.
	WRITE_ONCE(q->lock_ptr, nullptr);
	wake_q_add_safe(wake_q, p);
}

struct futex_q *futex_top_waiter(struct futex_hash_bucket *hb, union futex_key *key)
{
	struct futex_q *q;
	plist_for_each_entry(q, &hb->chain, list) {
		if (match_futex(&q->key, key))
			return q;
	}
	return nullptr;
}

struct hrtimer_sleeper *futex_setup_timer(ktime_t *time, struct hrtimer_sleeper *timeout, unsigned int flags,
					  u64 range_ns)
{
	if (!time)
		return nullptr;
	hrtimer_init_sleeper(timeout, (flags & FLAGS_CLOCKRT) ? CLOCK_REALTIME : CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_set_expires_range_ns(&timeout->timer, *time, range_ns);
	return timeout;
}

int futex_wait_setup(user_ptr<u32> uaddr, u32 val, unsigned int flags, struct futex_q *q, struct futex_hash_bucket **hb)
{
	return wait_setup(uaddr, val, flags, q, hb);
}

void futex_wait_queue_me(struct futex_hash_bucket *hb, struct futex_q *q, struct hrtimer_sleeper *timeout)
{
	// The state comes first: a wake-up between the queueing and the
	// sleep only makes the sleep return at once.
	set_current_state(TASK_INTERRUPTIBLE);
	__queue_me(q, hb);
	spin_unlock(&hb->lock);
	if (timeout)
		hrtimer_sleeper_start_expires(timeout, HRTIMER_MODE_ABS);
	if (likely(!plist_node_empty(&q->list)) && (!timeout || timeout->task))
		freezable_schedule();
	__set_current_state(TASK_RUNNING);
}

int futex_wait(user_ptr<u32> uaddr, unsigned int flags, u32 val, ktime_t *abs_time, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	struct hrtimer_sleeper timeout;
	struct hrtimer_sleeper *to = nullptr;
	if (abs_time)
		to = futex_setup_timer(abs_time, &timeout, flags, current->timer_slack_ns);
	int ret;
	for (;;) {
		// Filled as queueing needs it: the key, bucket and links come
		// from the set-up and the queueing.
		struct futex_q q;
		q.pi_state = nullptr;
		q.rt_waiter = nullptr;
		q.requeue_pi_key = nullptr;
		q.bitset = bitset;
		struct futex_hash_bucket *hb;
		ret = wait_setup(uaddr, val, flags, &q, &hb);
		if (ret)
			break;
		futex_wait_queue_me(hb, &q, to);
		ret = 0;
		if (!unqueue_me(&q))
			break;
		ret = -ETIMEDOUT;
		if (to && !to->task)
			break;
		// A wake-up that was not meant for us: wait again.
		if (!signal_pending(current))
			continue;
		ret = -ERESTARTSYS;
		if (!abs_time)
			break;
		// Restarted after a handler, the wait keeps its deadline.
		struct restart_block *restart = &current->restart_block;
		restart->futex.uaddr = uaddr;
		restart->futex.val = val;
		restart->futex.time = u64(*abs_time);
		restart->futex.bitset = bitset;
		restart->futex.flags = flags | FLAGS_HAS_TIMEOUT;
		restart->fn = futex_wait_restart;
		ret = -ERESTART_RESTARTBLOCK;
		break;
	}
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

int futex_wake(user_ptr<u32> uaddr, unsigned int flags, int nr_wake, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	union futex_key key = FUTEX_KEY_INIT;
	int ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &key, FUTEX_READ);
	if (unlikely(ret))
		return ret;
	struct futex_hash_bucket *hb = hash_futex(&key);
	DEFINE_WAKE_Q(wake_q);
	{
		ovrin::spin_lock_guard lock(hb->lock);
		struct futex_q *q, *next;
		plist_for_each_entry_safe(q, next, &hb->chain, list) {
			if (!match_futex(&q->key, &key))
				continue;
			if (q->pi_state || q->rt_waiter) {
				ret = -EINVAL;
				break;
			}
			if (!(q->bitset & bitset))
				continue;
			mark_wake_futex(&wake_q, q);
			// Counted after the first: 0 or less still wakes one.
			if (++ret >= nr_wake)
				break;
		}
	}
	if (!wake_q_empty(&wake_q))
		wake_up_q(&wake_q);
	return ret;
}

int futex_wake_op(user_ptr<u32> uaddr1, unsigned int flags, user_ptr<u32> uaddr2, int nr_wake, int nr_wake2, int op)
{
	union futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	DEFINE_WAKE_Q(wake_q);
	int ret;
	struct futex_hash_bucket *hb1, *hb2;
	int op_ret;
retry:
	ret = get_futex_key(uaddr1, flags & FLAGS_SHARED, &key1, FUTEX_READ);
	if (unlikely(ret))
		return ret;
	ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, FUTEX_WRITE);
	if (unlikely(ret))
		return ret;
	hb1 = hash_futex(&key1);
	hb2 = hash_futex(&key2);
retry_private:
	double_lock_hb(hb1, hb2);
	int oldval;
	op_ret = futex_atomic_op_inuser(unsigned(op), &oldval, uaddr2);
	if (unlikely(op_ret < 0)) {
		double_unlock_hb(hb1, hb2);
		if (op_ret != -EFAULT && op_ret != -EAGAIN)
			return op_ret;
		if (op_ret == -EFAULT) {
			ret = fault_in_user_writeable(uaddr2);
			if (ret)
				return ret;
		}
		cond_resched();
		if (!(flags & FLAGS_SHARED))
			goto retry_private;
		goto retry;
	}
	op_ret = futex_wake_op_compare(unsigned(op), oldval);
	ret = 0;
	if (op_ret < 0) {
		ret = op_ret;
	} else {
		struct futex_q *q, *next;
		plist_for_each_entry_safe(q, next, &hb1->chain, list) {
			if (!match_futex(&q->key, &key1))
				continue;
			if (q->pi_state || q->rt_waiter) {
				ret = -EINVAL;
				goto out_unlock;
			}
			mark_wake_futex(&wake_q, q);
			if (++ret >= nr_wake)
				break;
		}
		if (op_ret > 0) {
			int op2 = 0;
			plist_for_each_entry_safe(q, next, &hb2->chain, list) {
				if (!match_futex(&q->key, &key2))
					continue;
				if (q->pi_state || q->rt_waiter) {
					ret = -EINVAL;
					goto out_unlock;
				}
				mark_wake_futex(&wake_q, q);
				if (++op2 >= nr_wake2)
					break;
			}
			ret += op2;
		}
	}
out_unlock:
	double_unlock_hb(hb1, hb2);
	wake_up_q(&wake_q);
	return ret;
}

int futex_requeue(user_ptr<u32> uaddr1, unsigned int flags, user_ptr<u32> uaddr2, int nr_wake, int nr_requeue,
		  u32 *cmpval, int requeue_pi)
{
	union futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	int task_count = 0, ret;
	struct futex_pi_state *pi_state = nullptr;
	struct futex_hash_bucket *hb1, *hb2;
	struct futex_q *q, *next;
	DEFINE_WAKE_Q(wake_q);

	if (nr_wake < 0 || nr_requeue < 0)
		return -EINVAL;
	if (requeue_pi) {
		if (uaddr1 == uaddr2 || nr_wake != 1)
			return -EINVAL;
		if (refill_pi_state_cache())
			return -ENOMEM;
	}
retry:
	ret = get_futex_key(uaddr1, flags & FLAGS_SHARED, &key1, FUTEX_READ);
	if (unlikely(ret))
		return ret;
	ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, requeue_pi ? FUTEX_WRITE : FUTEX_READ);
	if (unlikely(ret))
		return ret;
	if (requeue_pi && match_futex(&key1, &key2))
		return -EINVAL;
	hb1 = hash_futex(&key1);
	hb2 = hash_futex(&key2);
retry_private:
	double_lock_hb(hb1, hb2);
	if (cmpval) {
		u32 curval;
		ret = get_futex_value_locked(&curval, uaddr1);
		if (unlikely(ret)) {
			double_unlock_hb(hb1, hb2);
			if (get_user(curval, uaddr1))
				return -EFAULT;
			if (!(flags & FLAGS_SHARED))
				goto retry_private;
			goto retry;
		}
		if (curval != *cmpval) {
			ret = -EAGAIN;
			goto out_unlock;
		}
	}
	if (requeue_pi && task_count - nr_wake < nr_requeue) {
		struct task_struct *exiting = nullptr;
		ret = futex_proxy_trylock_atomic(uaddr2, hb1, hb2, &key1, &key2, &pi_state, &exiting, nr_requeue);
		if (ret > 0) {
			WARN_ON(pi_state);
			task_count++;
			// The word now holds the woken waiter's id: its PI state
			// follows from that, not from another read of the word.
			ret = lookup_pi_state(uaddr2, u32(ret), hb2, &key2, &pi_state, &exiting);
		}
		switch (ret) {
		case 0:
			break;
		case -EFAULT:
			double_unlock_hb(hb1, hb2);
			ret = fault_in_user_writeable(uaddr2);
			if (!ret)
				goto retry;
			return ret;
		case -EBUSY:
		case -EAGAIN:
			double_unlock_hb(hb1, hb2);
			wait_for_owner_exiting(ret, exiting);
			cond_resched();
			goto retry;
		default:
			goto out_unlock;
		}
	}
	plist_for_each_entry_safe(q, next, &hb1->chain, list) {
		if (task_count - nr_wake >= nr_requeue)
			break;
		if (!match_futex(&q->key, &key1))
			continue;
		if ((requeue_pi && !q->rt_waiter) || (!requeue_pi && q->rt_waiter) || q->pi_state) {
			ret = -EINVAL;
			break;
		}
		if (++task_count <= nr_wake && !requeue_pi) {
			mark_wake_futex(&wake_q, q);
			continue;
		}
		if (requeue_pi && !match_futex(q->requeue_pi_key, &key2)) {
			ret = -EINVAL;
			break;
		}
		if (requeue_pi) {
			get_pi_state(pi_state);
			q->pi_state = pi_state;
			ret = rt_mutex_start_proxy_lock(&pi_state->pi_mutex, q->rt_waiter, q->task);
			if (ret == 1) {
				// Taken for it at once: it wakes owning the lock
				// and keeps the reference.
				requeue_pi_wake_futex(q, &key2, hb2);
				ret = 0;
				continue;
			}
			if (ret) {
				q->pi_state = nullptr;
				put_pi_state(pi_state);
				break;
			}
		}
		requeue_futex(q, hb1, hb2, &key2);
	}
	put_pi_state(pi_state);
out_unlock:
	double_unlock_hb(hb1, hb2);
	wake_up_q(&wake_q);
	return ret ? ret : task_count;
}

long do_futex(user_ptr<u32> uaddr, int op, u32 val, ktime_t *timeout, user_ptr<u32> uaddr2, u32 val2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	unsigned int flags = 0;
	if (!(op & FUTEX_PRIVATE_FLAG))
		flags |= FLAGS_SHARED;
	if (op & FUTEX_CLOCK_REALTIME) {
		flags |= FLAGS_CLOCKRT;
		if (cmd != FUTEX_WAIT_BITSET && cmd != FUTEX_WAIT_REQUEUE_PI)
			return -ENOSYS;
	}
	switch (cmd) {
	case FUTEX_WAIT:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAIT_BITSET:
		return futex_wait(uaddr, flags, val, timeout, val3);
	case FUTEX_WAKE:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAKE_BITSET:
		return futex_wake(uaddr, flags, int(val), val3);
	case FUTEX_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, int(val), int(val2), nullptr, 0);
	case FUTEX_CMP_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, int(val), int(val2), &val3, 0);
	case FUTEX_WAKE_OP:
		return futex_wake_op(uaddr, flags, uaddr2, int(val), int(val2), int(val3));
	case FUTEX_LOCK_PI:
		return futex_lock_pi(uaddr, flags, timeout, 0);
	case FUTEX_UNLOCK_PI:
		return futex_unlock_pi(uaddr, flags);
	case FUTEX_TRYLOCK_PI:
		return futex_lock_pi(uaddr, flags, nullptr, 1);
	case FUTEX_WAIT_REQUEUE_PI:
		val3 = FUTEX_BITSET_MATCH_ANY;
		return futex_wait_requeue_pi(uaddr, flags, val, timeout, uaddr2);
	case FUTEX_CMP_REQUEUE_PI:
		return futex_requeue(uaddr, flags, uaddr2, int(val), int(val2), &val3, 1);
	default:
		return -ENOSYS;
	}
}

long sys_futex(user_ptr<u32> uaddr, int op, u32 val, unsigned long utime, user_ptr<u32> uaddr2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	// The calls of every lock and unlock: straight in.
	if (likely(!(op & FUTEX_CLOCK_REALTIME))) {
		unsigned int flags = (op & FUTEX_PRIVATE_FLAG) ? 0 : FLAGS_SHARED;
		if (cmd == FUTEX_WAKE)
			return futex_wake(uaddr, flags, int(val), FUTEX_BITSET_MATCH_ANY);
		if (cmd == FUTEX_WAIT && !utime)
			return futex_wait(uaddr, flags, val, nullptr, FUTEX_BITSET_MATCH_ANY);
	}
	struct timespec64 ts;
	bool has_time = utime && futex_cmd_has_timeout(cmd);
	if (has_time && get_timespec64(&ts, user_ptr<const struct __kernel_timespec>(utime)))
		return -EFAULT;
	return futex_call(uaddr, op, val, utime, has_time, &ts, uaddr2, val3);
}

long sys_futex_time32(user_ptr<u32> uaddr, int op, u32 val, unsigned long utime, user_ptr<u32> uaddr2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	struct timespec64 ts;
	bool has_time = utime && futex_cmd_has_timeout(cmd);
	if (has_time && get_old_timespec32(&ts, user_ptr<const struct old_timespec32>(utime)))
		return -EFAULT;
	return futex_call(uaddr, op, val, utime, has_time, &ts, uaddr2, val3);
}

void futex_init_task(struct task_struct *tsk)
{
	tsk->robust_list = user_ptr<struct robust_list_head>();
	INIT_LIST_HEAD(&tsk->pi_state_list);
	tsk->pi_state_cache = nullptr;
	tsk->futex_state = FUTEX_STATE_OK;
	mutex_init(&tsk->futex_exit_mutex);
}

int __init futex_init(void)
{
	if (futex_queues)
		return 0;
	unsigned int shift;
	futex_queues = static_cast<struct futex_hash_bucket *>(
		alloc_large_system_hash("futex", sizeof(struct futex_hash_bucket), FUTEX_HASHSIZE, 0, 0, &shift,
					nullptr, FUTEX_HASHSIZE, FUTEX_HASHSIZE));
	for (unsigned int i = 0; i < FUTEX_HASHSIZE; i++) {
		atomic_set(&futex_queues[i].waiters, 0);
		spin_lock_init(&futex_queues[i].lock);
		plist_head_init(&futex_queues[i].chain);
	}
	return 0;
}

} // extern "C"

core_initcall(futex_init);
