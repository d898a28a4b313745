// The trace ring buffer's hot paths: a writer's reserve and commit of a
// small record, and a reader taking a whole page by exchange.
#include "bench.h"
#include "../unit/kernel/trace/ftrace_fixture.h"
#include "../unit/kernel/trace/trace_files_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/perf_event.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/start_kernel.h>
#include <ovrin/trace.h>
#include <ovrin/trace_clock.h>
#include <ovrin/sched.h>
#include <ovrin/trace_sched.h>
#include <ovrin/trace_timer.h>

namespace {

u64 bench_clock_ns;

// A clock that moves a little per event, as a real one would.
u64 bench_clock(void)
{
	return bench_clock_ns += 100;
}

} // namespace

OVTEST(bench, trace_ring_buffer_reserve_commit)
{
	// Large enough that no page is overwritten while measuring.
	struct trace_buffer *b = ring_buffer_alloc(64 * 4096, RB_FL_OVERWRITE);
	ASSERT_TRUE(b);
	ring_buffer_set_clock(b, bench_clock);
	constexpr unsigned n = 4000;
	for (unsigned i = 0; i < 16; i++) {
		struct ring_buffer_event *e = ring_buffer_lock_reserve(b, 16);
		ring_buffer_unlock_commit(b, e);
	}
	ovbench_start();
	for (unsigned i = 0; i < n; i++) {
		struct ring_buffer_event *e = ring_buffer_lock_reserve(b, 16);
		u32 *p = static_cast<u32 *>(ring_buffer_event_data(e));
		p[0] = i;
		p[3] = i;
		ring_buffer_unlock_commit(b, e);
	}
	ovbench_stop("trace.rb_reserve_commit16", n, "event");
	EXPECT_EQ(ring_buffer_entries(b), (unsigned long)(n + 16));

	// Whole pages out by exchange: each read swaps the head page out.
	void *page = ring_buffer_alloc_read_page(b, 0);
	ASSERT_TRUE(!IS_ERR(page));
	constexpr unsigned pages = 16;
	unsigned got = 0;
	ovbench_start();
	for (unsigned i = 0; i < pages; i++)
		got += ring_buffer_read_page(b, &page, 4096, 0, 1) == 0;
	ovbench_stop("trace.rb_read_page_swap", pages, "page");
	EXPECT_EQ(got, pages);
	ring_buffer_free_read_page(b, 0, page);
	ring_buffer_free(b);
}

OVTEST(bench, trace_function_and_its_text)
{
	early_trace_init();
	init_events();
	struct trace_array *tr = &global_trace;
	ASSERT_EQ(tracing_update_buffers(), 0);
	tracing_reset_online_cpus(&tr->array_buffer);
	ring_buffer_set_clock(tr->array_buffer.buffer, bench_clock);
	constexpr unsigned n = 4000;
	for (unsigned i = 0; i < 16; i++)
		trace_function(tr, 0x1000 + i, 0x2000, 0, 0);
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		trace_function(tr, 0x1000 + i, 0x2000, 0, 0);
	ovbench_stop("trace.trace_function", n, "record");
	EXPECT_EQ(trace_total_entries(tr), (unsigned long)(n + 16));

	// One function record's line as "trace" shows it: context columns
	// and the two addresses.
	struct trace_reader *r = trace_reader_open(tr);
	ASSERT_TRUE(!IS_ERR(r));
	ASSERT_TRUE(trace_find_next_entry_inc(&r->iter) != nullptr);
	constexpr unsigned lines = 200;
	unsigned long used = 0;
	ovbench_start();
	for (unsigned i = 0; i < lines; i++) {
		trace_seq_init(&r->iter.seq);
		print_trace_line(&r->iter);
		used += unsigned(trace_seq_used(&r->iter.seq));
	}
	ovbench_stop("trace.format_function_line", lines, "line");
	ovbench_keep(used);
	EXPECT_TRUE(used > 0);
	trace_reader_close(r);
	tracing_reset_online_cpus(&tr->array_buffer);
	ring_buffer_set_clock(tr->array_buffer.buffer, trace_clock_local);
}

namespace {

constinit traced_text bench_tt;

} // namespace

OVTEST(bench, function_tracer_traced_call)
{
	// A traced function in data whose site the function tracer patches:
	// each call goes through the entry code to the tracer's record.
	ASSERT_TRUE(bench_tt.load());
	early_trace_init();
	init_events();
	ASSERT_EQ(tracing_update_buffers(), 0);
	ASSERT_EQ(tracing_set_tracer(&global_trace, "function"), 0);
	ring_buffer_set_clock(global_trace.array_buffer.buffer, bench_clock);
	int (*traced)(int, int) = bench_tt.fn(0);
	bench_tt.call(0, 0, 0);
	constexpr unsigned n = 2000;
	int sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		sum += traced(int(i), 1);
	ovbench_stop("trace.function_traced_call", n, "call");
	ovbench_keep(sum);
	EXPECT_EQ(ring_buffer_entries(global_trace.array_buffer.buffer), (unsigned long)(n + 1));
	ASSERT_EQ(tracing_set_tracer(&global_trace, "nop"), 0);
	bench_tt.unload();
}

namespace {

using switch_probe_t = void (*)(void *, bool, struct task_struct *, struct task_struct *);

} // namespace

OVTEST(bench, trace_event_sched_switch_record)
{
	// The switch event's writer as its tracepoint calls it: the soft and
	// pid checks, the reserve, the fields and the commit; then the same
	// event with a two-predicate filter that rejects each staged record.
	early_trace_init();
	ASSERT_EQ(event_trace_init(), 0);
	ASSERT_EQ(tracing_update_buffers(), 0);
	tracing_reset_online_cpus(&global_trace.array_buffer);
	ring_buffer_set_clock(global_trace.array_buffer.buffer, bench_clock);
	struct trace_event_file file = {};
	file.event_call = &event_sched_switch;
	file.tr = &global_trace;
	file.flags = EVENT_FILE_FL_ENABLED;
	INIT_LIST_HEAD(&file.triggers);
	auto probe = reinterpret_cast<switch_probe_t>(event_class_sched_switch.probe);
	struct task_struct *p = current;
	probe(&file, false, p, p);
	constexpr unsigned n = 2000;
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		probe(&file, false, p, p);
	ovbench_stop("trace.sched_switch_record", n, "record");
	EXPECT_EQ(ring_buffer_entries(global_trace.array_buffer.buffer), (unsigned long)(n + 1));

	char text[] = "common_pid == 99999 && common_preempt_count > 200";
	struct event_filter *f = nullptr;
	ASSERT_EQ(create_event_filter(&global_trace, &event_sched_switch, text, false, &f), 0);
	mutex_lock(&event_mutex);
	trace_buffered_event_enable();
	mutex_unlock(&event_mutex);
	file.filter = f;
	file.flags |= EVENT_FILE_FL_FILTERED;
	probe(&file, false, p, p);
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		probe(&file, false, p, p);
	ovbench_stop("trace.filter_rejects_staged", n, "record");
	EXPECT_EQ(ring_buffer_entries(global_trace.array_buffer.buffer), (unsigned long)(n + 1));
	mutex_lock(&event_mutex);
	trace_buffered_event_disable();
	mutex_unlock(&event_mutex);
	free_event_filter(f);
	tracing_reset_online_cpus(&global_trace.array_buffer);
}

OVTEST(bench, trace_marker_write_and_pipe_read)
{
	trace_files f("ovb-pipe");
	ASSERT_TRUE(f.i.tr != nullptr);
	struct file *m = f.open("ovb-pipe/trace_marker", O_WRONLY);
	ASSERT_TRUE(!IS_ERR(m));
	static char text[32];
	memset(text, 'm', sizeof(text));
	loff_t pos = 0;
	for (unsigned i = 0; i < 16; i++)
		vfs_write(m, ovtest_user(text), sizeof(text), &pos);
	constexpr unsigned writes = 1000;
	long sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < writes; i++)
		sum += vfs_write(m, ovtest_user(text), sizeof(text), &pos);
	ovbench_stop("trace.marker_write32", writes, "write");
	EXPECT_EQ(sum, long(writes * sizeof(text)));
	debugfstest::mount::close(m);

	// Function records read as text through the consuming reader.
	tracing_reset_online_cpus(&f.i.tr->array_buffer);
	constexpr unsigned n = 1000;
	for (unsigned i = 0; i < n; i++)
		trace_function(f.i.tr, 0x1000 + i, 0x2000, 0, 0);
	struct file *p = f.open("ovb-pipe/trace_pipe", O_RDONLY | O_NONBLOCK);
	ASSERT_TRUE(!IS_ERR(p));
	static char buf[4096];
	long total = 0, got;
	ovbench_start();
	while ((got = vfs_read(p, ovtest_user(buf), sizeof(buf) - 1, &pos)) > 0)
		total += got;
	ovbench_stop("trace.pipe_read_function", n, "record");
	EXPECT_EQ(got, long(-EAGAIN));
	EXPECT_TRUE(total > long(n) * 20);
	debugfstest::mount::close(p);
}

OVTEST(bench, trace_event_sched_switch_perf_sample)
{
	// The switch event's perf probe with one sampling event bound: the
	// list test, the scratch buffer, the fields, the header and the
	// sample (a raw record, no ring buffer mapped).
	early_trace_init();
	ASSERT_EQ(event_trace_init(), 0);
	struct perf_event_attr a = {};
	a.type = PERF_TYPE_TRACEPOINT;
	a.size = sizeof a;
	a.config = u64(event_sched_switch.event.type);
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_RAW;
	struct perf_event *event = perf_event_create_kernel_counter(&a, -1, current, nullptr, nullptr);
	ASSERT_TRUE(!IS_ERR(event));
	auto probe = reinterpret_cast<switch_probe_t>(event_class_sched_switch.perf_probe);
	struct task_struct *p = current;
	s64 before = event->count;
	probe(&event_sched_switch, false, p, p);
	constexpr unsigned n = 2000;
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		probe(&event_sched_switch, false, p, p);
	ovbench_stop("trace.sched_switch_perf_sample", n, "sample");
	EXPECT_EQ(event->count - before, s64(n + 1));
	EXPECT_EQ(perf_event_release_kernel(event), 0);
}

OVTEST(bench, trace_event_record_2_fields)
{
	// The writer of an event of two words (tick_stop) as its tracepoint
	// calls it: the soft and pid checks, the reserve, the two stores and
	// the commit.
	early_trace_init();
	ASSERT_EQ(event_trace_init(), 0);
	ASSERT_EQ(tracing_update_buffers(), 0);
	tracing_reset_online_cpus(&global_trace.array_buffer);
	ring_buffer_set_clock(global_trace.array_buffer.buffer, bench_clock);
	struct trace_event_file file = {};
	file.event_call = &event_tick_stop;
	file.tr = &global_trace;
	file.flags = EVENT_FILE_FL_ENABLED;
	INIT_LIST_HEAD(&file.triggers);
	auto probe = reinterpret_cast<void (*)(void *, int, int)>(event_class_tick_stop.probe);
	probe(&file, 1, 0);
	constexpr unsigned n = 2000;
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		probe(&file, 1, int(i));
	ovbench_stop("trace.event_record_2_fields", n, "record");
	EXPECT_EQ(ring_buffer_entries(global_trace.array_buffer.buffer), (unsigned long)(n + 1));
	tracing_reset_online_cpus(&global_trace.array_buffer);
}
