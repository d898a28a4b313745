// Performance events: contexts and groups.  A task's context is made on
// its first event and published under the task's perf_event_mutex; an
// event joins its context's list and, as a leader, the pinned or flexible
// groups, or its leader's siblings.  At exit a task's contexts lose their
// task (the tombstone) and their events go to EXIT, so that their owners
// still read and close them.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/lock_held.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>

#include "internal.h"

namespace {
void free_ctx(struct rcu_head *head)
{
	kfree(container_of(head, struct perf_event_context, callback_head));
}

// Forgets the context's parent (interrupts off); the parent, whose
// reference the caller drops.
struct perf_event_context *unclone_ctx(struct perf_event_context *ctx)
{
	struct perf_event_context *parent = ctx->parent_ctx;
	if (parent) {
		ctx->parent_ctx = nullptr;
		ctx->generation++;
	}
	return parent;
}

void list_add_event(struct perf_event *event, struct perf_event_context *ctx)
{
	lock_held(&ctx->mutex);
	WARN_ON_ONCE(event->attach_state & PERF_ATTACH_CONTEXT);
	event->attach_state |= PERF_ATTACH_CONTEXT;
	event->tstamp = ctx->time;
	if (event->group_leader == event) {
		event->group_caps = event->event_caps;
		perf_event_groups_insert(ctx, event);
	}
	list_add_tail_rcu(&event->event_entry, &ctx->event_list);
	ctx->nr_events++;
	if (event->attr.inherit_stat)
		ctx->nr_stat++;
	ctx->generation++;
}

void list_del_event(struct perf_event *event, struct perf_event_context *ctx)
{
	// Removed already: a second removal changes nothing.
	if (!(event->attach_state & PERF_ATTACH_CONTEXT))
		return;
	event->attach_state &= ~PERF_ATTACH_CONTEXT;
	ctx->nr_events--;
	if (event->attr.inherit_stat)
		ctx->nr_stat--;
	list_del_rcu(&event->event_entry);
	// A sibling detached from its group leads itself but was never in
	// the groups.
	if (event->group_leader == event && !list_empty(&event->group_entry))
		perf_event_groups_delete(ctx, event);
	// An ERROR event stays so: its count means nothing.
	if (event->state > PERF_EVENT_STATE_OFF)
		perf_event_set_state(event, PERF_EVENT_STATE_OFF);
	ctx->generation++;
}

// Every member's read() size with the group's new count.
void group_header_sizes(struct perf_event *leader)
{
	perf_event__header_size(leader);
	struct perf_event *sibling;
	list_for_each_entry(sibling, &leader->sibling_list, sibling_list)
		perf_event__header_size(sibling);
}

void perf_group_attach(struct perf_event *event)
{
	struct perf_event *leader = event->group_leader;
	if (event->attach_state & PERF_ATTACH_GROUP)
		return;
	event->attach_state |= PERF_ATTACH_GROUP;
	if (leader == event)
		return;
	WARN_ON_ONCE(leader->ctx != event->ctx);
	leader->group_caps &= event->event_caps;
	list_add_tail(&event->sibling_list, &leader->sibling_list);
	leader->nr_siblings++;
	leader->group_generation++;
	group_header_sizes(leader);
}
} // namespace

extern "C" {


void perf_event_groups_insert(struct perf_event_context *ctx, struct perf_event *leader)
{
	leader->group_index = ++ctx->group_index;
	list_add_tail(&leader->group_entry, leader->attr.pinned ? &ctx->pinned_groups : &ctx->flexible_groups);
}

void perf_event_groups_delete(struct perf_event_context *, struct perf_event *leader)
{
	WARN_ON_ONCE(list_empty(&leader->group_entry));
	list_del_init(&leader->group_entry);
	leader->group_index = 0;
}

void get_ctx(struct perf_event_context *ctx)
{
	refcount_inc(&ctx->refcount);
}

void put_ctx(struct perf_event_context *ctx)
{
	if (!refcount_dec_and_test(&ctx->refcount))
		return;
	if (ctx->parent_ctx)
		put_ctx(ctx->parent_ctx);
	if (ctx->task && ctx->task != TASK_TOMBSTONE)
		put_task_struct(ctx->task);
	call_rcu(&ctx->callback_head, free_ctx);
}

void perf_unpin_context(struct perf_event_context *ctx)
{
	ovrin::irq_save_guard irq;
	--ctx->pin_count;
}

struct perf_event_context *find_get_context(struct pmu *pmu, struct task_struct *task, struct perf_event *event)
{
	if (!task) {
		int err = perf_allow_cpu(&event->attr);
		if (err)
			return static_cast<struct perf_event_context *>(ERR_PTR(err));
		struct perf_event_context *ctx = &pmu->pmu_cpu_context->ctx;
		get_ctx(ctx);
		ovrin::irq_save_guard irq;
		++ctx->pin_count;
		return ctx;
	}
	int ctxn = pmu->task_ctx_nr;
	if (ctxn < 0)
		return static_cast<struct perf_event_context *>(ERR_PTR(-EINVAL));

	struct perf_event_context *clone_parent = nullptr;
	ovrin::mutex_guard guard(task->perf_event_mutex);
	struct perf_event_context *ctx = task->perf_event_ctxp[ctxn];
	if (ctx) {
		// A new event makes the context differ from the one it was
		// cloned from.
		ovrin::irq_save_guard irq;
		clone_parent = unclone_ctx(ctx);
	} else {
		if (task->flags & PF_EXITING)
			return static_cast<struct perf_event_context *>(ERR_PTR(-ESRCH));
		ctx = alloc_perf_context(pmu, task);
		if (!ctx)
			return static_cast<struct perf_event_context *>(ERR_PTR(-ENOMEM));
		// The slot's reference; the caller's is taken below.
		WRITE_ONCE(task->perf_event_ctxp[ctxn], ctx);
	}
	get_ctx(ctx);
	{
		ovrin::irq_save_guard irq;
		++ctx->pin_count;
	}
	if (clone_parent)
		put_ctx(clone_parent);
	return ctx;
}

struct perf_event_context *perf_event_ctx_lock(struct perf_event *event)
{
	for (;;) {
		struct perf_event_context *ctx = READ_ONCE(event->ctx);
		get_ctx(ctx);
		mutex_lock(&ctx->mutex);
		if (event->ctx == ctx)
			return ctx;
		mutex_unlock(&ctx->mutex);
		put_ctx(ctx);
	}
}

void perf_event_ctx_unlock(struct perf_event *, struct perf_event_context *ctx)
{
	mutex_unlock(&ctx->mutex);
	put_ctx(ctx);
}

void mutex_lock_double(struct mutex *a, struct mutex *b)
{
	if (a == b) {
		mutex_lock(a);
		return;
	}
	if (b < a) {
		struct mutex *t = a;
		a = b;
		b = t;
	}
	mutex_lock(a);
	mutex_lock(b);
}

void mutex_unlock_double(struct mutex *a, struct mutex *b)
{
	if (a != b)
		mutex_unlock(b);
	mutex_unlock(a);
}

void perf_install_in_context(struct perf_event_context *ctx, struct perf_event *event, int cpu)
{
	lock_held(&ctx->mutex);
	WARN_ON_ONCE(!exclusive_event_installable(event, ctx));
	if (event->cpu != -1)
		event->cpu = cpu;
	WRITE_ONCE(event->ctx, ctx);
	ovrin::irq_save_guard irq;
	if (ctx->task == TASK_TOMBSTONE)
		return;
	struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
	// Only a live context is reprogrammed: the CPU's, or the current
	// task's (another task's goes on when it is switched in).  An event
	// that starts off changes nothing on the source.
	bool live = !ctx->task || ctx->task == current;
	enum perf_event_state state = event->group_leader->state <= PERF_EVENT_STATE_OFF ? event->group_leader->state
											  : event->state;
	if (!live || (state <= PERF_EVENT_STATE_OFF && ctx->nr_events)) {
		list_add_event(event, ctx);
		perf_group_attach(event);
		return;
	}
	struct perf_event_context *task_ctx = ctx->task ? ctx : cpuctx->task_ctx;
	WARN_ON_ONCE(ctx->task && cpuctx->task_ctx && cpuctx->task_ctx != ctx);
	ctx_sched_out(ctx, cpuctx, EVENT_TIME);
	list_add_event(event, ctx);
	perf_group_attach(event);
	ctx_resched(cpuctx, task_ctx, get_event_type(event));
}

void perf_group_detach(struct perf_event *event)
{
	struct perf_event *leader = event->group_leader, *sibling, *tmp;
	if (!(event->attach_state & PERF_ATTACH_GROUP))
		return;
	event->attach_state &= ~PERF_ATTACH_GROUP;
	if (leader != event) {
		list_del_init(&event->sibling_list);
		leader->nr_siblings--;
		leader->group_generation++;
		event->group_leader = event;
		perf_event__header_size(event);
		group_header_sizes(leader);
		return;
	}
	// A leader's siblings go on as groups of their own.
	list_for_each_entry_safe(sibling, tmp, &event->sibling_list, sibling_list) {
		sibling->group_leader = sibling;
		list_del_init(&sibling->sibling_list);
		sibling->group_caps = event->group_caps;
		perf_event__header_size(sibling);
		if (sibling->attach_state & PERF_ATTACH_CONTEXT) {
			perf_event_groups_insert(sibling->ctx, sibling);
			// Still on the source: it is an active group of its own.
			if (sibling->state == PERF_EVENT_STATE_ACTIVE)
				list_add_tail(&sibling->active_list, sibling->attr.pinned ? &sibling->ctx->pinned_active
											  : &sibling->ctx->flexible_active);
		}
	}
	event->nr_siblings = 0;
	perf_event__header_size(event);
}

void perf_remove_from_context(struct perf_event *event, unsigned long flags)
{
	struct perf_event_context *ctx = event->ctx;
	lock_held(&ctx->mutex);
	ovrin::irq_save_guard irq;
	struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
	if (ctx->is_active & EVENT_TIME)
		update_context_time(ctx);
	event_sched_out(event, cpuctx, ctx);
	if (flags & 1)
		perf_group_detach(event);
	list_del_event(event, ctx);
	if (!ctx->nr_events && ctx->is_active) {
		ctx->is_active = 0;
		ctx->rotate_necessary = 0;
		if (ctx->task) {
			WARN_ON_ONCE(cpuctx->task_ctx != ctx);
			cpuctx->task_ctx = nullptr;
		}
	}
}

void perf_event_init_task(struct task_struct *child)
{
	child->perf_event_ctxp[perf_hw_context] = nullptr;
	child->perf_event_ctxp[perf_sw_context] = nullptr;
	mutex_init(&child->perf_event_mutex);
	INIT_LIST_HEAD(&child->perf_event_list);
}

void perf_event_exit_task(struct task_struct *child)
{
	// The events it opened stay with their files; it just stops owning
	// them as a list.
	{
		ovrin::mutex_guard guard(child->perf_event_mutex);
		struct perf_event *event, *tmp;
		list_for_each_entry_safe(event, tmp, &child->perf_event_list, owner_entry)
			list_del_init(&event->owner_entry);
	}
	for (int ctxn = 0; ctxn < perf_nr_task_contexts; ctxn++) {
		struct perf_event_context *ctx;
		{
			ovrin::mutex_guard guard(child->perf_event_mutex);
			ctx = child->perf_event_ctxp[ctxn];
			child->perf_event_ctxp[ctxn] = nullptr;
		}
		if (!ctx)
			continue;
		// Its own events hear of its end first.
		perf_event_task(child, ctx, 0);
		{
			ovrin::mutex_guard guard(ctx->mutex);
			ovrin::irq_save_guard irq;
			struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
			if (cpuctx->task_ctx == ctx)
				task_ctx_sched_out(cpuctx, ctx, EVENT_ALL);
			struct perf_event *event;
			list_for_each_entry(event, &ctx->event_list, event_entry)
				perf_event_set_state(event, PERF_EVENT_STATE_EXIT);
			ctx->task = TASK_TOMBSTONE;
		}
		put_task_struct(child); // the context's reference
		put_ctx(ctx);		// the slot's
	}
	// Then the CPU-wide events.
	perf_event_task(child, nullptr, 0);
}

void perf_event_delayed_put(struct task_struct *task)
{
	for (int ctxn = 0; ctxn < perf_nr_task_contexts; ctxn++)
		WARN_ON_ONCE(task->perf_event_ctxp[ctxn]);
}
}
