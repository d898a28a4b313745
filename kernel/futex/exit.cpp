// Futexes at a thread's end: the robust list of the locks it holds, whose
// words get the owner-died bit and wake a waiter, and the PI states it
// owns; and the calls that register and read that list.  The clean-up
// runs in the exiting (or executing) thread itself with its
// futex_exit_mutex held, which PI lockers that find the owner exiting
// wait on instead of spinning.
#include <ovrin/errno.h>
#include <ovrin/futex.h>
#include <ovrin/irqflags.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

#include "futex.h"

namespace {

// A pointer of the list: bit 0 marks a PI futex.
int fetch_robust_entry(user_ptr<struct robust_list> *entry, user_ptr<const void> at, unsigned int *pi)
{
	unsigned long uentry;
	if (get_user(uentry, at.cast<const unsigned long>()))
		return -EFAULT;
	*entry = user_ptr<struct robust_list>(uentry & ~1UL);
	*pi = uentry & 1;
	return 0;
}

// The futex at uaddr of a dying owner: 0 to go on with the walk, non-zero
// to end it.
int handle_futex_death(user_ptr<u32> uaddr, struct task_struct *curr, bool pi, bool pending_op)
{
	if (uaddr.addr() % sizeof(u32))
		return -1;
	for (;;) {
		u32 uval, nval, mval;
		if (get_user(uval, uaddr))
			return -1;
		// Released (or never taken) before the owner could send the
		// wake-up it owed.
		if (pending_op && !pi && !uval) {
			futex_wake(uaddr, FLAGS_SHARED, 1, FUTEX_BITSET_MATCH_ANY);
			return 0;
		}
		if ((uval & FUTEX_TID_MASK) != u32(task_pid_vnr(curr)))
			return 0;
		mval = (uval & FUTEX_WAITERS) | FUTEX_OWNER_DIED;
		int err = futex_cmpxchg_value_locked(&nval, uaddr, uval, mval);
		if (err) {
			if (err == -EFAULT) {
				if (fault_in_user_writeable(uaddr))
					return -1;
				continue;
			}
			if (err == -EAGAIN) {
				cond_resched();
				continue;
			}
			WARN_ON_ONCE(1);
			return err;
		}
		if (nval != uval)
			continue;
		// A PI waiter gets the lock from the release of the PI state.
		if (!pi && (uval & FUTEX_WAITERS))
			futex_wake(uaddr, FLAGS_SHARED, 1, FUTEX_BITSET_MATCH_ANY);
		return 0;
	}
}

// Every lock on the list; a damaged list ends the walk quietly.
void exit_robust_list(struct task_struct *curr)
{
	user_ptr<struct robust_list_head> head = curr->robust_list;
	user_ptr<struct robust_list> entry, next_entry, pending;
	unsigned int pi, pip, next_pi;
	long futex_offset;
	if (fetch_robust_entry(&entry, user_member(head, list.next), &pi))
		return;
	if (get_user(futex_offset, user_member(head, futex_offset)))
		return;
	if (fetch_robust_entry(&pending, user_member(head, list_op_pending), &pip))
		return;
	user_ptr<struct robust_list> list_head = user_member(head, list);
	unsigned int limit = ROBUST_LIST_LIMIT;
	while (entry != list_head) {
		int rc = fetch_robust_entry(&next_entry, user_member(entry, next), &next_pi);
		if (entry != pending && handle_futex_death(user_ptr<u32>(entry.addr() + futex_offset), curr, pi, false))
			return;
		if (rc)
			return;
		entry = next_entry;
		pi = next_pi;
		if (!--limit)
			break;
		cond_resched();
	}
	if (pending)
		handle_futex_death(user_ptr<u32>(pending.addr() + futex_offset), curr, pip, true);
}

void futex_cleanup(struct task_struct *tsk)
{
	if (unlikely(tsk->robust_list)) {
		exit_robust_list(tsk);
		tsk->robust_list = user_ptr<struct robust_list_head>();
	}
	if (unlikely(!list_empty(&tsk->pi_state_list)))
		exit_pi_state_list(tsk);
}

void futex_cleanup_begin(struct task_struct *tsk)
{
	mutex_lock(&tsk->futex_exit_mutex);
	ovrin::irq_save_guard irqs;
	tsk->futex_state = FUTEX_STATE_EXITING;
}

void futex_cleanup_end(struct task_struct *tsk, unsigned int state)
{
	{
		ovrin::irq_save_guard irqs;
		tsk->futex_state = state;
	}
	mutex_unlock(&tsk->futex_exit_mutex);
}

} // namespace

extern "C" {

void futex_exit_recursive(struct task_struct *tsk)
{
	if (tsk->futex_state == FUTEX_STATE_EXITING)
		mutex_unlock(&tsk->futex_exit_mutex);
	tsk->futex_state = FUTEX_STATE_DEAD;
}

void futex_exec_release(struct task_struct *tsk)
{
	futex_cleanup_begin(tsk);
	futex_cleanup(tsk);
	// The thread goes on in its new program.
	futex_cleanup_end(tsk, FUTEX_STATE_OK);
}

void futex_exit_release(struct task_struct *tsk)
{
	futex_cleanup_begin(tsk);
	futex_cleanup(tsk);
	futex_cleanup_end(tsk, FUTEX_STATE_DEAD);
}

long sys_set_robust_list(user_ptr<struct robust_list_head> head, size_t len)
{
	if (unlikely(len != sizeof(struct robust_list_head)))
		return -EINVAL;
	current->robust_list = head;
	return 0;
}

long sys_get_robust_list(int pid, user_ptr<user_ptr<struct robust_list_head>> head_ptr, user_ptr<size_t> len_ptr)
{
	struct task_struct *p = current;
	if (pid) {
		p = find_get_task_by_vpid(pid);
		if (!p)
			return -ESRCH;
	} else {
		get_task_struct(p);
	}
	long ret = -EPERM;
	user_ptr<struct robust_list_head> head;
	if (ptrace_may_access(p, PTRACE_MODE_READ | PTRACE_MODE_REALCREDS)) {
		head = p->robust_list;
		ret = 0;
	}
	put_task_struct(p);
	if (ret)
		return ret;
	if (put_user(sizeof(struct robust_list_head), len_ptr))
		return -EFAULT;
	return put_user(head.addr(), head_ptr.cast<unsigned long>()) ? -EFAULT : 0;
}

} // extern "C"
