// Trace arrays, record writing, the tracer registry with its options, the
// core records' text and the "trace" reader, on instances whose buffers
// run on a clock the test sets.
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

namespace {

// The rendered text of one record through its output type (the reader
// is two pages of text: never on the stack).
struct render {
	struct trace_reader *r;
	struct array_buffer ab = {};
	explicit render(struct trace_array *tr)
	    : r(static_cast<struct trace_reader *>(kzalloc(sizeof(struct trace_reader), GFP_KERNEL)))
	{
		r->iter.tr = tr;
		r->array_buffer = &ab;
		r->iter.iter_flags = TRACE_FILE_TIME_IN_NS;
	}
	~render() { kfree(r); }
	render(const render &) = delete;
	render &operator=(const render &) = delete;
	const char *text(struct trace_entry *ent, int size, int flags = TRACE_ITER_PRINT_PARENT)
	{
		trace_seq_init(&r->iter.seq);
		r->iter.ent = ent;
		r->iter.ent_size = size;
		struct trace_event *e = ftrace_find_event(ent->type);
		if (!e)
			return "(no event)";
		e->funcs->trace(&r->iter, flags, e);
		trace_seq_putc(&r->iter.seq, 0);
		return r->iter.seq.buffer;
	}
};

} // namespace

// --- arrays and instances ---

OVTEST(trace_array, instances_by_name_and_their_refusals)
{
	tracing_ready();
	global_trace.trace_flags |= TRACE_ITER_EVENT_FORK | TRACE_ITER_FUNC_FORK;
	ASSERT_EQ(instance_mkdir("ovt-a"), 0);
	global_trace.trace_flags &= ~(TRACE_ITER_EVENT_FORK | TRACE_ITER_FUNC_FORK);
	EXPECT_EQ(instance_mkdir("ovt-a"), -EEXIST);
	EXPECT_EQ(instance_rmdir("ovt-none"), -ENODEV);

	struct trace_array *tr = trace_array_find_get("ovt-a");
	ASSERT_TRUE(tr != nullptr);
	// Inherited options but the two follow-fork ones, the first clock and
	// the nop tracer.
	EXPECT_EQ(tr->trace_flags, TRACE_DEFAULT_FLAGS);
	EXPECT_EQ(tr->clock_id, 0);
	EXPECT_STREQ(tr->current_trace->name, "nop");
	EXPECT_EQ(tr->ref, 2);
	// A reference held (an open file) keeps it.
	EXPECT_EQ(instance_rmdir("ovt-a"), -EBUSY);
	EXPECT_TRUE(trace_array_find_get("ovt-a") == tr);
	trace_array_put(tr);
	trace_array_put(tr);
	EXPECT_EQ(instance_rmdir("ovt-a"), 0);
	EXPECT_EQ(trace_array_get(tr), -ENODEV);
	EXPECT_EQ(trace_array_destroy(nullptr), -EINVAL);

	// By name: one reference for the caller beyond the list's.
	struct trace_array *k = trace_array_get_by_name("ovt-k");
	ASSERT_TRUE(k != nullptr);
	EXPECT_EQ(k->ref, 2);
	EXPECT_EQ(trace_array_destroy(k), -EBUSY);
	trace_array_put(k);
	EXPECT_EQ(trace_array_destroy(k), 0);
	EXPECT_EQ(trace_array_destroy(k), -ENODEV);
}

OVTEST(trace_array, stop_start_on_off_and_sizes)
{
	inst i("ovt-s");
	ASSERT_TRUE(i.tr != nullptr);
	struct trace_array *tr = i.tr;

	ovtest_capture_start();
	tracing_start_tr(tr);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(tr->stop_count, 0);

	tracing_stop_tr(tr);
	tracing_stop_tr(tr);
	EXPECT_TRUE(i.write(TRACE_FN, sizeof(struct ftrace_entry), 2000) == nullptr);
	tracing_start_tr(tr);
	EXPECT_TRUE(i.write(TRACE_FN, sizeof(struct ftrace_entry), 2000) == nullptr);
	tracing_start_tr(tr);
	EXPECT_TRUE(i.write(TRACE_FN, sizeof(struct ftrace_entry), 2000) != nullptr);

	tracer_tracing_off(tr);
	EXPECT_FALSE(tracer_tracing_is_on(tr));
	EXPECT_TRUE(i.write(TRACE_FN, sizeof(struct ftrace_entry), 3000) == nullptr);
	tracer_tracing_on(tr);
	EXPECT_TRUE(tracer_tracing_is_on(tr));
	EXPECT_EQ(trace_total_entries(tr), 1UL);

	EXPECT_EQ(tracing_resize_ring_buffer(tr, 8192, NR_CPUS), -EINVAL);
	EXPECT_EQ(tracing_resize_ring_buffer(tr, 8192, -2), -EINVAL);
	EXPECT_EQ(tracing_resize_ring_buffer(tr, 8192, -1), 0);
	EXPECT_EQ(tr->array_buffer.data[0].entries, ring_buffer_size(tr->array_buffer.buffer, 0));
	EXPECT_EQ(tr->stop_count, 0);

	EXPECT_EQ(tracing_set_clock(tr, "nosuch"), -EINVAL);
	EXPECT_EQ(tracing_set_clock(tr, "counter"), 0);
	EXPECT_EQ(tr->clock_id, 2);
	EXPECT_EQ(trace_total_entries(tr), 0UL);

	ovtest_capture_start();
	EXPECT_EQ(tracing_set_time_stamp_abs(tr, false), -EINVAL);
	ovtest_capture_stop();
	EXPECT_EQ(tracing_set_time_stamp_abs(tr, true), 0);
	EXPECT_TRUE(ring_buffer_time_stamp_abs(tr->array_buffer.buffer));
	EXPECT_EQ(tracing_set_time_stamp_abs(tr, true), 0);
	EXPECT_EQ(tracing_set_time_stamp_abs(tr, false), 0);
	EXPECT_TRUE(ring_buffer_time_stamp_abs(tr->array_buffer.buffer));
	EXPECT_EQ(tracing_set_time_stamp_abs(tr, false), 0);
	EXPECT_FALSE(ring_buffer_time_stamp_abs(tr->array_buffer.buffer));
}

// --- writing ---

OVTEST(trace_write, context_flags_of_each_context)
{
	static const struct {
		unsigned long irqflags;
		unsigned long pc;
		unsigned flags;
	} cases[] = {
		{0, 0, 0},
		{PSR_I_BIT, 0, TRACE_FLAG_IRQS_OFF},
		{0, HARDIRQ_OFFSET, TRACE_FLAG_HARDIRQ},
		{0, SOFTIRQ_OFFSET, TRACE_FLAG_SOFTIRQ},
		// Bottom halves merely disabled are no softirq.
		{0, SOFTIRQ_DISABLE_OFFSET, 0},
		{0, NMI_OFFSET, TRACE_FLAG_NMI},
		{PSR_I_BIT, HARDIRQ_OFFSET | SOFTIRQ_OFFSET, TRACE_FLAG_IRQS_OFF | TRACE_FLAG_HARDIRQ | TRACE_FLAG_SOFTIRQ},
	};
	for (const auto &c : cases)
		EXPECT_EQ(tracing_gen_ctx_flags(c.irqflags, c.pc), c.flags);

	inst i("ovt-w");
	ASSERT_TRUE(i.tr != nullptr);
	auto *e = static_cast<struct trace_entry *>(i.write(TRACE_FN, sizeof(struct ftrace_entry), 5000, PSR_I_BIT, 0x10203));
	ASSERT_TRUE(e != nullptr);
	EXPECT_EQ(e->type, TRACE_FN);
	EXPECT_EQ(e->preempt_count, 3);
	EXPECT_EQ(e->flags, TRACE_FLAG_IRQS_OFF | TRACE_FLAG_HARDIRQ);
	EXPECT_EQ(e->pid, current->pid);
}

OVTEST(trace_write, function_records_and_messages)
{
	inst i("ovt-m");
	ASSERT_TRUE(i.tr != nullptr);
	trace_function(i.tr, 0x1234, 0x5678, 0, 0);
	u64 ts;
	unsigned long lost;
	struct ring_buffer_event *ev = ring_buffer_consume(i.tr->array_buffer.buffer, 0, &ts, &lost);
	ASSERT_TRUE(ev != nullptr);
	auto *fn = static_cast<struct ftrace_entry *>(ring_buffer_event_data(ev));
	EXPECT_EQ(fn->ent.type, TRACE_FN);
	EXPECT_EQ(fn->ip, 0x1234UL);
	EXPECT_EQ(fn->parent_ip, 0x5678UL);

	// Instances take prints only after their scratch buffers exist; the
	// global array never through this call.
	EXPECT_EQ(trace_array_printk(nullptr, 0, "x"), -ENOENT);
	EXPECT_EQ(trace_array_init_printk(&global_trace), -EINVAL);
	ASSERT_EQ(trace_array_init_printk(i.tr), 0);
	unsigned long before = trace_total_entries(&global_trace);
	EXPECT_EQ(trace_array_printk(&global_trace, 0, "x%d", 1), 0);
	EXPECT_EQ(trace_total_entries(&global_trace), before);
	EXPECT_EQ(trace_array_printk(i.tr, 0x42, "n=%d", 17), 4);
	ev = ring_buffer_consume(i.tr->array_buffer.buffer, 0, &ts, &lost);
	ASSERT_TRUE(ev != nullptr);
	auto *pe = static_cast<struct print_entry *>(ring_buffer_event_data(ev));
	EXPECT_EQ(pe->ent.type, TRACE_PRINT);
	EXPECT_STREQ(pe->buf, "n=17");
	i.tr->trace_flags &= ~TRACE_ITER_PRINTK;
	EXPECT_EQ(trace_array_printk(i.tr, 0x42, "off"), 0);
}

OVTEST(trace_write, puts_ends_in_exactly_one_newline)
{
	tracing_ready();
	global_tracing_on on;
	static const struct {
		const char *in;
		const char *stored;
	} cases[] = {{"abc", "abc\n"}, {"abc\n", "abc\n"}, {"", "\n"}, {"a\n\n", "a\n\n"}};
	struct trace_buffer *b = global_trace.array_buffer.buffer;
	for (const auto &c : cases) {
		tracing_reset_online_cpus(&global_trace.array_buffer);
		int n = int(strlen(c.in));
		EXPECT_EQ(__trace_puts(0x10, c.in, n), n);
		u64 ts;
		struct ring_buffer_event *ev = ring_buffer_consume(b, 0, &ts, nullptr);
		ASSERT_TRUE(ev != nullptr);
		EXPECT_STREQ(static_cast<struct print_entry *>(ring_buffer_event_data(ev))->buf, c.stored);
	}
	global_trace.trace_flags &= ~TRACE_ITER_PRINTK;
	EXPECT_EQ(__trace_puts(0x10, "x", 1), 0);
	global_trace.trace_flags |= TRACE_ITER_PRINTK;
	tracing_reset_online_cpus(&global_trace.array_buffer);
}

// --- registry and options ---

namespace {

int calls_init, calls_reset;

int count_init(struct trace_array *)
{
	calls_init++;
	return 0;
}

void count_reset(struct trace_array *)
{
	calls_reset++;
}

struct tracer ovt_global_only = {.name = "ovt-global-only", .init = count_init, .reset = count_reset};
struct tracer ovt_anywhere = {.name = "ovt-anywhere", .init = count_init, .reset = count_reset, .allow_instances = true};

} // namespace

OVTEST(trace_registry, register_switch_and_their_refusals)
{
	tracing_ready();
	char longname[102];
	memset(longname, 'a', 101);
	longname[101] = 0;
	struct tracer too_long = {.name = longname};
	struct tracer unnamed = {};
	EXPECT_EQ(register_tracer(&too_long), -1);
	EXPECT_EQ(register_tracer(&unnamed), -1);
	if (!ovt_global_only.flags) {
		ASSERT_EQ(register_tracer(&ovt_global_only), 0);
		ASSERT_EQ(register_tracer(&ovt_anywhere), 0);
	}
	struct tracer again = {.name = "ovt-anywhere"};
	EXPECT_EQ(register_tracer(&again), -1);
	EXPECT_TRUE(trace_types == &ovt_anywhere);

	inst i("ovt-r");
	ASSERT_TRUE(i.tr != nullptr);
	EXPECT_EQ(tracing_set_tracer(i.tr, "nosuch"), -EINVAL);
	EXPECT_EQ(tracing_set_tracer(i.tr, longname), -EINVAL);
	EXPECT_EQ(tracing_set_tracer(i.tr, "ovt-global-only"), -EINVAL);
	calls_init = calls_reset = 0;
	ASSERT_EQ(tracing_set_tracer(i.tr, "ovt-anywhere"), 0);
	EXPECT_EQ(calls_init, 1);
	EXPECT_EQ(ovt_anywhere.enabled, 1);
	// The same tracer again changes nothing.
	EXPECT_EQ(tracing_set_tracer(i.tr, "ovt-anywhere"), 0);
	EXPECT_EQ(calls_init, 1);
	EXPECT_EQ(calls_reset, 0);
	// A consuming reader open keeps the tracer.
	i.tr->trace_ref = 1;
	EXPECT_EQ(tracing_set_tracer(i.tr, "nop"), -EBUSY);
	i.tr->trace_ref = 0;
	EXPECT_EQ(tracing_set_tracer(i.tr, "nop"), 0);
	EXPECT_EQ(calls_reset, 1);
	EXPECT_EQ(ovt_anywhere.enabled, 0);
}

OVTEST(trace_registry, options_by_name)
{
	inst i("ovt-o");
	ASSERT_TRUE(i.tr != nullptr);
	struct trace_array *tr = i.tr;
	static const struct {
		const char *text;
		int ret;
		unsigned bit;
		bool set;
	} cases[] = {
		{"nooverwrite", 0, TRACE_ITER_OVERWRITE, false},
		{"overwrite\n", 0, TRACE_ITER_OVERWRITE, true},
		{"  raw ", 0, TRACE_ITER_RAW, true},
		{"noraw", 0, TRACE_ITER_RAW, false},
		{"nofoo", -EINVAL, 0, false},
		{"no", -EINVAL, 0, false},
		{"trace_printk", 0, TRACE_ITER_PRINTK, true},
	};
	for (const auto &c : cases) {
		char buf[32];
		strscpy(buf, c.text, sizeof(buf));
		EXPECT_EQ(trace_set_options(tr, buf), c.ret);
		if (c.bit)
			EXPECT_EQ(!!(tr->trace_flags & c.bit), c.set);
	}
	// "nooverwrite" switches both ring buffers.
	char no[] = "nooverwrite";
	ASSERT_EQ(trace_set_options(tr, no), 0);
	EXPECT_FALSE(tr->array_buffer.buffer->flags & RB_FL_OVERWRITE);
	EXPECT_FALSE(tr->max_buffer.buffer->flags & RB_FL_OVERWRITE);
	// A blank trimming replaced is put back for a caller splitting a list.
	char list[] = "noraw ";
	EXPECT_EQ(trace_set_options(tr, list), 0);
	EXPECT_STREQ(list, "noraw ");
}

// --- core records' text ---

OVTEST(trace_output, core_records_as_text)
{
	tracing_ready();
	inst i("ovt-t");
	ASSERT_TRUE(i.tr != nullptr);
	render r(i.tr);

	struct ftrace_entry fn = {{TRACE_FN, 0, 0, 1}, 0, 0};
	EXPECT_STREQ(r.text(&fn.ent, sizeof(fn)), "0\n");
	fn.ip = 0x10;
	EXPECT_STREQ(r.text(&fn.ent, sizeof(fn)), "0x00000010\n");
	EXPECT_STREQ(r.text(&fn.ent, sizeof(fn), TRACE_ITER_SYM_ADDR), "0x00000010 <00000010>\n");
	fn.parent_ip = 0x20;
	EXPECT_STREQ(r.text(&fn.ent, sizeof(fn)), "0x00000010 <-0x00000020\n");
	EXPECT_STREQ(r.text(&fn.ent, sizeof(fn), 0), "0x00000010\n");

	struct ctx_switch_entry ctx = {{TRACE_CTX, 0, 0, 1}, 1, 0, 0, 120, 1, 120, 0};
	EXPECT_STREQ(r.text(&ctx.ent, sizeof(ctx)), "       1:120:S ==> [000]       0:120:R <idle>\n");
	ctx.ent.type = TRACE_WAKE;
	EXPECT_STREQ(r.text(&ctx.ent, sizeof(ctx)), "       1:120:S   + [000]       0:120:R <idle>\n");

	// A stack ends at the record's end or the first all-ones address.
	struct stack_entry st = {{TRACE_STACK, 0, 0, 1}, 3, {0x10, 0x20, ~0UL, 0x40}};
	EXPECT_STREQ(r.text(&st.ent, int(__builtin_offsetof(struct stack_entry, caller) + 4 * sizeof(long))),
		     "<stack trace>\n => 0x00000010\n => 0x00000020\n");
	EXPECT_STREQ(r.text(&st.ent, int(__builtin_offsetof(struct stack_entry, caller) + sizeof(long))),
		     "<stack trace>\n => 0x00000010\n");

	struct userstack_entry us = {{TRACE_USER_STACK, 0, 0, 1}, 1, {}};
	EXPECT_STREQ(r.text(&us.ent, sizeof(us)), "<user stack trace>\n");

	alignas(4) char raw[sizeof(struct raw_data_entry) + 3];
	auto *rd = reinterpret_cast<struct raw_data_entry *>(raw);
	*rd = {{TRACE_RAW_DATA, 0, 0, 1}, 5};
	memcpy(rd->buf, "\x01\xab\x00", 3);
	EXPECT_STREQ(r.text(&rd->ent, sizeof(raw)), "# 5 buf: 01 ab 00\n");

	struct hwlat_entry hw = {};
	hw.ent.type = TRACE_HWLAT;
	hw.seqnum = 7;
	hw.duration = 12;
	hw.outer_duration = 3;
	hw.timestamp.tv_sec = 2;
	hw.timestamp.tv_nsec = 5;
	hw.count = 1;
	EXPECT_STREQ(r.text(&hw.ent, sizeof(hw)), "#7     inner/outer(us):   12/3     ts:2.000000005 count:1\n");
	hw.nmi_count = 2;
	EXPECT_STREQ(r.text(&hw.ent, sizeof(hw)),
		     "#7     inner/outer(us):   12/3     ts:2.000000005 count:1 nmi-count:2\n");
}

OVTEST(trace_output, context_columns_and_marks)
{
	static const struct {
		unsigned long long d;
		char mark;
	} marks[] = {{10000, ' '}, {10001, '+'}, {100001, '!'}, {1000001, '#'}, {10000001, '*'},
		     {100000001, '@'}, {1000000001, '$'}};
	for (const auto &m : marks)
		EXPECT_EQ(trace_find_mark(m.d), m.mark);

	static const struct {
		unsigned char flags;
		unsigned char pc;
		const char *cols;
	} lat[] = {
		{13, 2, "dnh2"},
		{0, 0, "...."},
		{TRACE_FLAG_NMI | TRACE_FLAG_HARDIRQ, 0, "..Z."},
		{TRACE_FLAG_NMI, 0x1f, "..z1f"},
		{TRACE_FLAG_HARDIRQ | TRACE_FLAG_SOFTIRQ, 0, "..H."},
		{TRACE_FLAG_SOFTIRQ | TRACE_FLAG_IRQS_NOSUPPORT, 0, "X.s."},
		{TRACE_FLAG_NEED_RESCHED | TRACE_FLAG_PREEMPT_RESCHED, 0, ".N.."},
		{TRACE_FLAG_PREEMPT_RESCHED, 0, ".p.."},
	};
	struct trace_seq *s = static_cast<struct trace_seq *>(kzalloc(sizeof(*s), GFP_KERNEL));
	ASSERT_TRUE(s != nullptr);
	for (const auto &l : lat) {
		trace_seq_init(s);
		struct trace_entry e = {TRACE_FN, l.flags, l.pc, 0};
		trace_print_lat_fmt(s, &e);
		trace_seq_putc(s, 0);
		EXPECT_STREQ(s->buffer, l.cols);
	}
	kfree(s);
}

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

// --- what the option bits switch elsewhere ---

OVTEST(trace_registry, option_bits_reach_their_subsystems)
{
	inst i("ovt-hooks");
	ASSERT_TRUE(i.tr != nullptr);
	struct trace_array *tr = i.tr;
	static const struct {
		const char *option;
		bool event_fork, function_fork;
	} cases[] = {
		{"event-fork", true, false},
		{"function-fork", true, true},
		{"noevent-fork", false, true},
	};
	for (const auto &c : cases) {
		char buf[32];
		strscpy(buf, c.option, sizeof(buf));
		EXPECT_EQ(trace_set_options(tr, buf), 0);
		// Following forks attaches a fork probe for the event pid lists
		// and one for the function pid lists.
		int probes = 0;
		tracepoint_for_each_probe(&__tracepoint_sched_process_fork, [&](void *, void *d) {
			probes += d == tr;
		});
		EXPECT_EQ(probes, int(c.event_fork) + int(c.function_fork));
	}
	char nofork[] = "nofunction-fork";
	EXPECT_EQ(trace_set_options(tr, nofork), 0);
	EXPECT_FALSE(__tracepoint_sched_process_fork.funcs);

	// The print family's switch, and command names once its buffers exist.
	trace_printk_init_buffers();
	int users = sched_cmdline_ref;
	char noprintk[] = "notrace_printk", printk[] = "trace_printk";
	EXPECT_EQ(trace_set_options(tr, noprintk), 0);
	EXPECT_FALSE(trace_printk_enabled);
	EXPECT_EQ(sched_cmdline_ref, users - 1);
	EXPECT_EQ(trace_set_options(tr, printk), 0);
	EXPECT_TRUE(trace_printk_enabled);
	EXPECT_EQ(sched_cmdline_ref, users);
}

OVTEST(trace_registry, a_tgid_map_that_cannot_be_made_leaves_the_bit_clear)
{
	inst i("ovt-nomap");
	ASSERT_TRUE(i.tr != nullptr);
	if (tgid_map) {
		ovtest_printf("tgid map made earlier: nothing left to refuse\n");
		return;
	}
	const int tgid0 = sched_tgid_ref;
	stub_slab_fail_next(1);
	EXPECT_EQ(set_tracer_flag(i.tr, TRACE_ITER_RECORD_TGID, 1), -ENOMEM);
	stub_slab_fail_next(0);
	EXPECT_FALSE(i.tr->trace_flags & TRACE_ITER_RECORD_TGID);
	EXPECT_TRUE(tgid_map == nullptr);
	EXPECT_EQ(sched_tgid_ref, tgid0);
	EXPECT_EQ(set_tracer_flag(i.tr, TRACE_ITER_RECORD_TGID, 1), 0);
	EXPECT_TRUE(tgid_map != nullptr);
	EXPECT_EQ(set_tracer_flag(i.tr, TRACE_ITER_RECORD_TGID, 0), 0);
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

OVTEST(trace_output, plain_pointers_in_event_formats_print_raw)
{
	tracing_ready();
	inst i("ovt-fmt");
	ASSERT_TRUE(i.tr != nullptr);
	render r(i.tr);
	struct trace_iterator *iter = &r.r->iter;
	static const struct {
		const char *in, *out;
	} cases[] = {
		{"no pointer %d", "no pointer %d"},
		{"%p", "%px"},
		{"a=%p b=%p\n", "a=%px b=%px\n"},
		{"%pS %pK %p1", "%pS %pK %p1"},
		{"%%p and %%%p", "%%p and %%%px"},
		{"%p_%p.", "%px_%px."},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(trace_event_format(iter, c.in), c.out);
	// Longer than one growth step.
	char big[300], want[400];
	memset(big, 'x', sizeof(big));
	memcpy(big + 250, "%p ", 3);
	big[299] = 0;
	memcpy(want, big, 252);
	want[252] = 'x';
	strcpy(want + 253, big + 252);
	EXPECT_STREQ(trace_event_format(iter, big), want);

	// What an event's output shows: the address itself.
	void *p = reinterpret_cast<void *>(0x1234);
	trace_seq_init(&iter->seq);
	trace_event_printf(iter, "at %p", p);
	trace_seq_putc(&iter->seq, 0);
	char raw[32];
	snprintf(raw, sizeof(raw), "at %px", p);
	EXPECT_STREQ(iter->seq.buffer, raw);
	kfree(iter->fmt);
}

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
