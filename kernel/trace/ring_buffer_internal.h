// The trace ring buffer's internals, shared by its writer and reader
// halves (and the tests that look at pages and counters).
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/completion.h>
#include <ovrin/irq_work.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

// A counter only this CPU's contexts change: read-modify-writes are
// atomic against interrupts, which is all a per-CPU writer shares.
struct local_t {
	long a;
};
static __always_inline long local_read(const local_t *l)
{
	return READ_ONCE(l->a);
}
static __always_inline void local_set(local_t *l, long v)
{
	WRITE_ONCE(l->a, v);
}
static __always_inline long local_add_return(long i, local_t *l)
{
	unsigned long flags = arch_local_irq_save();
	long v = long((unsigned long)(READ_ONCE(l->a)) + (unsigned long)(i));
	WRITE_ONCE(l->a, v);
	arch_local_irq_restore(flags);
	return v;
}
static __always_inline void local_add(long i, local_t *l)
{
	local_add_return(i, l);
}
static __always_inline void local_sub(long i, local_t *l)
{
	local_add_return(long(0ul - (unsigned long)(i)), l);
}
static __always_inline void local_inc(local_t *l)
{
	local_add_return(1, l);
}
static __always_inline void local_dec(local_t *l)
{
	local_add_return(-1, l);
}
static __always_inline long local_inc_return(local_t *l)
{
	return local_add_return(1, l);
}
static __always_inline long local_cmpxchg(local_t *l, long o, long n)
{
	return cmpxchg(&l->a, o, n);
}
// The same for a writer that has masked interrupts: nothing else on the
// processor runs in between, so a plain load and store is atomic.
static __always_inline void local_add_masked(long i, local_t *l)
{
	WRITE_ONCE(l->a, long((unsigned long)(l->a) + (unsigned long)(i)));
}

#define RB_WRITE_MASK 0xfffffUL
#define RB_EVNT_HDR_SIZE 4
#define RB_ALIGNMENT 4U
#define RB_MAX_SMALL_DATA (RB_ALIGNMENT * RINGBUF_TYPE_DATA_TYPE_LEN_MAX)
#define RB_EVNT_MIN_SIZE 8U
#define RB_LEN_TIME_EXTEND 8
#define RB_LEN_TIME_STAMP 8
#define TS_SHIFT 27
#define TS_MASK ((1ULL << TS_SHIFT) - 1)
#define TS_DELTA_TEST (~TS_MASK)
#define ABS_TS_MASK (~TS_MASK)

// The flags of a ring link, in the low bits of a next pointer.
#define RB_PAGE_NORMAL 0UL
#define RB_PAGE_HEAD 1UL
#define RB_PAGE_UPDATE 2UL
#define RB_FLAG_MASK 3UL
#define RB_PAGE_MOVED 4UL

struct buffer_page {
	struct list_head list;
	local_t write;
	unsigned read;
	local_t entries;
	unsigned long real_end;
	struct buffer_data_page *page;
};

struct rb_irq_work {
	struct irq_work work;
	struct wait_queue_head waiters;
	struct wait_queue_head full_waiters;
	bool waiters_pending;
	bool full_waiters_pending;
	bool wakeup_full;
};

struct ring_buffer_per_cpu {
	int cpu;
	atomic_t record_disabled;
	atomic_t resize_disabled;
	struct trace_buffer *buffer;
	spinlock_t reader_lock;
	spinlock_t lock;
	struct lock_class_key *lock_key;
	struct buffer_data_page *free_page;
	unsigned long nr_pages;
	unsigned int current_context;
	struct list_head *pages;
	struct buffer_page *head_page;
	struct buffer_page *tail_page;
	struct buffer_page *commit_page;
	struct buffer_page *reader_page;
	unsigned long lost_events;
	unsigned long last_overrun;
	unsigned long nest;
	local_t entries_bytes;
	local_t entries;
	local_t overrun;
	local_t commit_overrun;
	local_t dropped_events;
	local_t committing;
	local_t pages_touched;
	local_t pages_lost;
	local_t pages_read;
	long last_pages_touch;
	size_t shortest_full;
	unsigned long read;
	unsigned long read_bytes;
	// The time of the last event written, and whether a discard that gave
	// its space back lost the time before it (the next event, unless it
	// starts a page, then carries an absolute stamp); changed with
	// interrupts masked.
	u64 write_stamp;
	bool stamp_lost;
	u64 read_stamp;
	unsigned long pages_removed;
	long nr_pages_to_update;
	struct list_head new_pages;
	struct work_struct update_pages_work;
	struct completion update_done;
	struct rb_irq_work irq_work;
};

struct trace_buffer {
	unsigned flags;
	int cpus;
	atomic_t record_disabled;
	atomic_t resizing;
	unsigned long cpumask;
	struct lock_class_key *reader_lock_key;
	struct mutex mutex;
	struct ring_buffer_per_cpu **buffers;
	u64 (*clock)(void);
	struct rb_irq_work irq_work;
	bool time_stamp_abs;
	// Its link in the CPU hot-plug preparation state's instances.
	struct hlist_node node;
};

struct ring_buffer_iter {
	struct ring_buffer_per_cpu *cpu_buffer;
	unsigned long head;
	unsigned long next_event;
	struct buffer_page *head_page;
	struct buffer_page *cache_reader_page;
	unsigned long cache_read;
	unsigned long cache_pages_removed;
	u64 read_stamp;
	u64 page_stamp;
	struct ring_buffer_event *event;
	int missed_events;
};

// The consistency check: recording of the whole buffer stops for good.
#define RB_WARN_ON(b, cond) rb_warn_on_((b), !!(cond), __FILE__, __LINE__)

inline bool rb_cpu_in_mask(const struct trace_buffer *buffer, int cpu)
{
	return cpu >= 0 && cpu < buffer->cpus && (buffer->cpumask & (1UL << cpu));
}
inline struct list_head *rb_list_head(struct list_head *list)
{
	return reinterpret_cast<struct list_head *>(reinterpret_cast<unsigned long>(list) & ~RB_FLAG_MASK);
}
inline void rb_inc_page(struct buffer_page **bpage)
{
	struct list_head *p = rb_list_head((*bpage)->list.next);
	*bpage = list_entry(p, struct buffer_page, list);
}
inline unsigned long rb_page_write(struct buffer_page *bpage)
{
	return (unsigned long)(local_read(&bpage->write)) & RB_WRITE_MASK;
}
inline unsigned long rb_page_entries(struct buffer_page *bpage)
{
	return (unsigned long)(local_read(&bpage->entries)) & RB_WRITE_MASK;
}
inline unsigned long rb_page_commit(struct buffer_page *bpage)
{
	return (unsigned long)(READ_ONCE(bpage->page->commit));
}
inline bool rb_null_event(const struct ring_buffer_event *event)
{
	return event->type_len == RINGBUF_TYPE_PADDING && !event->time_delta;
}
inline struct ring_buffer_event *rb_page_index(struct buffer_page *bpage, unsigned index)
{
	return reinterpret_cast<struct ring_buffer_event *>(bpage->page->data + index);
}

namespace ovrin::rb {
void warn(struct ring_buffer_per_cpu *cpu_buffer, const char *file, int line);
unsigned event_length(struct ring_buffer_event *event);
unsigned event_ts_length(struct ring_buffer_event *event);
u64 event_time_stamp(struct ring_buffer_event *event);
int check_pages(struct ring_buffer_per_cpu *cpu_buffer);
struct buffer_page *set_head_page(struct ring_buffer_per_cpu *cpu_buffer);
bool is_reader_page(struct buffer_page *page);
bool per_cpu_empty(struct ring_buffer_per_cpu *cpu_buffer);
bool full_hit(struct trace_buffer *buffer, int cpu, int full);
void wake_up_waiters(struct irq_work *work);
// Mark (or clear) the link into the head page, which the writer that
// reaches it and the reader that swaps it out both test.
void rb_head_page_activate(struct ring_buffer_per_cpu *cpu_buffer);
void rb_head_page_deactivate(struct ring_buffer_per_cpu *cpu_buffer);
// Frees one processor's buffer (out of its buffer's mask first).
void free_cpu_buffer(struct ring_buffer_per_cpu *cpu_buffer);
} // namespace ovrin::rb

inline bool rb_warn_on_(struct ring_buffer_per_cpu *cpu_buffer, bool cond, const char *file, int line)
{
	if (unlikely(cond))
		ovrin::rb::warn(cpu_buffer, file, line);
	return cond;
}
