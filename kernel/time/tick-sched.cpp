// The tick once the tick device runs in one-shot mode: an hrtimer in
// high-resolution mode, the device handler itself in low-resolution
// tickless mode, stopped while the CPU idles with nothing due within a
// tick, and restarted with jiffies caught up and the stopped ticks charged
// to idle.  It also keeps the CPU's idle and I/O-wait time.
#include <asm/ptrace.h>
#include <ovrin/clockchips.h>
#include <ovrin/cmdline.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/kstrtox.h>
#include <ovrin/loadavg.h>
#include <ovrin/module.h>
#include <ovrin/nmi.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/tick.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>
#include <ovrin/trace_timer.h>
#include "tick_sched.h"

namespace {

constexpr int THIS_CPU = 0;
// Ticks that may find jiffies unchanged before the tick forces them on.
constexpr unsigned int MAX_STALLED_JIFFIES = 5;
constexpr unsigned int SOFTIRQ_STOP_IDLE_MASK = ~(1u << RCU_SOFTIRQ);

inline bool highres(const struct tick_sched *ts)
{
	return ts->nohz_mode == NOHZ_MODE_HIGHRES;
}

// The first tick of the grid: the period the periodic tick ran on,
// rounded up to a whole tick.  The periodic tick leaves tick_next_period
// at the tick it counted last; that tick becomes the last update, and the
// next period one tick after it, or the first update would count it twice.
ktime_t tick_init_jiffy_update(void)
{
	write_seqcount_begin(&jiffies_seq);
	if (last_jiffies_update == 0) {
		u32 rem;
		div_u64_rem(u64(tick_next_period), TICK_NSEC, &rem);
		if (rem)
			tick_next_period += TICK_NSEC - rem;
		last_jiffies_update = tick_next_period;
		tick_next_period = last_jiffies_update + TICK_NSEC;
	}
	ktime_t period = last_jiffies_update;
	write_seqcount_end(&jiffies_seq);
	return period;
}

void tick_sched_do_timer(struct tick_sched *ts, ktime_t now)
{
	// The duty was given up when the tick stopped: the first tick back
	// takes it again.
	if (unlikely(tick_do_timer_cpu == TICK_DO_TIMER_NONE))
		tick_do_timer_cpu = THIS_CPU;
	if (tick_do_timer_cpu == THIS_CPU)
		tick_do_update_jiffies64(now);

	// A tick that keeps finding jiffies where they were means the update
	// is lost somewhere: force it.
	if (ts->last_tick_jiffies != jiffies) {
		ts->stalled_jiffies = 0;
		ts->last_tick_jiffies = READ_ONCE(jiffies);
	} else if (++ts->stalled_jiffies == MAX_STALLED_JIFFIES) {
		tick_do_update_jiffies64(now);
		ts->stalled_jiffies = 0;
		ts->last_tick_jiffies = READ_ONCE(jiffies);
	}

	if (ts->inidle)
		ts->got_idle_tick = 1;
}

void tick_sched_handle(struct tick_sched *ts, struct pt_regs *regs)
{
	// A tick with the tick stopped: an interrupt from idle ran long
	// enough for the timer to fire.  Whatever happened in between was
	// idle, not a lockup.
	if (ts->tick_stopped) {
		touch_softlockup_watchdog_sched();
		if (is_idle_task(current))
			ts->idle_jiffies++;
		ts->next_tick = 0;
	}
	update_process_times(regs && user_mode(regs));
}

void tick_nohz_activate(struct tick_sched *ts, enum tick_nohz_mode mode)
{
	if (!tick_nohz_enabled)
		return;
	ts->nohz_mode = mode;
	if (!test_and_set_bit(0, &tick_nohz_active))
		timers_update_nohz();
}

bool can_stop_idle_tick(struct tick_sched *ts)
{
	if (unlikely(ts->nohz_mode == NOHZ_MODE_INACTIVE))
		return false;
	if (need_resched())
		return false;
	unsigned int pending = local_softirq_pending();
	if (unlikely(pending)) {
		// Idle should have run them: say so, but never for RCU's
		// vector, which may stay raised across idle.
		static int ratelimit;
		if (ratelimit < 10 && (pending & SOFTIRQ_STOP_IDLE_MASK)) {
			pr_warn("NOHZ tick-stop error: Non-RCU local softirq work is pending, handler #%02x!!!\n",
				pending);
			ratelimit++;
		}
		return false;
	}
	return true;
}

ktime_t tick_nohz_next_event(struct tick_sched *ts)
{
	u64 basemono, next_tick;
	unsigned long basejiff;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&jiffies_seq);
		basemono = u64(last_jiffies_update);
		basejiff = jiffies;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	ts->last_jiffies = basejiff;
	ts->timer_expires_base = basemono;

	if (irq_work_needs_cpu() || (local_softirq_pending() & (1u << TIMER_SOFTIRQ))) {
		next_tick = basemono + TICK_NSEC;
	} else {
		u64 next_tmr = get_next_timer_interrupt(basejiff, basemono);
		ts->next_timer = next_tmr;
		next_tick = next_tmr < u64(KTIME_MAX) ? next_tmr : u64(KTIME_MAX);
	}

	// Due within a tick: the tick itself serves it.
	u64 delta = next_tick - basemono;
	if (delta <= TICK_NSEC) {
		timer_clear_idle();
		if (!ts->tick_stopped) {
			ts->timer_expires = 0;
			return 0;
		}
	}

	// Whoever keeps jiffies must not sleep past the clock source's wrap.
	if (tick_do_timer_cpu == THIS_CPU || (tick_do_timer_cpu == TICK_DO_TIMER_NONE && ts->do_timer_last))
		delta = timekeeping_max_deferment();
	else
		delta = u64(KTIME_MAX);
	u64 expires = delta < u64(KTIME_MAX) - basemono ? basemono + delta : u64(KTIME_MAX);
	ts->timer_expires = expires < next_tick ? expires : next_tick;
	return ktime_t(ts->timer_expires);
}

void tick_nohz_stop_tick(struct tick_sched *ts, ktime_t expires)
{
	struct clock_event_device *dev = tick_cpu_device.evtdev;
	u64 basemono = ts->timer_expires_base;

	ts->timer_expires_base = 0;
	if (tick_do_timer_cpu == THIS_CPU) {
		tick_do_timer_cpu = TICK_DO_TIMER_NONE;
		ts->do_timer_last = 1;
	} else if (tick_do_timer_cpu != TICK_DO_TIMER_NONE) {
		ts->do_timer_last = 0;
	}

	if (ts->tick_stopped && expires == ts->next_tick) {
		if (expires == KTIME_MAX || ts->next_tick == hrtimer_get_expires(&ts->sched_timer))
			return;
		WARN_ON_ONCE(1);
		printk_once("basemono: %llu ts->next_tick: %llu dev->next_event: %llu timer->active: %d "
			    "timer->expires: %llu\n",
			    basemono, u64(ts->next_tick), u64(dev->next_event), hrtimer_active(&ts->sched_timer),
			    u64(hrtimer_get_expires(&ts->sched_timer)));
	}

	if (!ts->tick_stopped) {
		calc_load_nohz_start();
		ts->last_tick = hrtimer_get_expires(&ts->sched_timer);
		ts->tick_stopped = 1;
		trace_tick_stop(1, 0);
	}
	ts->next_tick = expires;

	if (unlikely(expires == KTIME_MAX)) {
		if (highres(ts))
			hrtimer_cancel(&ts->sched_timer);
		else
			tick_program_event(KTIME_MAX, 1);
		return;
	}
	if (highres(ts)) {
		hrtimer_start(&ts->sched_timer, expires, HRTIMER_MODE_ABS_PINNED_HARD);
	} else {
		hrtimer_set_expires(&ts->sched_timer, expires);
		tick_program_event(expires, 1);
	}
}

void tick_nohz_retain_tick(struct tick_sched *ts)
{
	ts->timer_expires_base = 0;
}

void tick_nohz_restart(struct tick_sched *ts, ktime_t now)
{
	if (highres(ts)) {
		// The stopped tick's timer, queued far ahead or not at all,
		// moves to the next tick after last_tick in one step.
		hrtimer_start_forwarded(&ts->sched_timer, ts->last_tick, now, TICK_NSEC, HRTIMER_MODE_ABS_PINNED_HARD);
	} else {
		hrtimer_cancel(&ts->sched_timer);
		hrtimer_set_expires(&ts->sched_timer, ts->last_tick);
		hrtimer_forward(&ts->sched_timer, now, TICK_NSEC);
		tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	}
	// The next stop must program the device again.
	ts->next_tick = 0;
}

void tick_nohz_restart_sched_tick(struct tick_sched *ts, ktime_t now)
{
	tick_do_update_jiffies64(now);
	timer_clear_idle();
	calc_load_nohz_stop();
	touch_softlockup_watchdog_sched();
	ts->tick_stopped = 0;
	ts->idle_exittime = now;
	tick_nohz_restart(ts, now);
}

void tick_nohz_account_idle_ticks(struct tick_sched *ts)
{
	unsigned long ticks = jiffies - ts->idle_jiffies;
	// 0, or a wrapped difference, is nothing to charge.
	if (ticks && ticks < LONG_MAX)
		account_idle_ticks(ticks);
}

void tick_nohz_idle_update_tick(struct tick_sched *ts, ktime_t now)
{
	tick_nohz_restart_sched_tick(ts, now);
	tick_nohz_account_idle_ticks(ts);
}

// Folds the running idle interval into the idle or I/O-wait total.
void update_ts_time_stats(struct tick_sched *ts, ktime_t now, u64 *last_update_time)
{
	if (ts->idle_active) {
		ktime_t delta = now - ts->idle_entrytime;
		if (nr_iowait_cpu(THIS_CPU) > 0)
			ts->iowait_sleeptime += delta;
		else
			ts->idle_sleeptime += delta;
		ts->idle_entrytime = now;
	}
	if (last_update_time)
		*last_update_time = u64(ktime_to_us(now));
}

void tick_nohz_stop_idle(struct tick_sched *ts, ktime_t now)
{
	update_ts_time_stats(ts, now, nullptr);
	ts->idle_active = 0;
}

void tick_nohz_start_idle(struct tick_sched *ts)
{
	ts->idle_entrytime = ktime_get();
	ts->idle_active = 1;
}

u64 get_cpu_sleep_time_us(struct tick_sched *ts, ktime_t *sleeptime, bool compute_delta, u64 *last_update_time)
{
	if (!test_bit(0, &tick_nohz_active))
		return u64(-1);
	ktime_t now = ktime_get();
	if (last_update_time) {
		update_ts_time_stats(ts, now, last_update_time);
		return u64(ktime_to_us(*sleeptime));
	}
	ktime_t t = *sleeptime;
	if (ts->idle_active && compute_delta)
		t += now - ts->idle_entrytime;
	return u64(ktime_to_us(t));
}

int __init setup_tick_nohz(char *str)
{
	return kstrtobool(str, &tick_nohz_enabled) == 0;
}
__setup("nohz=", setup_tick_nohz);

int __init skew_tick(char *str)
{
	get_option(&str, &sched_skew_tick);
	return 0;
}
early_param("skew_tick", skew_tick);

} // namespace

extern "C" {

constinit struct tick_sched tick_cpu_sched;
constinit ktime_t last_jiffies_update;
constinit unsigned long tick_nohz_active;
constinit int sched_skew_tick;
// Tickless idle unless "nohz=off"; set before any C code runs, so that it
// costs no initialised data.
alignas(sizeof(long)) constinit bool tick_nohz_enabled;

struct tick_sched *tick_get_tick_sched(int)
{
	return &tick_cpu_sched;
}

void tick_do_update_jiffies64(ktime_t now)
{
	if (now < READ_ONCE(tick_next_period))
		return;
	write_seqcount_begin(&jiffies_seq);
	ktime_t delta = now - tick_next_period;
	unsigned long ticks = 1;
	if (unlikely(delta >= ktime_t(TICK_NSEC)))
		ticks += static_cast<unsigned long>(ktime_divns(delta, TICK_NSEC));
	last_jiffies_update += ktime_t(ticks) * TICK_NSEC;
	do_timer(ticks);
	tick_next_period = last_jiffies_update + TICK_NSEC;
	write_seqcount_end(&jiffies_seq);
	update_wall_time();
}

enum hrtimer_restart tick_sched_timer(struct hrtimer *timer)
{
	struct tick_sched *ts = container_of(timer, struct tick_sched, sched_timer);
	struct pt_regs *regs = get_irq_regs();
	ktime_t now = ktime_get();

	tick_sched_do_timer(ts, now);
	// Run from the softirq side of hrtimers there are no interrupted
	// registers to charge.
	if (regs)
		tick_sched_handle(ts, regs);
	else
		ts->next_tick = 0;
	if (unlikely(ts->tick_stopped))
		return HRTIMER_NORESTART;
	hrtimer_forward(timer, now, TICK_NSEC);
	return HRTIMER_RESTART;
}

void tick_nohz_handler(struct clock_event_device *dev)
{
	struct tick_sched *ts = &tick_cpu_sched;
	ktime_t now = ktime_get();

	dev->next_event = KTIME_MAX;
	tick_sched_do_timer(ts, now);
	tick_sched_handle(ts, get_irq_regs());
	// Stopped: no old event may stay programmed.
	if (unlikely(ts->tick_stopped)) {
		tick_program_event(KTIME_MAX, 1);
		return;
	}
	hrtimer_forward(&ts->sched_timer, now, TICK_NSEC);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
}

void tick_nohz_idle_enter(void)
{
	struct tick_sched *ts = &tick_cpu_sched;
	ovrin::irq_save_guard g;
	WARN_ON_ONCE(ts->timer_expires_base);
	ts->inidle = 1;
	tick_nohz_start_idle(ts);
}

void tick_nohz_idle_stop_tick(void)
{
	struct tick_sched *ts = &tick_cpu_sched;
	ktime_t expires;

	if (ts->timer_expires_base)
		expires = ktime_t(ts->timer_expires);
	else if (can_stop_idle_tick(ts))
		expires = tick_nohz_next_event(ts);
	else
		return;

	ts->idle_calls++;
	if (expires <= 0) {
		tick_nohz_retain_tick(ts);
		return;
	}
	bool was_stopped = ts->tick_stopped;
	tick_nohz_stop_tick(ts, expires);
	ts->idle_sleeps++;
	ts->idle_expires = expires;
	if (!was_stopped && ts->tick_stopped)
		ts->idle_jiffies = ts->last_jiffies;
}

void tick_nohz_idle_retain_tick(void)
{
	tick_nohz_retain_tick(&tick_cpu_sched);
	timer_clear_idle();
}

void tick_nohz_idle_restart_tick(void)
{
	struct tick_sched *ts = &tick_cpu_sched;
	if (ts->tick_stopped)
		tick_nohz_idle_update_tick(ts, ktime_get());
}

void tick_nohz_idle_exit(void)
{
	struct tick_sched *ts = &tick_cpu_sched;
	ovrin::irq_save_guard g;

	WARN_ON_ONCE(!ts->inidle);
	WARN_ON_ONCE(ts->timer_expires_base);
	ts->inidle = 0;
	bool idle_active = ts->idle_active, tick_stopped = ts->tick_stopped;
	if (!idle_active && !tick_stopped)
		return;
	ktime_t now = ktime_get();
	if (idle_active)
		tick_nohz_stop_idle(ts, now);
	if (tick_stopped)
		tick_nohz_idle_update_tick(ts, now);
}

void tick_irq_enter(void)
{
	struct tick_sched *ts = &tick_cpu_sched;
	if (!ts->idle_active && !ts->tick_stopped)
		return;
	ktime_t now = ktime_get();
	if (ts->idle_active)
		tick_nohz_stop_idle(ts, now);
	if (ts->tick_stopped) {
		// The handler may read jiffies: bring them up to now.
		ts->idle_waketime = now;
		{
			ovrin::irq_save_guard g;
			tick_do_update_jiffies64(now);
		}
		touch_softlockup_watchdog_sched();
	}
}

void tick_nohz_irq_exit(void)
{
	struct tick_sched *ts = &tick_cpu_sched;
	if (ts->inidle)
		tick_nohz_start_idle(ts);
}

bool tick_nohz_tick_stopped(void)
{
	return tick_cpu_sched.tick_stopped;
}

ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next)
{
	struct clock_event_device *dev = tick_cpu_device.evtdev;
	struct tick_sched *ts = &tick_cpu_sched;
	// Asked inside the idle period: its start is close enough to now.
	ktime_t now = ts->idle_entrytime;

	WARN_ON_ONCE(!ts->inidle);
	*delta_next = dev ? dev->next_event - now : KTIME_MAX;
	if (!can_stop_idle_tick(ts))
		return *delta_next;
	ktime_t next_event = tick_nohz_next_event(ts);
	if (!next_event)
		return *delta_next;
	ktime_t hr = ktime_t(hrtimer_next_event_without(&ts->sched_timer));
	if (hr < next_event)
		next_event = hr;
	return next_event - now;
}

bool tick_nohz_idle_got_tick(void)
{
	struct tick_sched *ts = &tick_cpu_sched;
	if (ts->got_idle_tick) {
		ts->got_idle_tick = 0;
		return true;
	}
	return false;
}

ktime_t tick_nohz_get_next_hrtimer(void)
{
	struct clock_event_device *dev = tick_cpu_device.evtdev;
	return dev ? dev->next_event : KTIME_MAX;
}

u64 get_cpu_idle_time_us(int, u64 *last_update_time)
{
	struct tick_sched *ts = &tick_cpu_sched;
	return get_cpu_sleep_time_us(ts, &ts->idle_sleeptime, nr_iowait_cpu(THIS_CPU) == 0, last_update_time);
}
EXPORT_SYMBOL_GPL(get_cpu_idle_time_us);

u64 get_cpu_iowait_time_us(int, u64 *last_update_time)
{
	struct tick_sched *ts = &tick_cpu_sched;
	return get_cpu_sleep_time_us(ts, &ts->iowait_sleeptime, nr_iowait_cpu(THIS_CPU) != 0, last_update_time);
}
EXPORT_SYMBOL_GPL(get_cpu_iowait_time_us);

void tick_oneshot_notify(void)
{
	ovrin::irq_save_guard g;
	set_bit(0, &tick_cpu_sched.check_clocks);
}

void tick_clock_notify(void)
{
	ovrin::irq_save_guard g;
	set_bit(0, &tick_cpu_sched.check_clocks);
}

int tick_check_oneshot_change(int allow_nohz)
{
	struct tick_sched *ts = &tick_cpu_sched;
	if (!test_and_clear_bit(0, &ts->check_clocks))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	if (!allow_nohz)
		return 1;

	// Low-resolution tickless mode: the device handler is the tick.
	if (!tick_nohz_enabled || tick_switch_to_oneshot(tick_nohz_handler))
		return 0;
	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ktime_t next = tick_init_jiffy_update();
	hrtimer_set_expires(&ts->sched_timer, next);
	hrtimer_forward(&ts->sched_timer, ktime_get(), TICK_NSEC);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	tick_nohz_activate(ts, NOHZ_MODE_LOWRES);
	return 0;
}

void tick_setup_sched_timer(void)
{
	struct tick_sched *ts = &tick_cpu_sched;
	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ts->sched_timer.function = tick_sched_timer;
	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());
	hrtimer_forward(&ts->sched_timer, ktime_get(), TICK_NSEC);
	hrtimer_start_expires(&ts->sched_timer, HRTIMER_MODE_ABS_PINNED_HARD);
	tick_nohz_activate(ts, NOHZ_MODE_HIGHRES);
}

} // extern "C"

BSS_INIT_WORD(tick_nohz_on, reinterpret_cast<unsigned long *>(&tick_nohz_enabled), 1);
