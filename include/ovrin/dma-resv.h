// Reservation objects: the exclusive fence (a writer) and the shared
// fences (readers) of a buffer.  Writers hold the object's wound/wait
// mutex; readers take a lock-free snapshot and retry when a writer
// intervened.
#pragma once

#include <ovrin/dma-fence.h>
#include <ovrin/mutex.h>
#include <ovrin/seqlock.h>

struct dma_resv_list {
	struct rcu_head rcu;
	u32 shared_count;
	u32 shared_max;
	struct dma_fence *shared[];
};

struct dma_resv {
	struct ww_mutex lock;
	seqcount_t seq;
	struct dma_fence *fence_excl; // read under RCU
	struct dma_resv_list *fence;  // read under RCU
};

__BEGIN_DECLS
extern struct ww_class reservation_ww_class;

void dma_resv_init(struct dma_resv *obj);
void dma_resv_fini(struct dma_resv *obj);
int dma_resv_reserve_shared(struct dma_resv *obj, unsigned int num_fences);
void dma_resv_add_shared_fence(struct dma_resv *obj, struct dma_fence *fence);
void dma_resv_add_excl_fence(struct dma_resv *obj, struct dma_fence *fence);
int dma_resv_copy_fences(struct dma_resv *dst, struct dma_resv *src);
int dma_resv_get_fences_rcu(struct dma_resv *obj, struct dma_fence **pfence_excl, unsigned int *pshared_count,
			    struct dma_fence ***pshared);
long dma_resv_wait_timeout_rcu(struct dma_resv *obj, bool wait_all, bool intr, unsigned long timeout);
bool dma_resv_test_signaled_rcu(struct dma_resv *obj, bool test_all);
__END_DECLS

inline int dma_resv_lock(struct dma_resv *obj, struct ww_acquire_ctx *ctx)
{
	return ww_mutex_lock(&obj->lock, ctx);
}

inline int dma_resv_lock_interruptible(struct dma_resv *obj, struct ww_acquire_ctx *ctx)
{
	return ww_mutex_lock_interruptible(&obj->lock, ctx);
}

inline void dma_resv_unlock(struct dma_resv *obj)
{
	ww_mutex_unlock(&obj->lock);
}

inline struct dma_resv_list *dma_resv_get_list(struct dma_resv *obj)
{
	return READ_ONCE(obj->fence);
}

inline struct dma_fence *dma_resv_get_excl(struct dma_resv *obj)
{
	return READ_ONCE(obj->fence_excl);
}
