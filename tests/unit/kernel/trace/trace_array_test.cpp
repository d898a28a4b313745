// Trace arrays, record writing, the tracer registry with its options and
// the core records' text, on instances whose buffers run on a clock the
// test sets (the tracing files: trace_files_test.cpp; events' staging page:
// trace_buffered_events_test.cpp).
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
#include "../../fs/wfs.h"
#include "../../mm/slab_hooks.h"
#include "../../mm/user_mm.h"
#include "../child_fixture.h"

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

// With "sym-userobj" a user address names the file of its mapping and
// the offset into it; an address outside every mapping (below one, in a
// gap) and one of a group that has no address space stay numbers.
OVTEST(trace_output, user_stacks_name_the_objects_their_addresses_lie_in)
{
	inst i("ovt-userobj");
	ASSERT_TRUE(i.tr != nullptr);
	wfs::scratch scratch;
	struct file *lib = __real_filp_open("/libovt.so", O_CREAT | O_RDWR, 0755);
	ASSERT_TRUE(!IS_ERR(lib));
	static char texts[3][256];
	child_fixture::in_child([&] {
		render r(i.tr);
		mmtest::user_mm m;
		m.add(0x10000, 0x13000, VM_READ | VM_EXEC, nullptr, lib, 0);
		m.add(0x20000, 0x21000, VM_READ | VM_WRITE);
		struct userstack_entry us = {{TRACE_USER_STACK, 0, 0, 1}, u32(current->tgid),
					     {0x10040, 0x12ffc, 0x8000, 0x20010, 0x30000}};
		strscpy(texts[0], r.text(&us.ent, sizeof(us)), sizeof texts[0]);
		i.tr->trace_flags |= TRACE_ITER_SYM_USEROBJ;
		strscpy(texts[1], r.text(&us.ent, sizeof(us)), sizeof texts[1]);
		strscpy(texts[2], r.text(&us.ent, sizeof(us), TRACE_ITER_SYM_ADDR), sizeof texts[2]);
		i.tr->trace_flags &= ~TRACE_ITER_SYM_USEROBJ;
	});
	filp_close(lib, nullptr);
	EXPECT_STREQ(texts[0], "<user stack trace>\n =>  <00010040>\n =>  <00012ffc>\n =>  <00008000>\n"
			       " =>  <00020010>\n =>  <00030000>\n");
	EXPECT_STREQ(texts[1], "<user stack trace>\n => /libovt.so[+0x40]\n => /libovt.so[+0x2ffc]\n"
			       " =>  <00008000>\n =>  <00020010>\n =>  <00030000>\n");
	EXPECT_STREQ(texts[2], "<user stack trace>\n => /libovt.so[+0x40] <00010040>\n"
			       " => /libovt.so[+0x2ffc] <00012ffc>\n =>  <00008000>\n =>  <00020010>\n"
			       " =>  <00030000>\n");
	// A group with no address space: the numbers alone.
	render r(i.tr);
	i.tr->trace_flags |= TRACE_ITER_SYM_USEROBJ;
	struct userstack_entry gone = {{TRACE_USER_STACK, 0, 0, 1}, 0x7ffff, {0x10040}};
	EXPECT_STREQ(r.text(&gone.ent, sizeof(gone)), "<user stack trace>\n =>  <00010040>\n");
	i.tr->trace_flags &= ~TRACE_ITER_SYM_USEROBJ;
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
	// As an option's writer holds them.
	ovrin::mutex_guard events(event_mutex);
	ovrin::mutex_guard types(trace_types_lock);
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
// clang-format on
