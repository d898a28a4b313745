// nanosleep and the interval timers, on a fake clock of a nanosecond a
// cycle: a sleep ends at its time plus the task's slack and not a
// nanosecond early; a signal ends it with the time left written and a
// restart that keeps the first expiry; bad input fails with its own error
// and changes nothing; ITIMER_REAL signals its process and, periodic,
// runs again from the moment its signal is taken.
//
// The calls run in an actor (a thread with a signal struct of its own);
// the test body moves the clock and runs the expired timers.
#include "ovtest.h"
#include "time_fixture.h"
#include "../actors.h"

#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/time.h>

namespace {

constexpr ktime_t MS = 1000000;
constexpr ktime_t SLACK = 50000; // a new task's timer slack

// What a step in the actor leaves for the test body.
struct sleep_state {
	struct old_timespec32 req;
	struct old_timespec32 rem;
	bool want_rem;
	long ret;
	long (*restart_fn)(struct restart_block *);
};
sleep_state ss;

// The actor takes signals (with a handler for SIGUSR2, so that one ends a
// sleep without killing anything) as a user task would.
void become_user_task()
{
	current->flags &= ~PF_KTHREAD;
	current->sighand->action[SIGUSR2 - 1].sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8000);
}

void back_to_kernel_thread()
{
	flush_signals(current);
	current->sighand->action[SIGUSR2 - 1].sa.sa_handler = SIG_DFL;
	current->flags |= PF_KTHREAD;
}

void nanosleep_step()
{
	become_user_task();
	ss.ret = sys_nanosleep_time32(ovtest_user(static_cast<const struct old_timespec32 *>(&ss.req)),
				      ss.want_rem ? ovtest_user(&ss.rem) : user_ptr<struct old_timespec32>());
	ss.restart_fn = current->restart_block.fn;
	back_to_kernel_thread();
}

void restart_step()
{
	ss.ret = current->restart_block.fn(&current->restart_block);
}

int signal_actor(struct task_struct *p)
{
	kernel_siginfo_t info = {};
	info.si_signo = SIGUSR2;
	info.si_code = SI_QUEUE;
	return send_sig_info(SIGUSR2, &info, p);
}

} // namespace

OVTEST(nanosleep, bad_requests_fail_before_sleeping)
{
	static const struct {
		const char *row;
		struct old_timespec32 req;
		long ret;
	} rows[] = {
		{"a second's worth of nanoseconds", {0, 1000000000}, -EINVAL},
		{"negative nanoseconds", {0, -1}, -EINVAL},
		{"negative seconds", {-1, 0}, -EINVAL},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct old_timespec32 rem = {7, 7};
		EXPECT_EQ(sys_nanosleep_time32(ovtest_user(&r.req), ovtest_user(&rem)), r.ret);
		EXPECT_EQ(rem.tv_sec, 7);
		EXPECT_EQ(rem.tv_nsec, 7);
	}
	t->context = nullptr;
}

// The slack only lets the expiry wait for the next tick; the queues run
// a timer once its requested time has come.
OVTEST(nanosleep, ends_at_its_time_not_a_nanosecond_before)
{
	actors::scene s;
	time_test::fake_time ft(1000000000);
	static const struct {
		const char *row;
		struct old_timespec32 req;
		ktime_t lasts;
	} rows[] = {
		{"a millisecond", {0, 1000000}, MS},
		{"a second and five nanoseconds", {1, 5}, 1000000005},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		ss = {};
		ss.req = r.req;
		s.run(s.B, nanosleep_step);
		ft.advance_updating(u64(r.lasts - 1));
		hrtimer_run_queues();
		actors::settle();
		EXPECT_TRUE(s.B.busy());
		ft.advance(1);
		hrtimer_run_queues();
		actors::settle();
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(ss.ret, 0L);
	}
	t->context = nullptr;
}

OVTEST(nanosleep, a_signal_writes_the_rest_and_the_restart_keeps_the_expiry)
{
	actors::scene s;
	time_test::fake_time ft(1000000000);
	static const struct {
		const char *row;
		bool want_rem;
	} rows[] = {
		{"with a remaining-time buffer", true},
		{"without one", false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		ss = {};
		ss.req = {1, 0};
		ss.rem = {-1, -1};
		ss.want_rem = r.want_rem;
		s.run(s.B, nanosleep_step);
		ft.advance(300 * MS);
		hrtimer_run_queues();
		actors::settle();
		ASSERT_TRUE(s.B.busy());
		EXPECT_EQ(signal_actor(s.B), 0);
		actors::settle();
		ASSERT_TRUE(!s.B.busy());
		EXPECT_EQ(ss.ret, long(-ERESTART_RESTARTBLOCK));
		EXPECT_TRUE(ss.restart_fn == hrtimer_nanosleep_restart);
		if (r.want_rem) {
			EXPECT_EQ(ss.rem.tv_sec, 0);
			EXPECT_EQ(ss.rem.tv_nsec, 700000000 + SLACK);
		} else {
			EXPECT_EQ(ss.rem.tv_sec, -1);
		}
		// Restarted without a handler having run, the sleep goes on to
		// the expiry it first computed.
		s.run(s.B, restart_step);
		ft.advance(u64(700 * MS + SLACK - 1));
		hrtimer_run_queues();
		actors::settle();
		EXPECT_TRUE(s.B.busy());
		ft.advance(1);
		hrtimer_run_queues();
		actors::settle();
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(ss.ret, 0L);
	}
	t->context = nullptr;
}

namespace {

struct itimer_state {
	struct __kernel_old_itimerval set, old, got;
	long set_ret, get_ret;
	int which;
	user_ptr<const struct __kernel_old_itimerval> set_ptr;
	user_ptr<struct __kernel_old_itimerval> old_ptr;
	user_ptr<struct __kernel_old_itimerval> get_ptr;
	bool queued;
	int dequeued;
	ktime_t expires;
};
itimer_state is;

const user_ptr<struct __kernel_old_itimerval> BAD_RECORD(0xfffff000UL);

void setitimer_step()
{
	is.set_ret = sys_setitimer(is.which, is.set_ptr, is.old_ptr);
	is.get_ret = sys_getitimer(ITIMER_REAL, ovtest_user(&is.got));
}

void getitimer_step()
{
	is.get_ret = sys_getitimer(is.which, is.get_ptr);
}

void arm_step()
{
	struct __kernel_old_itimerval v = is.set;
	is.set_ret = sys_setitimer(ITIMER_REAL, ovtest_user(static_cast<const struct __kernel_old_itimerval *>(&v)),
				   user_ptr<struct __kernel_old_itimerval>());
	is.queued = hrtimer_is_queued(&current->signal->real_timer);
}

void disarm_step()
{
	sys_setitimer(ITIMER_REAL, user_ptr<const struct __kernel_old_itimerval>(),
		      user_ptr<struct __kernel_old_itimerval>());
}

// The actor takes SIGALRM blocked, as a program would that waits for it.
void block_alarm_step()
{
	current->flags &= ~PF_KTHREAD;
	sigset_t block = {};
	sigaddset(&block, SIGALRM);
	sigprocmask(SIG_BLOCK, &block, nullptr);
}

void take_alarm_step()
{
	sigset_t none = {};
	kernel_siginfo_t info = {};
	is.dequeued = dequeue_signal(current, &none, &info);
	struct hrtimer *tmr = &current->signal->real_timer;
	is.queued = hrtimer_is_queued(tmr);
	is.expires = hrtimer_get_expires(tmr);
}

void unblock_alarm_step()
{
	sigset_t block = {};
	sigaddset(&block, SIGALRM);
	sigprocmask(SIG_UNBLOCK, &block, nullptr);
	flush_signals(current);
	current->flags |= PF_KTHREAD;
}

constexpr struct __kernel_old_itimerval five_seconds = {{0, 0}, {5, 0}};

bool same(const struct __kernel_old_itimerval &a, const struct __kernel_old_itimerval &b)
{
	return a.it_interval.tv_sec == b.it_interval.tv_sec && a.it_interval.tv_usec == b.it_interval.tv_usec &&
	       a.it_value.tv_sec == b.it_value.tv_sec && a.it_value.tv_usec == b.it_value.tv_usec;
}

} // namespace

OVTEST(itimer, bad_input_changes_nothing)
{
	actors::scene s;
	time_test::fake_time ft(1000000000);
	static const struct {
		const char *row;
		int which;
		struct __kernel_old_itimerval value;
		bool bad_value_ptr;
		long ret;
	} rows[] = {
		{"a million microseconds", ITIMER_REAL, {{0, 0}, {0, 1000000}}, false, -EINVAL},
		{"negative seconds", ITIMER_REAL, {{0, 0}, {-1, 0}}, false, -EINVAL},
		{"negative microseconds", ITIMER_REAL, {{0, 0}, {1, -1}}, false, -EINVAL},
		{"a bad interval", ITIMER_REAL, {{0, 1000000}, {1, 0}}, false, -EINVAL},
		{"which 3", 3, {{0, 0}, {1, 0}}, false, -EINVAL},
		{"which -1", -1, {{0, 0}, {1, 0}}, false, -EINVAL},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		is = {};
		is.set = five_seconds;
		s.run(s.B, arm_step);
		ASSERT_EQ(is.set_ret, 0L);
		static struct __kernel_old_itimerval value;
		value = r.value;
		is.which = r.which;
		is.set_ptr = r.bad_value_ptr ? BAD_RECORD.cast<const struct __kernel_old_itimerval>()
					     : ovtest_user(static_cast<const struct __kernel_old_itimerval *>(&value));
		is.old = {{9, 9}, {9, 9}};
		is.old_ptr = ovtest_user(&is.old);
		s.run(s.B, setitimer_step);
		EXPECT_EQ(is.set_ret, r.ret);
		EXPECT_TRUE(same(is.old, {{9, 9}, {9, 9}}));
		EXPECT_EQ(is.get_ret, 0L);
		EXPECT_TRUE(same(is.got, five_seconds));
	}
	static const struct {
		const char *row;
		int which;
		bool bad_ptr;
		long ret;
	} gets[] = {
		{"getitimer of which 3", 3, false, -EINVAL},
	};
	for (const auto &g : gets) {
		t->context = g.row;
		is.got = {{9, 9}, {9, 9}};
		is.which = g.which;
		is.get_ptr = g.bad_ptr ? BAD_RECORD : ovtest_user(&is.got);
		s.run(s.B, getitimer_step);
		EXPECT_EQ(is.get_ret, g.ret);
		EXPECT_TRUE(same(is.got, {{9, 9}, {9, 9}}));
	}
	t->context = nullptr;
	s.run(s.B, disarm_step);
}

OVTEST(itimer, zero_or_null_disarms_and_returns_the_old_setting)
{
	actors::scene s;
	time_test::fake_time ft(1000000000);
	static const struct __kernel_old_itimerval zero = {};
	static const struct {
		const char *row;
		const struct __kernel_old_itimerval *value;
	} rows[] = {
		{"a zero value", &zero},
		{"no value at all", nullptr},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		is = {};
		is.set = {{0, 250000}, {3, 0}};
		s.run(s.B, arm_step);
		ASSERT_TRUE(is.queued);
		ft.advance(u64(1000 * MS + 1500));
		is.which = ITIMER_REAL;
		is.set_ptr = r.value ? ovtest_user(r.value) : user_ptr<const struct __kernel_old_itimerval>();
		is.old_ptr = ovtest_user(&is.old);
		s.run(s.B, setitimer_step);
		EXPECT_EQ(is.set_ret, 0L);
		// Two seconds less 1.5 µs are left: microseconds truncate.
		EXPECT_TRUE(same(is.old, {{0, 250000}, {1, 999998}}));
		EXPECT_TRUE(same(is.got, zero));
		EXPECT_FALSE(hrtimer_active(&s.B.task->signal->real_timer));
	}
	t->context = nullptr;
}

OVTEST(itimer, an_armed_timer_never_reads_as_disarmed)
{
	actors::scene s;
	time_test::fake_time ft(1000000000);
	is = {};
	is.set = {{0, 0}, {0, 1000}};
	s.run(s.B, arm_step);
	// Past its time, but the queues have not run yet.
	ft.advance(u64(5 * MS));
	is.which = ITIMER_REAL;
	is.get_ptr = ovtest_user(&is.got);
	s.run(s.B, getitimer_step);
	EXPECT_EQ(is.get_ret, 0L);
	EXPECT_TRUE(same(is.got, {{0, 0}, {0, 1}}));
	s.run(s.B, disarm_step);
}

OVTEST(itimer, a_periodic_real_timer_runs_again_when_its_signal_is_taken)
{
	actors::scene s;
	time_test::fake_time ft(1000000000);
	s.run(s.B, block_alarm_step);
	is = {};
	is.set = {{0, 1000}, {0, 1000}};
	ktime_t t0 = ktime_get();
	s.run(s.B, arm_step);
	ft.advance(u64(MS));
	hrtimer_run_queues();
	struct signal_struct *sig = s.B.task->signal;
	EXPECT_TRUE(sigismember(&sig->shared_pending.signal, SIGALRM));
	// Blocked, the signal holds the timer: no expiry piles up behind it.
	EXPECT_FALSE(hrtimer_is_queued(&sig->real_timer));
	ft.advance(u64(5 * MS) + 1);
	hrtimer_run_queues();
	EXPECT_FALSE(hrtimer_is_queued(&sig->real_timer));
	s.run(s.B, take_alarm_step);
	EXPECT_EQ(is.dequeued, SIGALRM);
	EXPECT_TRUE(is.queued);
	// Forwarded past the moment the signal was taken, by whole intervals
	// (plus the low-resolution tick the queue adds).
	EXPECT_GT(is.expires, t0 + 6 * MS + 1);
	EXPECT_LE(is.expires, t0 + 7 * MS + ktime_t(hrtimer_resolution));
	s.run(s.B, disarm_step);
	s.run(s.B, unblock_alarm_step);
}

OVTEST(posix_clocks, bad_ids_and_requests)
{
	time_test::fake_time ft(1000000000);
	static const struct {
		const char *row;
		int clock;
		long gettime, getres, settime;
	} rows[] = {
		{"id 10", 10, -EINVAL, -EINVAL, -EINVAL},
		{"id 12", 12, -EINVAL, -EINVAL, -EINVAL},
		{"a large id", 0x7fffffff, -EINVAL, -EINVAL, -EINVAL},
		{"the monotonic clock cannot be set", CLOCK_MONOTONIC, 0, 0, -EINVAL},
		{"nor the raw one", CLOCK_MONOTONIC_RAW, 0, 0, -EINVAL},
		{"nor boot time", CLOCK_BOOTTIME, 0, 0, -EINVAL},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct __kernel_timespec ts = {5, 5};
		struct timespec64 before;
		ktime_get_real_ts64(&before);
		EXPECT_EQ(sys_clock_gettime(r.clock, ovtest_user(&ts)), r.gettime);
		EXPECT_EQ(sys_clock_getres(r.clock, ovtest_user(&ts)), r.getres);
		static const struct __kernel_timespec later = {1000, 0};
		EXPECT_EQ(sys_clock_settime(r.clock, ovtest_user(&later)), r.settime);
		struct timespec64 after;
		ktime_get_real_ts64(&after);
		EXPECT_EQ(after.tv_sec, before.tv_sec);
	}
	t->context = "resolutions";
	struct __kernel_timespec res = {};
	EXPECT_EQ(sys_clock_getres(CLOCK_MONOTONIC_COARSE, ovtest_user(&res)), 0L);
	EXPECT_EQ(res.tv_nsec, 4000000LL);
	EXPECT_EQ(sys_clock_getres(CLOCK_REALTIME, user_ptr<struct __kernel_timespec>()), 0L);
	t->context = "clock_nanosleep";
	static const struct __kernel_timespec bad_ns = {0, 1000000000};
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, ovtest_user(&bad_ns), user_ptr<struct __kernel_timespec>()),
		  -EINVAL);
	EXPECT_EQ(sys_clock_nanosleep(10, 0, ovtest_user(&bad_ns), user_ptr<struct __kernel_timespec>()), -EINVAL);
	static const struct __kernel_timespec ms = {0, 1000000};
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC_RAW, 0, ovtest_user(&ms), user_ptr<struct __kernel_timespec>()),
		  -EOPNOTSUPP);
	t->context = nullptr;
}

namespace {

struct clock_sleep_state {
	int flags;
	struct __kernel_timespec req;
	long ret;
};
clock_sleep_state cs;

void clock_nanosleep_step()
{
	become_user_task();
	cs.ret = sys_clock_nanosleep(CLOCK_REALTIME, cs.flags,
				     ovtest_user(static_cast<const struct __kernel_timespec *>(&cs.req)),
				     user_ptr<struct __kernel_timespec>());
	back_to_kernel_thread();
}

} // namespace

// Setting the wall clock forward ends an absolute real-time sleep at the
// new time and leaves a relative one alone.
OVTEST(posix_clocks, relative_and_absolute_sleeps_across_a_clock_set)
{
	actors::scene s;
	time_test::fake_time ft(1000000000);
	static const struct {
		const char *row;
		int flags;
		bool ends_at_set;
	} rows[] = {
		{"relative", 0, false},
		{"absolute", TIMER_ABSTIME, true},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct timespec64 now;
		ktime_get_real_ts64(&now);
		cs = {};
		cs.flags = r.flags;
		cs.req = {10, 0};
		if (r.flags & TIMER_ABSTIME)
			cs.req.tv_sec += now.tv_sec + 1; // 11 s from now, a whole second on
		s.run(s.B, clock_nanosleep_step);
		ASSERT_TRUE(s.B.busy());
		// The wall clock jumps a minute ahead.
		struct __kernel_timespec set = {now.tv_sec + 60, 0};
		EXPECT_EQ(sys_clock_settime(CLOCK_REALTIME,
					    ovtest_user(static_cast<const struct __kernel_timespec *>(&set))),
			  0L);
		hrtimer_run_queues();
		actors::settle();
		EXPECT_EQ(s.B.busy(), !r.ends_at_set);
		if (!r.ends_at_set) {
			ft.advance_updating(u64(10000 * MS + SLACK));
			hrtimer_run_queues();
			actors::settle();
			EXPECT_FALSE(s.B.busy());
		}
		EXPECT_EQ(cs.ret, 0L);
	}
	t->context = nullptr;
}
