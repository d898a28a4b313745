// Reservation objects: writers (holding the mutex) reserve room for shared
// fences, add them replacing a fence of the same context or one that has
// signaled, set the exclusive fence (which discards the shared ones) and
// copy another object's fences; readers snapshot, wait and test without a
// lock, repeating what a writer disturbed.
#include <ovrin/dma-resv.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/slab.h>

namespace {

// A list with room for at least n fences: its capacity is what the
// allocator really delivered.
struct dma_resv_list *list_alloc(unsigned int n)
{
	constexpr size_t head = offsetof(struct dma_resv_list, shared);
	auto *list = static_cast<struct dma_resv_list *>(kmalloc(head + n * sizeof(struct dma_fence *), GFP_KERNEL));
	if (list)
		list->shared_max = u32((ksize(list) - head) / sizeof(struct dma_fence *));
	return list;
}

void list_free(struct dma_resv_list *list)
{
	if (!list)
		return;
	for (u32 i = 0; i < list->shared_count; i++)
		dma_fence_put(list->shared[i]);
	kfree_rcu(list, rcu);
}

// 1 when signaled, 0 when not, -1 when the fence is going (read again).
int test_signaled_single(struct dma_fence *fence)
{
	if (test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags))
		return 1;
	if (!dma_fence_get_rcu(fence))
		return -1;
	int ret = dma_fence_is_signaled(fence);
	dma_fence_put(fence);
	return ret;
}

// A reference on fence unless it has signaled (none); *retry set when it
// is going.
struct dma_fence *get_pending(struct dma_fence *fence, bool *retry)
{
	if (!fence || test_bit(DMA_FENCE_FLAG_SIGNALED_BIT, &fence->flags))
		return nullptr;
	if (!dma_fence_get_rcu(fence)) {
		*retry = true;
		return nullptr;
	}
	if (dma_fence_is_signaled(fence)) {
		dma_fence_put(fence);
		return nullptr;
	}
	return fence;
}

} // namespace

extern "C" {

// A wait-die class, named as its initialiser would name it, set up with the
// zeroed data rather than kept in initialised data.
struct ww_class reservation_ww_class;
EXPORT_SYMBOL(reservation_ww_class);
} // extern "C"
BSS_INIT_FIELD(reservation_ww_class_acquire, reservation_ww_class.acquire_name, "reservation_ww_class_acquire");
BSS_INIT_FIELD(reservation_ww_class_mutex, reservation_ww_class.mutex_name, "reservation_ww_class_mutex");
BSS_INIT_FIELD(reservation_ww_class_wait_die, reservation_ww_class.is_wait_die, 1);
extern "C" {

void dma_resv_init(struct dma_resv *obj)
{
	ww_mutex_init(&obj->lock, &reservation_ww_class);
	obj->seq = {};
	obj->fence_excl = nullptr;
	obj->fence = nullptr;
}
EXPORT_SYMBOL(dma_resv_init);

void dma_resv_fini(struct dma_resv *obj)
{
	dma_fence_put(obj->fence_excl);
	list_free(obj->fence);
}
EXPORT_SYMBOL(dma_resv_fini);

int dma_resv_reserve_shared(struct dma_resv *obj, unsigned int num_fences)
{
	struct dma_resv_list *old = dma_resv_get_list(obj);
	unsigned int max;
	if (old && old->shared_max) {
		if (old->shared_count + num_fences <= old->shared_max)
			return 0;
		max = ovrin::max(old->shared_count + num_fences, old->shared_max * 2);
	} else {
		max = ovrin::max(4u, unsigned(roundup_pow_of_two(num_fences ? num_fences : 1)));
	}
	struct dma_resv_list *list = list_alloc(max);
	if (!list)
		return -ENOMEM;
	// Pending fences keep their order at the front; signaled ones go to
	// the back, to be dropped once the new list is published.
	u32 j = 0, k = list->shared_max;
	for (u32 i = 0; old && i < old->shared_count; i++) {
		struct dma_fence *fence = old->shared[i];
		if (dma_fence_is_signaled(fence))
			list->shared[--k] = fence;
		else
			list->shared[j++] = fence;
	}
	list->shared_count = j;
	write_seqcount_begin(&obj->seq);
	WRITE_ONCE(obj->fence, list);
	write_seqcount_end(&obj->seq);
	if (!old)
		return 0;
	for (u32 i = k; i < list->shared_max; i++)
		dma_fence_put(list->shared[i]);
	kfree_rcu(old, rcu);
	return 0;
}
EXPORT_SYMBOL(dma_resv_reserve_shared);

void dma_resv_add_shared_fence(struct dma_resv *obj, struct dma_fence *fence)
{
	dma_fence_get(fence);
	struct dma_resv_list *list = dma_resv_get_list(obj);
	u32 count = list->shared_count, i;
	struct dma_fence *old = nullptr;
	write_seqcount_begin(&obj->seq);
	for (i = 0; i < count; i++) {
		old = list->shared[i];
		if (old->context == fence->context || dma_fence_is_signaled(old))
			break;
	}
	if (i == count) {
		BUG_ON(count >= list->shared_max);
		old = nullptr;
		count++;
	}
	WRITE_ONCE(list->shared[i], fence);
	barrier();
	WRITE_ONCE(list->shared_count, count);
	write_seqcount_end(&obj->seq);
	dma_fence_put(old);
}
EXPORT_SYMBOL(dma_resv_add_shared_fence);

void dma_resv_add_excl_fence(struct dma_resv *obj, struct dma_fence *fence)
{
	struct dma_fence *old_excl = dma_resv_get_excl(obj);
	struct dma_resv_list *old = dma_resv_get_list(obj);
	u32 i = old ? old->shared_count : 0;
	dma_fence_get(fence);
	write_seqcount_begin(&obj->seq);
	WRITE_ONCE(obj->fence_excl, fence);
	if (old)
		WRITE_ONCE(old->shared_count, 0u);
	write_seqcount_end(&obj->seq);
	while (i--)
		dma_fence_put(old->shared[i]);
	dma_fence_put(old_excl);
}
EXPORT_SYMBOL(dma_resv_add_excl_fence);

int dma_resv_copy_fences(struct dma_resv *dst, struct dma_resv *src)
{
	struct dma_resv_list *list;
	struct dma_fence *excl;
retry:
	list = nullptr;
	rcu_read_lock();
	if (struct dma_resv_list *src_list = dma_resv_get_list(src)) {
		u32 count = src_list->shared_count;
		rcu_read_unlock();
		list = list_alloc(count);
		if (!list)
			return -ENOMEM;
		rcu_read_lock();
		src_list = dma_resv_get_list(src);
		if (!src_list || src_list->shared_count > count) {
			rcu_read_unlock();
			kfree(list);
			goto retry;
		}
		list->shared_count = 0;
		for (u32 i = 0; i < src_list->shared_count; i++) {
			bool again = false;
			struct dma_fence *fence = get_pending(READ_ONCE(src_list->shared[i]), &again);
			if (again) {
				rcu_read_unlock();
				list_free(list);
				goto retry;
			}
			if (fence)
				list->shared[list->shared_count++] = fence;
		}
	}
	excl = dma_fence_get_rcu_safe(&src->fence_excl);
	rcu_read_unlock();

	struct dma_resv_list *old = dma_resv_get_list(dst);
	struct dma_fence *old_excl = dma_resv_get_excl(dst);
	write_seqcount_begin(&dst->seq);
	WRITE_ONCE(dst->fence_excl, excl);
	WRITE_ONCE(dst->fence, list);
	write_seqcount_end(&dst->seq);
	list_free(old);
	dma_fence_put(old_excl);
	return 0;
}
EXPORT_SYMBOL(dma_resv_copy_fences);

int dma_resv_get_fences_rcu(struct dma_resv *obj, struct dma_fence **pfence_excl, unsigned int *pshared_count,
			    struct dma_fence ***pshared)
{
	struct dma_fence **shared = nullptr, *excl = nullptr;
	unsigned int count = 0;
	int ret;
	for (;;) {
		count = 0;
		rcu_read_lock();
		unsigned int seq = read_seqcount_begin(&obj->seq);
		excl = dma_resv_get_excl(obj);
		if (excl && !dma_fence_get_rcu(excl)) {
			rcu_read_unlock();
			continue;
		}
		struct dma_resv_list *list = dma_resv_get_list(obj);
		size_t size = list ? list->shared_max : 0;
		if (!pfence_excl && excl)
			size++;
		unsigned int i = 0;
		if (size) {
			auto **grown = static_cast<struct dma_fence **>(
				krealloc(shared, size * sizeof(*shared), GFP_NOWAIT | __GFP_NOWARN));
			if (!grown) {
				rcu_read_unlock();
				dma_fence_put(excl);
				excl = nullptr;
				grown = static_cast<struct dma_fence **>(
					krealloc(shared, size * sizeof(*shared), GFP_KERNEL));
				if (grown) {
					shared = grown;
					continue;
				}
				ret = -ENOMEM;
				break;
			}
			shared = grown;
			count = list ? list->shared_count : 0;
			for (; i < count; i++) {
				shared[i] = READ_ONCE(list->shared[i]);
				if (!dma_fence_get_rcu(shared[i]))
					break;
			}
		}
		if (i != count || read_seqcount_retry(&obj->seq, seq)) {
			while (i--)
				dma_fence_put(shared[i]);
			dma_fence_put(excl);
			rcu_read_unlock();
			continue;
		}
		rcu_read_unlock();
		ret = 0;
		break;
	}
	if (pfence_excl)
		*pfence_excl = excl;
	else if (excl)
		shared[count++] = excl;
	if (!count) {
		kfree(shared);
		shared = nullptr;
	}
	*pshared_count = count;
	*pshared = shared;
	return ret;
}
EXPORT_SYMBOL(dma_resv_get_fences_rcu);

long dma_resv_wait_timeout_rcu(struct dma_resv *obj, bool wait_all, bool intr, unsigned long timeout)
{
	long ret = timeout ? long(timeout) : 1;
	for (;;) {
		unsigned int seq = read_seqcount_begin(&obj->seq);
		bool again = false;
		rcu_read_lock();
		struct dma_fence *fence = get_pending(dma_resv_get_excl(obj), &again);
		if (wait_all && !fence && !again) {
			struct dma_resv_list *list = dma_resv_get_list(obj);
			u32 count = list ? list->shared_count : 0;
			for (u32 i = 0; i < count && !fence && !again; i++)
				fence = get_pending(READ_ONCE(list->shared[i]), &again);
		}
		rcu_read_unlock();
		if (again)
			continue;
		if (!fence)
			return ret;
		if (read_seqcount_retry(&obj->seq, seq)) {
			dma_fence_put(fence);
			continue;
		}
		ret = dma_fence_wait_timeout(fence, intr, ret);
		dma_fence_put(fence);
		// Others may still be pending: look again.
		if (ret <= 0 || !wait_all)
			return ret;
	}
}
EXPORT_SYMBOL(dma_resv_wait_timeout_rcu);

bool dma_resv_test_signaled_rcu(struct dma_resv *obj, bool test_all)
{
	for (;;) {
		int r = 1;
		u32 count = 0;
		unsigned int seq = read_seqcount_begin(&obj->seq);
		rcu_read_lock();
		if (test_all) {
			struct dma_resv_list *list = dma_resv_get_list(obj);
			count = list ? list->shared_count : 0;
			for (u32 i = 0; i < count && r > 0; i++)
				r = test_signaled_single(READ_ONCE(list->shared[i]));
		}
		if (!count && r > 0) {
			if (struct dma_fence *excl = dma_resv_get_excl(obj))
				r = test_signaled_single(excl);
		}
		rcu_read_unlock();
		if (r < 0 || read_seqcount_retry(&obj->seq, seq))
			continue;
		return r > 0;
	}
}
EXPORT_SYMBOL(dma_resv_test_signaled_rcu);

} // extern "C"
