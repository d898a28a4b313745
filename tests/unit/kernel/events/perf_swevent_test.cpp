// The built-in sources: which source takes which software id, counting
// and sampling where the kernel reports events (every n-th, or every one
// with its period), exclusion by mode, recursion, the clocks' periods,
// throttling past a tick's samples, and the switches of a sleeping child.
#include "perf_fixture.h"

#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/sched.h>
#include <ovrin/trace_events.h>

#include "../../image/image.h"
#include "../child_fixture.h"
#include "../time/time_fixture.h"

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::open;
using perftest::settle;

namespace {
// What the overflows of the event under test were.
struct overflows {
	int n;
	u64 last_addr;
	u64 periods;
	bool raise_again; // report another event from inside the handler
} seen;

// The timers' resolution for a case: 1 as with a one-shot clock-event
// device, or a tick's as without one.
struct timer_resolution {
	unsigned int saved = hrtimer_resolution;
	explicit timer_resolution(unsigned int ns) { hrtimer_resolution = ns; }
	~timer_resolution() { hrtimer_resolution = saved; }
	timer_resolution(const timer_resolution &) = delete;
	timer_resolution &operator=(const timer_resolution &) = delete;
};

void capture(struct perf_event *, struct perf_sample_data *d, struct pt_regs *)
{
	seen.n++;
	seen.last_addr = d->addr;
	seen.periods += d->period;
	if (seen.raise_again) {
		struct pt_regs regs = {};
		perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, 0);
	}
}

struct pt_regs mode_regs(bool user)
{
	struct pt_regs regs = {};
	regs.ARM_cpsr = user ? 0x10 : 0x13;
	return regs;
}

struct completion round;
} // namespace

OVTEST(perf_swevent, ids_and_their_sources)
{
	static const struct {
		u64 config;
		bool branch_stack;
		struct pmu *pmu; // null: refused
		long error;
	} rows[] = {
		{PERF_COUNT_SW_CPU_CLOCK, false, &perf_cpu_clock, 0},
		{PERF_COUNT_SW_TASK_CLOCK, false, &perf_task_clock, 0},
		{PERF_COUNT_SW_PAGE_FAULTS, false, &perf_swevent, 0},
		{PERF_COUNT_SW_BPF_OUTPUT, false, &perf_swevent, 0},
		{PERF_COUNT_SW_MAX, false, nullptr, -ENOENT},
		{PERF_COUNT_SW_CONTEXT_SWITCHES, true, nullptr, -EOPNOTSUPP},
		{PERF_COUNT_SW_CPU_CLOCK, true, nullptr, -EOPNOTSUPP},
	};
	for (const auto &r : rows) {
		struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, r.config);
		if (r.branch_stack) {
			a.sample_type = PERF_SAMPLE_BRANCH_STACK;
			a.branch_sample_type = PERF_SAMPLE_BRANCH_ANY;
		}
		event_fd e(open(&a));
		if (!r.pmu) {
			EXPECT_EQ(e.fd, r.error);
			continue;
		}
		ASSERT_TRUE(e.fd >= 0);
		EXPECT_EQ(event_of(e.fd)->pmu, r.pmu);
		EXPECT_EQ(event_of(e.fd)->state, PERF_EVENT_STATE_ACTIVE);
	}
	// The tracepoint source refuses an id no trace event answers to (one
	// past every type a record can have: it holds whether or not tracing
	// has registered its events yet).
	struct perf_event_attr tp = attr_of(PERF_TYPE_TRACEPOINT, TRACE_EVENT_TYPE_MAX + 1);
	EXPECT_EQ(open(&tp), -EINVAL);
	settle();
}

OVTEST(perf_swevent, counting_and_sampling_where_reported)
{
	static const struct {
		u64 period;
		u64 sample_type;
		bool exclude_user;
		int reports;
		s64 count;
		int overflows;
		u64 periods; // summed over the samples
	} rows[] = {
		{0, 0, false, 5, 5, 0, 0},		    // counting only
		{3, 0, false, 9, 9, 3, 9},		    // every third
		{3, 0, false, 8, 8, 2, 6},		    // the third of the last round is missing
		{3, PERF_SAMPLE_PERIOD, false, 4, 4, 4, 4}, // every one, with its count
		{1, 0, false, 4, 4, 4, 4},		    // every one
		{1, 0, true, 4, 0, 0, 0},		    // user mode excluded
	};
	struct pt_regs regs = mode_regs(true);
	for (const auto &r : rows) {
		settle(); // the last row's event is gone
		struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
		a.sample_period = r.period;
		a.sample_type = r.sample_type;
		a.exclude_user = r.exclude_user;
		event_fd e(open(&a));
		ASSERT_TRUE(e.fd >= 0);
		EXPECT_TRUE(static_key_enabled(&perf_swevent_enabled[PERF_COUNT_SW_PAGE_FAULTS]));
		struct perf_event *event = event_of(e.fd);
		event->overflow_handler = capture;
		seen = {};
		for (int i = 0; i < r.reports; i++)
			perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, 0x1000 + i);
		// Another id is not this event's.
		perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, &regs, 0);
		EXPECT_EQ(event->count, r.count);
		EXPECT_EQ(seen.n, r.overflows);
		EXPECT_EQ(seen.periods, r.periods);
		if (r.overflows)
			EXPECT_EQ(seen.last_addr, u64(0x1000 + (r.period == 3 && !r.sample_type ? r.overflows * 3 - 1
												: r.reports - 1)));
	}
	settle();
	// Nobody counts page faults any more: the call sites are quiet.
	EXPECT_FALSE(static_key_enabled(&perf_swevent_enabled[PERF_COUNT_SW_PAGE_FAULTS]));
}

OVTEST(perf_swevent, an_event_raised_inside_another_is_dropped)
{
	struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	event_fd e(open(&a));
	ASSERT_TRUE(e.fd >= 0);
	struct perf_event *event = event_of(e.fd);
	event->overflow_handler = capture;
	seen = {};
	seen.raise_again = true;
	struct pt_regs regs = mode_regs(false);
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, 0);
	EXPECT_EQ(event->count, 1);
	EXPECT_EQ(seen.n, 1);
	seen.raise_again = false;
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, 0);
	EXPECT_EQ(event->count, 2);
}

OVTEST(perf_swevent, clock_periods)
{
	static const struct {
		bool freq;
		u64 value;
		u64 period;
		s64 first_ns; // the first expiry, and the ones after it
		s64 next_ns;
	} rows[] = {
		{true, 1000, 1000000, 1000000, 1000000}, // 1000 Hz: a fixed period of 1 ms
		{false, 5000, 5000, 5000, 10000},	 // below 10 us: runs at 10 us
		{false, 20000, 20000, 20000, 20000},
	};
	time_test::fake_time ft(1000000000);
	perftest::saved_limits limits;
	limits.reset();
	for (const auto &r : rows) {
		settle();
		struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_CLOCK);
		a.freq = r.freq;
		a.sample_period = r.value;
		event_fd e(open(&a));
		ASSERT_TRUE(e.fd >= 0);
		struct perf_event *event = event_of(e.fd);
		EXPECT_EQ(event->hw.sample_period, r.period);
		EXPECT_EQ(event->attr.sample_period, r.period);
		EXPECT_FALSE(event->attr.freq);
		EXPECT_EQ(event->state, PERF_EVENT_STATE_ACTIVE);
		EXPECT_EQ(ktime_to_ns(hrtimer_get_remaining(&event->hw.hrtimer)), r.first_ns);
		ft.advance(u64(r.first_ns));
		unit_sched_clock_ns += u64(r.first_ns);
		hrtimer_run_queues();
		// Timers without high resolution move on by a tick at least.
		s64 next = r.next_ns > s64(hrtimer_resolution) ? r.next_ns : s64(hrtimer_resolution);
		EXPECT_TRUE(hrtimer_active(&event->hw.hrtimer));
		EXPECT_EQ(ktime_to_ns(hrtimer_get_remaining(&event->hw.hrtimer)), next);
		EXPECT_EQ(event->count, r.first_ns); // the clock's own count
	}
	settle();
}

// A clock's sample reports how late it came as the time it took, up to
// the period the sample rate gives: a timer its interrupts cannot keep up
// with lowers the rate, one long wait with interrupts off does not.  With
// timers only as fine as a tick, a timer runs up to a tick late by design:
// only what lies past that counts.
OVTEST(perf_swevent, a_late_clock_sample_counts_its_lateness)
{
	constexpr unsigned int tick = 4000000;
	static const struct {
		unsigned int resolution;
		s64 late_ns;
		u64 counted_ns;
	} rows[] = {
		{1, 0, 0},	 {1, 3000, 3000},     {1, 10000, 10000},	 {1, 250000, 10000},
		{tick, 3000, 0}, {tick, tick - 1, 0}, {tick, tick + 4999, 5000},
	};
	time_test::fake_time ft(1000000000);
	perftest::saved_limits limits;
	timer_resolution fine(1);
	for (const auto &r : rows) {
		settle();
		limits.reset();
		hrtimer_resolution = r.resolution;
		struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_CLOCK);
		a.sample_period = 20000;
		event_fd e(open(&a));
		ASSERT_TRUE(e.fd >= 0);
		ft.advance(u64(20000 + r.late_ns));
		unit_sched_clock_ns += u64(20000 + r.late_ns);
		hrtimer_run_queues();
		// The fake clock stands still while the sample is taken.
		EXPECT_EQ(running_sample_length, r.counted_ns);
	}
	settle();
}

// Clocks due at once run one after another in one interrupt: a sample
// counts its own time and how late it came, but not the time the samples
// before it took, which they counted themselves.  The time counted for
// the whole interrupt is then the time since the timers came due, however
// many they are.
OVTEST(perf_swevent, clocks_due_together_count_the_interrupt_once)
{
	static const struct {
		int clocks;
		s64 late_ns;
	} rows[] = {{1, 0}, {1, 3000}, {16, 0}, {16, 3000}};
	time_test::fake_time ft(1000000000);
	perftest::saved_limits limits;
	timer_resolution fine(1);
	for (const auto &r : rows) {
		settle();
		limits.reset();
		struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_CLOCK);
		a.sample_period = 1000000;
		// Opened while the clock stands still: all due at one time.
		ktime_t due = ktime_get() + 1000000;
		long fds[16];
		for (int i = 0; i < r.clocks; i++) {
			fds[i] = open(&a);
			ASSERT_TRUE(fds[i] >= 0);
		}
		ft.advance(u64(1000000 + r.late_ns));
		// Every read of the clock takes 100 ns from here on: the
		// samples take time.
		time_test::fake_step = ft.cycles_of(100);
		hrtimer_run_queues();
		time_test::fake_step = 0;
		ktime_t taken = ktime_get() - due;
		EXPECT_TRUE(running_sample_length > 0);
		EXPECT_LE(running_sample_length, u64(taken));
		for (int i = 0; i < r.clocks; i++)
			close_fd(unsigned(fds[i]));
	}
	settle();
}

OVTEST(perf_swevent, throttled_past_a_ticks_samples)
{
	struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	event_fd e(open(&a));
	ASSERT_TRUE(e.fd >= 0);
	struct perf_event *event = event_of(e.fd);
	event->overflow_handler = capture;
	seen = {};
	struct pt_regs regs = mode_regs(true);
	struct perf_sample_data data = {};
	perftest::saved_limits limits;
	limits.reset();
	ovrin::irq_save_guard irq;
	perf_event_task_tick(); // a fresh tick
	int stopped_at = 0;
	for (int i = 1; i <= 401 && !stopped_at; i++) {
		if (__perf_event_overflow(event, 1, &data, &regs))
			stopped_at = i;
	}
	EXPECT_EQ(stopped_at, 401);
	EXPECT_EQ(event->hw.interrupts, MAX_INTERRUPTS);
	// Throttled, its samples stop; the next tick lets it go again.
	seen = {};
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, 0);
	EXPECT_EQ(seen.n, 0);
	perf_event_task_tick();
	EXPECT_EQ(event->hw.interrupts, 0U);
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, 0);
	EXPECT_EQ(seen.n, 1);
}

OVTEST(perf_swevent, the_switches_of_a_sleeping_child)
{
	init_completion(&round);
	// The child sleeps three more times once its event is open.
	held_child child([](held_child *) {
		for (int i = 0; i < 3; i++)
			wait_for_completion(&round);
	});
	struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES);
	event_fd e(open(&a, child.pid()));
	ASSERT_TRUE(e.fd >= 0);
	EXPECT_EQ(event_of(e.fd)->state, PERF_EVENT_STATE_INACTIVE); // asleep: not on
	for (int i = 0; i < 3; i++) {
		complete(&round);
		do
			schedule();
		while (task_is_running(child.p));
	}
	EXPECT_EQ(event_of(e.fd)->count, 3);
	EXPECT_EQ(event_of(e.fd)->state, PERF_EVENT_STATE_INACTIVE);
}

OVTEST(perf_swevent, frequency_steers_the_period)
{
	// count x 10^9 / (ns x frequency), in 64 bits however large.
	static const struct {
		u64 freq, nsec, count, period;
	} rows[] = {
		{1000, 4000000, 4000, 1000},
		{1000, 4000000, 1ULL << 40, 1ULL << 38},
		{1ULL << 33, 1ULL << 34, 1ULL << 50, 7629}, // both products past 64 bits
		{100000, 1ULL << 50, 1ULL << 40, 9},
		{4000, 4000000, 0, 0},
	};
	static struct perf_event probe;
	for (const auto &r : rows) {
		probe.attr.sample_freq = r.freq;
		EXPECT_EQ(perf_calculate_period(&probe, r.nsec, r.count), r.period);
	}

	// 4000 page faults in one tick at 1000 samples a second: the period
	// moves an eighth of the way from 1 towards 1000; a tick without any
	// leaves it.
	struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	a.freq = 1;
	a.sample_freq = 1000;
	event_fd e(open(&a));
	ASSERT_TRUE(e.fd >= 0);
	struct perf_event *event = event_of(e.fd);
	EXPECT_EQ(event->hw.sample_period, 1U);
	EXPECT_EQ(event->ctx->nr_freq, 1);
	struct pt_regs regs = mode_regs(true);
	for (int i = 0; i < 4000; i++)
		perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, 0);
	{
		ovrin::irq_save_guard irq;
		perf_event_task_tick();
	}
	EXPECT_EQ(event->hw.sample_period, 126U);
	EXPECT_EQ(event->hw.state, 0); // counting again
	{
		ovrin::irq_save_guard irq;
		perf_event_task_tick();
	}
	EXPECT_EQ(event->hw.sample_period, 126U);
}
