// The fence core: contexts, signaling once with the callbacks it runs,
// enabling signaling, status, the waits (one fence, or the first of many),
// the release that never leaves a waiter behind, and the shared stub.
#include <ovrin/bug.h>
#include <ovrin/dma-fence.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_dma_fence.h>

// Only signaling tests its event's patched branch: the rarer events call
// their iterators (an empty probe list while nothing is attached), since
// each patched branch costs an entry of initialised data.

namespace {

constinit DEFINE_SPINLOCK(dma_fence_stub_lock);

const char *stub_name(struct dma_fence *)
{
	return "stub";
}

// The callback of a waiting task: wakes it.
struct default_wait_cb {
	struct dma_fence_cb base;
	struct task_struct *task;
};

void dma_fence_default_wait_cb(struct dma_fence *, struct dma_fence_cb *cb)
{
	wake_up_state(container_of(cb, struct default_wait_cb, base)->task, TASK_NORMAL);
}

// Under the fence's lock: false when the fence has completed (signaling it
// now if its provider says so), true when it will signal later.
bool enable_signaling_locked(struct dma_fence *fence)
{
	bool was_set = test_and_set_bit(DMA_FENCE_FLAG_ENABLE_SIGNAL_BIT, &fence->flags);
	if (test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags))
		return false;
	if (!was_set && fence->ops->enable_signaling) {
		__traceiter_dma_fence_enable_signal(fence);
		if (!fence->ops->enable_signaling(fence)) {
			dma_fence_signal_locked(fence);
			return false;
		}
	}
	return true;
}

bool any_signaled(struct dma_fence **fences, u32 count, u32 *idx)
{
	for (u32 i = 0; i < count; i++) {
		if (test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fences[i]->flags)) {
			if (idx)
				*idx = i;
			return true;
		}
	}
	return false;
}

void free_rcu(struct rcu_head *rcu)
{
	kfree(container_of(rcu, struct dma_fence, rcu));
}

} // namespace

extern "C" {

constinit atomic64_t dma_fence_context_counter;
constinit struct dma_fence dma_fence_stub;
const struct dma_fence_ops dma_fence_stub_ops = {
	.get_driver_name = stub_name,
	.get_timeline_name = stub_name,
};

} // extern "C"

// Context 0 is the stub's: the counter starts at 1 (its low word, set with
// the rest of the zeroed data, so that it costs no initialised data).
BSS_INIT_WORD(dma_fence_context_counter, reinterpret_cast<unsigned long *>(&dma_fence_context_counter), 1);

extern "C" {

u64 dma_fence_context_alloc(unsigned int num)
{
	WARN_ON(!num);
	return u64(atomic64_add_return(num, &dma_fence_context_counter)) - num;
}
EXPORT_SYMBOL(dma_fence_context_alloc);

void dma_fence_init(struct dma_fence *fence, const struct dma_fence_ops *ops, spinlock_t *lock, u64 context, u64 seqno)
{
	BUG_ON(!lock);
	BUG_ON(!ops || !ops->get_driver_name || !ops->get_timeline_name);
	kref_init(&fence->refcount);
	fence->ops = ops;
	INIT_LIST_HEAD(&fence->cb_list);
	fence->lock = lock;
	fence->context = context;
	fence->seqno = seqno;
	fence->flags = 0;
	fence->error = 0;
	__traceiter_dma_fence_init(fence);
}
EXPORT_SYMBOL(dma_fence_init);

int dma_fence_signal_locked(struct dma_fence *fence)
{
	if (test_and_set_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags)) [[unlikely]]
		return -EINVAL;
	// The list's head becomes the time stamp: take the callbacks over first.
	struct list_head cb_list;
	if (list_empty(&fence->cb_list))
		INIT_LIST_HEAD(&cb_list);
	else
		list_replace(&fence->cb_list, &cb_list);
	fence->timestamp = ktime_get();
	set_bit(DMA_FENCE_FLAG_TIMESTAMP_BIT, &fence->flags);
	trace_dma_fence_signaled(fence);
	struct dma_fence_cb *cur, *tmp;
	list_for_each_entry_safe(cur, tmp, &cb_list, node) {
		INIT_LIST_HEAD(&cur->node);
		cur->func(fence, cur);
	}
	return 0;
}
EXPORT_SYMBOL(dma_fence_signal_locked);

int dma_fence_signal(struct dma_fence *fence)
{
	if (!fence)
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard guard(*fence->lock);
	return dma_fence_signal_locked(fence);
}
EXPORT_SYMBOL(dma_fence_signal);

void dma_fence_enable_sw_signaling(struct dma_fence *fence)
{
	if (test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags))
		return;
	ovrin::spin_lock_irqsave_guard guard(*fence->lock);
	enable_signaling_locked(fence);
}
EXPORT_SYMBOL(dma_fence_enable_sw_signaling);

int dma_fence_add_callback(struct dma_fence *fence, struct dma_fence_cb *cb, dma_fence_func_t func)
{
	if (WARN_ON(!fence || !func))
		return -EINVAL;
	if (test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags)) {
		INIT_LIST_HEAD(&cb->node);
		return -ENOENT;
	}
	ovrin::spin_lock_irqsave_guard guard(*fence->lock);
	if (!enable_signaling_locked(fence)) {
		INIT_LIST_HEAD(&cb->node);
		return -ENOENT;
	}
	cb->func = func;
	list_add_tail(&cb->node, &fence->cb_list);
	return 0;
}
EXPORT_SYMBOL(dma_fence_add_callback);

bool dma_fence_remove_callback(struct dma_fence *fence, struct dma_fence_cb *cb)
{
	ovrin::spin_lock_irqsave_guard guard(*fence->lock);
	bool queued = !list_empty(&cb->node);
	if (queued)
		list_del_init(&cb->node);
	return queued;
}
EXPORT_SYMBOL(dma_fence_remove_callback);

int dma_fence_get_status(struct dma_fence *fence)
{
	ovrin::spin_lock_irqsave_guard guard(*fence->lock);
	if (!dma_fence_is_signaled_locked(fence))
		return 0;
	return fence->error ? fence->error : 1;
}
EXPORT_SYMBOL(dma_fence_get_status);

signed long dma_fence_wait_timeout(struct dma_fence *fence, bool intr, signed long timeout)
{
	if (WARN_ON(timeout < 0))
		return -EINVAL;
	__traceiter_dma_fence_wait_start(fence);
	signed long ret = fence->ops->wait ? fence->ops->wait(fence, intr, timeout)
					   : dma_fence_default_wait(fence, intr, timeout);
	__traceiter_dma_fence_wait_end(fence);
	return ret;
}
EXPORT_SYMBOL(dma_fence_wait_timeout);

signed long dma_fence_default_wait(struct dma_fence *fence, bool intr, signed long timeout)
{
	signed long ret = timeout ? timeout : 1;
	if (test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags))
		return ret;
	struct task_struct *me = get_current();
	unsigned long flags;
	spin_lock_irqsave(fence->lock, flags);
	struct default_wait_cb cb;
	if (intr && signal_pending(me)) {
		ret = -ERESTARTSYS;
		goto out;
	}
	if (!enable_signaling_locked(fence))
		goto out;
	if (!timeout) {
		ret = 0;
		goto out;
	}
	cb.base.func = dma_fence_default_wait_cb;
	cb.task = me;
	list_add(&cb.base.node, &fence->cb_list);
	while (!test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags) && ret > 0) {
		set_current_state(intr ? TASK_INTERRUPTIBLE : TASK_UNINTERRUPTIBLE);
		spin_unlock_irqrestore(fence->lock, flags);
		ret = schedule_timeout(ret);
		spin_lock_irqsave(fence->lock, flags);
		if (ret > 0 && intr && signal_pending(me))
			ret = -ERESTARTSYS;
	}
	if (!list_empty(&cb.base.node))
		list_del(&cb.base.node);
	__set_current_state(TASK_RUNNING);
out:
	spin_unlock_irqrestore(fence->lock, flags);
	return ret;
}
EXPORT_SYMBOL(dma_fence_default_wait);

signed long dma_fence_wait_any_timeout(struct dma_fence **fences, u32 count, bool intr, signed long timeout, u32 *idx)
{
	if (WARN_ON(!fences || !count || timeout < 0))
		return -EINVAL;
	if (!timeout) {
		for (u32 i = 0; i < count; i++) {
			if (dma_fence_is_signaled(fences[i])) {
				if (idx)
					*idx = i;
				return 1;
			}
		}
		return 0;
	}
	auto *cb = static_cast<struct default_wait_cb *>(kcalloc(count, sizeof(struct default_wait_cb), GFP_KERNEL));
	if (!cb)
		return -ENOMEM;
	signed long ret = timeout;
	u32 added = 0;
	for (; added < count; added++) {
		cb[added].task = get_current();
		if (dma_fence_add_callback(fences[added], &cb[added].base, dma_fence_default_wait_cb)) {
			// That one has already signaled.
			if (idx)
				*idx = added;
			goto cleanup;
		}
	}
	while (ret > 0) {
		set_current_state(intr ? TASK_INTERRUPTIBLE : TASK_UNINTERRUPTIBLE);
		if (any_signaled(fences, count, idx))
			break;
		ret = schedule_timeout(ret);
		if (ret > 0 && intr && signal_pending(get_current()))
			ret = -ERESTARTSYS;
	}
	__set_current_state(TASK_RUNNING);
cleanup:
	while (added-- > 0)
		dma_fence_remove_callback(fences[added], &cb[added].base);
	kfree(cb);
	return ret;
}
EXPORT_SYMBOL(dma_fence_wait_any_timeout);

void dma_fence_release(struct kref *kref)
{
	struct dma_fence *fence = container_of(kref, struct dma_fence, refcount);
	__traceiter_dma_fence_destroy(fence);
	if (!test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags) && !list_empty(&fence->cb_list)) [[unlikely]] {
		WARN(1, "Fence %s:%s:%llx:%llx released with pending signals!\n", fence->ops->get_driver_name(fence),
		     fence->ops->get_timeline_name(fence), fence->context, fence->seqno);
		// Whoever waits is told the fence went: nobody is left behind.
		ovrin::spin_lock_irqsave_guard guard(*fence->lock);
		fence->error = -EDEADLK;
		dma_fence_signal_locked(fence);
	}
	if (fence->ops->release)
		fence->ops->release(fence);
	else
		dma_fence_free(fence);
}
EXPORT_SYMBOL(dma_fence_release);

void dma_fence_free(struct dma_fence *fence)
{
	call_rcu(&fence->rcu, free_rcu);
}
EXPORT_SYMBOL(dma_fence_free);

struct dma_fence *dma_fence_get_stub(void)
{
	{
		ovrin::spin_lock_irqsave_guard guard(dma_fence_stub_lock);
		if (!dma_fence_stub.ops) {
			dma_fence_init(&dma_fence_stub, &dma_fence_stub_ops, &dma_fence_stub_lock, 0, 0);
			dma_fence_signal_locked(&dma_fence_stub);
		}
	}
	return dma_fence_get(&dma_fence_stub);
}
EXPORT_SYMBOL(dma_fence_get_stub);

} // extern "C"
