// Performance events: contexts and groups.  A task's context is made on
// its first event and published under the task's perf_event_mutex; an
// event joins its context's list and, as a leader, the pinned or flexible
// groups, or its leader's siblings.  A fork copies every inheriting group
// into the child's context, each copy answering to the event with the
// file; at exit the copies fold their counts into it and go, while the
// task's own events go to EXIT with the tombstone as their context's task,
// so that their owners still read and close them.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/lock_held.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/wait_bit.h>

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
	event->tstamp = perf_event_time(event);
	if (event->state > PERF_EVENT_STATE_OFF)
		perf_cgroup_event_enable(event, ctx);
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
	if (event->state > PERF_EVENT_STATE_OFF)
		perf_cgroup_event_disable(event, ctx);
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
// The task's context in a slot, pinned and with a reference; none for a
// task without one or whose context is gone.
struct perf_event_context *perf_pin_task_context(struct task_struct *task, int ctxn)
{
	ovrin::mutex_guard guard(task->perf_event_mutex);
	struct perf_event_context *ctx = task->perf_event_ctxp[ctxn];
	if (!ctx || ctx->task == TASK_TOMBSTONE)
		return nullptr;
	get_ctx(ctx);
	ovrin::irq_save_guard irq;
	++ctx->pin_count;
	return ctx;
}

void add_event_to_ctx(struct perf_event *event, struct perf_event_context *ctx)
{
	ovrin::irq_save_guard irq;
	list_add_event(event, ctx);
	perf_group_attach(event);
}

// A child's copy of one event of the parent task, in the child's
// context; none when the parent is being released.
struct perf_event *inherit_event(struct perf_event *parent_event, struct task_struct *child,
				 struct perf_event *group_leader, struct perf_event_context *child_ctx)
{
	enum perf_event_state parent_state = parent_event->state;
	// Inheritance is flat: every copy answers to the event with the file.
	if (parent_event->parent)
		parent_event = parent_event->parent;
	struct perf_event *child_event = perf_event_alloc(&parent_event->attr, parent_event->cpu, child, group_leader,
							  parent_event, nullptr, nullptr, -1);
	if (IS_ERR(child_event))
		return child_event;
	if (parent_event->pmu->task_ctx_nr == perf_sw_context)
		child_event->event_caps |= PERF_EV_CAP_SOFTWARE;

	mutex_lock(&parent_event->child_mutex);
	if (parent_event->state == PERF_EVENT_STATE_DEAD || !atomic_inc_not_zero(&parent_event->refcount)) {
		mutex_unlock(&parent_event->child_mutex);
		free_event(child_event);
		return nullptr;
	}
	get_ctx(child_ctx);
	// A parent switched off gives a child that is off, whatever its
	// disabled bit says.
	child_event->state =
		parent_state >= PERF_EVENT_STATE_INACTIVE ? PERF_EVENT_STATE_INACTIVE : PERF_EVENT_STATE_OFF;
	if (parent_event->attr.freq) {
		u64 period = parent_event->hw.sample_period;
		child_event->hw.sample_period = period;
		child_event->hw.last_period = period;
		child_event->hw.period_left = s64(period);
	}
	child_event->ctx = child_ctx;
	child_event->overflow_handler = parent_event->overflow_handler;
	child_event->overflow_handler_context = parent_event->overflow_handler_context;
	perf_event__header_size(child_event);
	add_event_to_ctx(child_event, child_ctx);
	list_add_tail(&child_event->child_list, &parent_event->child_list);
	mutex_unlock(&parent_event->child_mutex);
	return child_event;
}

// A group of the parent task into the child's context, the leader first.
int inherit_group(struct perf_event *parent_event, struct task_struct *child, struct perf_event_context *child_ctx)
{
	struct perf_event *leader = inherit_event(parent_event, child, nullptr, child_ctx);
	if (IS_ERR(leader))
		return int(PTR_ERR(leader));
	struct perf_event *sub;
	list_for_each_entry(sub, &parent_event->sibling_list, sibling_list) {
		// Without a new leader the siblings go on as events of their own.
		struct perf_event *copy = inherit_event(sub, child, leader, child_ctx);
		if (IS_ERR(copy))
			return int(PTR_ERR(copy));
		// A link to the AUX event is made again to the child's.
		if (copy && sub->aux_event == parent_event && !perf_get_aux_event(copy, leader))
			return -EINVAL;
	}
	if (leader)
		leader->group_generation = parent_event->group_generation;
	return 0;
}

int inherit_task_group(struct perf_event *event, struct task_struct *child, struct perf_event_context *parent_ctx,
		       int ctxn, bool *inherited_all)
{
	if (!event->attr.inherit) {
		*inherited_all = false;
		return 0;
	}
	struct perf_event_context *child_ctx = child->perf_event_ctxp[ctxn];
	if (!child_ctx) {
		child_ctx = alloc_perf_context(parent_ctx->pmu, child);
		if (!child_ctx)
			return -ENOMEM;
		// The slot's reference.
		child->perf_event_ctxp[ctxn] = child_ctx;
	}
	int ret;
	{
		ovrin::mutex_guard guard(child_ctx->mutex);
		ret = inherit_group(event, child, child_ctx);
	}
	if (ret)
		*inherited_all = false;
	return ret;
}

int perf_event_init_context(struct task_struct *child, int ctxn)
{
	struct perf_event_context *parent_ctx = perf_pin_task_context(current, ctxn);
	if (!parent_ctx)
		return 0;
	bool inherited_all = true;
	int ret = 0;
	mutex_lock(&parent_ctx->mutex);
	struct perf_event *event;
	list_for_each_entry(event, &parent_ctx->pinned_groups, group_entry) {
		ret = inherit_task_group(event, child, parent_ctx, ctxn, &inherited_all);
		if (ret)
			break;
	}
	if (!ret) {
		// The tick's rotation would reorder the flexible groups under
		// the walk.
		{
			ovrin::irq_save_guard irq;
			parent_ctx->rotate_disable = 1;
		}
		list_for_each_entry(event, &parent_ctx->flexible_groups, group_entry) {
			ret = inherit_task_group(event, child, parent_ctx, ctxn, &inherited_all);
			if (ret)
				break;
		}
	}
	{
		ovrin::irq_save_guard irq;
		parent_ctx->rotate_disable = 0;
		struct perf_event_context *child_ctx = child->perf_event_ctxp[ctxn];
		if (child_ctx && inherited_all) {
			// Every group came along: the two hold equivalent events.
			if (parent_ctx->parent_ctx) {
				child_ctx->parent_ctx = parent_ctx->parent_ctx;
				child_ctx->parent_gen = parent_ctx->parent_gen;
			} else {
				child_ctx->parent_ctx = parent_ctx;
				child_ctx->parent_gen = parent_ctx->generation;
			}
			get_ctx(child_ctx->parent_ctx);
		}
	}
	mutex_unlock(&parent_ctx->mutex);
	perf_unpin_context(parent_ctx);
	put_ctx(parent_ctx);
	return ret;
}

// A child event's count and times go to its parent, and the child goes.
void perf_event_exit_event(struct perf_event *event, struct perf_event_context *ctx, struct task_struct *task)
{
	struct perf_event *parent_event = event->parent;
	{
		ovrin::irq_save_guard irq;
		if (parent_event)
			perf_group_detach(event);
		list_del_event(event, ctx);
		perf_event_set_state(event, PERF_EVENT_STATE_EXIT);
	}
	if (!parent_event) {
		// Its file's: readers and pollers see the end.
		perf_event_wakeup(event);
		return;
	}
	if (event->attr.inherit_stat)
		perf_event_read_event(event, task);
	{
		ovrin::mutex_guard guard(parent_event->child_mutex);
		parent_event->child_count += event->count + event->child_count;
		parent_event->child_total_time_enabled += event->total_time_enabled + event->child_total_time_enabled;
		parent_event->child_total_time_running += event->total_time_running + event->child_total_time_running;
		list_del_init(&event->child_list);
	}
	perf_event_wakeup(parent_event);
	free_event(event);
	put_event(parent_event);
}

void perf_event_exit_task_context(struct task_struct *child, int ctxn)
{
	struct perf_event_context *ctx = perf_pin_task_context(child, ctxn);
	if (!ctx)
		return;
	struct perf_event_context *clone_ctx;
	{
		// The task's lock before its context's, as everywhere else (the
		// owner's events are walked under the first, each taking the
		// second): the slot is cleared under the first, the context ends
		// under both, and the rest under the second alone.
		ovrin::mutex_guard guard(child->perf_event_mutex);
		mutex_lock(&ctx->mutex);
		ovrin::irq_save_guard irq;
		struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
		if (cpuctx->task_ctx == ctx)
			task_ctx_sched_out(cpuctx, ctx, EVENT_ALL);
		WRITE_ONCE(child->perf_event_ctxp[ctxn], nullptr);
		put_ctx(ctx); // the slot's; the pin's remains
		WRITE_ONCE(ctx->task, TASK_TOMBSTONE);
		put_task_struct(child);
		clone_ctx = unclone_ctx(ctx);
	}
	if (clone_ctx)
		put_ctx(clone_ctx);
	// Its events hear of the end before they go: no sample follows it.
	perf_event_task(child, ctx, 0);
	struct perf_event *event, *tmp;
	list_for_each_entry_safe(event, tmp, &ctx->event_list, event_entry)
		perf_event_exit_event(event, ctx, child);
	mutex_unlock(&ctx->mutex);
	perf_unpin_context(ctx);
	put_ctx(ctx);
}

// A child event of a task that never ran: off its parent and gone.
void perf_free_event(struct perf_event *event, struct perf_event_context *ctx)
{
	struct perf_event *parent = event->parent;
	if (WARN_ON_ONCE(!parent))
		return;
	{
		ovrin::mutex_guard guard(parent->child_mutex);
		list_del_init(&event->child_list);
	}
	put_event(parent);
	{
		ovrin::irq_save_guard irq;
		perf_group_detach(event);
		list_del_event(event, ctx);
	}
	free_event(event);
}
} // namespace

extern "C" {
int perf_event_init_task(struct task_struct *child)
{
	child->perf_event_ctxp[perf_hw_context] = nullptr;
	child->perf_event_ctxp[perf_sw_context] = nullptr;
	mutex_init(&child->perf_event_mutex);
	INIT_LIST_HEAD(&child->perf_event_list);
	for (int ctxn = 0; ctxn < perf_nr_task_contexts; ctxn++) {
		int ret = perf_event_init_context(child, ctxn);
		if (ret) {
			perf_event_free_task(child);
			return ret;
		}
	}
	return 0;
}

void perf_event_free_task(struct task_struct *task)
{
	for (int ctxn = 0; ctxn < perf_nr_task_contexts; ctxn++) {
		struct perf_event_context *ctx = task->perf_event_ctxp[ctxn];
		if (!ctx)
			continue;
		mutex_lock(&ctx->mutex);
		{
			ovrin::irq_save_guard irq;
			WRITE_ONCE(task->perf_event_ctxp[ctxn], nullptr);
			WRITE_ONCE(ctx->task, TASK_TOMBSTONE);
			put_task_struct(task);
		}
		struct perf_event *event, *tmp;
		list_for_each_entry_safe(event, tmp, &ctx->event_list, event_entry)
			perf_free_event(event, ctx);
		mutex_unlock(&ctx->mutex);
		// A parent's release may still hold children of this context
		// on its way to freeing them.
		wait_var_event(&ctx->refcount, refcount_read(&ctx->refcount) == 1);
		put_ctx(ctx);
	}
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
	for (int ctxn = 0; ctxn < perf_nr_task_contexts; ctxn++)
		perf_event_exit_task_context(child, ctxn);
	// Then the CPU-wide events.
	perf_event_task(child, nullptr, 0);
}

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
	enum perf_event_state state =
		event->group_leader->state <= PERF_EVENT_STATE_OFF ? event->group_leader->state : event->state;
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
	perf_put_aux_event(event);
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
				list_add_tail(&sibling->active_list, sibling->attr.pinned
									     ? &sibling->ctx->pinned_active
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
	if (ctx->is_active & EVENT_TIME) {
		update_context_time(ctx);
		update_cgrp_time_from_cpuctx(cpuctx, false);
	}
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

void perf_event_delayed_put(struct task_struct *task)
{
	for (int ctxn = 0; ctxn < perf_nr_task_contexts; ctxn++)
		WARN_ON_ONCE(task->perf_event_ctxp[ctxn]);
}
}

namespace {

// An event that waited for the exec: 1 when it became enabled.
int event_enable_on_exec(struct perf_event *event)
{
	if (!event->attr.enable_on_exec)
		return 0;
	event->attr.enable_on_exec = 0;
	if (event->state >= PERF_EVENT_STATE_INACTIVE)
		return 0;
	perf_event_set_state(event, PERF_EVENT_STATE_INACTIVE);
	return 1;
}

void perf_event_enable_on_exec(struct perf_event_context *ctx)
{
	struct perf_event_context *clone_ctx = nullptr;
	{
		ovrin::irq_save_guard irq;
		if (!ctx->nr_events)
			return;
		struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
		ctx_sched_out(ctx, cpuctx, EVENT_TIME);
		int enabled = 0;
		unsigned int type = 0;
		struct perf_event *event;
		list_for_each_entry(event, &ctx->event_list, event_entry) {
			enabled |= event_enable_on_exec(event);
			type |= get_event_type(event);
		}
		if (enabled) {
			// Its events differ now from those it was cloned from.
			clone_ctx = unclone_ctx(ctx);
			ctx_resched(cpuctx, ctx, static_cast<enum event_type_t>(type));
		} else {
			ctx_sched_in(ctx, cpuctx, EVENT_TIME, current);
		}
	}
	if (clone_ctx)
		put_ctx(clone_ctx);
}

} // namespace

extern "C" void perf_event_exec(void)
{
	for (struct perf_event_context *ctx : current->perf_event_ctxp) {
		if (!ctx)
			continue;
		perf_event_enable_on_exec(ctx);
		rcu_read_lock();
		perf_iterate_ctx(ctx, perf_event_addr_filters_exec, nullptr, true);
		rcu_read_unlock();
	}
}
