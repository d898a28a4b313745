// Fences of the tests' own provider: each with its own lock, its release
// counted instead of freed, and callbacks that record when they ran and
// the error they saw; arrays and chain points over such fences.
#pragma once

#include <ovrin/dma-fence.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>
#include <ovrin/slab.h>
#include "ovtest.h"

namespace fence_test {

inline const char *name(struct dma_fence *)
{
	return "test";
}

struct test_fence;
inline void count_release(struct dma_fence *f);

inline bool poll_done;
inline bool done_at_enable(struct dma_fence *)
{
	return false;
}
inline bool polled(struct dma_fence *)
{
	return poll_done;
}

inline const struct dma_fence_ops ops32 = {
	.get_driver_name = name, .get_timeline_name = name, .release = count_release};
inline const struct dma_fence_ops ops64 = {
	.use_64bit_seqno = true, .get_driver_name = name, .get_timeline_name = name, .release = count_release};
inline const struct dma_fence_ops ops_done_at_enable = {.get_driver_name = name,
							.get_timeline_name = name,
							.enable_signaling = done_at_enable,
							.release = count_release};
inline const struct dma_fence_ops ops_polled = {
	.get_driver_name = name, .get_timeline_name = name, .signaled = polled, .release = count_release};

struct test_fence {
	spinlock_t lock;
	struct dma_fence f;
	int released = 0;

	explicit test_fence(const struct dma_fence_ops *ops = &ops32, u64 context = 0, u64 seqno = 1)
	{
		spin_lock_init(&lock);
		dma_fence_init(&f, ops, &lock, context ? context : dma_fence_context_alloc(1), seqno);
	}
	test_fence(const test_fence &) = delete;
};

inline void count_release(struct dma_fence *f)
{
	container_of(f, struct test_fence, f)->released++;
}

inline int callbacks_run;

struct recorder {
	struct dma_fence_cb cb = {};
	int runs = 0;
	int order = 0;
	int error = 0;
};

inline void record(struct dma_fence *f, struct dma_fence_cb *cb)
{
	auto *r = container_of(cb, struct recorder, cb);
	r->runs++;
	r->order = ++callbacks_run;
	r->error = f->error;
}

// Runs the irq_work that composites signal from, as the interrupt would.
inline void run_irq_work()
{
	ovrin::irq_save_guard irq;
	irq_work_run();
}

// An array over the fences, holding a reference on each.
inline struct dma_fence_array *make_array(test_fence *m, int n, bool on_any)
{
	auto **fences = static_cast<struct dma_fence **>(kcalloc(size_t(n), sizeof(struct dma_fence *), GFP_KERNEL));
	for (int i = 0; i < n; i++)
		fences[i] = dma_fence_get(&m[i].f);
	return dma_fence_array_create(n, fences, dma_fence_context_alloc(1), 1, on_any);
}

// A chain point after prev (whose reference it takes over), waiting for f.
inline struct dma_fence_chain *make_point(struct dma_fence *prev, struct dma_fence *f, u64 seqno)
{
	auto *chain = static_cast<struct dma_fence_chain *>(kzalloc(sizeof(struct dma_fence_chain), GFP_KERNEL));
	dma_fence_chain_init(chain, prev, dma_fence_get(f), seqno);
	return chain;
}

} // namespace fence_test
