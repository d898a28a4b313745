// Priority-inheritance futexes: a word holding its owner's thread id,
// locked and unlocked in user space when uncontended.  A contended word
// gets a PI state whose rt_mutex the kernel holds on the owner's behalf;
// waiters queue on that rt_mutex and the unlock hands it (and the word)
// to the first of them.  Every change of a PI state or its owner is made
// with interrupts disabled, as the rt_mutex's wait lock is.
#include <ovrin/errno.h>
#include <ovrin/futex.h>
#include <ovrin/hrtimer.h>
#include <ovrin/irqflags.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/uaccess.h>

#include "futex.h"

namespace {

// The cached state, taken where no allocation may happen.
struct futex_pi_state *alloc_pi_state(void)
{
	struct futex_pi_state *pi_state = current->pi_state_cache;
	WARN_ON(!pi_state);
	current->pi_state_cache = nullptr;
	return pi_state;
}

void pi_state_update_owner(struct futex_pi_state *pi_state, struct task_struct *new_owner)
{
	struct task_struct *old_owner = pi_state->owner;
	if (old_owner) {
		WARN_ON(list_empty(&pi_state->list));
		list_del_init(&pi_state->list);
	}
	if (new_owner) {
		WARN_ON(!list_empty(&pi_state->list));
		list_add(&pi_state->list, &new_owner->pi_state_list);
		pi_state->owner = new_owner;
	}
}

// The word still reads uval, and tsk (or nobody) is the owner it names:
// the owner is still exiting (-EBUSY), or the word names a thread that is
// gone (-ESRCH), or it changed (-EAGAIN).
int handle_exit_race(user_ptr<u32> uaddr, u32 uval, struct task_struct *tsk)
{
	if (tsk && tsk->futex_state != FUTEX_STATE_DEAD)
		return -EBUSY;
	u32 uval2;
	if (get_futex_value_locked(&uval2, uaddr))
		return -EFAULT;
	if (uval2 != uval)
		return -EAGAIN;
	return -ESRCH;
}

int lock_pi_update_atomic(user_ptr<u32> uaddr, u32 uval, u32 newval)
{
	u32 curval;
	int err = futex_cmpxchg_value_locked(&curval, uaddr, uval, newval);
	if (err)
		return err;
	return curval != uval ? -EAGAIN : 0;
}

void unqueue_me_pi(struct futex_q *q)
{
	__unqueue_futex(q);
	BUG_ON(!q->pi_state);
	put_pi_state(q->pi_state);
	q->pi_state = nullptr;
}

// Writes the new owner into the word and the PI state; argowner null
// means the lock was stolen from the current task and goes to the
// rt_mutex's owner.  Interrupts disabled and the bucket held; both are
// dropped around a fault-in or a yield.  1 when the current task owns it
// now, 0 when another task does, or an error.
int __fixup_pi_state_owner(user_ptr<u32> uaddr, struct futex_q *q, struct task_struct *argowner)
{
	struct futex_pi_state *pi_state = q->pi_state;
	struct task_struct *oldowner = pi_state->owner;
	struct task_struct *newowner;
	u32 uval, curval, newval, newtid;
	int err = 0;
	for (;;) {
		if (!argowner) {
			if (oldowner != current)
				return 0;
			if (__rt_mutex_futex_trylock(&pi_state->pi_mutex))
				return 1;
			newowner = rt_mutex_owner(&pi_state->pi_mutex);
			if (unlikely(!newowner)) {
				err = -EAGAIN;
				goto handle_err;
			}
		} else {
			WARN_ON_ONCE(argowner != current);
			if (oldowner == current)
				return 1;
			newowner = argowner;
		}
		newtid = u32(task_pid_vnr(newowner)) | FUTEX_WAITERS;
		if (!pi_state->owner)
			newtid |= FUTEX_OWNER_DIED;
		err = get_futex_value_locked(&uval, uaddr);
		if (err)
			goto handle_err;
		for (;;) {
			newval = (uval & FUTEX_OWNER_DIED) | newtid;
			err = futex_cmpxchg_value_locked(&curval, uaddr, uval, newval);
			if (err)
				goto handle_err;
			if (curval == uval)
				break;
			uval = curval;
		}
		pi_state_update_owner(pi_state, newowner);
		return argowner == current;

handle_err:
		arch_local_irq_enable();
		spin_unlock(q->lock_ptr);
		switch (err) {
		case -EFAULT:
			err = fault_in_user_writeable(uaddr);
			break;
		case -EAGAIN:
			cond_resched();
			err = 0;
			break;
		default:
			WARN_ON_ONCE(1);
			break;
		}
		spin_lock(q->lock_ptr);
		arch_local_irq_disable();
		// Fixed by someone else meanwhile.
		if (pi_state->owner != oldowner)
			return argowner == current;
		if (err) {
			pi_state_update_owner(pi_state, rt_mutex_owner(&pi_state->pi_mutex));
			return err;
		}
	}
}

int fixup_pi_state_owner(user_ptr<u32> uaddr, struct futex_q *q, struct task_struct *argowner)
{
	arch_local_irq_disable();
	int ret = __fixup_pi_state_owner(uaddr, q, argowner);
	arch_local_irq_enable();
	return ret;
}

// Hands the word and the rt_mutex to the first waiter; interrupts are
// disabled on entry and enabled on return.
int wake_futex_pi(user_ptr<u32> uaddr, u32 uval, struct futex_pi_state *pi_state)
{
	DEFINE_WAKE_Q(wake_q);
	bool postunlock = false;
	int ret;
	struct task_struct *new_owner = rt_mutex_next_owner(&pi_state->pi_mutex);
	if (WARN_ON_ONCE(!new_owner)) {
		ret = -EAGAIN;
	} else {
		u32 curval;
		u32 newval = FUTEX_WAITERS | u32(task_pid_vnr(new_owner));
		ret = futex_cmpxchg_value_locked(&curval, uaddr, uval, newval);
		if (!ret && curval != uval)
			ret = (curval & FUTEX_TID_MASK) == uval ? -EAGAIN : -EINVAL;
		if (!ret) {
			pi_state_update_owner(pi_state, new_owner);
			postunlock = __rt_mutex_futex_unlock(&pi_state->pi_mutex, &wake_q);
		}
	}
	arch_local_irq_enable();
	if (postunlock)
		rt_mutex_postunlock(&wake_q);
	return ret;
}

// A waiter of a wait-requeue-PI woke: unless it was moved to the second
// word, it unlinks itself and says why it woke.
int handle_early_requeue_pi_wakeup(struct futex_hash_bucket *hb, struct futex_q *q, union futex_key *key2,
				   struct hrtimer_sleeper *timeout)
{
	if (match_futex(&q->key, key2))
		return 0;
	WARN_ON(q->lock_ptr && &hb->lock != q->lock_ptr);
	plist_del(&q->list, &hb->chain);
	if (timeout && !timeout->task)
		return -ETIMEDOUT;
	if (signal_pending(current))
		return -ERESTARTNOINTR;
	return -EAGAIN;
}

} // namespace

extern "C" {

int refill_pi_state_cache(void)
{
	if (likely(current->pi_state_cache))
		return 0;
	auto *pi_state = static_cast<struct futex_pi_state *>(kzalloc(sizeof(struct futex_pi_state), GFP_KERNEL));
	if (!pi_state)
		return -ENOMEM;
	INIT_LIST_HEAD(&pi_state->list);
	pi_state->owner = nullptr;
	refcount_set(&pi_state->refcount, 1);
	pi_state->key = FUTEX_KEY_INIT;
	current->pi_state_cache = pi_state;
	return 0;
}

void get_pi_state(struct futex_pi_state *pi_state)
{
	WARN_ON_ONCE(!refcount_inc_not_zero(&pi_state->refcount));
}

void put_pi_state(struct futex_pi_state *pi_state)
{
	if (!pi_state)
		return;
	if (!refcount_dec_and_test(&pi_state->refcount))
		return;
	if (pi_state->owner) {
		ovrin::irq_save_guard irqs;
		list_del_init(&pi_state->list);
		rt_mutex_proxy_unlock(&pi_state->pi_mutex);
	}
	if (current->pi_state_cache) {
		kfree(pi_state);
	} else {
		// Kept as the spare, ready for the next first waiter.
		pi_state->owner = nullptr;
		refcount_set(&pi_state->refcount, 1);
		current->pi_state_cache = pi_state;
	}
}

int attach_to_pi_state(user_ptr<u32> uaddr, u32 uval, struct futex_pi_state *pi_state, struct futex_pi_state **ps)
{
	u32 pid = uval & FUTEX_TID_MASK;
	// A plain waiter on a PI word.
	if (unlikely(!pi_state))
		return -EINVAL;
	WARN_ON(!refcount_read(&pi_state->refcount));
	ovrin::irq_save_guard irqs;
	u32 uval2;
	if (get_futex_value_locked(&uval2, uaddr))
		return -EFAULT;
	if (uval != uval2)
		return -EAGAIN;
	if (uval & FUTEX_OWNER_DIED) {
		if (!pi_state->owner) {
			if (pid)
				return -EINVAL;
			goto attach;
		}
		if (!pid)
			goto attach;
	} else if (!pi_state->owner) {
		return -EINVAL;
	}
	if (pid != u32(task_pid_vnr(pi_state->owner)))
		return -EINVAL;
attach:
	get_pi_state(pi_state);
	*ps = pi_state;
	return 0;
}

int attach_to_pi_owner(user_ptr<u32> uaddr, u32 uval, union futex_key *key, struct futex_pi_state **ps,
		       struct task_struct **exiting)
{
	int pid = int(uval & FUTEX_TID_MASK);
	if (!pid)
		return -EAGAIN;
	struct task_struct *p = find_get_task_by_vpid(pid);
	if (!p)
		return handle_exit_race(uaddr, uval, nullptr);
	if (unlikely(p->flags & PF_KTHREAD)) {
		put_task_struct(p);
		return -EPERM;
	}
	arch_local_irq_disable();
	if (unlikely(p->futex_state != FUTEX_STATE_OK)) {
		int ret = handle_exit_race(uaddr, uval, p);
		arch_local_irq_enable();
		// Still exiting: the caller waits for the clean-up to end.
		if (ret == -EBUSY)
			*exiting = p;
		else
			put_task_struct(p);
		return ret;
	}
	struct futex_pi_state *pi_state = alloc_pi_state();
	rt_mutex_init_proxy_locked(&pi_state->pi_mutex, p);
	pi_state->key = *key;
	WARN_ON(!list_empty(&pi_state->list));
	list_add(&pi_state->list, &p->pi_state_list);
	pi_state->owner = p;
	arch_local_irq_enable();
	put_task_struct(p);
	*ps = pi_state;
	return 0;
}

int futex_lock_pi_atomic(user_ptr<u32> uaddr, struct futex_hash_bucket *hb, union futex_key *key,
			 struct futex_pi_state **ps, struct task_struct *task, struct task_struct **exiting,
			 int set_waiters)
{
	u32 uval, newval;
	u32 vpid = u32(task_pid_vnr(task));
	if (get_futex_value_locked(&uval, uaddr))
		return -EFAULT;
	if ((uval & FUTEX_TID_MASK) == vpid)
		return -EDEADLK;
	// Waiters queued in the kernel: their PI state says who owns it.
	struct futex_q *top = futex_top_waiter(hb, key);
	if (top)
		return attach_to_pi_state(uaddr, uval, top->pi_state, ps);
	if (!(uval & FUTEX_TID_MASK)) {
		newval = (uval & FUTEX_OWNER_DIED) | vpid;
		if (set_waiters)
			newval |= FUTEX_WAITERS;
		int ret = lock_pi_update_atomic(uaddr, uval, newval);
		return ret < 0 ? ret : 1;
	}
	newval = uval | FUTEX_WAITERS;
	int ret = lock_pi_update_atomic(uaddr, uval, newval);
	if (ret)
		return ret;
	return attach_to_pi_owner(uaddr, newval, key, ps, exiting);
}

void wait_for_owner_exiting(int ret, struct task_struct *exiting)
{
	if (ret != -EBUSY) {
		WARN_ON_ONCE(exiting);
		return;
	}
	if (WARN_ON_ONCE(!exiting))
		return;
	// Held by the owner for its whole clean-up.
	mutex_lock(&exiting->futex_exit_mutex);
	mutex_unlock(&exiting->futex_exit_mutex);
	put_task_struct(exiting);
}

int fixup_owner(user_ptr<u32> uaddr, struct futex_q *q, int locked)
{
	if (locked) {
		// Taken, maybe by stealing it from the owner the word named.
		if (q->pi_state->owner != current)
			return fixup_pi_state_owner(uaddr, q, current);
		return 1;
	}
	if (q->pi_state->owner == current)
		return fixup_pi_state_owner(uaddr, q, nullptr);
	if (WARN_ON_ONCE(rt_mutex_owner(&q->pi_state->pi_mutex) == current))
		return fixup_pi_state_owner(uaddr, q, current);
	return 0;
}

int futex_lock_pi(user_ptr<u32> uaddr, unsigned int flags, ktime_t *time, int trylock)
{
	struct hrtimer_sleeper timeout;
	struct task_struct *exiting = nullptr;
	struct rt_mutex_waiter rt_waiter;
	struct futex_hash_bucket *hb;
	struct futex_q q = FUTEX_Q_INIT;
	int res, ret;

	if (refill_pi_state_cache())
		return -ENOMEM;
	// The deadline is absolute on the realtime clock, without slack.
	struct hrtimer_sleeper *to = futex_setup_timer(time, &timeout, FLAGS_CLOCKRT, 0);
retry:
	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &q.key, FUTEX_WRITE);
	if (unlikely(ret))
		goto out;
retry_private:
	hb = hash_futex(&q.key);
	q.lock_ptr = &hb->lock;
	spin_lock(&hb->lock);
	ret = futex_lock_pi_atomic(uaddr, hb, &q.key, &q.pi_state, current, &exiting, 0);
	if (unlikely(ret)) {
		switch (ret) {
		case 1:
			ret = 0;
			goto out_unlock;
		case -EFAULT:
			spin_unlock(&hb->lock);
			ret = fault_in_user_writeable(uaddr);
			if (ret)
				goto out;
			if (!(flags & FLAGS_SHARED))
				goto retry_private;
			goto retry;
		case -EBUSY:
		case -EAGAIN:
			spin_unlock(&hb->lock);
			wait_for_owner_exiting(ret, exiting);
			exiting = nullptr;
			cond_resched();
			goto retry;
		default:
			goto out_unlock;
		}
	}
	WARN_ON(!q.pi_state);
	__queue_me(&q, hb);
	if (trylock) {
		ret = rt_mutex_futex_trylock(&q.pi_state->pi_mutex) ? 0 : -EAGAIN;
		goto no_block;
	}
	rt_mutex_init_waiter(&rt_waiter);
	arch_local_irq_disable();
	spin_unlock(q.lock_ptr);
	ret = __rt_mutex_start_proxy_lock(&q.pi_state->pi_mutex, &rt_waiter, current);
	arch_local_irq_enable();
	if (ret) {
		if (ret == 1)
			ret = 0;
		goto cleanup;
	}
	if (unlikely(to))
		hrtimer_sleeper_start_expires(to, HRTIMER_MODE_ABS);
	ret = rt_mutex_wait_proxy_lock(&q.pi_state->pi_mutex, to, &rt_waiter);
cleanup:
	spin_lock(q.lock_ptr);
	// A failed wait that ended up owning the lock all the same.
	if (ret && !rt_mutex_cleanup_proxy_lock(&q.pi_state->pi_mutex, &rt_waiter))
		ret = 0;
no_block:
	res = fixup_owner(uaddr, &q, !ret);
	if (res)
		ret = res < 0 ? res : 0;
	unqueue_me_pi(&q);
	spin_unlock(q.lock_ptr);
	goto out;
out_unlock:
	spin_unlock(&hb->lock);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret != -EINTR ? ret : -ERESTARTNOINTR;
}

int futex_unlock_pi(user_ptr<u32> uaddr, unsigned int flags)
{
	u32 curval, uval, vpid = u32(task_pid_vnr(current));
	union futex_key key = FUTEX_KEY_INIT;
	struct futex_hash_bucket *hb;
	int ret;
retry:
	if (get_user(uval, uaddr))
		return -EFAULT;
	if ((uval & FUTEX_TID_MASK) != vpid)
		return -EPERM;
	ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &key, FUTEX_WRITE);
	if (ret)
		return ret;
	hb = hash_futex(&key);
	spin_lock(&hb->lock);
	if (struct futex_q *top = futex_top_waiter(hb, &key)) {
		struct futex_pi_state *pi_state = top->pi_state;
		ret = -EINVAL;
		if (!pi_state || pi_state->owner != current) {
			spin_unlock(&hb->lock);
			return ret;
		}
		get_pi_state(pi_state);
		arch_local_irq_disable();
		spin_unlock(&hb->lock);
		ret = wake_futex_pi(uaddr, uval, pi_state);
		put_pi_state(pi_state);
		if (!ret)
			return 0;
		if (ret == -EFAULT)
			goto pi_faulted;
		if (ret == -EAGAIN)
			goto pi_retry;
		return ret;
	}
	// Nobody waits in the kernel: the word is simply freed.
	ret = futex_cmpxchg_value_locked(&curval, uaddr, uval, 0);
	spin_unlock(&hb->lock);
	if (unlikely(ret)) {
		if (ret == -EFAULT)
			goto pi_faulted;
		if (ret == -EAGAIN)
			goto pi_retry;
		WARN_ON_ONCE(1);
		return ret;
	}
	return curval == uval ? 0 : -EAGAIN;
pi_retry:
	cond_resched();
	goto retry;
pi_faulted:
	ret = fault_in_user_writeable(uaddr);
	if (!ret)
		goto retry;
	return ret;
}

int futex_wait_requeue_pi(user_ptr<u32> uaddr, unsigned int flags, u32 val, ktime_t *abs_time, user_ptr<u32> uaddr2)
{
	struct hrtimer_sleeper timeout;
	struct rt_mutex_waiter rt_waiter;
	struct futex_hash_bucket *hb;
	union futex_key key2 = FUTEX_KEY_INIT;
	struct futex_q q = FUTEX_Q_INIT;
	int res, ret;

	if (uaddr == uaddr2)
		return -EINVAL;
	struct hrtimer_sleeper *to = futex_setup_timer(abs_time, &timeout, flags, current->timer_slack_ns);
	rt_mutex_init_waiter(&rt_waiter);
	ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, FUTEX_WRITE);
	if (unlikely(ret))
		goto out;
	q.bitset = FUTEX_BITSET_MATCH_ANY;
	q.rt_waiter = &rt_waiter;
	q.requeue_pi_key = &key2;
	ret = futex_wait_setup(uaddr, val, flags, &q, &hb);
	if (ret)
		goto out;
	if (match_futex(&q.key, &key2)) {
		spin_unlock(&hb->lock);
		ret = -EINVAL;
		goto out;
	}
	futex_wait_queue_me(hb, &q, to);
	spin_lock(&hb->lock);
	ret = handle_early_requeue_pi_wakeup(hb, &q, &key2, to);
	spin_unlock(&hb->lock);
	if (ret)
		goto out;
	if (!q.rt_waiter) {
		// The requeue took the lock for us.
		if (q.pi_state) {
			spin_lock(q.lock_ptr);
			if (q.pi_state->owner != current) {
				ret = fixup_pi_state_owner(uaddr2, &q, current);
				ret = ret < 0 ? ret : 0;
			}
			put_pi_state(q.pi_state);
			q.pi_state = nullptr;
			spin_unlock(q.lock_ptr);
		}
	} else {
		WARN_ON(!q.pi_state);
		struct rt_mutex *pi_mutex = &q.pi_state->pi_mutex;
		ret = rt_mutex_wait_proxy_lock(pi_mutex, to, &rt_waiter);
		spin_lock(q.lock_ptr);
		if (ret && !rt_mutex_cleanup_proxy_lock(pi_mutex, &rt_waiter))
			ret = 0;
		res = fixup_owner(uaddr2, &q, !ret);
		if (res)
			ret = res < 0 ? res : 0;
		unqueue_me_pi(&q);
		spin_unlock(q.lock_ptr);
	}
	// The first word has been left behind: a restart would not find it.
	if (ret == -EINTR)
		ret = -EAGAIN;
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

void exit_pi_state_list(struct task_struct *curr)
{
	struct list_head *head = &curr->pi_state_list;
	arch_local_irq_disable();
	while (!list_empty(head)) {
		struct list_head *next = head->next;
		auto *pi_state = list_entry(next, struct futex_pi_state, list);
		struct futex_hash_bucket *hb = hash_futex(&pi_state->key);
		if (WARN_ON_ONCE(!refcount_inc_not_zero(&pi_state->refcount))) {
			// Its last reference went without a release: nobody can
			// use it any more.
			list_del_init(&pi_state->list);
			continue;
		}
		arch_local_irq_enable();
		spin_lock(&hb->lock);
		arch_local_irq_disable();
		if (head->next != next) {
			arch_local_irq_enable();
			spin_unlock(&hb->lock);
			put_pi_state(pi_state);
			arch_local_irq_disable();
			continue;
		}
		WARN_ON(pi_state->owner != curr);
		WARN_ON(list_empty(&pi_state->list));
		list_del_init(&pi_state->list);
		pi_state->owner = nullptr;
		arch_local_irq_enable();
		spin_unlock(&hb->lock);
		// The next waiter gets the lock and fixes the word.
		rt_mutex_futex_unlock(&pi_state->pi_mutex);
		put_pi_state(pi_state);
		arch_local_irq_disable();
	}
	arch_local_irq_enable();
}

} // extern "C"
