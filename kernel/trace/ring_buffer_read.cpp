// The trace ring buffer's reader side: swapping the head page out for the
// reader's own page, consuming and peeking, iterators that copy events
// while writers go on, whole-page reads, the counters, and waiting.
//
// Readers serialise on the CPU's reader lock; a writer is met only at the
// head link (a swap fails while a writer moves the head) and through the
// write index, which the reader waits on while a writer pads the page.
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/poll.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <uapi/ovrin/epoll.h>

#include "ring_buffer_internal.h"

using namespace ovrin;

namespace {

constinit bool dirty_warned;

inline struct ring_buffer_event *rb_reader_event(struct ring_buffer_per_cpu *cpu_buffer)
{
	return rb_page_index(cpu_buffer->reader_page, cpu_buffer->reader_page->read);
}

inline unsigned rb_page_size(struct buffer_page *bpage)
{
	return unsigned(rb_page_commit(bpage) & ~RB_MISSED_FLAGS);
}

inline unsigned long rb_num_of_entries(struct ring_buffer_per_cpu *cpu_buffer)
{
	return (unsigned long)(local_read(&cpu_buffer->entries)) -
	       ((unsigned long)(local_read(&cpu_buffer->overrun)) + cpu_buffer->read);
}

struct buffer_page *rb_get_reader_page(struct ring_buffer_per_cpu *cpu_buffer)
{
	struct buffer_page *reader = nullptr;
	unsigned long overwrite;
	unsigned long flags;
	int nr_loops = 0;
	bool ret;

	local_irq_save(flags);
	spin_lock(&cpu_buffer->lock);
again:
	if (RB_WARN_ON(cpu_buffer, ++nr_loops > 3)) {
		reader = nullptr;
		goto out;
	}
	reader = cpu_buffer->reader_page;
	if (cpu_buffer->reader_page->read < rb_page_size(reader))
		goto out;
	if (RB_WARN_ON(cpu_buffer, cpu_buffer->reader_page->read > rb_page_size(reader)))
		goto out;
	reader = nullptr;
	if (cpu_buffer->commit_page == cpu_buffer->reader_page)
		goto out;
	if (rb_num_of_entries(cpu_buffer) == 0)
		goto out;

	local_set(&cpu_buffer->reader_page->write, 0);
	local_set(&cpu_buffer->reader_page->entries, 0);
	cpu_buffer->reader_page->page->commit = 0;
	cpu_buffer->reader_page->real_end = 0;

spin:
	reader = rb::set_head_page(cpu_buffer);
	if (!reader)
		goto out;
	cpu_buffer->reader_page->list.next = rb_list_head(reader->list.next);
	cpu_buffer->reader_page->list.prev = reader->list.prev;
	cpu_buffer->pages = reader->list.prev;
	// The reader page's link into the ring marks the page after as head.
	*reinterpret_cast<unsigned long *>(&cpu_buffer->reader_page->list.next) |= RB_PAGE_HEAD;
	overwrite = (unsigned long)(local_read(&cpu_buffer->overrun));
	barrier();
	{
		struct list_head *head_with_bit = reinterpret_cast<struct list_head *>(
			reinterpret_cast<unsigned long>(&reader->list) | RB_PAGE_HEAD);
		ret = cmpxchg(&reader->list.prev->next, head_with_bit, &cpu_buffer->reader_page->list) == head_with_bit;
	}
	if (!ret)
		goto spin;
	rb_list_head(reader->list.next)->prev = &cpu_buffer->reader_page->list;
	rb_inc_page(&cpu_buffer->head_page);
	local_inc(&cpu_buffer->pages_read);
	cpu_buffer->reader_page = reader;
	cpu_buffer->reader_page->read = 0;
	if (overwrite != cpu_buffer->last_overrun) {
		cpu_buffer->lost_events = overwrite - cpu_buffer->last_overrun;
		cpu_buffer->last_overrun = overwrite;
	}
	goto again;

out:
	if (reader && reader->read == 0)
		cpu_buffer->read_stamp = reader->page->time_stamp;
	spin_unlock(&cpu_buffer->lock);
	local_irq_restore(flags);

	// A writer that overflowed the page is still padding it.
	if (reader && ((unsigned long)(local_read(&reader->write)) & RB_WRITE_MASK) > BUF_PAGE_SIZE) {
		int tries;
		for (tries = 0; tries < 1000000; tries++) {
			if (((unsigned long)(local_read(&reader->write)) & RB_WRITE_MASK) <= BUF_PAGE_SIZE)
				break;
			udelay(1);
		}
		if (RB_WARN_ON(cpu_buffer, tries == 1000000))
			reader = nullptr;
	}
	return reader;
}

void rb_update_read_stamp(struct ring_buffer_per_cpu *cpu_buffer, struct ring_buffer_event *event)
{
	switch (event->type_len) {
	case RINGBUF_TYPE_PADDING:
		return;
	case RINGBUF_TYPE_TIME_EXTEND:
		cpu_buffer->read_stamp += rb::event_time_stamp(event);
		return;
	case RINGBUF_TYPE_TIME_STAMP:
		cpu_buffer->read_stamp = rb::event_time_stamp(event);
		return;
	default:
		cpu_buffer->read_stamp += event->time_delta;
		return;
	}
}

void rb_iter_update_read_stamp(struct ring_buffer_iter *iter, struct ring_buffer_event *event)
{
	switch (event->type_len) {
	case RINGBUF_TYPE_PADDING:
		return;
	case RINGBUF_TYPE_TIME_EXTEND:
		iter->read_stamp += rb::event_time_stamp(event);
		return;
	case RINGBUF_TYPE_TIME_STAMP:
		iter->read_stamp = rb::event_time_stamp(event);
		return;
	default:
		iter->read_stamp += event->time_delta;
		return;
	}
}

void rb_advance_reader(struct ring_buffer_per_cpu *cpu_buffer)
{
	struct buffer_page *reader = rb_get_reader_page(cpu_buffer);
	if (RB_WARN_ON(cpu_buffer, !reader))
		return;
	struct ring_buffer_event *event = rb_reader_event(cpu_buffer);
	if (event->type_len <= RINGBUF_TYPE_DATA_TYPE_LEN_MAX)
		cpu_buffer->read++;
	rb_update_read_stamp(cpu_buffer, event);
	unsigned length = rb::event_length(event);
	cpu_buffer->reader_page->read += length;
	cpu_buffer->read_bytes += length;
}

struct ring_buffer_event *rb_buffer_peek(struct ring_buffer_per_cpu *cpu_buffer, u64 *ts, unsigned long *lost_events)
{
	int nr_loops = 0;
	if (ts)
		*ts = 0;
again:
	if (RB_WARN_ON(cpu_buffer, ++nr_loops > 2))
		return nullptr;
	struct buffer_page *reader = rb_get_reader_page(cpu_buffer);
	if (!reader)
		return nullptr;
	struct ring_buffer_event *event = rb_reader_event(cpu_buffer);
	switch (event->type_len) {
	case RINGBUF_TYPE_PADDING:
		if (rb_null_event(event))
			RB_WARN_ON(cpu_buffer, 1);
		return event;
	case RINGBUF_TYPE_TIME_EXTEND:
		rb_advance_reader(cpu_buffer);
		goto again;
	case RINGBUF_TYPE_TIME_STAMP:
		if (ts)
			*ts = rb::event_time_stamp(event);
		rb_advance_reader(cpu_buffer);
		goto again;
	default:
		if (ts && !*ts)
			*ts = cpu_buffer->read_stamp + event->time_delta;
		if (lost_events)
			*lost_events = cpu_buffer->lost_events;
		return event;
	}
}

// --- iterators ---

void rb_iter_reset(struct ring_buffer_iter *iter)
{
	struct ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	iter->head_page = cpu_buffer->reader_page;
	iter->head = cpu_buffer->reader_page->read;
	iter->next_event = iter->head;
	iter->cache_reader_page = iter->head_page;
	iter->cache_read = cpu_buffer->read;
	iter->cache_pages_removed = cpu_buffer->pages_removed;
	if (iter->head) {
		iter->read_stamp = cpu_buffer->read_stamp;
		iter->page_stamp = cpu_buffer->reader_page->page->time_stamp;
	} else {
		iter->read_stamp = iter->head_page->page->time_stamp;
		iter->page_stamp = iter->read_stamp;
	}
}

void rb_inc_iter(struct ring_buffer_iter *iter)
{
	struct ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	if (iter->head_page == cpu_buffer->reader_page)
		iter->head_page = rb::set_head_page(cpu_buffer);
	else
		rb_inc_page(&iter->head_page);
	iter->page_stamp = iter->read_stamp = iter->head_page->page->time_stamp;
	iter->head = 0;
	iter->next_event = 0;
}

struct ring_buffer_event *rb_iter_head_event(struct ring_buffer_iter *iter)
{
	if (iter->head != iter->next_event)
		return iter->event;
	unsigned long commit = rb_page_commit(iter->head_page);
	barrier();
	if (iter->head > commit - 8)
		goto reset;
	{
		struct ring_buffer_event *event = rb_page_index(iter->head_page, unsigned(iter->head));
		unsigned length = rb::event_length(event);
		barrier();
		if (iter->head + length > commit || length > BUF_PAGE_SIZE)
			goto reset;
		memcpy(iter->event, event, length);
		barrier();
		if (iter->page_stamp != iter->head_page->page->time_stamp || commit > rb_page_commit(iter->head_page))
			goto reset;
		iter->next_event = iter->head + length;
		return iter->event;
	}
reset:
	iter->page_stamp = iter->read_stamp = iter->head_page->page->time_stamp;
	iter->head = 0;
	iter->next_event = 0;
	iter->missed_events = 1;
	return nullptr;
}

void rb_advance_iter(struct ring_buffer_iter *iter)
{
	if (iter->head == iter->next_event) {
		if (!rb_iter_head_event(iter))
			return;
	}
	iter->head = iter->next_event;
	if (iter->next_event >= rb_page_size(iter->head_page)) {
		if (iter->head_page == iter->cpu_buffer->commit_page)
			return;
		rb_inc_iter(iter);
		return;
	}
	rb_iter_update_read_stamp(iter, iter->event);
}

struct ring_buffer_event *rb_iter_peek(struct ring_buffer_iter *iter, u64 *ts)
{
	struct ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	int nr_loops = 0;
	if (ts)
		*ts = 0;
	if (unlikely(iter->cache_read != cpu_buffer->read || iter->cache_reader_page != cpu_buffer->reader_page ||
		     iter->cache_pages_removed != cpu_buffer->pages_removed))
		rb_iter_reset(iter);
again:
	if (ring_buffer_iter_empty(iter))
		return nullptr;
	if (++nr_loops > 3)
		return nullptr;
	if (rb::per_cpu_empty(cpu_buffer))
		return nullptr;
	if (iter->head >= rb_page_size(iter->head_page)) {
		rb_inc_iter(iter);
		goto again;
	}
	struct ring_buffer_event *event = rb_iter_head_event(iter);
	if (!event)
		goto again;
	switch (event->type_len) {
	case RINGBUF_TYPE_PADDING:
		if (rb_null_event(event)) {
			rb_inc_iter(iter);
			goto again;
		}
		rb_advance_iter(iter);
		return event;
	case RINGBUF_TYPE_TIME_EXTEND:
		rb_advance_iter(iter);
		goto again;
	case RINGBUF_TYPE_TIME_STAMP:
		if (ts)
			*ts = rb::event_time_stamp(event);
		rb_advance_iter(iter);
		goto again;
	default:
		if (ts && !*ts)
			*ts = iter->read_stamp + event->time_delta;
		return event;
	}
}

struct rb_irq_work *rb_work_for(struct trace_buffer *buffer, int cpu)
{
	return cpu == -1 ? &buffer->irq_work : &buffer->buffers[cpu]->irq_work;
}

bool rb_watermark_hit(struct trace_buffer *buffer, int cpu, int full)
{
	if (cpu == -1)
		return !ring_buffer_empty(buffer);
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	if (ring_buffer_empty_cpu(buffer, cpu))
		return false;
	if (!full)
		return true;
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	bool ret = cpu_buffer->reader_page != cpu_buffer->commit_page && rb::full_hit(buffer, cpu, full);
	if (!ret && (!cpu_buffer->shortest_full || cpu_buffer->shortest_full > size_t(full)))
		cpu_buffer->shortest_full = size_t(full);
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	return ret;
}

} // namespace

namespace ovrin::rb {

bool per_cpu_empty(struct ring_buffer_per_cpu *cpu_buffer)
{
	struct buffer_page *head = set_head_page(cpu_buffer);
	if (!head)
		return true;
	struct buffer_page *reader = cpu_buffer->reader_page;
	if (reader->read != rb_page_size(reader))
		return false;
	struct buffer_page *commit = cpu_buffer->commit_page;
	if (commit == reader)
		return true;
	if (commit != head)
		return false;
	return rb_page_commit(commit) == 0;
}

bool full_hit(struct trace_buffer *buffer, int cpu, int full)
{
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	size_t nr_pages = cpu_buffer->nr_pages;
	if (!nr_pages || !full)
		return true;
	size_t dirty = ring_buffer_nr_dirty_pages(buffer, cpu);
	return (dirty + 1) * 100 >= size_t(full) * nr_pages;
}

void wake_up_waiters(struct irq_work *work)
{
	struct rb_irq_work *rbwork = container_of(work, struct rb_irq_work, work);
	wake_up_all(&rbwork->waiters);
	if (rbwork->full_waiters_pending || rbwork->wakeup_full) {
		// Only the per-CPU works carry full waiters.
		struct ring_buffer_per_cpu *cpu_buffer = container_of(rbwork, struct ring_buffer_per_cpu, irq_work);
		cpu_buffer->shortest_full = 0;
		rbwork->wakeup_full = false;
		rbwork->full_waiters_pending = false;
		wake_up_all(&rbwork->full_waiters);
	}
}

} // namespace ovrin::rb

extern "C" {

struct ring_buffer_event *ring_buffer_peek(struct trace_buffer *buffer, int cpu, u64 *ts, unsigned long *lost_events)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return nullptr;
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	struct ring_buffer_event *event;
	unsigned long flags;
again:
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	event = rb_buffer_peek(cpu_buffer, ts, lost_events);
	if (event && event->type_len == RINGBUF_TYPE_PADDING)
		rb_advance_reader(cpu_buffer);
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	if (event && event->type_len == RINGBUF_TYPE_PADDING)
		goto again;
	return event;
}

struct ring_buffer_event *ring_buffer_consume(struct trace_buffer *buffer, int cpu, u64 *ts, unsigned long *lost_events)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return nullptr;
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	struct ring_buffer_event *event;
	unsigned long flags;
again:
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	event = rb_buffer_peek(cpu_buffer, ts, lost_events);
	if (event) {
		cpu_buffer->lost_events = 0;
		rb_advance_reader(cpu_buffer);
	}
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	if (event && event->type_len == RINGBUF_TYPE_PADDING)
		goto again;
	return event;
}

bool ring_buffer_empty_cpu(struct trace_buffer *buffer, int cpu)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return true;
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	bool ret = rb::per_cpu_empty(cpu_buffer);
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	return ret;
}

bool ring_buffer_empty(struct trace_buffer *buffer)
{
	for (int cpu = 0; cpu < buffer->cpus; cpu++)
		if (rb_cpu_in_mask(buffer, cpu) && !ring_buffer_empty_cpu(buffer, cpu))
			return false;
	return true;
}

u64 ring_buffer_oldest_event_ts(struct trace_buffer *buffer, int cpu)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return 0;
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	unsigned long flags;
	u64 ret = 0;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	struct buffer_page *bpage;
	if (cpu_buffer->tail_page == cpu_buffer->reader_page)
		bpage = cpu_buffer->reader_page;
	else
		bpage = rb::set_head_page(cpu_buffer);
	if (bpage)
		ret = bpage->page->time_stamp;
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	return ret;
}

struct ring_buffer_iter *ring_buffer_read_prepare(struct trace_buffer *buffer, int cpu, gfp_t flags)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return nullptr;
	auto *iter = static_cast<struct ring_buffer_iter *>(kzalloc(sizeof(struct ring_buffer_iter), flags));
	if (!iter)
		return nullptr;
	iter->event = static_cast<struct ring_buffer_event *>(kmalloc(BUF_PAGE_SIZE, flags));
	if (!iter->event) {
		kfree(iter);
		return nullptr;
	}
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	iter->cpu_buffer = cpu_buffer;
	atomic_inc(&cpu_buffer->resize_disabled);
	return iter;
}

void ring_buffer_read_prepare_sync(void)
{
	synchronize_rcu();
}

void ring_buffer_read_start(struct ring_buffer_iter *iter)
{
	if (!iter)
		return;
	struct ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	spin_lock(&cpu_buffer->lock);
	rb_iter_reset(iter);
	spin_unlock(&cpu_buffer->lock);
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
}

void ring_buffer_read_finish(struct ring_buffer_iter *iter)
{
	struct ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	rb::check_pages(cpu_buffer);
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	atomic_dec(&cpu_buffer->resize_disabled);
	kfree(iter->event);
	kfree(iter);
}

void ring_buffer_iter_reset(struct ring_buffer_iter *iter)
{
	if (!iter)
		return;
	struct ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	rb_iter_reset(iter);
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
}

int ring_buffer_iter_empty(struct ring_buffer_iter *iter)
{
	struct ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	struct buffer_page *reader = cpu_buffer->reader_page;
	struct buffer_page *head_page = cpu_buffer->head_page;
	struct buffer_page *commit_page = READ_ONCE(cpu_buffer->commit_page);
	u64 commit_ts = commit_page->page->time_stamp;
	unsigned long commit = rb_page_commit(commit_page);
	barrier();
	// A writer that moved on meanwhile leaves something to read.
	if (commit_page != READ_ONCE(cpu_buffer->commit_page) || commit_ts != commit_page->page->time_stamp)
		return 0;
	return (iter->head_page == commit_page && iter->head >= commit) ||
	       (iter->head_page == reader && commit_page == head_page && head_page->read == commit &&
		iter->head == rb_page_size(cpu_buffer->reader_page));
}

struct ring_buffer_event *ring_buffer_iter_peek(struct ring_buffer_iter *iter, u64 *ts)
{
	struct ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	struct ring_buffer_event *event;
	unsigned long flags;
again:
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	event = rb_iter_peek(iter, ts);
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	if (event && event->type_len == RINGBUF_TYPE_PADDING)
		goto again;
	return event;
}

void ring_buffer_iter_advance(struct ring_buffer_iter *iter)
{
	struct ring_buffer_per_cpu *cpu_buffer = iter->cpu_buffer;
	unsigned long flags;
	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	rb_advance_iter(iter);
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
}

bool ring_buffer_iter_dropped(struct ring_buffer_iter *iter)
{
	bool ret = iter->missed_events != 0;
	iter->missed_events = 0;
	return ret;
}

void *ring_buffer_alloc_read_page(struct trace_buffer *buffer, int cpu)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return ERR_PTR(-ENODEV);
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	struct buffer_data_page *bpage = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&cpu_buffer->lock);
	if (cpu_buffer->free_page) {
		bpage = cpu_buffer->free_page;
		cpu_buffer->free_page = nullptr;
	}
	spin_unlock(&cpu_buffer->lock);
	local_irq_restore(flags);
	if (!bpage) {
		bpage = reinterpret_cast<struct buffer_data_page *>(__get_free_page(GFP_KERNEL | __GFP_NORETRY));
		if (!bpage)
			return ERR_PTR(-ENOMEM);
	}
	bpage->time_stamp = 0;
	bpage->commit = 0;
	return bpage;
}

void ring_buffer_free_read_page(struct trace_buffer *buffer, int cpu, void *data)
{
	if (!buffer || !buffer->buffers || !rb_cpu_in_mask(buffer, cpu) || !buffer->buffers[cpu]) {
		free_page(reinterpret_cast<unsigned long>(data));
		return;
	}
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	auto *bpage = static_cast<struct buffer_data_page *>(data);
	struct page *page = virt_to_page(bpage);
	unsigned long flags;
	// A page someone else still maps goes back to the allocator.
	if (page_ref_count(page) > 1)
		goto out;
	local_irq_save(flags);
	spin_lock(&cpu_buffer->lock);
	if (!cpu_buffer->free_page) {
		cpu_buffer->free_page = bpage;
		bpage = nullptr;
	}
	spin_unlock(&cpu_buffer->lock);
	local_irq_restore(flags);
out:
	free_page(reinterpret_cast<unsigned long>(bpage));
}

int ring_buffer_read_page(struct trace_buffer *buffer, void **data_page, size_t len, int cpu, int full)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return -1;
	if (len <= BUF_PAGE_HDR_SIZE)
		return -1;
	len -= BUF_PAGE_HDR_SIZE;
	if (!data_page || !*data_page)
		return -1;
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	auto *bpage = static_cast<struct buffer_data_page *>(*data_page);
	unsigned long flags;
	int ret = -1;
	unsigned int commit;
	unsigned long missed_events;

	spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
	struct buffer_page *reader = rb_get_reader_page(cpu_buffer);
	if (!reader)
		goto out_unlock;
	{
		struct ring_buffer_event *event = rb_reader_event(cpu_buffer);
		unsigned int read = reader->read;
		commit = rb_page_size(reader);
		missed_events = cpu_buffer->lost_events;

		if (read || len < size_t(commit - read) || cpu_buffer->reader_page == cpu_buffer->commit_page) {
			struct buffer_data_page *rpage = cpu_buffer->reader_page->page;
			unsigned int rpos = read;
			unsigned int pos = 0;
			if (full && (!read || len < size_t(commit - read) ||
				     cpu_buffer->reader_page == cpu_buffer->commit_page))
				goto out_unlock;
			if (len > size_t(commit - read))
				len = commit - read;
			unsigned int size = rb::event_ts_length(event);
			if (len < size)
				goto out_unlock;
			u64 save_timestamp = cpu_buffer->read_stamp;
			do {
				// Whole events only, each with the extend before it.
				memcpy(bpage->data + pos, rpage->data + rpos, size);
				len -= size;
				// The reader steps one record at a time: past the
				// extend and the event it stamps alike.
				while (reader->read < rpos + size)
					rb_advance_reader(cpu_buffer);
				rpos = reader->read;
				pos += size;
				if (rpos >= commit)
					break;
				event = rb_reader_event(cpu_buffer);
				size = rb::event_ts_length(event);
			} while (len >= size);
			bpage->commit = long(pos);
			bpage->time_stamp = save_timestamp;
			commit = pos;
		} else {
			cpu_buffer->read += rb_page_entries(reader);
			cpu_buffer->read_bytes += rb_page_commit(reader);
			bpage->commit = 0;
			*data_page = cpu_buffer->reader_page->page;
			cpu_buffer->reader_page->page = bpage;
			local_set(&reader->write, 0);
			local_set(&reader->entries, 0);
			reader->read = 0;
			bpage = static_cast<struct buffer_data_page *>(*data_page);
			if (reader->real_end)
				bpage->commit = long(reader->real_end);
			commit = unsigned(bpage->commit);
		}
	}
	ret = 0;
	cpu_buffer->lost_events = 0;
	if (missed_events) {
		if (BUF_PAGE_SIZE - commit >= sizeof(missed_events)) {
			memcpy(&bpage->data[commit], &missed_events, sizeof(missed_events));
			bpage->commit = long((unsigned long)(bpage->commit) | RB_MISSED_STORED);
			commit += sizeof(missed_events);
		}
		bpage->commit = long((unsigned long)(bpage->commit) | RB_MISSED_EVENTS);
	}
	if (commit < BUF_PAGE_SIZE)
		memset(&bpage->data[commit], 0, BUF_PAGE_SIZE - commit);
out_unlock:
	spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
	return ret;
}

unsigned long ring_buffer_entries_cpu(struct trace_buffer *buffer, int cpu)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return 0;
	return rb_num_of_entries(buffer->buffers[cpu]);
}

unsigned long ring_buffer_entries(struct trace_buffer *buffer)
{
	unsigned long entries = 0;
	for (int cpu = 0; cpu < buffer->cpus; cpu++)
		entries += ring_buffer_entries_cpu(buffer, cpu);
	return entries;
}

unsigned long ring_buffer_overrun_cpu(struct trace_buffer *buffer, int cpu)
{
	return rb_cpu_in_mask(buffer, cpu) ? (unsigned long)(local_read(&buffer->buffers[cpu]->overrun)) : 0;
}

unsigned long ring_buffer_commit_overrun_cpu(struct trace_buffer *buffer, int cpu)
{
	return rb_cpu_in_mask(buffer, cpu) ? (unsigned long)(local_read(&buffer->buffers[cpu]->commit_overrun)) : 0;
}

unsigned long ring_buffer_dropped_events_cpu(struct trace_buffer *buffer, int cpu)
{
	return rb_cpu_in_mask(buffer, cpu) ? (unsigned long)(local_read(&buffer->buffers[cpu]->dropped_events)) : 0;
}

unsigned long ring_buffer_read_events_cpu(struct trace_buffer *buffer, int cpu)
{
	return rb_cpu_in_mask(buffer, cpu) ? buffer->buffers[cpu]->read : 0;
}

unsigned long ring_buffer_overruns(struct trace_buffer *buffer)
{
	unsigned long overruns = 0;
	for (int cpu = 0; cpu < buffer->cpus; cpu++)
		overruns += ring_buffer_overrun_cpu(buffer, cpu);
	return overruns;
}

unsigned long ring_buffer_bytes_cpu(struct trace_buffer *buffer, int cpu)
{
	if (!rb_cpu_in_mask(buffer, cpu))
		return 0;
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	return (unsigned long)(local_read(&cpu_buffer->entries_bytes)) - cpu_buffer->read_bytes;
}

size_t ring_buffer_nr_dirty_pages(struct trace_buffer *buffer, int cpu)
{
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	size_t cnt = size_t(local_read(&cpu_buffer->pages_touched));
	size_t lost = size_t(local_read(&cpu_buffer->pages_lost));
	size_t read = size_t(local_read(&cpu_buffer->pages_read));
	if (cnt < lost) {
		if (!dirty_warned) {
			dirty_warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		}
		return 0;
	}
	cnt -= lost;
	if (cnt < read) {
		if (read > cnt + 1 && !dirty_warned) {
			dirty_warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		}
		return 0;
	}
	return cnt - read;
}

int ring_buffer_wait(struct trace_buffer *buffer, int cpu, int full)
{
	if (cpu == -1)
		full = 0;
	else if (!rb_cpu_in_mask(buffer, cpu))
		return -ENODEV;
	struct rb_irq_work *rbwork = rb_work_for(buffer, cpu);
	struct wait_queue_head *waitq = full ? &rbwork->full_waiters : &rbwork->waiters;
	int ret = 0;
	DEFINE_WAIT(wait);
	prepare_to_wait(waitq, &wait, TASK_INTERRUPTIBLE);
	if (full)
		rbwork->full_waiters_pending = true;
	else
		rbwork->waiters_pending = true;
	if (!rb_watermark_hit(buffer, cpu, full)) {
		if (signal_pending(current))
			ret = -EINTR;
		else
			schedule();
	}
	finish_wait(waitq, &wait);
	if (!ret && !rb_watermark_hit(buffer, cpu, full) && signal_pending(current))
		ret = -EINTR;
	return ret;
}

unsigned int ring_buffer_poll_wait(struct trace_buffer *buffer, int cpu, struct file *filp,
				   struct poll_table_struct *poll_table, int full)
{
	if (cpu == -1) {
		full = 0;
	} else if (!rb_cpu_in_mask(buffer, cpu)) {
		return EPOLLERR;
	}
	struct rb_irq_work *rbwork = rb_work_for(buffer, cpu);
	if (full) {
		struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
		poll_wait(filp, &rbwork->full_waiters, poll_table);
		unsigned long flags;
		spin_lock_irqsave(&cpu_buffer->reader_lock, flags);
		if (!cpu_buffer->shortest_full || cpu_buffer->shortest_full > size_t(full))
			cpu_buffer->shortest_full = size_t(full);
		spin_unlock_irqrestore(&cpu_buffer->reader_lock, flags);
		if (rb::full_hit(buffer, cpu, full))
			return EPOLLIN | EPOLLRDNORM;
		rbwork->full_waiters_pending = true;
		return 0;
	}
	poll_wait(filp, &rbwork->waiters, poll_table);
	rbwork->waiters_pending = true;
	barrier();
	if ((cpu == -1 && !ring_buffer_empty(buffer)) || (cpu != -1 && !ring_buffer_empty_cpu(buffer, cpu)))
		return EPOLLIN | EPOLLRDNORM;
	return 0;
}

void ring_buffer_wake_waiters(struct trace_buffer *buffer, int cpu)
{
	if (!buffer)
		return;
	if (cpu == -1) {
		for (int c = 0; c < buffer->cpus; c++)
			if (rb_cpu_in_mask(buffer, c))
				rb::wake_up_waiters(&buffer->buffers[c]->irq_work.work);
		rb::wake_up_waiters(&buffer->irq_work.work);
		return;
	}
	if (!rb_cpu_in_mask(buffer, cpu))
		return;
	rb::wake_up_waiters(&buffer->buffers[cpu]->irq_work.work);
}

} // extern "C"
