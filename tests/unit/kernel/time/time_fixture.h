// Time for the unit tests.  The test image starts no tick, so a test moves
// jiffies itself and runs the timer softirq's work directly (pass_time.h).
// A fake counter (a variable the test moves) stands in for a clock
// source's hardware, and fake_time runs timekeeping on it.
#pragma once

#include "ovtest.h"
#include "../../image/image.h"
#include "pass_time.h"

#include <ovrin/clocksource.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/timekeeping.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <uapi/ovrin/timex.h>
#include "../../../../kernel/time/ntp_internal.h"

namespace time_test {

// The counter: cycles, moved by the test, plus step at every read (a
// clock that runs while it is read).
inline u64 fake_cycles;
inline u64 fake_step;
inline unsigned int fake_reads;

inline u64 fake_read(struct clocksource *)
{
	u64 v = fake_cycles;
	fake_cycles += fake_step;
	fake_reads++;
	return v;
}

inline struct clocksource fake_cs;

// Sets the counter's clock source up for freq Hz (a 32-bit counter).
inline void make_fake_clocksource(struct clocksource *cs, const char *name, u32 freq, unsigned long flags,
				  int rating = 300)
{
	*cs = {};
	cs->read = fake_read;
	cs->mask = CLOCKSOURCE_MASK(32);
	cs->name = name;
	cs->rating = rating;
	cs->flags = flags;
	if (flags & CS_FLAG_CONTINUOUS)
		cs->flags |= CS_FLAG_VALID_FOR_HRES;
	__clocksource_update_freq_scale(cs, 1, freq);
}

// Timekeeping on the fake counter for the test's scope, and back on
// jiffies afterwards.  The hrtimer bases start empty: the timers queued
// before (the scheduler clock's refresh timer) wait outside the test's
// scope and are queued again, at the same expiry, when it ends.
class fake_time {
public:
	explicit fake_time(u32 freq = 200000000, unsigned long flags = CS_FLAG_CONTINUOUS) : freq_(freq)
	{
		fake_cycles = 0;
		fake_step = 0;
		// Ticks raise the TIMER softirq: its vector must be there.
		if (!softirq_vec[TIMER_SOFTIRQ].action)
			init_timers();
		make_fake_clocksource(&fake_cs, "fake", freq, flags);
		park_queued_timers();
		hrtimers_init();
		// Timekeeping starts as at boot with no time gone before it: the
		// monotonic clock at 0, however far the scheduler clock has
		// moved.
		u64 sched_ns = unit_sched_clock_ns;
		unit_sched_clock_ns = 0;
		timekeeping_init();
		unit_sched_clock_ns = sched_ns;
		timekeeping_notify(&fake_cs);
	}
	~fake_time()
	{
		fake_step = 0;
		// The test may have queued one of them itself.
		for (unsigned int i = 0; i < parked_n_; i++)
			hrtimer_cancel(parked_[i].timer);
		timekeeping_init();
		hrtimers_init();
		for (unsigned int i = 0; i < parked_n_; i++) {
			struct hrtimer *timer = parked_[i].timer;
			hrtimer_start_range_ns(timer, parked_[i].soft, parked_[i].slack,
					       timer->is_soft ? HRTIMER_MODE_ABS_SOFT : HRTIMER_MODE_ABS);
		}
	}
	fake_time(const fake_time &) = delete;
	fake_time &operator=(const fake_time &) = delete;

	// Moves the counter on by ns nanoseconds.
	void advance(u64 ns) const { fake_cycles += ns * freq_ / NSEC_PER_SEC; }
	// The same in steps of a second with the wall clock updated after
	// each, as ticks would: a 32-bit counter must not wrap unseen.
	void advance_updating(u64 ns) const
	{
		for (; ns;) {
			u64 step = ns < NSEC_PER_SEC ? ns : NSEC_PER_SEC;
			advance(step);
			update_wall_time();
			ns -= step;
		}
	}
	u64 cycles_of(u64 ns) const { return ns * freq_ / NSEC_PER_SEC; }

private:
	struct parked {
		struct hrtimer *timer;
		ktime_t soft;
		u64 slack;
	};

	void park_queued_timers()
	{
		parked_n_ = 0;
		for (struct hrtimer_clock_base &base : hrtimer_bases.clock_base) {
			struct timerqueue_node *node;
			while ((node = timerqueue_getnext(&base.active))) {
				struct hrtimer *timer = container_of(node, struct hrtimer, node);
				BUG_ON(parked_n_ == ARRAY_SIZE(parked_));
				ktime_t soft = hrtimer_get_softexpires(timer);
				parked_[parked_n_++] = {timer, soft, u64(hrtimer_get_expires(timer) - soft)};
				hrtimer_try_to_cancel(timer);
			}
		}
	}

	u64 freq_;
	static inline struct parked parked_[4];
	static inline unsigned int parked_n_;
};

} // namespace time_test

#include <ovrin/cred.h>

namespace time_test {

// The one set of credentials there is, without a capability for the scope.
class without_capability {
public:
	explicit without_capability(int cap)
	    : cred_(const_cast<struct cred *>(current_cred())), saved_(cred_->cap_effective)
	{
		cred_->cap_effective.val &= ~(1ULL << cap);
	}
	~without_capability() { cred_->cap_effective = saved_; }
	without_capability(const without_capability &) = delete;
	without_capability &operator=(const without_capability &) = delete;

private:
	struct cred *cred_;
	kernel_cap_t saved_;
};

// How often text appears in the output captured since ovtest_capture_start.
inline unsigned int count_logged(const char *text)
{
	unsigned int n = 0;
	size_t len = strlen(text);
	for (const char *p = ovtest_captured(); (p = strstr(p, text)); p += len)
		n++;
	return n;
}

} // namespace time_test

#include "../../../../kernel/time/timer_internal.h"
#include "../../../../kernel/sched/sched.h"

namespace time_test {

// A real-time task (an interrupt thread, a priority boost) starts the
// real-time bandwidth timer, which stays queued until a period passes
// without real-time work; here the clock moves only when a test moves
// it.  For a test that reads the next timer event that period is over:
// the timer runs its period now and stops when it finds nothing to do.
inline void rt_period_lapse()
{
	struct rt_bandwidth *b = &def_rt_bandwidth;
	if (hrtimer_try_to_cancel(&b->rt_period_timer) != 1)
		return;
	if (do_sched_rt_period_timer(b, 1))
		b->rt_period_active = 0;
	else
		hrtimer_start_expires(&b->rt_period_timer, HRTIMER_MODE_ABS_PINNED_HARD);
}

// An empty timer wheel at the current jiffy for the test's scope, with
// no real-time period left over (rt_period_lapse); the wheel and jiffies
// as they were afterwards (the test's timers must be gone by then).
class fresh_wheel {
public:
	fresh_wheel() : jiffies_(jiffies_64)
	{
		rt_period_lapse();
		if (!softirq_vec[TIMER_SOFTIRQ].action)
			init_timers();
		memcpy(saved_, timer_bases, sizeof saved_);
		memset(timer_bases, 0, sizeof timer_bases);
		init_timers();
	}
	~fresh_wheel()
	{
		memcpy(timer_bases, saved_, sizeof saved_);
		jiffies_64 = jiffies_;
	}
	fresh_wheel(const fresh_wheel &) = delete;
	fresh_wheel &operator=(const fresh_wheel &) = delete;

	unsigned long start() const { return (unsigned long)jiffies_; }

private:
	static inline struct timer_base saved_[NR_BASES];
	u64 jiffies_;
};

// The bucket a pending timer sits in.
inline unsigned int bucket_of(const struct timer_list *timer)
{
	return timer->flags >> TIMER_ARRAYSHIFT;
}

} // namespace time_test

#include "../../../../kernel/time/tick_internal.h"
#include "../../../../kernel/time/tick_sched.h"
#include <ovrin/clockchips.h>
#include <ovrin/tick.h>

namespace time_test {

// No clock-event device and no tick device, for the test's scope and
// after it (the devices of a test are its own), and the tick back in
// periodic mode with its emulation timer gone.
// The tick stays periodic, however good the test's devices, unless the
// test allows high resolution (hrtimer_hres_enabled) or tickless mode
// (tick_nohz_enabled) itself.
class fresh_tick {
public:
	fresh_tick() : hres_(hrtimer_hres_enabled), nohz_(tick_nohz_enabled)
	{
		reset();
		hrtimer_hres_enabled = false;
		tick_nohz_enabled = false;
	}
	~fresh_tick()
	{
		reset();
		hrtimer_bases.hres_active = 0;
		hrtimer_bases.hang_detected = 0;
		hrtimer_resolution = TICK_NSEC;
		hrtimer_hres_enabled = hres_;
		tick_nohz_enabled = nohz_;
	}
	fresh_tick(const fresh_tick &) = delete;
	fresh_tick &operator=(const fresh_tick &) = delete;

private:
	static void reset()
	{
		if (tick_cpu_sched.sched_timer.base)
			hrtimer_cancel(&tick_cpu_sched.sched_timer);
		tick_cpu_sched = {};
		last_jiffies_update = 0;
		tick_nohz_active = 0;
		INIT_LIST_HEAD(&clockevent_devices);
		INIT_LIST_HEAD(&clockevents_released);
		tick_cpu_device = {nullptr, TICKDEV_MODE_PERIODIC};
		tick_do_timer_cpu = TICK_DO_TIMER_BOOT;
	}

	bool hres_, nohz_;
};

// A clock-event device that records what it is asked: its state
// callbacks and programmed deltas (in ticks).  refuse makes the next n
// set_next_event calls fail.
struct fake_ced {
	struct clock_event_device dev;
	char log[64];
	unsigned int log_len;
	unsigned long last_delta;
	unsigned int programmed;
	unsigned int refuse;

	static fake_ced *of(struct clock_event_device *d) { return container_of(d, fake_ced, dev); }
	void note(char c)
	{
		if (log_len < sizeof log - 1)
			log[log_len++] = c;
		log[log_len] = 0;
	}
	static int next_event(unsigned long delta, struct clock_event_device *d)
	{
		fake_ced *f = of(d);
		if (f->refuse) {
			f->refuse--;
			return -ETIME;
		}
		f->last_delta = delta;
		f->programmed++;
		return 0;
	}
	static int periodic(struct clock_event_device *d) { return of(d)->note('p'), 0; }
	static int oneshot(struct clock_event_device *d) { return of(d)->note('o'), 0; }
	static int stopped(struct clock_event_device *d) { return of(d)->note('x'), 0; }
	static int shutdown(struct clock_event_device *d) { return of(d)->note('s'), 0; }

	// features: CLOCK_EVT_FEAT_*; configured for freq Hz when one-shot.
	void init(const char *name, unsigned int features, int rating)
	{
		*this = {};
		dev.name = name;
		dev.features = features;
		dev.rating = rating;
		dev.irq = -1;
		dev.set_next_event = next_event;
		dev.set_state_periodic = periodic;
		dev.set_state_oneshot = oneshot;
		dev.set_state_oneshot_stopped = stopped;
		dev.set_state_shutdown = shutdown;
	}
	void clear_log()
	{
		log_len = 0;
		log[0] = 0;
	}
};

} // namespace time_test
