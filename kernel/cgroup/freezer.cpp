// The default hierarchy's freezer: a request on a cgroup holds for its
// whole subtree; each user task of a freezing cgroup gets the freeze trap,
// parks in signal delivery and is counted there.  A cgroup is frozen once
// all its tasks are counted and all its descendants are frozen, which the
// counts tell without walking the subtree again.
#include "cgroup-internal.h"
#include <ovrin/bug.h>
#include <ovrin/lock_held.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>
#include <ovrin/trace_cgroup.h>

namespace {

int cgroup_task_count_locked(struct cgroup *cgrp)
{
	int count = 0;
	struct cgrp_cset_link *link;
	list_for_each_entry(link, &cgrp->cset_links, cset_link)
		count += link->cset->nr_tasks;
	return count;
}

// Frozen: asked to be, with every task parked and every descendant frozen.
bool cgroup_should_be_frozen(struct cgroup *cgrp)
{
	return (cgrp->flags & (1UL << CGRP_FREEZE)) &&
	       cgrp->freezer.nr_frozen_tasks == cgroup_task_count_locked(cgrp) &&
	       cgrp->freezer.nr_frozen_descendants == cgrp->nr_descendants;
}

void cgroup_set_frozen_flag(struct cgroup *cgrp, bool frozen)
{
	if (frozen)
		cgrp->flags |= 1UL << CGRP_FROZEN;
	else
		cgrp->flags &= ~(1UL << CGRP_FROZEN);
	TRACE_CGROUP_PATH(notify_frozen, cgrp, frozen);
	cgroup_file_notify(&cgrp->events_file);
}

// A change of this cgroup's frozen state reaches its ancestors: each
// counts it (and every ancestor below it that changed too, hence the step
// growing) among its frozen descendants.
void cgroup_propagate_frozen(struct cgroup *cgrp, bool frozen)
{
	int desc = 1;
	while ((cgrp = cgroup_parent(cgrp))) {
		bool is_frozen = cgrp->flags & (1UL << CGRP_FROZEN);
		if (frozen) {
			cgrp->freezer.nr_frozen_descendants += desc;
			if (!is_frozen && cgroup_should_be_frozen(cgrp)) {
				cgroup_set_frozen_flag(cgrp, true);
				desc++;
			}
		} else {
			cgrp->freezer.nr_frozen_descendants -= desc;
			if (is_frozen) {
				cgroup_set_frozen_flag(cgrp, false);
				desc++;
			}
		}
	}
}

void cgroup_inc_frozen_cnt(struct cgroup *cgrp)
{
	cgrp->freezer.nr_frozen_tasks++;
}

void cgroup_dec_frozen_cnt(struct cgroup *cgrp)
{
	cgrp->freezer.nr_frozen_tasks--;
	WARN_ON_ONCE(cgrp->freezer.nr_frozen_tasks < 0);
}

// Sets or clears the task's trap; an exiting task without signal handlers
// has nothing left to trap.
void cgroup_freeze_task(struct task_struct *task, bool freeze)
{
	unsigned long flags;
	struct sighand_struct *sighand = __lock_task_sighand(task, &flags);
	if (!sighand)
		return;
	if (freeze) {
		task->jobctl |= JC_TRAP_FREEZE;
		signal_wake_up_state(task, 0);
	} else {
		task->jobctl &= ~JC_TRAP_FREEZE;
		wake_up_process(task);
	}
	spin_unlock_irqrestore(&sighand->siglock, flags);
}

void cgroup_do_freeze(struct cgroup *cgrp, bool freeze)
{
	lock_held(&cgroup_mutex);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (freeze) {
			cgrp->flags |= 1UL << CGRP_FREEZE;
			TRACE_CGROUP_PATH(freeze, cgrp);
		} else {
			cgrp->flags &= ~(1UL << CGRP_FREEZE);
			TRACE_CGROUP_PATH(unfreeze, cgrp);
		}
	}
	struct css_task_iter it;
	css_task_iter_start(&cgrp->self, 0, &it);
	struct task_struct *task;
	while ((task = css_task_iter_next(&it))) {
		// Kernel threads are never frozen here: the system freezer
		// takes them.
		if (task->flags & PF_KTHREAD)
			continue;
		cgroup_freeze_task(task, freeze);
	}
	css_task_iter_end(&it);
	// An empty cgroup, or one whose tasks all sit in the trap already
	// (a thaw and freeze in quick turn), is settled here; the rest follow
	// as each task parks.
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	cgroup_update_frozen(cgrp);
}

} // namespace

extern "C" void cgroup_update_frozen(struct cgroup *cgrp)
{
	lock_held(&css_set_lock);
	bool frozen = cgroup_should_be_frozen(cgrp);
	if (frozen == bool(cgrp->flags & (1UL << CGRP_FROZEN)))
		return;
	cgroup_set_frozen_flag(cgrp, frozen);
	cgroup_propagate_frozen(cgrp, frozen);
}

extern "C" void cgroup_enter_frozen(void)
{
	if (current->frozen)
		return;
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	current->frozen = true;
	struct cgroup *cgrp = task_dfl_cgroup(current);
	cgroup_inc_frozen_cnt(cgrp);
	cgroup_update_frozen(cgrp);
}

extern "C" void cgroup_leave_frozen(bool always_leave)
{
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	struct cgroup *cgrp = task_dfl_cgroup(current);
	if (always_leave || !(cgrp->flags & (1UL << CGRP_FREEZE))) {
		cgroup_dec_frozen_cnt(cgrp);
		cgroup_update_frozen(cgrp);
		WARN_ON_ONCE(!current->frozen);
		current->frozen = false;
	} else if (!(current->jobctl & JC_TRAP_FREEZE)) {
		// Woken for something else while the cgroup still freezes:
		// back into the trap.
		spin_lock(&current->sighand->siglock);
		current->jobctl |= JC_TRAP_FREEZE;
		current_thread_info()->flags |= _TIF_SIGPENDING;
		spin_unlock(&current->sighand->siglock);
	}
}

extern "C" void cgroup_freezer_migrate_task(struct task_struct *task, struct cgroup *src, struct cgroup *dst)
{
	lock_held(&css_set_lock);
	if (task->flags & PF_KTHREAD)
		return;
	if (!(src->flags & (1UL << CGRP_FREEZE)) && !(dst->flags & (1UL << CGRP_FREEZE)) && !task->frozen)
		return;
	// The frozen count goes with the task, even into a cgroup that does
	// not freeze: the task leaves the trap there and counts itself out.
	if (task->frozen) {
		cgroup_inc_frozen_cnt(dst);
		cgroup_dec_frozen_cnt(src);
	}
	cgroup_update_frozen(dst);
	cgroup_update_frozen(src);
	cgroup_freeze_task(task, dst->flags & (1UL << CGRP_FREEZE));
}

extern "C" void cgroup_freeze(struct cgroup *cgrp, bool freeze)
{
	lock_held(&cgroup_mutex);
	if (cgrp->freezer.freeze == freeze)
		return;
	cgrp->freezer.freeze = freeze;
	bool applied = false;
	struct cgroup_subsys_state *css;
	for (css = css_next_descendant_pre(nullptr, &cgrp->self); css;
	     css = css_next_descendant_pre(css, &cgrp->self)) {
		struct cgroup *dsct = css->cgroup;
		if (cgroup_is_dead(dsct))
			continue;
		if (freeze) {
			// Already frozen by an ancestor's request.
			if (++dsct->freezer.e_freeze > 1)
				continue;
		} else {
			// Still frozen by an ancestor's request.
			if (--dsct->freezer.e_freeze > 0)
				continue;
			WARN_ON_ONCE(dsct->freezer.e_freeze < 0);
		}
		cgroup_do_freeze(dsct, freeze);
		applied = true;
	}
	// Nothing changed state: a waiter on the events file learns there is
	// nothing to wait for.
	if (!applied)
		cgroup_file_notify(&cgrp->events_file);
}
