// The task freezer: who must freeze, the refrigerator tasks wait in while
// they must, and the requests that make tasks notice (a fake signal for a
// user task, a wake-up for a kernel thread).  The freezer lock orders the
// frozen flag against the requests, so that no thaw is lost.
#include <ovrin/export.h>
#include <ovrin/freezer.h>
#include <ovrin/cgroup.h>
#include <ovrin/kthread.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/spinlock.h>

namespace {
DEFINE_SPINLOCK(freezer_lock);
} // namespace

extern "C" {

constinit atomic_t system_freezing_cnt = ATOMIC_INIT(0);

bool freezing_slow_path(struct task_struct *p)
{
	if (p->flags & (PF_NOFREEZE | PF_SUSPEND_TASK))
		return false;
	// A victim of the out-of-memory killer must be able to exit.
	if (test_tsk_thread_flag(p, TIF_MEMDIE))
		return false;
	if (READ_ONCE(pm_nosig_freezing) || cgroup_freezing(p))
		return true;
	return READ_ONCE(pm_freezing) && !(p->flags & PF_KTHREAD);
}

bool __refrigerator(bool check_kthread_stop)
{
	unsigned int save = static_cast<unsigned int>(current->state);
	bool was_frozen = false;
	pr_debug("%s entered refrigerator\n", current->comm);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		{
			ovrin::spin_lock_irqsave_guard lock(freezer_lock);
			current->flags |= PF_FROZEN;
			if (!freezing(current) || (check_kthread_stop && kthread_should_stop()))
				current->flags &= ~PF_FROZEN;
		}
		if (!(current->flags & PF_FROZEN))
			break;
		was_frozen = true;
		schedule();
	}
	pr_debug("%s left refrigerator\n", current->comm);
	set_current_state(save);
	return was_frozen;
}

bool freeze_task(struct task_struct *p)
{
	// Asleep where it counts as frozen: it freezes when it wakes.
	if (p->flags & PF_FREEZER_SKIP)
		return false;
	ovrin::spin_lock_irqsave_guard lock(freezer_lock);
	if (!freezing(p) || frozen(p))
		return false;
	if (!(p->flags & PF_KTHREAD)) {
		if (p->sighand) {
			ovrin::spin_lock_irqsave_guard siglock(p->sighand->siglock);
			signal_wake_up_state(p, 0);
		}
	} else {
		wake_up_state(p, TASK_INTERRUPTIBLE);
	}
	return true;
}

void __thaw_task(struct task_struct *p)
{
	ovrin::spin_lock_irqsave_guard lock(freezer_lock);
	if (frozen(p))
		wake_up_process(p);
}

bool set_freezable(void)
{
	{
		ovrin::spin_lock_irqsave_guard lock(freezer_lock);
		current->flags &= ~PF_NOFREEZE;
	}
	return try_to_freeze();
}

} // extern "C"

EXPORT_SYMBOL(system_freezing_cnt);
