// The interval timer events ("timer" system): setitimer's new value with
// the expiry it arms, and an expiry with the process it signals.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/pid.h>
#include <ovrin/time64.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_itimer.h>

DEFINE_TRACEPOINT(itimer_state);
DEFINE_TRACEPOINT_ITER(itimer_state, (int which, const struct itimerspec64 *value, unsigned long long expires),
		       (which, value, expires))
DEFINE_TRACEPOINT(itimer_expire);
DEFINE_TRACEPOINT_ITER(itimer_expire, (int which, struct pid *pid, unsigned long long now), (which, pid, now))

#define ITIMER_STATE_FIELDS(F)                                                                          \
	F(field, "int", int, which, which)                                                               \
	F(field, "unsigned long long", unsigned long long, expires, expires)                             \
	F(field, "long", long, value_sec, long(value->it_value.tv_sec))                                  \
	F(field, "long", long, value_nsec, value->it_value.tv_nsec)                                      \
	F(field, "long", long, interval_sec, long(value->it_interval.tv_sec))                            \
	F(field, "long", long, interval_nsec, value->it_interval.tv_nsec)
TRACE_CLASS(itimer_state, "timer", (int which, const struct itimerspec64 *value, unsigned long long expires),
	    ITIMER_STATE_FIELDS, "which=%d expires=%llu it_value=%ld.%06ld it_interval=%ld.%06ld", REC->which,
	    REC->expires, REC->value_sec, REC->value_nsec / 1000L, REC->interval_sec, REC->interval_nsec / 1000L);
TRACE_EVENT_OF(itimer_state, itimer_state);

#define ITIMER_EXPIRE_FIELDS(F)                                                                         \
	F(field, "int", int, which, which)                                                               \
	F(field, "pid_t", int, pid, pid_nr(pid))                                                         \
	F(field, "unsigned long long", unsigned long long, now, now)
TRACE_CLASS(itimer_expire, "timer", (int which, struct pid *pid, unsigned long long now), ITIMER_EXPIRE_FIELDS,
	    "which=%d pid=%d now=%llu", REC->which, REC->pid, REC->now);
TRACE_EVENT_OF(itimer_expire, itimer_expire);
// clang-format on
