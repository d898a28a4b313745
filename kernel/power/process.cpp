// The task freezer's front: freezing user space, then the remaining
// freezable tasks and workqueues, with a time-out after which the tasks
// that refused are shown and everything is thawed again; and the thaws.
// Offered to suspend paths; nothing in this build calls it yet.
#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/freezer.h>
#include <ovrin/jiffies.h>
#include <ovrin/oom.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/spinlock.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>
#include <ovrin/trace_power.h>
#include <ovrin/umh.h>
#include <ovrin/workqueue.h>

extern "C" {
constinit bool pm_freezing;
constinit bool pm_nosig_freezing;
constinit unsigned int freeze_timeout_msecs = 20 * 1000;
}

namespace {

constexpr unsigned int USEC_PER_MSEC_ = 1000;

template <class F>
void for_each_task(F f)
{
	ovrin::spin_lock_irqsave_guard g(tasklist_lock);
	struct task_struct *p, *t;
	for_each_process(p)
		for_each_thread(p, t)
			f(t);
}

int try_to_freeze_tasks(bool user_only)
{
	ktime_t start = ktime_get_boottime();
	unsigned long end_time = jiffies + msecs_to_jiffies(freeze_timeout_msecs);
	unsigned int sleep_usecs = USEC_PER_MSEC_;
	unsigned int todo;
	bool wq_busy = false;

	if (!user_only)
		freeze_workqueues_begin();
	for (;;) {
		todo = 0;
		for_each_task([&](struct task_struct *p) {
			if (p != current && freeze_task(p))
				todo++;
		});
		if (!user_only) {
			wq_busy = freeze_workqueues_busy();
			todo += wq_busy;
		}
		if (!todo || time_after(jiffies, end_time))
			break;
		// Sleep a little, more each round up to 8 ms, for the tasks to
		// reach their freeze points.
		usleep_range(sleep_usecs / 2, sleep_usecs);
		if (sleep_usecs < 8 * USEC_PER_MSEC_)
			sleep_usecs *= 2;
	}

	u64 elapsed_ms = static_cast<u64>(ktime_get_boottime() - start) / 1000000;
	int secs = static_cast<int>(elapsed_ms / 1000), msecs = static_cast<int>(elapsed_ms % 1000);
	if (todo) {
		pr_cont("\n");
		pr_err("Freezing of tasks %s after %d.%03d seconds (%d tasks refusing to freeze, wq_busy=%d):\n",
		       "failed", secs, msecs, static_cast<int>(todo) - wq_busy, wq_busy);
		if (wq_busy)
			show_workqueue_state();
		for_each_task([&](struct task_struct *p) {
			if (p != current && freezing(p) && !frozen(p))
				sched_show_task(p);
		});
	} else {
		pr_cont("(elapsed %d.%03d seconds) ", secs, msecs);
	}
	return todo ? -EBUSY : 0;
}

} // namespace

extern "C" {

int freeze_processes(void)
{
	int error = __usermodehelper_disable(UMH_FREEZING);
	if (error)
		return error;
	trace_suspend_resume("freeze_processes", 0, true);
	// The caller stays awake to thaw everything.
	current->flags |= PF_SUSPEND_TASK;
	if (!pm_freezing)
		atomic_inc(&system_freezing_cnt);
	pr_info("Freezing user space processes ... ");
	pm_freezing = true;
	error = try_to_freeze_tasks(true);
	if (!error) {
		__usermodehelper_set_disable_depth(UMH_DISABLED);
		pr_cont("done.");
	}
	pr_cont("\n");
	// Freezing sleeps: never from atomic context.
	BUG_ON(preempt_count() != 0);
	if (!error && !oom_killer_disable(msecs_to_jiffies(freeze_timeout_msecs)))
		error = -EBUSY;
	trace_suspend_resume("freeze_processes", 0, false);
	if (error)
		thaw_processes();
	return error;
}

int freeze_kernel_threads(void)
{
	pr_info("Freezing remaining freezable tasks ... ");
	pm_nosig_freezing = true;
	int error = try_to_freeze_tasks(false);
	if (!error)
		pr_cont("done.");
	pr_cont("\n");
	// Freezing sleeps: never from atomic context.
	BUG_ON(preempt_count() != 0);
	if (error)
		thaw_kernel_threads();
	return error;
}

void thaw_processes(void)
{
	struct task_struct *curr = current;
	trace_suspend_resume("thaw_processes", 0, true);
	if (pm_freezing)
		atomic_dec(&system_freezing_cnt);
	pm_freezing = false;
	pm_nosig_freezing = false;
	oom_killer_enable();
	pr_info("Restarting tasks ... ");
	__usermodehelper_set_disable_depth(UMH_FREEZING);
	thaw_workqueues();
	for_each_task([&](struct task_struct *p) {
		// Only the caller may be the one that froze everything.
		WARN_ON((p != curr) && (p->flags & PF_SUSPEND_TASK));
		__thaw_task(p);
	});
	WARN_ON(!(curr->flags & PF_SUSPEND_TASK));
	curr->flags &= ~PF_SUSPEND_TASK;
	usermodehelper_enable();
	schedule();
	pr_cont("done.\n");
	trace_suspend_resume("thaw_processes", 0, false);
}

void thaw_kernel_threads(void)
{
	pm_nosig_freezing = false;
	pr_info("Restarting kernel threads ... ");
	thaw_workqueues();
	for_each_task([](struct task_struct *p) {
		if (p->flags & (PF_KTHREAD | PF_WQ_WORKER))
			__thaw_task(p);
	});
	schedule();
	pr_cont("done.\n");
}

} // extern "C"
