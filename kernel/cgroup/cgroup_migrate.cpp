// Moving tasks between cgroups: the source sets gathered, their
// destination sets found, the controllers asked and told, and the tasks
// moved under css_set_lock.

#include "cgroup-internal.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/lock_held.h>
#include <ovrin/nsproxy.h>
#include <ovrin/printk.h>
#include <ovrin/psi.h>
#include <ovrin/rculist.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/trace_cgroup.h>

extern "C" void cgroup_migrate_add_src(struct css_set *src_cset, struct cgroup *dst_cgrp, struct cgroup_mgctx *mgctx)
{
	lock_held(&css_set_lock);
	if (src_cset->dead || !list_empty(&src_cset->mg_src_preload_node))
		return;
	WARN_ON(src_cset->mg_src_cgrp || src_cset->mg_dst_cgrp || !list_empty(&src_cset->mg_tasks));
	src_cset->mg_src_cgrp = src_cset->dfl_cgrp;
	src_cset->mg_dst_cgrp = dst_cgrp;
	src_cset->refcount++;
	list_add_tail(&src_cset->mg_src_preload_node, &mgctx->preloaded_src_csets);
}

extern "C" int cgroup_migrate_prepare_dst(struct cgroup_mgctx *mgctx)
{
	struct css_set *src_cset, *tmp;
	list_for_each_entry_safe(src_cset, tmp, &mgctx->preloaded_src_csets, mg_src_preload_node) {
		struct css_set *dst_cset = find_css_set(src_cset, src_cset->mg_dst_cgrp);
		if (!dst_cset)
			return -ENOMEM;
		WARN_ON_ONCE(src_cset->mg_dst_cset || dst_cset->mg_dst_cset);
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (src_cset == dst_cset) {
			src_cset->mg_src_cgrp = nullptr;
			src_cset->mg_dst_cgrp = nullptr;
			list_del_init(&src_cset->mg_src_preload_node);
			put_css_set_locked(src_cset);
			put_css_set_locked(dst_cset);
			continue;
		}
		src_cset->mg_dst_cset = dst_cset;
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
			if (src_cset->subsys[i] != dst_cset->subsys[i])
				mgctx->ss_mask |= u16(1U << i);
		if (list_empty(&dst_cset->mg_dst_preload_node))
			list_add_tail(&dst_cset->mg_dst_preload_node, &mgctx->preloaded_dst_csets);
		else
			put_css_set_locked(dst_cset);
	}
	return 0;
}

extern "C" void cgroup_migrate_add_task(struct task_struct *task, struct cgroup_mgctx *mgctx)
{
	lock_held(&css_set_lock);
	if (task->flags & PF_EXITING)
		return;
	WARN_ON_ONCE(list_empty(&task->cg_list));
	struct css_set *cset = task->cgroups;
	if (!cset->mg_src_cgrp)
		return;
	mgctx->tset.nr_tasks++;
	list_move_tail(&task->cg_list, &cset->mg_tasks);
	if (list_empty(&cset->mg_node))
		list_add_tail(&cset->mg_node, &mgctx->tset.src_csets);
	if (list_empty(&cset->mg_dst_cset->mg_node))
		list_add_tail(&cset->mg_dst_cset->mg_node, &mgctx->tset.dst_csets);
}

extern "C" struct task_struct *cgroup_taskset_next(struct cgroup_taskset *tset, struct cgroup_subsys_state **dst_cssp)
{
	struct css_set *cset = tset->cur_cset;
	struct task_struct *task = tset->cur_task;
	while (&cset->mg_node != tset->csets) {
		if (!task)
			task = list_first_entry(&cset->mg_tasks, struct task_struct, cg_list);
		else
			task = list_next_entry(task, cg_list);
		if (&task->cg_list != &cset->mg_tasks) {
			tset->cur_cset = cset;
			tset->cur_task = task;
			// Before the commit a source set names its destination;
			// after it the sets walked are the destinations.
			struct css_set *dst = cset->mg_dst_cset ? cset->mg_dst_cset : cset;
			if (dst_cssp)
				*dst_cssp = dst->subsys[tset->ssid];
			return task;
		}
		cset = list_next_entry(cset, mg_node);
		task = nullptr;
	}
	return nullptr;
}

extern "C" struct task_struct *cgroup_taskset_first(struct cgroup_taskset *tset, struct cgroup_subsys_state **dst_cssp)
{
	tset->cur_cset = list_first_entry(tset->csets, struct css_set, mg_node);
	tset->cur_task = nullptr;
	return cgroup_taskset_next(tset, dst_cssp);
}

extern "C" int cgroup_migrate_execute(struct cgroup_mgctx *mgctx)
{
	struct cgroup_taskset *tset = &mgctx->tset;
	int ret = 0;
	int failed_ssid = -1;
	// Any controller may refuse; the ones that agreed before it are told.
	// Only the controllers whose css changes are asked, and most moves
	// change none.
	if (tset->nr_tasks) {
		for (unsigned int m = mgctx->ss_mask; m; m &= m - 1) {
			int i = __builtin_ctz(m);
			struct cgroup_subsys *ss = cgroup_subsys[i];
			if (!ss->can_attach)
				continue;
			tset->ssid = i;
			ret = ss->can_attach(tset);
			if (ret) {
				failed_ssid = i;
				break;
			}
		}
	}
	if (ret) {
		for (unsigned int m = mgctx->ss_mask & ((1U << failed_ssid) - 1); m; m &= m - 1) {
			int i = __builtin_ctz(m);
			struct cgroup_subsys *ss = cgroup_subsys[i];
			if (!ss->cancel_attach)
				continue;
			tset->ssid = i;
			ss->cancel_attach(tset);
		}
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		list_splice_init(&tset->dst_csets, &tset->src_csets);
		struct css_set *cset, *tmp;
		list_for_each_entry_safe(cset, tmp, &tset->src_csets, mg_node) {
			list_splice_tail_init(&cset->mg_tasks, &cset->tasks);
			list_del_init(&cset->mg_node);
		}
		tset->nr_tasks = 0;
		tset->csets = &tset->src_csets;
		return ret;
	}
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		struct css_set *cset;
		list_for_each_entry(cset, &tset->src_csets, mg_node) {
			struct task_struct *task, *tmp;
			list_for_each_entry_safe(task, tmp, &cset->mg_tasks, cg_list) {
				struct css_set *from_cset = task->cgroups;
				struct css_set *to_cset = cset->mg_dst_cset;
				to_cset->refcount++;
				to_cset->nr_tasks++;
				css_set_move_task(task, from_cset, to_cset, true);
				from_cset->nr_tasks--;
				cgroup_freezer_migrate_task(task, from_cset->dfl_cgrp, to_cset->dfl_cgrp);
				put_css_set_locked(from_cset);
			}
		}
	}
	tset->csets = &tset->dst_csets;
	if (tset->nr_tasks) {
		for (unsigned int m = mgctx->ss_mask; m; m &= m - 1) {
			int i = __builtin_ctz(m);
			struct cgroup_subsys *ss = cgroup_subsys[i];
			if (!ss->attach)
				continue;
			tset->ssid = i;
			ss->attach(tset);
		}
	}
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		list_splice_init(&tset->dst_csets, &tset->src_csets);
		struct css_set *cset, *tmp;
		list_for_each_entry_safe(cset, tmp, &tset->src_csets, mg_node) {
			list_splice_tail_init(&cset->mg_tasks, &cset->tasks);
			list_del_init(&cset->mg_node);
		}
	}
	tset->nr_tasks = 0;
	tset->csets = &tset->src_csets;
	return 0;
}

extern "C" void cgroup_migrate_finish(struct cgroup_mgctx *mgctx)
{
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	struct css_set *cset, *tmp;
	list_for_each_entry_safe(cset, tmp, &mgctx->preloaded_src_csets, mg_src_preload_node) {
		cset->mg_src_cgrp = nullptr;
		cset->mg_dst_cgrp = nullptr;
		cset->mg_dst_cset = nullptr;
		list_del_init(&cset->mg_src_preload_node);
		put_css_set_locked(cset);
	}
	list_for_each_entry_safe(cset, tmp, &mgctx->preloaded_dst_csets, mg_dst_preload_node) {
		cset->mg_src_cgrp = nullptr;
		cset->mg_dst_cgrp = nullptr;
		cset->mg_dst_cset = nullptr;
		list_del_init(&cset->mg_dst_preload_node);
		put_css_set_locked(cset);
	}
}

extern "C" int cgroup_migrate(struct task_struct *leader, bool threadgroup, struct cgroup_mgctx *mgctx)
{
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (threadgroup) {
			struct task_struct *t;
			for_each_thread(leader, t)
				cgroup_migrate_add_task(t, mgctx);
		} else {
			cgroup_migrate_add_task(leader, mgctx);
		}
	}
	return cgroup_migrate_execute(mgctx);
}

extern "C" int cgroup_attach_task(struct cgroup *dst_cgrp, struct task_struct *leader, bool threadgroup)
{
	lock_held(&cgroup_mutex);
	struct cgroup_mgctx mgctx = CGROUP_MGCTX_INIT(mgctx);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		if (threadgroup) {
			struct task_struct *t;
			for_each_thread(leader, t)
				cgroup_migrate_add_src(t->cgroups, dst_cgrp, &mgctx);
		} else {
			cgroup_migrate_add_src(leader->cgroups, dst_cgrp, &mgctx);
		}
	}
	int ret = cgroup_migrate_prepare_dst(&mgctx);
	if (!ret)
		ret = cgroup_migrate(leader, threadgroup, &mgctx);
	cgroup_migrate_finish(&mgctx);
	if (!ret)
		TRACE_CGROUP_PATH(attach_task, dst_cgrp, leader, threadgroup);
	return ret;
}
