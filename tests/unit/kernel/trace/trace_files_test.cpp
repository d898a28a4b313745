// The tracing files of an instance: "current_tracer" and the option files,
// the "trace" reader's headers and forms, snapshots and the spare buffer,
// a tracer's own option files and the latency header, on instances whose
// buffers run on a clock the test sets.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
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

// --- the "trace" file ---


OVTEST(trace_files, tracer_and_option_files)
{
	trace_files f("ovt-f");
	ASSERT_TRUE(f.i.tr != nullptr);
	EXPECT_STREQ(f.cat("current_tracer"), "nop\n");
	EXPECT_EQ(f.put("current_tracer", "nop\n"), 4);
	EXPECT_EQ(f.put("current_tracer", "nosuch"), -EINVAL);
	char longname[130];
	memset(longname, 'n', 129);
	longname[129] = 0;
	EXPECT_EQ(f.put("current_tracer", longname), -EINVAL);
	EXPECT_TRUE(strstr(f.cat("available_tracers"), "nop\n") != nullptr);

	EXPECT_EQ(f.put("trace_options", "nooverwrite"), 11);
	EXPECT_STREQ(f.cat("options/overwrite"), "0\n");
	EXPECT_TRUE(strstr(f.cat("trace_options"), "\nnooverwrite\n") != nullptr);
	EXPECT_EQ(f.put("trace_options", "nofoo"), -EINVAL);
	// An option padded to the buffer's last byte is taken; one byte more
	// is refused before anything is parsed.
	char big[66];
	memset(big, ' ', sizeof(big));
	memcpy(big, "overwrite", 9);
	big[63] = 0;
	EXPECT_EQ(f.put("trace_options", big), 63);
	EXPECT_STREQ(f.cat("options/overwrite"), "1\n");
	EXPECT_EQ(f.put("trace_options", "nooverwrite"), 11);
	big[63] = ' ';
	big[64] = 0;
	EXPECT_EQ(f.put("trace_options", big), -EINVAL);
	EXPECT_STREQ(f.cat("options/overwrite"), "0\n");
	EXPECT_EQ(f.put("options/overwrite", "1"), 1);
	EXPECT_TRUE(f.i.tr->trace_flags & TRACE_ITER_OVERWRITE);
	EXPECT_EQ(f.put("options/overwrite", "2"), -EINVAL);
	EXPECT_EQ(f.put("options/overwrite", "x"), -EINVAL);
	// An instance has no file for the top-level options.
	static const char *const top_level[] = {"options/trace_printk", "options/printk-msg-only", "options/record-cmd"};
	for (const char *name : top_level)
		EXPECT_STREQ(f.cat(name), "error -2");
	EXPECT_STREQ(f.cat("options/record-tgid"), "0\n");

	// A held file keeps the instance.
	struct file *held = f.open("ovt-f/trace");
	ASSERT_TRUE(!IS_ERR(held));
	EXPECT_EQ(trace_array_destroy(f.i.tr), -EBUSY);
	debugfstest::mount::close(held);

	// Nothing opens while tracing is disabled.
	tracing_disabled = 1;
	EXPECT_STREQ(f.cat("current_tracer"), "error -19");
	EXPECT_STREQ(f.cat("trace"), "error -19");
	tracing_disabled = 0;
}

OVTEST(trace_files, trace_headers_lines_and_forms)
{
	trace_files f("ovt-h");
	ASSERT_TRUE(f.i.tr != nullptr);
	struct trace_array *tr = f.i.tr;
	EXPECT_STREQ(f.cat("trace"), "# tracer: nop\n"
				     "#\n"
				     "# entries-in-buffer/entries-written: 0/0   #P:1\n"
				     "#\n"
				     "#                                _-----=> irqs-off\n"
				     "#                               / _----=> need-resched\n"
				     "#                              | / _---=> hardirq/softirq\n"
				     "#                              || / _--=> preempt-depth\n"
				     "#                              ||| /     delay\n"
				     "#           TASK-PID     CPU#  ||||   TIMESTAMP  FUNCTION\n"
				     "#              | |         |   ||||      |         |\n");
	tr->trace_flags &= ~TRACE_ITER_IRQ_INFO;
	EXPECT_STREQ(f.cat("trace"), "# tracer: nop\n"
				     "#\n"
				     "# entries-in-buffer/entries-written: 0/0   #P:1\n"
				     "#\n"
				     "#           TASK-PID     CPU#     TIMESTAMP  FUNCTION\n"
				     "#              | |         |         |         |\n");

	auto *fn = static_cast<struct ftrace_entry *>(f.i.write(TRACE_FN, sizeof(struct ftrace_entry), 1500000, 0, 0));
	ASSERT_TRUE(fn != nullptr);
	fn->ent.pid = 0;
	fn->ip = 0x10;
	fn->parent_ip = 0x20;
	tr->trace_flags |= TRACE_ITER_IRQ_INFO;
	const char *line = "          <idle>-0       [000] ....     0.001500: 0x00000010 <-0x00000020\n";
	const char *all = f.cat("trace");
	EXPECT_TRUE(strstr(all, "entries-written: 1/1 ") != nullptr);
	EXPECT_TRUE(strstr(all, line) != nullptr);
	// Reading does not consume.
	EXPECT_TRUE(strstr(f.cat("trace"), line) != nullptr);

	// bin over hex over raw.
	static const struct {
		unsigned flags;
		const char *text;
	} forms[] = {
		{TRACE_ITER_RAW, "0 0 1500000 10 20\n"},
		{TRACE_ITER_RAW | TRACE_ITER_HEX, "00000000 00000000 000000000016e360 00000010 00000020 \n"},
	};
	unsigned saved = tr->trace_flags;
	tr->trace_flags &= ~TRACE_ITER_CONTEXT_INFO;
	for (const auto &form : forms) {
		tr->trace_flags = (saved | form.flags);
		const char *out = f.cat("trace");
		EXPECT_TRUE(strstr(out, form.text) != nullptr);
		if (!strstr(out, form.text))
			ovtest_printf("got: %s\n", out);
	}
	tr->trace_flags = saved | TRACE_ITER_BIN | TRACE_ITER_HEX | TRACE_ITER_RAW;
	const char *bin = f.cat("trace");
	const char *body = strstr(bin, "|\n");
	ASSERT_TRUE(body != nullptr);
	u32 words[6];
	memcpy(words, body + 2, sizeof(words));
	EXPECT_EQ(words[0], 0U);
	EXPECT_EQ(words[1], 0U);
	EXPECT_EQ(words[2], 1500000U);
	EXPECT_EQ(words[4], 0x10U);
	EXPECT_EQ(words[5], 0x20U);
	tr->trace_flags = saved;

	// A line longer than the output sequence is replaced.
	tracing_reset_online_cpus(&tr->array_buffer);
	unsigned len = sizeof(struct print_entry) + 4060;
	auto *pe = static_cast<struct print_entry *>(f.i.write(TRACE_PRINT, len, 2000000));
	ASSERT_TRUE(pe != nullptr);
	memset(pe->buf, 'x', 4059);
	pe->buf[4059] = 0;
	EXPECT_TRUE(strstr(f.cat("trace"), "|\n[LINE TOO BIG]\n") != nullptr);
}

OVTEST(trace_files, a_reader_restarts_only_the_stop_it_made)
{
	trace_files f("ovt-p");
	ASSERT_TRUE(f.i.tr != nullptr);
	struct trace_array *tr = f.i.tr;
	// Stopped by someone else: reading "trace" leaves it stopped.
	tracing_stop_tr(tr);
	f.cat("trace");
	EXPECT_EQ(tr->stop_count, 1);
	tracing_start_tr(tr);
	EXPECT_EQ(tr->stop_count, 0);
	// With "pause-on-trace" (the default) the reader stops it while
	// open, and only then.
	struct file *held = f.open("ovt-p/trace");
	ASSERT_TRUE(!IS_ERR(held));
	EXPECT_EQ(tr->stop_count, 1);
	EXPECT_TRUE(f.i.write(TRACE_FN, sizeof(struct ftrace_entry), 9000) == nullptr);
	debugfstest::mount::close(held);
	EXPECT_EQ(tr->stop_count, 0);
	EXPECT_TRUE(f.i.write(TRACE_FN, sizeof(struct ftrace_entry), 9100) != nullptr);
	ASSERT_EQ(f.put("trace_options", "nopause-on-trace"), 16);
	held = f.open("ovt-p/trace");
	ASSERT_TRUE(!IS_ERR(held));
	EXPECT_EQ(tr->stop_count, 0);
	debugfstest::mount::close(held);
}

// --- snapshots ---

namespace {

struct cond_probe {
	int calls;
	bool swap;
};

bool cond_update(struct trace_array *, void *data)
{
	auto *p = static_cast<struct cond_probe *>(data);
	p->calls++;
	return p->swap;
}

void snapshot_of(struct trace_array *tr, void *cond = nullptr)
{
	tracing_snapshot_instance_cond(tr, cond);
}

} // namespace

OVTEST(trace_snapshot, swap_keeps_the_records_and_the_capture)
{
	inst i("ovt-snap");
	ASSERT_TRUE(i.tr != nullptr);
	global_tracing_on on;
	struct trace_array *tr = i.tr;
	// The spare buffer stays at its minimum until a snapshot is wanted.
	EXPECT_FALSE(tr->allocated_snapshot);
	// Two pages of data.
	EXPECT_EQ(ring_buffer_size(tr->max_buffer.buffer, 0), 2 * 4084UL);
	ASSERT_EQ(tracing_alloc_snapshot_instance(tr), 0);
	EXPECT_EQ(ring_buffer_size(tr->max_buffer.buffer, 0), ring_buffer_size(tr->array_buffer.buffer, 0));

	ASSERT_TRUE(i.write(TRACE_FN, sizeof(struct ftrace_entry), 2000) != nullptr);
	struct trace_buffer *main = tr->array_buffer.buffer, *spare = tr->max_buffer.buffer;
	tr->max_latency = 5000;
	tr->array_buffer.data[0].critical_start = 0x10;
	tr->array_buffer.data[0].critical_end = 0x20;
	snapshot_of(tr);
	EXPECT_TRUE(tr->array_buffer.buffer == spare);
	EXPECT_TRUE(tr->max_buffer.buffer == main);
	EXPECT_EQ(ring_buffer_entries(tr->max_buffer.buffer), 1UL);
	EXPECT_EQ(ring_buffer_entries(tr->array_buffer.buffer), 0UL);
	struct trace_array_cpu *cap = &tr->max_buffer.data[0];
	EXPECT_EQ(cap->saved_latency, 5000UL);
	EXPECT_EQ(cap->critical_start, 0x10UL);
	EXPECT_EQ(cap->critical_end, 0x20UL);
	EXPECT_EQ(cap->pid, current->pid);
	EXPECT_STREQ(cap->comm, current->comm);
	// Recording goes on into the former spare buffer.
	ring_buffer_set_clock(tr->array_buffer.buffer, fake_clock);
	EXPECT_TRUE(i.write(TRACE_FN, sizeof(struct ftrace_entry), 3000) != nullptr);
	EXPECT_EQ(ring_buffer_entries(tr->array_buffer.buffer), 1UL);

	// A stopped array swaps nothing; a conditional snapshot decides.
	tracing_stop_tr(tr);
	snapshot_of(tr);
	EXPECT_TRUE(tr->max_buffer.buffer == main);
	tracing_start_tr(tr);
	struct cond_probe probe = {0, false};
	ASSERT_EQ(tracing_snapshot_cond_enable(tr, &probe, cond_update), 0);
	EXPECT_EQ(tracing_snapshot_cond_enable(tr, &probe, cond_update), -EBUSY);
	EXPECT_TRUE(tracing_cond_snapshot_data(tr) == &probe);
	snapshot_of(tr, &probe);
	EXPECT_EQ(probe.calls, 1);
	EXPECT_TRUE(tr->max_buffer.buffer == main);
	probe.swap = true;
	snapshot_of(tr, &probe);
	EXPECT_TRUE(tr->max_buffer.buffer == spare);
	EXPECT_EQ(tracing_snapshot_cond_disable(tr), 0);
	EXPECT_EQ(tracing_snapshot_cond_disable(tr), -EINVAL);
	EXPECT_TRUE(tracing_cond_snapshot_data(tr) == nullptr);

	// Freed: back to the minimum, and a snapshot then stops the global array.
	free_snapshot(tr);
	EXPECT_FALSE(tr->allocated_snapshot);
	EXPECT_EQ(ring_buffer_size(tr->max_buffer.buffer, 0), 2 * 4084UL);
	unsigned long before = ring_buffer_entries(global_trace.array_buffer.buffer);
	snapshot_of(tr);
	EXPECT_TRUE(tr->max_buffer.buffer == spare);
	EXPECT_FALSE(tracer_tracing_is_on(&global_trace));
	EXPECT_EQ(ring_buffer_entries(global_trace.array_buffer.buffer), before + 2);
	tracer_tracing_on(&global_trace);
	tracing_reset_online_cpus(&global_trace.array_buffer);
}

namespace {

struct tracer ovt_latency = {.name = "ovt-latency", .allow_instances = true, .use_max_tr = true};

} // namespace

OVTEST(trace_snapshot, a_tracer_that_needs_the_spare_buffer)
{
	tracing_ready();
	if (!ovt_latency.flags)
		ASSERT_EQ(register_tracer(&ovt_latency), 0);
	inst i("ovt-lat");
	ASSERT_TRUE(i.tr != nullptr);
	struct trace_array *tr = i.tr;
	struct cond_probe probe = {0, true};
	ASSERT_EQ(tracing_snapshot_cond_enable(tr, &probe, cond_update), 0);
	EXPECT_EQ(tracing_set_tracer(tr, "ovt-latency"), -EBUSY);
	EXPECT_EQ(tracing_snapshot_cond_disable(tr), 0);
	free_snapshot(tr);
	ASSERT_EQ(tracing_set_tracer(tr, "ovt-latency"), 0);
	EXPECT_TRUE(tr->allocated_snapshot);
	EXPECT_EQ(tracing_snapshot_cond_enable(tr, &probe, cond_update), -EBUSY);
	// A snapshot would take the capture the tracer keeps: refused.
	struct trace_buffer *spare = tr->max_buffer.buffer;
	snapshot_of(tr);
	EXPECT_TRUE(tr->max_buffer.buffer == spare);
	ASSERT_EQ(tracing_set_tracer(tr, "nop"), 0);
	EXPECT_FALSE(tr->allocated_snapshot);
	tracing_reset_online_cpus(&global_trace.array_buffer);
}

// --- a tracer's own options, the latency header ---

namespace {

struct tracer_opt ovt_opts[] = {{"ovt-keep", 1}, {"ovt-fixed", 2}, {nullptr, 0}};
struct tracer_flags ovt_flags = {0, ovt_opts, nullptr};

// Refuses any change of "ovt-fixed".
int ovt_set_flag(struct trace_array *, u32, u32 bit, int)
{
	return bit == 2 ? -EINVAL : 0;
}

struct tracer ovt_optioned = {
	.name = "ovt-optioned",
	.print_header = trace_latency_header,
	.set_flag = ovt_set_flag,
	.flags = &ovt_flags,
	.allow_instances = true,
};

} // namespace

OVTEST(trace_files, a_tracers_option_files)
{
	tracing_ready();
	if (!ovt_flags.trace)
		ASSERT_EQ(register_tracer(&ovt_optioned), 0);
	bool updated = tracer_options_updated;
	tracer_options_updated = true;
	{
		trace_files f("ovt-to");
		ASSERT_TRUE(f.i.tr != nullptr);
		mutex_lock(&trace_types_lock);
		__update_tracer_options(f.i.tr);
		mutex_unlock(&trace_types_lock);
		EXPECT_STREQ(f.cat("options/ovt-keep"), "0\n");
		EXPECT_EQ(f.put("options/ovt-keep", "1"), 1);
		EXPECT_EQ(ovt_flags.val, 1U);
		EXPECT_STREQ(f.cat("options/ovt-keep"), "1\n");
		// Writing the value it has asks nobody.
		EXPECT_EQ(f.put("options/ovt-fixed", "0"), 1);
		EXPECT_EQ(f.put("options/ovt-fixed", "1"), -EINVAL);
		EXPECT_EQ(f.put("options/ovt-keep", "2"), -EINVAL);
		EXPECT_EQ(f.put("options/ovt-keep", "0"), 1);
		EXPECT_EQ(ovt_flags.val, 0U);
		int made = f.i.tr->nr_topts;
		// Made once per array and tracer.
		mutex_lock(&trace_types_lock);
		__update_tracer_options(f.i.tr);
		mutex_unlock(&trace_types_lock);
		EXPECT_EQ(f.i.tr->nr_topts, made);
	}
	tracer_options_updated = updated;
}

OVTEST(trace_files, the_latency_header)
{
	tracing_ready();
	if (!ovt_flags.trace)
		ASSERT_EQ(register_tracer(&ovt_optioned), 0);
	trace_files f("ovt-lh");
	ASSERT_TRUE(f.i.tr != nullptr);
	struct trace_array *tr = f.i.tr;
	ASSERT_EQ(f.put("trace_options", "latency-format"), 14);
	// Nothing above the column header while the buffer is empty.
	EXPECT_STREQ(f.cat("trace"), "# tracer: nop\n#\n");

	ASSERT_TRUE(f.i.write(TRACE_FN, sizeof(struct ftrace_entry), 2000) != nullptr);
	struct trace_array_cpu *d = &tr->array_buffer.data[0];
	d->saved_latency = 12999;
	strscpy(d->comm, "a-task-with-a-long-name", sizeof(d->comm));
	d->pid = 7;
	d->nice = -5;
	d->policy = 1;
	d->rt_priority = 50;
	char head[512];
	snprintf(head, sizeof(head),
		 "# tracer: nop\n#\n"
		 "# nop latency trace v1.1.5 on %s\n"
		 "# --------------------------------------------------------------------\n"
		 "# latency: 12 us, #1/1, CPU#0 | (M:desktop VP:0, KP:0, SP:0 HP:0)\n"
		 "#    -----------------\n"
		 "#    | task: a-task-with-a-l-7 (uid:0 nice:-5 policy:1 rt_prio:50)\n"
		 "#    -----------------\n"
		 "#\n"
		 "#                    _------=> CPU#            \n",
		 init_utsname()->release);
	EXPECT_EQ(strncmp(f.cat("trace"), head, strlen(head)), 0);
	if (strncmp(f.text(), head, strlen(head)))
		ovtest_printf("got: %s\n", f.text());

	// A captured critical section; "verbose" drops the legend.
	d->critical_start = 0x10;
	d->critical_end = 0x20;
	ASSERT_EQ(f.put("trace_options", "verbose"), 7);
	const char *crit = "#    -----------------\n"
			   "#  => started at: 0x00000010\n"
			   "#  => ended at:   0x00000020\n"
			   "#\n"
			   "#\n";
	const char *out = f.cat("trace");
	EXPECT_TRUE(strstr(out, crit) != nullptr);
	EXPECT_TRUE(strstr(out, "_------=> CPU#") == nullptr);

	// A tracer's own header: the latency one, without latency-format.
	ASSERT_EQ(f.put("trace_options", "nolatency-format"), 16);
	ASSERT_EQ(f.put("trace_options", "noverbose"), 9);
	ASSERT_EQ(tracing_set_tracer(tr, "ovt-optioned"), 0);
	ASSERT_TRUE(f.i.write(TRACE_FN, sizeof(struct ftrace_entry), 3000) != nullptr);
	out = f.cat("trace");
	EXPECT_TRUE(strstr(out, "# tracer: ovt-optioned\n#\n#                    _------=> CPU#") != nullptr);
	ASSERT_EQ(tracing_set_tracer(tr, "nop"), 0);
}
// clang-format on
