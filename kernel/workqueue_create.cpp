// Creating, configuring and destroying workqueues: pool workqueues to the
// CPU pools or to unbound pools shared by all workqueues of equal
// attributes, the system workqueues, freezing and the boot steps.
#define MODULE_PARAM_PREFIX "workqueue."

#include <asm/memory.h>
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/jhash.h>
#include <ovrin/kstrtox.h>
#include <ovrin/kthread.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/lock_held.h>

#include "workqueue_internal.h"

extern "C" {
constinit LIST_HEAD(workqueues);
constinit DEFINE_MUTEX(wq_pool_mutex);
constinit bool workqueue_freezing = false;
constinit cpumask_t wq_unbound_cpumask = {};
constinit struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS] = {};
constinit struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS] = {};
constinit bool wq_power_efficient = false;
constinit bool wq_disable_numa = false;
constinit bool wq_debug_force_rr_cpu = false;

constinit struct workqueue_struct *system_wq = nullptr;
constinit struct workqueue_struct *system_highpri_wq = nullptr;
constinit struct workqueue_struct *system_long_wq = nullptr;
constinit struct workqueue_struct *system_unbound_wq = nullptr;
constinit struct workqueue_struct *system_freezable_wq = nullptr;
constinit struct workqueue_struct *system_power_efficient_wq = nullptr;
constinit struct workqueue_struct *system_freezable_power_efficient_wq = nullptr;
}

// The sysfs face of a workqueue.
struct wq_device {
	struct workqueue_struct *wq;
	struct device dev;
};

module_param_named(power_efficient, wq_power_efficient, bool, 0444);
module_param_named(disable_numa, wq_disable_numa, bool, 0444);
module_param_named(debug_force_rr_cpu, wq_debug_force_rr_cpu, bool, 0644);

namespace {

constinit struct hlist_head unbound_pool_hash[1 << UNBOUND_POOL_HASH_ORDER] = {};
constinit struct kmem_cache *pwq_cache = nullptr;

struct apply_wqattrs_ctx {
	struct workqueue_struct *wq;
	struct workqueue_attrs *attrs;
	struct list_head list;
	struct pool_workqueue *dfl_pwq;
	struct pool_workqueue *pwq_tbl[1];
};

void copy_workqueue_attrs(struct workqueue_attrs *to, const struct workqueue_attrs *from)
{
	to->nice = from->nice;
	cpumask_copy(&to->cpumask, &from->cpumask);
	to->no_numa = from->no_numa;
}

u32 wqattrs_hash(const struct workqueue_attrs *attrs)
{
	u32 hash = jhash_1word(static_cast<u32>(attrs->nice), 0);
	u32 word = static_cast<u32>(attrs->cpumask.bits[0]);
	return jhash(&word, sizeof(word), hash);
}

bool wqattrs_equal(const struct workqueue_attrs *a, const struct workqueue_attrs *b)
{
	return a->nice == b->nice && a->cpumask.bits[0] == b->cpumask.bits[0];
}

unsigned int pool_hash_bucket(u32 hash)
{
	return (hash * 0x61c88647u) >> (32 - UNBOUND_POOL_HASH_ORDER);
}

void rcu_free_pool(struct callback_head *rcu)
{
	struct worker_pool *pool = container_of(rcu, struct worker_pool, rcu);
	ida_destroy(&pool->worker_ida);
	free_workqueue_attrs(pool->attrs);
	kfree(pool);
}

void put_unbound_pool(struct worker_pool *pool)
{
	if (--pool->refcnt)
		return;
	if (WARN_ON(pool->cpu >= 0) || WARN_ON(!list_empty(&pool->worklist)))
		return;
	wq_pool_forget_id(pool);
	hlist_del_init(&pool->hash_node);
	wq_pool_become_manager(pool);
	wq_destroy_idle_workers(pool);
	wq_pool_wait_detached(pool);
	del_timer_sync(&pool->idle_timer);
	del_timer_sync(&pool->mayday_timer);
	call_rcu(&pool->rcu, rcu_free_pool);
}

struct worker_pool *get_unbound_pool(const struct workqueue_attrs *attrs)
{
	u32 hash = wqattrs_hash(attrs);
	struct worker_pool *pool;
	hlist_for_each_entry(pool, &unbound_pool_hash[pool_hash_bucket(hash)], hash_node) {
		if (wqattrs_equal(pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}
	pool = static_cast<struct worker_pool *>(kzalloc(sizeof(*pool), GFP_KERNEL));
	if (!pool)
		return nullptr;
	if (init_worker_pool(pool) < 0)
		goto fail;
	copy_workqueue_attrs(pool->attrs, attrs);
	pool->node = -1;
	pool->attrs->no_numa = false;
	if (worker_pool_assign_id(pool) < 0)
		goto fail;
	if (wq_online && !wq_create_worker(pool))
		goto fail;
	hlist_add_head(&pool->hash_node, &unbound_pool_hash[pool_hash_bucket(hash)]);
	return pool;
fail:
	if (pool->attrs)
		put_unbound_pool(pool);
	else
		kfree(pool);
	return nullptr;
}

void rcu_free_pwq(struct callback_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, struct pool_workqueue, rcu));
}

void rcu_free_wq(struct callback_head *rcu)
{
	struct workqueue_struct *wq = container_of(rcu, struct workqueue_struct, rcu);
	if (!(wq->flags & WQ_UNBOUND))
		kmem_cache_free(pwq_cache, wq->cpu_pwqs);
	else
		free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
}

void pwq_unbound_release_workfn(struct work_struct *work)
{
	struct pool_workqueue *pwq = container_of(work, struct pool_workqueue, unbound_release_work);
	struct workqueue_struct *wq = pwq->wq;
	struct worker_pool *pool = pwq->pool;
	bool is_last = false;
	if (!list_empty(&pwq->pwqs_node)) {
		if (WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND)))
			return;
		mutex_lock(&wq->mutex);
		list_del_init(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
		mutex_unlock(&wq->mutex);
	}
	mutex_lock(&wq_pool_mutex);
	put_unbound_pool(pool);
	mutex_unlock(&wq_pool_mutex);
	call_rcu(&pwq->rcu, rcu_free_pwq);
	if (is_last)
		call_rcu(&wq->rcu, rcu_free_wq);
}

void init_pwq(struct pool_workqueue *pwq, struct workqueue_struct *wq, struct worker_pool *pool)
{
	BUG_ON(reinterpret_cast<unsigned long>(pwq) & WORK_STRUCT_FLAG_MASK);
	memset(pwq, 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->inactive_works);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	INIT_WORK(&pwq->unbound_release_work, pwq_unbound_release_workfn);
}

void link_pwq(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;
	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_color = wq->work_color;
	wq_pwq_adjust_max_active(pwq);
	list_add(&pwq->pwqs_node, &wq->pwqs);
}

struct pool_workqueue *alloc_unbound_pwq(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	struct worker_pool *pool = get_unbound_pool(attrs);
	if (!pool)
		return nullptr;
	auto *pwq = static_cast<struct pool_workqueue *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
	if (!pwq) {
		put_unbound_pool(pool);
		return nullptr;
	}
	init_pwq(pwq, wq, pool);
	return pwq;
}

void apply_wqattrs_cleanup(struct apply_wqattrs_ctx *ctx)
{
	if (!ctx)
		return;
	wq_put_pwq_unlocked(ctx->pwq_tbl[0]);
	wq_put_pwq_unlocked(ctx->dfl_pwq);
	free_workqueue_attrs(ctx->attrs);
	kfree(ctx);
}

struct apply_wqattrs_ctx *apply_wqattrs_prepare(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	auto *ctx = static_cast<struct apply_wqattrs_ctx *>(kzalloc(sizeof(struct apply_wqattrs_ctx), GFP_KERNEL));
	struct workqueue_attrs *new_attrs = alloc_workqueue_attrs();
	struct workqueue_attrs *tmp_attrs = alloc_workqueue_attrs();
	if (!ctx || !new_attrs || !tmp_attrs)
		goto out_free;

	copy_workqueue_attrs(new_attrs, attrs);
	new_attrs->cpumask.bits[0] &= wq_unbound_cpumask.bits[0];
	if (cpumask_empty(&new_attrs->cpumask))
		cpumask_copy(&new_attrs->cpumask, &wq_unbound_cpumask);
	copy_workqueue_attrs(tmp_attrs, new_attrs);

	ctx->dfl_pwq = alloc_unbound_pwq(wq, new_attrs);
	if (!ctx->dfl_pwq)
		goto out_free;
	ctx->dfl_pwq->refcnt++;
	ctx->pwq_tbl[0] = ctx->dfl_pwq;

	copy_workqueue_attrs(new_attrs, attrs);
	new_attrs->cpumask.bits[0] &= cpu_possible_mask->bits[0];
	ctx->attrs = new_attrs;
	ctx->wq = wq;
	free_workqueue_attrs(tmp_attrs);
	return ctx;

out_free:
	free_workqueue_attrs(tmp_attrs);
	free_workqueue_attrs(new_attrs);
	apply_wqattrs_cleanup(ctx);
	return nullptr;
}

void apply_wqattrs_commit(struct apply_wqattrs_ctx *ctx)
{
	struct workqueue_struct *wq = ctx->wq;
	mutex_lock(&wq->mutex);
	copy_workqueue_attrs(wq->unbound_attrs, ctx->attrs);
	link_pwq(ctx->pwq_tbl[0]);
	struct pool_workqueue *old = wq->numa_pwq_tbl[0];
	wq->numa_pwq_tbl[0] = ctx->pwq_tbl[0];
	ctx->pwq_tbl[0] = old;
	link_pwq(ctx->dfl_pwq);
	struct pool_workqueue *old_dfl = wq->dfl_pwq;
	wq->dfl_pwq = ctx->dfl_pwq;
	ctx->dfl_pwq = old_dfl;
	mutex_unlock(&wq->mutex);
}

int alloc_and_link_pwqs(struct workqueue_struct *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	if (!(wq->flags & WQ_UNBOUND)) {
		wq->cpu_pwqs = static_cast<struct pool_workqueue *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
		if (!wq->cpu_pwqs)
			return -ENOMEM;
		init_pwq(wq->cpu_pwqs, wq, &cpu_worker_pools[highpri]);
		mutex_lock(&wq->mutex);
		link_pwq(wq->cpu_pwqs);
		mutex_unlock(&wq->mutex);
		return 0;
	}
	if (wq->flags & __WQ_ORDERED) {
		int ret = apply_workqueue_attrs(wq, ordered_wq_attrs[highpri]);
		WARN(!ret && (wq->pwqs.next != &wq->dfl_pwq->pwqs_node || wq->pwqs.prev != &wq->dfl_pwq->pwqs_node),
		     "ordering guarantee broken for workqueue %s\n", wq->name);
		return ret;
	}
	return apply_workqueue_attrs(wq, unbound_std_wq_attrs[highpri]);
}

bool pwq_busy(struct pool_workqueue *pwq)
{
	for (int i = 0; i < WORK_NR_COLORS; i++)
		if (pwq->nr_in_flight[i])
			return true;
	if (pwq != pwq->wq->dfl_pwq && pwq->refcnt > 1)
		return true;
	return pwq->nr_active || !list_empty(&pwq->inactive_works);
}

} // namespace

extern "C" int wq_clamp_max_active(int max_active, unsigned int, const char *name)
{
	int lim = WQ_MAX_ACTIVE;
	if (max_active < 1 || max_active > lim)
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, lim);
	return max_active < 1 ? 1 : max_active > lim ? lim : max_active;
}

extern "C" struct workqueue_attrs *alloc_workqueue_attrs(void)
{
	auto *attrs = static_cast<struct workqueue_attrs *>(kzalloc(sizeof(struct workqueue_attrs), GFP_KERNEL));
	if (attrs)
		cpumask_copy(&attrs->cpumask, cpu_possible_mask);
	return attrs;
}

extern "C" void free_workqueue_attrs(struct workqueue_attrs *attrs)
{
	kfree(attrs);
}

extern "C" int apply_workqueue_attrs_locked(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	lock_held(&wq_pool_mutex);
	if (WARN_ON(!(wq->flags & WQ_UNBOUND)))
		return -EINVAL;
	if (!list_empty(&wq->pwqs)) {
		if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
			return -EINVAL;
		wq->flags &= ~__WQ_ORDERED;
	}
	struct apply_wqattrs_ctx *ctx = apply_wqattrs_prepare(wq, attrs);
	if (!ctx)
		return -ENOMEM;
	apply_wqattrs_commit(ctx);
	apply_wqattrs_cleanup(ctx);
	return 0;
}

extern "C" int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	mutex_lock(&wq_pool_mutex);
	int ret = apply_workqueue_attrs_locked(wq, attrs);
	mutex_unlock(&wq_pool_mutex);
	return ret;
}

extern "C" struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	if ((flags & WQ_UNBOUND) && max_active == 1)
		flags |= __WQ_ORDERED;
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;

	auto *wq = static_cast<struct workqueue_struct *>(kzalloc(sizeof(struct workqueue_struct), GFP_KERNEL));
	if (!wq)
		return nullptr;
	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = alloc_workqueue_attrs();
		if (!wq->unbound_attrs) {
			kfree(wq);
			return nullptr;
		}
	}
	va_list args;
	va_start(args, max_active);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);

	max_active = max_active ?: WQ_DFL_ACTIVE;
	max_active = wq_clamp_max_active(max_active, flags, wq->name);

	wq->flags = flags;
	wq->saved_max_active = max_active;
	mutex_init(&wq->mutex);
	wq->nr_pwqs_to_flush = 0;
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (alloc_and_link_pwqs(wq) < 0) {
		free_workqueue_attrs(wq->unbound_attrs);
		kfree(wq);
		return nullptr;
	}
	if ((wq_online && init_rescuer(wq) < 0) || ((wq->flags & WQ_SYSFS) && workqueue_sysfs_register(wq))) {
		destroy_workqueue(wq);
		return nullptr;
	}

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	struct pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		wq_pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);
	list_add_tail(&wq->list, &workqueues);
	mutex_unlock(&wq_pool_mutex);
	return wq;
}

extern "C" void destroy_workqueue(struct workqueue_struct *wq)
{
	if (wq->wq_dev) {
		struct wq_device *wq_dev = wq->wq_dev;
		wq->wq_dev = nullptr;
		device_unregister(&wq_dev->dev); // the last reference frees it
	}
	drain_workqueue(wq);

	if (wq->rescuer) {
		struct worker *rescuer = wq->rescuer;
		local_irq_disable();
		wq->rescuer = nullptr;
		local_irq_enable();
		kthread_stop(rescuer->task);
		kfree(rescuer);
	}

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	struct pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		bool busy;
		local_irq_disable();
		busy = pwq_busy(pwq);
		if (busy) {
			WARN_ON(true);
			pr_warn("%s: %s has the following busy pwq\n", "destroy_workqueue", wq->name);
			show_pwq(pwq);
		}
		local_irq_enable();
		if (busy) {
			mutex_unlock(&wq->mutex);
			mutex_unlock(&wq_pool_mutex);
			show_workqueue_state();
			return;
		}
	}
	mutex_unlock(&wq->mutex);
	list_del_init(&wq->list);
	mutex_unlock(&wq_pool_mutex);

	if (!(wq->flags & WQ_UNBOUND)) {
		call_rcu(&wq->rcu, rcu_free_wq);
	} else {
		pwq = wq->numa_pwq_tbl[0];
		wq->numa_pwq_tbl[0] = nullptr;
		wq_put_pwq_unlocked(pwq);
		pwq = wq->dfl_pwq;
		wq->dfl_pwq = nullptr;
		wq_put_pwq_unlocked(pwq);
	}
}

extern "C" void workqueue_set_max_active(struct workqueue_struct *wq, int max_active)
{
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return;
	max_active = wq_clamp_max_active(max_active, wq->flags, wq->name);
	mutex_lock(&wq->mutex);
	wq->flags &= ~__WQ_ORDERED;
	wq->saved_max_active = max_active;
	struct pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		wq_pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);
}

extern "C" int workqueue_set_unbound_cpumask(cpumask_t *cpumask)
{
	cpumask->bits[0] &= cpu_possible_mask->bits[0];
	if (cpumask_empty(cpumask))
		return -EINVAL;
	mutex_lock(&wq_pool_mutex);
	int ret = 0;
	if (cpumask->bits[0] != wq_unbound_cpumask.bits[0]) {
		cpumask_t saved;
		cpumask_copy(&saved, &wq_unbound_cpumask);
		cpumask_copy(&wq_unbound_cpumask, cpumask);
		LIST_HEAD(ctxs);
		struct workqueue_struct *wq;
		list_for_each_entry(wq, &workqueues, list) {
			if (!(wq->flags & WQ_UNBOUND))
				continue;
			if (!list_empty(&wq->pwqs)) {
				if (wq->flags & __WQ_ORDERED_EXPLICIT)
					continue;
				wq->flags &= ~__WQ_ORDERED;
			}
			struct apply_wqattrs_ctx *ctx = apply_wqattrs_prepare(wq, wq->unbound_attrs);
			if (!ctx) {
				ret = -ENOMEM;
				break;
			}
			list_add_tail(&ctx->list, &ctxs);
		}
		struct apply_wqattrs_ctx *ctx, *n;
		list_for_each_entry_safe(ctx, n, &ctxs, list) {
			if (!ret)
				apply_wqattrs_commit(ctx);
			apply_wqattrs_cleanup(ctx);
		}
		if (ret)
			cpumask_copy(&wq_unbound_cpumask, &saved);
	}
	mutex_unlock(&wq_pool_mutex);
	return ret;
}

// --- Freezing -----------------------------------------------------------------------------

namespace {

// Applies the freeze state to every pool workqueue (wq_pool_mutex held).
void adjust_every_max_active()
{
	struct workqueue_struct *wq;
	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		struct pool_workqueue *pwq;
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
			wq_pwq_adjust_max_active(pwq);
		mutex_unlock(&wq->mutex);
	}
}

} // namespace

extern "C" void freeze_workqueues_begin(void)
{
	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(workqueue_freezing);
	workqueue_freezing = true;
	adjust_every_max_active();
	mutex_unlock(&wq_pool_mutex);
}

extern "C" bool freeze_workqueues_busy(void)
{
	bool busy = false;
	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(!workqueue_freezing);
	struct workqueue_struct *wq;
	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_FREEZABLE))
			continue;
		struct pool_workqueue *pwq;
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
			WARN_ON_ONCE(pwq->nr_active < 0);
			if (pwq->nr_active) {
				busy = true;
				goto out;
			}
		}
	}
out:
	mutex_unlock(&wq_pool_mutex);
	return busy;
}

extern "C" void thaw_workqueues(void)
{
	mutex_lock(&wq_pool_mutex);
	if (workqueue_freezing) {
		workqueue_freezing = false;
		adjust_every_max_active();
	}
	mutex_unlock(&wq_pool_mutex);
}

// --- Sysfs face ---------------------------------------------------------------------------
//
// The "workqueue" virtual bus: a device per WQ_SYSFS workqueue with its
// limit and, for an unbound one, its attributes.  Writes that the rules
// refuse give -EINVAL and change nothing.

namespace {

struct workqueue_struct *dev_to_wq(struct device *dev)
{
	return container_of(dev, struct wq_device, dev)->wq;
}

// A leading decimal number ("%d"; what follows is ignored).
bool parse_int(const char *buf, int *v)
{
	return sscanf(buf, "%d", v) == 1;
}

ssize_t per_cpu_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", !(dev_to_wq(dev)->flags & WQ_UNBOUND));
}

ssize_t max_active_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", dev_to_wq(dev)->saved_max_active);
}

ssize_t max_active_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	int val;
	if (!parse_int(buf, &val) || val <= 0)
		return -EINVAL;
	workqueue_set_max_active(dev_to_wq(dev), val);
	return static_cast<ssize_t>(count);
}

ssize_t pool_ids_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	return snprintf(buf, PAGE_SIZE, "%s%d:%d\n", "", 0, wq->numa_pwq_tbl[0]->pool->id);
}

ssize_t nice_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	mutex_lock(&wq->mutex);
	ssize_t n = snprintf(buf, PAGE_SIZE, "%d\n", wq->unbound_attrs->nice);
	mutex_unlock(&wq->mutex);
	return n;
}

ssize_t cpumask_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	mutex_lock(&wq->mutex);
	ssize_t n = snprintf(buf, PAGE_SIZE, "%lx\n", wq->unbound_attrs->cpumask.bits[0]);
	mutex_unlock(&wq->mutex);
	return n;
}

ssize_t numa_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	mutex_lock(&wq->mutex);
	ssize_t n = snprintf(buf, PAGE_SIZE, "%d\n", !wq->unbound_attrs->no_numa);
	mutex_unlock(&wq->mutex);
	return n;
}

// An unbound attribute write: applied to a copy of the current set under
// wq_pool_mutex; `change` fills the copy in or refuses with -EINVAL.
template <class F>
ssize_t store_unbound_attr(struct device *dev, size_t count, F change)
{
	struct workqueue_struct *wq = dev_to_wq(dev);
	mutex_lock(&wq_pool_mutex);
	struct workqueue_attrs *attrs = alloc_workqueue_attrs();
	int ret = -ENOMEM;
	if (attrs) {
		copy_workqueue_attrs(attrs, wq->unbound_attrs);
		ret = change(attrs);
		if (!ret)
			ret = apply_workqueue_attrs_locked(wq, attrs);
	}
	mutex_unlock(&wq_pool_mutex);
	free_workqueue_attrs(attrs);
	return ret ?: static_cast<ssize_t>(count);
}

ssize_t nice_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return store_unbound_attr(dev, count, [buf](struct workqueue_attrs *attrs) {
		int val;
		if (!parse_int(buf, &val) || val < -20 || val > 19)
			return -EINVAL;
		attrs->nice = val;
		return 0;
	});
}

int parse_cpumask(const char *buf, cpumask_t *mask)
{
	unsigned long bits;
	char word[16];
	size_t n = strcspn(buf, "\n");
	if (n >= sizeof(word))
		return -EINVAL;
	memcpy(word, buf, n);
	word[n] = 0;
	if (kstrtoul(word, 16, &bits))
		return -EINVAL;
	mask->bits[0] = bits;
	return 0;
}

ssize_t cpumask_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return store_unbound_attr(dev, count,
				  [buf](struct workqueue_attrs *attrs) { return parse_cpumask(buf, &attrs->cpumask); });
}

ssize_t numa_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	return store_unbound_attr(dev, count, [buf](struct workqueue_attrs *attrs) {
		int val;
		if (!parse_int(buf, &val))
			return -EINVAL;
		attrs->no_numa = !val;
		return 0;
	});
}

ssize_t wq_unbound_cpumask_show(struct device *, struct device_attribute *, char *buf)
{
	mutex_lock(&wq_pool_mutex);
	ssize_t n = snprintf(buf, PAGE_SIZE, "%lx\n", wq_unbound_cpumask.bits[0]);
	mutex_unlock(&wq_pool_mutex);
	return n;
}

ssize_t wq_unbound_cpumask_store(struct device *, struct device_attribute *, const char *buf, size_t count)
{
	cpumask_t mask;
	int ret = parse_cpumask(buf, &mask);
	if (!ret)
		ret = workqueue_set_unbound_cpumask(&mask);
	return ret ?: static_cast<ssize_t>(count);
}

constinit DEVICE_ATTR_RO(per_cpu);
constinit DEVICE_ATTR_RW(max_active);
constinit DEVICE_ATTR_RO(pool_ids);
constinit DEVICE_ATTR_RW(nice);
constinit DEVICE_ATTR_RW(cpumask);
constinit DEVICE_ATTR_RW(numa);
constinit struct device_attribute wq_sysfs_cpumask_attr =
	__ATTR(cpumask, 0644, wq_unbound_cpumask_show, wq_unbound_cpumask_store);

constinit struct attribute *wq_sysfs_attrs[] = {&dev_attr_per_cpu.attr, &dev_attr_max_active.attr, nullptr};
constinit struct attribute_group wq_sysfs_group = {nullptr, nullptr, nullptr, wq_sysfs_attrs, nullptr};
constinit const struct attribute_group *wq_sysfs_groups[] = {&wq_sysfs_group, nullptr};
constinit struct device_attribute *const wq_sysfs_unbound_attrs[] = {&dev_attr_pool_ids, &dev_attr_nice,
								     &dev_attr_cpumask, &dev_attr_numa};

constinit struct bus_type wq_subsys = {
	.name = "workqueue",
	.dev_name = "workqueue",
	.dev_groups = wq_sysfs_groups,
};

void wq_device_release(struct device *dev)
{
	kfree(container_of(dev, struct wq_device, dev));
}

} // namespace

extern "C" int __init wq_sysfs_init(void)
{
	int err = subsys_virtual_register(&wq_subsys, nullptr);
	if (err)
		return err;
	return device_create_file(wq_subsys.dev_root, &wq_sysfs_cpumask_attr);
}
core_initcall(wq_sysfs_init);

extern "C" int workqueue_sysfs_register(struct workqueue_struct *wq)
{
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return -EINVAL;
	auto *wq_dev = static_cast<struct wq_device *>(kzalloc(sizeof(struct wq_device), GFP_KERNEL));
	if (!wq_dev)
		return -ENOMEM;
	wq->wq_dev = wq_dev;
	wq_dev->wq = wq;
	wq_dev->dev.bus = &wq_subsys;
	wq_dev->dev.release = wq_device_release;
	dev_set_name(&wq_dev->dev, "%s", wq->name);
	// The "add" event goes out once the attributes exist.
	dev_set_uevent_suppress(&wq_dev->dev, true);
	int ret = device_register(&wq_dev->dev);
	if (ret) {
		put_device(&wq_dev->dev);
		wq->wq_dev = nullptr;
		return ret;
	}
	if (wq->flags & WQ_UNBOUND) {
		for (struct device_attribute *attr : wq_sysfs_unbound_attrs) {
			ret = device_create_file(&wq_dev->dev, attr);
			if (ret) {
				device_unregister(&wq_dev->dev);
				wq->wq_dev = nullptr;
				return ret;
			}
		}
	}
	dev_set_uevent_suppress(&wq_dev->dev, false);
	kobject_uevent(&wq_dev->dev.kobj, KOBJ_ADD);
	return 0;
}

// --- Boot -----------------------------------------------------------------------------------

extern "C" void __init workqueue_init_early(void)
{
	int std_nice[NR_STD_WORKER_POOLS] = {0, HIGHPRI_NICE_LEVEL};
	cpumask_copy(&wq_unbound_cpumask, cpu_possible_mask);
	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(struct pool_workqueue), alignof(struct pool_workqueue),
				      SLAB_PANIC, nullptr);
	BUG_ON(!pwq_cache);
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct worker_pool *pool = &cpu_worker_pools[i];
		BUG_ON(init_worker_pool(pool));
		pool->cpu = 0;
		cpumask_copy(&pool->attrs->cpumask, cpumask_of(0));
		pool->attrs->nice = std_nice[i];
		pool->node = 0;
		mutex_lock(&wq_pool_mutex);
		BUG_ON(worker_pool_assign_id(pool));
		mutex_unlock(&wq_pool_mutex);
	}
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct workqueue_attrs *attrs = alloc_workqueue_attrs();
		BUG_ON(!attrs);
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;
		attrs = alloc_workqueue_attrs();
		BUG_ON(!attrs);
		attrs->nice = std_nice[i];
		attrs->no_numa = true;
		ordered_wq_attrs[i] = attrs;
	}
	system_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq =
		alloc_workqueue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	BUG_ON(!system_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq || !system_freezable_wq ||
	       !system_power_efficient_wq || !system_freezable_power_efficient_wq);
}

extern "C" void __init workqueue_init(void)
{
	mutex_lock(&wq_pool_mutex);
	for (auto &pool : cpu_worker_pools)
		pool.node = 0;
	struct workqueue_struct *wq;
	list_for_each_entry(wq, &workqueues, list) {
		if (wq->rescuer)
			continue;
		WARN(init_rescuer(wq), "workqueue: failed to create early rescuer for %s", wq->name);
	}
	mutex_unlock(&wq_pool_mutex);

	for (auto &pool : cpu_worker_pools) {
		pool.flags &= ~POOL_DISASSOCIATED;
		BUG_ON(!wq_create_worker(&pool));
	}
	for (auto &bucket : unbound_pool_hash) {
		struct worker_pool *pool;
		hlist_for_each_entry(pool, &bucket, hash_node)
			BUG_ON(!wq_create_worker(pool));
	}
	wq_online = true;
}

EXPORT_SYMBOL(system_freezable_power_efficient_wq);
EXPORT_SYMBOL(system_freezable_wq);
EXPORT_SYMBOL(system_highpri_wq);
EXPORT_SYMBOL(system_long_wq);
EXPORT_SYMBOL(system_power_efficient_wq);
EXPORT_SYMBOL(system_unbound_wq);
EXPORT_SYMBOL(system_wq);
