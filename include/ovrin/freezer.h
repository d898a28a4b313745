// The task freezer: tasks park in the refrigerator while a freezing
// condition (system suspend, a freezing control group) is in effect.
// User tasks freeze on their way through signal handling, kernel threads
// at their own try_to_freeze points once they made themselves freezable.
// While no condition is in effect, every freeze point costs one load.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/sched.h>

__BEGIN_DECLS
// Freezing conditions in effect (0: nobody freezes).
extern atomic_t system_freezing_cnt;
// The suspend core freezes user tasks; kernel threads too.
extern bool pm_freezing;
extern bool pm_nosig_freezing;
// How long freezing may take before it gives up, in ms.
extern unsigned int freeze_timeout_msecs;

// Freezes user space (0, -EBUSY, or the helpers' refusal), then the rest
// of the freezable tasks and the freezable workqueues; thaws them.
int freeze_processes(void);
int freeze_kernel_threads(void);
void thaw_processes(void);
void thaw_kernel_threads(void);

bool freezing_slow_path(struct task_struct *p);
// Enters the refrigerator and stays while the task must freeze: whether
// it was frozen at all.  check_kthread_stop lets a kernel thread asked to
// stop leave at once.
bool __refrigerator(bool check_kthread_stop);
// Asks p to freeze (a fake signal for a user task, a wake-up for a kernel
// thread): whether it was asked.
bool freeze_task(struct task_struct *p);
// Wakes p if it is frozen; the condition is lifted already.
void __thaw_task(struct task_struct *p);
// Makes the current kernel thread freezable, freezing it at once if it
// must: whether it froze.
bool set_freezable(void);
__END_DECLS

inline bool frozen(struct task_struct *p)
{
	return p->flags & PF_FROZEN;
}

inline bool freezing(struct task_struct *p)
{
	if (likely(!atomic_read(&system_freezing_cnt)))
		return false;
	return freezing_slow_path(p);
}

// Freezes the current task if it must: whether it did.  May sleep.
inline bool try_to_freeze(void)
{
	if (likely(!freezing(current)))
		return false;
	return __refrigerator(false);
}

// Around a long sleep: the freezer counts the task as frozen meanwhile,
// and the task freezes when it wakes if it must.
inline void freezer_do_not_count(void)
{
	current->flags |= PF_FREEZER_SKIP;
}

inline void freezer_count(void)
{
	current->flags &= ~PF_FREEZER_SKIP;
	barrier();
	try_to_freeze();
}
