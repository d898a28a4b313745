// Tickless idle: when the tick may stop and for which event, the catch-up
// of jiffies after a long stop with the stopped ticks charged to idle or
// I/O wait, the softirqs that keep the tick, the stopped device of
// low-resolution mode, and the tick kept by "nohz=off".
#include "ovtest.h"
#include "time_fixture.h"

#include <ovrin/kernel_stat.h>
#include <ovrin/tick.h>
#include "../../../../kernel/sched/sched.h"

using namespace time_test;

namespace {

constexpr s64 MS = 1000000;
constexpr ktime_t BASE = 1000000000; // the monotonic time of the switch

// Timekeeping on a 1 GHz counter, an empty wheel and a one-shot tick
// device, switched at 1 s of monotonic time to tickless mode in high or
// low resolution (or, with nohz off, to the mode without it).
class nohz_scene {
public:
	explicit nohz_scene(bool high, bool nohz = true) : ft(1000000000), pending(local_softirq_pending())
	{
		ft.advance_updating(u64(BASE));
		ced.init("nohz-ced", CLOCK_EVT_FEAT_ONESHOT, 300);
		clockevents_config_and_register(&ced.dev, 1000000000, 1, 0x7fffffff);
		hrtimer_hres_enabled = high;
		tick_nohz_enabled = nohz;
		hrtimer_run_queues();
	}
	// The ticks may have raised softirqs no one runs here.
	~nohz_scene()
	{
		this_rq()->nr_iowait = 0;
		set_softirq_pending(pending);
	}
	nohz_scene(const nohz_scene &) = delete;
	nohz_scene &operator=(const nohz_scene &) = delete;

	fake_time ft;
	unsigned int pending;
	fresh_tick tick;
	fresh_wheel wheel;
	static inline fake_ced ced;
};

struct fired {
	struct hrtimer timer;
	struct timer_list wheel_timer;
	unsigned int runs;
};

enum hrtimer_restart hr_fn(struct hrtimer *t)
{
	container_of(t, fired, timer)->runs++;
	return HRTIMER_NORESTART;
}

void wheel_fn(struct timer_list *t)
{
	container_of(t, fired, wheel_timer)->runs++;
}

// The idle loop asks only when nothing waits to run: the test body's own
// request to reschedule is set aside for the call.
void idle_enter_and_stop()
{
	arch_local_irq_disable();
	unsigned long resched = current_thread_info()->flags & _TIF_NEED_RESCHED;
	current_thread_info()->flags &= ~_TIF_NEED_RESCHED;
	tick_nohz_idle_enter();
	tick_nohz_idle_stop_tick();
	current_thread_info()->flags |= resched;
	arch_local_irq_enable();
}

void idle_exit()
{
	arch_local_irq_disable();
	tick_nohz_idle_exit();
	arch_local_irq_enable();
}

} // namespace

OVTEST(tick_sched, the_switch_sets_up_the_tick_on_its_grid)
{
	static const struct {
		const char *what;
		bool high;
		enum tick_nohz_mode mode;
		void (*handler)(struct clock_event_device *);
	} rows[] = {
		{"high resolution", true, NOHZ_MODE_HIGHRES, hrtimer_interrupt},
		{"low resolution", false, NOHZ_MODE_LOWRES, tick_nohz_handler},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		nohz_scene s(r.high);
		struct tick_sched *ts = tick_get_tick_sched(0);
		EXPECT_EQ(ts->nohz_mode, r.mode);
		EXPECT_TRUE(s.ced.dev.event_handler == r.handler);
		EXPECT_EQ(last_jiffies_update, BASE);
		EXPECT_EQ(hrtimer_get_expires(&ts->sched_timer), BASE + 4 * MS);
		EXPECT_EQ(s.ced.dev.next_event, BASE + 4 * MS);
		EXPECT_TRUE(test_bit(0, &tick_nohz_active));

		// A tick on time: one jiffy, the next one a period later.
		u64 j = jiffies_64;
		s.ft.advance(4 * MS);
		s.ced.dev.event_handler(&s.ced.dev);
		EXPECT_EQ(jiffies_64, j + 1);
		EXPECT_EQ(s.ced.dev.next_event, BASE + 8 * MS);
	}
	t->context = nullptr;
}

// Each row queues at most one timer, enters idle at the switch time and
// asks to stop the tick.
OVTEST(tick_sched, the_next_event_decides_the_stop)
{
	// A wheel timer runs from the tick after its expiry: one due now is
	// the next tick's, one two ticks away three ticks'.
	static const struct {
		const char *what;
		long wheel_ticks; // -1: none
		s64 hr_ns;	  // 0: none
		bool stops;
		s64 device_at; // from BASE; -1: the clock source's limit
	} rows[] = {
		{"wheel timer due now: kept", 0, 0, false, 4 * MS},
		{"wheel timer two ticks away: stopped for it", 2, 0, true, 12 * MS},
		{"hrtimer 5 ms away: stopped, the device set for it", -1, 5 * MS, true, 5 * MS},
		{"nothing queued: as far as the clock source allows", -1, 0, true, -1},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		nohz_scene s(true);
		struct tick_sched *ts = tick_get_tick_sched(0);
		static fired f;
		f = {};
		hrtimer_init(&f.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
		f.timer.function = hr_fn;
		timer_setup(&f.wheel_timer, wheel_fn, 0);
		if (r.wheel_ticks >= 0)
			mod_timer(&f.wheel_timer, jiffies + static_cast<unsigned long>(r.wheel_ticks));
		if (r.hr_ns)
			hrtimer_start(&f.timer, BASE + r.hr_ns, HRTIMER_MODE_ABS_HARD);

		unsigned long calls = ts->idle_calls, sleeps = ts->idle_sleeps;
		idle_enter_and_stop();
		EXPECT_EQ(ts->idle_calls, calls + 1);
		EXPECT_EQ(ts->idle_sleeps, sleeps + (r.stops ? 1 : 0));
		EXPECT_EQ(tick_nohz_tick_stopped(), r.stops);
		ktime_t device_at = r.device_at < 0 ? BASE + ktime_t(timekeeping_max_deferment()) : BASE + r.device_at;
		EXPECT_EQ(s.ced.dev.next_event, device_at);
		if (r.stops) {
			EXPECT_EQ(tick_do_timer_cpu, TICK_DO_TIMER_NONE);
			EXPECT_EQ(ts->last_tick, BASE + 4 * MS);
		} else {
			EXPECT_EQ(ts->timer_expires, 0u);
		}
		EXPECT_EQ(ts->timer_expires_base, 0u);

		// Leaving idle at once restarts the tick on its grid, setting
		// the device once and never stopping it between.
		unsigned int programmed = s.ced.programmed, logged = s.ced.log_len;
		idle_exit();
		EXPECT_FALSE(tick_nohz_tick_stopped());
		EXPECT_EQ(hrtimer_get_expires(&ts->sched_timer), BASE + 4 * MS);
		EXPECT_EQ(s.ced.dev.next_event, BASE + 4 * MS);
		EXPECT_EQ(s.ced.programmed - programmed, r.stops ? 1u : 0u);
		EXPECT_STREQ(s.ced.log + logged, "");
		hrtimer_cancel(&f.timer);
		del_timer(&f.wheel_timer);
	}
	t->context = nullptr;
}

// A second stopped: the waking interrupt catches jiffies up by the whole
// second in one step, and leaving idle charges those ticks to idle, or to
// I/O wait while a task waits for I/O.
OVTEST(tick_sched, a_long_stop_is_caught_up_and_charged)
{
	static const struct {
		const char *what;
		int iowait;
	} rows[] = {
		{"idle", 0},
		{"I/O wait", 1},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		nohz_scene s(false);
		struct tick_sched *ts = tick_get_tick_sched(0);
		EXPECT_EQ(get_cpu_idle_time_us(0, nullptr), 0u);
		this_rq()->nr_iowait = r.iowait;
		// A timer a second away (an hrtimer: the wheel would round it).
		static fired f;
		f = {};
		hrtimer_init(&f.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		f.timer.function = hr_fn;
		hrtimer_start(&f.timer, BASE + 1000 * MS, HRTIMER_MODE_ABS);

		u64 j = jiffies_64;
		u64 idle0 = kcpustat_this_cpu->cpustat[CPUTIME_IDLE];
		u64 iowait0 = kcpustat_this_cpu->cpustat[CPUTIME_IOWAIT];
		idle_enter_and_stop();
		ASSERT_TRUE(tick_nohz_tick_stopped());
		EXPECT_EQ(s.ced.dev.next_event, BASE + 1000 * MS);

		// The interrupt comes 1 ms after the timer's tick.
		s.ft.advance(1001 * MS);
		tick_irq_enter();
		EXPECT_EQ(jiffies_64, j + 250);
		EXPECT_EQ(last_jiffies_update, BASE + 1000 * MS);
		EXPECT_EQ(tick_next_period, BASE + 1004 * MS);
		EXPECT_EQ(ts->idle_waketime, BASE + 1001 * MS);

		idle_exit();
		EXPECT_FALSE(tick_nohz_tick_stopped());
		EXPECT_EQ(s.ced.dev.next_event, BASE + 1004 * MS);
		u64 charged = 250 * u64(TICK_NSEC);
		EXPECT_EQ(kcpustat_this_cpu->cpustat[CPUTIME_IDLE] - idle0, r.iowait ? 0 : charged);
		EXPECT_EQ(kcpustat_this_cpu->cpustat[CPUTIME_IOWAIT] - iowait0, r.iowait ? charged : 0);
		EXPECT_EQ(get_cpu_idle_time_us(0, nullptr), r.iowait ? 0u : 1001000u);
		EXPECT_EQ(get_cpu_iowait_time_us(0, nullptr), r.iowait ? 1001000u : 0u);
		hrtimer_cancel(&f.timer);
	}
	t->context = nullptr;
}

// A stopped low-resolution tick whose event has come stops the device
// instead of leaving that event programmed.
OVTEST(tick_sched, low_resolution_stopped_tick_stops_the_device)
{
	nohz_scene s(false);
	static fired f;
	f = {};
	timer_setup(&f.wheel_timer, wheel_fn, 0);
	mod_timer(&f.wheel_timer, jiffies + 9);
	idle_enter_and_stop();
	ASSERT_TRUE(tick_nohz_tick_stopped());
	EXPECT_EQ(s.ced.dev.next_event, BASE + 40 * MS);

	s.ft.advance(40 * MS);
	s.ced.dev.event_handler(&s.ced.dev);
	EXPECT_TRUE(tick_nohz_tick_stopped());
	EXPECT_TRUE(clockevent_state_oneshot_stopped(&s.ced.dev));
	EXPECT_EQ(s.ced.dev.next_event, KTIME_MAX);
	idle_exit();
	EXPECT_TRUE(clockevent_state_oneshot(&s.ced.dev));
	del_timer(&f.wheel_timer);
}

// Softirqs pending at idle entry keep the tick: RCU's silently, every
// other one with a message, at most ten since boot.  (Kept first: the
// count is the image's.)
OVTEST(tick_sched, pending_softirqs_keep_the_tick)
{
	static const struct {
		const char *what;
		unsigned int pending;
		const char *message;
	} rows[] = {
		{"TIMER", 1u << TIMER_SOFTIRQ, "handler #02!!!\n"},
		{"RCU alone", 1u << RCU_SOFTIRQ, nullptr},
		{"NET_RX and RCU", (1u << NET_RX_SOFTIRQ) | (1u << RCU_SOFTIRQ), "handler #208!!!\n"},
	};
	unsigned int printed = 0;
	for (const auto &r : rows) {
		t->context = r.what;
		nohz_scene s(true);
		unsigned int saved = local_softirq_pending();
		set_softirq_pending(r.pending);
		ovtest_capture_start();
		idle_enter_and_stop();
		ovtest_capture_stop();
		set_softirq_pending(saved);
		EXPECT_FALSE(tick_nohz_tick_stopped());
		unsigned int n = count_logged("NOHZ tick-stop error: Non-RCU local softirq work is pending, handler #");
		EXPECT_EQ(n, r.message ? 1u : 0u);
		if (r.message)
			EXPECT_LOGGED(r.message);
		printed += n;
		idle_exit();
	}
	t->context = nullptr;

	nohz_scene s(true);
	unsigned int saved = local_softirq_pending();
	ovtest_capture_start();
	for (int i = 0; i < 12; i++) {
		set_softirq_pending(1u << NET_RX_SOFTIRQ);
		idle_enter_and_stop();
		set_softirq_pending(saved);
		idle_exit();
	}
	ovtest_capture_stop();
	EXPECT_EQ(printed + count_logged("NOHZ tick-stop error"), 10u);
}

// "nohz=off": both modes keep the periodic tick's behaviour, and no idle
// time is counted (all ones), as before any switch.
OVTEST(tick_sched, tickless_off_never_stops)
{
	static const struct {
		const char *what;
		bool high;
		void (*handler)(struct clock_event_device *);
	} rows[] = {
		{"high resolution", true, hrtimer_interrupt},
		{"low resolution", false, tick_handle_periodic},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		nohz_scene s(r.high, false);
		EXPECT_TRUE(s.ced.dev.event_handler == r.handler);
		EXPECT_EQ(tick_get_tick_sched(0)->nohz_mode, NOHZ_MODE_INACTIVE);
		idle_enter_and_stop();
		EXPECT_FALSE(tick_nohz_tick_stopped());
		idle_exit();
		EXPECT_EQ(get_cpu_idle_time_us(0, nullptr), ~0ull);
		EXPECT_EQ(get_cpu_iowait_time_us(0, nullptr), ~0ull);
	}
	t->context = nullptr;
}
