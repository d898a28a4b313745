// The timer events: timers of the wheel (set up, queued with their timeout
// and flags, run, unlinked), hrtimers (set up on a clock in a mode, queued
// with both expiries, run, unlinked) and the tick stopping.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/hrtimer.h>
#include <ovrin/jiffies.h>
#include <ovrin/timer.h>
#include <ovrin/trace_event_define.h>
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

#define TIMER_FIELDS(F) F(field, "void *", void *, timer, timer)
TRACE_CLASS(timer_class, "timer", (struct timer_list * timer), TIMER_FIELDS, "timer=%p", REC->timer);
TRACE_EVENT_OF(timer_class, timer_init);
TRACE_EVENT_OF(timer_class, timer_expire_exit);
TRACE_EVENT_OF(timer_class, timer_cancel);

// The flags' low bits are the CPU, their top ten the wheel's index.
static_assert(TIMER_CPUMASK == 0x0003FFFF && TIMER_ARRAYSHIFT == 22 && TIMER_MIGRATING == 0x00040000 &&
	      TIMER_DEFERRABLE == 0x00080000 && TIMER_PINNED == 0x00100000 && TIMER_IRQSAFE == 0x00200000);
#define TIMER_START_FIELDS(F)                                                                           \
	F(field, "void *", void *, timer, timer)                                                         \
	F(field, "void *", void *, function, reinterpret_cast<void *>(timer->function))                  \
	F(field, "unsigned long", unsigned long, expires, expires)                                       \
	F(field, "unsigned long", unsigned long, now, jiffies)                                           \
	F(field, "unsigned int", unsigned int, flags, flags)
TRACE_CLASS(timer_start, "timer", (struct timer_list * timer, unsigned long expires, unsigned int flags),
	    TIMER_START_FIELDS, "timer=%p function=%ps expires=%lu [timeout=%ld] cpu=%u idx=%u flags=%s", REC->timer,
	    REC->function, REC->expires, (long)REC->expires - REC->now, REC->flags & 0x0003FFFF, REC->flags >> 22,
	    __print_flags(REC->flags & (0x00040000 | 0x00080000 | 0x00100000 | 0x00200000), "|", { 0x00040000, "M" },
			  { 0x00080000, "D" }, { 0x00100000, "P" }, { 0x00200000, "I" }));
TRACE_EVENT_OF(timer_start, timer_start);

#define TIMER_EXPIRE_ENTRY_FIELDS(F)                                                                    \
	F(field, "void *", void *, timer, timer)                                                         \
	F(field, "unsigned long", unsigned long, now, jiffies)                                           \
	F(field, "void *", void *, function, reinterpret_cast<void *>(timer->function))                  \
	F(field, "unsigned long", unsigned long, baseclk, baseclk)
TRACE_CLASS(timer_expire_entry, "timer", (struct timer_list * timer, unsigned long baseclk), TIMER_EXPIRE_ENTRY_FIELDS,
	    "timer=%p function=%ps now=%lu baseclk=%lu", REC->timer, REC->function, REC->now, REC->baseclk);
TRACE_EVENT_OF(timer_expire_entry, timer_expire_entry);

#define HRTIMER_INIT_FIELDS(F)                                                                          \
	F(field, "void *", void *, hrtimer, timer)                                                       \
	F(field, "clockid_t", clockid_t, clockid, clockid)                                               \
	F(field, "enum hrtimer_mode", int, mode, mode)
TRACE_CLASS(hrtimer_init, "timer", (struct hrtimer * timer, clockid_t clockid, int mode), HRTIMER_INIT_FIELDS,
	    "hrtimer=%p clockid=%s mode=%s", REC->hrtimer,
	    __print_symbolic(REC->clockid, { 0, "CLOCK_REALTIME" }, { 1, "CLOCK_MONOTONIC" }, { 7, "CLOCK_BOOTTIME" },
			     { 11, "CLOCK_TAI" }),
	    __print_symbolic(REC->mode, { 0, "ABS" }, { 1, "REL" }, { 2, "ABS|PINNED" }, { 3, "REL|PINNED" },
			     { 4, "ABS|SOFT" }, { 5, "REL|SOFT" }, { 6, "ABS|PINNED|SOFT" }, { 7, "REL|PINNED|SOFT" },
			     { 8, "ABS|HARD" }, { 9, "REL|HARD" }, { 10, "ABS|PINNED|HARD" },
			     { 11, "REL|PINNED|HARD" }));
TRACE_EVENT_OF(hrtimer_init, hrtimer_init);

#define HRTIMER_START_FIELDS(F)                                                                         \
	F(field, "void *", void *, hrtimer, timer)                                                       \
	F(field, "void *", void *, function, reinterpret_cast<void *>(timer->function))                  \
	F(field, "s64", s64, expires, hrtimer_get_expires(timer))                                        \
	F(field, "s64", s64, softexpires, hrtimer_get_softexpires(timer))                                \
	F(field, "enum hrtimer_mode", int, mode, mode)
TRACE_CLASS(hrtimer_start, "timer", (struct hrtimer * timer, int mode), HRTIMER_START_FIELDS,
	    "hrtimer=%p function=%ps expires=%llu softexpires=%llu mode=%s", REC->hrtimer, REC->function,
	    (unsigned long long) REC->expires, (unsigned long long) REC->softexpires,
	    __print_symbolic(REC->mode, { 0, "ABS" }, { 1, "REL" }, { 2, "ABS|PINNED" }, { 3, "REL|PINNED" },
			     { 4, "ABS|SOFT" }, { 5, "REL|SOFT" }, { 6, "ABS|PINNED|SOFT" }, { 7, "REL|PINNED|SOFT" },
			     { 8, "ABS|HARD" }, { 9, "REL|HARD" }, { 10, "ABS|PINNED|HARD" },
			     { 11, "REL|PINNED|HARD" }));
TRACE_EVENT_OF(hrtimer_start, hrtimer_start);

#define HRTIMER_EXPIRE_ENTRY_FIELDS(F)                                                                  \
	F(field, "void *", void *, hrtimer, timer)                                                       \
	F(field, "s64", s64, now, now)                                                                   \
	F(field, "void *", void *, function, reinterpret_cast<void *>(timer->function))
TRACE_CLASS(hrtimer_expire_entry, "timer", (struct hrtimer * timer, ktime_t now), HRTIMER_EXPIRE_ENTRY_FIELDS,
	    "hrtimer=%p function=%ps now=%llu", REC->hrtimer, REC->function, (unsigned long long) REC->now);
TRACE_EVENT_OF(hrtimer_expire_entry, hrtimer_expire_entry);

#define HRTIMER_FIELDS(F) F(field, "void *", void *, hrtimer, timer)
TRACE_CLASS(hrtimer_class, "timer", (struct hrtimer * timer), HRTIMER_FIELDS, "hrtimer=%p", REC->hrtimer);
TRACE_EVENT_OF(hrtimer_class, hrtimer_expire_exit);
TRACE_EVENT_OF(hrtimer_class, hrtimer_cancel);

#define TICK_STOP_FIELDS(F)                                                                             \
	F(field, "int", int, success, success)                                                           \
	F(field, "int", int, dependency, dependency)
TRACE_CLASS(tick_stop, "timer", (int success, int dependency), TICK_STOP_FIELDS, "success=%d dependency=%s",
	    REC->success,
	    __print_symbolic(REC->dependency, { 0, "NONE" }, { (1 << 0), "POSIX_TIMER" }, { (1 << 1), "PERF_EVENTS" },
			     { (1 << 2), "SCHED" }, { (1 << 3), "CLOCK_UNSTABLE" }, { (1 << 4), "RCU" },
			     { (1 << 5), "RCU_EXP" }));
TRACE_EVENT_OF(tick_stop, tick_stop);
// clang-format on
