// Trace events as perf events: a tracepoint event counts and samples the
// records of the trace event its config names (the scheduler's switch,
// written by hand, and a class made by the shared glue), binding checks
// who may see raw records, two perf events share one attachment, and the
// scratch buffers refuse an oversized record.  Filters set through the
// event's descriptor: a record filter, and on the function event the
// functions its own function-tracing client sees, in its inherited copies
// too.
#include "../events/perf_fixture.h"
#include "events_fixture.h"
#include "ftrace_fixture.h"
#include "ovtest.h"

#include <ovrin/clone_args.h>
#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/trace_irq.h>
#include <ovrin/trace_sched.h>
#include <ovrin/task.h>

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::open;
using perftest::paranoid;
using perftest::settle;
using perftest::unprivileged;

namespace {

struct trace_event_call *call_named(const char *system, const char *name)
{
	ovrin::mutex_guard lock(event_mutex);
	struct trace_event_call *call;
	list_for_each_entry(call, &ftrace_events, list) {
		if (!strcmp(call->event_class->system, system) && !strcmp(trace_event_name(call), name))
			return call;
	}
	return nullptr;
}

// What the overflow handler saw: the samples and the last raw record.
struct seen {
	int samples = 0;
	u32 raw_size = 0;
	unsigned char raw[128] = {};
};

void keep_sample(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *)
{
	auto *s = static_cast<seen *>(event->overflow_handler_context);
	s->samples++;
	if (!data->raw)
		return;
	s->raw_size = data->raw->frag.size;
	memcpy(s->raw, data->raw->frag.data, s->raw_size < sizeof s->raw ? s->raw_size : sizeof s->raw);
}

struct perf_event *sampler(struct trace_event_call *call, seen *s)
{
	struct perf_event_attr a = attr_of(PERF_TYPE_TRACEPOINT, u64(call->event.type));
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_RAW;
	return perf_event_create_kernel_counter(&a, -1, current, keep_sample, s);
}

// Interrupts off: no real switch or interrupt adds records of its own.
void switch_to_self()
{
	unsigned long flags;
	local_irq_save(flags);
	trace_sched_switch(true, current, current);
	local_irq_restore(flags);
}

// Opened by root (0), user 1000 (1) or root of a new user namespace (2).
long open_as(int who, struct perf_event_attr *a)
{
	if (!who)
		return open(a);
	unprivileged as(who == 2);
	return open(a);
}

struct switch_rec {
	struct trace_entry ent;
	char prev_comm[16];
	int prev_pid, prev_prio;
	long prev_state;
	char next_comm[16];
	int next_pid, next_prio;
};

char filter_text[512];

long set_filter(long fd, const char *text)
{
	strscpy(filter_text, text, sizeof filter_text);
	return sys_ioctl(unsigned(fd), PERF_EVENT_IOC_SET_FILTER, ovtest_user(filter_text).addr());
}

constinit named_functions nf;

// One call of the named function f: kstrtou8, kstrtos8, kstrtou16,
// kstrtos16, kstrtouint, kstrtoint (0 when it read the number).
int call_one(int f)
{
	union {
		u8 u8v;
		s8 s8v;
		u16 u16v;
		s16 s16v;
		unsigned int uv;
		int iv;
	} v;
	int ret;
	switch (f) {
	case 0:
		ret = kstrtou8("1", 10, &v.u8v);
		break;
	case 1:
		ret = kstrtos8("1", 10, &v.s8v);
		break;
	case 2:
		ret = kstrtou16("1", 10, &v.u16v);
		break;
	case 3:
		ret = kstrtos16("1", 10, &v.s16v);
		break;
	case 4:
		ret = kstrtouint("1", 10, &v.uv);
		break;
	default:
		ret = kstrtoint("1", 10, &v.iv);
		break;
	}
	return ret;
}

struct trace_event_call *function_event()
{
	return call_named("ftrace", "function");
}

s64 count_of(long fd)
{
	return event_of(fd)->count;
}

} // namespace

OVTEST(trace_perf, a_tracepoint_event_counts_and_samples_sched_switch)
{
	traceevtest::instance fix("perf-switch");
	struct trace_event_call *call = &event_sched_switch;
	ASSERT_TRUE(call->event.type != 0);

	struct perf_event_attr a = attr_of(PERF_TYPE_TRACEPOINT, u64(call->event.type));
	event_fd counter(open(&a));
	ASSERT_TRUE(counter.fd >= 0);
	seen s;
	struct perf_event *sample = sampler(call, &s);
	ASSERT_TRUE(!IS_ERR(sample));
	EXPECT_EQ(call->perf_refcount, 2);

	s64 before = event_of(counter.fd)->count;
	switch_to_self();
	switch_to_self();
	EXPECT_EQ(event_of(counter.fd)->count - before, 2);
	EXPECT_EQ(s.samples, 2);

	// The raw record: its header filled for the switch's type, and the
	// record with its size word ending on a u64 boundary.
	auto *rec = reinterpret_cast<struct switch_rec *>(s.raw);
	EXPECT_EQ(int(rec->ent.type), call->event.type);
	EXPECT_EQ(rec->ent.pid, current->pid);
	EXPECT_EQ(rec->prev_pid, current->pid);
	EXPECT_EQ(rec->prev_state, 0x100L);
	EXPECT_EQ(strncmp(rec->next_comm, current->comm, 16), 0);
	EXPECT_EQ((s.raw_size + 4) % 8, 0u);
	EXPECT_TRUE(s.raw_size >= sizeof(struct switch_rec));

	// A disabled event counts nothing; the other goes on.
	perf_event_disable(sample);
	switch_to_self();
	EXPECT_EQ(s.samples, 2);
	EXPECT_EQ(event_of(counter.fd)->count - before, 3);

	EXPECT_EQ(perf_event_release_kernel(sample), 0);
	settle();
	EXPECT_EQ(call->perf_refcount, 1);
	// (Settling may have switched for real.)
	before = event_of(counter.fd)->count;
	switch_to_self();
	EXPECT_EQ(event_of(counter.fd)->count - before, 1);
}

OVTEST(trace_perf, a_class_of_the_shared_glue_reaches_perf)
{
	traceevtest::instance fix("perf-glue");
	struct trace_event_call *call = call_named("irq", "softirq_raise");
	ASSERT_TRUE(call);
	seen s;
	struct perf_event *sample = sampler(call, &s);
	ASSERT_TRUE(!IS_ERR(sample));
	unsigned long flags;
	local_irq_save(flags);
	trace_softirq_raise(7);
	local_irq_restore(flags);
	EXPECT_EQ(s.samples, 1);
	struct {
		struct trace_entry ent;
		unsigned int vec;
	} rec;
	memcpy(&rec, s.raw, sizeof rec);
	EXPECT_EQ(int(rec.ent.type), call->event.type);
	EXPECT_EQ(rec.vec, 7u);
	// The trace side is untouched: the event is not enabled anywhere.
	EXPECT_FALSE(find_event_file(fix.tr, "irq", "softirq_raise")->flags & EVENT_FILE_FL_ENABLED);
	EXPECT_EQ(perf_event_release_kernel(sample), 0);
	settle();
}

OVTEST(trace_perf, binding_checks_the_id_and_who_may_see_raw_records)
{
	traceevtest::instance fix("perf-perm");
	const u64 id = u64(event_sched_switch.event.type);
	static const struct {
		int paranoia;
		int who; // 0 root, 1 user 1000, 2 root of a new user namespace
		u64 sample_type;
		long want;
	} rows[] = {
		{2, 0, PERF_SAMPLE_RAW, 0},	 {2, 1, 0, 0}, // counting shows no record
		{-1, 1, PERF_SAMPLE_RAW, 0},		       // perf open to all
		{0, 1, PERF_SAMPLE_RAW, -EPERM},	       // raw records need the right
		{0, 2, PERF_SAMPLE_RAW, -EPERM},	       // not a namespace's root either
	};
	for (const auto &r : rows) {
		paranoid level(r.paranoia);
		struct perf_event_attr a = attr_of(PERF_TYPE_TRACEPOINT, id);
		a.sample_period = 1;
		a.sample_type = r.sample_type;
		a.exclude_kernel = 1; // no kernel profiling right needed
		long fd = open_as(r.who, &a);
		event_fd e(fd);
		EXPECT_EQ(fd >= 0 ? 0L : fd, r.want);
	}
	settle();
	EXPECT_EQ(event_sched_switch.perf_refcount, 0);

	// No trace event has that number.
	struct perf_event_attr bad = attr_of(PERF_TYPE_TRACEPOINT, 0xfffff);
	EXPECT_EQ(open(&bad), long(-EINVAL));
	bad.config = u64(id) | (1ULL << 32);
	EXPECT_EQ(open(&bad), long(-EINVAL));
	settle();
}

OVTEST(trace_perf, the_last_unbinding_frees_the_lists_and_the_buffers_refuse_big_records)
{
	traceevtest::instance fix("perf-bufs");
	struct perf_event_attr a = attr_of(PERF_TYPE_TRACEPOINT, u64(event_sched_switch.event.type));
	{
		event_fd first(open(&a));
		event_fd second(open(&a));
		ASSERT_TRUE(first.fd >= 0 && second.fd >= 0);
		EXPECT_EQ(event_sched_switch.perf_refcount, 2);
		EXPECT_TRUE(event_sched_switch.perf_events);

		struct pt_regs *regs = nullptr;
		int rctx = -1;
		// The largest record is taken, its tail padding cleared.
		auto *buf = static_cast<unsigned char *>(perf_trace_buf_alloc(PERF_MAX_TRACE_SIZE, &regs, &rctx));
		ASSERT_TRUE(buf);
		EXPECT_TRUE(rctx >= 0 && regs);
		memset(buf, 0xa5, PERF_MAX_TRACE_SIZE);
		perf_swevent_put_recursion_context(rctx);
		buf = static_cast<unsigned char *>(perf_trace_buf_alloc(16, nullptr, &rctx));
		ASSERT_TRUE(buf);
		for (int i = PERF_MAX_TRACE_SIZE - 8; i < PERF_MAX_TRACE_SIZE; i++)
			EXPECT_EQ(buf[i], 0);
		// A nested probe of the same context gets none.
		int inner = 0;
		EXPECT_FALSE(perf_trace_buf_alloc(16, nullptr, &inner));
		EXPECT_EQ(inner, -1);
		perf_swevent_put_recursion_context(rctx);
		// One byte more is refused, and takes no recursion slot.
		EXPECT_FALSE(perf_trace_buf_alloc(PERF_MAX_TRACE_SIZE + 1, nullptr, &rctx));
		EXPECT_TRUE(perf_trace_buf_alloc(16, nullptr, &rctx));
		perf_swevent_put_recursion_context(rctx);
	}
	settle();
	EXPECT_EQ(event_sched_switch.perf_refcount, 0);
	EXPECT_FALSE(event_sched_switch.perf_events);
	// Nothing is listening: the probe builds nothing.
	switch_to_self();
}

OVTEST(trace_perf, a_record_filter_counts_only_the_records_it_passes)
{
	traceevtest::instance fix("perf-filter");
	const u64 id = u64(event_sched_switch.event.type);
	struct perf_event_attr a = attr_of(PERF_TYPE_TRACEPOINT, id);
	char mine[48], other[48];
	snprintf(mine, sizeof mine, "prev_pid == %d && next_pid == %d", current->pid, current->pid);
	snprintf(other, sizeof other, "prev_pid == %d", current->pid + 1000);
	event_fd pass(open(&a)), drop(open(&a)), none(open(&a));
	ASSERT_TRUE(pass.fd >= 0 && drop.fd >= 0 && none.fd >= 0);
	EXPECT_EQ(set_filter(pass.fd, mine), 0);
	EXPECT_EQ(set_filter(drop.fd, other), 0);
	s64 p = count_of(pass.fd), d = count_of(drop.fd), n = count_of(none.fd);
	switch_to_self();
	switch_to_self();
	EXPECT_EQ(count_of(pass.fd) - p, 2);
	EXPECT_EQ(count_of(drop.fd) - d, 0);
	EXPECT_EQ(count_of(none.fd) - n, 2);

	// One filter per event.
	EXPECT_EQ(set_filter(pass.fd, "prev_pid == 1"), long(-EEXIST));
	// Text that does not compile leaves the event without a filter.
	static const char *const wrong[] = {"no_such_field == 1", "prev_pid == ", "((prev_pid == 1)", "prev_comm == 1",
					    "prev_pid ~ 1"};
	for (const char *w : wrong) {
		EXPECT_EQ(set_filter(none.fd, w), long(-EINVAL));
		EXPECT_FALSE(event_of(none.fd)->filter);
	}
	// A counter of a source without address filters has no filter.
	struct perf_event_attr sw = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_DUMMY);
	event_fd plain(open(&sw));
	EXPECT_EQ(set_filter(plain.fd, "prev_pid == 1"), long(-EINVAL));
	settle();
}

OVTEST(trace_perf, the_function_event_counts_the_calls_its_filter_names)
{
	traceevtest::instance fix("perf-function");
	ASSERT_TRUE(nf.load());
	struct perf_event_attr a = attr_of(PERF_TYPE_TRACEPOINT, TRACE_FN);
	{
		event_fd all(open(&a)), chosen(open(&a));
		ASSERT_TRUE(all.fd >= 0 && chosen.fd >= 0);
		// Each event has a client of its own, here on every function.
		EXPECT_EQ(nf.count_of(kstrtou8), 2UL);
		s64 before = count_of(all.fd);
		for (int f = 0; f < 6; f++)
			EXPECT_EQ(call_one(f), 0);
		EXPECT_EQ(count_of(all.fd) - before, 6);

		// "==" globs choose the functions, "!=" globs leave some out;
		// the first glob of each kind replaces the set.
		static const struct {
			const char *text;
			int want[6]; // u8 s8 u16 s16 uint int
		} rows[] = {
			{"ip == 'kstrtou8' || ip == 'kstrtos*'", {1, 1, 0, 1, 0, 0}},
			{"ip == kstrtou16,kstrtouint", {0, 0, 1, 0, 1, 0}},
			{"ip == \"kstrto*16 kstrtoint\" || ip != 'kstrtos16'", {0, 0, 1, 0, 0, 1}},
		};
		for (const auto &r : rows) {
			ASSERT_EQ(set_filter(chosen.fd, r.text), 0);
			for (int f = 0; f < 6; f++) {
				before = count_of(chosen.fd);
				EXPECT_EQ(call_one(f), 0);
				EXPECT_EQ(count_of(chosen.fd) - before, r.want[f]);
			}
		}

		// Only "ip", compared with "==" or "!=", and a glob that names
		// a function.
		static const char *const wrong[] = {"parent_ip == 'kstrtou8'", "ip < 'kstrtou8'",
						    "ip == 'no_such_function'", "common_pid == 1", "(ip == 'kstrtou8'"};
		for (const char *w : wrong)
			EXPECT_EQ(set_filter(chosen.fd, w), long(-EINVAL));
		// A list of 255 characters is the longest taken.
		static char longest[300];
		for (int n = 255; n <= 256; n++) {
			int at = snprintf(longest, sizeof longest, "ip == '");
			memset(longest + at, ' ', size_t(n));
			memcpy(longest + at, "kstrtou8", 8);
			strscpy(longest + at + n, "'", 2);
			EXPECT_EQ(set_filter(chosen.fd, longest), n < 256 ? 0L : long(-EINVAL));
		}
	}
	settle();
	// The clients are gone with their events.
	EXPECT_EQ(nf.count_of(kstrtou8), 0UL);
	EXPECT_EQ(function_event()->perf_refcount, 0);
	nf.unload();
}

OVTEST(trace_perf, a_function_sample_carries_the_call_and_only_kernel_chains)
{
	traceevtest::instance fix("perf-fnsample");
	ASSERT_TRUE(nf.load());
	seen s;
	struct perf_event_attr a = attr_of(PERF_TYPE_TRACEPOINT, TRACE_FN);
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_RAW;
	a.exclude_callchain_user = 1;
	struct perf_event *sample = perf_event_create_kernel_counter(&a, -1, current, keep_sample, &s);
	ASSERT_TRUE(!IS_ERR(sample));
	ASSERT_EQ(ftrace_profile_set_filter(sample, TRACE_FN, "ip == kstrtos16"), 0);
	EXPECT_EQ(call_one(3), 0);
	EXPECT_EQ(s.samples, 1);
	auto *rec = reinterpret_cast<struct ftrace_entry *>(s.raw);
	EXPECT_EQ(s.raw_size, 20u);
	EXPECT_EQ(int(rec->ent.type), TRACE_FN);
	EXPECT_EQ(rec->ip, ftrace_location(reinterpret_cast<unsigned long>(kstrtos16)));
	EXPECT_EQ(rec->ent.pid, current->pid);
	// Scheduled out, the client hands nothing over.
	perf_event_disable(sample);
	EXPECT_EQ(call_one(3), 0);
	EXPECT_EQ(s.samples, 1);
	EXPECT_EQ(perf_event_release_kernel(sample), 0);
	settle();

	// Sampling needs user chains left out and no user stack; even
	// counting needs the right to see tracepoint data.
	static const struct {
		int who; // 0 root, 1 user 1000, 2 root of a new user namespace
		u64 period, sample_type;
		bool exclude_user_chains;
		long want;
	} rows[] = {
		{0, 1, PERF_SAMPLE_RAW, false, -EINVAL},
		{0, 1, PERF_SAMPLE_RAW | PERF_SAMPLE_STACK_USER, true, -EINVAL},
		{0, 1, PERF_SAMPLE_IP, true, 0},
		{0, 0, 0, false, 0},
		{1, 0, 0, false, -EPERM},
		{2, 0, 0, false, -EPERM},
	};
	paranoid level(0);
	for (const auto &r : rows) {
		struct perf_event_attr b = attr_of(PERF_TYPE_TRACEPOINT, TRACE_FN);
		b.sample_period = r.period;
		b.sample_type = r.sample_type;
		b.sample_stack_user = r.sample_type & PERF_SAMPLE_STACK_USER ? 64 : 0;
		b.exclude_callchain_user = r.exclude_user_chains;
		b.exclude_kernel = r.who ? 1 : 0;
		long fd = open_as(r.who, &b);
		event_fd e(fd);
		EXPECT_EQ(fd >= 0 ? 0L : fd, r.want);
	}
	settle();
	EXPECT_EQ(function_event()->perf_refcount, 0);
	nf.unload();
}

namespace {

struct completion calls_go, calls_done;

// A child that, when told, calls kstrtou8 and kstrtos8 once each.
int calling_child(void *)
{
	wait_for_completion(&calls_go);
	call_one(0);
	call_one(1);
	complete(&calls_done);
	do_exit(0);
}

void spawn_calling_child()
{
	init_completion(&calls_go);
	init_completion(&calls_done);
	struct kernel_clone_args args = {};
	args.flags = CF_SHARE_FILES;
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(calling_child);
	BUG_ON(kernel_clone(&args) <= 0);
}

// Lets the child make its calls and end; its copy's count reaches the
// parent event.
void finish_calling_child()
{
	complete(&calls_go);
	wait_for_completion(&calls_done);
	for (int i = 0; i < 4; i++)
		schedule();
	settle();
}

} // namespace

// An inheriting function event's filter holds in its copies: set before
// the fork (the copy takes its parent's functions) or after it (the copy
// already made follows).
OVTEST(trace_perf, the_function_filter_reaches_the_inherited_copies)
{
	traceevtest::instance fix("perf-function-inherit");
	ASSERT_TRUE(nf.load());
	struct perf_event_attr a = attr_of(PERF_TYPE_TRACEPOINT, TRACE_FN);
	for (int after_fork = 0; after_fork < 2; after_fork++) {
		t->context = after_fork ? "filter set after the fork" : "filter set before the fork";
		// A plain event beside the inheriting one: the child's context is
		// then no clone of the caller's, so no switch swaps the two and
		// the child's calls reach its own copy.
		a.inherit = 0;
		event_fd anchor(open(&a));
		ASSERT_TRUE(anchor.fd >= 0);
		a.inherit = 1;
		event_fd e(open(&a));
		ASSERT_TRUE(e.fd >= 0);
		if (!after_fork)
			ASSERT_EQ(set_filter(e.fd, "ip == 'kstrtou8'"), 0);
		spawn_calling_child();
		if (after_fork)
			ASSERT_EQ(set_filter(e.fd, "ip == 'kstrtou8'"), 0);
		s64 before = count_of(e.fd);
		finish_calling_child();
		// kstrtou8 counted, kstrtos8 not.
		u64 enabled, running;
		EXPECT_EQ(perf_event_read_value(event_of(e.fd), &enabled, &running) - u64(before), 1u);
	}
	settle();
	EXPECT_EQ(function_event()->perf_refcount, 0);
	nf.unload();
}
