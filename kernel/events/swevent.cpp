// Performance events: the built-in sources.  Software events are counted
// where the kernel reports them (page faults, switches, migrations): each
// id has a static key, so an id nobody counts costs its call site one
// no-operation, and counting walks one bucket of the CPU's hash of
// listening events.  The CPU and task clocks count nanoseconds and sample
// from a timer; the tracepoint source binds trace events.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/cpumask.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/start_kernel.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/limits.h>
#include <ovrin/math64.h>
#include <ovrin/notifier.h>
#include <ovrin/preempt.h>
#include <ovrin/rculist.h>
#include <ovrin/reboot.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/slab.h>
#include <ovrin/smp.h>
#include <ovrin/time64.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>

#include "internal.h"

extern "C" {
constinit struct static_key_false perf_swevent_enabled[PERF_COUNT_SW_MAX] = {};
struct pt_regs __perf_regs[4];
}

namespace {
constexpr unsigned SWEVENT_HLIST_BITS = 8;
constexpr unsigned SWEVENT_HLIST_SIZE = 1U << SWEVENT_HLIST_BITS;
// The clock events' shortest sampling period.
constexpr s64 MIN_TIMER_NS = 10000;

struct swevent_hlist {
	struct hlist_head heads[SWEVENT_HLIST_SIZE];
	struct rcu_head rcu_head;
};

// The CPU's listening software events, and its recursion slots (task,
// soft interrupt, hard interrupt, NMI).
struct swevent_htable {
	struct swevent_hlist *swevent_hlist;
	struct mutex hlist_mutex;
	int hlist_refcount;
	int recursion[4];
};
struct swevent_htable swevent_htable;

bool is_sampling_event(const struct perf_event *event)
{
	return event->attr.sample_period != 0;
}

bool has_branch_stack(const struct perf_event *event)
{
	return event->attr.sample_type & PERF_SAMPLE_BRANCH_STACK;
}

// The golden-ratio hash of (type << 32 | config), folded to 8 bits.
u32 swevent_hash(u64 type, u64 config)
{
	u32 golden = 0x61C88647U;
	u32 high = u32(type) * golden;
	return ((u32(config) ^ high) * golden) >> (32 - SWEVENT_HLIST_BITS);
}

struct hlist_head *find_swevent_head_rcu(u32 type, u64 event_id)
{
	struct swevent_hlist *hlist = READ_ONCE(swevent_htable.swevent_hlist);
	if (!hlist)
		return nullptr;
	return &hlist->heads[swevent_hash(type, event_id)];
}

void swevent_hlist_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct swevent_hlist, rcu_head));
}

int swevent_hlist_get(void)
{
	ovrin::mutex_guard guard(swevent_htable.hlist_mutex);
	if (!swevent_htable.swevent_hlist) {
		auto *hlist = static_cast<struct swevent_hlist *>(kzalloc(sizeof(struct swevent_hlist), GFP_KERNEL));
		if (!hlist)
			return -ENOMEM;
		WRITE_ONCE(swevent_htable.swevent_hlist, hlist);
	}
	swevent_htable.hlist_refcount++;
	return 0;
}

void swevent_hlist_put(void)
{
	ovrin::mutex_guard guard(swevent_htable.hlist_mutex);
	if (--swevent_htable.hlist_refcount)
		return;
	struct swevent_hlist *hlist = swevent_htable.swevent_hlist;
	WRITE_ONCE(swevent_htable.swevent_hlist, nullptr);
	if (hlist)
		call_rcu(&hlist->rcu_head, swevent_hlist_free_rcu);
}

} // namespace

// How many periods elapsed; the remainder is kept (negative: counting up
// towards the next).
extern "C" u64 perf_swevent_set_period(struct perf_event *event)
{
	struct hw_perf_event *hwc = &event->hw;
	u64 period = hwc->last_period;
	hwc->last_period = hwc->sample_period;
	s64 left = READ_ONCE(hwc->period_left);
	if (left < 0)
		return 0;
	u64 nr = div64_u64(period + u64(left), period);
	WRITE_ONCE(hwc->period_left, left - s64(nr * period));
	return nr;
}

namespace {

void perf_swevent_overflow(struct perf_event *event, u64 overflow, struct perf_sample_data *data, struct pt_regs *regs)
{
	struct hw_perf_event *hwc = &event->hw;
	if (!overflow)
		overflow = perf_swevent_set_period(event);
	if (hwc->interrupts == MAX_INTERRUPTS)
		return;
	for (int throttle = 0; overflow; overflow--, throttle = 1) {
		if (__perf_event_overflow(event, throttle, data, regs))
			break;
	}
}

// Inlined into each walk: the software-event one runs at every fault and
// switch a counter watches.
__always_inline void perf_swevent_event(struct perf_event *event, u64 nr, struct perf_sample_data *data,
					struct pt_regs *regs)
{
	struct hw_perf_event *hwc = &event->hw;
	event->count += s64(nr);
	if (!regs || !is_sampling_event(event))
		return;
	if ((event->attr.sample_type & PERF_SAMPLE_PERIOD) && !event->attr.freq) {
		data->period = nr;
		perf_swevent_overflow(event, 1, data, regs);
		return;
	}
	data->period = hwc->last_period;
	if (nr == 1 && hwc->sample_period == 1 && !event->attr.freq) {
		perf_swevent_overflow(event, 1, data, regs);
		return;
	}
	hwc->period_left += s64(nr);
	if (hwc->period_left < 0)
		return;
	perf_swevent_overflow(event, 0, data, regs);
}

void sw_perf_event_destroy(struct perf_event *event)
{
	WARN_ON(event->parent);
	static_key_slow_dec(&perf_swevent_enabled[event->attr.config].key);
	swevent_hlist_put();
}

int perf_swevent_init(struct perf_event *event)
{
	u64 event_id = event->attr.config;
	if (event->attr.type != PERF_TYPE_SOFTWARE)
		return -ENOENT;
	if (has_branch_stack(event))
		return -EOPNOTSUPP;
	// The clocks are sources of their own.
	if (event_id == PERF_COUNT_SW_CPU_CLOCK || event_id == PERF_COUNT_SW_TASK_CLOCK ||
	    event_id >= PERF_COUNT_SW_MAX)
		return -ENOENT;
	if (!event->parent) {
		int err = swevent_hlist_get();
		if (err)
			return err;
		static_key_slow_inc(&perf_swevent_enabled[event_id].key);
		event->destroy = sw_perf_event_destroy;
	}
	return 0;
}

int perf_swevent_add(struct perf_event *event, int flags)
{
	struct hw_perf_event *hwc = &event->hw;
	if (is_sampling_event(event)) {
		hwc->last_period = hwc->sample_period;
		perf_swevent_set_period(event);
	}
	hwc->state = !(flags & PERF_EF_START);
	struct hlist_head *head = find_swevent_head_rcu(event->attr.type, event->attr.config);
	if (WARN_ON_ONCE(!head))
		return -EINVAL;
	hlist_add_head_rcu(&event->hlist_entry, head);
	return 0;
}

void perf_swevent_del(struct perf_event *event, int)
{
	hlist_del_init_rcu(&event->hlist_entry);
}

void perf_swevent_start(struct perf_event *event, int)
{
	event->hw.state = 0;
}

void perf_swevent_stop(struct perf_event *event, int)
{
	event->hw.state = PERF_HES_STOPPED;
}

void perf_swevent_read(struct perf_event *)
{
}

// The clocks' sampling timer.
enum hrtimer_restart perf_swevent_hrtimer(struct hrtimer *hrtimer)
{
	struct perf_event *event = container_of(hrtimer, struct perf_event, hw.hrtimer);
	if (event->state != PERF_EVENT_STATE_ACTIVE)
		return HRTIMER_NORESTART;
	enum hrtimer_restart ret = HRTIMER_RESTART;
	// How late the sample is counts as the time it took: a timer whose
	// interrupts take longer than its period comes later each round,
	// and so lowers the sample rate as a slow counter interrupt does,
	// until the per-tick limit leaves the sampled program its share.
	// Only lateness up to one period at the current rate is counted, so
	// that one long stretch with interrupts off lowers nothing.  A timer
	// runs up to one step of the timers' resolution late by design (a
	// tick, until high resolution is on): that is no cost.  Clocks due
	// at one time run one after another: the time the samples before
	// this one took, they counted themselves (up to the end of the last
	// sample), and it is not counted again.
	ktime_t start = hrtimer_cb_get_time(hrtimer);
	ktime_t from = hrtimer_get_expires(hrtimer) + ktime_t(hrtimer_resolution) - 1;
	ktime_t counted = perf_clock_sample_end;
	if (counted > from && counted <= start)
		from = counted;
	s64 late = start - from;
	s64 most = READ_ONCE(perf_sample_period_ns);
	late = late < 0 ? 0 : late > most ? most : late;
	event->pmu->read(event);
	struct perf_sample_data data;
	perf_sample_data_init(&data, 0, event->hw.last_period);
	struct pt_regs *regs = get_irq_regs();
	if (regs && !perf_exclude_event(event, regs)) {
		if (!(event->attr.exclude_idle && is_idle_task(current)) &&
		    __perf_event_overflow(event, 1, &data, regs))
			ret = HRTIMER_NORESTART;
	}
	s64 period = s64(event->hw.sample_period) > MIN_TIMER_NS ? s64(event->hw.sample_period) : MIN_TIMER_NS;
	hrtimer_forward_now(hrtimer, ns_to_ktime(u64(period)));
	ktime_t end = hrtimer_cb_get_time(hrtimer);
	perf_clock_sample_end = end;
	perf_sample_event_took(u64(late + (end - start)));
	return ret;
}

void perf_swevent_start_hrtimer(struct perf_event *event)
{
	struct hw_perf_event *hwc = &event->hw;
	if (!is_sampling_event(event))
		return;
	s64 period = hwc->period_left;
	if (period) {
		// A remainder a cancel kept.
		if (period < 0)
			period = MIN_TIMER_NS;
		hwc->period_left = 0;
	} else {
		period = s64(hwc->sample_period) > MIN_TIMER_NS ? s64(hwc->sample_period) : MIN_TIMER_NS;
	}
	hrtimer_start(&hwc->hrtimer, ns_to_ktime(u64(period)), HRTIMER_MODE_REL_PINNED_HARD);
}

void perf_swevent_cancel_hrtimer(struct perf_event *event)
{
	struct hw_perf_event *hwc = &event->hw;
	if (!is_sampling_event(event))
		return;
	hwc->period_left = ktime_to_ns(hrtimer_get_remaining(&hwc->hrtimer));
	hrtimer_cancel(&hwc->hrtimer);
}

void perf_swevent_init_hrtimer(struct perf_event *event)
{
	struct hw_perf_event *hwc = &event->hw;
	if (!is_sampling_event(event))
		return;
	hrtimer_init(&hwc->hrtimer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	hwc->hrtimer.function = perf_swevent_hrtimer;
	// A frequency becomes a fixed period once: no feedback per tick.
	if (event->attr.freq) {
		u64 freq = event->attr.sample_freq;
		event->attr.sample_period = div64_u64(NSEC_PER_SEC, freq);
		hwc->sample_period = event->attr.sample_period;
		hwc->period_left = s64(hwc->sample_period);
		hwc->last_period = hwc->sample_period;
		event->attr.freq = 0;
	}
}

int clock_event_init(struct perf_event *event, u64 config)
{
	if (event->attr.type != PERF_TYPE_SOFTWARE || event->attr.config != config)
		return -ENOENT;
	if (has_branch_stack(event))
		return -EOPNOTSUPP;
	perf_swevent_init_hrtimer(event);
	return 0;
}

void cpu_clock_event_update(struct perf_event *event)
{
	u64 now = local_clock();
	u64 prev = xchg(&event->hw.prev_count, now);
	event->count += s64(now - prev);
}

void cpu_clock_event_start(struct perf_event *event, int)
{
	event->hw.prev_count = local_clock();
	perf_swevent_start_hrtimer(event);
}

void cpu_clock_event_stop(struct perf_event *event, int)
{
	perf_swevent_cancel_hrtimer(event);
	cpu_clock_event_update(event);
}

int cpu_clock_event_add(struct perf_event *event, int flags)
{
	if (flags & PERF_EF_START)
		cpu_clock_event_start(event, flags);
	return 0;
}

void cpu_clock_event_del(struct perf_event *event, int)
{
	cpu_clock_event_stop(event, 0);
}

void cpu_clock_event_read(struct perf_event *event)
{
	cpu_clock_event_update(event);
}

int cpu_clock_event_init(struct perf_event *event)
{
	return clock_event_init(event, PERF_COUNT_SW_CPU_CLOCK);
}

// The task clock runs with its context's time: while the task is on.
void task_clock_event_update(struct perf_event *event, u64 now)
{
	u64 prev = xchg(&event->hw.prev_count, now);
	event->count += s64(now - prev);
}

void task_clock_event_start(struct perf_event *event, int)
{
	event->hw.prev_count = event->ctx->time;
	perf_swevent_start_hrtimer(event);
}

void task_clock_event_stop(struct perf_event *event, int)
{
	perf_swevent_cancel_hrtimer(event);
	task_clock_event_update(event, event->ctx->time);
}

int task_clock_event_add(struct perf_event *event, int flags)
{
	if (flags & PERF_EF_START)
		task_clock_event_start(event, flags);
	return 0;
}

void task_clock_event_del(struct perf_event *event, int)
{
	task_clock_event_stop(event, PERF_EF_UPDATE);
}

void task_clock_event_read(struct perf_event *event)
{
	u64 now = local_clock();
	u64 delta = now - event->ctx->timestamp;
	task_clock_event_update(event, event->ctx->time + delta);
}

int task_clock_event_init(struct perf_event *event)
{
	return clock_event_init(event, PERF_COUNT_SW_TASK_CLOCK);
}

// A tracepoint record counts for an event that is running, when it
// leaves out the kernel was not raised there, and passes the filter (set
// on the top-level event only).
bool perf_tp_event_match(struct perf_event *event, void *record, struct pt_regs *regs)
{
	if (event->hw.state & PERF_HES_STOPPED)
		return false;
	if (event->attr.exclude_kernel && regs && !user_mode(regs))
		return false;
	struct event_filter *filter = (event->parent ? event->parent : event)->filter;
	return likely(!filter) || filter_match_preds(filter, record);
}

void tp_perf_event_destroy(struct perf_event *event)
{
	perf_trace_destroy(event);
}

int perf_tp_event_init(struct perf_event *event)
{
	if (event->attr.type != PERF_TYPE_TRACEPOINT)
		return -ENOENT;
	if (has_branch_stack(event))
		return -EOPNOTSUPP;
	int err = perf_trace_init(event);
	if (err)
		return err;
	event->destroy = tp_perf_event_destroy;
	return 0;
}
} // namespace

extern "C" {

// Filled at start-up: nothing in initialised data.
struct pmu perf_swevent;
struct pmu perf_cpu_clock;
struct pmu perf_task_clock;
struct pmu perf_tracepoint;

int perf_swevent_get_recursion_context(void)
{
	int rctx = in_nmi() ? 3 : in_hardirq() ? 2 : in_serving_softirq() ? 1 : 0;
	if (swevent_htable.recursion[rctx])
		return -1;
	swevent_htable.recursion[rctx]++;
	barrier();
	return rctx;
}

void perf_swevent_put_recursion_context(int rctx)
{
	barrier();
	swevent_htable.recursion[rctx]--;
}

void perf_tp_event(u16 event_type, u64 count, void *record, int entry_size, struct pt_regs *regs,
		   struct hlist_head *head, int rctx, struct task_struct *task)
{
	struct perf_raw_record raw = {};
	raw.frag.data = record;
	raw.frag.size = u32(entry_size);
	struct perf_sample_data data;
	perf_sample_data_init(&data, 0, 0);
	data.raw = &raw;
	perf_trace_buf_update(record, event_type);

	struct perf_event *event;
	hlist_for_each_entry_rcu(event, head, hlist_entry) {
		if (perf_tp_event_match(event, record, regs))
			perf_swevent_event(event, count, &data, regs);
	}

	// A record about another task also counts for that task's own
	// events of this type.
	if (task && task != current) {
		rcu_read_lock();
		struct perf_event_context *ctx = READ_ONCE(task->perf_event_ctxp[perf_sw_context]);
		if (ctx) {
			list_for_each_entry_rcu(event, &ctx->event_list, event_entry) {
				if (event->cpu != smp_processor_id() && event->cpu != -1)
					continue;
				if (event->attr.type != PERF_TYPE_TRACEPOINT || event->attr.config != event_type)
					continue;
				if (perf_tp_event_match(event, record, regs))
					perf_swevent_event(event, count, &data, regs);
			}
		}
		rcu_read_unlock();
	}
	perf_swevent_put_recursion_context(rctx);
}

void perf_trace_run_bpf_submit(void *raw_data, int size, int rctx, struct trace_event_call *call, u64 count,
			       struct pt_regs *regs, struct hlist_head *head, struct task_struct *task)
{
	if (hlist_empty(head) && !task) {
		perf_swevent_put_recursion_context(rctx);
		return;
	}
	perf_tp_event(u16(call->event.type), count, raw_data, size, regs, head, rctx, task);
}

int perf_exclude_event(struct perf_event *event, struct pt_regs *regs)
{
	if (event->hw.state & PERF_HES_STOPPED)
		return 1;
	if (regs) {
		if (event->attr.exclude_user && user_mode(regs))
			return 1;
		if (event->attr.exclude_kernel && !user_mode(regs))
			return 1;
	}
	return 0;
}

void ___perf_sw_event(u32 event_id, u64 nr, struct pt_regs *regs, u64 addr)
{
	if (WARN_ON_ONCE(!regs))
		return;
	struct perf_sample_data data;
	perf_sample_data_init(&data, addr, 0);
	rcu_read_lock();
	struct hlist_head *head = find_swevent_head_rcu(PERF_TYPE_SOFTWARE, event_id);
	if (head) {
		struct perf_event *event;
		hlist_for_each_entry_rcu(event, head, hlist_entry) {
			if (event->attr.type == PERF_TYPE_SOFTWARE && event->attr.config == event_id &&
			    !perf_exclude_event(event, regs))
				perf_swevent_event(event, nr, &data, regs);
		}
	}
	rcu_read_unlock();
}

void __perf_sw_event(u32 event_id, u64 nr, struct pt_regs *regs, u64 addr)
{
	int rctx = perf_swevent_get_recursion_context();
	if (rctx >= 0) {
		___perf_sw_event(event_id, nr, regs, addr);
		perf_swevent_put_recursion_context(rctx);
	}
}

constinit struct notifier_block perf_reboot_notifier = {.notifier_call = perf_reboot, .priority = INT_MIN};
struct cpumask perf_online_mask;

void perf_event_init(void)
{
	init_srcu_struct(&pmus_srcu);
	mutex_init(&swevent_htable.hlist_mutex);
	perf_swevent.capabilities = PERF_PMU_CAP_NO_NMI;
	perf_swevent.task_ctx_nr = perf_sw_context;
	perf_swevent.event_init = perf_swevent_init;
	perf_swevent.add = perf_swevent_add;
	perf_swevent.del = perf_swevent_del;
	perf_swevent.start = perf_swevent_start;
	perf_swevent.stop = perf_swevent_stop;
	perf_swevent.read = perf_swevent_read;

	perf_cpu_clock.capabilities = PERF_PMU_CAP_NO_NMI;
	perf_cpu_clock.task_ctx_nr = perf_sw_context;
	perf_cpu_clock.event_init = cpu_clock_event_init;
	perf_cpu_clock.add = cpu_clock_event_add;
	perf_cpu_clock.del = cpu_clock_event_del;
	perf_cpu_clock.start = cpu_clock_event_start;
	perf_cpu_clock.stop = cpu_clock_event_stop;
	perf_cpu_clock.read = cpu_clock_event_read;

	perf_task_clock.capabilities = PERF_PMU_CAP_NO_NMI;
	perf_task_clock.task_ctx_nr = perf_sw_context;
	perf_task_clock.event_init = task_clock_event_init;
	perf_task_clock.add = task_clock_event_add;
	perf_task_clock.del = task_clock_event_del;
	perf_task_clock.start = task_clock_event_start;
	perf_task_clock.stop = task_clock_event_stop;
	perf_task_clock.read = task_clock_event_read;

	perf_tracepoint.task_ctx_nr = perf_sw_context;
	perf_tracepoint.event_init = perf_tp_event_init;
	perf_tracepoint.add = perf_trace_add;
	perf_tracepoint.del = perf_trace_del;
	perf_tracepoint.start = perf_swevent_start;
	perf_tracepoint.stop = perf_swevent_stop;
	perf_tracepoint.read = perf_swevent_read;

	perf_pmu_register(&perf_swevent, "software", PERF_TYPE_SOFTWARE);
	perf_pmu_register(&perf_cpu_clock, nullptr, -1);
	perf_pmu_register(&perf_task_clock, nullptr, -1);
	perf_pmu_register(&perf_tracepoint, "tracepoint", PERF_TYPE_TRACEPOINT);
	perf_event_init_cpu(0);
	register_reboot_notifier(&perf_reboot_notifier);
}

int perf_event_init_cpu(unsigned int cpu)
{
	{
		// Software events in use already get their table here.
		ovrin::mutex_guard guard(swevent_htable.hlist_mutex);
		if (swevent_htable.hlist_refcount > 0 && !swevent_htable.swevent_hlist) {
			auto *hlist =
				static_cast<struct swevent_hlist *>(kzalloc(sizeof(struct swevent_hlist), GFP_KERNEL));
			WARN_ON(!hlist);
			WRITE_ONCE(swevent_htable.swevent_hlist, hlist);
		}
	}
	ovrin::mutex_guard guard(pmus_lock);
	cpumask_set_cpu(cpu, &perf_online_mask);
	struct pmu *pmu;
	list_for_each_entry(pmu, &pmus, entry) {
		struct perf_cpu_context *cpuctx = pmu->pmu_cpu_context;
		ovrin::mutex_guard ctx_guard(cpuctx->ctx.mutex);
		cpuctx->online = 1;
	}
	return 0;
}

__cold void perf_event_exit_cpu_context(unsigned int cpu)
{
	ovrin::mutex_guard guard(pmus_lock);
	struct pmu *pmu;
	list_for_each_entry(pmu, &pmus, entry) {
		struct perf_cpu_context *cpuctx = pmu->pmu_cpu_context;
		struct perf_event_context *ctx = &cpuctx->ctx;
		ovrin::mutex_guard ctx_guard(ctx->mutex);
		{
			ovrin::irq_save_guard irq;
			ctx_sched_out(ctx, cpuctx, EVENT_TIME);
		}
		// The events stay with their files, in no context.
		struct perf_event *event, *tmp;
		list_for_each_entry_safe(event, tmp, &ctx->event_list, event_entry)
			perf_remove_from_context(event, 1);
		cpuctx->online = 0;
	}
	cpumask_clear_cpu(cpu, &perf_online_mask);
}

__cold int perf_event_exit_cpu(unsigned int cpu)
{
	perf_event_exit_cpu_context(cpu);
	return 0;
}

int perf_reboot(struct notifier_block *, unsigned long, void *)
{
	// Nothing counts while the machine restarts.
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpumask_test_cpu(cpu, &perf_online_mask))
			perf_event_exit_cpu(cpu);
	return NOTIFY_OK;
}
}

EXPORT_SYMBOL(perf_swevent_get_recursion_context);
EXPORT_SYMBOL(perf_tp_event);
EXPORT_SYMBOL(perf_trace_run_bpf_submit);
