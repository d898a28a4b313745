// The lock-up detectors.  Soft lockups: the watchdog timer's expiry against
// the running clock (a lockup only past twice the threshold, and only when
// no work item got to run in between; a touch skips one check), the
// switches and the threshold as settings, and the threshold's boot option.
// Hung tasks: a pass over real threads asleep in each state, the report
// limit, and a detector whose thread could not be made.
#include "ovtest.h"
#include "../image/image.h"
#include "time/pass_time.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kthread.h>
#include <ovrin/nmi.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>
#include <ovrin/workqueue.h>

namespace {

constexpr u64 STAMP_UNIT = 1ULL << 30; // the watchdog's "second"

struct ctl_table *kern_row(const char *name)
{
	for (const struct ctl_table *e = kern_table; e->procname; e++)
		if (!strcmp(e->procname, name))
			return const_cast<struct ctl_table *>(e);
	return nullptr;
}

int write_row(const char *name, const char *text)
{
	struct ctl_table *row = kern_row(name);
	if (!row)
		return -ENOENT;
	char buf[32];
	strscpy(buf, text, sizeof buf);
	size_t len = strlen(buf);
	loff_t pos = 0;
	return row->proc_handler(row, 1, buf, &len, &pos);
}

// The value a read shows, or -1000 when the read fails.
int read_row(const char *name)
{
	struct ctl_table *row = kern_row(name);
	if (!row)
		return -1000;
	char buf[32] = {};
	size_t len = sizeof buf - 1;
	loff_t pos = 0;
	if (row->proc_handler(row, 0, buf, &len, &pos))
		return -1000;
	buf[len] = 0;
	return int(simple_strtol(buf, nullptr, 10));
}

int (*boot_option(const char *name))(char *)
{
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (!strcmp(p->str, name))
			return p->setup_func;
	return nullptr;
}

// The watchdog running with the defaults, started at a whole stamp past
// the running clock ("0" below); afterwards it is stopped and the settings
// and taint put back.  The clock only ever moves forward: the scheduler's
// clocks would stall behind one set back.
class watchdog_scene {
	int user = watchdog_user_enabled, soft = soft_watchdog_user_enabled, thresh = watchdog_thresh,
	    panic_on = softlockup_panic;
	unsigned long taint = tainted_mask;
	u64 base = unit_sched_clock_ns / STAMP_UNIT + 1;

public:
	struct hrtimer timer; // what the expiry forwards (the real one stays queued)

	watchdog_scene()
	{
		unit_sched_clock_ns = base * STAMP_UNIT;
		watchdog_user_enabled = 1;
		soft_watchdog_user_enabled = 1;
		watchdog_thresh = 10;
		softlockup_panic = 0;
		lockup_detector_init();
		hrtimer_init(&timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	}
	~watchdog_scene()
	{
		watchdog_user_enabled = 0;
		lockup_detector_reconfigure();
		flush_workqueue(system_wq);
		watchdog_user_enabled = user;
		soft_watchdog_user_enabled = soft;
		watchdog_thresh = thresh;
		softlockup_panic = panic_on;
		tainted_mask = taint;
	}
	// Stamps after the start.
	void at(u64 stamp) { unit_sched_clock_ns = (base + stamp) * STAMP_UNIT; }
	// One expiry; true when it reported a lockup.
	bool expire()
	{
		ovtest_capture_start();
		enum hrtimer_restart r = watchdog_timer_fn(&timer);
		ovtest_capture_stop();
		// The timer keeps running while it is enabled.
		return r == HRTIMER_RESTART &&
		       ovtest_captured_contains("watchdog: BUG: soft lockup - CPU#0 stuck for ");
	}
};

} // namespace

// With threshold 10 a lockup needs more than 20 stamps without the work
// item running.
OVTEST(softlockup, a_lockup_needs_twice_the_threshold_without_work)
{
	{
		watchdog_scene w;
		EXPECT_TRUE(watchdog_timer_active());
		EXPECT_EQ(sample_period, 4000000000ULL);
	}
	EXPECT_FALSE(watchdog_timer_active());
	static const struct {
		u64 first, second; // stamps of two expiries
		bool work_runs;	   // whether process context ran in between
		bool reported;
	} cases[] = {
		{4, 20, false, false},
		{4, 21, false, true},
		{4, 21, true, false},
		{4, 46, true, true},
	};
	for (const auto &c : cases) {
		watchdog_scene s;
		s.at(c.first);
		EXPECT_FALSE(s.expire());
		if (c.work_runs)
			flush_workqueue(system_wq);
		s.at(c.second);
		EXPECT_EQ(s.expire(), c.reported);
		EXPECT_EQ(test_taint(TAINT_SOFTLOCKUP), c.reported ? 1 : 0);
	}
}

OVTEST(softlockup, the_report_names_the_task_and_repeats_after_another_threshold)
{
	watchdog_scene w;
	w.at(25);
	ovtest_capture_start();
	watchdog_timer_fn(&w.timer);
	ovtest_capture_stop();
	char line[96];
	snprintf(line, sizeof line, "watchdog: BUG: soft lockup - CPU#0 stuck for 25s! [%s:%d]\n", current->comm,
		 task_pid_nr(current));
	EXPECT_LOGGED(line);
	// The stamp moved with the report.
	w.at(45);
	EXPECT_FALSE(w.expire());
	w.at(46);
	EXPECT_TRUE(w.expire());
}

OVTEST(softlockup, a_touch_skips_one_check)
{
	watchdog_scene w;
	w.at(30);
	touch_softlockup_watchdog();
	EXPECT_FALSE(w.expire());
	// The skipped check took a fresh stamp.
	w.at(50);
	EXPECT_FALSE(w.expire());
	w.at(51);
	EXPECT_TRUE(w.expire());
}

// The switches as their files show and take them.
OVTEST(softlockup, switches_and_threshold_as_settings)
{
	watchdog_scene w;
	EXPECT_EQ(read_row("watchdog"), 1);
	EXPECT_EQ(read_row("soft_watchdog"), 1);
	EXPECT_EQ(read_row("nmi_watchdog"), 0);
	// No NMI source: the switch refuses any write.
	EXPECT_EQ(write_row("nmi_watchdog", "0"), -ENOTSUPP);
	EXPECT_EQ(write_row("watchdog_thresh", "61"), -EINVAL);
	EXPECT_EQ(write_row("watchdog_thresh", "-1"), -EINVAL);
	EXPECT_EQ(watchdog_thresh, 10);

	EXPECT_EQ(write_row("watchdog_thresh", "0"), 0);
	EXPECT_FALSE(watchdog_timer_active());
	w.at(100);
	EXPECT_FALSE(w.expire());
	EXPECT_EQ(write_row("watchdog_thresh", "5"), 0);
	EXPECT_TRUE(watchdog_timer_active());
	EXPECT_EQ(sample_period, 2000000000ULL);

	EXPECT_EQ(write_row("soft_watchdog", "0"), 0);
	EXPECT_FALSE(watchdog_timer_active());
	EXPECT_EQ(read_row("watchdog"), 0);
	// With the soft detector off, the main switch enables nothing.
	EXPECT_EQ(write_row("watchdog", "1"), 0);
	EXPECT_EQ(read_row("soft_watchdog"), 0);
	EXPECT_FALSE(watchdog_timer_active());
	EXPECT_EQ(write_row("soft_watchdog", "1"), 0);
	EXPECT_TRUE(watchdog_timer_active());

	EXPECT_EQ(write_row("watchdog_cpumask", "0"), 0);
	EXPECT_TRUE(watchdog_timer_active());
}

// The boot option keeps what the setting would keep.
OVTEST(softlockup, threshold_boot_option)
{
	auto setup = boot_option("watchdog_thresh=");
	ASSERT_TRUE(setup);
	int saved = watchdog_thresh;
	static const struct {
		const char *arg;
		int thresh;
		bool warned;
	} cases[] = {
		{"0", 0, false},  {"60", 60, false}, {"0x1e", 30, false},
		{"-5", 10, true}, {"61", 10, true},  {"ten", 10, true},
	};
	for (const auto &c : cases) {
		watchdog_thresh = 10;
		char arg[8];
		strscpy(arg, c.arg, sizeof arg);
		ovtest_capture_start();
		EXPECT_EQ(setup(arg), 1);
		ovtest_capture_stop();
		EXPECT_EQ(watchdog_thresh, c.thresh);
		EXPECT_EQ(ovtest_captured_contains("watchdog: watchdog_thresh="), c.warned);
	}
	watchdog_thresh = saved;
}

namespace {

// A thread that sleeps in the state it is given until told to stop.
struct sleeper {
	long state;
	bool stop;
	struct task_struct *task;
};

int sleep_in_state(void *arg)
{
	auto *s = static_cast<struct sleeper *>(arg);
	while (!READ_ONCE(s->stop)) {
		set_current_state(s->state);
		if (!READ_ONCE(s->stop))
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return 0;
}

// Two sleepers; the taint of an earlier oops (which stops every pass) is
// set aside meanwhile.
class hung_scene {
	unsigned long timeout = sysctl_hung_task_timeout_secs;
	int warnings = sysctl_hung_task_warnings;
	unsigned long taint = tainted_mask;

public:
	struct sleeper d {
		TASK_UNINTERRUPTIBLE, false, nullptr
	}, k{TASK_KILLABLE, false, nullptr};

	hung_scene()
	{
		tainted_mask &= ~(1UL << TAINT_DIE);
		struct sleeper *both[] = {&d, &k};
		for (struct sleeper *s : both) {
			s->task = kthread_run(sleep_in_state, s, "stuck-%c", s == &d ? 'd' : 'k');
			get_task_struct(s->task);
		}
		// Both reach their sleep.
		schedule();
	}
	~hung_scene()
	{
		struct sleeper *both[] = {&d, &k};
		for (struct sleeper *s : both) {
			WRITE_ONCE(s->stop, true);
			kthread_stop(s->task);
			put_task_struct(s->task);
		}
		sysctl_hung_task_timeout_secs = timeout;
		sysctl_hung_task_warnings = warnings;
		tainted_mask = taint;
	}
	bool check(unsigned long timeout)
	{
		ovtest_capture_start();
		check_hung_uninterruptible_tasks(timeout);
		ovtest_capture_stop();
		return ovtest_captured_contains("INFO: task stuck-d:");
	}
};

} // namespace

// The first pass notes the sleeper's switch count; it is reported once it
// has not switched for the timeout, never the killable one.
OVTEST(hung_task, a_task_stuck_past_the_timeout_is_reported)
{
	hung_scene h;
	ASSERT_EQ(h.d.task->state, long(TASK_UNINTERRUPTIBLE));
	sysctl_hung_task_warnings = 10;
	EXPECT_FALSE(h.check(2));
	time_test::pass_jiffies(2 * HZ - 1);
	EXPECT_FALSE(h.check(2));
	time_test::pass_jiffies(1);
	ovtest_capture_start();
	check_hung_uninterruptible_tasks(2);
	ovtest_capture_stop();
	char line[80];
	snprintf(line, sizeof line, "INFO: task stuck-d:%d blocked for more than 2 seconds.\n", task_pid_nr(h.d.task));
	EXPECT_LOGGED(line);
	EXPECT_LOGGED("\"echo 0 > /proc/sys/kernel/hung_task_timeout_secs\" disables this message.\n");
	EXPECT_FALSE(ovtest_captured_contains("stuck-k"));
	EXPECT_EQ(sysctl_hung_task_warnings, 9);

	// A switch in between starts the period again.
	wake_up_process(h.d.task);
	schedule();
	ASSERT_EQ(h.d.task->state, long(TASK_UNINTERRUPTIBLE));
	time_test::pass_jiffies(5 * HZ);
	EXPECT_FALSE(h.check(2));
	time_test::pass_jiffies(2 * HZ);
	EXPECT_TRUE(h.check(2));
}

OVTEST(hung_task, reports_stop_at_the_limit)
{
	hung_scene h;
	static const struct {
		int warnings;
		int reports; // of three passes
		int left;
	} cases[] = {{2, 2, 0}, {0, 0, 0}, {-1, 3, -1}};
	for (const auto &c : cases) {
		sysctl_hung_task_warnings = c.warnings;
		h.check(1);
		int reports = 0;
		for (int i = 0; i < 3; i++) {
			time_test::pass_jiffies(HZ);
			reports += h.check(1);
		}
		EXPECT_EQ(reports, c.reports);
		EXPECT_EQ(sysctl_hung_task_warnings, c.left);
	}
}

// Last in the file: the detector's start-up can run once.  Without its
// thread a new period is still taken, and nothing is woken.
OVTEST(hung_task, a_detector_without_its_thread_still_takes_settings)
{
	unsigned long timeout = sysctl_hung_task_timeout_secs;
	int saved = max_threads;
	max_threads = nr_threads;
	ovtest_capture_start();
	EXPECT_EQ(hung_task_init(), 0);
	ovtest_capture_stop();
	max_threads = saved;
	EXPECT_TRUE(hung_task_watchdog_task == nullptr);
	EXPECT_EQ(write_row("hung_task_timeout_secs", "30"), 0);
	EXPECT_EQ(sysctl_hung_task_timeout_secs, 30UL);
	EXPECT_EQ(write_row("hung_task_timeout_secs", "8589935"), -EINVAL);
	EXPECT_EQ(write_row("hung_task_check_interval_secs", "8589934"), 0);
	sysctl_hung_task_check_interval_secs = 0;
	sysctl_hung_task_timeout_secs = timeout;
}
