// Performance events: the registry of event sources.  Registration gives
// a named source a type number (fixed, or the lowest free from 6 up), a
// CPU context (shared by the sources of one task-context class) and the
// default methods for what it leaves out.
#include <ovrin/bug.h>
#include <ovrin/cpumask.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>
#include <ovrin/sysfs.h>
#include <ovrin/time64.h>

#include "internal.h"

extern "C" {
struct list_head pmus;
struct mutex pmus_lock;
struct idr pmu_idr;
// Set up with the built-in sources (perf_event_init): nothing in
// initialised data.
struct srcu_struct pmus_srcu;
}
BSS_INIT_LIST_HEAD(pmus, &pmus);
BSS_INIT_LIST_HEAD(pmus_lock, &pmus_lock.wait_list);
BSS_INIT_FIELD(pmu_idr_flags, pmu_idr.idr_rt.xa_flags, IDR_RT_MARKER);

namespace {
// Whether a source already uses the hardware task context.
bool hw_context_taken;

// The "event_source" bus (filled at its start: nothing in initialised
// data), whether it is up, and the lock of interval changes.
struct bus_type pmu_bus;
int pmu_bus_running;
struct mutex mux_interval_mutex;

void set_mux_interval(struct perf_cpu_context *cpuctx, int ms)
{
	cpuctx->hrtimer_interval = ktime_t(s64(ms) * NSEC_PER_MSEC);
}

struct pmu *dev_pmu(struct device *dev)
{
	return static_cast<struct pmu *>(dev_get_drvdata(dev));
}

ssize_t type_show(struct device *dev, struct device_attribute *, char *page)
{
	return sysfs_emit(page, "%d\n", dev_pmu(dev)->type);
}

ssize_t nr_addr_filters_show(struct device *dev, struct device_attribute *, char *page)
{
	return sysfs_emit(page, "%d\n", int(dev_pmu(dev)->nr_addr_filters));
}

ssize_t perf_event_mux_interval_ms_show(struct device *dev, struct device_attribute *, char *page)
{
	return sysfs_emit(page, "%d\n", dev_pmu(dev)->hrtimer_interval_ms);
}

ssize_t perf_event_mux_interval_ms_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct pmu *pmu = dev_pmu(dev);
	int timer;
	int ret = kstrtoint(buf, 0, &timer);
	if (ret)
		return ret;
	if (timer < 1)
		return -EINVAL;
	if (timer == pmu->hrtimer_interval_ms)
		return ssize_t(count);
	ovrin::mutex_guard guard(mux_interval_mutex);
	pmu->hrtimer_interval_ms = timer;
	struct perf_cpu_context *cpuctx = pmu->pmu_cpu_context;
	{
		ovrin::irq_save_guard irq;
		set_mux_interval(cpuctx, timer);
	}
	perf_mux_hrtimer_restart(cpuctx);
	return ssize_t(count);
}

constinit const struct device_attribute dev_attr_type = __ATTR(type, 0444, type_show, nullptr);
constinit const struct device_attribute dev_attr_nr_addr_filters =
	__ATTR(nr_addr_filters, 0444, nr_addr_filters_show, nullptr);
constinit const struct device_attribute dev_attr_perf_event_mux_interval_ms =
	__ATTR(perf_event_mux_interval_ms, 0644, perf_event_mux_interval_ms_show, perf_event_mux_interval_ms_store);

constinit const struct attribute *const pmu_dev_attrs[] = {
	&dev_attr_type.attr,
	&dev_attr_perf_event_mux_interval_ms.attr,
	&dev_attr_nr_addr_filters.attr,
	nullptr,
};

// "nr_addr_filters" only for a source that has filters.
umode_t pmu_dev_is_visible(struct kobject *kobj, struct attribute *attr, int)
{
	struct pmu *pmu = dev_pmu(kobj_to_dev(kobj));
	if (attr == &dev_attr_nr_addr_filters.attr && !pmu->nr_addr_filters)
		return 0;
	return attr->mode;
}

constinit const struct attribute_group pmu_dev_attr_group = {
	.is_visible = pmu_dev_is_visible,
	.attrs = const_cast<struct attribute **>(pmu_dev_attrs),
};
constinit const struct attribute_group *const pmu_dev_groups[] = {&pmu_dev_attr_group, nullptr};

void pmu_dev_release(struct device *dev)
{
	kfree(dev);
}

// Another listed source sharing the CPU context.
struct pmu *other_sharer(struct pmu *pmu)
{
	struct pmu *other;
	list_for_each_entry(other, &pmus, entry) {
		if (other != pmu && other->pmu_cpu_context == pmu->pmu_cpu_context)
			return other;
	}
	return nullptr;
}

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
BSS_INIT_LIST_HEAD(mux_interval_mutex, &mux_interval_mutex.wait_list);

extern "C" {

void perf_pmu_nop_void(struct pmu *)
{
}
void perf_pmu_nop_txn(struct pmu *, unsigned int)
{
}
int perf_pmu_nop_int(struct pmu *)
{
	return 0;
}
int perf_event_nop_int(struct perf_event *, u64)
{
	return 0;
}
int perf_event_idx_default(struct perf_event *)
{
	return 0;
}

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

ssize_t perf_event_sysfs_show(struct device *, struct device_attribute *attr, char *page)
{
	auto *pmu_attr = container_of(attr, struct perf_pmu_events_attr, attr);
	return pmu_attr->event_str ? sysfs_emit(page, "%s\n", pmu_attr->event_str) : 0;
}

int pmu_dev_alloc(struct pmu *pmu)
{
	auto *dev = static_cast<struct device *>(kzalloc(sizeof(struct device), GFP_KERNEL));
	if (!dev)
		return -ENOMEM;
	pmu->dev = dev;
	dev->groups = pmu->attr_groups;
	device_initialize(dev);
	dev_set_drvdata(dev, pmu);
	dev->bus = &pmu_bus;
	dev->release = pmu_dev_release;
	int ret = dev_set_name(dev, "%s", pmu->name);
	if (!ret)
		ret = device_add(dev);
	if (ret) {
		put_device(dev);
		pmu->dev = nullptr;
	}
	return ret;
}

int perf_event_sysfs_init(void)
{
	ovrin::mutex_guard guard(pmus_lock);
	pmu_bus.name = "event_source";
	pmu_bus.dev_groups = const_cast<const struct attribute_group **>(pmu_dev_groups);
	int ret = bus_register(&pmu_bus);
	if (ret)
		return ret;
	struct pmu *pmu;
	list_for_each_entry(pmu, &pmus, entry) {
		if (!pmu->name || pmu->type < 0)
			continue;
		ret = pmu_dev_alloc(pmu);
		WARN(ret, "Failed to register pmu: %s, reason %d\n", pmu->name, ret);
	}
	pmu_bus_running = 1;
	return 0;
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
		if (pmu_bus_running) {
			int ret = pmu_dev_alloc(pmu);
			if (ret) {
				if (type != PERF_TYPE_SOFTWARE)
					idr_remove(&pmu_idr, unsigned(type));
				return ret;
			}
		}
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
		auto *cpuctx =
			static_cast<struct perf_cpu_context *>(kzalloc(sizeof(struct perf_cpu_context), GFP_KERNEL));
		if (!cpuctx) {
			if (pmu->dev) {
				device_del(pmu->dev);
				put_device(pmu->dev);
				pmu->dev = nullptr;
			}
			if (pmu->type >= 0 && pmu->type != PERF_TYPE_SOFTWARE)
				idr_remove(&pmu_idr, unsigned(pmu->type));
			return -ENOMEM;
		}
		init_context(&cpuctx->ctx, pmu);
		INIT_LIST_HEAD(&cpuctx->cgrp_cpuctx_entry);
		cpuctx->online = cpumask_test_cpu(0, &perf_online_mask);
		// The multiplexing timer: one 250 Hz tick unless set.
		if (pmu->task_ctx_nr != perf_sw_context) {
			if (!pmu->hrtimer_interval_ms)
				pmu->hrtimer_interval_ms = 4;
			set_mux_interval(cpuctx, pmu->hrtimer_interval_ms);
			hrtimer_init(&cpuctx->hrtimer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_PINNED_HARD);
			cpuctx->hrtimer.function = perf_mux_hrtimer_handler;
		}
		pmu->pmu_cpu_context = cpuctx;
	}

	if (!pmu->start_txn) {
		if (pmu->pmu_enable) {
			pmu->start_txn = perf_pmu_start_txn;
			pmu->commit_txn = perf_pmu_commit_txn;
			pmu->cancel_txn = perf_pmu_cancel_txn;
		} else {
			pmu->start_txn = perf_pmu_nop_txn;
			pmu->commit_txn = perf_pmu_nop_int;
			pmu->cancel_txn = perf_pmu_nop_void;
		}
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

void perf_pmu_migrate_context(struct pmu *pmu, int src_cpu, int dst_cpu)
{
	// One CPU: the source and the destination are one context, whose
	// mutex is taken once, and every event is where it should be.
	WARN_ON_ONCE(src_cpu != dst_cpu);
	struct perf_event_context *src_ctx = &pmu->pmu_cpu_context->ctx, *dst_ctx = src_ctx;
	mutex_lock_double(&src_ctx->mutex, &dst_ctx->mutex);
	mutex_unlock_double(&src_ctx->mutex, &dst_ctx->mutex);
}

void perf_pmu_unregister(struct pmu *pmu)
{
	struct perf_cpu_context *to_free = nullptr;
	{
		ovrin::mutex_guard guard(pmus_lock);
		list_del_rcu(&pmu->entry);
		if (pmu->type >= 0 && pmu->type != PERF_TYPE_SOFTWARE)
			idr_remove(&pmu_idr, unsigned(pmu->type));

		if (pmu->dev) {
			device_del(pmu->dev);
			put_device(pmu->dev);
			pmu->dev = nullptr;
		}
		// A shared CPU context stays with the sources still sharing it;
		// the last one's goes with it.
		struct perf_cpu_context *cpuctx = pmu->pmu_cpu_context;
		struct pmu *other = other_sharer(pmu);
		if (other) {
			if (cpuctx->ctx.pmu == pmu)
				cpuctx->ctx.pmu = other;
		} else {
			if (pmu->task_ctx_nr == perf_hw_context)
				hw_context_taken = false;
			WARN_ON_ONCE(cpuctx->ctx.nr_events);
			to_free = cpuctx;
		}
	}
	// No new event finds the source now; one it is setting up (whose
	// set-up may itself register a source) is waited for, unlocked.
	synchronize_srcu(&pmus_srcu);
	synchronize_rcu();
	if (to_free) {
		if (to_free->ctx.pmu->task_ctx_nr != perf_sw_context)
			hrtimer_cancel(&to_free->hrtimer);
		kfree(to_free);
	}
}
// Modules bring sources of their own (those with an AUX area among them).
EXPORT_SYMBOL_GPL(perf_pmu_register);
EXPORT_SYMBOL_GPL(perf_pmu_unregister);
EXPORT_SYMBOL_GPL(perf_event_sysfs_show);
}
device_initcall(perf_event_sysfs_init);
