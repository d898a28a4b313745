// Output types: the registry from a record's type number to its four
// renderers, and the helpers generated event output prints through.
//
// Dynamic numbers are handed out upwards from the first after the core
// types; once the last 16-bit number is used, the lowest free one is
// reused, which needs the dynamic types kept sorted.
#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/trace_events.h>

#include "trace_output.h"

namespace {

constexpr unsigned EVENT_HASHSIZE = 128;

constinit struct hlist_head event_hash[EVENT_HASHSIZE];
constinit struct list_head ftrace_event_list;
BSS_INIT_LIST_HEAD(ftrace_event_list, &ftrace_event_list);
constinit bool register_null_warned;
constinit bool hash_taken_warned;

// An empty string a full scratch sequence can still hand back.
constexpr char empty_text[] = "";

int trace_search_list(struct list_head **list)
{
	if (list_empty(&ftrace_event_list)) {
		*list = &ftrace_event_list;
		return __TRACE_LAST_TYPE;
	}
	int next = __TRACE_LAST_TYPE;
	struct trace_event *e;
	list_for_each_entry(e, &ftrace_event_list, list) {
		if (e->type != next)
			break;
		next++;
	}
	if (next > TRACE_EVENT_TYPE_MAX)
		return 0;
	*list = &e->list;
	return next;
}

// Where a helper's text starts, and its ending zero.
inline char *seq_start(struct trace_seq *p)
{
	if (unlikely(!p->seq.size))
		trace_seq_init(p);
	return p->buffer + trace_seq_used(p);
}

inline const char *seq_finish(struct trace_seq *p, char *start)
{
	trace_seq_putc(p, 0);
	if (trace_seq_has_overflowed(p))
		return empty_text;
	return start;
}

} // namespace

namespace ovrin::trace_output {
constinit int next_event_offset;
} // namespace ovrin::trace_output

using ovrin::trace_output::next_event_offset;

extern "C" {

constinit struct rw_semaphore trace_event_sem;
BSS_INIT_LIST_HEAD(trace_event_sem, &trace_event_sem.wait_list);

void trace_event_read_lock(void)
{
	down_read(&trace_event_sem);
}

void trace_event_read_unlock(void)
{
	up_read(&trace_event_sem);
}

struct trace_event *ftrace_find_event(int type)
{
	struct trace_event *event;
	hlist_for_each_entry(event, &event_hash[unsigned(type) & (EVENT_HASHSIZE - 1)], node) {
		if (event->type == type)
			return event;
	}
	return nullptr;
}

int register_trace_event(struct trace_event *event)
{
	int ret = 0;
	down_write(&trace_event_sem);
	if (!event || !event->funcs) {
		if (!register_null_warned) {
			register_null_warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		}
		goto out;
	}
	INIT_LIST_HEAD(&event->list);
	if (!event->type) {
		struct list_head *list = nullptr;
		if (__TRACE_LAST_TYPE + next_event_offset > TRACE_EVENT_TYPE_MAX) {
			event->type = trace_search_list(&list);
			if (!event->type)
				goto out;
		} else {
			event->type = __TRACE_LAST_TYPE + next_event_offset++;
			list = &ftrace_event_list;
		}
		if (ftrace_find_event(event->type)) {
			if (!hash_taken_warned) {
				hash_taken_warned = true;
				warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
			}
			event->type = 0;
			goto out;
		}
		// Before the gap's entry (or at the end): the list stays sorted.
		list_add_tail(&event->list, list);
	} else if (event->type > __TRACE_LAST_TYPE) {
		pr_warn("Need to add type to trace\n");
		goto out;
	} else if (ftrace_find_event(event->type)) {
		goto out;
	}
	// The table's empty kinds are not filled in: it may be read-only
	// data; readers take trace_event_renderer's default.
	hlist_add_head(&event->node, &event_hash[unsigned(event->type) & (EVENT_HASHSIZE - 1)]);
	ret = event->type;
out:
	up_write(&trace_event_sem);
	return ret;
}

int __unregister_trace_event(struct trace_event *event)
{
	hlist_del(&event->node);
	list_del_init(&event->list);
	return 0;
}

int unregister_trace_event(struct trace_event *event)
{
	down_write(&trace_event_sem);
	__unregister_trace_event(event);
	up_write(&trace_event_sem);
	return 0;
}

enum print_line_t trace_nop_print(struct trace_iterator *iter, int, struct trace_event *)
{
	trace_seq_printf(&iter->seq, "type: %d\n", iter->ent->type);
	return trace_handle_return(&iter->seq);
}

void trace_event_printf(struct trace_iterator *iter, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	trace_seq_vprintf(&iter->seq, trace_event_format(iter, fmt), ap);
	va_end(ap);
}

int trace_output_call(struct trace_iterator *iter, const char *name, const char *fmt, ...)
{
	trace_seq_printf(&iter->seq, "%s: ", name);
	va_list ap;
	va_start(ap, fmt);
	trace_seq_vprintf(&iter->seq, fmt, ap);
	va_end(ap);
	return trace_handle_return(&iter->seq);
}

const char *trace_print_flags_seq(struct trace_seq *p, const char *delim, unsigned long flags,
				  const struct trace_print_flags *flag_array)
{
	char *ret = seq_start(p);
	bool first = true;
	for (int i = 0; flag_array[i].name && flags; i++) {
		unsigned long mask = flag_array[i].mask;
		if ((flags & mask) != mask)
			continue;
		flags &= ~mask;
		if (!first && delim)
			trace_seq_puts(p, delim);
		first = false;
		trace_seq_puts(p, flag_array[i].name);
	}
	if (flags) {
		if (!first && delim)
			trace_seq_puts(p, delim);
		trace_seq_printf(p, "0x%lx", flags);
	}
	return seq_finish(p, ret);
}

const char *trace_print_flags_seq_u64(struct trace_seq *p, const char *delim, unsigned long long flags,
				      const struct trace_print_flags_u64 *flag_array)
{
	char *ret = seq_start(p);
	bool first = true;
	for (int i = 0; flag_array[i].name && flags; i++) {
		unsigned long long mask = flag_array[i].mask;
		if ((flags & mask) != mask)
			continue;
		flags &= ~mask;
		if (!first && delim)
			trace_seq_puts(p, delim);
		first = false;
		trace_seq_puts(p, flag_array[i].name);
	}
	if (flags) {
		if (!first && delim)
			trace_seq_puts(p, delim);
		trace_seq_printf(p, "0x%llx", flags);
	}
	return seq_finish(p, ret);
}

const char *trace_print_symbols_seq(struct trace_seq *p, unsigned long val,
				    const struct trace_print_flags *symbol_array)
{
	char *ret = seq_start(p);
	int used = trace_seq_used(p);
	for (int i = 0; symbol_array[i].name; i++) {
		if (val != symbol_array[i].mask)
			continue;
		trace_seq_puts(p, symbol_array[i].name);
		break;
	}
	if (used == trace_seq_used(p))
		trace_seq_printf(p, "0x%lx", val);
	return seq_finish(p, ret);
}

const char *trace_print_symbols_seq_u64(struct trace_seq *p, unsigned long long val,
					const struct trace_print_flags_u64 *symbol_array)
{
	char *ret = seq_start(p);
	int used = trace_seq_used(p);
	for (int i = 0; symbol_array[i].name; i++) {
		if (val != symbol_array[i].mask)
			continue;
		trace_seq_puts(p, symbol_array[i].name);
		break;
	}
	if (used == trace_seq_used(p))
		trace_seq_printf(p, "0x%llx", val);
	return seq_finish(p, ret);
}

const char *trace_print_bitmask_seq(struct trace_seq *p, void *bitmask_ptr, unsigned int bitmask_size)
{
	char *ret = seq_start(p);
	trace_seq_bitmask(p, static_cast<const unsigned long *>(bitmask_ptr), int(bitmask_size * 8));
	return seq_finish(p, ret);
}

const char *trace_print_hex_seq(struct trace_seq *p, const unsigned char *buf, int buf_len, bool concatenate)
{
	char *ret = seq_start(p);
	for (int i = 0; i < buf_len; i += 16) {
		int n = buf_len - i < 16 ? buf_len - i : 16;
		if (concatenate)
			trace_seq_printf(p, "%*phN", n, &buf[i]);
		else
			trace_seq_printf(p, "%*ph", n, &buf[i]);
	}
	return seq_finish(p, ret);
}

const char *trace_print_array_seq(struct trace_seq *p, const void *buf, int count, size_t el_size)
{
	char *ret = seq_start(p);
	const u8 *ptr = static_cast<const u8 *>(buf);
	const u8 *end = ptr + size_t(count) * el_size;
	const char *prefix = "";
	const size_t step = el_size == 1 || el_size == 2 || el_size == 4 || el_size == 8 ? el_size : 1;
	trace_seq_putc(p, '{');
	while (ptr < end) {
		switch (el_size) {
		case 1:
			trace_seq_printf(p, "%s0x%x", prefix, unsigned(*ptr));
			break;
		case 2:
			trace_seq_printf(p, "%s0x%x", prefix, unsigned(*reinterpret_cast<const u16 *>(ptr)));
			break;
		case 4:
			trace_seq_printf(p, "%s0x%x", prefix, *reinterpret_cast<const u32 *>(ptr));
			break;
		case 8:
			trace_seq_printf(p, "%s0x%llx", prefix, *reinterpret_cast<const u64 *>(ptr));
			break;
		default:
			// No width to read it at: every byte is shown, each
			// marked with the size that could not be read.
			trace_seq_printf(p, "%sBAD SIZE:%zu 0x%x", prefix, el_size, unsigned(*ptr));
			break;
		}
		prefix = ",";
		ptr += step;
	}
	trace_seq_putc(p, '}');
	return seq_finish(p, ret);
}

const char *trace_print_hex_dump_seq(struct trace_seq *p, const char *prefix_str, int prefix_type, int rowsize,
				     int groupsize, const void *buf, size_t len, bool ascii)
{
	char *ret = seq_start(p);
	trace_seq_putc(p, '\n');
	trace_seq_hex_dump(p, prefix_str, prefix_type, rowsize, groupsize, buf, len, ascii);
	return seq_finish(p, ret);
}

} // extern "C"
