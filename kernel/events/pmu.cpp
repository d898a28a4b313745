// Performance events: the registry of event sources.  Registration gives
// a named source a type number (fixed, or the lowest free from 6 up), a
// CPU context (shared by the sources of one task-context class) and the
// default methods for what it leaves out.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>

#include "internal.h"

extern "C" {
struct list_head pmus;
struct mutex pmus_lock;
struct idr pmu_idr;
}
BSS_INIT_LIST_HEAD(pmus, &pmus);
BSS_INIT_LIST_HEAD(pmus_lock, &pmus_lock.wait_list);
BSS_INIT_FIELD(pmu_idr_flags, pmu_idr.idr_rt.xa_flags, IDR_RT_MARKER);

namespace {
// Whether a source already uses the hardware task context.
bool hw_context_taken;

void init_context(struct perf_event_context *ctx, struct pmu *pmu)
{
	mutex_init(&ctx->mutex);
	INIT_LIST_HEAD(&ctx->active_ctx_list);
	INIT_LIST_HEAD(&ctx->pinned_groups);
	INIT_LIST_HEAD(&ctx->flexible_groups);
	INIT_LIST_HEAD(&ctx->event_list);
	INIT_LIST_HEAD(&ctx->pinned_active);
	INIT_LIST_HEAD(&ctx->flexible_active);
	refcount_set(&ctx->refcount, 1);
	ctx->pmu = pmu;
}

// The CPU context of the first source of the same task-context class.
struct perf_cpu_context *find_shared_cpu_context(int ctxn)
{
	struct pmu *pmu;
	if (ctxn < 0)
		return nullptr;
	list_for_each_entry(pmu, &pmus, entry) {
		if (pmu->task_ctx_nr == ctxn)
			return pmu->pmu_cpu_context;
	}
	return nullptr;
}
} // namespace

extern "C" {

void perf_pmu_nop_void(struct pmu *) {}
void perf_pmu_nop_txn(struct pmu *, unsigned int) {}
int perf_pmu_nop_int(struct pmu *) { return 0; }
int perf_event_nop_int(struct perf_event *, u64) { return 0; }
int perf_event_idx_default(struct perf_event *) { return 0; }

struct perf_event_context *alloc_perf_context(struct pmu *pmu, struct task_struct *task)
{
	auto *ctx = static_cast<struct perf_event_context *>(kzalloc(sizeof(struct perf_event_context), GFP_KERNEL));
	if (!ctx)
		return nullptr;
	init_context(ctx, pmu);
	if (task)
		ctx->task = get_task_struct(task);
	return ctx;
}

int perf_pmu_register(struct pmu *pmu, const char *name, int type)
{
	ovrin::mutex_guard guard(pmus_lock);
	pmu->pmu_disable_count = 0;
	pmu->type = -1;
	if (name) {
		pmu->name = name;
		if (type != PERF_TYPE_SOFTWARE) {
			int ret = idr_alloc(&pmu_idr, pmu, type >= 0 ? type : PERF_TYPE_MAX, 0, GFP_KERNEL);
			if (ret < 0)
				return ret;
			WARN(type >= 0 && ret != type, "%s: requested type %d, got %d\n", name, type, ret);
			type = ret;
		}
		pmu->type = type;
	}

	if (pmu->task_ctx_nr == perf_hw_context) {
		if (hw_context_taken && !(pmu->capabilities & PERF_PMU_CAP_HETEROGENEOUS_CPUS)) {
			WARN_ONCE(1, "%s: the hardware task context is taken\n", name ? name : "pmu");
			pmu->task_ctx_nr = perf_invalid_context;
		}
		hw_context_taken = true;
	}

	pmu->pmu_cpu_context = find_shared_cpu_context(pmu->task_ctx_nr);
	if (!pmu->pmu_cpu_context) {
		auto *cpuctx = static_cast<struct perf_cpu_context *>(
			kzalloc(sizeof(struct perf_cpu_context), GFP_KERNEL));
		if (!cpuctx) {
			if (pmu->type >= 0 && pmu->type != PERF_TYPE_SOFTWARE)
				idr_remove(&pmu_idr, unsigned(pmu->type));
			return -ENOMEM;
		}
		init_context(&cpuctx->ctx, pmu);
		cpuctx->online = 1;
		// The multiplexing interval: one 250 Hz tick unless set.
		if (pmu->task_ctx_nr != perf_sw_context && !pmu->hrtimer_interval_ms)
			pmu->hrtimer_interval_ms = 4;
		pmu->pmu_cpu_context = cpuctx;
	}

	if (!pmu->start_txn) {
		pmu->start_txn = perf_pmu_nop_txn;
		pmu->commit_txn = perf_pmu_nop_int;
		pmu->cancel_txn = perf_pmu_nop_void;
	}
	if (!pmu->pmu_enable) {
		pmu->pmu_enable = perf_pmu_nop_void;
		pmu->pmu_disable = perf_pmu_nop_void;
	}
	if (!pmu->check_period)
		pmu->check_period = perf_event_nop_int;
	if (!pmu->event_idx)
		pmu->event_idx = perf_event_idx_default;

	// Software and unnamed sources first: the search by list finds them
	// before any hardware one.
	if (type == PERF_TYPE_SOFTWARE || !name)
		list_add_rcu(&pmu->entry, &pmus);
	else
		list_add_tail_rcu(&pmu->entry, &pmus);
	atomic_set(&pmu->exclusive_cnt, 0);
	return 0;
}

void perf_pmu_unregister(struct pmu *pmu)
{
	{
		ovrin::mutex_guard guard(pmus_lock);
		list_del_rcu(&pmu->entry);
		if (pmu->type >= 0 && pmu->type != PERF_TYPE_SOFTWARE)
			idr_remove(&pmu_idr, unsigned(pmu->type));
	}
	synchronize_rcu();
	if (pmu->task_ctx_nr == perf_invalid_context)
		kfree(pmu->pmu_cpu_context);
}
}
