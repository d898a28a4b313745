// The trace ring buffer: per-CPU rings of whole pages holding
// variable-length binary events.  Writers in any context reserve, fill and
// commit without a lock; readers swap whole pages out of the ring, consume
// event by event, walk it with iterators or take pages whole.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct file;
struct trace_seq;
struct poll_table_struct;
struct lock_class_key;
struct hlist_node;

// One event: a header word (type_len 5 bits, delta 27) and its words.
struct ring_buffer_event {
	u32 type_len : 5, time_delta : 27;
	u32 array[];
};
static_assert(sizeof(struct ring_buffer_event) == 4, "one header word");

enum ring_buffer_type {
	RINGBUF_TYPE_DATA_TYPE_LEN_MAX = 28,
	RINGBUF_TYPE_PADDING,
	RINGBUF_TYPE_TIME_EXTEND,
	RINGBUF_TYPE_TIME_STAMP,
};

// The page readers are handed: stamp, committed bytes (with the lost-event
// bits on top), data.
struct buffer_data_page {
	u64 time_stamp;
	long commit;
	unsigned char data[] __aligned(4);
};
#define BUF_PAGE_HDR_SIZE 12
#define BUF_PAGE_SIZE (4096 - BUF_PAGE_HDR_SIZE)
#define BUF_MAX_DATA_SIZE (BUF_PAGE_SIZE - 2 * 4)
#define RB_MISSED_EVENTS (1UL << 31)
#define RB_MISSED_STORED (1UL << 30)
#define RB_MISSED_FLAGS (RB_MISSED_EVENTS | RB_MISSED_STORED)
static_assert(__builtin_offsetof(struct buffer_data_page, data) == BUF_PAGE_HDR_SIZE, "page header");

#define RB_FL_OVERWRITE (1 << 0)
// The recording-off switch within record_disabled.
#define RB_BUFFER_OFF (1 << 20)

struct trace_buffer;
struct ring_buffer_iter;

__BEGIN_DECLS
struct trace_buffer *__ring_buffer_alloc(unsigned long size, unsigned flags, struct lock_class_key *key);
#define ring_buffer_alloc(size, flags) __ring_buffer_alloc((size), (flags), nullptr)
void ring_buffer_free(struct trace_buffer *buffer);
int ring_buffer_resize(struct trace_buffer *buffer, unsigned long size, int cpu);
unsigned long ring_buffer_size(struct trace_buffer *buffer, int cpu);
unsigned long ring_buffer_nr_pages(struct trace_buffer *buffer, int cpu);
void ring_buffer_change_overwrite(struct trace_buffer *buffer, int val);

struct ring_buffer_event *ring_buffer_lock_reserve(struct trace_buffer *buffer, unsigned long length);
int ring_buffer_unlock_commit(struct trace_buffer *buffer, struct ring_buffer_event *event);
void ring_buffer_discard_commit(struct trace_buffer *buffer, struct ring_buffer_event *event);
int ring_buffer_write(struct trace_buffer *buffer, unsigned long length, const void *data);
void *ring_buffer_event_data(struct ring_buffer_event *event);
unsigned ring_buffer_event_length(struct ring_buffer_event *event);
u64 ring_buffer_event_time_stamp(struct ring_buffer_event *event);
void ring_buffer_nest_start(struct trace_buffer *buffer);
void ring_buffer_nest_end(struct trace_buffer *buffer);

void ring_buffer_record_disable(struct trace_buffer *buffer);
void ring_buffer_record_enable(struct trace_buffer *buffer);
void ring_buffer_record_disable_cpu(struct trace_buffer *buffer, int cpu);
void ring_buffer_record_enable_cpu(struct trace_buffer *buffer, int cpu);
void ring_buffer_record_off(struct trace_buffer *buffer);
void ring_buffer_record_on(struct trace_buffer *buffer);
bool ring_buffer_record_is_on(struct trace_buffer *buffer);
bool ring_buffer_record_is_set_on(struct trace_buffer *buffer);

void ring_buffer_set_clock(struct trace_buffer *buffer, u64 (*clock)(void));
u64 ring_buffer_time_stamp(struct trace_buffer *buffer, int cpu);
void ring_buffer_normalize_time_stamp(struct trace_buffer *buffer, int cpu, u64 *ts);
void ring_buffer_set_time_stamp_abs(struct trace_buffer *buffer, bool abs);
bool ring_buffer_time_stamp_abs(struct trace_buffer *buffer);

void ring_buffer_reset_cpu(struct trace_buffer *buffer, int cpu);
void ring_buffer_reset(struct trace_buffer *buffer);
void ring_buffer_reset_online_cpus(struct trace_buffer *buffer);
int ring_buffer_print_entry_header(struct trace_seq *s);
int ring_buffer_print_page_header(struct trace_seq *s);
// The CPU hot-plug preparation of every ring buffer: a processor coming up
// gets its per-CPU buffer in each (0 or -ENOMEM); the state registered
// once, by tracing's start-up or the first buffer made (0, or the
// registration's error).
int trace_rb_cpu_prepare(unsigned int cpu, struct hlist_node *node);
int trace_rb_hotplug_init(void);

// Reading.
struct ring_buffer_event *ring_buffer_peek(struct trace_buffer *buffer, int cpu, u64 *ts, unsigned long *lost_events);
struct ring_buffer_event *ring_buffer_consume(struct trace_buffer *buffer, int cpu, u64 *ts,
					      unsigned long *lost_events);
bool ring_buffer_empty(struct trace_buffer *buffer);
bool ring_buffer_empty_cpu(struct trace_buffer *buffer, int cpu);
u64 ring_buffer_oldest_event_ts(struct trace_buffer *buffer, int cpu);
struct ring_buffer_iter *ring_buffer_read_prepare(struct trace_buffer *buffer, int cpu, gfp_t flags);
void ring_buffer_read_prepare_sync(void);
void ring_buffer_read_start(struct ring_buffer_iter *iter);
void ring_buffer_read_finish(struct ring_buffer_iter *iter);
void ring_buffer_iter_reset(struct ring_buffer_iter *iter);
int ring_buffer_iter_empty(struct ring_buffer_iter *iter);
struct ring_buffer_event *ring_buffer_iter_peek(struct ring_buffer_iter *iter, u64 *ts);
void ring_buffer_iter_advance(struct ring_buffer_iter *iter);
bool ring_buffer_iter_dropped(struct ring_buffer_iter *iter);
void *ring_buffer_alloc_read_page(struct trace_buffer *buffer, int cpu);
void ring_buffer_free_read_page(struct trace_buffer *buffer, int cpu, void *data);
int ring_buffer_read_page(struct trace_buffer *buffer, void **data_page, size_t len, int cpu, int full);
unsigned long ring_buffer_entries_cpu(struct trace_buffer *buffer, int cpu);
unsigned long ring_buffer_entries(struct trace_buffer *buffer);
unsigned long ring_buffer_overrun_cpu(struct trace_buffer *buffer, int cpu);
unsigned long ring_buffer_commit_overrun_cpu(struct trace_buffer *buffer, int cpu);
unsigned long ring_buffer_dropped_events_cpu(struct trace_buffer *buffer, int cpu);
unsigned long ring_buffer_read_events_cpu(struct trace_buffer *buffer, int cpu);
unsigned long ring_buffer_overruns(struct trace_buffer *buffer);
unsigned long ring_buffer_bytes_cpu(struct trace_buffer *buffer, int cpu);
size_t ring_buffer_nr_dirty_pages(struct trace_buffer *buffer, int cpu);
int ring_buffer_wait(struct trace_buffer *buffer, int cpu, int full);
// The poll mask (EPOLLIN | EPOLLRDNORM when readable).
unsigned int ring_buffer_poll_wait(struct trace_buffer *buffer, int cpu, struct file *filp,
				   struct poll_table_struct *poll_table, int full);
void ring_buffer_wake_waiters(struct trace_buffer *buffer, int cpu);
__END_DECLS
