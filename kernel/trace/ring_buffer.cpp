// The trace ring buffer's layout and writer side (allocation and sizing
// are in ring_buffer_alloc.cpp, the recording switches in
// ring_buffer_ctl.cpp, the reader side in ring_buffer_read.cpp).
//
// Writers never lock.  This board has one processor and no NMI writer
// (writers refuse NMI context), so a writer masks interrupts for its
// reservation and again for its commit: nothing runs on the processor
// inside either section, and the time stamps, the page's write index and
// the counters are plain loads and stores there.  Between its reserve and
// its commit a writer may still be interrupted by another one, which
// reserves after it and finishes first; the outermost writer to finish
// publishes every nested commit.  The head link's flags are the one place
// a writer meets the reader that swaps pages out.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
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

// Recursion contexts, one bit each above the nesting shift.
enum { RB_CTX_TRANSITION, RB_CTX_NMI, RB_CTX_IRQ, RB_CTX_SOFTIRQ, RB_CTX_NORMAL, RB_CTX_MAX };

enum {
	RB_ADD_STAMP_NONE = 0,
	RB_ADD_STAMP_EXTEND = 1 << 1,
	RB_ADD_STAMP_ABSOLUTE = 1 << 2,
	RB_ADD_STAMP_FORCE = 1 << 3,
};

struct rb_event_info {
	u64 ts;
	u64 delta;
	u64 before;
	u64 after;
	unsigned long length;
	struct buffer_page *tail_page;
	int add_timestamp;
};

// Once-only reports, kept out of the initialised data.
constinit bool clock_back_warned;
constinit bool delta_warned;
constinit bool event_data_warned;

// --- events ---

inline unsigned rb_calculate_event_length(unsigned length)
{
	if (!length)
		length++;
	if (length > RB_MAX_SMALL_DATA)
		length += sizeof(u32);
	length = (length + RB_EVNT_HDR_SIZE + RB_ALIGNMENT - 1) & ~(RB_ALIGNMENT - 1);
	// A 12-byte event would need a length word it has no room for.
	if (length == RB_EVNT_MIN_SIZE + 4)
		length += RB_ALIGNMENT;
	return length;
}

inline struct ring_buffer_event *skip_time_extend(struct ring_buffer_event *event)
{
	return reinterpret_cast<struct ring_buffer_event *>(reinterpret_cast<char *>(event) + RB_LEN_TIME_EXTEND);
}

inline bool extended_time(const struct ring_buffer_event *event)
{
	return event->type_len >= RINGBUF_TYPE_TIME_EXTEND;
}

unsigned rb_event_data_length(struct ring_buffer_event *event)
{
	if (event->type_len)
		return event->type_len * RB_ALIGNMENT + RB_EVNT_HDR_SIZE;
	return event->array[0] + RB_EVNT_HDR_SIZE;
}

// --- links and pages ---

inline unsigned long &link_word(struct list_head *list)
{
	return *reinterpret_cast<unsigned long *>(&list->next);
}

inline void rb_set_list_to_head(struct list_head *list)
{
	link_word(list) |= RB_PAGE_HEAD;
}

inline void rb_list_head_clear(struct list_head *list)
{
	link_word(list) &= ~RB_FLAG_MASK;
}

unsigned long rb_head_page_set(struct buffer_page *head, struct buffer_page *prev, unsigned long old_flag,
			       unsigned long new_flag)
{
	unsigned long val = reinterpret_cast<unsigned long>(&head->list);
	unsigned long ret = cmpxchg(&link_word(&prev->list), val | old_flag, val | new_flag);
	if ((ret & ~RB_FLAG_MASK) != val)
		return RB_PAGE_MOVED;
	return ret & RB_FLAG_MASK;
}

// The flag on the link into page (or moved when it no longer leads there).
unsigned long rb_is_head_page(struct buffer_page *page, struct list_head *list)
{
	unsigned long val = link_word(list);
	if ((val & ~RB_FLAG_MASK) != reinterpret_cast<unsigned long>(&page->list))
		return RB_PAGE_MOVED;
	return val & RB_FLAG_MASK;
}

// The tail moves on to next_page, emptied for this lap (interrupts
// masked: no writer can have reserved on it in between).
void rb_tail_page_update(struct ring_buffer_per_cpu *cpu_buffer, struct buffer_page *next_page)
{
	local_add_masked(1, &cpu_buffer->pages_touched);
	local_set(&next_page->write, 0);
	local_set(&next_page->entries, 0);
	WRITE_ONCE(next_page->page->commit, 0);
	// Where padding ends this page's data is learnt anew each lap.
	next_page->real_end = 0;
	WRITE_ONCE(cpu_buffer->tail_page, next_page);
}

// Moves the head past next_page, which the writer is about to overwrite:
// 0 moved, 1 someone else did (retry), -1 inconsistent.
int rb_handle_head_page(struct ring_buffer_per_cpu *cpu_buffer, struct buffer_page *tail_page,
			struct buffer_page *next_page)
{
	unsigned long entries = rb_page_entries(next_page);
	unsigned long type = rb_head_page_set(next_page, tail_page, RB_PAGE_HEAD, RB_PAGE_UPDATE);
	switch (type) {
	case RB_PAGE_HEAD:
		local_add_masked(long(entries), &cpu_buffer->overrun);
		local_add_masked(-long(rb_page_commit(next_page)), &cpu_buffer->entries_bytes);
		local_add_masked(1, &cpu_buffer->pages_lost);
		break;
	case RB_PAGE_UPDATE:
		break;
	case RB_PAGE_NORMAL:
	case RB_PAGE_MOVED:
		return 1;
	default:
		RB_WARN_ON(cpu_buffer, 1);
		return -1;
	}
	struct buffer_page *new_head = next_page;
	rb_inc_page(&new_head);
	unsigned long ret = rb_head_page_set(new_head, next_page, RB_PAGE_NORMAL, RB_PAGE_HEAD);
	if (ret != RB_PAGE_HEAD && ret != RB_PAGE_NORMAL) {
		RB_WARN_ON(cpu_buffer, 1);
		return -1;
	}
	if (ret == RB_PAGE_NORMAL) {
		struct buffer_page *buffer_tail_page = READ_ONCE(cpu_buffer->tail_page);
		if (buffer_tail_page != tail_page && buffer_tail_page != next_page)
			rb_head_page_set(new_head, next_page, RB_PAGE_HEAD, RB_PAGE_NORMAL);
	}
	if (type == RB_PAGE_HEAD) {
		ret = rb_head_page_set(next_page, tail_page, RB_PAGE_UPDATE, RB_PAGE_NORMAL);
		if (RB_WARN_ON(cpu_buffer, ret != RB_PAGE_UPDATE))
			return -1;
	}
	return 0;
}

inline void rb_event_set_padding(struct ring_buffer_event *event)
{
	event->type_len = RINGBUF_TYPE_PADDING;
	event->time_delta = 0;
}

void rb_reset_tail(struct ring_buffer_per_cpu *cpu_buffer, unsigned long tail, struct rb_event_info *info)
{
	struct buffer_page *tail_page = info->tail_page;
	unsigned long length = info->length;
	// Past the end, the page was closed already: by an event that
	// filled it exactly (real_end stays 0 from the page's entry) or by
	// padding whose real_end must stay.
	if (tail >= BUF_PAGE_SIZE) {
		local_add_masked(-long(length), &tail_page->write);
		return;
	}
	struct ring_buffer_event *event = rb_page_index(tail_page, unsigned(tail));
	tail_page->real_end = tail;
	if (tail > BUF_PAGE_SIZE - RB_EVNT_MIN_SIZE) {
		rb_event_set_padding(event);
		local_add_masked(-long(length), &tail_page->write);
		return;
	}
	event->array[0] = u32(BUF_PAGE_SIZE - tail - RB_EVNT_HDR_SIZE);
	event->type_len = RINGBUF_TYPE_PADDING;
	event->time_delta = 1;
	local_add_masked(long(BUF_PAGE_SIZE - tail), &cpu_buffer->entries_bytes);
	length = (tail + length) - BUF_PAGE_SIZE;
	local_add_masked(-long(length), &tail_page->write);
}

// The commit point runs on to the pages the tail left behind: each one is
// whole up to its write index.
void rb_commit_to_tail(struct ring_buffer_per_cpu *cpu_buffer)
{
	unsigned long max_count = cpu_buffer->nr_pages * 100;
	while (cpu_buffer->commit_page != cpu_buffer->tail_page) {
		if (RB_WARN_ON(cpu_buffer, rb::is_reader_page(cpu_buffer->tail_page)))
			return;
		if (RB_WARN_ON(cpu_buffer, --max_count == 0))
			return;
		WRITE_ONCE(cpu_buffer->commit_page->page->commit, long(rb_page_write(cpu_buffer->commit_page)));
		rb_inc_page(&cpu_buffer->commit_page);
	}
}

// With interrupts masked: no writer moves the tail or the write index
// while the commit point is brought up to them.
inline void rb_set_commit_to_write(struct ring_buffer_per_cpu *cpu_buffer)
{
	if (unlikely(cpu_buffer->commit_page != cpu_buffer->tail_page))
		rb_commit_to_tail(cpu_buffer);
	struct buffer_page *commit_page = cpu_buffer->commit_page;
	// The write index has no bits above the page's size.
	WRITE_ONCE(commit_page->page->commit, local_read(&commit_page->write));
}

inline void rb_start_commit(struct ring_buffer_per_cpu *cpu_buffer)
{
	local_add_masked(1, &cpu_buffer->committing);
}

// Closes a reservation, interrupts masked; the outermost one publishes
// what every writer nested in it wrote.
inline void rb_end_commit(struct ring_buffer_per_cpu *cpu_buffer)
{
	long committing = local_read(&cpu_buffer->committing);
	if (RB_WARN_ON(cpu_buffer, !committing))
		return;
	if (committing == 1)
		rb_set_commit_to_write(cpu_buffer);
	local_set(&cpu_buffer->committing, committing - 1);
}

struct ring_buffer_event *rb_move_tail(struct ring_buffer_per_cpu *cpu_buffer, unsigned long tail,
				       struct rb_event_info *info)
{
	struct buffer_page *tail_page = info->tail_page;
	struct buffer_page *commit_page = cpu_buffer->commit_page;
	struct trace_buffer *buffer = cpu_buffer->buffer;
	struct buffer_page *next_page = tail_page;
	rb_inc_page(&next_page);

	if (unlikely(next_page == commit_page)) {
		local_add_masked(1, &cpu_buffer->commit_overrun);
		goto out_reset;
	}
	if (rb_is_head_page(next_page, &tail_page->list)) {
		if (!rb::is_reader_page(cpu_buffer->commit_page)) {
			if (!(buffer->flags & RB_FL_OVERWRITE)) {
				local_add_masked(1, &cpu_buffer->dropped_events);
				goto out_reset;
			}
			int ret = rb_handle_head_page(cpu_buffer, tail_page, next_page);
			if (ret < 0)
				goto out_reset;
			if (ret)
				goto out_again;
		} else if (cpu_buffer->commit_page != cpu_buffer->tail_page) {
			local_add_masked(1, &cpu_buffer->commit_overrun);
			goto out_reset;
		}
	}
	rb_tail_page_update(cpu_buffer, next_page);
out_again:
	rb_reset_tail(cpu_buffer, tail, info);
	rb_end_commit(cpu_buffer);
	local_add_masked(1, &cpu_buffer->committing);
	return reinterpret_cast<struct ring_buffer_event *>(ERR_PTR(-EAGAIN));
out_reset:
	rb_reset_tail(cpu_buffer, tail, info);
	return nullptr;
}

// A data event's header word (and length word past the small sizes),
// stored at once rather than field by field.
inline void rb_write_data_header(struct ring_buffer_event *event, unsigned long length, u32 delta)
{
	unsigned long p = length - RB_EVNT_HDR_SIZE;
	u32 type_len;
	if (p > RB_MAX_SMALL_DATA) {
		type_len = 0;
		event->array[0] = u32(p);
	} else {
		type_len = u32((p + RB_ALIGNMENT - 1) / RB_ALIGNMENT);
	}
	// type_len in bits 0-4, time_delta in bits 5-31 (the image is built
	// without strict aliasing).
	*reinterpret_cast<u32 *>(event) = type_len | (delta << 5);
}

void rb_update_event(struct ring_buffer_per_cpu *cpu_buffer, struct ring_buffer_event *event,
		     struct rb_event_info *info)
{
	unsigned length = unsigned(info->length);
	u64 delta = info->delta;
	if (unlikely(info->add_timestamp)) {
		bool abs = info->add_timestamp & (RB_ADD_STAMP_FORCE | RB_ADD_STAMP_ABSOLUTE);
		if (unlikely(delta > (1ULL << 59))) {
			if (info->before == info->after && info->before > info->ts) {
				if (!clock_back_warned) {
					clock_back_warned = true;
					pr_warn("Ring buffer clock went backwards: %llu -> %llu\n", info->before,
						info->ts);
				}
			} else {
				if (!delta_warned) {
					delta_warned = true;
					warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN,
							  "Delta way too big! %llu ts=%llu before=%llu after=%llu "
							  "write stamp=%llu\n%s",
							  delta, info->ts, info->before, info->after,
							  cpu_buffer->write_stamp, "");
				}
			}
			if (!abs)
				delta = 0;
		}
		event->type_len = abs ? RINGBUF_TYPE_TIME_STAMP : RINGBUF_TYPE_TIME_EXTEND;
		bool at_start = (reinterpret_cast<unsigned long>(event) & ~PAGE_MASK) == BUF_PAGE_HDR_SIZE;
		if (abs || !at_start) {
			event->time_delta = u32(delta & TS_MASK);
			event->array[0] = u32(delta >> TS_SHIFT);
		} else {
			event->time_delta = 0;
			event->array[0] = 0;
		}
		event = skip_time_extend(event);
		length -= RB_LEN_TIME_EXTEND;
		delta = 0;
	}
	rb_write_data_header(event, length, u32(delta));
}

// Reserves on the tail page, interrupts masked, at time info->ts: the
// general case of a new page, a time extend, absolute stamps, a stamp a
// discard took away or a page's end.  Nothing can come between the stamp
// read, the index taken and the event written.
struct ring_buffer_event *__rb_reserve_next(struct ring_buffer_per_cpu *cpu_buffer, struct rb_event_info *info)
{
	struct buffer_page *tail_page = info->tail_page = cpu_buffer->tail_page;
	unsigned long tail = (unsigned long)(local_read(&tail_page->write));
	bool lost = cpu_buffer->stamp_lost;
	info->after = cpu_buffer->write_stamp;
	// What the writer before took as its time: unknown after a discard.
	info->before = lost ? 0 : info->after;
	cpu_buffer->stamp_lost = false;

	if (info->add_timestamp & RB_ADD_STAMP_ABSOLUTE) {
		info->delta = info->ts;
	} else if (!tail) {
		// The page's own stamp is the first event's time.
		info->delta = 0;
	} else if (unlikely(lost)) {
		// A discard took the last event's time away: say it whole.
		info->add_timestamp |= RB_ADD_STAMP_FORCE | RB_ADD_STAMP_EXTEND;
		info->length += RB_LEN_TIME_EXTEND;
		info->delta = info->ts;
	} else {
		info->delta = info->ts - info->after;
		if (unlikely(info->delta & TS_DELTA_TEST)) {
			info->add_timestamp |= RB_ADD_STAMP_EXTEND;
			info->length += RB_LEN_TIME_EXTEND;
		}
	}

	local_set(&tail_page->write, long(tail + info->length));
	if (unlikely(tail + info->length > BUF_PAGE_SIZE))
		return rb_move_tail(cpu_buffer, tail, info);
	cpu_buffer->write_stamp = info->ts;

	struct ring_buffer_event *event = rb_page_index(tail_page, unsigned(tail));
	rb_update_event(cpu_buffer, event, info);
	local_add_masked(1, &tail_page->entries);
	if (unlikely(!tail))
		tail_page->page->time_stamp = info->ts;
	local_add_masked(long(info->length), &cpu_buffer->entries_bytes);
	return event;
}

// The general reservation's loop, interrupts masked: a page that fills
// up is padded and the event tried again on the next one, at a new time.
noinline struct ring_buffer_event *rb_reserve_slow(struct trace_buffer *buffer, struct ring_buffer_per_cpu *cpu_buffer,
						   unsigned long length, u64 ts)
{
	// Every field is set before it is read (the reservation sets the stamps
	// and the tail page itself), so the record is not zeroed.
	struct rb_event_info info;
	int nr_loops = 0;
	int add_ts_default = RB_ADD_STAMP_NONE;

	info.length = length;
	if (buffer->time_stamp_abs) {
		add_ts_default = RB_ADD_STAMP_ABSOLUTE;
		info.length += RB_LEN_TIME_EXTEND;
		if (info.length > BUF_MAX_DATA_SIZE)
			goto out_fail;
	}
	for (info.ts = ts;; info.ts = buffer->clock()) {
		info.add_timestamp = add_ts_default;
		info.delta = 0;
		if (RB_WARN_ON(cpu_buffer, ++nr_loops > 1000))
			goto out_fail;
		struct ring_buffer_event *event = __rb_reserve_next(cpu_buffer, &info);
		if (likely(PTR_ERR(event) != -EAGAIN)) {
			if (likely(event))
				return event;
			break;
		}
		if (info.add_timestamp & (RB_ADD_STAMP_FORCE | RB_ADD_STAMP_EXTEND))
			info.length -= RB_LEN_TIME_EXTEND;
	}
out_fail:
	rb_end_commit(cpu_buffer);
	return nullptr;
}

// Opens a reservation and reserves, interrupts masked.  The clock is read
// first: were it ever traced, the record that wrote would be whole before
// this one looks at the page.
__always_inline struct ring_buffer_event *
rb_reserve_next_event(struct trace_buffer *buffer, struct ring_buffer_per_cpu *cpu_buffer, unsigned long length)
{
	rb_start_commit(cpu_buffer);
	unsigned long len = rb_calculate_event_length(unsigned(length));
	u64 ts = buffer->clock();
	struct buffer_page *tail_page = cpu_buffer->tail_page;
	unsigned long tail = (unsigned long)(local_read(&tail_page->write));
	u64 delta = ts - cpu_buffer->write_stamp;
	// The common event: on a page already begun and with room left, its
	// delta fitting the header, its stamp relative.
	if (unlikely(!tail))
		return rb_reserve_slow(buffer, cpu_buffer, len, ts);
	if (unlikely(tail + len > BUF_PAGE_SIZE))
		return rb_reserve_slow(buffer, cpu_buffer, len, ts);
	if (unlikely(delta > TS_MASK))
		return rb_reserve_slow(buffer, cpu_buffer, len, ts);
	if (unlikely(buffer->time_stamp_abs | cpu_buffer->stamp_lost))
		return rb_reserve_slow(buffer, cpu_buffer, len, ts);
	local_set(&tail_page->write, long(tail + len));
	cpu_buffer->write_stamp = ts;
	struct ring_buffer_event *event = rb_page_index(tail_page, unsigned(tail));
	rb_write_data_header(event, len, u32(delta));
	local_add_masked(1, &tail_page->entries);
	local_add_masked(long(len), &cpu_buffer->entries_bytes);
	return event;
}

// The recursion guard: one bit per context above the nesting shift, with
// the transition bit for a context switch the preempt count has not shown
// yet.  NMI context is refused outright: its writer could not be kept out
// of a reservation by masking interrupts.
__always_inline bool trace_recursive_lock(struct ring_buffer_per_cpu *cpu_buffer)
{
	unsigned int val = cpu_buffer->current_context;
	unsigned long pc = preempt_count();
	int bit;
	if (likely(!(pc & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET))))
		bit = RB_CTX_NORMAL;
	else if (unlikely(pc & NMI_MASK))
		return true;
	else
		bit = (pc & HARDIRQ_MASK) ? RB_CTX_IRQ : RB_CTX_SOFTIRQ;
	bit += int(cpu_buffer->nest);
	if (unlikely(val & (1U << bit))) {
		bit = RB_CTX_TRANSITION + int(cpu_buffer->nest);
		if (val & (1U << bit))
			return true;
	}
	cpu_buffer->current_context = val | (1U << bit);
	return false;
}

__always_inline void trace_recursive_unlock(struct ring_buffer_per_cpu *cpu_buffer)
{
	cpu_buffer->current_context &= cpu_buffer->current_context - (1U << cpu_buffer->nest);
}

__always_inline void rb_wakeups(struct trace_buffer *buffer, struct ring_buffer_per_cpu *cpu_buffer)
{
	if (buffer->irq_work.waiters_pending) {
		buffer->irq_work.waiters_pending = false;
		irq_work_queue(&buffer->irq_work.work);
	}
	if (cpu_buffer->irq_work.waiters_pending) {
		cpu_buffer->irq_work.waiters_pending = false;
		irq_work_queue(&cpu_buffer->irq_work.work);
	}
	// The rarest condition first: a reader waiting for a fill level.
	if (likely(!cpu_buffer->irq_work.full_waiters_pending))
		return;
	if (cpu_buffer->last_pages_touch == local_read(&cpu_buffer->pages_touched))
		return;
	if (cpu_buffer->reader_page == cpu_buffer->commit_page)
		return;
	cpu_buffer->last_pages_touch = local_read(&cpu_buffer->pages_touched);
	if (!rb::full_hit(buffer, cpu_buffer->cpu, int(cpu_buffer->shortest_full)))
		return;
	cpu_buffer->irq_work.wakeup_full = true;
	cpu_buffer->irq_work.full_waiters_pending = false;
	irq_work_queue(&cpu_buffer->irq_work.work);
}

// Shared head of reserve and write, interrupts masked: the refusals and
// the guard.  The CPU's bit is in the mask only when its buffer exists.
__always_inline struct ring_buffer_per_cpu *rb_writer_enter(struct trace_buffer *buffer, unsigned long length)
{
	if (unlikely(atomic_read(&buffer->record_disabled)))
		return nullptr;
	unsigned int cpu = smp_processor_id();
	if (unlikely(!(buffer->cpumask & (1UL << cpu))))
		return nullptr;
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[cpu];
	if (unlikely(atomic_read(&cpu_buffer->record_disabled)))
		return nullptr;
	if (unlikely(length > BUF_MAX_DATA_SIZE))
		return nullptr;
	if (unlikely(trace_recursive_lock(cpu_buffer)))
		return nullptr;
	return cpu_buffer;
}

// Closes a reservation whose event was filled in: counted, published when
// outermost, readers woken; interrupts masked.
__always_inline void rb_commit(struct trace_buffer *buffer, struct ring_buffer_per_cpu *cpu_buffer)
{
	local_add_masked(1, &cpu_buffer->entries);
	rb_end_commit(cpu_buffer);
	rb_wakeups(buffer, cpu_buffer);
	trace_recursive_unlock(cpu_buffer);
}

inline unsigned long rb_event_index(struct ring_buffer_event *event)
{
	return (reinterpret_cast<unsigned long>(event) & ~PAGE_MASK) - BUF_PAGE_HDR_SIZE;
}

void rb_decrement_entry(struct ring_buffer_per_cpu *cpu_buffer, struct ring_buffer_event *event)
{
	unsigned long addr = reinterpret_cast<unsigned long>(event) & PAGE_MASK;
	struct buffer_page *bpage = cpu_buffer->commit_page;
	if (likely(reinterpret_cast<unsigned long>(bpage->page) == addr)) {
		local_add_masked(-1, &bpage->entries);
		return;
	}
	rb_inc_page(&bpage);
	struct buffer_page *start = bpage;
	do {
		if (reinterpret_cast<unsigned long>(bpage->page) == addr) {
			local_add_masked(-1, &bpage->entries);
			return;
		}
		rb_inc_page(&bpage);
	} while (bpage != start);
	RB_WARN_ON(cpu_buffer, 1);
}

u64 rb_time_delta(struct ring_buffer_event *event)
{
	switch (event->type_len) {
	case RINGBUF_TYPE_PADDING:
	case RINGBUF_TYPE_TIME_STAMP:
		return 0;
	case RINGBUF_TYPE_TIME_EXTEND:
		return rb::event_time_stamp(event);
	default:
		return event->time_delta;
	}
}

// Gives the space of the newest event back when nothing followed it,
// interrupts masked.
bool rb_try_to_discard(struct ring_buffer_per_cpu *cpu_buffer, struct ring_buffer_event *event)
{
	unsigned long new_index = rb_event_index(event);
	unsigned long old_index = new_index + rb::event_ts_length(event);
	unsigned long addr = reinterpret_cast<unsigned long>(event) & PAGE_MASK;
	struct buffer_page *bpage = cpu_buffer->tail_page;
	if (reinterpret_cast<unsigned long>(bpage->page) != addr || rb_page_write(bpage) != old_index)
		return false;
	// Only a leading extend's delta is known to take back; the time of
	// the event before is otherwise lost, so the next writer (unless it
	// starts a page) sees the stamps differ and says its time whole.
	cpu_buffer->write_stamp -= rb_time_delta(event);
	cpu_buffer->stamp_lost = true;
	// The whole event goes back, its time extend included.
	local_add_masked(-long(old_index - new_index), &bpage->write);
	local_add_masked(-long(old_index - new_index), &cpu_buffer->entries_bytes);
	return true;
}

// The data of an event with a leading stamp or a length word.
noinline void *rb_event_data_slow(struct ring_buffer_event *event)
{
	if (extended_time(event))
		event = skip_time_extend(event);
	if (unlikely(event->type_len > RINGBUF_TYPE_DATA_TYPE_LEN_MAX) && !event_data_warned) {
		event_data_warned = true;
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
	}
	if (event->type_len)
		return &event->array[0];
	return &event->array[1];
}

void rb_event_discard(struct ring_buffer_event *event)
{
	if (extended_time(event))
		event = skip_time_extend(event);
	event->array[0] = rb_event_data_length(event) - RB_EVNT_HDR_SIZE;
	event->type_len = RINGBUF_TYPE_PADDING;
	if (!event->time_delta)
		event->time_delta = 1;
}

} // namespace

namespace ovrin::rb {

void rb_head_page_activate(struct ring_buffer_per_cpu *cpu_buffer)
{
	struct buffer_page *head = cpu_buffer->head_page;
	if (!head)
		return;
	rb_set_list_to_head(head->list.prev);
}

void rb_head_page_deactivate(struct ring_buffer_per_cpu *cpu_buffer)
{
	struct list_head *hd = cpu_buffer->pages;
	rb_list_head_clear(hd);
	for (struct list_head *p = rb_list_head(hd->next); p != hd; p = rb_list_head(p->next))
		rb_list_head_clear(p);
}

void warn(struct ring_buffer_per_cpu *cpu_buffer, const char *file, int line)
{
	// An increment nothing pairs: the buffer records no more.
	atomic_inc(&cpu_buffer->buffer->record_disabled);
	warn_slowpath_fmt(file, line, TAINT_WARN, nullptr);
}

unsigned event_length(struct ring_buffer_event *event)
{
	switch (event->type_len) {
	case RINGBUF_TYPE_PADDING:
		if (rb_null_event(event))
			return unsigned(-1);
		return event->array[0] + RB_EVNT_HDR_SIZE;
	case RINGBUF_TYPE_TIME_EXTEND:
		return RB_LEN_TIME_EXTEND;
	case RINGBUF_TYPE_TIME_STAMP:
		return RB_LEN_TIME_STAMP;
	default:
		return rb_event_data_length(event);
	}
}

unsigned event_ts_length(struct ring_buffer_event *event)
{
	unsigned len = 0;
	if (extended_time(event)) {
		len = RB_LEN_TIME_EXTEND;
		event = skip_time_extend(event);
	}
	return len + event_length(event);
}

u64 event_time_stamp(struct ring_buffer_event *event)
{
	return (u64(event->array[0]) << TS_SHIFT) + event->time_delta;
}

int check_pages(struct ring_buffer_per_cpu *cpu_buffer)
{
	struct list_head *head = rb_list_head(cpu_buffer->pages);
	if (RB_WARN_ON(cpu_buffer, rb_list_head(rb_list_head(head->next)->prev) != head))
		return -1;
	if (RB_WARN_ON(cpu_buffer, rb_list_head(rb_list_head(head->prev)->next) != head))
		return -1;
	for (struct list_head *tmp = rb_list_head(head->next); tmp != head; tmp = rb_list_head(tmp->next)) {
		if (RB_WARN_ON(cpu_buffer, rb_list_head(rb_list_head(tmp->next)->prev) != tmp))
			return -1;
		if (RB_WARN_ON(cpu_buffer, rb_list_head(rb_list_head(tmp->prev)->next) != tmp))
			return -1;
	}
	return 0;
}

struct buffer_page *set_head_page(struct ring_buffer_per_cpu *cpu_buffer)
{
	if (RB_WARN_ON(cpu_buffer, !cpu_buffer->head_page))
		return nullptr;
	struct buffer_page *head = cpu_buffer->head_page, *page = head;
	for (int i = 0; i < 3; i++) {
		do {
			if (rb_is_head_page(page, page->list.prev) == RB_PAGE_HEAD) {
				cpu_buffer->head_page = page;
				return page;
			}
			rb_inc_page(&page);
		} while (page != head);
	}
	RB_WARN_ON(cpu_buffer, 1);
	return nullptr;
}

bool is_reader_page(struct buffer_page *page)
{
	struct list_head *list = page->list.prev;
	return rb_list_head(list->next) != &page->list;
}

} // namespace ovrin::rb

extern "C" {

__cold void ring_buffer_change_overwrite(struct trace_buffer *buffer, int val)
{
	mutex_lock(&buffer->mutex);
	if (val)
		buffer->flags |= RB_FL_OVERWRITE;
	else
		buffer->flags &= ~RB_FL_OVERWRITE;
	mutex_unlock(&buffer->mutex);
}

struct ring_buffer_event *ring_buffer_lock_reserve(struct trace_buffer *buffer, unsigned long length)
{
	irq_save_guard irqs;
	struct ring_buffer_per_cpu *cpu_buffer = rb_writer_enter(buffer, length);
	if (!cpu_buffer)
		return nullptr;
	struct ring_buffer_event *event = rb_reserve_next_event(buffer, cpu_buffer, length);
	if (!event)
		trace_recursive_unlock(cpu_buffer);
	return event;
}

int ring_buffer_unlock_commit(struct trace_buffer *buffer, struct ring_buffer_event *)
{
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[smp_processor_id()];
	irq_save_guard irqs;
	rb_commit(buffer, cpu_buffer);
	return 0;
}

void ring_buffer_discard_commit(struct trace_buffer *buffer, struct ring_buffer_event *event)
{
	struct ring_buffer_per_cpu *cpu_buffer = buffer->buffers[smp_processor_id()];
	irq_save_guard irqs;
	rb_event_discard(event);
	RB_WARN_ON(cpu_buffer, !local_read(&cpu_buffer->committing));
	rb_decrement_entry(cpu_buffer, event);
	rb_try_to_discard(cpu_buffer, event);
	rb_end_commit(cpu_buffer);
	trace_recursive_unlock(cpu_buffer);
}

int ring_buffer_write(struct trace_buffer *buffer, unsigned long length, const void *data)
{
	struct ring_buffer_event *event = ring_buffer_lock_reserve(buffer, length);
	if (!event)
		return -EBUSY;
	memcpy(ring_buffer_event_data(event), data, length);
	ring_buffer_unlock_commit(buffer, event);
	return 0;
}

void *ring_buffer_event_data(struct ring_buffer_event *event)
{
	// A data event with its size in the header: the common one.
	if (likely(unsigned(event->type_len) - 1 < RINGBUF_TYPE_DATA_TYPE_LEN_MAX))
		return &event->array[0];
	return rb_event_data_slow(event);
}

unsigned ring_buffer_event_length(struct ring_buffer_event *event)
{
	if (extended_time(event))
		event = skip_time_extend(event);
	unsigned length = rb::event_length(event);
	if (event->type_len > RINGBUF_TYPE_DATA_TYPE_LEN_MAX)
		return length;
	length -= RB_EVNT_HDR_SIZE;
	if (length > RB_MAX_SMALL_DATA + sizeof(event->array[0]))
		length -= sizeof(event->array[0]);
	return length;
}

u64 ring_buffer_event_time_stamp(struct ring_buffer_event *event)
{
	return rb::event_time_stamp(event);
}

void ring_buffer_nest_start(struct trace_buffer *buffer)
{
	buffer->buffers[smp_processor_id()]->nest += RB_CTX_MAX;
}

void ring_buffer_nest_end(struct trace_buffer *buffer)
{
	buffer->buffers[smp_processor_id()]->nest -= RB_CTX_MAX;
}

__cold int ring_buffer_print_entry_header(struct trace_seq *s)
{
	trace_seq_puts(s, "# compressed entry header\n");
	trace_seq_puts(s, "\ttype_len    :    5 bits\n");
	trace_seq_puts(s, "\ttime_delta  :   27 bits\n");
	trace_seq_puts(s, "\tarray       :   32 bits\n");
	trace_seq_putc(s, '\n');
	trace_seq_printf(s, "\tpadding     : type == %d\n", RINGBUF_TYPE_PADDING);
	trace_seq_printf(s, "\ttime_extend : type == %d\n", RINGBUF_TYPE_TIME_EXTEND);
	trace_seq_printf(s, "\ttime_stamp : type == %d\n", RINGBUF_TYPE_TIME_STAMP);
	trace_seq_printf(s, "\tdata max type_len  == %d\n", RINGBUF_TYPE_DATA_TYPE_LEN_MAX);
	return !trace_seq_has_overflowed(s);
}

__cold int ring_buffer_print_page_header(struct trace_seq *s)
{
	trace_seq_printf(s, "\tfield: u64 timestamp;\toffset:0;\tsize:%u;\tsigned:%u;\n", 8u, 0u);
	trace_seq_printf(s, "\tfield: local_t commit;\toffset:%u;\tsize:%u;\tsigned:%u;\n", 8u, 4u, 1u);
	trace_seq_printf(s, "\tfield: int overwrite;\toffset:%u;\tsize:%u;\tsigned:%u;\n", 8u, 1u, 1u);
	trace_seq_printf(s, "\tfield: char data;\toffset:%u;\tsize:%u;\tsigned:%u;\n", unsigned(BUF_PAGE_HDR_SIZE),
			 unsigned(BUF_PAGE_SIZE), 0u);
	return !trace_seq_has_overflowed(s);
}

} // extern "C"
