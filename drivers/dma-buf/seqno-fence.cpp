// Seqno fences: every operation goes to the driver's own table; the fence
// keeps the shared buffer that holds its value until it is released.
#include <ovrin/dma-buf.h>
#include <ovrin/dma-fence.h>
#include <ovrin/export.h>

namespace {

const struct dma_fence_ops *driver_ops(struct dma_fence *fence)
{
	return to_seqno_fence(fence)->ops;
}

const char *seqno_driver_name(struct dma_fence *fence)
{
	return driver_ops(fence)->get_driver_name(fence);
}

const char *seqno_timeline_name(struct dma_fence *fence)
{
	return driver_ops(fence)->get_timeline_name(fence);
}

bool seqno_enable_signaling(struct dma_fence *fence)
{
	const struct dma_fence_ops *ops = driver_ops(fence);
	return !ops->enable_signaling || ops->enable_signaling(fence);
}

bool seqno_signaled(struct dma_fence *fence)
{
	const struct dma_fence_ops *ops = driver_ops(fence);
	return ops->signaled && ops->signaled(fence);
}

signed long seqno_wait(struct dma_fence *fence, bool intr, signed long timeout)
{
	const struct dma_fence_ops *ops = driver_ops(fence);
	return ops->wait ? ops->wait(fence, intr, timeout) : dma_fence_default_wait(fence, intr, timeout);
}

void seqno_release(struct dma_fence *fence)
{
	struct seqno_fence *f = to_seqno_fence(fence);
	dma_buf_put(f->sync_buf);
	if (f->ops->release)
		f->ops->release(fence);
	else
		dma_fence_free(&f->base);
}

} // namespace

extern "C" {

const struct dma_fence_ops seqno_fence_ops = {
	.get_driver_name = seqno_driver_name,
	.get_timeline_name = seqno_timeline_name,
	.enable_signaling = seqno_enable_signaling,
	.signaled = seqno_signaled,
	.wait = seqno_wait,
	.release = seqno_release,
};
EXPORT_SYMBOL(seqno_fence_ops);

} // extern "C"
