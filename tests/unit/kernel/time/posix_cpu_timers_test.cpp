// CPU-time clocks and timers: the clock ids and what each call says of
// them, the CPU-time limit's warnings and kill, and the per-tick bound on
// the timers one queue fires.
//
// The actor's processor time is what the test accounts to it
// (account_user_time), and the tick's check runs in the actor, as the
// tick runs it on the current task.
#include "ovtest.h"
#include "time_fixture.h"
#include "../actors.h"

#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/posix-timers.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/time.h>

namespace {

constexpr u64 MS = 1000000;
constexpr int SIG_A = 40;

struct cpu_state {
	long ret;
	// Signals the limit sent, and after how many 100 ms steps.
	struct {
		int sig;
		int step;
	} events[8];
	unsigned int n_events;
	u64 start_time;
	int fired[2];
	struct __kernel_timespec tp;
	bool accounting_after_read;
};
cpu_state cs;

void become_user_task()
{
	current->flags &= ~PF_KTHREAD;
	sigset_t set = {};
	sigaddset(&set, SIGXCPU);
	sigaddset(&set, SIG_A);
	sigprocmask(SIG_BLOCK, &set, nullptr);
}

void back_to_kernel_thread()
{
	exit_itimers(current);
	flush_signals(current);
	sigset_t set = {};
	sigprocmask(SIG_SETMASK, &set, nullptr);
	current->flags |= PF_KTHREAD;
}

void tick()
{
	ovrin::irq_save_guard irqs;
	run_posix_cpu_timers();
}

// Soft limit 2 s, hard 4 s; the actor runs in steps of 100 ms of user
// time, a tick after each.
void cpu_limit_step()
{
	struct signal_struct *sig = current->signal;
	cs.start_time = current->utime + current->stime;
	sig->rlim[RLIMIT_CPU] = {2, 4};
	update_rlimit_cpu(current, 2);
	for (int step = 1; step <= 50 && cs.n_events < ARRAY_SIZE(cs.events); step++) {
		account_user_time(current, 100 * MS);
		tick();
		bool kill = sigismember(&current->pending.signal, SIGKILL);
		if (sigismember(&sig->shared_pending.signal, SIGXCPU))
			cs.events[cs.n_events++] = {SIGXCPU, step};
		if (kill)
			cs.events[cs.n_events++] = {SIGKILL, step};
		// The group exit SIGKILL started is undone: the actor goes on.
		flush_signals(current);
		sig->flags &= ~SGF_GROUP_EXIT;
		sig->group_exit_code = 0;
		if (kill)
			break;
	}
	sig->rlim[RLIMIT_CPU] = {RLIM_INFINITY, RLIM_INFINITY};
}

constexpr int N_TIMERS = 25;

// Fired SIGEV_NONE timers read as disarmed; armed ones, passed or not,
// do not.
int count_fired()
{
	int n = 0;
	for (int id = 0; id < N_TIMERS; id++) {
		struct __kernel_itimerspec cur = {};
		if (sys_timer_gettime(id, ovtest_user(&cur)) == 0 && cur.it_value.tv_sec == 0 &&
		    cur.it_value.tv_nsec == 0)
			n++;
	}
	return n;
}

void many_timers_step()
{
	struct sigevent ev = {};
	ev.sigev_notify = SIGEV_NONE;
	static const struct __kernel_itimerspec ten_ms = {{0, 0}, {0, 10 * long(MS)}};
	cs.ret = 0;
	for (int i = 0; i < N_TIMERS && !cs.ret; i++) {
		int id;
		cs.ret = sys_timer_create(make_thread_cpuclock(0, CPUTIME_KIND_PROF), ovtest_user(&ev),
					  ovtest_user(&id));
		if (!cs.ret)
			cs.ret = sys_timer_settime(id, 0, ovtest_user(&ten_ms), user_ptr<struct __kernel_itimerspec>());
	}
	account_user_time(current, 20 * MS);
	tick();
	cs.fired[0] = count_fired();
	tick();
	cs.fired[1] = count_fired();
}

} // namespace

OVTEST(posix_cpu_timers, the_cpu_limit_warns_at_2_and_3_seconds_and_kills_at_4)
{
	actors::scene s;
	cs = {};
	s.run(s.B, become_user_task);
	s.run(s.B, cpu_limit_step);
	EXPECT_EQ(cs.start_time, 0ULL);
	ASSERT_EQ(cs.n_events, 3U);
	EXPECT_EQ(cs.events[0].sig, SIGXCPU);
	EXPECT_EQ(cs.events[0].step, 20);
	EXPECT_EQ(cs.events[1].sig, SIGXCPU);
	EXPECT_EQ(cs.events[1].step, 30);
	EXPECT_EQ(cs.events[2].sig, SIGKILL);
	EXPECT_EQ(cs.events[2].step, 40);
	s.run(s.B, back_to_kernel_thread);
}

OVTEST(posix_cpu_timers, a_tick_fires_at_most_19_timers_of_a_queue)
{
	actors::scene s;
	cs = {};
	s.run(s.B, become_user_task);
	s.run(s.B, many_timers_step);
	EXPECT_EQ(cs.ret, 0L);
	EXPECT_EQ(cs.fired[0], 19);
	EXPECT_EQ(cs.fired[1], N_TIMERS);
	s.run(s.B, back_to_kernel_thread);
}

// An absolute expiry already passed fires at once.
OVTEST(posix_cpu_timers, a_passed_absolute_expiry_fires_at_once)
{
	actors::scene s;
	cs = {};
	s.run(s.B, become_user_task);
	s.run(s.B, [] {
		struct sigevent ev = {};
		ev.sigev_notify = SIGEV_SIGNAL;
		ev.sigev_signo = SIG_A;
		int id;
		account_user_time(current, 5 * MS);
		cs.ret = sys_timer_create(CLOCK_PROCESS_CPUTIME_ID, ovtest_user(&ev), ovtest_user(&id));
		static const struct __kernel_itimerspec passed = {{0, 0}, {0, 1}};
		if (!cs.ret)
			cs.ret = sys_timer_settime(id, TIMER_ABSTIME, ovtest_user(&passed),
						   user_ptr<struct __kernel_itimerspec>());
	});
	EXPECT_EQ(cs.ret, 0L);
	EXPECT_TRUE(sigismember(&s.B.task->signal->shared_pending.signal, SIG_A));
	s.run(s.B, back_to_kernel_thread);
}

OVTEST(posix_cpu_timers, clock_ids)
{
	actors::scene s;
	cs = {};
	s.run(s.B, become_user_task);
	static pid_t other, self;
	other = task_pid_vnr(s.A.task);
	self = task_pid_vnr(s.B.task);
	static const struct {
		const char *row;
		long (*fn)();
		long ret;
		long long nsec;
	} rows[] = {
		{"the process scheduler clock's resolution",
		 [] { return sys_clock_getres(PROCESS_CLOCK, ovtest_user(&cs.tp)); }, 0, 1},
		{"a profiling clock's resolution: a tick",
		 [] { return sys_clock_getres(make_process_cpuclock(0, CPUTIME_KIND_PROF), ovtest_user(&cs.tp)); }, 0,
		 4000000},
		{"CLOCK_THREAD_CPUTIME_ID's resolution",
		 [] { return sys_clock_getres(CLOCK_THREAD_CPUTIME_ID, ovtest_user(&cs.tp)); }, 0, 1},
		{"CPU time cannot be set",
		 [] {
			 return sys_clock_settime(PROCESS_CLOCK,
						  ovtest_user(static_cast<const struct __kernel_timespec *>(&cs.tp)));
		 },
		 -EPERM, -1},
		{"nor that of no process",
		 [] {
			 return sys_clock_settime(make_process_cpuclock(32000, CPUTIME_KIND_PROF),
						  ovtest_user(static_cast<const struct __kernel_timespec *>(&cs.tp)));
		 },
		 -EINVAL, -1},
		{"a clock descriptor's id", [] { return sys_clock_gettime(-1, ovtest_user(&cs.tp)); }, -EINVAL, -1},
		{"another process's thread clock",
		 [] { return sys_clock_gettime(make_thread_cpuclock(other, CPUTIME_KIND_SCHED), ovtest_user(&cs.tp)); },
		 -EINVAL, -1},
		{"another process's clock",
		 [] { return sys_clock_gettime(make_process_cpuclock(other, CPUTIME_KIND_VIRT), ovtest_user(&cs.tp)); },
		 0, -1},
		{"its own thread clock by id",
		 [] { return sys_clock_gettime(make_thread_cpuclock(self, CPUTIME_KIND_PROF), ovtest_user(&cs.tp)); },
		 0, -1},
		{"a thread cannot sleep on its own CPU time",
		 [] {
			 static const struct __kernel_timespec ms = {0, 1000000};
			 return sys_clock_nanosleep(THREAD_CLOCK, 0, ovtest_user(&ms),
						    user_ptr<struct __kernel_timespec>());
		 },
		 -EINVAL, -1},
		{"nor through CLOCK_THREAD_CPUTIME_ID",
		 [] {
			 static const struct __kernel_timespec ms = {0, 1000000};
			 return sys_clock_nanosleep(CLOCK_THREAD_CPUTIME_ID, 0, ovtest_user(&ms),
						    user_ptr<struct __kernel_timespec>());
		 },
		 -EOPNOTSUPP, -1},
		// A dynamic clock has no timers.
		{"a timer on a clock descriptor's id",
		 [] {
			 int id;
			 return sys_timer_create(-1, user_ptr<struct sigevent>(), ovtest_user(&id));
		 },
		 -EOPNOTSUPP, -1},
	};
	static long (*fn)();
	for (const auto &r : rows) {
		t->context = r.row;
		cs.tp = {7, 7};
		fn = r.fn;
		s.run(s.B, [] { cs.ret = fn(); });
		EXPECT_EQ(cs.ret, r.ret);
		if (r.nsec >= 0)
			EXPECT_EQ(cs.tp.tv_nsec, r.nsec);
	}
	t->context = "reading the process clock starts no accounting";
	s.run(s.B, [] {
		cs.ret = sys_clock_gettime(CLOCK_PROCESS_CPUTIME_ID, ovtest_user(&cs.tp));
		cs.accounting_after_read = current->signal->posix_cputimers.timers_active;
	});
	EXPECT_EQ(cs.ret, 0L);
	EXPECT_FALSE(cs.accounting_after_read);
	t->context = nullptr;
	s.run(s.B, back_to_kernel_thread);
}

namespace {

struct bump_state {
	long ret;
	s64 overrun;
	long long left_ns;
	u64 limit_nextevt;
};
bump_state bs;

} // namespace

// Ignored, a periodic timer's signal never comes to re-arm it: the tick
// re-arms it past now at once, counting the periods it skipped, without a
// step a period.  A CPU limit arms the profiling expiry at its exact
// nanosecond.
OVTEST(posix_cpu_timers, an_ignored_periodic_timer_counts_what_it_skipped)
{
	actors::scene s;
	bs = {};
	s.run(s.B, become_user_task);
	s.run(s.B, [] {
		current->sighand->action[SIG_A - 1].sa.sa_handler = SIG_IGN;
		sigset_t set = {};
		sigaddset(&set, SIG_A);
		sigprocmask(SIG_UNBLOCK, &set, nullptr);
		struct sigevent ev = {};
		ev.sigev_notify = SIGEV_SIGNAL;
		ev.sigev_signo = SIG_A;
		int id;
		bs.ret = sys_timer_create(make_process_cpuclock(0, CPUTIME_KIND_PROF), ovtest_user(&ev),
					  ovtest_user(&id));
		static const struct __kernel_itimerspec every_10ms = {{0, 10 * long(MS)}, {0, 10 * long(MS)}};
		if (!bs.ret)
			bs.ret = sys_timer_settime(id, 0, ovtest_user(&every_10ms),
						   user_ptr<struct __kernel_itimerspec>());
		// 55 ms go by before a tick looks.
		account_user_time(current, 55 * MS);
		tick();
		struct k_itimer *timer = list_first_entry(&current->signal->posix_timers, struct k_itimer, list);
		bs.overrun = timer->it_overrun;
		struct __kernel_itimerspec cur = {};
		sys_timer_gettime(id, ovtest_user(&cur));
		bs.left_ns = cur.it_value.tv_nsec;
		current->sighand->action[SIG_A - 1].sa.sa_handler = SIG_DFL;
		exit_itimers(current);
	});
	s.run(s.A, [] {
		update_rlimit_cpu(current, 5);
		bs.limit_nextevt = current->signal->posix_cputimers.bases[CPUTIME_KIND_PROF].nextevt;
		posix_cputimers_group_init(&current->signal->posix_cputimers, RLIM_INFINITY);
	});
	EXPECT_EQ(bs.ret, 0L);
	// Expired at 10 ms, seen at 55: the periods ending at 20 to 50 ms
	// were skipped, and it runs next at 60.
	EXPECT_EQ(bs.overrun, 4LL);
	EXPECT_EQ(bs.left_ns, 5LL * long(MS));
	EXPECT_EQ(bs.limit_nextevt, 5000000000ULL);
	s.run(s.B, back_to_kernel_thread);
}
