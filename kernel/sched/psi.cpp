// Pressure-stall accounting, the half on the scheduler's hot paths: every
// task state change updates the counts of the task's groups (its cgroup,
// the ancestors below the root, the system) and the time each group spent
// in each stall state; memory-stall brackets and task moves between
// cgroups report through the same step.  Averages, triggers and the files
// are in psi_report.cpp.
#include "sched.h"

#include <ovrin/cgroup_subsys.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/psi.h>
#include <ovrin/workqueue.h>

extern "C" {
// Off only by "psi=0": the boot option runs before psi_init.
constinit bool psi_enable = true;
constinit bool psi_disabled;
constinit struct psi_group psi_system;
constinit int psi_bug;
}

namespace {

// A task's groups: its default-hierarchy cgroup and the ancestors below
// the root (those that have a group), then the system's.
struct group_walk {
	struct cgroup *cgrp;
	bool done = false;

	explicit group_walk(struct task_struct *task)
	{
		struct css_set *cset = task->cgroups;
		cgrp = cset ? cset->dfl_cgrp : nullptr;
	}

	struct psi_group *next()
	{
		while (cgrp) {
			struct cgroup *c = cgrp;
			struct cgroup_subsys_state *parent = c->self.parent;
			if (!parent) {
				cgrp = nullptr;
				break;
			}
			cgrp = container_of(parent, struct cgroup, self);
			if (c->psi)
				return c->psi;
		}
		if (done)
			return nullptr;
		done = true;
		return &psi_system;
	}
};

constexpr u32 bit(int s)
{
	return 1u << s;
}

__always_inline u32 state_mask_of(const unsigned int *tasks)
{
	u32 mask = 0;
	if (tasks[NR_IOWAIT]) {
		mask |= bit(PSI_IO_SOME);
		if (!tasks[NR_RUNNING])
			mask |= bit(PSI_IO_FULL);
	}
	if (tasks[NR_MEMSTALL]) {
		mask |= bit(PSI_MEM_SOME);
		if (!tasks[NR_RUNNING])
			mask |= bit(PSI_MEM_FULL);
	}
	if (tasks[NR_RUNNING] > tasks[NR_ONCPU])
		mask |= bit(PSI_CPU_SOME);
	if (tasks[NR_IOWAIT] || tasks[NR_MEMSTALL] || tasks[NR_RUNNING])
		mask |= bit(PSI_NONIDLE);
	return mask;
}

// Charges the time since the last change to the states that held.  From
// the tick, a CPU busy reclaiming counts as a full stall for that tick.
__always_inline void record_times(struct psi_group_cpu *gc, u64 now, u32 mask, bool memstall_tick)
{
	u64 delta = now - gc->state_start;
	gc->state_start = now;
	if (!mask)
		return;
	if (mask & bit(PSI_IO_SOME)) {
		gc->times[PSI_IO_SOME] += delta;
		if (mask & bit(PSI_IO_FULL))
			gc->times[PSI_IO_FULL] += delta;
	}
	if (mask & bit(PSI_MEM_SOME)) {
		gc->times[PSI_MEM_SOME] += delta;
		if (mask & bit(PSI_MEM_FULL))
			gc->times[PSI_MEM_FULL] += delta;
		else if (memstall_tick)
			gc->times[PSI_MEM_FULL] += ovrin::min(delta, u64(TICK_NSEC));
	}
	if (mask & bit(PSI_CPU_SOME))
		gc->times[PSI_CPU_SOME] += delta;
	// Every state implies activity.
	gc->times[PSI_NONIDLE] += delta;
}

__cold noinline void report_inconsistent(struct task_struct *task, int clear, int set)
{
	if (psi_bug)
		return;
	printk_deferred(KERN_ERR "psi: inconsistent task state! task=%d:%s cpu=%d psi_flags=%x clear=%x set=%x\n",
			task->pid, task->comm, 0, task->psi_flags, clear, set);
	psi_bug = 1;
}

__cold noinline void report_underflow(const unsigned int *tasks, int t, int clear, int set)
{
	if (psi_bug)
		return;
	printk_deferred(KERN_ERR "psi: task underflow! cpu=%d t=%d tasks=[%u %u %u %u] clear=%x set=%x\n", 0, t,
			tasks[0], tasks[1], tasks[2], tasks[3], clear, set);
	psi_bug = 1;
}

__always_inline void flags_change(struct task_struct *task, int clear, int set)
{
	int flags = int(task->psi_flags);
	// Consistent flags hold all of clear and none of set.
	if (likely(!((flags & set) | ((flags & clear) ^ clear)))) {
		task->psi_flags = unsigned(flags ^ clear ^ set);
		return;
	}
	report_inconsistent(task, clear, set);
	task->psi_flags = unsigned((flags & ~clear) | set) & 0xf;
}

// Writers hold the run-queue lock with interrupts off and readers copy
// with interrupts off, which on the one CPU keeps the copies whole without
// a sequence count.
__always_inline void group_change(struct psi_group *group, u64 now, int clear, int set, bool wake_clock)
{
	struct psi_group_cpu *gc = &group->pcpu;
	record_times(gc, now, gc->state_mask, false);
	for (unsigned bits = unsigned(clear); bits; bits &= bits - 1) {
		int t = __builtin_ctz(bits);
		if (unlikely(!gc->tasks[t])) {
			report_underflow(gc->tasks, t, clear, set);
			continue;
		}
		gc->tasks[t]--;
	}
	for (unsigned bits = unsigned(set); bits; bits &= bits - 1)
		gc->tasks[__builtin_ctz(bits)]++;
	u32 mask = state_mask_of(gc->tasks);
	gc->state_mask = mask;
	if (unlikely(mask & group->poll_states))
		psi_schedule_poll_work(group, 1);
	if (wake_clock && !delayed_work_pending(&group->avgs_work))
		schedule_delayed_work(&group->avgs_work, PSI_FREQ);
}

// The out-of-line form, for all but the hooks' system group.
noinline void group_change_out(struct psi_group *group, u64 now, int clear, int set, bool wake_clock)
{
	group_change(group, now, clear, set, wake_clock);
}

// Every writer runs under the run-queue lock after the clock's update,
// and the run-queue clock never goes back: it is the writers' one clock.
__always_inline u64 psi_clock()
{
	return rq_clock(this_rq());
}

} // namespace

namespace {

// The groups of a task's cgroup and its ancestors below the root.
noinline void change_cgroups(struct cgroup *cgrp, u64 now, int clear, int set, bool wake_clock)
{
	while (struct cgroup_subsys_state *parent = cgrp->self.parent) {
		if (cgrp->psi)
			group_change_out(cgrp->psi, now, clear, set, wake_clock);
		cgrp = container_of(parent, struct cgroup, self);
	}
}

} // namespace

// Kept whole: a split-off early return costs the hot path a second entry.
extern "C" __attribute__((noipa)) void psi_task_change(struct task_struct *task, int clear, int set)
{
	if (!task->pid)
		return;
	flags_change(task, clear, set);
	// The averaging worker going to sleep must not restart its own clock.
	bool wake_clock =
		!((clear & TSK_RUNNING) && (task->flags & PF_WQ_WORKER) && wq_worker_last_func(task) == psi_avgs_work);
	u64 now = psi_clock();
	// Most tasks live in the root cgroup: the system's group alone.
	struct css_set *cset = task->cgroups;
	struct cgroup *cgrp = cset ? cset->dfl_cgrp : nullptr;
	if (cgrp && cgrp->self.parent)
		change_cgroups(cgrp, now, clear, set, wake_clock);
	group_change(&psi_system, now, clear, set, wake_clock);
}

extern "C" void psi_task_switch(struct task_struct *prev, struct task_struct *next, bool sleep)
{
	// Two tasks of one set of cgroups share every group: each group keeps
	// one task on the CPU, its state and its times stand, and only the
	// tasks' own flags move.
	if (!sleep && prev->cgroups == next->cgroups && prev->pid && next->pid) {
		flags_change(next, 0, TSK_ONCPU);
		flags_change(prev, TSK_ONCPU, 0);
		return;
	}
	struct psi_group *common = nullptr;
	u64 now = psi_clock();
	if (next->pid) {
		flags_change(next, 0, TSK_ONCPU);
		// Groups that already have a task on the CPU are shared with
		// prev: they stay as they are.
		group_walk walk(next);
		while (struct psi_group *group = walk.next()) {
			if (group->pcpu.tasks[NR_ONCPU]) {
				common = group;
				break;
			}
			group_change_out(group, now, 0, TSK_ONCPU, true);
		}
	}
	if (!prev->pid)
		return;
	int clear = TSK_ONCPU, set = 0;
	bool wake_clock = true;
	if (sleep) {
		// A sleeping prev left the queue without telling its groups
		// (psi_dequeue): it stops running here, where it leaves the CPU.
		clear |= TSK_RUNNING;
		if (prev->in_iowait)
			set |= TSK_IOWAIT;
		// The averaging worker going to sleep must not restart its own clock.
		wake_clock = !((prev->flags & PF_WQ_WORKER) && wq_worker_last_func(prev) == psi_avgs_work);
	}
	flags_change(prev, clear, set);
	group_walk walk(prev);
	while (struct psi_group *group = walk.next()) {
		if (group == common) {
			// next keeps this group and those above it on the CPU.
			if (!sleep)
				break;
			clear &= ~TSK_ONCPU;
			common = nullptr;
		}
		group_change_out(group, now, clear, set, wake_clock);
	}
}

extern "C" void psi_memstall_tick(struct task_struct *task, int)
{
	u64 now = psi_clock();
	group_walk walk(task);
	while (struct psi_group *group = walk.next()) {
		struct psi_group_cpu *gc = &group->pcpu;
		record_times(gc, now, gc->state_mask, true);
	}
}

extern "C" void psi_memstall_enter(unsigned long *flags)
{
	if (psi_disabled)
		return;
	*flags = current->in_memstall;
	if (*flags)
		return;
	struct rq *rq = this_rq();
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	current->in_memstall = 1;
	psi_task_change(current, 0, TSK_MEMSTALL);
	rq_unlock_irqrestore(rq, &rf);
}

extern "C" void psi_memstall_leave(unsigned long *flags)
{
	if (psi_disabled || *flags)
		return;
	struct rq *rq = this_rq();
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	current->in_memstall = 0;
	psi_task_change(current, TSK_MEMSTALL, 0);
	rq_unlock_irqrestore(rq, &rf);
}

// The task's own flags say what it is counted in: exactly what leaves
// the old groups and joins the new ones.
extern "C" void cgroup_move_task(struct task_struct *task, struct css_set *to)
{
	if (psi_disabled) {
		WRITE_ONCE(task->cgroups, to);
		return;
	}
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(task, &rf);
	update_rq_clock(rq);
	int flags = int(task->psi_flags);
	u64 now = psi_clock();
	if (flags && task->pid) {
		group_walk walk(task);
		while (struct psi_group *group = walk.next())
			group_change_out(group, now, flags, 0, true);
	}
	WRITE_ONCE(task->cgroups, to);
	if (flags && task->pid) {
		group_walk walk(task);
		while (struct psi_group *group = walk.next())
			group_change_out(group, now, 0, flags, true);
	}
	task_rq_unlock(rq, task, &rf);
}

extern "C" void psi_schedule_poll_work(struct psi_group *group, unsigned long delay)
{
	if (timer_pending(&group->poll_timer))
		return;
	if (READ_ONCE(group->poll_task))
		mod_timer(&group->poll_timer, jiffies + delay);
}
