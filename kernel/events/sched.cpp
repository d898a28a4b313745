// Performance events: which groups are on their sources.  A context's
// groups go on pinned before flexible, the CPU's before the task's; a
// task's contexts come off and on at every switch; flexible groups that
// do not all fit rotate on the CPU context's timer; the tick unthrottles
// events and steers the period of frequency events.  Everything here runs
// with interrupts off on the one CPU: that is the contexts' lock.
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/mutex.h>
#include <ovrin/math64.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/time64.h>

#include "internal.h"

extern "C" {
constinit struct static_key_false perf_sched_events = STATIC_KEY_FALSE_INIT;
struct list_head perf_active_ctx_list;
u64 perf_throttled_seq;
int perf_throttled_count;
// Control-group events in existence: while 0 the switch hooks never
// look at the tasks' perf groups.
int perf_cgroup_events;
}
BSS_INIT_LIST_HEAD(perf_active_ctx_list, &perf_active_ctx_list);

namespace {
// Users of the switch hooks, under perf_sched_mutex.
int perf_sched_count;
struct mutex perf_sched_mutex;
// The flags of the running default transaction (one CPU: one at a time).
unsigned int perf_txn_flags;

// One tick at 250 Hz.
constexpr u64 TICK_NSEC_PERF = 4000000;

bool is_software_event(const struct perf_event *event)
{
	return event->event_caps & PERF_EV_CAP_SOFTWARE;
}

struct list_head *active_list_of(struct perf_event_context *ctx, struct perf_event *event)
{
	return event->attr.pinned ? &ctx->pinned_active : &ctx->flexible_active;
}

enum perf_event_state effective_state(struct perf_event *event)
{
	struct perf_event *leader = event->group_leader;
	return leader->state <= PERF_EVENT_STATE_OFF ? leader->state : event->state;
}

// The switch path's brackets: most sources have nothing to bracket, and
// only one with methods pays for the call.
__always_inline void pmu_disable(struct pmu *pmu)
{
	if (pmu->pmu_disable != perf_pmu_nop_void)
		perf_pmu_disable(pmu);
}

__always_inline void pmu_enable(struct pmu *pmu)
{
	if (pmu->pmu_enable != perf_pmu_nop_void)
		perf_pmu_enable(pmu);
}

__always_inline void update_time(struct perf_event *event)
{
	u64 now = perf_event_time(event);
	u64 delta = now - event->tstamp;
	enum perf_event_state state = effective_state(event);
	if (state >= PERF_EVENT_STATE_INACTIVE)
		event->total_time_enabled += delta;
	if (state == PERF_EVENT_STATE_ACTIVE)
		event->total_time_running += delta;
	event->tstamp = now;
}

__always_inline void set_state(struct perf_event *event, enum perf_event_state state)
{
	if (event->state == state)
		return;
	update_time(event);
	// A leader's state decides its siblings' time.
	if ((event->state < 0) != (state < 0)) {
		struct perf_event *sibling;
		list_for_each_entry(sibling, &event->sibling_list, sibling_list)
			update_time(sibling);
	}
	// A control-group event in its context joins or leaves the set that
	// keeps the context switching with the task's group.
	if (unlikely(event->cgrp) && (event->attach_state & PERF_ATTACH_CONTEXT) &&
	    (event->state > PERF_EVENT_STATE_OFF) != (state > PERF_EVENT_STATE_OFF)) {
		if (state > PERF_EVENT_STATE_OFF)
			perf_cgroup_event_enable(event, event->ctx);
		else
			perf_cgroup_event_disable(event, event->ctx);
	}
	WRITE_ONCE(event->state, state);
}

void ctx_activate(struct perf_event_context *ctx)
{
	WARN_ON_ONCE(!list_empty(&ctx->active_ctx_list));
	list_add(&ctx->active_ctx_list, &perf_active_ctx_list);
}

void ctx_deactivate(struct perf_event_context *ctx)
{
	WARN_ON_ONCE(list_empty(&ctx->active_ctx_list));
	list_del_init(&ctx->active_ctx_list);
}

int group_sched_in(struct perf_event *leader, struct perf_cpu_context *cpuctx, struct perf_event_context *ctx)
{
	struct pmu *pmu = ctx->pmu;
	struct perf_event *sibling, *partial = nullptr;
	if (leader->state == PERF_EVENT_STATE_OFF)
		return 0;
	// A lone event needs no transaction.
	if (list_empty(&leader->sibling_list))
		return event_sched_in(leader, cpuctx, ctx) ? -EAGAIN : 0;
	pmu->start_txn(pmu, PERF_PMU_TXN_ADD);
	if (event_sched_in(leader, cpuctx, ctx)) {
		pmu->cancel_txn(pmu);
		return -EAGAIN;
	}
	list_for_each_entry(sibling, &leader->sibling_list, sibling_list) {
		if (event_sched_in(sibling, cpuctx, ctx)) {
			partial = sibling;
			break;
		}
	}
	if (!partial && !pmu->commit_txn(pmu))
		return 0;
	// Undo in the order they went on, the leader last.
	list_for_each_entry(sibling, &leader->sibling_list, sibling_list) {
		if (sibling == partial)
			break;
		event_sched_out(sibling, cpuctx, ctx);
	}
	event_sched_out(leader, cpuctx, ctx);
	pmu->cancel_txn(pmu);
	return -EAGAIN;
}

bool group_can_go_on(struct perf_event *event, struct perf_cpu_context *cpuctx, int can_add_hw)
{
	// Software groups never fail to go on.
	if (event->group_caps & PERF_EV_CAP_SOFTWARE)
		return true;
	if (cpuctx->exclusive)
		return false;
	if (event->attr.exclusive && !list_empty(active_list_of(event->ctx, event)))
		return false;
	return can_add_hw;
}

// The groups of one class in the order they were made or last rotated
// (every event here is for CPU 0 or any CPU, and no control group).
void visit_groups(struct list_head *groups, int *can_add_hw)
{
	struct perf_event *event, *tmp;
	list_for_each_entry_safe(event, tmp, groups, group_entry) {
		if (event->cpu == -1 || event->cpu == 0)
			merge_sched_in(event, can_add_hw);
	}
}

void cpu_ctx_sched_out(struct perf_cpu_context *cpuctx, enum event_type_t type)
{
	ctx_sched_out(&cpuctx->ctx, cpuctx, type);
}

struct perf_event *ctx_event_to_rotate(struct perf_event_context *ctx)
{
	struct perf_event *event = list_first_entry_or_null(&ctx->flexible_active, struct perf_event, active_list);
	if (!event)
		event = list_first_entry_or_null(&ctx->flexible_groups, struct perf_event, group_entry);
	ctx->rotate_necessary = 0;
	return event;
}

void rotate_ctx(struct perf_event_context *ctx, struct perf_event *event)
{
	if (ctx->rotate_disable)
		return;
	perf_event_groups_delete(ctx, event);
	perf_event_groups_insert(ctx, event);
}

void adjust_freq_unthr_context(struct perf_event_context *ctx, bool unthrottle)
{
	if (!(ctx->nr_freq || unthrottle))
		return;
	perf_pmu_disable(ctx->pmu);
	struct perf_event *event;
	list_for_each_entry(event, &ctx->event_list, event_entry) {
		if (event->state != PERF_EVENT_STATE_ACTIVE || !event_filter_match(event))
			continue;
		struct hw_perf_event *hwc = &event->hw;
		perf_pmu_disable(event->pmu);
		if (hwc->interrupts == MAX_INTERRUPTS) {
			hwc->interrupts = 0;
			perf_log_throttle(event, 1);
			event->pmu->start(event, 0);
		}
		if (event->attr.freq && event->attr.sample_freq) {
			event->pmu->stop(event, PERF_EF_UPDATE);
			s64 now = event->count;
			s64 delta = now - s64(hwc->freq_count_stamp);
			hwc->freq_count_stamp = u64(now);
			if (delta > 0)
				perf_adjust_period(event, TICK_NSEC_PERF, u64(delta), false);
			event->pmu->start(event, delta > 0 ? PERF_EF_RELOAD : 0);
		}
		perf_pmu_enable(event->pmu);
	}
	perf_pmu_enable(ctx->pmu);
}

// Halves the longer of two terms (by bit length).
void reduce(u64 &a, int &a_fls, u64 &b, int &b_fls)
{
	if (a_fls > b_fls) {
		a >>= 1;
		a_fls--;
	} else {
		b >>= 1;
		b_fls--;
	}
}
// Two contexts hold the same events and schedule alike: one is the
// other's unchanged clone, or both are unchanged clones of one parent.
// A pinned one is not to be moved.
bool context_equiv(struct perf_event_context *ctx1, struct perf_event_context *ctx2)
{
	if (ctx1->pin_count || ctx2->pin_count)
		return false;
	if (ctx1 == ctx2->parent_ctx && ctx1->generation == ctx2->parent_gen)
		return true;
	if (ctx1->parent_ctx == ctx2 && ctx1->parent_gen == ctx2->generation)
		return true;
	return ctx1->parent_ctx && ctx1->parent_ctx == ctx2->parent_ctx && ctx1->parent_gen == ctx2->parent_gen;
}

template <class T>
void exchange(T &a, T &b)
{
	T t = a;
	a = b;
	b = t;
}

// The counts and times of events inherited with inherit_stat follow their
// task through a swap: each pair exchanges them.
void __perf_event_sync_stat(struct perf_event *event, struct perf_event *next_event)
{
	if (!event->attr.inherit_stat)
		return;
	if (event->state == PERF_EVENT_STATE_ACTIVE)
		event->pmu->read(event);
	perf_event_update_time(event);
	// The other event is off its source, its times up to date.
	exchange(event->count, next_event->count);
	exchange(event->total_time_enabled, next_event->total_time_enabled);
	exchange(event->total_time_running, next_event->total_time_running);
}

void perf_event_sync_stat(struct perf_event_context *ctx, struct perf_event_context *next_ctx)
{
	if (!ctx->nr_stat)
		return;
	update_context_time(ctx);
	struct perf_event *event = list_first_entry(&ctx->event_list, struct perf_event, event_entry);
	struct perf_event *next_event = list_first_entry(&next_ctx->event_list, struct perf_event, event_entry);
	while (&event->event_entry != &ctx->event_list && &next_event->event_entry != &next_ctx->event_list) {
		__perf_event_sync_stat(event, next_event);
		event = list_next_entry(event, event_entry);
		next_event = list_next_entry(next_event, event_entry);
	}
}

// Two tasks whose contexts in slot ctxn are equivalent clones swap them:
// the events stay on the source, the contexts change tasks.
noinline bool swap_clones(struct task_struct *task, struct task_struct *next, int ctxn)
{
	struct perf_event_context *ctx = task->perf_event_ctxp[ctxn];
	struct perf_event_context *next_ctx = next->perf_event_ctxp[ctxn];
	if (!context_equiv(ctx, next_ctx))
		return false;
	WRITE_ONCE(ctx->task, next);
	WRITE_ONCE(next_ctx->task, task);
	struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
	if (cpuctx->sched_cb_usage && ctx->pmu->sched_task) {
		pmu_disable(ctx->pmu);
		ctx->pmu->sched_task(ctx, false);
		pmu_enable(ctx->pmu);
	}
	task->perf_event_ctxp[ctxn] = next_ctx;
	next->perf_event_ctxp[ctxn] = ctx;
	perf_event_sync_stat(ctx, next_ctx);
	return true;
}
} // namespace
BSS_INIT_LIST_HEAD(perf_sched_mutex, &perf_sched_mutex.wait_list);

extern "C" {

void perf_sched_account(struct perf_event *, int delta)
{
	ovrin::mutex_guard guard(perf_sched_mutex);
	if (delta > 0) {
		// Every CPU runs the hooks before the event can be installed.
		if (!perf_sched_count++) {
			static_branch_enable(&perf_sched_events);
			synchronize_rcu();
		}
	} else if (!--perf_sched_count) {
		static_branch_disable(&perf_sched_events);
	}
}

// A source without enable and disable methods has nothing to bracket.
void perf_pmu_disable(struct pmu *pmu)
{
	if (pmu->pmu_disable == perf_pmu_nop_void)
		return;
	if (!pmu->pmu_disable_count++)
		pmu->pmu_disable(pmu);
}

void perf_pmu_enable(struct pmu *pmu)
{
	if (pmu->pmu_enable == perf_pmu_nop_void)
		return;
	if (!--pmu->pmu_disable_count)
		pmu->pmu_enable(pmu);
}

void perf_pmu_start_txn(struct pmu *pmu, unsigned int flags)
{
	perf_txn_flags = flags;
	if (flags & PERF_PMU_TXN_ADD)
		perf_pmu_disable(pmu);
}

int perf_pmu_commit_txn(struct pmu *pmu)
{
	unsigned int flags = perf_txn_flags;
	perf_txn_flags = 0;
	if (flags & PERF_PMU_TXN_ADD)
		perf_pmu_enable(pmu);
	return 0;
}

void perf_pmu_cancel_txn(struct pmu *pmu)
{
	unsigned int flags = perf_txn_flags;
	perf_txn_flags = 0;
	if (flags & PERF_PMU_TXN_ADD)
		perf_pmu_enable(pmu);
}

u64 perf_event_time(struct perf_event *event)
{
	if (unlikely(event->cgrp))
		return perf_cgroup_event_time(event);
	return event->ctx ? event->ctx->time : 0;
}

void update_context_time(struct perf_event_context *ctx)
{
	u64 now = local_clock();
	ctx->time += now - ctx->timestamp;
	ctx->timestamp = now;
	ctx->timeoffset = ctx->time - ctx->timestamp;
}

void perf_event_update_time(struct perf_event *event)
{
	update_time(event);
}

void perf_event_update_sibling_time(struct perf_event *leader)
{
	struct perf_event *sibling;
	list_for_each_entry(sibling, &leader->sibling_list, sibling_list)
		perf_event_update_time(sibling);
}

void perf_event_set_state(struct perf_event *event, enum perf_event_state state)
{
	set_state(event, state);
}

void calc_timer_values(struct perf_event *event, u64 *now, u64 *enabled, u64 *running)
{
	*now = local_clock();
	struct perf_event_context *ctx = event->ctx;
	u64 ctx_time = 0;
	if (unlikely(event->cgrp))
		ctx_time = perf_cgroup_event_time_now(event, *now);
	else if (ctx)
		ctx_time = (ctx->is_active & EVENT_TIME) ? *now + ctx->timeoffset : ctx->time;
	u64 delta = ctx_time - event->tstamp;
	enum perf_event_state state = effective_state(event);
	*enabled = event->total_time_enabled;
	*running = event->total_time_running;
	if (state >= PERF_EVENT_STATE_INACTIVE)
		*enabled += delta;
	if (state == PERF_EVENT_STATE_ACTIVE)
		*running += delta;
}

enum event_type_t get_event_type(struct perf_event *event)
{
	unsigned int type = event->group_leader->attr.pinned ? EVENT_PINNED : EVENT_FLEXIBLE;
	if (event->ctx && !event->ctx->task)
		type |= EVENT_CPU;
	return static_cast<enum event_type_t>(type);
}

int event_filter_match(struct perf_event *event)
{
	return (event->cpu == -1 || event->cpu == 0) && (likely(!event->cgrp) || perf_cgroup_match(event));
}

int event_sched_in(struct perf_event *event, struct perf_cpu_context *cpuctx, struct perf_event_context *ctx)
{
	WARN_ON_ONCE(event->ctx != ctx);
	if (event->state <= PERF_EVENT_STATE_OFF)
		return 0;
	WRITE_ONCE(event->oncpu, 0);
	set_state(event, PERF_EVENT_STATE_ACTIVE);
	if (unlikely(event->hw.interrupts == MAX_INTERRUPTS)) {
		perf_log_throttle(event, 1);
		event->hw.interrupts = 0;
	}
	// Instruction tracers tell the reader where their trace starts.
	if (unlikely(event->pmu->capabilities & PERF_PMU_CAP_ITRACE))
		perf_log_itrace_start(event);
	int ret = 0;
	pmu_disable(event->pmu);
	if (event->pmu->add(event, PERF_EF_START)) {
		set_state(event, PERF_EVENT_STATE_INACTIVE);
		event->oncpu = -1;
		ret = -EAGAIN;
	} else {
		if (!is_software_event(event))
			cpuctx->active_oncpu++;
		if (!ctx->nr_active++)
			ctx_activate(ctx);
		if (event->attr.freq && event->attr.sample_freq)
			ctx->nr_freq++;
		if (event->attr.exclusive)
			cpuctx->exclusive = 1;
		// A mapped event's readers see its state from here.
		if (unlikely(READ_ONCE(event->rb)))
			perf_event_update_userpage(event);
	}
	pmu_enable(event->pmu);
	return ret;
}

void event_sched_out(struct perf_event *event, struct perf_cpu_context *cpuctx, struct perf_event_context *ctx)
{
	WARN_ON_ONCE(event->ctx != ctx);
	if (event->state != PERF_EVENT_STATE_ACTIVE)
		return;
	list_del_init(&event->active_list);
	pmu_disable(event->pmu);
	event->pmu->del(event, 0);
	event->oncpu = -1;
	enum perf_event_state state = PERF_EVENT_STATE_INACTIVE;
	if (event->pending_disable >= 0) {
		event->pending_disable = -1;
		state = PERF_EVENT_STATE_OFF;
	}
	set_state(event, state);
	if (!is_software_event(event))
		cpuctx->active_oncpu--;
	if (!--ctx->nr_active)
		ctx_deactivate(ctx);
	if (event->attr.freq && event->attr.sample_freq)
		ctx->nr_freq--;
	if (event->attr.exclusive || !cpuctx->active_oncpu)
		cpuctx->exclusive = 0;
	pmu_enable(event->pmu);
}

void group_sched_out(struct perf_event *group_event, struct perf_cpu_context *cpuctx, struct perf_event_context *ctx)
{
	if (group_event->state != PERF_EVENT_STATE_ACTIVE)
		return;
	pmu_disable(ctx->pmu);
	event_sched_out(group_event, cpuctx, ctx);
	struct perf_event *sibling;
	list_for_each_entry(sibling, &group_event->sibling_list, sibling_list)
		event_sched_out(sibling, cpuctx, ctx);
	pmu_enable(ctx->pmu);
}

void ctx_sched_out(struct perf_event_context *ctx, struct perf_cpu_context *cpuctx, enum event_type_t event_type)
{
	int is_active = ctx->is_active;
	if (!ctx->nr_events) {
		WARN_ON_ONCE(ctx->is_active);
		return;
	}
	if (is_active & EVENT_TIME) {
		update_context_time(ctx);
		update_cgrp_time_from_cpuctx(cpuctx, ctx == &cpuctx->ctx);
	}
	ctx->is_active &= ~event_type;
	if (!(ctx->is_active & EVENT_ALL))
		ctx->is_active = 0;
	if (ctx->task) {
		WARN_ON_ONCE(cpuctx->task_ctx != ctx);
		if (!ctx->is_active)
			cpuctx->task_ctx = nullptr;
	}
	is_active ^= ctx->is_active;
	if (!ctx->nr_active || !(is_active & EVENT_ALL))
		return;
	pmu_disable(ctx->pmu);
	struct perf_event *event, *tmp;
	if (is_active & EVENT_PINNED) {
		list_for_each_entry_safe(event, tmp, &ctx->pinned_active, active_list)
			group_sched_out(event, cpuctx, ctx);
	}
	if (is_active & EVENT_FLEXIBLE) {
		list_for_each_entry_safe(event, tmp, &ctx->flexible_active, active_list)
			group_sched_out(event, cpuctx, ctx);
		ctx->rotate_necessary = 0;
	}
	pmu_enable(ctx->pmu);
}

int merge_sched_in(struct perf_event *event, void *data)
{
	struct perf_event_context *ctx = event->ctx;
	struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
	int *can_add_hw = static_cast<int *>(data);
	if (event->state <= PERF_EVENT_STATE_OFF || !event_filter_match(event))
		return 0;
	if (group_can_go_on(event, cpuctx, *can_add_hw) && !group_sched_in(event, cpuctx, ctx))
		list_add_tail(&event->active_list, active_list_of(ctx, event));
	if (event->state == PERF_EVENT_STATE_INACTIVE) {
		// No later hardware group of this pass may jump ahead of it.
		*can_add_hw = 0;
		if (event->attr.pinned) {
			set_state(event, PERF_EVENT_STATE_ERROR);
		} else {
			ctx->rotate_necessary = 1;
			perf_mux_hrtimer_restart(cpuctx);
		}
	}
	return 0;
}

void ctx_sched_in(struct perf_event_context *ctx, struct perf_cpu_context *cpuctx, enum event_type_t event_type,
		  struct task_struct *)
{
	int is_active = ctx->is_active;
	if (!ctx->nr_events)
		return;
	if (!(is_active & EVENT_TIME)) {
		// The time starts again without advancing.
		u64 now = local_clock();
		ctx->timestamp = now;
		ctx->timeoffset = ctx->time - now;
		if (unlikely(cpuctx->cgrp))
			perf_cgroup_set_timestamp(cpuctx);
	}
	ctx->is_active |= event_type | EVENT_TIME;
	if (ctx->task) {
		if (!is_active)
			cpuctx->task_ctx = ctx;
		else
			WARN_ON_ONCE(cpuctx->task_ctx != ctx);
	}
	is_active ^= ctx->is_active;
	// One flag for the pass: a hardware group that failed keeps every
	// later one off.
	int can_add_hw = 1;
	if (is_active & EVENT_PINNED)
		visit_groups(&ctx->pinned_groups, &can_add_hw);
	if (is_active & EVENT_FLEXIBLE)
		visit_groups(&ctx->flexible_groups, &can_add_hw);
}

void task_ctx_sched_out(struct perf_cpu_context *cpuctx, struct perf_event_context *ctx, enum event_type_t event_type)
{
	if (!cpuctx->task_ctx)
		return;
	if (WARN_ON_ONCE(ctx != cpuctx->task_ctx))
		return;
	ctx_sched_out(ctx, cpuctx, event_type);
}

void perf_event_sched_in(struct perf_cpu_context *cpuctx, struct perf_event_context *ctx, struct task_struct *task)
{
	// Without CPU events the order is the task context's own: one pass.
	if (!cpuctx->ctx.nr_events) {
		if (ctx)
			ctx_sched_in(ctx, cpuctx, EVENT_ALL, task);
		return;
	}
	ctx_sched_in(&cpuctx->ctx, cpuctx, EVENT_PINNED, task);
	if (ctx)
		ctx_sched_in(ctx, cpuctx, EVENT_PINNED, task);
	ctx_sched_in(&cpuctx->ctx, cpuctx, EVENT_FLEXIBLE, task);
	if (ctx)
		ctx_sched_in(ctx, cpuctx, EVENT_FLEXIBLE, task);
}

void ctx_resched(struct perf_cpu_context *cpuctx, struct perf_event_context *task_ctx, enum event_type_t event_type)
{
	bool cpu_event = event_type & EVENT_CPU;
	unsigned int type = event_type;
	// Pinned groups must get their chance before any flexible one.
	if (type & EVENT_PINNED)
		type |= EVENT_FLEXIBLE;
	auto ctx_type = static_cast<enum event_type_t>(type & EVENT_ALL);
	perf_pmu_disable(cpuctx->ctx.pmu);
	if (task_ctx)
		task_ctx_sched_out(cpuctx, task_ctx, ctx_type);
	if (cpu_event)
		cpu_ctx_sched_out(cpuctx, ctx_type);
	else if (ctx_type & EVENT_PINNED)
		cpu_ctx_sched_out(cpuctx, EVENT_FLEXIBLE);
	perf_event_sched_in(cpuctx, task_ctx, current);
	perf_pmu_enable(cpuctx->ctx.pmu);
}

void perf_pmu_resched(struct pmu *pmu)
{
	ovrin::irq_save_guard irq;
	struct perf_cpu_context *cpuctx = pmu->pmu_cpu_context;
	ctx_resched(cpuctx, cpuctx->task_ctx, static_cast<enum event_type_t>(EVENT_ALL | EVENT_CPU));
}

void __perf_event_task_sched_out(struct task_struct *task, struct task_struct *next)
{
	if (perf_sched_cb_usages)
		perf_pmu_sched_task(task, next, false);
	if (atomic_read(&nr_switch_events))
		perf_event_switch(task, next, false);
	for (int ctxn = 0; ctxn < perf_nr_task_contexts; ctxn++) {
		struct perf_event_context *ctx = task->perf_event_ctxp[ctxn];
		if (!ctx)
			continue;
		struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
		if (!cpuctx->task_ctx)
			continue;
		struct perf_event_context *next_ctx = next->perf_event_ctxp[ctxn];
		if (unlikely(next_ctx && (ctx->parent_ctx || next_ctx->parent_ctx)) && swap_clones(task, next, ctxn))
			continue;
		pmu_disable(ctx->pmu);
		if (cpuctx->sched_cb_usage && ctx->pmu->sched_task)
			ctx->pmu->sched_task(ctx, false);
		task_ctx_sched_out(cpuctx, ctx, EVENT_ALL);
		pmu_enable(ctx->pmu);
	}
	if (unlikely(perf_cgroup_events) && perf_cgroup_from_task(task) != perf_cgroup_from_task(next))
		perf_cgroup_switch(task, PERF_CGROUP_SWOUT);
}

void __perf_event_task_sched_in(struct task_struct *prev, struct task_struct *task)
{
	// Control-group events are CPU events: they go on before the task's.
	if (unlikely(perf_cgroup_events) && perf_cgroup_from_task(prev) != perf_cgroup_from_task(task))
		perf_cgroup_switch(task, PERF_CGROUP_SWIN);
	// Inactive events hear of it too: no need to wait for them to go on.
	if (atomic_read(&nr_switch_events))
		perf_event_switch(task, prev, true);
	for (auto *ctx : task->perf_event_ctxp) {
		if (!ctx)
			continue;
		struct perf_cpu_context *cpuctx = ctx->pmu->pmu_cpu_context;
		if (cpuctx->task_ctx == ctx) {
			// Swapped in on the way out: only the switch call is due.
			if (cpuctx->sched_cb_usage)
				__perf_pmu_sched_task(cpuctx, true);
			continue;
		}
		if (!ctx->nr_events)
			continue;
		pmu_disable(ctx->pmu);
		// CPU pinned, task pinned, CPU flexible, task flexible.
		if (!list_empty(&ctx->pinned_groups))
			cpu_ctx_sched_out(cpuctx, EVENT_FLEXIBLE);
		perf_event_sched_in(cpuctx, ctx, task);
		if (cpuctx->sched_cb_usage && ctx->pmu->sched_task)
			ctx->pmu->sched_task(cpuctx->task_ctx, true);
		pmu_enable(ctx->pmu);
	}
	if (perf_sched_cb_usages)
		perf_pmu_sched_task(prev, task, true);
}

void perf_event_task_tick(void)
{
	perf_throttled_seq++;
	int throttled = perf_throttled_count;
	perf_throttled_count = 0;
	struct perf_event_context *ctx, *tmp;
	list_for_each_entry_safe(ctx, tmp, &perf_active_ctx_list, active_ctx_list)
		adjust_freq_unthr_context(ctx, throttled);
}

int perf_mux_hrtimer_restart(struct perf_cpu_context *cpuctx)
{
	if (cpuctx->ctx.pmu->task_ctx_nr == perf_sw_context)
		return 0;
	ovrin::irq_save_guard irq;
	if (!cpuctx->hrtimer_active) {
		cpuctx->hrtimer_active = 1;
		hrtimer_forward_now(&cpuctx->hrtimer, cpuctx->hrtimer_interval);
		hrtimer_start_expires(&cpuctx->hrtimer, HRTIMER_MODE_ABS_PINNED_HARD);
	}
	return 0;
}

bool perf_rotate_context(struct perf_cpu_context *cpuctx)
{
	ovrin::irq_save_guard irq;
	struct perf_event_context *task_ctx = cpuctx->task_ctx;
	int cpu_rotate = cpuctx->ctx.rotate_necessary;
	int task_rotate = task_ctx ? task_ctx->rotate_necessary : 0;
	if (!(cpu_rotate || task_rotate))
		return false;
	perf_pmu_disable(cpuctx->ctx.pmu);
	struct perf_event *task_event = task_rotate ? ctx_event_to_rotate(task_ctx) : nullptr;
	struct perf_event *cpu_event = cpu_rotate ? ctx_event_to_rotate(&cpuctx->ctx) : nullptr;
	// The task's flexible groups went on last: they come off first.
	if (task_event || (task_ctx && cpu_event))
		ctx_sched_out(task_ctx, cpuctx, EVENT_FLEXIBLE);
	if (cpu_event)
		cpu_ctx_sched_out(cpuctx, EVENT_FLEXIBLE);
	if (task_event)
		rotate_ctx(task_ctx, task_event);
	if (cpu_event)
		rotate_ctx(&cpuctx->ctx, cpu_event);
	perf_event_sched_in(cpuctx, task_ctx, current);
	perf_pmu_enable(cpuctx->ctx.pmu);
	return true;
}

enum hrtimer_restart perf_mux_hrtimer_handler(struct hrtimer *hr)
{
	struct perf_cpu_context *cpuctx = container_of(hr, struct perf_cpu_context, hrtimer);
	bool rotated = perf_rotate_context(cpuctx);
	ovrin::irq_save_guard irq;
	if (rotated)
		hrtimer_forward_now(hr, cpuctx->hrtimer_interval);
	else
		cpuctx->hrtimer_active = 0;
	return rotated ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

u64 perf_calculate_period(struct perf_event *event, u64 nsec, u64 count)
{
	u64 frequency = event->attr.sample_freq;
	u64 sec = NSEC_PER_SEC;
	int count_fls = fls64(count), nsec_fls = fls64(nsec), frequency_fls = fls64(frequency), sec_fls = 30;
	u64 dividend, divisor;
	// count * 10^9 / (nsec * frequency) in 64 bits.
	while (count_fls + sec_fls > 64 && nsec_fls + frequency_fls > 64) {
		reduce(nsec, nsec_fls, frequency, frequency_fls);
		reduce(sec, sec_fls, count, count_fls);
	}
	if (count_fls + sec_fls > 64) {
		divisor = nsec * frequency;
		while (count_fls + sec_fls > 64) {
			reduce(count, count_fls, sec, sec_fls);
			divisor >>= 1;
		}
		dividend = count * sec;
	} else {
		dividend = count * sec;
		while (nsec_fls + frequency_fls > 64) {
			reduce(nsec, nsec_fls, frequency, frequency_fls);
			dividend >>= 1;
		}
		divisor = nsec * frequency;
	}
	if (!divisor)
		return dividend;
	return div64_u64(dividend, divisor);
}

void perf_adjust_period(struct perf_event *event, u64 nsec, u64 count, bool disable)
{
	struct hw_perf_event *hwc = &event->hw;
	u64 period = perf_calculate_period(event, nsec, count);
	// One eighth of the way each time.
	s64 delta = (s64(period - hwc->sample_period) + 7) / 8;
	s64 sample_period = s64(hwc->sample_period) + delta;
	if (sample_period < 1)
		sample_period = 1;
	hwc->sample_period = u64(sample_period);
	if (hwc->period_left > 8 * sample_period) {
		if (disable)
			event->pmu->stop(event, PERF_EF_UPDATE);
		hwc->period_left = 0;
		if (disable)
			event->pmu->start(event, PERF_EF_RELOAD);
	}
}
}
