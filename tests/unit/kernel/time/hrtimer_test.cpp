// High-resolution timers: forwarding, the clock bases, the real-time
// clock being set, order and restarts, soft timers and the device, the
// hang an interrupt declares when its next event keeps passing, and
// sleeping until a time.
#include "ovtest.h"
#include "time_fixture.h"
#include "../actors.h"

#include <ovrin/hrtimer.h>

using namespace time_test;

namespace {

struct counted {
	struct hrtimer timer;
	unsigned int runs;
	char name;
	// Work done in the callback: nanoseconds the clock moves on.
	u64 takes_ns;
	bool restart_self;
};

char order[16];
unsigned int order_len;

enum hrtimer_restart counted_fn(struct hrtimer *t)
{
	counted *c = container_of(t, counted, timer);
	c->runs++;
	if (order_len < sizeof order - 1)
		order[order_len++] = c->name;
	order[order_len] = 0;
	if (c->restart_self) {
		// Due again at once, then the work takes its time.
		hrtimer_forward_now(t, 1);
		fake_cycles += c->takes_ns;
		return HRTIMER_RESTART;
	}
	return HRTIMER_NORESTART;
}

void setup(counted *c, char name, clockid_t clock, enum hrtimer_mode mode)
{
	*c = {};
	c->name = name;
	hrtimer_init(&c->timer, clock, mode);
	c->timer.function = counted_fn;
}

unsigned int queued_on(unsigned int base)
{
	unsigned int n = 0;
	for (struct timerqueue_node *node = timerqueue_getnext(&hrtimer_bases.clock_base[base].active); node;
	     node = timerqueue_iterate_next(node))
		n++;
	return n;
}

// A one-shot device at 1 GHz as the tick device, and high resolution on,
// without the tick's own timer: these cases program the device alone.
void enter_hres(fake_ced *ced)
{
	ced->init("fake-ced", CLOCK_EVT_FEAT_ONESHOT, 300);
	clockevents_config_and_register(&ced->dev, 1000000000, 1, 0x7fffffff);
	hrtimer_hres_enabled = true;
	hrtimer_run_queues();
	hrtimer_cancel(&tick_cpu_sched.sched_timer);
}

} // namespace

OVTEST(hrtimer, forward_table)
{
	constexpr s64 ms = 1000000;
	static const struct {
		const char *what;
		s64 expires, now, interval;
		u64 overruns;
		s64 new_expires;
	} rows[] = {
		{"now before the expiry", 1000 * ms, 999 * ms, 10 * ms, 0, 1000 * ms},
		{"half an interval late", 1000 * ms, 1005 * ms, 10 * ms, 1, 1010 * ms},
		{"3.5 intervals late", 1000 * ms, 1035 * ms, 10 * ms, 4, 1040 * ms},
		{"exactly 3 intervals late", 1000 * ms, 1030 * ms, 10 * ms, 4, 1040 * ms},
		{"interval below the resolution", 0, 1 * ms, 1000, 1, 4 * ms},
		{"negative interval", 0, 1 * ms, -5 * ms, 1, 4 * ms},
		{"no end of time", KTIME_MAX - 3 * ms, KTIME_MAX - ms, 10 * ms, 1, KTIME_MAX},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		struct hrtimer timer;
		hrtimer_init(&timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_set_expires(&timer, r.expires);
		EXPECT_EQ(hrtimer_forward(&timer, r.now, r.interval), r.overruns);
		EXPECT_EQ(hrtimer_get_expires(&timer), r.new_expires);
		EXPECT_EQ(hrtimer_get_softexpires(&timer), r.new_expires);
	}
	t->context = nullptr;
}

OVTEST(hrtimer, clock_ids_choose_the_base)
{
	static const struct {
		clockid_t clock;
		enum hrtimer_mode mode;
		unsigned int base;
	} rows[] = {
		{CLOCK_MONOTONIC, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC},
		{CLOCK_REALTIME, HRTIMER_MODE_ABS, HRTIMER_BASE_REALTIME},
		// Setting the wall clock never moves a relative timer.
		{CLOCK_REALTIME, HRTIMER_MODE_REL, HRTIMER_BASE_MONOTONIC},
		{CLOCK_REALTIME, HRTIMER_MODE_REL_SOFT, HRTIMER_BASE_MONOTONIC_SOFT},
		{CLOCK_BOOTTIME, HRTIMER_MODE_ABS_HARD, HRTIMER_BASE_BOOTTIME},
		{CLOCK_TAI, HRTIMER_MODE_ABS_SOFT, HRTIMER_BASE_TAI_SOFT},
		{10, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC},
		{-1, HRTIMER_MODE_ABS_SOFT, HRTIMER_BASE_MONOTONIC_SOFT},
	};
	for (const auto &r : rows) {
		struct hrtimer timer;
		ovtest_capture_start();
		hrtimer_init(&timer, r.clock, r.mode);
		ovtest_capture_stop();
		EXPECT_EQ(timer.base, &hrtimer_bases.clock_base[r.base]);
		EXPECT_EQ(bool(timer.is_soft), bool(r.mode & HRTIMER_MODE_SOFT));
		if (r.clock == 10)
			EXPECT_LOGGED("Invalid clockid 10. Using MONOTONIC\n");
	}
}

OVTEST(hrtimer, setting_the_clock_moves_only_absolute_real_time_timers)
{
	fake_time ft(1000000000);
	struct timespec64 ts = {1000, 0};
	EXPECT_EQ(do_settimeofday64(&ts), 0);
	static counted abs_real, rel_real;
	setup(&abs_real, 'a', CLOCK_REALTIME, HRTIMER_MODE_ABS);
	setup(&rel_real, 'r', CLOCK_REALTIME, HRTIMER_MODE_REL);
	hrtimer_start(&abs_real.timer, ktime_set(1010, 0), HRTIMER_MODE_ABS);
	hrtimer_start(&rel_real.timer, ktime_set(10, 0), HRTIMER_MODE_REL);

	ts.tv_sec = 1020; // twenty seconds forward
	EXPECT_EQ(do_settimeofday64(&ts), 0);
	hrtimer_run_queues(); // low resolution: the tick runs the queues
	EXPECT_EQ(abs_real.runs, 1u);
	EXPECT_EQ(rel_real.runs, 0u);
	ft.advance_updating(10ULL * NSEC_PER_SEC);
	hrtimer_run_queues();
	EXPECT_EQ(rel_real.runs, 1u);
}

namespace {
enum hrtimer_restart restarts_itself(struct hrtimer *t)
{
	counted *c = container_of(t, counted, timer);
	c->runs++;
	hrtimer_start(t, ktime_get() + 5000000, HRTIMER_MODE_ABS);
	return HRTIMER_RESTART;
}

enum hrtimer_restart cancels_itself(struct hrtimer *t)
{
	counted *c = container_of(t, counted, timer);
	c->runs = unsigned(hrtimer_try_to_cancel(t) + 10); // -1 while running
	return HRTIMER_NORESTART;
}
} // namespace

OVTEST(hrtimer, order_restarts_and_cancels)
{
	fake_time ft(1000000000);
	static counted a, b, c, self, canceller;
	order_len = 0;
	setup(&a, 'A', CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	setup(&b, 'B', CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	setup(&c, 'C', CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	ktime_t now = ktime_get();
	hrtimer_start(&c.timer, now + 3000, HRTIMER_MODE_ABS);
	hrtimer_start(&a.timer, now + 1000, HRTIMER_MODE_ABS);
	hrtimer_start(&b.timer, now + 1000, HRTIMER_MODE_ABS);
	EXPECT_EQ(queued_on(HRTIMER_BASE_MONOTONIC), 3u);
	ft.advance(5000);
	hrtimer_run_queues();
	EXPECT_STREQ(order, "ABC");
	EXPECT_EQ(queued_on(HRTIMER_BASE_MONOTONIC), 0u);

	// A callback that started its own timer and asks for a restart is
	// queued once.
	setup(&self, 's', CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	self.timer.function = restarts_itself;
	hrtimer_start(&self.timer, ktime_get(), HRTIMER_MODE_ABS);
	hrtimer_run_queues();
	EXPECT_EQ(self.runs, 1u);
	EXPECT_EQ(queued_on(HRTIMER_BASE_MONOTONIC), 1u);
	EXPECT_TRUE(hrtimer_active(&self.timer));
	EXPECT_EQ(hrtimer_cancel(&self.timer), 1);
	EXPECT_EQ(hrtimer_try_to_cancel(&self.timer), 0);
	EXPECT_FALSE(hrtimer_active(&self.timer));

	setup(&canceller, 'x', CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	canceller.timer.function = cancels_itself;
	hrtimer_start(&canceller.timer, ktime_get(), HRTIMER_MODE_ABS);
	hrtimer_run_queues();
	EXPECT_EQ(canceller.runs, 9u);
}

OVTEST(hrtimer, soft_timer_first_fires_the_device_for_the_softirq)
{
	fake_time ft(1000000000);
	fresh_tick ft_tick;
	static fake_ced ced;
	enter_hres(&ced);
	ASSERT_TRUE(hrtimer_bases.hres_active);
	EXPECT_EQ(hrtimer_resolution, 1u);

	static counted hard, soft;
	setup(&hard, 'h', CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	setup(&soft, 's', CLOCK_MONOTONIC, HRTIMER_MODE_REL_SOFT);
	hrtimer_start(&hard.timer, 10000000, HRTIMER_MODE_REL_HARD);
	EXPECT_EQ(ced.last_delta, 10000000ul);
	hrtimer_start(&soft.timer, 5000000, HRTIMER_MODE_REL_SOFT);
	EXPECT_EQ(ced.last_delta, 5000000ul);

	ft.advance(5000000);
	set_softirq_pending(local_softirq_pending() & ~(1u << HRTIMER_SOFTIRQ));
	ced.dev.event_handler(&ced.dev);
	EXPECT_EQ(hard.runs, 0u);
	EXPECT_EQ(soft.runs, 0u);
	EXPECT_TRUE(local_softirq_pending() & (1u << HRTIMER_SOFTIRQ));
	EXPECT_EQ(ced.last_delta, 5000000ul); // now the hard timer's
	set_softirq_pending(local_softirq_pending() & ~(1u << HRTIMER_SOFTIRQ));
	softirq_vec[HRTIMER_SOFTIRQ].action(&softirq_vec[HRTIMER_SOFTIRQ]);
	EXPECT_EQ(soft.runs, 1u);

	ft.advance(5000000);
	ced.dev.event_handler(&ced.dev);
	EXPECT_EQ(hard.runs, 1u);
	// Nothing left: the device is stopped.
	EXPECT_TRUE(clockevent_state_oneshot_stopped(&ced.dev));
}

OVTEST(hrtimer, interrupt_that_cannot_keep_up_declares_a_hang)
{
	fake_time ft(1000000000);
	fresh_tick ft_tick;
	static fake_ced ced;
	enter_hres(&ced);
	ASSERT_TRUE(hrtimer_bases.hres_active);
	hrtimer_bases.nr_hangs = 0;
	hrtimer_bases.nr_retries = 0;
	hrtimer_bases.max_hang_time = 0;

	// Each run takes 60 ms and leaves the timer due again.
	static counted busy;
	setup(&busy, 'b', CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	busy.restart_self = true;
	busy.takes_ns = 60000000;
	hrtimer_start(&busy.timer, ktime_get() + 1000, HRTIMER_MODE_ABS_HARD);
	ft.advance(1000);

	ovtest_capture_start();
	ced.dev.event_handler(&ced.dev);
	EXPECT_EQ(busy.runs, 3u);
	EXPECT_EQ(hrtimer_bases.nr_hangs, 1u);
	EXPECT_EQ(hrtimer_bases.nr_retries, 3u);
	EXPECT_TRUE(hrtimer_bases.hang_detected);
	EXPECT_EQ(hrtimer_bases.max_hang_time, 180000000u);
	// 180 ms in the interrupt: the next one at most 100 ms away.
	EXPECT_EQ(ced.last_delta, 100000000ul);
	EXPECT_EQ(ced.dev.next_event, ktime_get() + 100000000);

	// The device is left alone until that interrupt.
	unsigned int programmed = ced.programmed;
	static counted other;
	setup(&other, 'o', CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	hrtimer_start(&other.timer, 1000, HRTIMER_MODE_REL_HARD);
	EXPECT_EQ(ced.programmed, programmed);

	ft.advance(100000000);
	ced.dev.event_handler(&ced.dev);
	ovtest_capture_stop();
	EXPECT_EQ(hrtimer_bases.nr_hangs, 2u);
	EXPECT_EQ(count_logged("hrtimer: interrupt took "), 1u);
	EXPECT_LOGGED("hrtimer: interrupt took 180000000 ns\n");
	EXPECT_EQ(other.runs, 1u);

	// A pass that keeps up clears the hang.
	busy.restart_self = false;
	ft.advance(100000000);
	ced.dev.event_handler(&ced.dev);
	EXPECT_FALSE(hrtimer_bases.hang_detected);
	hrtimer_cancel(&busy.timer);
}

namespace {
int hr_slept;
} // namespace

OVTEST(hrtimer, sleeping_until_a_time)
{
	actors::scene s;
	// A nanosecond a cycle.
	fake_time ft(1000000000);

	// The time comes: 0.  A wake-up before it: -EINTR.
	static const struct {
		const char *what;
		enum hrtimer_mode mode;
		bool woken;
		int ret;
	} rows[] = {
		{"relative, the time comes", HRTIMER_MODE_REL, false, 0},
		{"absolute, the time comes", HRTIMER_MODE_ABS, false, 0},
		{"relative, woken before", HRTIMER_MODE_REL, true, -EINTR},
	};
	static unsigned int cur;
	for (cur = 0; cur < ARRAY_SIZE(rows); cur++) {
		t->context = rows[cur].what;
		hr_slept = 1;
		s.run(s.B, [] {
			ktime_t exp = 1000000;
			if (!(rows[cur].mode & HRTIMER_MODE_REL))
				exp += ktime_get();
			set_current_state(TASK_INTERRUPTIBLE);
			hr_slept = schedule_hrtimeout_range(&exp, 0, rows[cur].mode);
		});
		// Not a nanosecond early.
		ft.advance(999999);
		hrtimer_run_queues();
		actors::settle();
		EXPECT_TRUE(s.B.busy());
		if (rows[cur].woken)
			wake_up_process(s.B);
		else
			ft.advance(1);
		hrtimer_run_queues();
		actors::settle();
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(hr_slept, rows[cur].ret);
		// The sleeper's timer is gone either way.
		EXPECT_EQ(hrtimer_bases.active_bases, 0u);
	}
	t->context = nullptr;

	// usleep_range ends at its earliest time, and sleeps on through an
	// early wake-up.
	s.run(s.B, [] { usleep_range(1000, 2000); });
	ft.advance(500000);
	wake_up_process(s.B);
	actors::settle();
	EXPECT_TRUE(s.B.busy());
	ft.advance(499999);
	hrtimer_run_queues();
	actors::settle();
	EXPECT_TRUE(s.B.busy());
	ft.advance(1);
	hrtimer_run_queues();
	actors::settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(s.B.sleeps(), 2ul);
}
