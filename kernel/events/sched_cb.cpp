// Sources that must hear of every context switch (a branch-record buffer
// to save or flush, say): their drivers ask and stop asking, and the
// switch hooks call each such source whose context the switch of a task
// context does not already reach.
#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/list.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>

// Written with interrupts off on this one CPU, read by the switch hooks.
constinit int perf_sched_cb_usages;

namespace {

// The CPU contexts with users, each once.
struct list_head sched_cb_list;

} // namespace

BSS_INIT_LIST_HEAD(sched_cb_list, &sched_cb_list);

extern "C" {

void perf_sched_cb_inc(struct pmu *pmu)
{
	struct perf_cpu_context *cpuctx = pmu->pmu_cpu_context;
	ovrin::irq_save_guard irq;
	if (!cpuctx->sched_cb_usage++)
		list_add(&cpuctx->sched_cb_entry, &sched_cb_list);
	perf_sched_cb_usages++;
}

void perf_sched_cb_dec(struct pmu *pmu)
{
	struct perf_cpu_context *cpuctx = pmu->pmu_cpu_context;
	ovrin::irq_save_guard irq;
	if (WARN_ON_ONCE(cpuctx->sched_cb_usage <= 0))
		return;
	perf_sched_cb_usages--;
	if (!--cpuctx->sched_cb_usage)
		list_del(&cpuctx->sched_cb_entry);
}

// The switch runs with interrupts off on the one CPU: that holds the
// contexts as their locks would.
void __perf_pmu_sched_task(struct perf_cpu_context *cpuctx, bool sched_in)
{
	struct pmu *pmu = cpuctx->ctx.pmu;
	if (WARN_ON_ONCE(!pmu->sched_task))
		return;
	perf_pmu_disable(pmu);
	pmu->sched_task(cpuctx->task_ctx, sched_in);
	perf_pmu_enable(pmu);
}

void perf_pmu_sched_task(struct task_struct *prev, struct task_struct *next, bool sched_in)
{
	if (prev == next)
		return;
	struct perf_cpu_context *cpuctx;
	list_for_each_entry(cpuctx, &sched_cb_list, sched_cb_entry) {
		if (cpuctx->task_ctx)
			continue;
		__perf_pmu_sched_task(cpuctx, sched_in);
	}
}

} // extern "C"
