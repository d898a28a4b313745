// Recursive CPU-time statistics of the default hierarchy: the hot path adds
// to the cgroup's own record and links it (and its ancestors not yet
// linked) into the tree of updated cgroups; a reader folds only that tree,
// children before parents, into the totals "cpu.stat" shows.
#include "cgroup-internal.h"

#include <ovrin/bug.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/lock_held.h>
#include <ovrin/math64.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>

namespace {

constinit DEFINE_SPINLOCK(cgroup_rstat_lock);

void base_stat_add(struct cgroup_base_stat *dst, const struct cgroup_base_stat *src)
{
	dst->stime += src->stime;
	dst->utime += src->utime;
	dst->sum_exec_runtime += src->sum_exec_runtime;
}

void base_stat_sub(struct cgroup_base_stat *dst, const struct cgroup_base_stat *src)
{
	dst->stime -= src->stime;
	dst->utime -= src->utime;
	dst->sum_exec_runtime -= src->sum_exec_runtime;
}

// The next updated cgroup below root in post-order, unlinked; null once
// root's turn would come and root is not linked.
struct cgroup *cgroup_rstat_pop_updated(struct cgroup *pos, struct cgroup *root)
{
	if (pos == root)
		return nullptr;
	pos = pos ? cgroup_parent(pos) : root;
	if (!pos)
		return nullptr;
	// Down to a cgroup with nothing updated below it.
	while (pos->rstat_cpu.updated_children != pos)
		pos = pos->rstat_cpu.updated_children;
	if (!pos->rstat_cpu.updated_next)
		return nullptr;
	struct cgroup *parent = cgroup_parent(pos);
	struct cgroup **nextp = &parent->rstat_cpu.updated_children;
	while (*nextp != pos) {
		struct cgroup *next = *nextp;
		if (WARN_ON_ONCE(next == parent))
			return nullptr;
		nextp = &next->rstat_cpu.updated_next;
	}
	*nextp = pos->rstat_cpu.updated_next;
	pos->rstat_cpu.updated_next = nullptr;
	return pos;
}

void cgroup_base_stat_flush(struct cgroup *cgrp)
{
	struct cgroup_rstat_cpu *rstatc = &cgrp->rstat_cpu;
	struct cgroup_base_stat delta = rstatc->bstat;
	base_stat_sub(&delta, &rstatc->last_bstat);
	base_stat_add(&cgrp->bstat, &delta);
	base_stat_add(&rstatc->last_bstat, &delta);
	struct cgroup *parent = cgroup_parent(cgrp);
	if (parent) {
		delta = cgrp->bstat;
		base_stat_sub(&delta, &cgrp->last_bstat);
		base_stat_add(&parent->bstat, &delta);
		base_stat_add(&cgrp->last_bstat, &delta);
	}
}

// With the flush lock held and interrupts off.  A flush that may sleep
// gives the processor up once the processor's tree is folded, when a task
// waits for it, dropping the lock meanwhile; the totals stay consistent,
// as nothing half-folded is left behind.
void cgroup_rstat_flush_locked(struct cgroup *cgrp, bool may_sleep)
{
	lock_held(&cgroup_rstat_lock);
	struct cgroup *pos = nullptr;
	while ((pos = cgroup_rstat_pop_updated(pos, cgrp))) {
		cgroup_base_stat_flush(pos);
		// The controllers' own counters (the io controller's).
		for (int ssid = 0; ssid < CGROUP_SUBSYS_COUNT; ssid++) {
			struct cgroup_subsys_state *css = pos->subsys[ssid];
			if (css && css->ss && css->ss->css_rstat_flush)
				css->ss->css_rstat_flush(css, 0);
		}
	}
	if (may_sleep && need_resched()) {
		spin_unlock_irq(&cgroup_rstat_lock);
		cond_resched();
		spin_lock_irq(&cgroup_rstat_lock);
	}
}

// Splits usage into user and system time in the ratio of the sampled
// ticks, as for a task; neither reported value ever goes back.
void cgroup_cputime_adjust(struct cgroup *cgrp, u64 *ut, u64 *st)
{
	struct task_cputime curr = {cgrp->bstat.stime, cgrp->bstat.utime, cgrp->bstat.sum_exec_runtime};
	cputime_adjust(&curr, &cgrp->prev_cputime, ut, st);
}

} // namespace

extern "C" void cgroup_rstat_init(struct cgroup *cgrp)
{
	cgrp->rstat_cpu.updated_children = cgrp;
	cgrp->rstat_cpu.updated_next = nullptr;
}

extern "C" void cgroup_rstat_exit(struct cgroup *cgrp)
{
	cgroup_rstat_flush(cgrp);
	WARN_ON_ONCE(cgrp->rstat_cpu.updated_children != cgrp || cgrp->rstat_cpu.updated_next);
}

extern "C" void cgroup_rstat_updated(struct cgroup *cgrp)
{
	if (!cgroup_parent(cgrp) || cgrp->rstat_cpu.updated_next)
		return;
	ovrin::irq_save_guard irqs;
	for (struct cgroup *parent; (parent = cgroup_parent(cgrp)); cgrp = parent) {
		if (cgrp->rstat_cpu.updated_next)
			break;
		cgrp->rstat_cpu.updated_next = parent->rstat_cpu.updated_children;
		parent->rstat_cpu.updated_children = cgrp;
	}
}

extern "C" void cgroup_rstat_flush(struct cgroup *cgrp)
{
	spin_lock_irq(&cgroup_rstat_lock);
	cgroup_rstat_flush_locked(cgrp, true);
	spin_unlock_irq(&cgroup_rstat_lock);
}

extern "C" void cgroup_rstat_flush_irqsafe(struct cgroup *cgrp)
{
	ovrin::spin_lock_irqsave_guard lock(cgroup_rstat_lock);
	cgroup_rstat_flush_locked(cgrp, false);
}

extern "C" void cgroup_rstat_flush_hold(struct cgroup *cgrp)
{
	spin_lock_irq(&cgroup_rstat_lock);
	cgroup_rstat_flush_locked(cgrp, true);
}

extern "C" void cgroup_rstat_flush_release(void)
{
	spin_unlock_irq(&cgroup_rstat_lock);
}

extern "C" void __cgroup_account_cputime(struct cgroup *cgrp, u64 delta_exec)
{
	{
		ovrin::irq_save_guard irqs;
		cgrp->rstat_cpu.bstat.sum_exec_runtime += delta_exec;
	}
	cgroup_rstat_updated(cgrp);
}

extern "C" void __cgroup_account_cputime_field(struct cgroup *cgrp, int index, u64 delta_exec)
{
	{
		ovrin::irq_save_guard irqs;
		switch (index) {
		case CPUTIME_USER:
		case CPUTIME_NICE:
			cgrp->rstat_cpu.bstat.utime += delta_exec;
			break;
		case CPUTIME_SYSTEM:
		case CPUTIME_IRQ:
		case CPUTIME_SOFTIRQ:
			cgrp->rstat_cpu.bstat.stime += delta_exec;
			break;
		default:
			return;
		}
	}
	cgroup_rstat_updated(cgrp);
}

extern "C" void cgroup_account_cputime(struct task_struct *task, u64 delta_exec)
{
	struct css_set *cset = READ_ONCE(task->cgroups);
	if (cset && cgroup_parent(cset->dfl_cgrp))
		__cgroup_account_cputime(cset->dfl_cgrp, delta_exec);
}

extern "C" void cgroup_account_cputime_field(struct task_struct *task, int index, u64 delta_exec)
{
	struct css_set *cset = READ_ONCE(task->cgroups);
	if (cset && cgroup_parent(cset->dfl_cgrp))
		__cgroup_account_cputime_field(cset->dfl_cgrp, index, delta_exec);
}

extern "C" void cgroup_base_stat_cputime_show(struct seq_file *seq, struct cgroup *cgrp)
{
	u64 usage, utime, stime;
	if (cgroup_parent(cgrp)) {
		cgroup_rstat_flush_hold(cgrp);
		usage = cgrp->bstat.sum_exec_runtime;
		cgroup_cputime_adjust(cgrp, &utime, &stime);
		cgroup_rstat_flush_release();
	} else {
		const u64 *cpustat = kcpustat_this_cpu->cpustat;
		utime = cpustat[CPUTIME_USER] + cpustat[CPUTIME_NICE];
		stime = cpustat[CPUTIME_SYSTEM] + cpustat[CPUTIME_IRQ] + cpustat[CPUTIME_SOFTIRQ];
		usage = utime + stime + cpustat[CPUTIME_STEAL];
	}
	seq_printf(seq, "usage_usec %llu\nuser_usec %llu\nsystem_usec %llu\n", div64_u64(usage, 1000),
		   div64_u64(utime, 1000), div64_u64(stime, 1000));
}
