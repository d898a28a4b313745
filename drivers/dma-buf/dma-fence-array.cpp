// Fence arrays: one fence that signals when all of a set (or any one of it)
// has signaled, carrying the first error a member reported before that.
// Members call back under their own lock, so the array signals from an
// irq_work.
#include <ovrin/dma-fence.h>
#include <ovrin/export.h>
#include <ovrin/slab.h>

namespace {

// 1 in `error`: an error may still arrive from a member.
constexpr int PENDING_ERROR = 1;

const char *array_driver_name(struct dma_fence *)
{
	return "dma_fence_array";
}

const char *array_timeline_name(struct dma_fence *)
{
	return "unbound";
}

void set_pending_error(struct dma_fence_array *array, int error)
{
	if (error)
		cmpxchg(&array->base.error, PENDING_ERROR, error);
}

void clear_pending_error(struct dma_fence_array *array)
{
	cmpxchg(&array->base.error, PENDING_ERROR, 0);
}

struct dma_fence_array_cb *array_cbs(struct dma_fence_array *array)
{
	return reinterpret_cast<struct dma_fence_array_cb *>(array + 1);
}

void irq_signal(struct irq_work *wrk)
{
	struct dma_fence_array *array = container_of(wrk, struct dma_fence_array, work);
	clear_pending_error(array);
	dma_fence_signal(&array->base);
	dma_fence_put(&array->base);
}

void member_signaled(struct dma_fence *f, struct dma_fence_cb *cb)
{
	struct dma_fence_array *array = container_of(cb, struct dma_fence_array_cb, cb)->array;
	set_pending_error(array, f->error);
	if (atomic_dec_and_test(&array->num_pending))
		irq_work_queue(&array->work);
	else
		dma_fence_put(&array->base);
}

bool array_enable_signaling(struct dma_fence *fence)
{
	struct dma_fence_array *array = container_of(fence, struct dma_fence_array, base);
	struct dma_fence_array_cb *cb = array_cbs(array);
	for (unsigned int i = 0; i < array->num_fences; i++) {
		cb[i].array = array;
		// The member's callback holds the array until it has run.
		dma_fence_get(&array->base);
		if (dma_fence_add_callback(array->fences[i], &cb[i].cb, member_signaled)) {
			set_pending_error(array, array->fences[i]->error);
			dma_fence_put(&array->base);
			if (atomic_dec_and_test(&array->num_pending)) {
				clear_pending_error(array);
				return false;
			}
		}
	}
	return true;
}

bool array_signaled(struct dma_fence *fence)
{
	struct dma_fence_array *array = container_of(fence, struct dma_fence_array, base);
	int num_pending = atomic_read(&array->num_pending);
	if (test_bit(DMA_FENCE_FLAG_ENABLE_SIGNAL_BIT, &fence->flags)) {
		if (num_pending > 0)
			return false;
	} else {
		for (unsigned int i = 0; i < array->num_fences && num_pending > 0; i++)
			if (dma_fence_is_signaled(array->fences[i]))
				num_pending--;
		if (num_pending > 0)
			return false;
	}
	clear_pending_error(array);
	return true;
}

void array_release(struct dma_fence *fence)
{
	struct dma_fence_array *array = container_of(fence, struct dma_fence_array, base);
	for (unsigned int i = 0; i < array->num_fences; i++)
		dma_fence_put(array->fences[i]);
	kfree(array->fences);
	dma_fence_free(fence);
}

} // namespace

extern "C" {

const struct dma_fence_ops dma_fence_array_ops = {
	.get_driver_name = array_driver_name,
	.get_timeline_name = array_timeline_name,
	.enable_signaling = array_enable_signaling,
	.signaled = array_signaled,
	.release = array_release,
};
EXPORT_SYMBOL(dma_fence_array_ops);

struct dma_fence_array *dma_fence_array_create(int num_fences, struct dma_fence **fences, u64 context,
					       unsigned int seqno, bool signal_on_any)
{
	if (num_fences <= 0)
		return nullptr;
	size_t size = sizeof(struct dma_fence_array) + size_t(num_fences) * sizeof(struct dma_fence_array_cb);
	auto *array = static_cast<struct dma_fence_array *>(kzalloc(size, GFP_KERNEL));
	if (!array)
		return nullptr;
	spin_lock_init(&array->lock);
	dma_fence_init(&array->base, &dma_fence_array_ops, &array->lock, context, seqno);
	init_irq_work(&array->work, irq_signal);
	array->num_fences = unsigned(num_fences);
	atomic_set(&array->num_pending, signal_on_any ? 1 : num_fences);
	array->fences = fences;
	array->base.error = PENDING_ERROR;
	return array;
}
EXPORT_SYMBOL(dma_fence_array_create);

bool dma_fence_match_context(struct dma_fence *fence, u64 context)
{
	struct dma_fence_array *array = to_dma_fence_array(fence);
	if (!array)
		return fence->context == context;
	for (unsigned int i = 0; i < array->num_fences; i++)
		if (array->fences[i]->context != context)
			return false;
	return true;
}
EXPORT_SYMBOL(dma_fence_match_context);

} // extern "C"
