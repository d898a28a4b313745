// Events' records on an instance: the staging page they are built in, its
// release with its last user, and records printed to the console.
#include "trace_files_fixture.h"
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/preempt.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_sched.h>
#include <ovrin/sysctl.h>
#include <ovrin/tracefs.h>
#include <ovrin/utsname.h>

#include <asm/ptrace.h>

#include "../../../../kernel/trace/ring_buffer_internal.h"
#include "../../mm/slab_hooks.h"

// --- events' records: the staging page and console printing ---

namespace {

int printed;

enum print_line_t count_print(struct trace_iterator *iter, int, struct trace_event *)
{
	printed++;
	trace_seq_puts(&iter->seq, "ovt-event\n");
	return TRACE_TYPE_HANDLED;
}

struct trace_event_functions count_funcs = {count_print, nullptr, nullptr, nullptr};

bool staged(struct ring_buffer_event *e)
{
	// Ring-buffer events follow a page header; the staging page is a page.
	return e && !(reinterpret_cast<unsigned long>(e) & (PAGE_SIZE - 1));
}

struct staging {
	inst i{"ovt-stage"};
	struct trace_event_class cls = {};
	struct trace_event_call call = {};
	struct trace_event_file file = {};
	// Rejects every record written below (their marks are small).
	struct event_filter *rejecting = nullptr;
	staging()
	{
		INIT_LIST_HEAD(&cls.fields);
		cls.system = "ovt";
		call.event_class = &cls;
		trace_define_field(&call, "u32", "mark", 8, 4, 0, FILTER_OTHER);
		char text[] = "mark == 4294967295";
		create_event_filter(i.tr, &call, text, false, &rejecting);
		call.event.funcs = &count_funcs;
		file.event_call = &call;
		file.tr = i.tr;
		file.flags = EVENT_FILE_FL_ENABLED | EVENT_FILE_FL_FILTERED;
		mutex_lock(&event_mutex);
		trace_buffered_event_enable();
		mutex_unlock(&event_mutex);
	}
	~staging()
	{
		mutex_lock(&event_mutex);
		trace_buffered_event_disable();
		mutex_unlock(&event_mutex);
		free_event_filter(rejecting);
		struct ftrace_event_field *f, *n;
		list_for_each_entry_safe(f, n, &cls.fields, link)
			kfree(f);
	}
	void reject(bool on) { file.filter = on ? rejecting : nullptr; }
	staging(const staging &) = delete;
	staging &operator=(const staging &) = delete;

	// Reserves len bytes for the event, fills its body, commits it.
	struct ring_buffer_event *write(unsigned long len, u32 mark)
	{
		struct trace_event_buffer fb = {};
		fb.trace_file = &file;
		fb.event = trace_event_buffer_lock_reserve(&fb.buffer, &file, 100, len, 0, 0);
		if (!fb.event)
			return nullptr;
		fb.entry = ring_buffer_event_data(fb.event);
		static_cast<u32 *>(fb.entry)[2] = mark;
		trace_event_buffer_commit(&fb);
		return fb.event;
	}
};

} // namespace

OVTEST(trace_events, the_staging_page)
{
	staging s;
	ASSERT_TRUE(s.i.tr != nullptr);
	struct trace_buffer *rb = s.i.tr->array_buffer.buffer;
	struct trace_buffer *got;
	static const struct {
		unsigned long flags;
		unsigned long len;
		bool staged;
	} cases[] = {
		{EVENT_FILE_FL_FILTERED, 16, true},
		{EVENT_FILE_FL_SOFT_DISABLED, 16, true},
		{EVENT_FILE_FL_FILTERED, 4087, true},
		// Too big for the page: straight to the ring buffer (which refuses it).
		{EVENT_FILE_FL_FILTERED, 4088, false},
		{EVENT_FILE_FL_ENABLED, 16, false},
	};
	for (const auto &c : cases) {
		s.file.flags = c.flags;
		struct ring_buffer_event *e = trace_event_buffer_lock_reserve(&got, &s.file, 100, c.len, 0, 0);
		EXPECT_TRUE(got == rb);
		EXPECT_EQ(staged(e), c.staged);
		if (e)
			__trace_event_discard_commit(got, e);
	}
	// Absolute stamps, or a nested writer while the page is taken: the
	// ring buffer.
	s.file.flags = EVENT_FILE_FL_FILTERED;
	ring_buffer_set_time_stamp_abs(rb, true);
	struct ring_buffer_event *e = trace_event_buffer_lock_reserve(&got, &s.file, 100, 16, 0, 0);
	EXPECT_FALSE(staged(e));
	__trace_event_discard_commit(got, e);
	ring_buffer_set_time_stamp_abs(rb, false);
	struct ring_buffer_event *outer = trace_event_buffer_lock_reserve(&got, &s.file, 100, 16, 0, 0);
	struct ring_buffer_event *inner = trace_event_buffer_lock_reserve(&got, &s.file, 100, 16, 0, 0);
	EXPECT_TRUE(staged(outer));
	EXPECT_FALSE(staged(inner));
	__trace_event_discard_commit(got, inner);
	__trace_event_discard_commit(got, outer);
	tracing_reset_online_cpus(&s.i.tr->array_buffer);

	// A kept record is copied into the ring buffer; a rejected one, or one
	// of a soft-disabled event, costs nothing there.
	EXPECT_TRUE(staged(s.write(16, 0xabcd)));
	EXPECT_EQ(ring_buffer_entries(rb), 1UL);
	struct ring_buffer_event *kept = ring_buffer_peek(rb, 0, nullptr, nullptr);
	ASSERT_TRUE(kept != nullptr);
	EXPECT_EQ(ring_buffer_event_length(kept), 16U);
	auto *body = static_cast<u32 *>(ring_buffer_event_data(kept));
	EXPECT_EQ(body[2], 0xabcdU);
	EXPECT_EQ(static_cast<struct trace_entry *>(ring_buffer_event_data(kept))->type, 100);
	s.reject(true);
	EXPECT_TRUE(staged(s.write(16, 1)));
	s.reject(false);
	s.file.flags = EVENT_FILE_FL_SOFT_DISABLED;
	EXPECT_TRUE(staged(s.write(16, 2)));
	EXPECT_EQ(ring_buffer_entries(rb), 1UL);
	// The page is free again after each.
	EXPECT_TRUE(staged(s.write(16, 3)));
	tracing_reset_online_cpus(&s.i.tr->array_buffer);
}

OVTEST(trace_events, the_staging_page_goes_with_its_last_user)
{
	tracing_ready();
	struct trace_array *tr = &global_trace;
	struct trace_event_file file = {};
	file.tr = tr;
	file.flags = EVENT_FILE_FL_FILTERED;
	struct trace_buffer *got;
	mutex_lock(&event_mutex);
	trace_buffered_event_enable();
	trace_buffered_event_enable();
	trace_buffered_event_disable();
	mutex_unlock(&event_mutex);
	struct ring_buffer_event *e = trace_event_buffer_lock_reserve(&got, &file, 100, 16, 0, 0);
	EXPECT_TRUE(staged(e));
	__trace_event_discard_commit(got, e);
	mutex_lock(&event_mutex);
	trace_buffered_event_disable();
	mutex_unlock(&event_mutex);
	e = trace_event_buffer_lock_reserve(&got, &file, 100, 16, 0, 0);
	EXPECT_FALSE(staged(e));
	if (e)
		__trace_event_discard_commit(got, e);
}

OVTEST(trace_events, printing_records_to_the_console)
{
	staging s;
	ASSERT_TRUE(s.i.tr != nullptr);
	s.file.flags = EVENT_FILE_FL_ENABLED;
	char text[4];
	size_t len;
	loff_t pos;
	struct ctl_table table = {};
	table.procname = "tracepoint_printk";
	table.data = &tracepoint_printk;
	table.maxlen = sizeof(int);
	table.mode = 0644;
	auto set = [&](const char *v) {
		strscpy(text, v, sizeof(text));
		len = strlen(text);
		pos = 0;
		return tracepoint_printk_sysctl(&table, 1, text, &len, &pos);
	};
	// Nothing to print with yet: the switch stays off.
	EXPECT_EQ(set("1"), 0);
	EXPECT_EQ(tracepoint_printk, 0);
	printed = 0;
	s.write(16, 1);
	EXPECT_EQ(printed, 0);

	auto *iter = static_cast<struct trace_iterator *>(kzalloc(sizeof(struct trace_iterator), GFP_KERNEL));
	ASSERT_TRUE(iter != nullptr);
	iter->tr = s.i.tr;
	tracepoint_print_iter = iter;
	EXPECT_EQ(set("1"), 0);
	EXPECT_EQ(tracepoint_printk, 1);
	s.write(16, 2);
	EXPECT_EQ(printed, 1);
	// A record its filter rejects is neither printed nor kept.
	s.file.flags = EVENT_FILE_FL_FILTERED;
	s.reject(true);
	s.write(16, 3);
	EXPECT_EQ(printed, 1);
	s.reject(false);
	EXPECT_EQ(set("0"), 0);
	s.write(16, 4);
	EXPECT_EQ(printed, 1);
	tracepoint_print_iter = nullptr;
	kfree(iter);
}
