// CPU-time accounting by ticks, the user/system split scaled to the
// precise run time, and the load average with its tickless catch-up.
#include "sched_fixture.h"

#include <ovrin/jiffies.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/loadavg.h>
#include <ovrin/preempt.h>
#include <ovrin/string.h>

namespace {

// The load-average state, restored when a test ends; a test starts with
// no tickless deltas waiting (the idle entries of earlier cases fold some).
class loadavg_state {
public:
	loadavg_state() : update_(calc_load_update), tasks_(calc_load_tasks), idx_(calc_load_idx), jiffies_(jiffies)
	{
		memcpy(avenrun_, avenrun, sizeof avenrun_);
		memcpy(nohz_, calc_load_nohz, sizeof nohz_);
		memset(calc_load_nohz, 0, sizeof calc_load_nohz);
	}
	~loadavg_state()
	{
		calc_load_update = update_;
		calc_load_tasks = tasks_;
		calc_load_idx = idx_;
		jiffies = jiffies_;
		memcpy(avenrun, avenrun_, sizeof avenrun_);
		memcpy(calc_load_nohz, nohz_, sizeof nohz_);
	}

private:
	unsigned long update_;
	long tasks_;
	int idx_;
	unsigned long jiffies_;
	unsigned long avenrun_[3];
	long nohz_[2];
};

} // namespace

// Three tasks always active from a zero start: the 1-minute average
// passes 1.0 (2048) in the fifth window.
OVTEST(loadavg, three_active_tasks_from_zero)
{
	loadavg_state keep;
	avenrun[0] = avenrun[1] = avenrun[2] = 0;
	calc_load_tasks = 3;
	calc_load_update = jiffies;
	static const unsigned long want[] = {492, 945, 1362, 1745, 2098};
	for (unsigned long w : want) {
		// Not before the window's ten ticks have passed.
		jiffies = calc_load_update + 9;
		calc_global_load();
		jiffies = calc_load_update + 10;
		calc_global_load();
		unsigned long loads[3];
		get_avenrun(loads, 0, 0);
		EXPECT_EQ(loads[0], w);
	}
}

// After 30 s without a tick one call applies all six windows (five of them
// at once, with the decay raised to the fifth power) and moves the next
// sampling time by six periods.
OVTEST(loadavg, catches_up_after_a_tickless_stretch)
{
	loadavg_state keep;
	avenrun[0] = avenrun[1] = avenrun[2] = 0;
	calc_load_tasks = 3;
	unsigned long start = jiffies;
	calc_load_update = start;
	jiffies = start + 10 + 30 * 250;
	calc_global_load();
	EXPECT_EQ(calc_load_update, start + 6 * LOAD_FREQ);
	EXPECT_EQ(avenrun[0], 2422ul);
	EXPECT_EQ(avenrun[1], 586ul);
	EXPECT_EQ(avenrun[2], 198ul);
}

// The run queue's active count (runnable plus uninterruptible) reaches the
// global count once per period; deltas folded while tickless wait in the
// accumulator of the window they belong to.
OVTEST(loadavg, run_queue_folds_its_active_count)
{
	loadavg_state keep;
	struct rq *rq = this_rq();
	// The run queue's last fold may be older than the tasks earlier cases
	// ended since: bring it up to now first.
	calc_load_fold_active(rq, 0);
	const long active = rq->calc_load_active;
	calc_load_tasks = active;
	rq->nr_uninterruptible += 2;
	rq->calc_load_update = jiffies;
	schedtest::tick();
	EXPECT_EQ(calc_load_tasks, active + 2);
	EXPECT_EQ(rq->calc_load_update, jiffies + LOAD_FREQ);
	// Before the next period nothing moves.
	rq->nr_uninterruptible -= 2;
	schedtest::tick();
	EXPECT_EQ(calc_load_tasks, active + 2);

	// Tickless: the change goes to the accumulator, and reaches the count
	// at the next sample.
	calc_load_update = jiffies + 100;
	calc_load_nohz_start();
	EXPECT_EQ(calc_load_nohz[calc_load_idx & 1], -2l);
	jiffies = calc_load_update + 10;
	calc_global_load();
	EXPECT_EQ(calc_load_tasks, active);
	EXPECT_EQ(calc_load_nohz[0] + calc_load_nohz[1], 0l);
	calc_load_nohz_stop();
	EXPECT_EQ(rq->calc_load_update, calc_load_update);
}

namespace {
struct cpustat_scope {
	struct kernel_cpustat saved = kernel_cpustat;
	~cpustat_scope() { kernel_cpustat = saved; }
};

u64 stat(int i)
{
	return kernel_cpustat.cpustat[i];
}
} // namespace

// A tick is charged to the task as user or system time by the mode it
// interrupted, and to the CPU by its kind; the idle task in its loop
// (interrupted by the one timer interrupt) is idle time.
OVTEST(cputime, ticks_are_charged_by_what_they_interrupted)
{
	cpustat_scope keep;
	struct row {
		const char *name;
		bool idle_task;
		int nice;
		int user_tick;
		unsigned long nesting; // preempt_count bits at the tick
		int index;
		bool user;
	} rows[] = {
		{"user", false, 0, 1, HARDIRQ_OFFSET, CPUTIME_USER, true},
		{"user, niced", false, 5, 1, HARDIRQ_OFFSET, CPUTIME_NICE, true},
		{"system", false, 0, 0, HARDIRQ_OFFSET, CPUTIME_SYSTEM, false},
		{"system in a softirq", false, 0, 0, HARDIRQ_OFFSET | SOFTIRQ_OFFSET, CPUTIME_SOFTIRQ, false},
		{"system in a nested interrupt", false, 0, 0, 2 * HARDIRQ_OFFSET, CPUTIME_IRQ, false},
		{"idle loop", true, 0, 0, HARDIRQ_OFFSET, CPUTIME_IDLE, false},
		{"idle task in a nested interrupt", true, 0, 0, 2 * HARDIRQ_OFFSET, CPUTIME_IRQ, false},
	};
	actors::scene s;
	for (const row &r : rows) {
		t->context = r.name;
		struct task_struct *p = r.idle_task ? current : s.A.task;
		int static_prio = p->static_prio;
		p->static_prio = NICE_TO_PRIO(r.nice);
		u64 utime = p->utime, stime = p->stime, before = stat(r.index);
		current_thread_info()->preempt_count = static_cast<int>(r.nesting);
		account_process_tick(p, r.user_tick);
		current_thread_info()->preempt_count = 0;
		p->static_prio = static_prio;
		constexpr u64 tick = TICK_NSEC;
		EXPECT_EQ(stat(r.index) - before, tick);
		EXPECT_EQ(p->utime - utime, r.user ? tick : 0);
		EXPECT_EQ(p->stime - stime, !r.user && !(r.idle_task && r.index == CPUTIME_IDLE) ? tick : 0);
	}
	t->context = nullptr;

	// Idle time is I/O wait while a task sleeps for I/O.
	this_rq()->nr_iowait++;
	u64 iowait = stat(CPUTIME_IOWAIT);
	account_idle_ticks(5000);
	this_rq()->nr_iowait--;
	EXPECT_EQ(stat(CPUTIME_IOWAIT) - iowait, 20000000000ull);
}

// The reported split follows the ticks but adds up to the precise run
// time, and never goes back.
OVTEST(cputime, split_scales_to_the_run_time_and_never_goes_back)
{
	struct row {
		const char *name;
		bool fresh; // a task with nothing reported yet
		u64 utime, stime, runtime;
		u64 want_user, want_system;
	} rows[] = {
		{"no system ticks: all user", true, 8000000, 0, 10000000, 10000000, 0},
		{"no user ticks: all system", true, 0, 8000000, 12000000, 0, 12000000},
		{"3:1 scaled", true, 12000000, 4000000, 20000000, 15000000, 5000000},
		{"less run time than reported: the old values", false, 12000000, 4000000, 19000000, 15000000, 5000000},
		{"more system ticks: user time stays", false, 12000000, 12000000, 24000000, 15000000, 9000000},
	};
	static struct task_struct p;
	p = {};
	for (const row &r : rows) {
		t->context = r.name;
		p.utime = r.utime;
		p.stime = r.stime;
		p.se.sum_exec_runtime = r.runtime;
		if (r.fresh)
			p.prev_cputime = {};
		u64 ut, st;
		task_cputime_adjusted(&p, &ut, &st);
		EXPECT_EQ(ut, r.want_user);
		EXPECT_EQ(st, r.want_system);
	}
	t->context = nullptr;
}

// The precise run time of the running task includes its current slice.
OVTEST(cputime, run_time_of_the_running_task_is_up_to_date)
{
	actors::scene s;
	static u64 seen[2];
	s.run(s.A, [] {
		seen[0] = task_sched_runtime(current);
		unit_sched_clock_ns += 7000000;
		seen[1] = task_sched_runtime(current);
	});
	EXPECT_EQ(seen[1] - seen[0], 7000000ull);
}
