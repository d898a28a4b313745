// POSIX timers on a fake clock of a nanosecond a cycle: a timer without
// an event sends SIGALRM carrying its id; bad input fails with its own
// error and changes nothing; a zero value disarms and returns the old
// setting; a relative real-time timer ignores a clock change that an
// absolute one follows; a blocked periodic timer stops while its signal
// waits and reports the periods it missed when the signal is taken;
// clock_adjtime adjusts only the wall clock.
//
// The calls run in an actor (a process of its own) that blocks the
// timers' signals, so that they stay queued for the test to inspect; the
// test body moves the clock and runs the expired timers.
#include "ovtest.h"
#include "time_fixture.h"
#include "../actors.h"

#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/posix-timers.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/time.h>
#include <uapi/ovrin/timex.h>

namespace {

constexpr ktime_t MS = 1000000;
constexpr int SIG_A = 40, SIG_B = 41;

// What a step in the actor leaves for the test body.
struct timer_state {
	long (*call)();
	long ret;
	int id;
	struct sigevent ev;
	struct __kernel_itimerspec set, old, cur;
	struct old_itimerspec32 set32, old32, cur32;
	kernel_siginfo_t info;
	int sig;
	int count;
};
timer_state ts;

// An address the user-access routines refuse: the user limit itself.
const unsigned long FAULT = USER_DS;

// The user-access limit of a user task for a call's scope, so that FAULT
// faults.
class user_limit {
public:
	user_limit() : saved_(get_fs()) { set_fs(USER_DS); }
	~user_limit() { set_fs(saved_); }
	user_limit(const user_limit &) = delete;
	user_limit &operator=(const user_limit &) = delete;

private:
	mm_segment_t saved_;
};

void block_timer_signals(int how)
{
	static const int timer_signals[] = {SIGALRM, SIG_A, SIG_B, SIGXCPU, SIGPROF, SIGVTALRM};
	sigset_t set = {};
	for (int sig : timer_signals)
		sigaddset(&set, sig);
	sigprocmask(how, &set, nullptr);
}

// The actor is a user task that keeps the timers' signals blocked.
void become_user_task()
{
	current->flags &= ~PF_KTHREAD;
	block_timer_signals(SIG_BLOCK);
}

// Its timers go before the fake clock does.
void back_to_kernel_thread()
{
	exit_itimers(current);
	flush_signals(current);
	block_timer_signals(SIG_UNBLOCK);
	current->flags |= PF_KTHREAD;
}

void call_step()
{
	ts.ret = ts.call();
}

// Takes the next queued signal, whatever it is.
void take_step()
{
	sigset_t none = {};
	ts.info = {};
	ts.sig = dequeue_signal(current, &none, &ts.info);
}

void count_step()
{
	int n = 0;
	struct k_itimer *timer;
	list_for_each_entry(timer, &current->signal->posix_timers, list)
		n++;
	ts.count = n;
}

bool pending(const actors::actor &a, int sig)
{
	return sigismember(&a.task->signal->shared_pending.signal, sig);
}

// A scene whose actor B is a user task with the timers' signals blocked.
class timer_scene {
public:
	timer_scene()
	{
		ts = {};
		s.run(s.B, become_user_task);
	}
	~timer_scene() { s.run(s.B, back_to_kernel_thread); }
	timer_scene(const timer_scene &) = delete;
	timer_scene &operator=(const timer_scene &) = delete;

	// Runs fn as actor a's system call and returns its result.
	long in(actors::actor &a, long (*fn)())
	{
		ts.call = fn;
		s.run(a, call_step);
		return ts.ret;
	}
	long in_b(long (*fn)()) { return in(s.B, fn); }

	actors::scene s;
	time_test::fake_time ft{1000000000};
};

long create_null_event()
{
	return sys_timer_create(CLOCK_MONOTONIC, user_ptr<struct sigevent>(), ovtest_user(&ts.id));
}

long create_with_event()
{
	return sys_timer_create(CLOCK_MONOTONIC, ovtest_user(&ts.ev), ovtest_user(&ts.id));
}

long settime()
{
	return sys_timer_settime(ts.id, 0, ovtest_user(static_cast<const struct __kernel_itimerspec *>(&ts.set)),
				 ovtest_user(&ts.old));
}

long gettime()
{
	ts.cur = {};
	return sys_timer_gettime(ts.id, ovtest_user(&ts.cur));
}

bool same(const struct __kernel_itimerspec &a, const struct __kernel_itimerspec &b)
{
	return a.it_interval.tv_sec == b.it_interval.tv_sec && a.it_interval.tv_nsec == b.it_interval.tv_nsec &&
	       a.it_value.tv_sec == b.it_value.tv_sec && a.it_value.tv_nsec == b.it_value.tv_nsec;
}

} // namespace

OVTEST(posix_timers, a_timer_without_an_event_sends_sigalrm_with_its_id)
{
	timer_scene sc;
	ASSERT_EQ(sc.in_b(create_null_event), 0L);
	EXPECT_EQ(ts.id, 0);
	ASSERT_EQ(sc.in_b(create_null_event), 0L);
	EXPECT_EQ(ts.id, 1);
	ts.set = {{0, 0}, {0, MS}};
	ASSERT_EQ(sc.in_b(settime), 0L);
	sc.ft.advance(u64(MS));
	hrtimer_run_queues();
	ASSERT_TRUE(pending(sc.s.B, SIGALRM));
	sc.s.run(sc.s.B, take_step);
	EXPECT_EQ(ts.sig, SIGALRM);
	EXPECT_EQ(ts.info.si_code, SI_TIMER);
	EXPECT_EQ(ts.info.si_tid, 1);
	EXPECT_EQ(ts.info.si_value.sival_int, 1);
	EXPECT_EQ(ts.info.si_overrun, 0);
	// The kernel's own word does not reach the handler.
	EXPECT_EQ(ts.info.si_sys_private, 0);
	// An expired one-shot timer reads as disarmed.
	EXPECT_EQ(sc.in_b(gettime), 0L);
	EXPECT_TRUE(same(ts.cur, {}));
}

// Ids count up per process from 0 and wrap at 2^31, skipping ids in use.
OVTEST(posix_timers, ids_wrap_at_two_to_the_31_and_skip_those_in_use)
{
	timer_scene sc;
	ASSERT_EQ(sc.in_b(create_null_event), 0L);
	EXPECT_EQ(ts.id, 0);
	sc.s.B.task->signal->next_posix_timer_id = 0x7fffffff;
	ASSERT_EQ(sc.in_b(create_null_event), 0L);
	EXPECT_EQ(ts.id, 0x7fffffff);
	ASSERT_EQ(sc.in_b(create_null_event), 0L);
	EXPECT_EQ(ts.id, 1);
}

OVTEST(posix_timers, bad_events_create_nothing)
{
	timer_scene sc;
	enum ptr { NONE, GOOD, BAD };
	static const struct {
		const char *row;
		int clock;
		ptr event, id;
		int notify, signo;
		bool other_process_tid;
		long ret;
	} rows[] = {
		{"clock 10", 10, NONE, GOOD, 0, 0, false, -EINVAL},
		{"clock 12", 12, NONE, GOOD, 0, 0, false, -EINVAL},
		{"a clock descriptor's id (no timers)", -1, NONE, GOOD, 0, 0, false, -EOPNOTSUPP},
		{"the raw clock carries no timers", CLOCK_MONOTONIC_RAW, NONE, GOOD, 0, 0, false, -EOPNOTSUPP},
		{"signal 65", CLOCK_MONOTONIC, GOOD, GOOD, SIGEV_SIGNAL, 65, false, -EINVAL},
		{"signal 0", CLOCK_MONOTONIC, GOOD, GOOD, SIGEV_SIGNAL, 0, false, -EINVAL},
		{"notify 3", CLOCK_MONOTONIC, GOOD, GOOD, 3, SIGALRM, false, -EINVAL},
		{"a thread of another process", CLOCK_MONOTONIC, GOOD, GOOD, SIGEV_THREAD_ID, SIGALRM, true, -EINVAL},
		{"the event faults", CLOCK_MONOTONIC, BAD, GOOD, 0, 0, false, -EFAULT},
		{"the id's place faults", CLOCK_MONOTONIC, NONE, BAD, 0, 0, false, -EFAULT},
		{"no signal for no notice", CLOCK_MONOTONIC, GOOD, GOOD, SIGEV_NONE, 0, false, 0},
		{"a thread of its own", CLOCK_MONOTONIC, GOOD, GOOD, SIGEV_THREAD_ID, SIG_A, false, 0},
	};
	static int clock;
	static ptr event, id;
	for (const auto &r : rows) {
		t->context = r.row;
		clock = r.clock;
		event = r.event;
		id = r.id;
		ts.ev = {};
		ts.ev.sigev_notify = r.notify;
		ts.ev.sigev_signo = r.signo;
		ts.ev._sigev_un._tid = task_pid_vnr(r.other_process_tid ? sc.s.A.task : sc.s.B.task);
		EXPECT_EQ(sc.in_b([]() -> long {
			user_limit limit;
			user_ptr<struct sigevent> ev = event == GOOD  ? ovtest_user(&ts.ev)
						       : event == BAD ? user_ptr<struct sigevent>(FAULT)
								      : user_ptr<struct sigevent>();
			user_ptr<int> idp = id == GOOD ? ovtest_user(&ts.id) : user_ptr<int>(FAULT);
			return sys_timer_create(clock, ev, idp);
		}),
			  r.ret);
		sc.s.run(sc.s.B, count_step);
		EXPECT_EQ(ts.count, r.ret ? 0 : 1);
		sc.s.run(sc.s.B, [] { exit_itimers(current); });
	}
	t->context = nullptr;
}

OVTEST(posix_timers, bad_settings_and_ids_change_nothing)
{
	timer_scene sc;
	// Another process has timers 0 and 1; the actor only timer 0, armed
	// for five seconds.
	ASSERT_EQ(sc.in(sc.s.A, create_null_event), 0L);
	ASSERT_EQ(sc.in(sc.s.A, create_null_event), 0L);
	ASSERT_EQ(sc.in_b(create_null_event), 0L);
	ASSERT_EQ(ts.id, 0);
	static const struct __kernel_itimerspec five = {{0, 0}, {5, 0}};
	ts.set = five;
	ASSERT_EQ(sc.in_b(settime), 0L);
	enum ptr { GOOD, NUL, BAD };
	static const struct {
		const char *row;
		int id;
		struct __kernel_itimerspec value;
		ptr set;
		long ret;
	} rows[] = {
		{"a second of nanoseconds", 0, {{0, 0}, {1, 1000000000}}, GOOD, -EINVAL},
		{"negative nanoseconds", 0, {{0, 0}, {1, -1}}, GOOD, -EINVAL},
		{"negative seconds", 0, {{0, 0}, {-1, 0}}, GOOD, -EINVAL},
		{"a bad interval", 0, {{0, 1000000000}, {1, 0}}, GOOD, -EINVAL},
		{"no new setting", 0, {}, NUL, -EINVAL},
		{"the new setting faults", 0, {}, BAD, -EFAULT},
		{"an unknown id", 7, {{0, 0}, {1, 0}}, GOOD, -EINVAL},
		{"a negative id", -1, {{0, 0}, {1, 0}}, GOOD, -EINVAL},
		{"an id only another process has", 1, {{0, 0}, {1, 0}}, GOOD, -EINVAL},
	};
	static int id;
	static ptr set;
	for (const auto &r : rows) {
		t->context = r.row;
		id = r.id;
		set = r.set;
		ts.set = r.value;
		ts.old = {{9, 9}, {9, 9}};
		EXPECT_EQ(sc.in_b([]() -> long {
			user_limit limit;
			user_ptr<const struct __kernel_itimerspec> p =
				set == GOOD  ? ovtest_user(static_cast<const struct __kernel_itimerspec *>(&ts.set))
				: set == BAD ? user_ptr<const struct __kernel_itimerspec>(FAULT)
					     : user_ptr<const struct __kernel_itimerspec>();
			return sys_timer_settime(id, 0, p, ovtest_user(&ts.old));
		}),
			  r.ret);
		EXPECT_TRUE(same(ts.old, {{9, 9}, {9, 9}}));
		ts.id = 0;
		EXPECT_EQ(sc.in_b(gettime), 0L);
		EXPECT_TRUE(same(ts.cur, five));
	}
	t->context = "the other calls";
	static const struct {
		const char *row;
		long (*fn)();
		long ret;
	} calls[] = {
		{"gettime of an unknown id", [] { return sys_timer_gettime(7, ovtest_user(&ts.cur)); }, -EINVAL},
		{"gettime of a negative id", [] { return sys_timer_gettime(-1, ovtest_user(&ts.cur)); }, -EINVAL},
		{"gettime into a fault",
		 [] {
			 user_limit limit;
			 return sys_timer_gettime(0, user_ptr<struct __kernel_itimerspec>(FAULT));
		 },
		 -EFAULT},
		{"32-bit gettime into a fault",
		 [] {
			 user_limit limit;
			 return sys_timer_gettime32(0, user_ptr<struct old_itimerspec32>(FAULT));
		 },
		 -EFAULT},
		{"getoverrun of another process's id", [] { return sys_timer_getoverrun(1); }, -EINVAL},
		{"delete of an unknown id", [] { return sys_timer_delete(7); }, -EINVAL},
		{"delete of another process's id", [] { return sys_timer_delete(1); }, -EINVAL},
	};
	for (const auto &c : calls) {
		t->context = c.row;
		EXPECT_EQ(sc.in_b(c.fn), c.ret);
		EXPECT_EQ(sc.in_b(gettime), 0L);
		EXPECT_TRUE(same(ts.cur, five));
	}
	t->context = "delete";
	EXPECT_EQ(sc.in_b([] { return sys_timer_delete(0); }), 0L);
	EXPECT_EQ(sc.in_b(gettime), -EINVAL);
	EXPECT_EQ(sc.in_b([] { return sys_timer_delete(0); }), -EINVAL);
	// The other process's timers are still there.
	ts.id = 1;
	EXPECT_EQ(sc.in(sc.s.A, gettime), 0L);
	sc.s.run(sc.s.A, [] { exit_itimers(current); });
	t->context = nullptr;
}

// Through the 32-bit records: the old setting is what was left.
OVTEST(posix_timers, a_zero_value_disarms_and_returns_the_old_setting)
{
	timer_scene sc;
	ASSERT_EQ(sc.in_b(create_null_event), 0L);
	ts.set32 = {{1, 0}, {5, 0}};
	ASSERT_EQ(sc.in_b([] {
		return sys_timer_settime32(ts.id, 0,
					   ovtest_user(static_cast<const struct old_itimerspec32 *>(&ts.set32)),
					   user_ptr<struct old_itimerspec32>());
	}),
		  0L);
	sc.ft.advance(u64(1000 * MS));
	ts.set32 = {};
	ASSERT_EQ(sc.in_b([] {
		return sys_timer_settime32(ts.id, 0,
					   ovtest_user(static_cast<const struct old_itimerspec32 *>(&ts.set32)),
					   ovtest_user(&ts.old32));
	}),
		  0L);
	EXPECT_EQ(ts.old32.it_interval.tv_sec, 1);
	EXPECT_EQ(ts.old32.it_interval.tv_nsec, 0);
	EXPECT_EQ(ts.old32.it_value.tv_sec, 4);
	EXPECT_EQ(ts.old32.it_value.tv_nsec, 0);
	ASSERT_EQ(sc.in_b([] { return sys_timer_gettime32(ts.id, ovtest_user(&ts.cur32)); }), 0L);
	EXPECT_EQ(ts.cur32.it_value.tv_sec, 0);
	EXPECT_EQ(ts.cur32.it_value.tv_nsec, 0);
	EXPECT_EQ(ts.cur32.it_interval.tv_sec, 0);
	sc.ft.advance(u64(10000 * MS));
	hrtimer_run_queues();
	EXPECT_FALSE(pending(sc.s.B, SIGALRM));
}

// Setting the wall clock forward fires an absolute real-time timer at
// the new time and leaves a relative one to run its ten seconds.
OVTEST(posix_timers, relative_and_absolute_realtime_timers_across_a_clock_set)
{
	timer_scene sc;
	static struct timespec64 now;
	ktime_get_real_ts64(&now);
	static const struct {
		int signo;
		int flags;
	} timers[] = {{SIG_A, 0}, {SIG_B, TIMER_ABSTIME}};
	static unsigned int i;
	for (i = 0; i < ARRAY_SIZE(timers); i++) {
		ASSERT_EQ(sc.in_b([] {
			ts.ev = {};
			ts.ev.sigev_notify = SIGEV_SIGNAL;
			ts.ev.sigev_signo = timers[i].signo;
			long r = sys_timer_create(CLOCK_REALTIME, ovtest_user(&ts.ev), ovtest_user(&ts.id));
			if (r)
				return r;
			ts.set = {{0, 0}, {10, 0}};
			if (timers[i].flags & TIMER_ABSTIME)
				ts.set.it_value.tv_sec += now.tv_sec + 1;
			return sys_timer_settime(ts.id, timers[i].flags,
						 ovtest_user(static_cast<const struct __kernel_itimerspec *>(&ts.set)),
						 user_ptr<struct __kernel_itimerspec>());
		}),
			  0L);
	}
	// The wall clock jumps a minute ahead.
	struct __kernel_timespec set = {now.tv_sec + 60, 0};
	ASSERT_EQ(sys_clock_settime(CLOCK_REALTIME, ovtest_user(static_cast<const struct __kernel_timespec *>(&set))),
		  0L);
	hrtimer_run_queues();
	EXPECT_TRUE(pending(sc.s.B, SIG_B));
	EXPECT_FALSE(pending(sc.s.B, SIG_A));
	sc.ft.advance_updating(u64(10000 * MS));
	hrtimer_run_queues();
	EXPECT_TRUE(pending(sc.s.B, SIG_A));
}

// A blocked periodic 1 ms timer fires once and waits; taking its signal
// re-arms it past now and publishes the periods missed meanwhile.
OVTEST(posix_timers, a_blocked_periodic_timer_reports_its_overrun)
{
	timer_scene sc;
	// Timers as fine as with a one-shot clock-event device: periods
	// shorter than a tick are not rounded up to one.
	struct fine_resolution {
		unsigned int saved = hrtimer_resolution;
		fine_resolution() { hrtimer_resolution = 1; }
		~fine_resolution() { hrtimer_resolution = saved; }
	} fine;
	ASSERT_EQ(sc.in_b(create_null_event), 0L);
	ts.set = {{0, MS}, {0, MS}};
	ktime_t t0 = ktime_get();
	ASSERT_EQ(sc.in_b(settime), 0L);
	sc.ft.advance(u64(MS));
	hrtimer_run_queues();
	ASSERT_TRUE(pending(sc.s.B, SIGALRM));
	// Pending, the signal holds the timer: nothing piles up behind it.
	sc.ft.advance(u64(5 * MS) + 1);
	hrtimer_run_queues();
	EXPECT_EQ(sc.in_b([] { return sys_timer_getoverrun(ts.id); }), 0L);
	sc.s.run(sc.s.B, take_step);
	EXPECT_EQ(ts.sig, SIGALRM);
	// Expired at 1 ms, taken at 6 ms + 1 ns: the periods ending at 2 to
	// 6 ms were missed, and it runs next at 7 ms.
	EXPECT_EQ(ts.info.si_overrun, 5);
	EXPECT_EQ(sc.in_b([] { return sys_timer_getoverrun(ts.id); }), 5L);
	ASSERT_EQ(sc.in_b(gettime), 0L);
	EXPECT_EQ(ts.cur.it_value.tv_nsec, t0 + 7 * MS - ktime_get());
	EXPECT_EQ(ts.cur.it_interval.tv_nsec, MS);
	sc.ft.advance(u64(MS));
	hrtimer_run_queues();
	EXPECT_TRUE(pending(sc.s.B, SIGALRM));
}

// Ignored, a periodic timer's signal never comes to re-arm it: it runs on
// by itself, at most once a tick, counting what it skips.
OVTEST(posix_timers, an_ignored_periodic_timer_runs_at_most_once_a_tick)
{
	timer_scene sc;
	sc.s.run(sc.s.B, [] {
		block_timer_signals(SIG_UNBLOCK);
		current->sighand->action[SIG_A - 1].sa.sa_handler = SIG_IGN;
	});
	ts.ev = {};
	ts.ev.sigev_notify = SIGEV_SIGNAL;
	ts.ev.sigev_signo = SIG_A;
	ASSERT_EQ(sc.in_b(create_with_event), 0L);
	ts.set = {{0, 100000}, {0, 100000}};
	ktime_t t0 = ktime_get();
	ASSERT_EQ(sc.in_b(settime), 0L);
	sc.ft.advance(100000);
	hrtimer_run_queues();
	EXPECT_FALSE(pending(sc.s.B, SIG_A));
	ASSERT_EQ(sc.in_b(gettime), 0L);
	// The next expiry is the first period a tick past the one that fired.
	EXPECT_GE(ts.cur.it_value.tv_nsec, 4 * MS - (ktime_get() - t0 - 100000));
	sc.s.run(sc.s.B, [] {
		current->sighand->action[SIG_A - 1].sa.sa_handler = SIG_DFL;
		block_timer_signals(SIG_BLOCK);
	});
}

// Only the wall clock can be adjusted; the record is read before the
// clock is looked at.
OVTEST(posix_clocks, clock_adjtime_errors)
{
	static struct __kernel_timex tx;
	static struct old_timex32 tx32;
	static const struct {
		const char *row;
		long (*fn)();
		long ret;
	} rows[] = {
		{"id 10", [] { return sys_clock_adjtime(10, ovtest_user(&tx)); }, -EINVAL},
		{"id 12, 32-bit record", [] { return sys_clock_adjtime32(12, ovtest_user(&tx32)); }, -EINVAL},
		{"the monotonic clock", [] { return sys_clock_adjtime(CLOCK_MONOTONIC, ovtest_user(&tx)); },
		 -EOPNOTSUPP},
		{"a CPU clock", [] { return sys_clock_adjtime(PROCESS_CLOCK, ovtest_user(&tx)); }, -EOPNOTSUPP},
		{"the record faults",
		 [] {
			 user_limit limit;
			 return sys_clock_adjtime(CLOCK_REALTIME, user_ptr<struct __kernel_timex>(FAULT));
		 },
		 -EFAULT},
		{"the 32-bit record faults",
		 [] {
			 user_limit limit;
			 return sys_clock_adjtime32(CLOCK_REALTIME, user_ptr<struct old_timex32>(FAULT));
		 },
		 -EFAULT},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		tx = {};
		tx32 = {};
		EXPECT_EQ(r.fn(), r.ret);
	}
	t->context = nullptr;
}
