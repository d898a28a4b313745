// POSIX per-process timers and CPU-time clocks: the timer record, the
// CPU-time timer queues of a thread and of a process, the CPU clock id
// encoding, and what the tick, fork, exec, exit and the signal layer call.
#pragma once

#include <ovrin/alarmtimer.h>
#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/hrtimer.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/time_types.h>
#include <ovrin/timerqueue.h>
#include <ovrin/types.h>
#include <uapi/ovrin/types.h>

typedef __kernel_timer_t timer_t;

// A CPU clock id is negative: the complement of a process or thread id
// (0: the caller) shifted left by 3, the kind in bits 0-1 and the
// thread bit.  Kind 3 is not a CPU clock but a clock file descriptor.
enum cputime_kind {
	CPUTIME_KIND_PROF = 0,	// user plus system time
	CPUTIME_KIND_VIRT = 1,	// user time
	CPUTIME_KIND_SCHED = 2, // the scheduler's run time
	CPUTIME_KIND_FD = 3,
	CPUTIME_KIND_MAX = 3,
};
#define CPUTIME_PER_THREAD 4
#define CPUTIME_KIND_MASK 3

inline pid_t cpuclock_id(clockid_t clock)
{
	return pid_t(~(clock >> 3));
}

inline bool cpuclock_perthread(clockid_t clock)
{
	return clock & CPUTIME_PER_THREAD;
}

inline unsigned int cpuclock_kind(clockid_t clock)
{
	return unsigned(clock) & CPUTIME_KIND_MASK;
}

inline clockid_t make_process_cpuclock(pid_t pid, unsigned int kind)
{
	return clockid_t((unsigned(~pid) << 3) | kind);
}

inline clockid_t make_thread_cpuclock(pid_t pid, unsigned int kind)
{
	return make_process_cpuclock(pid, kind | CPUTIME_PER_THREAD);
}

// The fixed ids that CLOCK_PROCESS_CPUTIME_ID and CLOCK_THREAD_CPUTIME_ID
// stand for: the caller's scheduler clocks.
#define PROCESS_CLOCK make_process_cpuclock(0, CPUTIME_KIND_SCHED)
#define THREAD_CLOCK make_thread_cpuclock(0, CPUTIME_KIND_SCHED)

// One kind's armed CPU-time timers, ordered by expiry, and the earliest
// of them (all ones: none).
struct posix_cputimer_base {
	u64 nextevt = ~0ULL;
	struct timerqueue_head tqhead = {};
};

// The CPU-time timers of a thread or, in its signal struct, of a process.
// For a process, timers_active says the group's run time is being summed
// in the atomic counters, and expiry_active that a thread is running the
// group's expiry check.
struct posix_cputimers {
	struct posix_cputimer_base bases[CPUTIME_KIND_MAX] = {};
	unsigned int timers_active = 0;
	unsigned int expiry_active = 0;
};

// The process's run time while something needs it, advanced by the
// scheduler's accounting and only ever raised.
struct task_cputime_atomic {
	atomic64_t utime;
	atomic64_t stime;
	atomic64_t sum_exec_runtime;
};

struct thread_group_cputimer {
	struct task_cputime_atomic cputime_atomic;
};

// A timer on a CPU clock.  firing: 1 while on the tick's list of timers
// to fire, -1 when a timer_settime took that expiry over.
struct cpu_timer {
	struct timerqueue_node node;
	struct timerqueue_head *head;
	struct pid *pid;
	struct list_head elist;
	int firing;
	struct task_struct *handling;
};

struct k_clock;
struct sigqueue;
struct signal_struct;
struct task_struct;
struct pid;

// One POSIX timer of a process.
struct k_itimer {
	struct list_head list;
	struct hlist_node t_hash;
	spinlock_t it_lock;
	const struct k_clock *kclock;
	clockid_t it_clock;
	timer_t it_id;
	int it_active;
	// Intervals missed since the last delivery (-1: none yet), and what
	// the last delivered signal reported.
	s64 it_overrun;
	s64 it_overrun_last;
	// A generation count; odd while a periodic timer's signal is queued
	// and its re-arm pending.
	int it_requeue_pending;
	int it_sigev_notify;
	ktime_t it_interval;
	struct signal_struct *it_signal;
	union {
		struct pid *it_pid;
		struct task_struct *it_process;
	};
	struct sigqueue *sigq;
	union {
		struct {
			struct hrtimer timer;
		} real;
		struct cpu_timer cpu;
		struct {
			struct alarm alarmtimer;
		} alarm;
	} it;
	struct callback_head rcu;
};

struct siginfo;

__BEGIN_DECLS
// The timer records' cache, at start-up.
int init_posix_timers(void);
// Checks the current task's CPU-time timers and limits, once a tick.
void run_posix_cpu_timers(void);
// All timers of the task's process go (exit, exec).
void exit_itimers(struct task_struct *tsk);
// The CPU-time timer queues of a thread, and of its whole process, are
// emptied when it is released; the timers live on until deleted.
void posix_cpu_timers_exit(struct task_struct *tsk);
void posix_cpu_timers_exit_group(struct task_struct *tsk);
// A process's CPU-time timers at creation, with its CPU limit (seconds).
void posix_cputimers_group_init(struct posix_cputimers *pct, u64 cpu_limit);
// Arms a process interval timer or the CPU-limit expiry (PROF or VIRT);
// with old, *newval is relative and *old becomes what was left.
void set_process_cpu_timer(struct task_struct *tsk, unsigned int clkid, u64 *newval, u64 *oldval);
// The CPU-time limit changed to seconds.
void update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new);
// The process sample [PROF, VIRT, SCHED] while group accounting runs.
void thread_group_sample_cputime(struct task_struct *tsk, u64 *samples);
// The signal layer took a timer signal whose private word is set: a
// periodic timer runs again and publishes its overrun.
void posixtimer_rearm(struct siginfo *info);
// Sends a timer's signal; 1 when it was not queued because it is ignored.
int posix_timer_event(struct k_itimer *timr, int si_private);
// The scheduler's accounting, passed on to the process counters while
// group accounting runs.
void account_group_user_time(struct task_struct *tsk, u64 cputime);
void account_group_system_time(struct task_struct *tsk, u64 cputime);
void account_group_exec_runtime(struct task_struct *tsk, u64 ns);
__END_DECLS

inline void posix_cputimers_init(struct posix_cputimers *pct)
{
	for (struct posix_cputimer_base &base : pct->bases) {
		base.nextevt = ~0ULL;
		timerqueue_init_head(&base.tqhead);
	}
	pct->timers_active = 0;
	pct->expiry_active = 0;
}
