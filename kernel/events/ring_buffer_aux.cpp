// A buffer's AUX area: a second mapping of the event file, above the data
// area, made of physical page chunks that the event's source fills with
// its own trace data.  The source writes inside transactions it opens and
// closes itself; each closed one is reported by a PERF_RECORD_AUX in the
// data area.  In a writable mapping the reader moves aux_tail and the
// source gets only the room behind it; a read-only one is overwritten.
//
// The area exists from its first mapping to the close of its last; its
// pages go with the last reference (the mapping's, or an open
// transaction's).  A transaction cannot begin once the mapping count is 0:
// tear-down drops the count, stops the writers, then frees.
//
// The user views of the pages are uncached (as the data area's are) and
// the kernel addresses a source gets are the cached linear ones: the zeros
// are flushed out when the area is made, and a source flushes what it
// writes through the CPU before it ends the transaction.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gfp.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmzone.h>
#include <ovrin/mutex.h>
#include <ovrin/page-flags.h>
#include <ovrin/perf_event.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/vm_area.h>
#include <asm/cacheflush.h>

#include "internal.h"

namespace {

constexpr unsigned long aux_bytes(const struct perf_buffer *rb)
{
	return unsigned(rb->aux_nr_pages) << PAGE_SHIFT;
}

void rb_free_aux_pages(struct perf_buffer *rb)
{
	if (rb->aux_priv) {
		rb->free_aux(rb->aux_priv);
		rb->free_aux = nullptr;
		rb->aux_priv = nullptr;
	}
	for (int i = 0; i < rb->aux_nr_pages; i++) {
		struct page *page = virt_to_page(rb->aux_pages[i]);
		__ClearPagePrivate(page);
		set_page_private(page, 0);
		page->mapping = nullptr;
		__free_page(page);
	}
	kfree(rb->aux_pages);
	rb->aux_pages = nullptr;
	rb->aux_nr_pages = 0;
}

// The reader of a writable area is woken each watermark's worth of bytes.
bool rb_need_aux_wakeup(struct perf_buffer *rb)
{
	if (rb->aux_overwrite || rb->aux_head - rb->aux_wakeup < unsigned(rb->aux_watermark))
		return false;
	rb->aux_wakeup = rb->aux_head - rb->aux_head % unsigned(rb->aux_watermark);
	return true;
}

void publish_aux_head(struct perf_buffer *rb)
{
	WRITE_ONCE(rb->user_page->aux_head, u64(s64(long(rb->aux_head))));
}

// Stops the active events of a context that write into the buffer's AUX
// area (an inherited one through its parent's buffer).
void stop_aux_writers(struct perf_event_context *ctx, struct perf_buffer *rb)
{
	struct perf_event *e;
	list_for_each_entry(e, &ctx->event_list, event_entry) {
		if (e->pmu->setup_aux && (e->parent ? e->parent : e)->rb == rb)
			perf_event_stop(e, 0);
	}
}

} // namespace

extern "C" {

int rb_alloc_aux(struct perf_buffer *rb, struct perf_event *event, unsigned long pgoff, int nr_pages, long watermark,
		 int flags)
{
	struct pmu *pmu = event->pmu;
	if (!pmu->setup_aux)
		return -EOPNOTSUPP;
	bool overwrite = !(flags & 1);
	int max_order = ilog2(unsigned(nr_pages));
	// A writable area has at least two chunks: one for the source while
	// the reader holds the other.
	if (!overwrite) {
		if (nr_pages == 1)
			return -EINVAL;
		max_order--;
	}
	rb->aux_pages = static_cast<void **>(kcalloc(unsigned(nr_pages), sizeof(void *), GFP_KERNEL));
	if (!rb->aux_pages)
		return -ENOMEM;
	rb->free_aux = pmu->free_aux;
	int ret = -ENOMEM;
	while (rb->aux_nr_pages < nr_pages) {
		int order = ovrin::min(ovrin::min(max_order, int(ilog2(unsigned(nr_pages - rb->aux_nr_pages)))),
				       MAX_ORDER - 1);
		struct page *page;
		while (!(page = alloc_pages(GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN | __GFP_NORETRY, unsigned(order))))
			if (!order--)
				goto out;
		if (order) {
			split_page(page, unsigned(order));
			__SetPagePrivate(page);
			set_page_private(page, unsigned(order));
		}
		for (int i = 0; i < 1 << order; i++) {
			void *addr = page_address(page + i);
			cpu_cache.flush_kern_dcache_area(addr, PAGE_SIZE);
			outer_flush_range(__pa(addr), __pa(addr) + PAGE_SIZE);
			rb->aux_pages[rb->aux_nr_pages++] = addr;
		}
	}
	// A source that cannot scatter takes a read-only area in one run.
	if ((pmu->capabilities & PERF_PMU_CAP_AUX_NO_SG) && overwrite &&
	    page_private(virt_to_page(rb->aux_pages[0])) != unsigned(max_order))
		goto out;
	rb->aux_priv = pmu->setup_aux(event, rb->aux_pages, nr_pages, overwrite);
	if (!rb->aux_priv)
		goto out;
	ret = 0;
	refcount_set(&rb->aux_refcount, 1);
	rb->aux_overwrite = overwrite;
	rb->aux_watermark = watermark;
	if (!watermark && !overwrite)
		rb->aux_watermark = long(nr_pages) << (PAGE_SHIFT - 1);
	rb->aux_pgoff = pgoff;
out:
	if (ret)
		rb_free_aux_pages(rb);
	return ret;
}

void rb_free_aux(struct perf_buffer *rb)
{
	if (refcount_dec_and_test(&rb->aux_refcount))
		rb_free_aux_pages(rb);
}

int perf_mmap_aux(struct perf_event *event, struct vm_area_struct *vma)
{
	unsigned long nr_pages = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	if (!event->rb)
		return -EINVAL;
	ovrin::mutex_guard guard(event->mmap_mutex);
	struct perf_buffer *rb = event->rb;
	if (!rb)
		return -EINVAL;
	ovrin::mutex_guard aux_guard(rb->aux_mutex);
	struct perf_event_mmap_page *userpg = rb->user_page;
	u64 offset = READ_ONCE(userpg->aux_offset);
	u64 size = READ_ONCE(userpg->aux_size);
	u64 data_size = u64(rb->nr_pages) << (PAGE_SHIFT + rb->page_order);
	if (offset < data_size + PAGE_SIZE || offset != u64(vma->vm_pgoff) << PAGE_SHIFT ||
	    (rb->aux_nr_pages && rb->aux_pgoff != vma->vm_pgoff) || size != u64(nr_pages) << PAGE_SHIFT ||
	    (rb->aux_nr_pages && unsigned(rb->aux_nr_pages) != nr_pages) || !is_power_of_2(nr_pages) ||
	    !atomic_inc_not_zero(&rb->mmap_count))
		return -EINVAL;
	unsigned long user_extra = 0, extra = 0;
	int ret = 0;
	if (rb->aux_nr_pages) {
		atomic_inc(&rb->aux_mmap_count);
	} else {
		user_extra = nr_pages;
		ret = perf_mmap_charge(vma, &user_extra, &extra);
		if (!ret)
			ret = rb_alloc_aux(rb, event, vma->vm_pgoff, int(nr_pages), long(event->attr.aux_watermark),
					   (vma->vm_flags & VM_WRITE) ? 1 : 0);
		if (ret) {
			atomic_dec(&rb->mmap_count);
			return ret;
		}
		atomic_set(&rb->aux_mmap_count, 1);
		rb->aux_mmap_locked = extra;
	}
	atomic_long_add(long(user_extra), &current_cred()->user->locked_vm);
	atomic64_add(s64(extra), &vma->vm_mm->pinned_vm);
	atomic_inc(&event->mmap_count);
	return 0;
}

void perf_mmap_close_aux(struct perf_buffer *rb, struct vm_area_struct *vma)
{
	{
		// One processor: the writers are the events active on it.
		ovrin::irq_save_guard irq;
		rcu_read_lock();
		struct perf_event *e;
		list_for_each_entry_rcu(e, &rb->event_list, rb_entry) {
			struct perf_cpu_context *cpuctx = e->pmu->pmu_cpu_context;
			stop_aux_writers(&cpuctx->ctx, rb);
			if (cpuctx->task_ctx)
				stop_aux_writers(cpuctx->task_ctx, rb);
		}
		rcu_read_unlock();
	}
	atomic_long_sub(long(unsigned(rb->aux_nr_pages) - rb->aux_mmap_locked), &rb->mmap_user->locked_vm);
	atomic64_sub(s64(rb->aux_mmap_locked), &vma->vm_mm->pinned_vm);
	rb_free_aux(rb);
	WARN_ON_ONCE(refcount_read(&rb->aux_refcount));
	mutex_unlock(&rb->aux_mutex);
}

void *perf_aux_output_begin(struct perf_output_handle *handle, struct perf_event *event)
{
	handle->event = nullptr;
	struct perf_buffer *rb = ring_buffer_get(event);
	if (!rb)
		return nullptr;
	if (!rb->aux_nr_pages || !atomic_read(&rb->aux_mmap_count) || !refcount_inc_not_zero(&rb->aux_refcount))
		goto put;
	// Transactions do not nest.
	if (WARN_ON_ONCE(READ_ONCE(rb->aux_nest)))
		goto free;
	WRITE_ONCE(rb->aux_nest, 1u);
	handle->rb = rb;
	handle->event = event;
	handle->head = rb->aux_head;
	handle->size = 0;
	handle->aux_flags = 0;
	if (!rb->aux_overwrite) {
		unsigned long tail = READ_ONCE(*reinterpret_cast<unsigned long *>(&rb->user_page->aux_tail));
		handle->wakeup = rb->aux_wakeup + unsigned(rb->aux_watermark);
		if (rb->aux_head - tail < aux_bytes(rb))
			handle->size = (tail - rb->aux_head - 1) & (aux_bytes(rb) - 1);
		// The reader is behind: the event goes off until it catches up.
		if (!handle->size) {
			event->pending_disable = smp_processor_id();
			perf_output_wakeup(handle);
			WRITE_ONCE(rb->aux_nest, 0u);
			handle->event = nullptr;
			goto free;
		}
	}
	return rb->aux_priv;
free:
	rb_free_aux(rb);
put:
	ring_buffer_put(rb);
	return nullptr;
}
EXPORT_SYMBOL_GPL(perf_aux_output_begin);

void perf_aux_output_end(struct perf_output_handle *handle, unsigned long size)
{
	struct perf_buffer *rb = handle->rb;
	unsigned long offset = rb->aux_head;
	if (rb->aux_overwrite) {
		handle->aux_flags |= PERF_AUX_FLAG_OVERWRITE;
		offset = rb->aux_head = handle->head;
	} else {
		handle->aux_flags &= ~u64(PERF_AUX_FLAG_OVERWRITE);
		rb->aux_head += size;
	}
	if (size || (handle->aux_flags & ~u64(PERF_AUX_FLAG_OVERWRITE)))
		perf_event_aux_event(handle->event, offset, size, handle->aux_flags);
	publish_aux_head(rb);
	bool truncated = handle->aux_flags & PERF_AUX_FLAG_TRUNCATED;
	if (rb_need_aux_wakeup(rb) || truncated) {
		if (truncated)
			handle->event->pending_disable = smp_processor_id();
		perf_output_wakeup(handle);
	}
	handle->event = nullptr;
	WRITE_ONCE(rb->aux_nest, 0u);
	rb_free_aux(rb);
	ring_buffer_put(rb);
}
EXPORT_SYMBOL_GPL(perf_aux_output_end);

int perf_aux_output_skip(struct perf_output_handle *handle, unsigned long size)
{
	struct perf_buffer *rb = handle->rb;
	if (size > handle->size)
		return -ENOSPC;
	rb->aux_head += size;
	publish_aux_head(rb);
	if (rb_need_aux_wakeup(rb)) {
		perf_output_wakeup(handle);
		handle->wakeup = rb->aux_wakeup + unsigned(rb->aux_watermark);
	}
	handle->head = rb->aux_head;
	handle->size -= size;
	return 0;
}
EXPORT_SYMBOL_GPL(perf_aux_output_skip);

void perf_aux_output_flag(struct perf_output_handle *handle, u64 flags)
{
	// Only the core says the area was overwritten.
	if (WARN_ON_ONCE(flags & PERF_AUX_FLAG_OVERWRITE))
		return;
	handle->aux_flags |= flags;
}
EXPORT_SYMBOL_GPL(perf_aux_output_flag);

void *perf_get_aux(struct perf_output_handle *handle)
{
	return handle->event ? handle->rb->aux_priv : nullptr;
}
EXPORT_SYMBOL_GPL(perf_get_aux);
}

extern "C" {

long perf_output_copy_aux(struct perf_output_handle *aux_handle, struct perf_output_handle *handle, unsigned long from,
			  unsigned long to)
{
	struct perf_buffer *rb = aux_handle->rb;
	unsigned long mask = aux_bytes(rb) - 1;
	long len = 0;
	from &= mask;
	to &= mask;
	do {
		unsigned long n = PAGE_SIZE - (from & (PAGE_SIZE - 1));
		if (to > from)
			n = ovrin::min(n, to - from);
		if (!n)
			break;
		const char *addr =
			static_cast<const char *>(rb->aux_pages[from >> PAGE_SHIFT]) + (from & (PAGE_SIZE - 1));
		if (perf_output_copy(handle, addr, unsigned(n)))
			return -EFAULT;
		len += long(n);
		from = (from + n) & mask;
	} while (from != to);
	return len;
}
EXPORT_SYMBOL_GPL(perf_output_copy_aux);

long perf_pmu_snapshot_aux(struct perf_buffer *rb, struct perf_event *event, struct perf_output_handle *handle,
			   unsigned long size)
{
	ovrin::irq_save_guard irq;
	WRITE_ONCE(rb->aux_in_sampling, 1);
	barrier();
	long ret = event->pmu->snapshot_aux(event, handle, size);
	barrier();
	WRITE_ONCE(rb->aux_in_sampling, 0);
	return ret;
}

int perf_get_aux_event(struct perf_event *event, struct perf_event *group_leader)
{
	if (!group_leader || (event->attr.aux_output && event->attr.aux_sample_size))
		return 0;
	if (event->attr.aux_output && (!group_leader->pmu->setup_aux || !event->pmu->aux_output_match ||
				       !event->pmu->aux_output_match(group_leader)))
		return 0;
	if (event->attr.aux_sample_size && !group_leader->pmu->snapshot_aux)
		return 0;
	if (!atomic_inc_not_zero(&group_leader->refcount))
		return 0;
	event->aux_event = group_leader;
	return 1;
}

void perf_put_aux_event(struct perf_event *event)
{
	if (struct perf_event *aux = event->aux_event) {
		event->aux_event = nullptr;
		put_event(aux);
		return;
	}
	// The AUX event goes: what wrote into it cannot go on.
	struct perf_event_context *ctx = event->ctx;
	struct perf_event *iter;
	list_for_each_entry(iter, &event->group_leader->sibling_list, sibling_list) {
		if (iter->aux_event != event)
			continue;
		iter->aux_event = nullptr;
		put_event(event);
		event_sched_out(iter, ctx->pmu->pmu_cpu_context, ctx);
		perf_event_set_state(iter, PERF_EVENT_STATE_ERROR);
	}
}
}
