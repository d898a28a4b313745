// The timer events: timers of the wheel (set up, queued with their timeout
// and flags, run, unlinked), hrtimers (set up on a clock in a mode, queued
// with both expiries, run, unlinked) and the tick stopping.
#include <ovrin/hrtimer.h>
#include <ovrin/jiffies.h>
#include <ovrin/timer.h>
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_timer.h>

DEFINE_TRACEPOINT(timer_init);
DEFINE_TRACEPOINT_ITER(timer_init, (struct timer_list * timer), (timer))
DEFINE_TRACEPOINT(timer_start);
DEFINE_TRACEPOINT_ITER(timer_start, (struct timer_list * timer, unsigned long expires, unsigned int flags),
		       (timer, expires, flags))
DEFINE_TRACEPOINT(timer_expire_entry);
DEFINE_TRACEPOINT_ITER(timer_expire_entry, (struct timer_list * timer, unsigned long baseclk), (timer, baseclk))
DEFINE_TRACEPOINT(timer_expire_exit);
DEFINE_TRACEPOINT_ITER(timer_expire_exit, (struct timer_list * timer), (timer))
DEFINE_TRACEPOINT(timer_cancel);
DEFINE_TRACEPOINT_ITER(timer_cancel, (struct timer_list * timer), (timer))
DEFINE_TRACEPOINT(hrtimer_init);
DEFINE_TRACEPOINT_ITER(hrtimer_init, (struct hrtimer * timer, clockid_t clockid, int mode), (timer, clockid, mode))
DEFINE_TRACEPOINT(hrtimer_start);
DEFINE_TRACEPOINT_ITER(hrtimer_start, (struct hrtimer * timer, int mode), (timer, mode))
DEFINE_TRACEPOINT(hrtimer_expire_entry);
DEFINE_TRACEPOINT_ITER(hrtimer_expire_entry, (struct hrtimer * timer, ktime_t now), (timer, now))
DEFINE_TRACEPOINT(hrtimer_expire_exit);
DEFINE_TRACEPOINT_ITER(hrtimer_expire_exit, (struct hrtimer * timer), (timer))
DEFINE_TRACEPOINT(hrtimer_cancel);
DEFINE_TRACEPOINT_ITER(hrtimer_cancel, (struct hrtimer * timer), (timer))
DEFINE_TRACEPOINT(tick_stop);
DEFINE_TRACEPOINT_ITER(tick_stop, (int success, int dependency), (success, dependency))

namespace {

#define HRTIMER_MODES                                                                                   \
	"{ 0, \"ABS\" }, { 1, \"REL\" }, { 2, \"ABS|PINNED\" }, { 3, \"REL|PINNED\" }, { 4, \"ABS|SOFT\" }, " \
	"{ 5, \"REL|SOFT\" }, { 6, \"ABS|PINNED|SOFT\" }, { 7, \"REL|PINNED|SOFT\" }, { 8, \"ABS|HARD\" }, "  \
	"{ 9, \"REL|HARD\" }, { 10, \"ABS|PINNED|HARD\" }, { 11, \"REL|PINNED|HARD\" }"

constexpr struct trace_print_flags hrtimer_modes[] = {
	{0, "ABS"},	      {1, "REL"},		{2, "ABS|PINNED"},	 {3, "REL|PINNED"},
	{4, "ABS|SOFT"},      {5, "REL|SOFT"},		{6, "ABS|PINNED|SOFT"}, {7, "REL|PINNED|SOFT"},
	{8, "ABS|HARD"},      {9, "REL|HARD"},		{10, "ABS|PINNED|HARD"}, {11, "REL|PINNED|HARD"},
	{0, nullptr},
};

// timer_init, timer_expire_exit, timer_cancel
struct trace_event_raw_timer_class {
	struct trace_entry ent;
	void *timer;
	char __data[];
};

void trace_event_raw_event_timer_class(void *data, struct timer_list *timer)
{
	using R = trace_event_raw_timer_class;
	trace_event_write<R>(data, 0, [&](R *e) { e->timer = timer; });
}

enum print_line_t trace_raw_output_timer_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_timer_class *>(iter->ent);
	return trace_event_output(iter, event, "timer=%p\n", f->timer);
}

constexpr struct trace_event_fields trace_event_fields_timer_class[] = {
	TRACE_FIELD(trace_event_raw_timer_class, "void *", timer),
	{},
};

constexpr char print_fmt_timer_class[] = "\"timer=%p\", REC->timer";

// timer_start
struct trace_event_raw_timer_start {
	struct trace_entry ent;
	void *timer;
	void *function;
	unsigned long expires;
	unsigned long now;
	unsigned int flags;
	char __data[];
};

void trace_event_raw_event_timer_start(void *data, struct timer_list *timer, unsigned long expires,
				       unsigned int flags)
{
	using R = trace_event_raw_timer_start;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->timer = timer;
		e->function = reinterpret_cast<void *>(timer->function);
		e->expires = expires;
		e->now = jiffies;
		e->flags = flags;
	});
}

enum print_line_t trace_raw_output_timer_start(struct trace_iterator *iter, int, struct trace_event *event)
{
	static constexpr struct trace_print_flags timer_flags[] = {
		{TIMER_MIGRATING, "M"}, {TIMER_DEFERRABLE, "D"}, {TIMER_PINNED, "P"}, {TIMER_IRQSAFE, "I"},
		{0, nullptr},
	};
	auto *f = reinterpret_cast<struct trace_event_raw_timer_start *>(iter->ent);
	return trace_event_output(iter, event, "timer=%p function=%ps expires=%lu [timeout=%ld] cpu=%u idx=%u flags=%s\n",
				  f->timer, f->function, f->expires, long(f->expires - f->now),
				  f->flags & TIMER_CPUMASK, f->flags >> TIMER_ARRAYSHIFT,
				  trace_print_flags_seq(&iter->tmp_seq, "|", f->flags & (TIMER_MIGRATING | TIMER_INIT_FLAGS), timer_flags));
}

constexpr struct trace_event_fields trace_event_fields_timer_start[] = {
	TRACE_FIELD(trace_event_raw_timer_start, "void *", timer),
	TRACE_FIELD(trace_event_raw_timer_start, "void *", function),
	TRACE_FIELD(trace_event_raw_timer_start, "unsigned long", expires),
	TRACE_FIELD(trace_event_raw_timer_start, "unsigned long", now),
	TRACE_FIELD(trace_event_raw_timer_start, "unsigned int", flags),
	{},
};

constexpr char print_fmt_timer_start[] =
	"\"timer=%p function=%ps expires=%lu [timeout=%ld] cpu=%u idx=%u flags=%s\", REC->timer, REC->function, "
	"REC->expires, (long)REC->expires - REC->now, REC->flags & 0x0003FFFF, REC->flags >> 22, "
	"__print_flags(REC->flags & (0x00040000 | 0x00080000 | 0x00100000 | 0x00200000), \"|\", "
	"{ 0x00040000, \"M\" }, { 0x00080000, \"D\" }, { 0x00100000, \"P\" }, { 0x00200000, \"I\" })";

// timer_expire_entry
struct trace_event_raw_timer_expire_entry {
	struct trace_entry ent;
	void *timer;
	unsigned long now;
	void *function;
	unsigned long baseclk;
	char __data[];
};

void trace_event_raw_event_timer_expire_entry(void *data, struct timer_list *timer, unsigned long baseclk)
{
	using R = trace_event_raw_timer_expire_entry;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->timer = timer;
		e->now = jiffies;
		e->function = reinterpret_cast<void *>(timer->function);
		e->baseclk = baseclk;
	});
}

enum print_line_t trace_raw_output_timer_expire_entry(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_timer_expire_entry *>(iter->ent);
	return trace_event_output(iter, event, "timer=%p function=%ps now=%lu baseclk=%lu\n", f->timer, f->function,
				  f->now, f->baseclk);
}

constexpr struct trace_event_fields trace_event_fields_timer_expire_entry[] = {
	TRACE_FIELD(trace_event_raw_timer_expire_entry, "void *", timer),
	TRACE_FIELD(trace_event_raw_timer_expire_entry, "unsigned long", now),
	TRACE_FIELD(trace_event_raw_timer_expire_entry, "void *", function),
	TRACE_FIELD(trace_event_raw_timer_expire_entry, "unsigned long", baseclk),
	{},
};

constexpr char print_fmt_timer_expire_entry[] =
	"\"timer=%p function=%ps now=%lu baseclk=%lu\", REC->timer, REC->function, REC->now, REC->baseclk";

// hrtimer_init
struct trace_event_raw_hrtimer_init {
	struct trace_entry ent;
	void *hrtimer;
	clockid_t clockid;
	int mode;
	char __data[];
};

void trace_event_raw_event_hrtimer_init(void *data, struct hrtimer *timer, clockid_t clockid, int mode)
{
	using R = trace_event_raw_hrtimer_init;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->hrtimer = timer;
		e->clockid = clockid;
		e->mode = mode;
	});
}

enum print_line_t trace_raw_output_hrtimer_init(struct trace_iterator *iter, int, struct trace_event *event)
{
	static constexpr struct trace_print_flags clocks[] = {
		{0, "CLOCK_REALTIME"}, {1, "CLOCK_MONOTONIC"}, {7, "CLOCK_BOOTTIME"}, {11, "CLOCK_TAI"}, {0, nullptr},
	};
	auto *f = reinterpret_cast<struct trace_event_raw_hrtimer_init *>(iter->ent);
	const char *clock = trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->clockid), clocks);
	const char *mode = trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->mode), hrtimer_modes);
	return trace_event_output(iter, event, "hrtimer=%p clockid=%s mode=%s\n", f->hrtimer, clock, mode);
}

constexpr struct trace_event_fields trace_event_fields_hrtimer_init[] = {
	TRACE_FIELD(trace_event_raw_hrtimer_init, "void *", hrtimer),
	TRACE_FIELD(trace_event_raw_hrtimer_init, "clockid_t", clockid),
	TRACE_FIELD(trace_event_raw_hrtimer_init, "enum hrtimer_mode", mode),
	{},
};

constexpr char print_fmt_hrtimer_init[] =
	"\"hrtimer=%p clockid=%s mode=%s\", REC->hrtimer, __print_symbolic(REC->clockid, { 0, \"CLOCK_REALTIME\" }, "
	"{ 1, \"CLOCK_MONOTONIC\" }, { 7, \"CLOCK_BOOTTIME\" }, { 11, \"CLOCK_TAI\" }), "
	"__print_symbolic(REC->mode, " HRTIMER_MODES ")";

// hrtimer_start
struct trace_event_raw_hrtimer_start {
	struct trace_entry ent;
	void *hrtimer;
	void *function;
	s64 expires;
	s64 softexpires;
	int mode;
	char __data[];
};

void trace_event_raw_event_hrtimer_start(void *data, struct hrtimer *timer, int mode)
{
	using R = trace_event_raw_hrtimer_start;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->hrtimer = timer;
		e->function = reinterpret_cast<void *>(timer->function);
		e->expires = hrtimer_get_expires(timer);
		e->softexpires = hrtimer_get_softexpires(timer);
		e->mode = mode;
	});
}

enum print_line_t trace_raw_output_hrtimer_start(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_hrtimer_start *>(iter->ent);
	return trace_event_output(iter, event, "hrtimer=%p function=%ps expires=%llu softexpires=%llu mode=%s\n",
				  f->hrtimer, f->function, static_cast<unsigned long long>(f->expires),
				  static_cast<unsigned long long>(f->softexpires),
				  trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->mode), hrtimer_modes));
}

constexpr struct trace_event_fields trace_event_fields_hrtimer_start[] = {
	TRACE_FIELD(trace_event_raw_hrtimer_start, "void *", hrtimer),
	TRACE_FIELD(trace_event_raw_hrtimer_start, "void *", function),
	TRACE_FIELD(trace_event_raw_hrtimer_start, "s64", expires),
	TRACE_FIELD(trace_event_raw_hrtimer_start, "s64", softexpires),
	TRACE_FIELD(trace_event_raw_hrtimer_start, "enum hrtimer_mode", mode),
	{},
};

constexpr char print_fmt_hrtimer_start[] =
	"\"hrtimer=%p function=%ps expires=%llu softexpires=%llu mode=%s\", REC->hrtimer, REC->function, "
	"(unsigned long long) REC->expires, (unsigned long long) REC->softexpires, "
	"__print_symbolic(REC->mode, " HRTIMER_MODES ")";

// hrtimer_expire_entry
struct trace_event_raw_hrtimer_expire_entry {
	struct trace_entry ent;
	void *hrtimer;
	s64 now;
	void *function;
	char __data[];
};

void trace_event_raw_event_hrtimer_expire_entry(void *data, struct hrtimer *timer, ktime_t now)
{
	using R = trace_event_raw_hrtimer_expire_entry;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->hrtimer = timer;
		e->now = now;
		e->function = reinterpret_cast<void *>(timer->function);
	});
}

enum print_line_t trace_raw_output_hrtimer_expire_entry(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_hrtimer_expire_entry *>(iter->ent);
	return trace_event_output(iter, event, "hrtimer=%p function=%ps now=%llu\n", f->hrtimer, f->function,
				  static_cast<unsigned long long>(f->now));
}

constexpr struct trace_event_fields trace_event_fields_hrtimer_expire_entry[] = {
	TRACE_FIELD(trace_event_raw_hrtimer_expire_entry, "void *", hrtimer),
	TRACE_FIELD(trace_event_raw_hrtimer_expire_entry, "s64", now),
	TRACE_FIELD(trace_event_raw_hrtimer_expire_entry, "void *", function),
	{},
};

constexpr char print_fmt_hrtimer_expire_entry[] =
	"\"hrtimer=%p function=%ps now=%llu\", REC->hrtimer, REC->function, (unsigned long long) REC->now";

// hrtimer_expire_exit, hrtimer_cancel
struct trace_event_raw_hrtimer_class {
	struct trace_entry ent;
	void *hrtimer;
	char __data[];
};

void trace_event_raw_event_hrtimer_class(void *data, struct hrtimer *timer)
{
	using R = trace_event_raw_hrtimer_class;
	trace_event_write<R>(data, 0, [&](R *e) { e->hrtimer = timer; });
}

enum print_line_t trace_raw_output_hrtimer_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_hrtimer_class *>(iter->ent);
	return trace_event_output(iter, event, "hrtimer=%p\n", f->hrtimer);
}

constexpr struct trace_event_fields trace_event_fields_hrtimer_class[] = {
	TRACE_FIELD(trace_event_raw_hrtimer_class, "void *", hrtimer),
	{},
};

constexpr char print_fmt_hrtimer_class[] = "\"hrtimer=%p\", REC->hrtimer";

// tick_stop
struct trace_event_raw_tick_stop {
	struct trace_entry ent;
	int success;
	int dependency;
	char __data[];
};

void trace_event_raw_event_tick_stop(void *data, int success, int dependency)
{
	using R = trace_event_raw_tick_stop;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->success = success;
		e->dependency = dependency;
	});
}

enum print_line_t trace_raw_output_tick_stop(struct trace_iterator *iter, int, struct trace_event *event)
{
	static constexpr struct trace_print_flags deps[] = {
		{0, "NONE"}, {1, "POSIX_TIMER"}, {2, "PERF_EVENTS"}, {4, "SCHED"}, {8, "CLOCK_UNSTABLE"},
		{16, "RCU"}, {32, "RCU_EXP"},	   {0, nullptr},
	};
	auto *f = reinterpret_cast<struct trace_event_raw_tick_stop *>(iter->ent);
	return trace_event_output(iter, event, "success=%d dependency=%s\n", f->success,
				  trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->dependency), deps));
}

constexpr struct trace_event_fields trace_event_fields_tick_stop[] = {
	TRACE_FIELD(trace_event_raw_tick_stop, "int", success),
	TRACE_FIELD(trace_event_raw_tick_stop, "int", dependency),
	{},
};

constexpr char print_fmt_tick_stop[] =
	"\"success=%d dependency=%s\", REC->success, __print_symbolic(REC->dependency, { 0, \"NONE\" }, "
	"{ (1 << 0), \"POSIX_TIMER\" }, { (1 << 1), \"PERF_EVENTS\" }, { (1 << 2), \"SCHED\" }, "
	"{ (1 << 3), \"CLOCK_UNSTABLE\" }, { (1 << 4), \"RCU\" }, { (1 << 5), \"RCU_EXP\" })";

} // namespace

DEFINE_EVENT_CLASS_DESC(timer_class, "timer", (struct timer_list *));
DEFINE_EVENT_CALL(timer_class, timer_init);
DEFINE_EVENT_CALL(timer_class, timer_expire_exit);
DEFINE_EVENT_CALL(timer_class, timer_cancel);
DEFINE_EVENT_CLASS_DESC(timer_start, "timer", (struct timer_list *, unsigned long, unsigned int));
DEFINE_EVENT_CALL(timer_start, timer_start);
DEFINE_EVENT_CLASS_DESC(timer_expire_entry, "timer", (struct timer_list *, unsigned long));
DEFINE_EVENT_CALL(timer_expire_entry, timer_expire_entry);
DEFINE_EVENT_CLASS_DESC(hrtimer_init, "timer", (struct hrtimer *, clockid_t, int));
DEFINE_EVENT_CALL(hrtimer_init, hrtimer_init);
DEFINE_EVENT_CLASS_DESC(hrtimer_start, "timer", (struct hrtimer *, int));
DEFINE_EVENT_CALL(hrtimer_start, hrtimer_start);
DEFINE_EVENT_CLASS_DESC(hrtimer_expire_entry, "timer", (struct hrtimer *, ktime_t));
DEFINE_EVENT_CALL(hrtimer_expire_entry, hrtimer_expire_entry);
DEFINE_EVENT_CLASS_DESC(hrtimer_class, "timer", (struct hrtimer *));
DEFINE_EVENT_CALL(hrtimer_class, hrtimer_expire_exit);
DEFINE_EVENT_CALL(hrtimer_class, hrtimer_cancel);
DEFINE_EVENT_CLASS_DESC(tick_stop, "timer", (int, int));
DEFINE_EVENT_CALL(tick_stop, tick_stop);
