// Trace records and their output types: the common record header, the
// registry that maps a record's type number to its renderers, and the
// print helpers generated event output calls.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/stdarg.h>
#include <ovrin/trace_flags.h>
#include <ovrin/trace_seq.h>
#include <ovrin/types.h>

// First in every record body.
struct trace_entry {
	unsigned short type;
	unsigned char flags;
	unsigned char preempt_count;
	int pid;
};
static_assert(sizeof(struct trace_entry) == 8, "record header");

// The core record types; events are numbered from __TRACE_LAST_TYPE up.
enum trace_type {
	__TRACE_FIRST_TYPE = 0,
	TRACE_FN,
	TRACE_CTX,
	TRACE_WAKE,
	TRACE_STACK,
	TRACE_PRINT,
	TRACE_BPRINT,
	TRACE_MMIO_RW,
	TRACE_MMIO_MAP,
	TRACE_BRANCH,
	TRACE_GRAPH_RET,
	TRACE_GRAPH_ENT,
	TRACE_USER_STACK,
	TRACE_BLK,
	TRACE_BPUTS,
	TRACE_HWLAT,
	TRACE_RAW_DATA,
	__TRACE_LAST_TYPE,
};

#define TRACE_EVENT_TYPE_MAX 65535

// What a renderer made of a record.
enum print_line_t {
	TRACE_TYPE_PARTIAL_LINE = 0,
	TRACE_TYPE_HANDLED = 1,
	TRACE_TYPE_UNHANDLED = 2,
	TRACE_TYPE_NO_CONSUME = 3,
};

struct trace_array;
struct trace_event;
struct rw_semaphore;

// A reader's state as the renderers see it: the record, where and when it
// was written, and the text it becomes.
struct trace_iterator {
	struct trace_array *tr;
	unsigned long iter_flags;
	struct trace_seq tmp_seq;
	struct trace_seq seq;
	struct trace_entry *ent;
	unsigned long lost_events;
	int ent_size;
	int cpu;
	u64 ts;
	// An event's format with plain pointers shown raw (see
	// trace_event_format); grown as formats need.
	char *fmt;
	unsigned int fmt_size;
};

typedef enum print_line_t (*trace_print_func)(struct trace_iterator *iter, int flags, struct trace_event *event);

struct trace_event_functions {
	trace_print_func trace;
	trace_print_func raw;
	trace_print_func hex;
	trace_print_func binary;
};

struct trace_event {
	struct hlist_node node;
	struct list_head list;
	int type;
	struct trace_event_functions *funcs;
};

// An event in one trace array: its state bits.
enum {
	EVENT_FILE_FL_ENABLED = 1U << 0,
	EVENT_FILE_FL_RECORDED_CMD = 1U << 1,
	EVENT_FILE_FL_RECORDED_TGID = 1U << 2,
	EVENT_FILE_FL_FILTERED = 1U << 3,
	EVENT_FILE_FL_NO_SET_FILTER = 1U << 4,
	EVENT_FILE_FL_SOFT_MODE = 1U << 5,
	EVENT_FILE_FL_SOFT_DISABLED = 1U << 6,
	EVENT_FILE_FL_TRIGGER_MODE = 1U << 7,
	EVENT_FILE_FL_TRIGGER_COND = 1U << 8,
	EVENT_FILE_FL_PID_FILTER = 1U << 9,
	EVENT_FILE_FL_WAS_ENABLED = 1U << 10,
	EVENT_FILE_FL_FREED = 1U << 11,
};

struct event_filter;
struct trace_buffer;
struct ring_buffer_event;
struct pt_regs;

// An event's descriptor: what the record writers and printers need of it.
struct trace_event_call {
	struct list_head list;
	struct trace_event event;
};

// One event in one trace array.
struct trace_event_file {
	struct list_head list;
	struct trace_event_call *event_call;
	struct event_filter *filter;
	struct trace_array *tr;
	unsigned long flags;
};

// What an event's writer keeps between reserve and commit.
struct trace_event_buffer {
	struct trace_buffer *buffer;
	struct ring_buffer_event *event;
	struct trace_event_file *trace_file;
	void *entry;
	unsigned long flags;
	int pc;
	struct pt_regs *regs;
};

struct trace_print_flags_u64 {
	unsigned long long mask;
	const char *name;
};

static inline enum print_line_t trace_handle_return(struct trace_seq *s)
{
	return trace_seq_has_overflowed(s) ? TRACE_TYPE_PARTIAL_LINE : TRACE_TYPE_HANDLED;
}

__BEGIN_DECLS
// Held for writing while output types come and go, for reading while a
// reader renders records.
extern struct rw_semaphore trace_event_sem;
int register_trace_event(struct trace_event *event);
int unregister_trace_event(struct trace_event *event);
int __unregister_trace_event(struct trace_event *event);
struct trace_event *ftrace_find_event(int type);
void trace_event_read_lock(void);
void trace_event_read_unlock(void);
enum print_line_t trace_nop_print(struct trace_iterator *iter, int flags, struct trace_event *event);
const char *trace_event_format(struct trace_iterator *iter, const char *fmt);
__printf(2, 3) void trace_event_printf(struct trace_iterator *iter, const char *fmt, ...);
__printf(3, 4) int trace_output_call(struct trace_iterator *iter, const char *name, const char *fmt, ...);
const char *trace_print_flags_seq(struct trace_seq *p, const char *delim, unsigned long flags,
				  const struct trace_print_flags *flag_array);
const char *trace_print_symbols_seq(struct trace_seq *p, unsigned long val,
				    const struct trace_print_flags *symbol_array);
const char *trace_print_flags_seq_u64(struct trace_seq *p, const char *delim, unsigned long long flags,
				      const struct trace_print_flags_u64 *flag_array);
const char *trace_print_symbols_seq_u64(struct trace_seq *p, unsigned long long val,
					const struct trace_print_flags_u64 *symbol_array);
const char *trace_print_bitmask_seq(struct trace_seq *p, void *bitmask_ptr, unsigned int bitmask_size);
const char *trace_print_hex_seq(struct trace_seq *p, const unsigned char *buf, int buf_len, bool concatenate);
const char *trace_print_array_seq(struct trace_seq *p, const void *buf, int count, size_t el_size);
const char *trace_print_hex_dump_seq(struct trace_seq *p, const char *prefix_str, int prefix_type, int rowsize,
				     int groupsize, const void *buf, size_t len, bool ascii);
__END_DECLS
