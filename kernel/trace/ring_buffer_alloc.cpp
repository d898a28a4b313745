// The trace ring buffer's allocation and sizing: the pages of each CPU's
// ring and their head link set up at allocation, freed with the buffer,
// removed from or inserted into a live ring on resize (on the CPU's own
// work item when it is online), and a CPU's ring reset to empty.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/oom.h>
#include <ovrin/percpu.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace_clock.h>
#include <ovrin/trace_seq.h>

#include "ring_buffer_internal.h"

using namespace ovrin;

namespace {

void free_buffer_page(struct buffer_page *bpage)
{
	free_page(reinterpret_cast<unsigned long>(bpage->page));
	kfree(bpage);
}

void free_page_list(struct list_head *pages)
{
	struct buffer_page *bpage, *tmp;
	list_for_each_entry_safe(bpage, tmp, pages, list) {
		list_del_init(&bpage->list);
		free_buffer_page(bpage);
	}
}

struct buffer_data_page *rb_alloc_data_page(gfp_t gfp)
{
	auto *dpage = reinterpret_cast<struct buffer_data_page *>(__get_free_page(gfp));
	if (dpage) {
		dpage->time_stamp = 0;
		dpage->commit = 0;
	}
	return dpage;
}

int __rb_allocate_pages(long nr_pages, struct list_head *pages)
{
	if (si_mem_available() < nr_pages)
		return -ENOMEM;
	bool user_thread = current->mm != nullptr;
	if (user_thread)
		set_current_oom_origin();
	for (long i = 0; i < nr_pages; i++) {
		auto *bpage = static_cast<struct buffer_page *>(kzalloc(sizeof(struct buffer_page), GFP_KERNEL));
		if (!bpage)
			goto free_pages;
		list_add(&bpage->list, pages);
		bpage->page = rb_alloc_data_page(GFP_KERNEL | __GFP_RETRY_MAYFAIL | __GFP_NOWARN);
		if (!bpage->page)
			goto free_pages;
		if (user_thread && fatal_signal_pending(current))
			goto free_pages;
	}
	if (user_thread)
		clear_current_oom_origin();
	return 0;
free_pages:
	free_page_list(pages);
	if (user_thread)
		clear_current_oom_origin();
	return -ENOMEM;
}

int rb_allocate_pages(struct ring_buffer_per_cpu *cpu_buffer, unsigned long nr_pages)
{
	LIST_HEAD(pages);
	WARN_ON(!nr_pages);
	if (__rb_allocate_pages(long(nr_pages), &pages))
		return -ENOMEM;
	// The ring has no list head: its first page stands for it.
	cpu_buffer->pages = pages.next;
	list_del(&pages);
	cpu_buffer->nr_pages = nr_pages;
	rb::check_pages(cpu_buffer);
	return 0;
}

void update_pages_handler(struct work_struct *work);

struct ring_buffer_per_cpu *rb_allocate_cpu_buffer(struct trace_buffer *buffer, unsigned long nr_pages, int cpu)
{
	auto *cpu_buffer =
		static_cast<struct ring_buffer_per_cpu *>(kzalloc(sizeof(struct ring_buffer_per_cpu), GFP_KERNEL));
	if (!cpu_buffer)
		return nullptr;
	cpu_buffer->cpu = cpu;
	cpu_buffer->buffer = buffer;
	spin_lock_init(&cpu_buffer->reader_lock);
	spin_lock_init(&cpu_buffer->lock);
	cpu_buffer->lock_key = buffer->reader_lock_key;
	INIT_WORK(&cpu_buffer->update_pages_work, update_pages_handler);
	init_completion(&cpu_buffer->update_done);
	init_irq_work(&cpu_buffer->irq_work.work, rb::wake_up_waiters);
	init_waitqueue_head(&cpu_buffer->irq_work.waiters);
	init_waitqueue_head(&cpu_buffer->irq_work.full_waiters);
	INIT_LIST_HEAD(&cpu_buffer->new_pages);

	auto *bpage = static_cast<struct buffer_page *>(kzalloc(sizeof(struct buffer_page), GFP_KERNEL));
	if (!bpage)
		goto fail_free_buffer;
	cpu_buffer->reader_page = bpage;
	bpage->page = rb_alloc_data_page(GFP_KERNEL);
	if (!bpage->page)
		goto fail_free_reader;
	INIT_LIST_HEAD(&cpu_buffer->reader_page->list);
	if (rb_allocate_pages(cpu_buffer, nr_pages) < 0)
		goto fail_free_reader;
	cpu_buffer->head_page = list_entry(cpu_buffer->pages, struct buffer_page, list);
	cpu_buffer->tail_page = cpu_buffer->commit_page = cpu_buffer->head_page;
	rb::rb_head_page_activate(cpu_buffer);
	return cpu_buffer;

fail_free_reader:
	if (cpu_buffer->reader_page->page)
		free_page(reinterpret_cast<unsigned long>(cpu_buffer->reader_page->page));
	kfree(cpu_buffer->reader_page);
fail_free_buffer:
	kfree(cpu_buffer);
	return nullptr;
}

// A wake-up still running must finish before its buffer goes; one that is
// not running (the rule on one processor, outside the work itself) needs
// no wait, which also lets a caller free with interrupts off.
void rb_sync_work(struct irq_work *work)
{
	if (irq_work_is_busy(work))
		irq_work_sync(work);
}

void rb_free_cpu_buffer(struct ring_buffer_per_cpu *cpu_buffer)
{
	rb_sync_work(&cpu_buffer->irq_work.work);
	free_buffer_page(cpu_buffer->reader_page);
	if (cpu_buffer->pages) {
		struct list_head *head = cpu_buffer->pages;
		rb::rb_head_page_deactivate(cpu_buffer);
		struct buffer_page *bpage, *tmp;
		list_for_each_entry_safe(bpage, tmp, head, list) {
			list_del_init(&bpage->list);
			free_buffer_page(bpage);
		}
		bpage = list_entry(head, struct buffer_page, list);
		free_buffer_page(bpage);
	}
	free_page(reinterpret_cast<unsigned long>(cpu_buffer->free_page));
	kfree(cpu_buffer);
}

inline unsigned long pages_for(unsigned long size)
{
	unsigned long nr = (size + BUF_PAGE_SIZE - 1) / BUF_PAGE_SIZE;
	return nr < 2 ? 2 : nr;
}

// --- resizing ---

bool rb_remove_pages(struct ring_buffer_per_cpu *cpu_buffer, unsigned long nr_pages)
{
	spin_lock_irq(&cpu_buffer->reader_lock);
	atomic_inc(&cpu_buffer->record_disabled);
	struct list_head *tail_page = &cpu_buffer->tail_page->list;
	if (cpu_buffer->tail_page == cpu_buffer->reader_page)
		tail_page = rb_list_head(tail_page->next);
	struct list_head *to_remove = tail_page;
	struct buffer_page *first_page = list_entry(rb_list_head(to_remove->next), struct buffer_page, list);
	unsigned long head_bit = 0;
	unsigned long nr_removed;
	for (nr_removed = 0; nr_removed < nr_pages; nr_removed++) {
		to_remove = rb_list_head(to_remove)->next;
		head_bit |= reinterpret_cast<unsigned long>(to_remove) & RB_PAGE_HEAD;
	}
	cpu_buffer->pages_removed += nr_removed;
	struct list_head *next_page = rb_list_head(to_remove)->next;
	tail_page->next = reinterpret_cast<struct list_head *>(reinterpret_cast<unsigned long>(next_page) | head_bit);
	next_page = rb_list_head(next_page);
	next_page->prev = tail_page;
	cpu_buffer->pages = next_page;
	if (head_bit)
		cpu_buffer->head_page = list_entry(next_page, struct buffer_page, list);
	struct buffer_page *last_page = list_entry(rb_list_head(to_remove), struct buffer_page, list);
	spin_unlock_irq(&cpu_buffer->reader_lock);
	atomic_dec(&cpu_buffer->record_disabled);

	struct buffer_page *iter = first_page, *victim;
	do {
		cond_resched();
		victim = iter;
		rb_inc_page(&iter);
		unsigned long page_entries = rb_page_entries(victim);
		if (page_entries) {
			local_add(long(page_entries), &cpu_buffer->overrun);
			local_sub(long(rb_page_commit(victim)), &cpu_buffer->entries_bytes);
			local_inc(&cpu_buffer->pages_lost);
		}
		free_buffer_page(victim);
		nr_removed--;
	} while (victim != last_page);
	RB_WARN_ON(cpu_buffer, nr_removed);
	return nr_removed == 0;
}

bool rb_insert_pages(struct ring_buffer_per_cpu *cpu_buffer)
{
	struct list_head *pages = &cpu_buffer->new_pages;
	bool success = false;
	spin_lock_irq(&cpu_buffer->reader_lock);
	for (int retries = 10; retries; retries--) {
		struct buffer_page *hp = rb::set_head_page(cpu_buffer);
		if (!hp)
			break;
		struct list_head *head_page = &hp->list;
		struct list_head *prev_page = head_page->prev;
		struct list_head *first_page = pages->next;
		struct list_head *last_page = pages->prev;
		auto *head_with_bit =
			reinterpret_cast<struct list_head *>(reinterpret_cast<unsigned long>(head_page) | RB_PAGE_HEAD);
		last_page->next = head_with_bit;
		first_page->prev = prev_page;
		if (cmpxchg(&prev_page->next, head_with_bit, first_page) == head_with_bit) {
			head_page->prev = last_page;
			success = true;
			break;
		}
	}
	if (success)
		INIT_LIST_HEAD(pages);
	RB_WARN_ON(cpu_buffer, !success);
	spin_unlock_irq(&cpu_buffer->reader_lock);
	if (!success) {
		// The list's own links were overwritten: walk it by count.
		struct list_head *p = pages->next;
		for (long i = 0; i < cpu_buffer->nr_pages_to_update; i++) {
			struct list_head *next = p->next;
			free_buffer_page(list_entry(p, struct buffer_page, list));
			p = next;
		}
		INIT_LIST_HEAD(pages);
	}
	return success;
}

void rb_update_pages(struct ring_buffer_per_cpu *cpu_buffer)
{
	bool success;
	if (cpu_buffer->nr_pages_to_update > 0)
		success = rb_insert_pages(cpu_buffer);
	else
		success = rb_remove_pages(cpu_buffer, (unsigned long)(-cpu_buffer->nr_pages_to_update));
	if (success)
		cpu_buffer->nr_pages += (unsigned long)(cpu_buffer->nr_pages_to_update);
}

void reset_disabled_cpu_buffer(struct ring_buffer_per_cpu *cpu_buffer);

void update_pages_handler(struct work_struct *work)
{
	auto *cpu_buffer = container_of(work, struct ring_buffer_per_cpu, update_pages_work);
	rb_update_pages(cpu_buffer);
	complete(&cpu_buffer->update_done);
}

void reset_disabled_cpu_buffer(struct ring_buffer_per_cpu *cpu_buffer)
{
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	if (RB_WARN_ON(cpu_buffer, local_read(&cpu_buffer->committing)))
		goto out;
	spin_lock(&cpu_buffer->lock);
	rb::rb_head_page_deactivate(cpu_buffer);
	cpu_buffer->head_page = list_entry(cpu_buffer->pages, struct buffer_page, list);
	{
		struct buffer_page *page = cpu_buffer->head_page;
		do {
			local_set(&page->write, 0);
			local_set(&page->entries, 0);
			page->page->commit = 0;
			page->read = 0;
			page->real_end = 0;
			rb_inc_page(&page);
		} while (page != cpu_buffer->head_page);
	}
	cpu_buffer->tail_page = cpu_buffer->commit_page = cpu_buffer->head_page;
	INIT_LIST_HEAD(&cpu_buffer->reader_page->list);
	INIT_LIST_HEAD(&cpu_buffer->new_pages);
	local_set(&cpu_buffer->reader_page->write, 0);
	local_set(&cpu_buffer->reader_page->entries, 0);
	cpu_buffer->reader_page->page->commit = 0;
	cpu_buffer->reader_page->read = 0;
	cpu_buffer->reader_page->real_end = 0;
	local_set(&cpu_buffer->entries_bytes, 0);
	local_set(&cpu_buffer->overrun, 0);
	local_set(&cpu_buffer->commit_overrun, 0);
	local_set(&cpu_buffer->dropped_events, 0);
	local_set(&cpu_buffer->entries, 0);
	local_set(&cpu_buffer->committing, 0);
	local_set(&cpu_buffer->pages_touched, 0);
	local_set(&cpu_buffer->pages_lost, 0);
	local_set(&cpu_buffer->pages_read, 0);
	cpu_buffer->last_pages_touch = 0;
	cpu_buffer->shortest_full = 0;
	cpu_buffer->read = 0;
	cpu_buffer->read_bytes = 0;
	cpu_buffer->write_stamp = 0;
	cpu_buffer->stamp_lost = false;
	cpu_buffer->lost_events = 0;
	cpu_buffer->last_overrun = 0;
	rb::rb_head_page_activate(cpu_buffer);
	cpu_buffer->pages_removed = 0;
	spin_unlock(&cpu_buffer->lock);
out:
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
}

} // namespace

namespace ovrin::rb {
void free_cpu_buffer(struct ring_buffer_per_cpu *cpu_buffer)
{
	rb_free_cpu_buffer(cpu_buffer);
}
} // namespace ovrin::rb

extern "C" {

struct trace_buffer *__ring_buffer_alloc(unsigned long size, unsigned flags, struct lock_class_key *key)
{
	auto *buffer = static_cast<struct trace_buffer *>(kzalloc(sizeof(struct trace_buffer), GFP_KERNEL));
	if (!buffer)
		return nullptr;
	buffer->flags = flags;
	buffer->clock = trace_clock_local;
	buffer->reader_lock_key = key;
	init_irq_work(&buffer->irq_work.work, rb::wake_up_waiters);
	init_waitqueue_head(&buffer->irq_work.waiters);
	init_waitqueue_head(&buffer->irq_work.full_waiters);
	buffer->cpus = NR_CPUS;
	mutex_init(&buffer->mutex);
	unsigned long nr_pages = pages_for(size);
	buffer->buffers = static_cast<struct ring_buffer_per_cpu **>(
		kcalloc(unsigned(buffer->cpus), sizeof(*buffer->buffers), GFP_KERNEL));
	if (!buffer->buffers)
		goto fail_free_buffer;
	{
		int cpu = smp_processor_id();
		buffer->cpumask |= 1UL << cpu;
		buffer->buffers[cpu] = rb_allocate_cpu_buffer(buffer, nr_pages, cpu);
		if (!buffer->buffers[cpu])
			goto fail_free_buffers;
		// Processors that come later get their buffers as they are
		// prepared.
		if (trace_rb_hotplug_init() < 0 || cpuhp_state_add_instance(CPUHP_TRACE_RB_PREPARE, &buffer->node)) {
			rb_free_cpu_buffer(buffer->buffers[cpu]);
			goto fail_free_buffers;
		}
	}
	return buffer;
fail_free_buffers:
	kfree(buffer->buffers);
fail_free_buffer:
	kfree(buffer);
	return nullptr;
}

int trace_rb_hotplug_init(void)
{
	static int state;
	if (!state) {
		int ret = cpuhp_setup_state_multi(CPUHP_TRACE_RB_PREPARE, "trace/RB:preapre", trace_rb_cpu_prepare,
						  nullptr);
		state = ret < 0 ? ret : 1;
	}
	return state < 0 ? state : 0;
}

void ring_buffer_free(struct trace_buffer *buffer)
{
	cpuhp_state_remove_instance(CPUHP_TRACE_RB_PREPARE, &buffer->node);
	rb_sync_work(&buffer->irq_work.work);
	for (int cpu = 0; cpu < buffer->cpus; cpu++)
		if (rb_cpu_in_mask(buffer, cpu))
			rb_free_cpu_buffer(buffer->buffers[cpu]);
	kfree(buffer->buffers);
	kfree(buffer);
}

int trace_rb_cpu_prepare(unsigned int cpu, struct hlist_node *node)
{
	struct trace_buffer *buffer = hlist_entry(node, struct trace_buffer, node);
	if (cpu < unsigned(buffer->cpus) && rb_cpu_in_mask(buffer, int(cpu)))
		return 0;
	// The page count the processors have, the least a buffer takes when
	// theirs differ (the user may grow it) or none has one yet.
	unsigned long nr_pages = 0;
	for (int i = 0; i < buffer->cpus; i++) {
		if (!rb_cpu_in_mask(buffer, i))
			continue;
		unsigned long n = buffer->buffers[i]->nr_pages;
		if (nr_pages && n != nr_pages) {
			nr_pages = 0;
			break;
		}
		nr_pages = n;
	}
	if (!nr_pages)
		nr_pages = 2;
	struct ring_buffer_per_cpu *cpu_buffer =
		cpu < unsigned(buffer->cpus) ? rb_allocate_cpu_buffer(buffer, nr_pages, int(cpu)) : nullptr;
	if (!cpu_buffer) {
		WARN(1, "failed to allocate ring buffer on CPU %u\n", cpu);
		return -ENOMEM;
	}
	buffer->buffers[cpu] = cpu_buffer;
	// The buffer before the bit: a writer seeing the bit finds it.
	barrier();
	buffer->cpumask |= 1UL << cpu;
	return 0;
}

unsigned long ring_buffer_size(struct trace_buffer *buffer, int cpu)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return 0;
	return BUF_PAGE_SIZE * buffer->buffers[cpu]->nr_pages;
}

unsigned long ring_buffer_nr_pages(struct trace_buffer *buffer, int cpu)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return 0;
	return buffer->buffers[cpu]->nr_pages;
}

int ring_buffer_resize(struct trace_buffer *buffer, unsigned long size, int cpu_id)
{
	if (!buffer)
		return 0;
	if (cpu_id != -1 && !rb_cpu_in_mask(buffer, cpu_id))
		return 0;
	unsigned long nr_pages = pages_for(size);
	int err = 0;
	mutex_lock(&buffer->mutex);
	atomic_inc(&buffer->resizing);
	for (int cpu = 0; cpu < buffer->cpus; cpu++) {
		if (!rb_cpu_in_mask(buffer, cpu) || (cpu_id != -1 && cpu != cpu_id))
			continue;
		struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
		if (atomic_read(&cpu_buffer->resize_disabled)) {
			err = -EBUSY;
			goto out_err;
		}
		cpu_buffer->nr_pages_to_update = long(nr_pages) - long(cpu_buffer->nr_pages);
		INIT_LIST_HEAD(&cpu_buffer->new_pages);
		if (cpu_buffer->nr_pages_to_update > 0 &&
		    __rb_allocate_pages(cpu_buffer->nr_pages_to_update, &cpu_buffer->new_pages)) {
			err = -ENOMEM;
			goto out_err;
		}
	}
	for (int cpu = 0; cpu < buffer->cpus; cpu++) {
		if (!rb_cpu_in_mask(buffer, cpu) || (cpu_id != -1 && cpu != cpu_id))
			continue;
		struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
		if (!cpu_buffer->nr_pages_to_update)
			continue;
		// Only this processor writes its ring, and it is here: apply now.
		rb_update_pages(cpu_buffer);
		cpu_buffer->nr_pages_to_update = 0;
	}
	if (atomic_read(&buffer->record_disabled)) {
		atomic_inc(&buffer->record_disabled);
		synchronize_rcu();
		for (int cpu = 0; cpu < buffer->cpus; cpu++) {
			if (!rb_cpu_in_mask(buffer, cpu))
				continue;
			struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
			unsigned long flags;
			spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
			rb::check_pages(cpu_buffer);
			spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
		}
		atomic_dec(&buffer->record_disabled);
	}
	atomic_dec(&buffer->resizing);
	mutex_unlock(&buffer->mutex);
	return 0;

out_err:
	for (int cpu = 0; cpu < buffer->cpus; cpu++) {
		if (!rb_cpu_in_mask(buffer, cpu))
			continue;
		struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
		cpu_buffer->nr_pages_to_update = 0;
		if (!list_empty(&cpu_buffer->new_pages))
			free_page_list(&cpu_buffer->new_pages);
		INIT_LIST_HEAD(&cpu_buffer->new_pages);
	}
	atomic_dec(&buffer->resizing);
	mutex_unlock(&buffer->mutex);
	return err;
}

void ring_buffer_reset_cpu(struct trace_buffer *buffer, int cpu)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return;
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	mutex_lock(&buffer->mutex);
	atomic_inc(&cpu_buffer->resize_disabled);
	atomic_inc(&cpu_buffer->record_disabled);
	synchronize_rcu();
	reset_disabled_cpu_buffer(cpu_buffer);
	atomic_dec(&cpu_buffer->record_disabled);
	atomic_dec(&cpu_buffer->resize_disabled);
	mutex_unlock(&buffer->mutex);
}

void ring_buffer_reset(struct trace_buffer *buffer)
{
	for (int cpu = 0; cpu < buffer->cpus; cpu++)
		ring_buffer_reset_cpu(buffer, cpu);
}

void ring_buffer_reset_online_cpus(struct trace_buffer *buffer)
{
	constexpr int RESET_BIT = 1 << 30;
	mutex_lock(&buffer->mutex);
	for (int cpu = 0; cpu < buffer->cpus; cpu++) {
		if (!rb_cpu_in_mask(buffer, cpu))
			continue;
		atomic_add(RESET_BIT, &buffer->buffers[cpu]->resize_disabled);
		atomic_inc(&buffer->buffers[cpu]->record_disabled);
	}
	synchronize_rcu();
	for (int cpu = 0; cpu < buffer->cpus; cpu++) {
		if (!rb_cpu_in_mask(buffer, cpu))
			continue;
		struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
		if (atomic_read(&cpu_buffer->resize_disabled) & RESET_BIT)
			reset_disabled_cpu_buffer(cpu_buffer);
		atomic_dec(&cpu_buffer->record_disabled);
		atomic_sub(RESET_BIT, &cpu_buffer->resize_disabled);
	}
	mutex_unlock(&buffer->mutex);
}

} // extern "C"
