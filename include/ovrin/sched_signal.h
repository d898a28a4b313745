// What a thread group shares: the signal struct (shared pending signals,
// stop and exit state, limits, the thread list) and the handler table,
// and the pending queues of a thread and of its group.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/hrtimer.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/pid.h>
#include <ovrin/posix-timers.h>
#include <ovrin/refcount.h>
#include <ovrin/resource.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>

// Group-wide signals seen while a fork of the group runs.
struct multiprocess_signals {
	sigset_t signal;
	struct hlist_node node;
};

// One queued signal with its information, charged to the receiver's user.
#define SQ_PREALLOC 1
struct sigqueue {
	struct list_head list;
	int flags;
	kernel_siginfo_t info;
	struct user_struct *user;
};

struct sighand_struct {
	spinlock_t siglock;
	refcount_t count;
	wait_queue_head_t signalfd_wqh;
	struct k_sigaction action[_NSIG];
};

// A CPU-time interval timer: absolute process CPU time of its expiry in
// nanoseconds (0: disarmed) and its reload.
struct cpu_itimer {
	u64 expires;
	u64 incr;
};

// Group state bits of signal_struct.flags.
#define SGF_STOP_STOPPED 0x00000001
#define SGF_STOP_CONTINUED 0x00000002
#define SGF_GROUP_EXIT 0x00000004
#define SGF_GROUP_COREDUMP 0x00000008
#define SGF_CLD_STOPPED 0x00000010
#define SGF_CLD_CONTINUED 0x00000020
#define SGF_UNKILLABLE 0x00000040
#define SGF_STOP_MASK (SGF_CLD_CONTINUED | SGF_CLD_STOPPED | SGF_STOP_CONTINUED | SGF_STOP_STOPPED)

struct cred;
struct taskstats;

// What process accounting collects of a thread group as its threads exit.
struct pacct_struct {
	int ac_flag;
	long ac_exitcode;
	unsigned long ac_mem;
	u64 ac_utime, ac_stime;
	unsigned long ac_minflt, ac_majflt;
};

struct signal_struct {
	refcount_t sigcnt;
	atomic_t live;
	int nr_threads;
	struct list_head thread_head;
	wait_queue_head_t wait_chldexit;
	struct task_struct *curr_target;
	struct sigpending shared_pending;
	struct hlist_head multiprocess;
	int group_exit_code;
	int notify_count;
	struct task_struct *group_exit_task;
	int group_stop_count;
	unsigned int flags;
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
	struct pid *pids[PIDTYPE_MAX];
	// Terminal state: whether the group leads its session, its
	// controlling terminal (a reference held), the foreground group it
	// had when the terminal went away, and terminal input auditing.
	int leader;
	struct tty_struct *tty;
	struct pid *tty_old_pgrp;
	unsigned int audit_tty;
	struct tty_audit_buf *tty_audit_buf;
	struct rlimit rlim[RLIM_NLIMITS];
	short oom_score_adj;
	short oom_score_adj_min;
	// The session's automatic scheduling group (a reference).
	struct autogroup *autogroup;
	// The space of the OOM killer's victim (a structure reference, set
	// once), and whether the process asked to be its first choice.
	struct mm_struct *oom_mm;
	bool oom_flag_origin;
	// Held by exec while it computes and installs the new credentials,
	// and by a ptrace attach between its access check and the link.
	struct mutex cred_guard_mutex;
	// Written by exec from the switch to the new image's memory until
	// that image is set up; read by whoever must judge the process and
	// use what it judged (its memory, descriptors, reports) against one
	// and the same program.
	struct rw_semaphore exec_update_lock;

	// What the group's dead threads used (folded in as each is
	// released) and what its reaped children used (folded in by the
	// waiter that reaps them).  Changed under the task-list lock or the
	// handler table's lock, with interrupts off.
	u64 utime, stime, gtime, sum_sched_runtime;
	u64 cutime, cstime, cgtime;
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw;
	unsigned long min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock;
	// Peak resident pages of the group's space, and of its children's.
	unsigned long maxrss, cmaxrss;
	struct task_io_accounting ioac;

	// Process accounting, summed over the threads as they exit.
	struct pacct_struct pacct;
	// Task statistics: the delays of the group's exited threads (made
	// when the first thread of a threaded process exits).
	struct taskstats *stats;

	// ITIMER_REAL (monotonic, relative; re-armed by it_real_incr when its
	// SIGALRM is dequeued) and the two CPU-time interval timers, indexed
	// by CPU clock kind: [0] profiling, [1] virtual.  Changed with
	// interrupts off.
	struct hrtimer real_timer;
	ktime_t it_real_incr;
	struct cpu_itimer it[2];

	// POSIX timers: the next id to try and the group's timers, newest
	// first (changed under the handler table's lock); the group's
	// CPU-time timers and the run time they are checked against.
	unsigned int next_posix_timer_id;
	struct list_head posix_timers;
	struct thread_group_cputimer cputimer;
	struct posix_cputimers posix_cputimers;
};

__BEGIN_DECLS
extern struct signal_struct init_signals;
// The expiry of ITIMER_REAL: SIGALRM to the group (kernel/time/itimer.cpp).
enum hrtimer_restart it_real_fn(struct hrtimer *timer);
// Re-arms a periodic ITIMER_REAL whose SIGALRM was just dequeued.
void itimer_real_rearm(struct signal_struct *sig);
extern struct sighand_struct init_sighand;
// The cache handler tables come from.
extern struct kmem_cache *sighand_cachep;
// The task-list lock: creation, release and reparenting.
extern spinlock_t tasklist_lock;

// Resets every handler to the default (a SIG_IGN one stays unless
// force_default), with flags and mask cleared.
void flush_signal_handlers(struct task_struct *t, int force_default);
// A new thread of a group that is stopping or stopped stops too.
void task_join_group_stop(struct task_struct *task);
// The pending flag: set when t has something to act on (true), never
// cleared but by the task itself (recalc_sigpending).
bool recalc_sigpending_tsk(struct task_struct *t);
void recalc_sigpending(void);
void recalc_sigpending_and_wake(struct task_struct *t);
void signal_wake_up_state(struct task_struct *t, unsigned int state);

struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp, int override_rlimit);
void __sigqueue_free(struct sigqueue *q);
// A POSIX timer's own entry, used for every expiry (SQ_PREALLOC), and its
// release: a queued entry is freed when it is taken.
struct sigqueue *sigqueue_alloc(void);
void sigqueue_free(struct sigqueue *q);
// Queues a timer's entry: 0 (queued, or an overrun counted in the queued
// one), 1 (the signal is ignored), -1 (no such task).
int send_sigqueue(struct sigqueue *q, struct pid *pid, enum pid_type type);
struct sighand_struct *__lock_task_sighand(struct task_struct *t, unsigned long *flags);
void flush_sigqueue(struct sigpending *queue);
void flush_sigqueue_mask(const sigset_t *mask, struct sigpending *s);
void flush_signals(struct task_struct *t);
void ignore_signals(struct task_struct *t);
// At exec: the entries POSIX timers queued for the current task go (a
// number stays pending when another entry or a bare bit keeps it).
void flush_itimer_signals(void);
// A kernel thread's own handler for sig; SIG_IGN also drops what waits.
void kernel_sigaction(int sig, __sighandler_t action);
// Replaces the group's stop state bits (SGF_STOP_MASK) by flags.
void signal_set_stop_flags(struct signal_struct *sig, unsigned int flags);
// Whether sig would find no handler of tsk's own (the global init always;
// a traced task's tracer decides).
bool unhandled_signal(struct task_struct *tsk, int sig);

// Sending: 0 (queued, or ignored), -EAGAIN (a real-time signal with
// information found no room), -ESRCH, -EPERM, -EINVAL.
int send_signal(int sig, kernel_siginfo_t *info, struct task_struct *t, enum pid_type type);
int do_send_sig_info(int sig, kernel_siginfo_t *info, struct task_struct *p, enum pid_type type);
int group_send_sig_info(int sig, kernel_siginfo_t *info, struct task_struct *p, enum pid_type type);
int __group_send_sig_info(int sig, kernel_siginfo_t *info, struct task_struct *p);
int send_sig_info(int sig, kernel_siginfo_t *info, struct task_struct *p);
int kill_pid_info(int sig, kernel_siginfo_t *info, struct pid *pid);
// An asynchronous request's completion to the process behind pid, judged
// by the credentials cred it was made with (no capability reaches past
// them): SI_ASYNCIO with the error and the caller's sigval.
int kill_pid_usb_asyncio(int sig, int errno_, sigval_t addr, struct pid *pid, const struct cred *cred);
int kill_pid(struct pid *pid, int sig, int priv);
int __kill_pgrp_info(int sig, kernel_siginfo_t *info, struct pid *pgrp);
int kill_pgrp(struct pid *pid, int sig, int priv);
int check_kill_permission(int sig, kernel_siginfo_t *info, struct task_struct *t);
int force_sig_info_to_task(kernel_siginfo_t *info, struct task_struct *t);
int force_sig_info(kernel_siginfo_t *info);
int zap_other_threads(struct task_struct *p);

// Delivery side: the next pending signal not in mask (synchronous ones
// first), and taking it off the queues.
int next_signal(struct sigpending *pending, const sigset_t *mask);
int dequeue_signal(struct task_struct *tsk, const sigset_t *mask, kernel_siginfo_t *info);
// The oldest fault-raised synchronous signal of the current task's private
// queue (taken before every other signal), or 0.
int dequeue_synchronous_signal(kernel_siginfo_t *info);
// Drops a reference on a handler table; the last frees it.
void __cleanup_sighand(struct sighand_struct *sighand);
// Whether the current task is the only thread of its process and no other
// process shares its address space.
bool current_is_single_threaded(void);
// kernel.print-fatal-signals: report fatal signals and dropped ones.
extern int print_fatal_signals;

// Records as user space reads and writes them.
enum siginfo_layout {
	SIL_KILL,
	SIL_TIMER,
	SIL_POLL,
	SIL_FAULT,
	SIL_FAULT_MCEERR,
	SIL_FAULT_BNDERR,
	SIL_FAULT_PKUERR,
	SIL_CHLD,
	SIL_RT,
	SIL_SYS,
};
enum siginfo_layout siginfo_layout(unsigned int sig, int si_code);
int copy_siginfo_from_user(kernel_siginfo_t *to, user_ptr<const struct siginfo> from);
__END_DECLS

inline void init_sigpending(struct sigpending *sig)
{
	sigemptyset(&sig->signal);
	INIT_LIST_HEAD(&sig->list);
}

inline struct pid *task_pid(struct task_struct *task)
{
	return task->thread_pid;
}

inline struct pid *task_tgid(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_TGID];
}

inline struct pid *task_pgrp(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_PGID];
}

inline struct pid *task_session(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_SID];
}

inline bool same_thread_group(const struct task_struct *a, const struct task_struct *b)
{
	return a->signal == b->signal;
}

inline pid_t task_pid_vnr(struct task_struct *task)
{
	return __task_pid_nr_ns(task, PIDTYPE_PID, nullptr);
}

inline pid_t task_tgid_vnr(struct task_struct *task)
{
	return __task_pid_nr_ns(task, PIDTYPE_TGID, nullptr);
}

inline bool thread_group_leader(const struct task_struct *p)
{
	return p->exit_signal >= 0;
}

inline int get_nr_threads(const struct task_struct *p)
{
	return p->signal->nr_threads;
}

inline struct task_struct *next_thread(const struct task_struct *p)
{
	return list_entry(p->thread_group.next, struct task_struct, thread_group);
}

inline bool thread_group_empty(const struct task_struct *p)
{
	return list_empty(&p->thread_group);
}

#define for_each_process(p) \
	for (p = &init_task; (p = list_entry((p)->tasks.next, struct task_struct, tasks)) != &init_task;)

#define for_each_thread(p, t) list_for_each_entry(t, &(p)->signal->thread_head, thread_node)
