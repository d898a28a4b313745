// A trace array's control files, markers and consuming readers, through
// an instance's tracefs directory.
#include "ovtest.h"
#include "trace_files_fixture.h"
#include "../child_fixture.h"
#include "../../mm/slab_hooks.h"
#include "../../security/hook_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/ftrace.h>
#include <ovrin/notifier.h>
#include <ovrin/sched.h>
#include <ovrin/trace.h>
#include <ovrin/trace_sched.h>

#include <asm/traps.h>

namespace {

int starts, stops;

void count_start(struct trace_array *)
{
	starts++;
}

void count_stop(struct trace_array *)
{
	stops++;
}

int start_stop_init(struct trace_array *)
{
	return 0;
}

struct tracer ovt_start_stop = {.name = "ovt-start-stop",
				.init = start_stop_init,
				.start = count_start,
				.stop = count_stop,
				.allow_instances = true};

// One read of at most size bytes from an open file, terminated.
long read_some(struct file *f, char *buf, size_t size)
{
	loff_t pos = 0;
	long n = vfs_read(f, ovtest_user(buf), size, &pos);
	if (n >= 0 && size_t(n) < size)
		buf[n] = 0;
	return n;
}

long write_n(trace_files &f, const char *file, const char *text, size_t len)
{
	char path[64];
	snprintf(path, sizeof(path), "%s/%s", f.i.tr->name, file);
	struct file *fp = f.open(path, O_WRONLY);
	if (IS_ERR(fp))
		return PTR_ERR(fp);
	loff_t pos = 0;
	long r = vfs_write(fp, ovtest_user(text), len, &pos);
	debugfstest::mount::close(fp);
	return r;
}

int count_of(const char *hay, const char *needle)
{
	int n = 0;
	for (const char *p = strstr(hay, needle); p; p = strstr(p + 1, needle))
		n++;
	return n;
}

} // namespace

OVTEST(trace_ctl, control_files_refuse_bad_values_and_keep_state)
{
	trace_files f("ovt-ctl");
	ASSERT_TRUE(f.i.tr != nullptr);
	char clock64[65];
	memset(clock64, 'l', 64);
	clock64[64] = 0;
	static const struct {
		const char *file, *value;
		long result;
	} cases[] = {
		{"buffer_size_kb", "0", -EINVAL},    {"buffer_size_kb", "ten", -EINVAL},
		{"buffer_percent", "101", -EINVAL},  {"buffer_percent", "-1", -EINVAL},
		{"trace_clock", "nosuch", -EINVAL},  {"tracing_on", "on", -EINVAL},
		{"tracing_cpumask", "xyz", -EINVAL}, {"tracing_max_latency", "1x", -EINVAL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(f.put(c.file, c.value), c.result);
	EXPECT_EQ(f.put("trace_clock", clock64), -EINVAL);
	EXPECT_STREQ(f.cat("buffer_percent"), "50\n");
	EXPECT_STREQ(f.cat("trace_clock"), "[local] global counter uptime perf mono mono_raw boot\n");
	EXPECT_STREQ(f.cat("tracing_on"), "1\n");
	EXPECT_STREQ(f.cat("timestamp_mode"), "[delta] absolute\n");
	EXPECT_STREQ(f.cat("tracing_cpumask"), "1\n");

	EXPECT_EQ(f.put("buffer_percent", "100"), 3);
	EXPECT_STREQ(f.cat("buffer_percent"), "100\n");
	EXPECT_EQ(f.put("tracing_max_latency", "100"), 3);
	EXPECT_STREQ(f.cat("tracing_max_latency"), "100\n");
	EXPECT_EQ(f.i.tr->max_latency, 100000ul);
	f.i.tr->max_latency = ~0UL;
	EXPECT_STREQ(f.cat("tracing_max_latency"), "-1\n");
	// The threshold is kept in nanoseconds and shown in microseconds.
	ASSERT_TRUE(trace_create_file("tracing_thresh", 0644, f.dir, nullptr, &tracing_thresh_fops) != nullptr);
	unsigned long thresh = tracing_thresh;
	EXPECT_EQ(f.put("tracing_thresh", "100"), 3);
	EXPECT_EQ(tracing_thresh, 100000ul);
	EXPECT_STREQ(f.cat("tracing_thresh"), "100\n");
	tracing_thresh = thresh;

	// A CPU mask that does not fit the reader's buffer.
	struct file *fp = f.open("ovt-ctl/tracing_cpumask");
	ASSERT_TRUE(!IS_ERR(fp));
	char one[2];
	EXPECT_EQ(read_some(fp, one, 1), -EINVAL);
	debugfstest::mount::close(fp);

	// Sizes: every CPU's (whole pages of records), then the sum.
	EXPECT_EQ(f.put("buffer_size_kb", "64"), 2);
	unsigned long kb = f.i.tr->array_buffer.data[0].entries >> 10;
	EXPECT_TRUE(kb >= 64 && kb < 72);
	char size[32];
	snprintf(size, sizeof(size), "%lu\n", kb);
	EXPECT_STREQ(f.cat("buffer_size_kb"), size);
	EXPECT_STREQ(f.cat("per_cpu/cpu0/buffer_size_kb"), size);
	snprintf(size, sizeof(size), "%lu\n", kb * NR_CPUS);
	EXPECT_STREQ(f.cat("buffer_total_size_kb"), size);
}

// The largest write the mask takes cannot be copied with its NUL in one
// block: it is refused as that copy would be, without the allocator's warning
// (what any caller of the file could print at will).
OVTEST(trace_ctl, the_largest_mask_write_is_refused_without_a_warning)
{
	trace_files f("ovt-cm");
	ASSERT_TRUE(f.i.tr != nullptr);
	ovtest_capture_start();
	long r = write_n(f, "tracing_cpumask", "1", 4194304);
	ovtest_capture_stop();
	EXPECT_EQ(r, long(-ENOMEM));
	EXPECT_TRUE(!ovtest_captured_contains("WARNING"));
	EXPECT_STREQ(f.cat("tracing_cpumask"), "1\n");
}

OVTEST(trace_ctl, a_clock_change_clears_and_the_switch_calls_the_tracer_once)
{
	static bool registered;
	if (!registered)
		registered = register_tracer(&ovt_start_stop) == 0;
	trace_files f("ovt-sw");
	ASSERT_TRUE(f.i.tr != nullptr);
	ASSERT_EQ(f.put("trace_marker", "before"), 6);
	EXPECT_EQ(count_of(f.cat("trace"), "before\n"), 1);
	EXPECT_EQ(f.put("trace_clock", " mono\n"), 6);
	EXPECT_STREQ(f.cat("trace_clock"), "local global counter uptime perf [mono] mono_raw boot\n");
	EXPECT_EQ(count_of(f.cat("trace"), "before\n"), 0);

	ASSERT_EQ(f.put("current_tracer", "ovt-start-stop"), 14);
	starts = stops = 0;
	EXPECT_EQ(f.put("tracing_on", "1"), 1);
	EXPECT_EQ(starts, 0);
	EXPECT_EQ(f.put("tracing_on", "0"), 1);
	EXPECT_EQ(f.put("tracing_on", "0"), 1);
	EXPECT_EQ(stops, 1);
	EXPECT_STREQ(f.cat("tracing_on"), "0\n");
	EXPECT_EQ(f.put("tracing_on", "5"), 1);
	EXPECT_EQ(f.put("tracing_on", "1"), 1);
	EXPECT_EQ(starts, 1);
	EXPECT_EQ(f.put("current_tracer", "nop"), 3);
}

OVTEST(trace_ctl, freeing_the_buffer_on_close)
{
	trace_files f("ovt-free");
	ASSERT_TRUE(f.i.tr != nullptr);
	ASSERT_EQ(f.put("buffer_size_kb", "64"), 2);
	ASSERT_EQ(f.put("trace_options", "disable_on_free"), 15);
	struct file *fp = f.open("ovt-free/free_buffer", O_WRONLY);
	ASSERT_TRUE(!IS_ERR(fp));
	loff_t pos = 0;
	EXPECT_EQ(vfs_write(fp, ovtest_user("x"), 1, &pos), 1);
	// Still there while the file is open; the minimum after.
	unsigned long kb = f.i.tr->array_buffer.data[0].entries >> 10;
	EXPECT_TRUE(kb >= 64);
	EXPECT_STREQ(f.cat("tracing_on"), "1\n");
	debugfstest::mount::close(fp);
	EXPECT_STREQ(f.cat("tracing_on"), "0\n");
	EXPECT_TRUE(f.i.tr->array_buffer.data[0].entries >> 10 < 16);
}

OVTEST(trace_ctl, markers_and_their_limits)
{
	trace_files f("ovt-mark");
	ASSERT_TRUE(f.i.tr != nullptr);
	// With and without the newline: the same record.
	EXPECT_EQ(f.put("trace_marker", "word"), 4);
	EXPECT_EQ(f.put("trace_marker", "word\n"), 5);
	EXPECT_EQ(count_of(f.cat("trace"), "tracing_mark_write: word\n"), 2);

	static char big[3100];
	memset(big, 'm', sizeof(big));
	EXPECT_EQ(write_n(f, "trace_marker", big, 2000), 1024);
	static char line[1027];
	memset(line, 'm', 1024);
	strcpy(line + 1024, "\n");
	EXPECT_EQ(count_of(f.cat("trace"), line), 1);

	static const struct {
		size_t len;
		long result;
	} raw[] = {{3, -EINVAL}, {3073, -EINVAL}, {4, 4}, {3072, 1024}, {2000, 1024}};
	for (const auto &c : raw)
		EXPECT_EQ(write_n(f, "trace_marker_raw", big, c.len), c.result);
	EXPECT_TRUE(strncmp(f.cat("per_cpu/cpu0/stats"), "entries: 6\n", 11) == 0);

	// Recording off: the buffer refuses.  Markers off: the files do.
	ASSERT_EQ(f.put("tracing_on", "0"), 1);
	EXPECT_EQ(f.put("trace_marker", "x"), -EBADF);
	EXPECT_EQ(f.put("trace_marker_raw", "abcd"), -EBADF);
	ASSERT_EQ(f.put("tracing_on", "1"), 1);
	ASSERT_EQ(f.put("trace_options", "nomarkers"), 9);
	EXPECT_EQ(f.put("trace_marker", "x"), -EINVAL);
	EXPECT_EQ(f.put("trace_marker_raw", "abcd"), -EINVAL);
	EXPECT_STREQ(f.cat("trace_marker"), "error -22");
}

OVTEST(trace_ctl, triggers_of_the_print_event_run_on_text_markers)
{
	trace_files f("ovt-marktrig");
	ASSERT_TRUE(f.i.tr != nullptr);
	EXPECT_TRUE(strncmp(f.cat("events/ftrace/print/trigger"), "# Available triggers:\n", 22) == 0);
	ASSERT_EQ(f.put("events/ftrace/print/trigger", "traceoff"), 8);
	EXPECT_TRUE(strncmp(f.cat("events/ftrace/print/trigger"), "traceoff:unlimited", 18) == 0);
	// The marker that hits it is kept; recording stops after it.
	EXPECT_EQ(f.put("trace_marker", "first"), 5);
	EXPECT_STREQ(f.cat("tracing_on"), "0\n");
	EXPECT_EQ(f.put("trace_marker", "second"), -EBADF);
	EXPECT_EQ(count_of(f.cat("trace"), "tracing_mark_write: first\n"), 1);
	// Raw markers are no "print" records: no trigger runs on them.
	ASSERT_EQ(f.put("tracing_on", "1"), 1);
	EXPECT_EQ(f.put("trace_marker_raw", "abcd"), 4);
	EXPECT_STREQ(f.cat("tracing_on"), "1\n");
	// Removed, it stops nothing.
	ASSERT_EQ(f.put("events/ftrace/print/trigger", "!traceoff"), 9);
	EXPECT_EQ(f.put("trace_marker", "third"), 5);
	EXPECT_STREQ(f.cat("tracing_on"), "1\n");
}

OVTEST(trace_ctl, the_consuming_reader)
{
	trace_files f("ovt-pipe");
	ASSERT_TRUE(f.i.tr != nullptr);
	ASSERT_EQ(f.put("trace_options", "nocontext-info"), 14);
	ASSERT_EQ(f.put("trace_marker", "one"), 3);
	ASSERT_EQ(f.put("trace_marker", "two"), 3);

	struct file *p = f.open("ovt-pipe/trace_pipe", O_RDONLY | O_NONBLOCK);
	ASSERT_TRUE(!IS_ERR(p));
	// One consuming reader per CPU.
	struct file *again = f.open("ovt-pipe/trace_pipe");
	EXPECT_EQ(IS_ERR(again) ? PTR_ERR(again) : 0, -EBUSY);
	struct file *cpu0 = f.open("ovt-pipe/per_cpu/cpu0/trace_pipe");
	EXPECT_EQ(IS_ERR(cpu0) ? PTR_ERR(cpu0) : 0, -EBUSY);
	EXPECT_EQ(trace_array_destroy(f.i.tr), -EBUSY);

	// A one-byte read, then the rest of what was formatted.
	char buf[256];
	EXPECT_EQ(read_some(p, buf, 1), 1);
	EXPECT_EQ(buf[0], 't');
	EXPECT_EQ(read_some(p, buf, sizeof(buf) - 1), 23);
	EXPECT_STREQ(buf, "racing_mark_write: one\n");
	EXPECT_EQ(read_some(p, buf, sizeof(buf) - 1), 24);
	EXPECT_STREQ(buf, "tracing_mark_write: two\n");
	EXPECT_EQ(read_some(p, buf, sizeof(buf) - 1), -EAGAIN);
	// Consumed: the other reader no longer sees them.
	EXPECT_EQ(count_of(f.cat("trace"), "tracing_mark_write"), 0);

	// Recording off after something was read: the end.
	p->f_flags &= ~O_NONBLOCK;
	ASSERT_EQ(f.put("tracing_on", "0"), 1);
	EXPECT_EQ(read_some(p, buf, sizeof(buf) - 1), 0);
	ASSERT_EQ(f.put("tracing_on", "1"), 1);
	debugfstest::mount::close(p);

	cpu0 = f.open("ovt-pipe/per_cpu/cpu0/trace_pipe");
	ASSERT_TRUE(!IS_ERR(cpu0));
	again = f.open("ovt-pipe/trace_pipe");
	EXPECT_EQ(IS_ERR(again) ? PTR_ERR(again) : 0, -EBUSY);
	debugfstest::mount::close(cpu0);
}

OVTEST(trace_ctl, raw_pages_come_in_pieces)
{
	trace_files f("ovt-raw");
	ASSERT_TRUE(f.i.tr != nullptr);
	ASSERT_EQ(f.put("trace_marker", "in a page"), 9);
	struct file *p = f.open("ovt-raw/per_cpu/cpu0/trace_pipe_raw", O_RDONLY | O_NONBLOCK);
	ASSERT_TRUE(!IS_ERR(p));
	static char page[PAGE_SIZE + 1];
	EXPECT_EQ(read_some(p, page, 10), 10);
	EXPECT_EQ(read_some(p, page + 10, PAGE_SIZE), long(PAGE_SIZE - 10));
	bool found = false;
	for (size_t i = 0; i + 10 <= PAGE_SIZE && !found; i++)
		found = !memcmp(page + i, "in a page\n", 10);
	EXPECT_TRUE(found);
	EXPECT_EQ(read_some(p, page, PAGE_SIZE), -EAGAIN);
	debugfstest::mount::close(p);
	EXPECT_EQ(count_of(f.cat("trace"), "in a page"), 0);
}

OVTEST(trace_ctl, the_error_log_keeps_the_last_eight)
{
	trace_files f("ovt-err");
	ASSERT_TRUE(f.i.tr != nullptr);
	EXPECT_STREQ(f.cat("error_log"), "");
	int global_entries = global_trace.n_err_log_entries;
	char cmd[32];
	for (int i = 1; i <= 9; i++) {
		snprintf(cmd, sizeof(cmd), "nofield%d == 1", i);
		EXPECT_EQ(f.put("events/sched/sched_switch/filter", cmd), -EINVAL);
	}
	const char *log = f.cat("error_log");
	EXPECT_EQ(count_of(log, "] event filter parse error: error: Field not found\n  Command: nofield"), 8);
	EXPECT_TRUE(strstr(log, "nofield1 ") == nullptr);
	const char *second = strstr(log, "Command: nofield2 == 1\n");
	const char *ninth = strstr(log, "Command: nofield9 == 1\n");
	EXPECT_TRUE(second && ninth && second < ninth);
	// The caret stands where the parser stopped (just past the unknown
	// name): 11 blanks for "  Command: ", then its position, 9.
	EXPECT_TRUE(strstr(log, "Command: nofield9 == 1\n                    ^\n") != nullptr);
	EXPECT_EQ(strncmp(log, "[", 1), 0);

	// Logged in the instance the command was written to.
	EXPECT_EQ(global_trace.n_err_log_entries, global_entries);

	// A plain write changes nothing, a truncating open clears.
	EXPECT_EQ(f.put("error_log", "x"), 1);
	EXPECT_EQ(count_of(f.cat("error_log"), "Command:"), 8);
	struct file *fp = f.open("ovt-err/error_log", O_WRONLY | O_TRUNC);
	ASSERT_TRUE(!IS_ERR(fp));
	debugfstest::mount::close(fp);
	EXPECT_STREQ(f.cat("error_log"), "");
}

namespace {

// Tasks that exist only to be recorded.
struct fake_tasks {
	struct task_struct *t[3];
	fake_tasks()
	{
		static const struct {
			int pid, tgid;
			const char *comm;
		} rows[] = {{100, 99, "first"}, {100 + 32768, 7, "far"}, {101, 101, "a-rather-long-name"}};
		for (unsigned i = 0; i < 3; i++) {
			t[i] = static_cast<struct task_struct *>(kzalloc(sizeof(struct task_struct), GFP_KERNEL));
			if (!t[i])
				continue;
			t[i]->pid = rows[i].pid;
			t[i]->tgid = rows[i].tgid;
			strscpy(t[i]->comm, rows[i].comm, sizeof(t[i]->comm));
		}
	}
	~fake_tasks()
	{
		for (auto *p : t)
			kfree(p);
	}
	fake_tasks(const fake_tasks &) = delete;
	fake_tasks &operator=(const fake_tasks &) = delete;
};

const char *name_of(int pid)
{
	static char comm[TRACE_COMM_LEN];
	trace_find_cmdline(pid, comm);
	return comm;
}

} // namespace

OVTEST(trace_ctl, saved_command_names)
{
	trace_files f("ovt-cmd");
	ASSERT_TRUE(f.i.tr != nullptr);
	ASSERT_TRUE(trace_create_file("saved_cmdlines_size", 0644, f.dir, nullptr, &tracing_saved_cmdlines_size_fops));
	ASSERT_TRUE(trace_create_file("saved_cmdlines", 0444, f.dir, nullptr, &tracing_saved_cmdlines_fops));
	ASSERT_TRUE(trace_create_file("saved_tgids", 0444, f.dir, nullptr, &tracing_saved_tgids_fops));
	static const struct {
		const char *value;
		long result;
		const char *size;
	} sizes[] = {{"128", 3, "6552\n"},   {"1", 1, "6552\n"},	{"6552", 4, "6552\n"},
		     {"6553", 4, "19660\n"}, {"0", -EINVAL, "19660\n"}, {"32769", -EINVAL, "19660\n"},
		     {"128", 3, "6552\n"}};
	for (const auto &c : sizes) {
		EXPECT_EQ(f.put("saved_cmdlines_size", c.value), c.result);
		EXPECT_STREQ(f.cat("saved_cmdlines_size"), c.size);
	}

	fake_tasks tasks;
	ASSERT_TRUE(tasks.t[0] && tasks.t[1] && tasks.t[2]);
	EXPECT_STREQ(name_of(0), "<idle>");
	EXPECT_STREQ(name_of(100), "<...>");
	// Nothing is recorded until a record was committed.
	trace_taskinfo_save[0] = false;
	tracing_record_cmdline(tasks.t[0]);
	EXPECT_STREQ(name_of(100), "<...>");
	trace_taskinfo_save[0] = true;
	tracing_record_cmdline(tasks.t[0]);
	EXPECT_STREQ(name_of(100), "first");
	EXPECT_FALSE(trace_taskinfo_save[0]);
	EXPECT_TRUE(strstr(f.cat("saved_cmdlines"), "100 first\n") != nullptr);
	// A pid 32768 further takes the slot; the first pid is forgotten.
	trace_taskinfo_save[0] = true;
	tracing_record_cmdline(tasks.t[1]);
	EXPECT_STREQ(name_of(100 + 32768), "far");
	EXPECT_STREQ(name_of(100), "<...>");
	trace_taskinfo_save[0] = true;
	tracing_record_cmdline(tasks.t[2]);
	EXPECT_STREQ(name_of(101), "a-rather-long-n");
	// A resize forgets every name.
	EXPECT_EQ(f.put("saved_cmdlines_size", "128"), 3);
	EXPECT_STREQ(name_of(101), "<...>");
	EXPECT_STREQ(f.cat("saved_cmdlines"), "");
	if (!tgid_map)
		EXPECT_STREQ(f.cat("saved_tgids"), "");
}

OVTEST(trace_ctl, switches_record_what_is_asked)
{
	trace_files f("ovt-sw2");
	ASSERT_TRUE(f.i.tr != nullptr);
	fake_tasks tasks;
	ASSERT_TRUE(tasks.t[0] && tasks.t[2]);
	ASSERT_EQ(trace_alloc_tgid_map(), 0);
	int cmd_refs = sched_cmdline_ref, tgid_refs = sched_tgid_ref;
	// Only thread groups asked for: the names stay unknown.
	tracing_start_tgid_record();
	trace_taskinfo_save[0] = true;
	__traceiter_sched_switch(false, tasks.t[0], tasks.t[2]);
	if (!cmd_refs) {
		EXPECT_STREQ(name_of(100), "<...>");
	}
	EXPECT_EQ(trace_find_tgid(100), 99);
	EXPECT_EQ(trace_find_tgid(101), 101);
	// Names too; a second request attaches nothing more.
	tracing_start_cmdline_record();
	tracing_start_cmdline_record();
	trace_taskinfo_save[0] = true;
	__traceiter_sched_switch(false, tasks.t[0], tasks.t[2]);
	EXPECT_STREQ(name_of(100), "first");
	EXPECT_STREQ(name_of(101), "a-rather-long-n");
	tracing_stop_cmdline_record();
	tracing_stop_cmdline_record();
	tracing_stop_tgid_record();
	EXPECT_EQ(sched_cmdline_ref, cmd_refs);
	EXPECT_EQ(sched_tgid_ref, tgid_refs);
	if (!cmd_refs && !tgid_refs)
		EXPECT_FALSE(__tracepoint_sched_switch.funcs);
	tgid_map[100] = tgid_map[101] = 0;
}

// A wake-up records the task that wakes, not the one woken; the probes
// are attached together or not at all.
OVTEST(trace_ctl, wakeups_record_the_waker_and_the_probes_go_together)
{
	trace_files f("ovt-wake");
	ASSERT_TRUE(f.i.tr != nullptr);
	fake_tasks tasks;
	ASSERT_TRUE(tasks.t[2]);
	if (sched_cmdline_ref || sched_tgid_ref) {
		ovtest_printf("names asked for elsewhere: %d, %d\n", sched_cmdline_ref, sched_tgid_ref);
		return;
	}
	tracing_start_cmdline_record();
	EXPECT_TRUE(__tracepoint_sched_wakeup.funcs && __tracepoint_sched_wakeup_new.funcs &&
		    __tracepoint_sched_switch.funcs);
	static int waker;
	auto wakes = [](struct task_struct *woken) {
		return child_fixture::in_child([woken] {
			waker = current->pid;
			set_task_comm(current, "ovt-waker");
			trace_taskinfo_save[0] = true;
			__traceiter_sched_wakeup(woken);
		});
	};
	// A pid no other case records.
	tasks.t[2]->pid = 2345;
	wakes(tasks.t[2]);
	EXPECT_STREQ(name_of(waker), "ovt-waker");
	EXPECT_STREQ(name_of(2345), "<...>");
	tracing_stop_cmdline_record();
	EXPECT_FALSE(__tracepoint_sched_wakeup.funcs || __tracepoint_sched_wakeup_new.funcs ||
		     __tracepoint_sched_switch.funcs);

	// The second attachment fails: the first is taken back, the third
	// never made; the count stays, and its stop detaches nothing more.
	static const struct {
		unsigned skip;
		const char *line;
	} failures[] = {
		{0, "wakeup trace: Couldn't activate tracepoint probe to kernel_sched_wakeup\n"},
		{1, "wakeup trace: Couldn't activate tracepoint probe to kernel_sched_wakeup_new\n"},
		{2, "sched trace: Couldn't activate tracepoint probe to kernel_sched_switch\n"},
	};
	for (const auto &c : failures) {
		t->context = c.line;
		ovtest_capture_start();
		stub_slab_fail_from(c.skip, 1);
		tracing_start_tgid_record();
		stub_slab_fail_next(0);
		ovtest_capture_stop();
		EXPECT_LOGGED(c.line);
		EXPECT_EQ(sched_tgid_ref, 1);
		EXPECT_FALSE(__tracepoint_sched_wakeup.funcs || __tracepoint_sched_wakeup_new.funcs ||
			     __tracepoint_sched_switch.funcs);
		tracing_stop_tgid_record();
		EXPECT_EQ(sched_tgid_ref, 0);
	}
}

OVTEST(trace_ctl, an_oops_dumps_the_global_buffer_once_asked)
{
	trace_files f("ovt-dump");
	ASSERT_TRUE(f.i.tr != nullptr);
	global_tracing_on on;
	ASSERT_TRUE(trace_create_file("global_marker", 0220, f.dir, &global_trace, &tracing_mark_fops) != nullptr);
	struct trace_buffer *b = global_trace.array_buffer.buffer;
	ASSERT_TRUE(b != nullptr);
	tracing_reset_online_cpus(&global_trace.array_buffer);
	ASSERT_EQ(f.put("global_marker", "kept"), 4);
	enum ftrace_dump_mode mode = ftrace_dump_on_oops;
	// Not asked for: an oops leaves the buffer as it is.
	ftrace_dump_on_oops = DUMP_NONE;
	notify_die(DIE_OOPS, "test oops", nullptr, 0, 0, 0);
	EXPECT_FALSE(ring_buffer_empty(b));
	EXPECT_TRUE(tracer_tracing_is_on(&global_trace));
	// Another event than an oops: nothing either.
	ftrace_dump_on_oops = DUMP_ALL;
	notify_die(DIE_OOPS + 1, "test", nullptr, 0, 0, 0);
	EXPECT_FALSE(ring_buffer_empty(b));
	// Asked for: printed, consumed, and recording stays off.
	notify_die(DIE_OOPS, "test oops", nullptr, 0, 0, 0);
	EXPECT_TRUE(ring_buffer_empty(b));
	EXPECT_FALSE(tracer_tracing_is_on(&global_trace));
	// A dump of nothing still switches recording off.
	tracer_tracing_on(&global_trace);
	ftrace_dump(DUMP_NONE);
	EXPECT_FALSE(tracer_tracing_is_on(&global_trace));
	tracer_tracing_on(&global_trace);
	ftrace_dump_on_oops = mode;

	// A warning stops recording only when asked to.
	int off = __disable_trace_on_warning;
	__disable_trace_on_warning = 0;
	disable_trace_on_warning();
	EXPECT_TRUE(tracer_tracing_is_on(&global_trace));
	__disable_trace_on_warning = 1;
	disable_trace_on_warning();
	EXPECT_FALSE(tracer_tracing_is_on(&global_trace));
	__disable_trace_on_warning = off;
	tracer_tracing_on(&global_trace);
}

namespace {

bool never(struct trace_array *, void *)
{
	return false;
}

} // namespace

OVTEST(trace_ctl, the_snapshot_file)
{
	trace_files f("ovt-snap");
	ASSERT_TRUE(f.i.tr != nullptr);
	ASSERT_EQ(f.put("trace_options", "nocontext-info"), 14);
	EXPECT_EQ(strncmp(f.cat("snapshot"), "#\n# * Snapshot is freed *\n#\n# Snapshot commands:\n", 49), 0);
	EXPECT_TRUE(strstr(f.cat("per_cpu/cpu0/snapshot"), "Invalid for per_cpu snapshot file.") != nullptr);

	ASSERT_EQ(f.put("trace_marker", "frozen"), 6);
	EXPECT_EQ(f.put("snapshot", "1"), 1);
	ASSERT_EQ(f.put("trace_marker", "after"), 5);
	EXPECT_EQ(count_of(f.cat("snapshot"), "tracing_mark_write: frozen\n"), 1);
	EXPECT_EQ(count_of(f.cat("snapshot"), "after"), 0);
	EXPECT_EQ(count_of(f.cat("trace"), "frozen"), 0);
	EXPECT_EQ(count_of(f.cat("trace"), "tracing_mark_write: after\n"), 1);
	EXPECT_EQ(count_of(f.cat("per_cpu/cpu0/trace"), "tracing_mark_write: after\n"), 1);
	// The frozen records' page, raw.
	struct file *raw = f.open("ovt-snap/per_cpu/cpu0/snapshot_raw", O_RDONLY | O_NONBLOCK);
	ASSERT_TRUE(!IS_ERR(raw));
	static char page[PAGE_SIZE];
	EXPECT_EQ(read_some(raw, page, PAGE_SIZE), long(PAGE_SIZE));
	bool found = false;
	for (size_t i = 0; i + 7 <= PAGE_SIZE && !found; i++)
		found = !memcmp(page + i, "frozen\n", 7);
	EXPECT_TRUE(found);
	debugfstest::mount::close(raw);
	EXPECT_EQ(count_of(f.cat("snapshot"), "frozen"), 0);
	ASSERT_EQ(f.put("trace_marker", "frozen"), 6);
	EXPECT_EQ(f.put("snapshot", "1"), 1);

	static const struct {
		const char *file, *value;
		long result;
	} writes[] = {
		{"per_cpu/cpu0/snapshot", "1", -EINVAL},
		{"per_cpu/cpu0/snapshot", "0", -EINVAL},
		{"snapshot", "x", -EINVAL},
		{"per_cpu/cpu0/snapshot", "2", 1},
	};
	for (const auto &c : writes)
		EXPECT_EQ(f.put(c.file, c.value), c.result);
	EXPECT_EQ(strncmp(f.cat("snapshot"), "#\n# * Snapshot is allocated *\n#\n", 32), 0);

	// A conditional snapshot owns the spare buffer.
	ASSERT_EQ(tracing_snapshot_cond_enable(f.i.tr, nullptr, never), 0);
	EXPECT_EQ(f.put("snapshot", "1"), -EBUSY);
	EXPECT_EQ(f.put("snapshot", "0"), -EBUSY);
	EXPECT_EQ(tracing_snapshot_cond_disable(f.i.tr), 0);

	EXPECT_EQ(f.put("snapshot", "0"), 1);
	EXPECT_FALSE(f.i.tr->allocated_snapshot);
	EXPECT_EQ(strncmp(f.cat("snapshot"), "#\n# * Snapshot is freed *\n#\n", 28), 0);
}

OVTEST(trace_ctl, kept_print_formats_are_shared_and_listed_escaped)
{
	trace_files f("ovt-fmt");
	ASSERT_TRUE(f.i.tr != nullptr);
	ASSERT_TRUE(trace_create_file("printk_formats", 0444, f.dir, nullptr, &ftrace_formats_fops) != nullptr);
	// Two modules' tables with the same text, and an empty entry.
	static char text_a[] = "ovt\tformat \"%d\"\n", text_b[] = "ovt\tformat \"%d\"\n";
	const char *first[] = {text_a, nullptr};
	const char *second[] = {text_b};
	trace_printk_hold_formats(first, first + 2);
	trace_printk_hold_formats(second, second + 1);
	ASSERT_TRUE(first[0] != nullptr);
	EXPECT_TRUE(first[0] != text_a);
	EXPECT_TRUE(second[0] == first[0]);
	EXPECT_TRUE(first[1] == nullptr);
	char line[96];
	snprintf(line, sizeof(line), "0x%lx : \"ovt\\tformat \\\"%%d\\\"\\n\"\n",
		 reinterpret_cast<unsigned long>(first[0]));
	EXPECT_EQ(count_of(f.cat("printk_formats"), line), 1);

	// Switched off: the entry points write nothing.
	struct trace_buffer *b = global_trace.array_buffer.buffer;
	tracing_reset_online_cpus(&global_trace.array_buffer);
	trace_printk_control(false);
	EXPECT_EQ(__trace_bprintk(0, first[0], 1), 0);
	EXPECT_EQ(__trace_printk(0, "x %d\n", 1), 0);
	EXPECT_TRUE(ring_buffer_empty(b));
	trace_printk_control(true);
	EXPECT_EQ(__trace_bprintk(0, nullptr), 0);
}

namespace {

// A tracepoint string and a binary print of the image (this test image's
// own): both are in the image's tables.
const char *image_string()
{
	return tracepoint_string("ovt image string\n");
}

const char *image_format()
{
	for (const char **p = __start___trace_bprintk_fmt; p < __stop___trace_bprintk_fmt; p++)
		if (*p && !strcmp(*p, "ovt image print %d\n"))
			return *p;
	return nullptr;
}

noinline int image_print(int v)
{
	return trace_printk("ovt image print %d\n", v);
}

} // namespace

OVTEST(trace_ctl, the_images_formats_are_listed_before_the_kept_ones)
{
	trace_files f("ovt-imgfmt");
	ASSERT_TRUE(f.i.tr != nullptr);
	ASSERT_TRUE(trace_create_file("printk_formats", 0444, f.dir, nullptr, &ftrace_formats_fops) != nullptr);
	static char kept_text[] = "ovt kept after the image\n";
	const char *kept[] = {kept_text};
	trace_printk_hold_formats(kept, kept + 1);
	ASSERT_TRUE(kept[0] != nullptr);
	ASSERT_TRUE(image_format() != nullptr);
	EXPECT_GT(image_print(1), 0);

	const char *text = f.cat("printk_formats");
	char want[3][96];
	snprintf(want[0], sizeof want[0], "0x%lx : \"ovt image print %%d\\n\"\n",
		 reinterpret_cast<unsigned long>(image_format()));
	snprintf(want[1], sizeof want[1], "0x%lx : \"ovt image string\\n\"\n",
		 reinterpret_cast<unsigned long>(image_string()));
	snprintf(want[2], sizeof want[2], "0x%lx : \"ovt kept after the image\\n\"\n",
		 reinterpret_cast<unsigned long>(kept[0]));
	const char *at = text;
	for (const auto &w : want) {
		t->context = w;
		const char *found = strstr(at, w);
		EXPECT_TRUE(found != nullptr);
		if (found)
			at = found + strlen(w);
	}
}

// A tracer is refused without a name, with one of 100 characters or more,
// twice under one name, and while tracefs is locked down; a refused one
// is not listed.
OVTEST(trace_ctl, register_tracer_refusals)
{
	static char long_name[101];
	memset(long_name, 'x', 100);
	static struct tracer nameless = {}, too_long = {.name = long_name}, locked = {.name = "ovt-locked"};
	static bool registered;
	if (!registered)
		registered = register_tracer(&ovt_start_stop) == 0;
	static const struct {
		struct tracer *tracer;
		bool lockdown;
		const char *said;
	} rows[] = {
		{&nameless, false, "Tracer must have a name\n"},
		{&too_long, false, "Tracer has a name longer than 100\n"},
		{&ovt_start_stop, false, "Tracer ovt-start-stop already registered\n"},
		{&locked, true, "Can not register tracer ovt-locked due to lockdown\n"},
	};
	static bool tracefs_locked;
	qfxtest::hook h(QFX_HOOK_INIT(locked_down, [](enum lockdown_reason what) {
		return tracefs_locked && what == LOCKDOWN_TRACEFS ? -EPERM : 0;
	}));
	for (const auto &r : rows) {
		t->context = r.said;
		tracefs_locked = r.lockdown;
		ovtest_capture_start();
		EXPECT_EQ(register_tracer(r.tracer), -1);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.said);
	}
	tracefs_locked = false;
	t->context = nullptr;
	for (struct tracer *tr = trace_types; tr; tr = tr->next)
		EXPECT_TRUE(tr != &locked && tr != &nameless && tr != &too_long);
}
