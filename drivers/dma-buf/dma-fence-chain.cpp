// Fence chains: timeline points linked to their predecessors, each waiting
// for its own fence.  A point has signaled when every point up to the
// oldest has; walking the chain unlinks the points already passed.
#include <ovrin/dma-fence.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>

namespace {

const char *chain_driver_name(struct dma_fence *)
{
	return "dma_fence_chain";
}

const char *chain_timeline_name(struct dma_fence *)
{
	return "unbound";
}

struct dma_fence *get_prev(struct dma_fence_chain *chain)
{
	rcu_read_lock();
	struct dma_fence *prev = dma_fence_get_rcu_safe(&chain->prev);
	rcu_read_unlock();
	return prev;
}

// The fence a point waits for: a chain node's own, else the point itself.
struct dma_fence *waited_for(struct dma_fence *point)
{
	struct dma_fence_chain *chain = to_dma_fence_chain(point);
	return chain ? chain->fence : point;
}

#define for_each_point(iter, head) for (iter = dma_fence_get(head); iter; iter = dma_fence_chain_walk(iter))

void chain_cb(struct dma_fence *f, struct dma_fence_cb *cb)
{
	struct dma_fence_chain *chain = container_of(cb, struct dma_fence_chain, cb);
	irq_work_queue(&chain->work);
	dma_fence_put(f);
}

// Arms the head's callback on the first point still pending: false when
// none is left.
bool chain_enable_signaling(struct dma_fence *fence)
{
	struct dma_fence_chain *head = to_dma_fence_chain(fence);
	dma_fence_get(&head->base);
	struct dma_fence *point;
	for_each_point(point, &head->base) {
		struct dma_fence *f = dma_fence_get(waited_for(point));
		if (!dma_fence_add_callback(f, &head->cb, chain_cb)) {
			dma_fence_put(point);
			return true;
		}
		dma_fence_put(f);
	}
	dma_fence_put(&head->base);
	return false;
}

void chain_irq_work(struct irq_work *work)
{
	struct dma_fence_chain *chain = container_of(work, struct dma_fence_chain, work);
	if (!chain_enable_signaling(&chain->base))
		dma_fence_signal(&chain->base);
	dma_fence_put(&chain->base);
}

bool chain_signaled(struct dma_fence *fence)
{
	struct dma_fence *point;
	for_each_point(point, fence) {
		if (!dma_fence_is_signaled(waited_for(point))) {
			dma_fence_put(point);
			return false;
		}
	}
	return true;
}

void chain_release(struct dma_fence *fence)
{
	struct dma_fence_chain *chain = container_of(fence, struct dma_fence_chain, base);
	// Unlink predecessors only this point holds one by one: a long chain
	// would otherwise release itself recursively.
	struct dma_fence *prev = chain->prev;
	struct dma_fence_chain *prev_chain;
	while (prev && (prev_chain = to_dma_fence_chain(prev)) && kref_read(&prev->refcount) == 1) {
		chain->prev = prev_chain->prev;
		prev_chain->prev = nullptr;
		dma_fence_put(prev);
		prev = chain->prev;
	}
	dma_fence_put(prev);
	dma_fence_put(chain->fence);
	dma_fence_free(fence);
}

} // namespace

extern "C" {

const struct dma_fence_ops dma_fence_chain_ops = {
	.use_64bit_seqno = true,
	.get_driver_name = chain_driver_name,
	.get_timeline_name = chain_timeline_name,
	.enable_signaling = chain_enable_signaling,
	.signaled = chain_signaled,
	.release = chain_release,
};
EXPORT_SYMBOL(dma_fence_chain_ops);

struct dma_fence *dma_fence_chain_walk(struct dma_fence *fence)
{
	struct dma_fence_chain *chain = to_dma_fence_chain(fence);
	if (!chain) {
		dma_fence_put(fence);
		return nullptr;
	}
	struct dma_fence *prev;
	while ((prev = get_prev(chain))) {
		struct dma_fence_chain *prev_chain = to_dma_fence_chain(prev);
		struct dma_fence *replacement = nullptr;
		if (prev_chain) {
			if (!dma_fence_is_signaled(prev_chain->fence))
				break;
			replacement = get_prev(prev_chain);
		} else if (!dma_fence_is_signaled(prev)) {
			break;
		}
		if (cmpxchg(&chain->prev, prev, replacement) == prev)
			dma_fence_put(prev); // the link's reference
		else
			dma_fence_put(replacement);
		dma_fence_put(prev);
	}
	dma_fence_put(fence);
	return prev;
}
EXPORT_SYMBOL(dma_fence_chain_walk);

int dma_fence_chain_find_seqno(struct dma_fence **pfence, u64 seqno)
{
	if (!seqno)
		return 0;
	struct dma_fence_chain *chain = to_dma_fence_chain(*pfence);
	if (!chain || chain->base.seqno < seqno)
		return -EINVAL;
	for_each_point(*pfence, &chain->base) {
		struct dma_fence_chain *point = to_dma_fence_chain(*pfence);
		if ((*pfence)->context != chain->base.context || !point || point->prev_seqno < seqno)
			break;
	}
	dma_fence_put(&chain->base);
	return 0;
}
EXPORT_SYMBOL(dma_fence_chain_find_seqno);

void dma_fence_chain_init(struct dma_fence_chain *chain, struct dma_fence *prev, struct dma_fence *fence, u64 seqno)
{
	struct dma_fence_chain *prev_chain = to_dma_fence_chain(prev);
	spin_lock_init(&chain->lock);
	chain->prev = prev;
	chain->fence = fence;
	chain->prev_seqno = 0;
	init_irq_work(&chain->work, chain_irq_work);
	u64 context;
	if (prev_chain && __dma_fence_is_later(seqno, prev->seqno, prev->ops)) {
		chain->prev_seqno = prev->seqno;
		context = prev->context;
	} else {
		context = dma_fence_context_alloc(1);
		if (prev_chain && prev->seqno > seqno)
			seqno = prev->seqno;
	}
	dma_fence_init(&chain->base, &dma_fence_chain_ops, &chain->lock, context, seqno);
}
EXPORT_SYMBOL(dma_fence_chain_init);

} // extern "C"
