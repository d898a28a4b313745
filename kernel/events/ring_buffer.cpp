// The ring buffer a performance event's records go to: a control page and
// a power-of-two run of data pages that the event's owner maps from the
// event file.  The kernel is the only writer and moves data_head; the
// reader of a writable mapping moves data_tail, and in a read-only one
// old records are overwritten.
//
// The caches are virtually indexed: the kernel's view of the area and
// every user mapping are aliases with lines of their own.  Both views
// are therefore uncached but bufferable, and the pages' linear-map lines
// are flushed once when the area is made, so that no stale line is ever
// written back over a record.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mutex.h>
#include <ovrin/perf_event.h>
#include <ovrin/rculist.h>
#include <ovrin/resource.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmalloc.h>
#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/resource.h>

#include "internal.h"

namespace {

constexpr int ring_buffer_writable = 0x01;

unsigned long perf_data_size(const struct perf_buffer *rb)
{
	return rb->nr_pages << (PAGE_SHIFT + rb->page_order);
}

unsigned long data_page_count(const struct perf_buffer *rb)
{
	return unsigned(rb->nr_pages) << rb->page_order;
}

void rb_free_work(struct work_struct *work)
{
	auto *rb = container_of(work, struct perf_buffer, work);
	unsigned long count = data_page_count(rb) + 1;
	vunmap(rb->user_page);
	for (unsigned long i = 0; i < count; i++) {
		rb->pages[i]->mapping = nullptr;
		__free_page(rb->pages[i]);
	}
	kfree(rb->pages);
	kfree(rb);
}

void rb_free_rcu(struct rcu_head *head)
{
	rb_free(container_of(head, struct perf_buffer, callback_head));
}

bool has_space(unsigned long head, unsigned long tail, unsigned long data_size, unsigned int size, bool backward)
{
	if (!backward)
		return ((tail - head - 1) & (data_size - 1)) >= size;
	return ((head - tail - 1) & (data_size - 1)) >= size;
}

void perf_output_get_handle(struct perf_output_handle *handle)
{
	struct perf_buffer *rb = handle->rb;
	WRITE_ONCE(rb->nest, READ_ONCE(rb->nest) + 1);
	handle->wakeup = READ_ONCE(rb->wakeup);
}

// Only the outermost writer publishes: a record an interrupt wrote in the
// middle of another is published with it.
void perf_output_put_handle(struct perf_output_handle *handle)
{
	struct perf_buffer *rb = handle->rb;
	unsigned int nest = READ_ONCE(rb->nest);
	if (nest > 1) {
		WRITE_ONCE(rb->nest, nest - 1);
		return;
	}
	for (;;) {
		unsigned long head = READ_ONCE(rb->head);
		// The record's bytes reach memory before the head that shows them.
		barrier();
		WRITE_ONCE(rb->user_page->data_head, u64(head));
		barrier();
		WRITE_ONCE(rb->nest, 0u);
		barrier();
		if (head == READ_ONCE(rb->head))
			break;
		WRITE_ONCE(rb->nest, 1u);
	}
	if (handle->wakeup != READ_ONCE(rb->wakeup))
		perf_output_wakeup(handle);
}

struct lost_record {
	struct perf_event_header header;
	u64 id;
	u64 lost;
};

int __perf_output_begin(struct perf_output_handle *handle, struct perf_sample_data *data, struct perf_event *event,
			unsigned int size, bool backward)
{
	rcu_read_lock();
	// An inherited event writes into its parent's buffer.
	if (event->parent)
		event = event->parent;
	struct perf_buffer *rb = READ_ONCE(event->rb);
	if (!rb)
		goto out;
	if (rb->paused) {
		if (rb->nr_pages)
			atomic_long_inc(&rb->lost);
		atomic64_inc(&event->lost_samples);
		goto out;
	}
	handle->rb = rb;
	handle->event = event;
	{
		bool have_lost = atomic_long_read(&rb->lost) != 0;
		if (have_lost) {
			size += sizeof(struct lost_record);
			if (event->attr.sample_id_all)
				size += event->id_header_size;
		}
		perf_output_get_handle(handle);

		unsigned long offset, head;
		{
			// One processor: masking interrupts makes the reservation
			// atomic against a writer in an interrupt handler.
			ovrin::irq_save_guard irq;
			unsigned long tail = READ_ONCE(*reinterpret_cast<unsigned long *>(&rb->user_page->data_tail));
			offset = head = READ_ONCE(rb->head);
			if (!rb->overwrite && !has_space(head, tail, perf_data_size(rb), size, backward))
				goto fail;
			head = backward ? head - size : head + size;
			WRITE_ONCE(rb->head, head);
		}
		if (backward) {
			offset = head;
			head = -head;
		}
		if (head - READ_ONCE(rb->wakeup) > static_cast<unsigned long>(rb->watermark))
			WRITE_ONCE(rb->wakeup, READ_ONCE(rb->wakeup) + static_cast<unsigned long>(rb->watermark));

		unsigned int shift = PAGE_SHIFT + unsigned(rb->page_order);
		handle->page = int((offset >> shift) & unsigned(rb->nr_pages - 1));
		offset &= (1UL << shift) - 1;
		handle->addr = static_cast<char *>(rb->data_pages[handle->page]) + offset;
		handle->size = (1UL << shift) - offset;

		if (have_lost) {
			struct lost_record lost = {
				.header = {.type = PERF_RECORD_LOST, .misc = 0, .size = sizeof(struct lost_record)},
				.id = event->id,
				.lost = u64(s64(atomic_long_xchg(&rb->lost, 0))),
			};
			perf_event_header__init_id(&lost.header, data, event);
			perf_output_copy(handle, &lost, sizeof lost);
			perf_event__output_id_sample(event, handle, data);
		}
		return 0;
	}

fail:
	atomic_long_inc(&rb->lost);
	atomic64_inc(&event->lost_samples);
	perf_output_put_handle(handle);
out:
	rcu_read_unlock();
	return -ENOSPC;
}

void perf_event_init_userpage(struct perf_event *event)
{
	rcu_read_lock();
	struct perf_buffer *rb = READ_ONCE(event->rb);
	if (rb) {
		struct perf_event_mmap_page *userpg = rb->user_page;
		userpg->cap_bit0_is_deprecated = 1;
		userpg->size = offsetof(struct perf_event_mmap_page, __reserved);
		userpg->data_offset = PAGE_SIZE;
		userpg->data_size = perf_data_size(rb);
	}
	rcu_read_unlock();
}

// Whether unprivileged callers are held to the lock limit.
bool perf_is_paranoid()
{
	return sysctl_perf_event_paranoid > -1;
}

} // namespace

extern "C" {

void perf_output_wakeup(struct perf_output_handle *handle)
{
	atomic_set(&handle->rb->poll, EPOLLIN | EPOLLRDNORM);
	handle->event->pending_wakeup = 1;
	irq_work_queue(&handle->event->pending);
}

struct perf_buffer *rb_alloc(int nr_pages, long watermark, int, int flags)
{
	auto *rb = static_cast<struct perf_buffer *>(kzalloc(sizeof(struct perf_buffer), GFP_KERNEL));
	if (!rb)
		return nullptr;
	INIT_WORK(&rb->work, rb_free_work);
	unsigned int count = unsigned(nr_pages) + 1;
	rb->pages = static_cast<struct page **>(kcalloc(count, sizeof(struct page *), GFP_KERNEL));
	if (!rb->pages)
		goto fail;
	for (unsigned int i = 0; i < count; i++) {
		struct page *page = alloc_page(GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN);
		if (!page) {
			while (i--)
				__free_page(rb->pages[i]);
			goto fail_pages;
		}
		// The zeros went through the linear map's cached lines: push
		// them to memory and drop the lines, which the uncached views
		// would never see again.
		void *addr = page_address(page);
		cpu_cache.flush_kern_dcache_area(addr, PAGE_SIZE);
		outer_flush_range(__pa(addr), __pa(addr) + PAGE_SIZE);
		rb->pages[i] = page;
	}
	{
		void *area = vmap(rb->pages, count, VMAREA_VMAP | VMAREA_USERMAP, pgprot_writecombine(PAGE_KERNEL));
		if (!area) {
			for (unsigned int i = 0; i < count; i++)
				__free_page(rb->pages[i]);
			goto fail_pages;
		}
		rb->user_page = static_cast<struct perf_event_mmap_page *>(area);
		rb->data_pages[0] = static_cast<char *>(area) + PAGE_SIZE;
	}
	if (nr_pages) {
		rb->page_order = ilog2(unsigned(nr_pages));
		rb->nr_pages = 1;
	}
	{
		long max_size = long(perf_data_size(rb));
		if (watermark)
			rb->watermark = watermark < max_size ? watermark : max_size;
		if (!rb->watermark)
			rb->watermark = max_size / 2;
	}
	rb->overwrite = (flags & ring_buffer_writable) ? 0 : 1;
	refcount_set(&rb->refcount, 1);
	INIT_LIST_HEAD(&rb->event_list);
	spin_lock_init(&rb->event_lock);
	mutex_init(&rb->aux_mutex);
	if (!rb->nr_pages)
		rb->paused = 1;
	return rb;

fail_pages:
	kfree(rb->pages);
fail:
	kfree(rb);
	return nullptr;
}

void rb_free(struct perf_buffer *rb)
{
	schedule_work(&rb->work);
}

struct perf_buffer *ring_buffer_get(struct perf_event *event)
{
	if (event->parent)
		event = event->parent;
	rcu_read_lock();
	struct perf_buffer *rb = READ_ONCE(event->rb);
	if (rb && !refcount_inc_not_zero(&rb->refcount))
		rb = nullptr;
	rcu_read_unlock();
	return rb;
}

void ring_buffer_put(struct perf_buffer *rb)
{
	if (!refcount_dec_and_test(&rb->refcount))
		return;
	WARN_ON_ONCE(!list_empty(&rb->event_list));
	call_rcu(&rb->callback_head, rb_free_rcu);
}

void ring_buffer_attach(struct perf_event *event, struct perf_buffer *rb)
{
	WARN_ON_ONCE(event->parent);
	struct perf_buffer *old_rb = event->rb;
	if (old_rb) {
		WARN_ON_ONCE(event->rcu_pending);
		{
			ovrin::spin_lock_irqsave_guard guard(old_rb->event_lock);
			list_del_rcu(&event->rb_entry);
		}
		event->rcu_pending = true;
	}
	if (rb) {
		// A walker of the old list may still be on this entry.
		if (event->rcu_pending) {
			synchronize_rcu();
			event->rcu_pending = false;
		}
		ovrin::spin_lock_irqsave_guard guard(rb->event_lock);
		list_add_rcu(&event->rb_entry, &rb->event_list);
	}
	// A source writing into the old buffer's AUX area lets go of it.
	if (event->pmu->setup_aux)
		perf_event_stop(event, 0);
	barrier();
	WRITE_ONCE(event->rb, rb);
	if (old_rb) {
		ring_buffer_put(old_rb);
		// A reader may have missed a wake-up of the old buffer.
		wake_up_all(&event->waitq);
	}
}

__cold int perf_event_set_output(struct perf_event *event, struct perf_event *output_event)
{
	if (output_event) {
		if (event == output_event || output_event->cpu != event->cpu)
			return -EINVAL;
		if (output_event->cpu == -1 && output_event->hw.target != event->hw.target)
			return -EINVAL;
		if (output_event->clock != event->clock)
			return -EINVAL;
		if (output_event->attr.write_backward != event->attr.write_backward)
			return -EINVAL;
		// Two sources' AUX areas are never shared.
		if (event->pmu->setup_aux && output_event->pmu->setup_aux && event->pmu != output_event->pmu)
			return -EINVAL;
		mutex_lock_double(&event->mmap_mutex, &output_event->mmap_mutex);
	} else {
		mutex_lock(&event->mmap_mutex);
	}
	int ret = -EINVAL;
	struct perf_buffer *rb = nullptr;
	if (atomic_read(&event->mmap_count))
		goto unlock;
	if (output_event) {
		rb = ring_buffer_get(output_event);
		if (!rb)
			goto unlock;
		// A buffer on its way out is no place to go.
		if (!atomic_read(&rb->mmap_count)) {
			ring_buffer_put(rb);
			goto unlock;
		}
	}
	ring_buffer_attach(event, rb);
	ret = 0;
unlock:
	if (output_event)
		mutex_unlock_double(&event->mmap_mutex, &output_event->mmap_mutex);
	else
		mutex_unlock(&event->mmap_mutex);
	return ret;
}

int perf_output_begin_forward(struct perf_output_handle *handle, struct perf_sample_data *data,
			      struct perf_event *event, unsigned int size)
{
	return __perf_output_begin(handle, data, event, size, false);
}

int perf_output_begin_backward(struct perf_output_handle *handle, struct perf_sample_data *data,
			       struct perf_event *event, unsigned int size)
{
	return __perf_output_begin(handle, data, event, size, true);
}

int perf_output_begin(struct perf_output_handle *handle, struct perf_sample_data *data, struct perf_event *event,
		      unsigned int size)
{
	return __perf_output_begin(handle, data, event, size, event->attr.write_backward);
}

unsigned int perf_output_copy(struct perf_output_handle *handle, const void *buf, unsigned int len)
{
	const char *from = static_cast<const char *>(buf);
	while (len) {
		unsigned int n = len < handle->size ? len : unsigned(handle->size);
		if (from)
			memcpy(handle->addr, from, n);
		handle->addr = static_cast<char *>(handle->addr) + n;
		handle->size -= n;
		len -= n;
		if (from)
			from += n;
		if (!handle->size) {
			struct perf_buffer *rb = handle->rb;
			handle->page = (handle->page + 1) & (rb->nr_pages - 1);
			handle->addr = rb->data_pages[handle->page];
			handle->size = PAGE_SIZE << rb->page_order;
		}
	}
	return 0;
}

unsigned int perf_output_skip(struct perf_output_handle *handle, unsigned int len)
{
	return perf_output_copy(handle, nullptr, len);
}

void perf_output_end(struct perf_output_handle *handle)
{
	perf_output_put_handle(handle);
	rcu_read_unlock();
}

struct page *perf_mmap_to_page(struct perf_buffer *rb, unsigned long pgoff)
{
	if (rb->aux_nr_pages && pgoff >= rb->aux_pgoff) {
		pgoff -= rb->aux_pgoff;
		return pgoff < unsigned(rb->aux_nr_pages) ? virt_to_page(rb->aux_pages[pgoff]) : nullptr;
	}
	if (pgoff > data_page_count(rb))
		return nullptr;
	return rb->pages[pgoff];
}

void arch_perf_update_userpage(struct perf_event *, struct perf_event_mmap_page *, u64)
{
}

void perf_event_update_userpage(struct perf_event *event)
{
	rcu_read_lock();
	struct perf_buffer *rb = READ_ONCE(event->rb);
	if (rb) {
		u64 now, enabled, running;
		calc_timer_values(event, &now, &enabled, &running);
		struct perf_event_mmap_page *userpg = rb->user_page;
		WRITE_ONCE(userpg->lock, userpg->lock + 1);
		barrier();
		bool live = !(event->hw.state & PERF_HES_STOPPED) && event->state == PERF_EVENT_STATE_ACTIVE;
		u32 index = live ? u32(event->pmu->event_idx(event)) : 0;
		userpg->index = index;
		s64 offset = s64(perf_event_count(event));
		if (index)
			offset -= s64(event->hw.prev_count);
		userpg->offset = offset;
		userpg->time_enabled = enabled + event->child_total_time_enabled;
		userpg->time_running = running + event->child_total_time_running;
		arch_perf_update_userpage(event, userpg, now);
		barrier();
		WRITE_ONCE(userpg->lock, userpg->lock + 1);
	}
	rcu_read_unlock();
}

void perf_mmap_open(struct vm_area_struct *vma)
{
	auto *event = static_cast<struct perf_event *>(vma->vm_file->private_data);
	atomic_inc(&event->mmap_count);
	atomic_inc(&event->rb->mmap_count);
	if (vma->vm_pgoff)
		atomic_inc(&event->rb->aux_mmap_count);
}

__cold void perf_mmap_close(struct vm_area_struct *vma)
{
	auto *event = static_cast<struct perf_event *>(vma->vm_file->private_data);
	struct perf_buffer *rb = ring_buffer_get(event);
	struct user_struct *mmap_user = rb->mmap_user;
	unsigned long mmap_locked = rb->mmap_locked;
	unsigned long size = perf_data_size(rb);
	// The last mapping of the AUX area frees it.
	if (rb->aux_nr_pages && vma->vm_pgoff == rb->aux_pgoff &&
	    atomic_dec_and_mutex_lock(&rb->aux_mmap_count, &rb->aux_mutex))
		perf_mmap_close_aux(rb, vma);
	bool detach_rest = atomic_dec_and_test(&rb->mmap_count);

	if (!atomic_dec_and_mutex_lock(&event->mmap_count, &event->mmap_mutex))
		goto out_put;
	ring_buffer_attach(event, nullptr);
	mutex_unlock(&event->mmap_mutex);
	if (!detach_rest)
		goto out_put;

	// The buffer's last mapping: every event redirected into it leaves.
	for (;;) {
		struct perf_event *other = nullptr;
		rcu_read_lock();
		struct perf_event *e;
		list_for_each_entry_rcu(e, &rb->event_list, rb_entry) {
			if (atomic_inc_not_zero(&e->refcount)) {
				other = e;
				break;
			}
		}
		rcu_read_unlock();
		if (!other)
			break;
		mutex_lock(&other->mmap_mutex);
		if (other->rb == rb)
			ring_buffer_attach(other, nullptr);
		mutex_unlock(&other->mmap_mutex);
		put_event(other);
	}
	atomic_long_sub(long((size >> PAGE_SHIFT) + 1 - mmap_locked), &mmap_user->locked_vm);
	atomic64_sub(s64(mmap_locked), &vma->vm_mm->pinned_vm);
	free_uid(mmap_user);
out_put:
	ring_buffer_put(rb);
}

vm_fault_t perf_mmap_fault(struct vm_fault *vmf)
{
	auto *event = static_cast<struct perf_event *>(vmf->vma->vm_file->private_data);
	// Only the control page may be written (data_tail).
	if (vmf->flags & FAULT_MKWRITE)
		return vmf->pgoff == 0 ? 0 : VM_FAULT_SIGBUS;
	vm_fault_t ret = VM_FAULT_SIGBUS;
	rcu_read_lock();
	struct perf_buffer *rb = READ_ONCE(event->rb);
	if (rb && !(vmf->pgoff && (vmf->flags & FAULT_WRITE))) {
		struct page *page = perf_mmap_to_page(rb, vmf->pgoff);
		if (page) {
			get_page(page);
			page->mapping = vmf->vma->vm_file->f_mapping;
			page->index = vmf->pgoff;
			vmf->page = page;
			ret = 0;
		}
	}
	rcu_read_unlock();
	return ret;
}

constexpr struct vm_operations_struct perf_mmap_vmops = {
	.open = perf_mmap_open,
	.close = perf_mmap_close,
	.fault = perf_mmap_fault,
	.page_mkwrite = perf_mmap_fault,
};

int perf_mmap_charge(struct vm_area_struct *vma, unsigned long *user_extra, unsigned long *extra)
{
	unsigned long user_lock_limit = static_cast<unsigned long>(sysctl_perf_event_mlock) >> (PAGE_SHIFT - 10);
	user_lock_limit *= num_online_cpus();
	unsigned long user_locked = static_cast<unsigned long>(atomic_long_read(&current_cred()->user->locked_vm));
	if (user_locked > user_lock_limit)
		user_locked = user_lock_limit;
	user_locked += *user_extra;
	if (user_locked > user_lock_limit) {
		*extra = user_locked - user_lock_limit;
		*user_extra -= *extra;
	}
	unsigned long lock_limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	unsigned long locked = static_cast<unsigned long>(atomic64_read(&vma->vm_mm->pinned_vm)) + *extra;
	if (locked > lock_limit && perf_is_paranoid() && !capable(CAP_IPC_LOCK))
		return -EPERM;
	return 0;
}

__cold int perf_mmap(struct file *file, struct vm_area_struct *vma)
{
	auto *event = static_cast<struct perf_event *>(file->private_data);
	// An inherited per-task event on every CPU has a buffer per child.
	if (event->cpu == -1 && event->attr.inherit)
		return -EINVAL;
	if (!(vma->vm_flags & VM_SHARED))
		return -EINVAL;
	int ret = security_perf_event_read(event);
	if (ret)
		return ret;
	unsigned long vma_size = vma->vm_end - vma->vm_start;
	unsigned long nr_pages = (vma_size / PAGE_SIZE) - 1;
	struct user_struct *user = current_cred()->user;
	unsigned long user_extra = 0, extra = 0;
	struct perf_buffer *rb;
	if (vma->vm_pgoff) {
		ret = perf_mmap_aux(event, vma);
		goto out;
	}
	if (vma_size & (PAGE_SIZE - 1) || (nr_pages && !is_power_of_2(nr_pages)))
		return -EINVAL;
again:
	mutex_lock(&event->mmap_mutex);
	if (event->rb) {
		if (data_page_count(event->rb) != nr_pages) {
			ret = -EINVAL;
			goto unlock;
		}
		if (!atomic_inc_not_zero(&event->rb->mmap_count)) {
			// The buffer's last mapping is going: start afresh.
			ring_buffer_attach(event, nullptr);
			mutex_unlock(&event->mmap_mutex);
			goto again;
		}
		goto unlock;
	}
	user_extra = nr_pages + 1;
	ret = perf_mmap_charge(vma, &user_extra, &extra);
	if (ret)
		goto unlock;
	rb = rb_alloc(int(nr_pages), event->attr.watermark ? long(event->attr.wakeup_watermark) : 0, event->cpu,
		      (vma->vm_flags & VM_WRITE) ? ring_buffer_writable : 0);
	if (!rb) {
		ret = -ENOMEM;
		goto unlock;
	}
	atomic_set(&rb->mmap_count, 1);
	rb->mmap_user = get_uid(user);
	rb->mmap_locked = extra;
	ring_buffer_attach(event, rb);
	perf_event_init_userpage(event);
	perf_event_update_userpage(event);
unlock:
	if (!ret) {
		atomic_long_add(long(user_extra), &user->locked_vm);
		atomic64_add(s64(extra), &vma->vm_mm->pinned_vm);
		atomic_inc(&event->mmap_count);
	}
	mutex_unlock(&event->mmap_mutex);
out:
	// Not inherited by a fork, never grown, never dumped.
	vma->vm_flags |= VM_DONTCOPY | VM_DONTEXPAND | VM_DONTDUMP;
	vma->vm_ops = &perf_mmap_vmops;
	vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
	return ret;
}

void perf_event_wakeup(struct perf_event *event)
{
	rcu_read_lock();
	struct perf_event *owner = event->parent ? event->parent : event;
	struct perf_buffer *rb = READ_ONCE(owner->rb);
	if (rb) {
		struct perf_event *e;
		list_for_each_entry_rcu(e, &rb->event_list, rb_entry)
			wake_up_all(&e->waitq);
	}
	rcu_read_unlock();
	if (!rb)
		wake_up_all(&event->waitq);
	if (event->pending_kill) {
		kill_fasync(&owner->fasync, SIGIO, event->pending_kill);
		event->pending_kill = 0;
	}
}
}
