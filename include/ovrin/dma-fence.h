// DMA fences: one-shot completion objects of device work, with callbacks,
// waits, a shared always-signaled stub, and the composite kinds (arrays of
// fences, chains of timeline points, and fences whose value lies in a
// shared buffer).
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/irq_work.h>
#include <ovrin/kref.h>
#include <ovrin/ktime.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct dma_fence;
struct dma_fence_cb;
struct dma_buf;

typedef void (*dma_fence_func_t)(struct dma_fence *fence, struct dma_fence_cb *cb);

struct dma_fence_ops {
	bool use_64bit_seqno;
	const char *(*get_driver_name)(struct dma_fence *fence);
	const char *(*get_timeline_name)(struct dma_fence *fence);
	bool (*enable_signaling)(struct dma_fence *fence);
	bool (*signaled)(struct dma_fence *fence);
	signed long (*wait)(struct dma_fence *fence, bool intr, signed long timeout);
	void (*release)(struct dma_fence *fence);
	void (*fence_value_str)(struct dma_fence *fence, char *str, int size);
	void (*timeline_value_str)(struct dma_fence *fence, char *str, int size);
};

struct dma_fence {
	spinlock_t *lock;
	const struct dma_fence_ops *ops;
	union {
		struct list_head cb_list;
		ktime_t timestamp;
		struct rcu_head rcu;
	};
	u64 context;
	u64 seqno;
	unsigned long flags;
	struct kref refcount;
	int error;
};

enum dma_fence_flag_bits {
	DMA_FENCE_FLAG_SIGNALED_BIT,
	DMA_FENCE_FLAG_TIMESTAMP_BIT,
	DMA_FENCE_FLAG_ENABLE_SIGNAL_BIT,
	DMA_FENCE_FLAG_USER_BITS,
};

struct dma_fence_cb {
	struct list_head node;
	dma_fence_func_t func;
};

struct dma_fence_array;
struct dma_fence_array_cb {
	struct dma_fence_cb cb;
	struct dma_fence_array *array;
};

struct dma_fence_array {
	struct dma_fence base;
	spinlock_t lock;
	unsigned int num_fences;
	atomic_t num_pending;
	struct dma_fence **fences;
	struct irq_work work;
};

struct dma_fence_chain {
	struct dma_fence base;
	spinlock_t lock;
	struct dma_fence *prev; // read under RCU
	u64 prev_seqno;
	struct dma_fence *fence;
	struct dma_fence_cb cb;
	struct irq_work work;
};

enum seqno_fence_condition {
	SEQNO_FENCE_WAIT_GEQUAL,
	SEQNO_FENCE_WAIT_NONZERO,
};

struct seqno_fence {
	struct dma_fence base;
	const struct dma_fence_ops *ops;
	struct dma_buf *sync_buf;
	u32 seqno_ofs;
	enum seqno_fence_condition condition;
};

__BEGIN_DECLS
extern const struct dma_fence_ops dma_fence_array_ops;
extern const struct dma_fence_ops dma_fence_chain_ops;
extern const struct dma_fence_ops seqno_fence_ops;
extern const struct dma_fence_ops dma_fence_stub_ops;
extern atomic64_t dma_fence_context_counter;
extern struct dma_fence dma_fence_stub;

u64 dma_fence_context_alloc(unsigned int num);
void dma_fence_init(struct dma_fence *fence, const struct dma_fence_ops *ops, spinlock_t *lock, u64 context, u64 seqno);
int dma_fence_signal(struct dma_fence *fence);
int dma_fence_signal_locked(struct dma_fence *fence);
void dma_fence_enable_sw_signaling(struct dma_fence *fence);
int dma_fence_add_callback(struct dma_fence *fence, struct dma_fence_cb *cb, dma_fence_func_t func);
bool dma_fence_remove_callback(struct dma_fence *fence, struct dma_fence_cb *cb);
int dma_fence_get_status(struct dma_fence *fence);
signed long dma_fence_wait_timeout(struct dma_fence *fence, bool intr, signed long timeout);
signed long dma_fence_default_wait(struct dma_fence *fence, bool intr, signed long timeout);
signed long dma_fence_wait_any_timeout(struct dma_fence **fences, u32 count, bool intr, signed long timeout, u32 *idx);
void dma_fence_release(struct kref *kref);
void dma_fence_free(struct dma_fence *fence);
struct dma_fence *dma_fence_get_stub(void);

struct dma_fence_array *dma_fence_array_create(int num_fences, struct dma_fence **fences, u64 context,
					       unsigned int seqno, bool signal_on_any);
bool dma_fence_match_context(struct dma_fence *fence, u64 context);

void dma_fence_chain_init(struct dma_fence_chain *chain, struct dma_fence *prev, struct dma_fence *fence, u64 seqno);
struct dma_fence *dma_fence_chain_walk(struct dma_fence *fence);
int dma_fence_chain_find_seqno(struct dma_fence **pfence, u64 seqno);
__END_DECLS

inline struct dma_fence *dma_fence_get(struct dma_fence *fence)
{
	if (fence)
		kref_get(&fence->refcount);
	return fence;
}

inline void dma_fence_put(struct dma_fence *fence)
{
	if (fence)
		kref_put(&fence->refcount, dma_fence_release);
}

// A reference on a fence found under RCU, unless its count already went.
inline struct dma_fence *dma_fence_get_rcu(struct dma_fence *fence)
{
	return kref_get_unless_zero(&fence->refcount) ? fence : nullptr;
}

// A reference on the fence *fencep points at, retried while the pointer
// is replaced under us.
inline struct dma_fence *dma_fence_get_rcu_safe(struct dma_fence **fencep)
{
	for (;;) {
		struct dma_fence *fence = READ_ONCE(*fencep);
		if (!fence)
			return nullptr;
		if (!dma_fence_get_rcu(fence))
			continue;
		if (fence == READ_ONCE(*fencep))
			return fence;
		dma_fence_put(fence);
	}
}

inline bool dma_fence_is_signaled_locked(struct dma_fence *fence)
{
	if (test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags))
		return true;
	if (fence->ops->signaled && fence->ops->signaled(fence)) {
		dma_fence_signal_locked(fence);
		return true;
	}
	return false;
}

inline bool dma_fence_is_signaled(struct dma_fence *fence)
{
	if (test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags))
		return true;
	if (fence->ops->signaled && fence->ops->signaled(fence)) {
		dma_fence_signal(fence);
		return true;
	}
	return false;
}

// Whether point f1 lies after f2 on one timeline: 64-bit numbers compare
// plainly, 32-bit ones by their wrapping difference.
inline bool __dma_fence_is_later(u64 f1, u64 f2, const struct dma_fence_ops *ops)
{
	if (ops->use_64bit_seqno)
		return f1 > f2;
	return (int)(u32)((u32)f1 - (u32)f2) > 0;
}

inline bool dma_fence_is_later(struct dma_fence *f1, struct dma_fence *f2)
{
	return __dma_fence_is_later(f1->seqno, f2->seqno, f1->ops);
}

inline void dma_fence_set_error(struct dma_fence *fence, int error)
{
	fence->error = error;
}

inline signed long dma_fence_wait(struct dma_fence *fence, bool intr)
{
	signed long ret = dma_fence_wait_timeout(fence, intr, 0x7fffffffL);
	return ret < 0 ? ret : 0;
}

inline bool dma_fence_is_array(struct dma_fence *fence)
{
	return fence->ops == &dma_fence_array_ops;
}

inline struct dma_fence_array *to_dma_fence_array(struct dma_fence *fence)
{
	return fence && dma_fence_is_array(fence) ? container_of(fence, struct dma_fence_array, base) : nullptr;
}

inline struct dma_fence_chain *to_dma_fence_chain(struct dma_fence *fence)
{
	return fence && fence->ops == &dma_fence_chain_ops ? container_of(fence, struct dma_fence_chain, base)
							   : nullptr;
}

inline struct seqno_fence *to_seqno_fence(struct dma_fence *fence)
{
	return fence && fence->ops == &seqno_fence_ops ? container_of(fence, struct seqno_fence, base) : nullptr;
}
