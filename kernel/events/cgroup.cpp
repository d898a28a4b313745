// The "perf_event" control-group controller: a CPU event opened on a
// group's directory counts only while a task of that group (or of one
// below it) runs, and its times are the group's own time on the CPU.
// The CPU contexts holding enabled such events are switched out and in
// again when the running task's perf group changes.
#include <ovrin/bug.h>
#include <ovrin/cgroup.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/slab.h>

#include "internal.h"

extern "C" {
struct list_head cgrp_cpuctx_list;
}
BSS_INIT_LIST_HEAD(cgrp_cpuctx_list, &cgrp_cpuctx_list);

namespace {

struct perf_cgroup *perf_cgroup_of(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct perf_cgroup, css) : nullptr;
}

struct perf_cgroup *perf_cgroup_parent(struct perf_cgroup *cgrp)
{
	return perf_cgroup_of(cgrp->css.parent);
}

bool descends(struct perf_cgroup *cgrp, struct perf_cgroup *ancestor)
{
	return cgrp && cgroup_is_descendant(cgrp->css.cgroup, ancestor->css.cgroup);
}

void update_cgrp_time(struct perf_cgroup_info *info, u64 now)
{
	info->time += now - info->timestamp;
	info->timestamp = now;
	WRITE_ONCE(info->timeoffset, info->time - info->timestamp);
}

// One processor: ordering against an interrupting reader is the
// compiler's alone.  The times are written before active says they run.
void set_active(struct perf_cgroup_info *info, int active)
{
	barrier();
	WRITE_ONCE(info->active, active);
}

bool is_active(struct perf_cgroup_info *info)
{
	int active = READ_ONCE(info->active);
	barrier();
	return active;
}

// The running task moved between perf groups: its group's events go
// off and, for the new group, on again.
void perf_cgroup_move(struct task_struct *task)
{
	ovrin::irq_save_guard irq;
	perf_cgroup_switch(task, PERF_CGROUP_SWOUT | PERF_CGROUP_SWIN);
}

} // namespace

extern "C" {

struct perf_cgroup *perf_cgroup_from_task(struct task_struct *task)
{
	return perf_cgroup_of(task_css(task, perf_event_cgrp_id));
}

struct cgroup_subsys_state *perf_cgroup_css_alloc(struct cgroup_subsys_state *)
{
	auto *cgrp = static_cast<struct perf_cgroup *>(kzalloc(sizeof(struct perf_cgroup), GFP_KERNEL));
	if (!cgrp)
		return static_cast<struct cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	cgrp->info = static_cast<struct perf_cgroup_info *>(kzalloc(sizeof(struct perf_cgroup_info), GFP_KERNEL));
	if (!cgrp->info) {
		kfree(cgrp);
		return static_cast<struct cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	}
	return &cgrp->css;
}

void perf_cgroup_css_free(struct cgroup_subsys_state *css)
{
	struct perf_cgroup *cgrp = perf_cgroup_of(css);
	kfree(cgrp->info);
	kfree(cgrp);
}

int perf_cgroup_css_online(struct cgroup_subsys_state *css)
{
	perf_event_cgroup(css->cgroup);
	return 0;
}

void perf_cgroup_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *css;
	// One processor: only the caller runs; any other task meets its new
	// group when it is switched in.
	for (struct task_struct *task = cgroup_taskset_first(tset, &css); task;
	     task = cgroup_taskset_next(tset, &css)) {
		if (task == current)
			perf_cgroup_move(task);
	}
}

void perf_cgroup_switch(struct task_struct *task, int mode)
{
	ovrin::irq_save_guard irq;
	struct perf_cpu_context *cpuctx, *tmp;
	// A group counter whose disable was pending goes off as it is taken
	// off: when it was the context's last, the context leaves the list
	// under the walk, which must not revisit it.
	list_for_each_entry_safe(cpuctx, tmp, &cgrp_cpuctx_list, cgrp_cpuctx_entry) {
		WARN_ON_ONCE(!cpuctx->ctx.nr_cgroups);
		perf_pmu_disable(cpuctx->ctx.pmu);
		if (mode & PERF_CGROUP_SWOUT) {
			// Taking the events off still filters on the old group.
			ctx_sched_out(&cpuctx->ctx, cpuctx, EVENT_ALL);
			cpuctx->cgrp = nullptr;
		}
		// A context that left the list has no group to follow, and no
		// later switch in brings its other events back: they go on now.
		bool left = !cpuctx->ctx.nr_cgroups;
		if ((mode & PERF_CGROUP_SWIN) || left) {
			WARN_ON_ONCE(cpuctx->cgrp);
			if (!left)
				cpuctx->cgrp = perf_cgroup_from_task(task);
			ctx_sched_in(&cpuctx->ctx, cpuctx, EVENT_ALL, task);
		}
		perf_pmu_enable(cpuctx->ctx.pmu);
	}
}

void perf_cgroup_event_enable(struct perf_event *event, struct perf_event_context *ctx)
{
	if (!event->cgrp)
		return;
	struct perf_cpu_context *cpuctx = container_of(ctx, struct perf_cpu_context, ctx);
	// Tried for every event: one that does not match leaves it unset.
	if (ctx->is_active && !cpuctx->cgrp) {
		struct perf_cgroup *cgrp = perf_cgroup_from_task(current);
		if (descends(cgrp, event->cgrp))
			cpuctx->cgrp = cgrp;
	}
	if (ctx->nr_cgroups++)
		return;
	list_add(&cpuctx->cgrp_cpuctx_entry, &cgrp_cpuctx_list);
}

void perf_cgroup_event_disable(struct perf_event *event, struct perf_event_context *ctx)
{
	if (!event->cgrp)
		return;
	struct perf_cpu_context *cpuctx = container_of(ctx, struct perf_cpu_context, ctx);
	if (--ctx->nr_cgroups)
		return;
	if (ctx->is_active && cpuctx->cgrp)
		cpuctx->cgrp = nullptr;
	list_del_init(&cpuctx->cgrp_cpuctx_entry);
}

void update_cgrp_time_from_cpuctx(struct perf_cpu_context *cpuctx, bool final)
{
	struct perf_cgroup *cgrp = cpuctx->cgrp;
	if (!cgrp)
		return;
	u64 now = local_clock();
	for (; cgrp; cgrp = perf_cgroup_parent(cgrp)) {
		update_cgrp_time(cgrp->info, now);
		if (final)
			set_active(cgrp->info, 0);
	}
}

void update_cgrp_time_from_event(struct perf_event *event)
{
	if (!event->cgrp)
		return;
	if (descends(perf_cgroup_from_task(current), event->cgrp))
		update_cgrp_time(event->cgrp->info, local_clock());
}

void perf_cgroup_set_timestamp(struct perf_cpu_context *cpuctx)
{
	u64 stamp = cpuctx->ctx.timestamp;
	for (struct perf_cgroup *cgrp = cpuctx->cgrp; cgrp; cgrp = perf_cgroup_parent(cgrp)) {
		struct perf_cgroup_info *info = cgrp->info;
		info->timestamp = stamp;
		WRITE_ONCE(info->timeoffset, info->time - stamp);
		set_active(info, 1);
	}
}

u64 perf_cgroup_event_time(struct perf_event *event)
{
	return event->cgrp->info->time;
}

u64 perf_cgroup_event_time_now(struct perf_event *event, u64 now)
{
	struct perf_cgroup_info *info = event->cgrp->info;
	if (!is_active(info))
		return info->time;
	return now + READ_ONCE(info->timeoffset);
}

bool perf_cgroup_match(struct perf_event *event)
{
	struct perf_cpu_context *cpuctx = event->ctx->pmu->pmu_cpu_context;
	// No group is current while no enabled control-group event is here.
	return descends(cpuctx->cgrp, event->cgrp);
}

int perf_cgroup_connect(int fd, struct perf_event *event, struct perf_event *group_leader)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	struct cgroup_subsys_state *css = css_tryget_online_from_dir(f.file->f_path.dentry, &perf_event_cgrp_subsys);
	int ret = 0;
	if (IS_ERR(css)) {
		ret = int(PTR_ERR(css));
	} else {
		event->cgrp = perf_cgroup_of(css);
		// A group counts one control group: all its events the same.
		if (group_leader && group_leader->cgrp != event->cgrp) {
			perf_detach_cgroup(event);
			ret = -EINVAL;
		}
	}
	fdput(f);
	return ret;
}

void perf_detach_cgroup(struct perf_event *event)
{
	if (!event->cgrp)
		return;
	css_put(&event->cgrp->css);
	event->cgrp = nullptr;
}

constinit struct cgroup_subsys perf_event_cgrp_subsys = {
	.css_alloc = perf_cgroup_css_alloc,
	.css_online = perf_cgroup_css_online,
	.css_free = perf_cgroup_css_free,
	.attach = perf_cgroup_attach,
	.implicit_on_dfl = true,
	.threaded = true,
};

} // extern "C"
