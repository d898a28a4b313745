// The timer and hrtimer trace events.  There is no tracer yet: the events
// compile to nothing until tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/time_types.h>

struct timer_list;
struct hrtimer;

static __always_inline void trace_timer_init(struct timer_list *) {}
static __always_inline void trace_timer_start(struct timer_list *, unsigned long /*expires*/,
					      unsigned int /*flags*/)
{
}
static __always_inline void trace_timer_expire_entry(struct timer_list *, unsigned long /*baseclk*/) {}
static __always_inline void trace_timer_expire_exit(struct timer_list *) {}
static __always_inline void trace_timer_cancel(struct timer_list *) {}

static __always_inline void trace_hrtimer_init(struct hrtimer *, clockid_t, int /*mode*/) {}
static __always_inline void trace_hrtimer_start(struct hrtimer *, int /*mode*/) {}
static __always_inline void trace_hrtimer_expire_entry(struct hrtimer *, ktime_t /*now*/) {}
static __always_inline void trace_hrtimer_expire_exit(struct hrtimer *) {}
static __always_inline void trace_hrtimer_cancel(struct hrtimer *) {}

// The tick changed from running to stopped (dependency: a bit of enum
// tick_dep_bits, 0 for none).
static __always_inline void trace_tick_stop(int /*success*/, int /*dependency*/) {}
