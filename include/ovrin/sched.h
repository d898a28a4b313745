// The scheduler's interface to the rest of the kernel, and the task record.
//
// A task sets its state and calls schedule() to sleep; another context
// (a task or an interrupt handler) wakes it with wake_up_process() or a
// wait queue.  The task record carries the scheduling fields the scheduler
// gives their meaning to, and the fields the processor's thread and signal
// code uses.
#pragma once

#include <asm/current.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ipc.h>
#include <ovrin/rcupdate.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/posix-timers.h>
#include <ovrin/rbtree.h>
#include <ovrin/seccomp.h>
#include <ovrin/spinlock.h>
#include <ovrin/user_ptr.h>
#include <uapi/asm/signal.h>

// Task states.  A sleeping state may combine bits; the two exit states
// live in exit_state.
#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define __TASK_STOPPED 0x0004
#define __TASK_TRACED 0x0008
#define EXIT_DEAD 0x0010
#define EXIT_ZOMBIE 0x0020
// A zombie reported to its tracer but still owed to its real parent.
#define EXIT_TRACE (EXIT_ZOMBIE | EXIT_DEAD)
#define TASK_PARKED 0x0040
#define TASK_DEAD 0x0080
#define TASK_WAKEKILL 0x0100
#define TASK_WAKING 0x0200
#define TASK_NOLOAD 0x0400
#define TASK_NEW 0x0800
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
// Uninterruptible without counting in the load average; reported as "I".
#define TASK_IDLE (TASK_UNINTERRUPTIBLE | TASK_NOLOAD)
// The wake mode that wakes both interruptible and uninterruptible sleepers.
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)
#define TASK_REPORT_IDLE 0x80

// A schedule_timeout() without a limit.
#define MAX_SCHEDULE_TIMEOUT 0x7fffffffL

// Scheduling policies.
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5
#define SCHED_DEADLINE 6

// The priority scale, lower is more urgent: -1 deadline, 0..99 real time,
// 100..139 the other policies (120 + nice).
#define MAX_NICE 19
#define MIN_NICE -20
#define NICE_WIDTH 40
#define MAX_RT_PRIO 100
#define MAX_PRIO (MAX_RT_PRIO + NICE_WIDTH)
#define DEFAULT_PRIO (MAX_RT_PRIO + NICE_WIDTH / 2)
#define MAX_DL_PRIO 0
#define NICE_TO_PRIO(nice) ((nice) + DEFAULT_PRIO)
#define PRIO_TO_NICE(prio) ((prio)-DEFAULT_PRIO)

// Task flags.
#define PF_VCPU 0x00000001
#define PF_IDLE 0x00000002
#define PF_EXITING 0x00000004
#define PF_IO_WORKER 0x00000010
#define PF_WQ_WORKER 0x00000020
#define PF_DUMPCORE 0x00000200
#define PF_SIGNALED 0x00000400
#define PF_MEMALLOC 0x00000800
#define PF_NOFREEZE 0x00008000
#define PF_FROZEN 0x00010000
#define PF_KSWAPD 0x00020000
#define PF_MEMALLOC_NOFS 0x00040000
#define PF_MEMALLOC_NOIO 0x00080000
// Dirty-page throttling against the device the task writes to.
#define PF_LOCAL_THROTTLE 0x00100000
#define PF_KTHREAD 0x00200000
#define PF_RANDOMIZE 0x00400000
#define PF_SWAPWRITE 0x00800000
#define PF_NO_SETAFFINITY 0x04000000
// Sleeping where the freezer may count the task as frozen; running the
// suspend (never frozen).
#define PF_FREEZER_SKIP 0x40000000
#define PF_SUSPEND_TASK 0x80000000

// Bits of a task's rseq_event_mask.
#define RSEQ_EVENT_PREEMPT_BIT 0
#define RSEQ_EVENT_SIGNAL_BIT 1
#define RSEQ_EVENT_MIGRATE_BIT 2

// The marker in the word after a stack's thread_info: overwritten, it
// says the stack ran over its end.
#define STACK_END_MAGIC 0x57ac6e9d

struct mm_struct;
struct request_queue;
struct audit_context;
struct io_uring_task;
struct cfs_rq;
struct task_group;
struct sched_class;
struct backing_dev_info;
struct capture_control;
struct reclaim_state;
struct pipe_inode_info;
struct blk_plug;
struct bio_list;
struct rt_mutex_waiter;
struct task_delay_info;
struct signal_struct;
struct sighand_struct;
struct vm_area_struct;
struct pid;
struct cred;
struct completion;
struct nsproxy;
struct files_struct;
struct fs_struct;
struct nameidata;
struct robust_list_head;
struct rseq;
struct futex_pi_state;
struct css_set;

// The per-thread cache of recent area lookups, one slot per 2 MiB region
// (address bits 21-22); stale once its number differs from the space's.
#define VMACACHE_SLOTS 4
struct vmacache {
	u64 seqnum;
	struct vm_area_struct *vmas[VMACACHE_SLOTS];
};

// Pending signals: the set, and the queued entries that carry their
// information (oldest first).
struct sigpending {
	struct list_head list;
	sigset_t signal;
};

struct pollfd;
struct old_timespec32;
struct __kernel_timespec;

// Where an interrupted sleep writes the time it had left: nowhere, a
// 64-bit-seconds record or a 32-bit-seconds one.
enum timespec_type {
	TT_NONE = 0,
	TT_NATIVE = 1,
	TT_COMPAT = 2,
};

// What an interrupted system call needs to resume where it was.
struct restart_block {
	long (*fn)(struct restart_block *);
	union {
		// poll: its records and, when it had one, its absolute deadline.
		struct {
			user_ptr<struct pollfd> ufds;
			int nfds;
			int has_timeout;
			unsigned long tv_sec;
			unsigned long tv_nsec;
		} poll;
		// A relative sleep: its clock and absolute hard expiry.
		struct {
			int clockid;
			enum timespec_type type;
			user_ptr<struct __kernel_timespec> rmtp;
			user_ptr<struct old_timespec32> compat_rmtp;
			s64 expires;
		} nanosleep;
		// A timed futex wait: its word, value, flags, mask and absolute
		// expiry.
		struct {
			user_ptr<u32> uaddr;
			u32 val;
			u32 flags;
			u32 bitset;
			u64 time;
		} futex;
	};
};

// Wake queues collect tasks to wake under a lock and wake them after it is
// dropped.  A task sits on at most one queue at a time.
struct wake_q_node {
	struct wake_q_node *next;
};

// A load weight; inv_weight is 2^32 / weight for division-free scaling,
// 0 when not computed yet.
struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

// Per-entity statistics: none are kept.
struct sched_statistics {};

// A fair-class entity: a task, or a task group on its parent's queue.
struct sched_entity {
	struct load_weight load;
	struct rb_node run_node;
	struct list_head group_node;
	unsigned int on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	// Compared as a signed difference; relative to the queue's
	// min_vruntime while the task is off its queue for a move, forked and
	// not yet woken, or outside the fair class.
	u64 vruntime;
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;
	struct sched_statistics statistics;
	int depth;
	struct sched_entity *parent;
	// The queue the entity is (to be) queued on, and for a group entity
	// the queue it owns.
	struct cfs_rq *cfs_rq;
	struct cfs_rq *my_q;
	unsigned long runnable_weight;
};

// A real-time entity.
struct sched_rt_entity {
	struct list_head run_list;
	unsigned long timeout;
	unsigned long watchdog_stamp;
	unsigned int time_slice;
	unsigned short on_rq;
	unsigned short on_list;
};

// A deadline entity: its reservation and the two timers of its class.
// pi_se names the entity whose parameters apply: its own, or, while a
// deadline task waiting on a lock it owns boosts it, the donor's.
struct sched_dl_entity {
	struct rb_node rb_node;
	u64 dl_runtime;
	u64 dl_deadline;
	u64 dl_period;
	u64 dl_bw;
	u64 dl_density;
	s64 runtime;
	u64 deadline;
	unsigned int flags;
	unsigned int dl_throttled : 1;
	unsigned int dl_yielded : 1;
	unsigned int dl_non_contending : 1;
	unsigned int dl_overrun : 1;
	struct hrtimer dl_timer;
	struct hrtimer inactive_timer;
	struct sched_dl_entity *pi_se;
};

// Run-delay statistics, kept while delay accounting is on.
struct sched_info {
	unsigned long pcount;
	u64 run_delay;
	u64 last_arrival;
	u64 last_queued;
};

// The user and system times last reported, so that they never go back.
struct prev_cputime {
	u64 utime;
	u64 stime;
	spinlock_t lock;
};

struct task_cputime {
	u64 stime;
	u64 utime;
	u64 sum_exec_runtime;
};

// Bytes a task read, wrote and dirtied but then cancelled (storage I/O).
struct task_io_accounting {
	// Bytes moved by read and write calls, and the calls made.
	u64 rchar;
	u64 wchar;
	u64 syscr;
	u64 syscw;
	u64 read_bytes;
	u64 write_bytes;
	u64 cancelled_write_bytes;
};

// Requests a reader's exit from its read-side section must act on.
union rcu_special {
	struct {
		u8 blocked;
		u8 need_qs; // a grace period waits for this section to end
		u8 exp_hint;
		u8 need_mb;
	} b;
	u32 s; // any of them
};

struct alignas(8) task_struct {
	volatile long state = 0;
	// The kernel stack; its base holds the thread_info.
	void *stack = nullptr;
	// References: the structure lives until the last one goes.
	int usage = 0;
	unsigned int flags = 0;

	// Scheduling (see the scheduler for their meaning).
	int on_rq = 0;
	int prio = 0;
	int static_prio = 0;
	int normal_prio = 0;
	unsigned int rt_priority = 0;
	const struct sched_class *sched_class = nullptr;
	struct sched_entity se = {};
	struct sched_rt_entity rt = {};
	struct sched_dl_entity dl = {};
	struct task_group *sched_task_group = nullptr;
	unsigned int policy = 0;
	int nr_cpus_allowed = 0;
	unsigned long cpus_mask = 0;
	struct sched_info sched_info = {};
	unsigned int sched_reset_on_fork : 1 = 0;
	unsigned int sched_contributes_to_load : 1 = 0;
	unsigned int sched_migrated : 1 = 0;
	unsigned int sched_psi_wake_requeue : 1 = 0;
	unsigned int sched_remote_wakeup : 1 = 0;
	unsigned int in_iowait : 1 = 0;
	unsigned int in_memstall : 1 = 0;
	// Set while the task runs an exec, from its credential computation
	// to the end (security modules look at it).
	unsigned int in_execve : 1 = 0;
	// The pressure states the task is counted in (TSK_* of psi.h).
	unsigned int psi_flags : 4 = 0;
	unsigned long nvcsw = 0;
	unsigned long nivcsw = 0;
	// The hung-task detector's view: the switch count it last saw and
	// when (jiffies) that count last changed.
	unsigned long last_switch_count = 0;
	unsigned long last_switch_time = 0;
	struct wake_q_node wake_q = {};
	// The top waiter of each real-time mutex the task holds, most urgent
	// leftmost; the task of that one is its donor, pi_top_task, whose
	// priority it runs at while it is more urgent than its own.
	struct rb_root_cached pi_waiters = {};
	struct task_struct *pi_top_task = nullptr;
	// Non-null while blocked on a real-time mutex.
	struct rt_mutex_waiter *pi_blocked_on = nullptr;
	struct blk_plug *plug = nullptr;
	// The two pending lists of the bio submission loop running on this
	// task's stack, or null.
	struct bio_list *bio_list = nullptr;
	// The registered restartable-sequence record and its signature.
	user_ptr<struct rseq> rseq = user_ptr<struct rseq>();
	u32 rseq_sig = 0;
	u32 rseq_event_mask = 0;
	struct task_delay_info *delays = nullptr;
	// The scheduler's reference on a task until it has switched away
	// for the last time.
	int rcu_users = 0;
	// The trace flavour of task-based RCU: read-side depth (negative while
	// the outermost section is being left), the CPU an inspection
	// interrupt went to for this task (-1: none), what its exit from the
	// section must report, whether the grace period has seen it, and its
	// place on the grace period's holdout list.
	int trc_reader_nesting = 0;
	int trc_ipi_to_cpu = -1;
	union rcu_special trc_reader_special = {};
	bool trc_reader_checked = false;
	struct list_head trc_holdout_list = {};

	// CPU time: tick-sampled user, system and guest time, and the scaled
	// values last reported.
	u64 utime = 0;
	u64 stime = 0;
	u64 gtime = 0;
	struct prev_cputime prev_cputime = {};
	// The thread's own CPU-time timers.
	struct posix_cputimers posix_cputimers = {};

	struct mm_struct *mm = nullptr;
	// The address space in use while the task runs (a kernel thread
	// borrows the previous task's).
	struct mm_struct *active_mm = nullptr;
	int exit_state = 0;
	int pid = 0;
	// Where a new thread stores its id once it runs (none: null).
	user_ptr<int> set_child_tid = user_ptr<int>();
	// The thread group's shared state (none for a task alone).
	struct signal_struct *signal = nullptr;

	// The ABI in the low byte (0 here), flags above.
	unsigned int personality = 0;
	// Work to run in this task's context before it returns to user space
	// (a stack of heads, newest first), and the lock a cancel holds.
	struct callback_head *task_works = nullptr;
	// The task's io_uring context, from its first use of io_uring.
	struct io_uring_task *io_uring = nullptr;
	spinlock_t pi_lock = {};
	struct vmacache vmacache = {};
	// Faults resolved without and with I/O.
	unsigned long min_flt = 0, maj_flt = 0;
	// Nesting of pagefault_disable(): user accesses take their fix-up.
	int pagefault_disabled = 0;
	// Signal state.  The handler table's lock (sighand->siglock) guards
	// blocked and real_blocked (written by the task itself, under the
	// lock so that senders see a whole mask; the task reads its own
	// without it), pending, jobctl and last_siginfo, and the group's
	// shared state in signal (shared_pending, the stop and exit fields).
	// signal and sighand change only in exec and exit, with the task-list
	// lock held too.  saved_sigmask, the alternate stack (sas_ss_*) and
	// restart_block belong to the task alone; task_works is changed with
	// atomic exchanges (kernel/task_work.cpp).
	sigset_t blocked = {};
	sigset_t saved_sigmask = {};
	// The alternate signal stack.
	unsigned long sas_ss_sp = 0;
	unsigned long sas_ss_size = 0;
	unsigned int sas_ss_flags = 0;
	struct restart_block restart_block = {};

	// Family and identity.  The boot task heads the task list.
	struct list_head tasks = {};
	int tgid = 0;
	// Signal to the parent at death (-1: a thread that is not a leader);
	// the one to receive when the parent dies.
	int exit_signal = 0;
	int pdeath_signal = 0;
	int exit_code = 0;
	// What a tracer sees of the signal its tracee stopped for.
	struct siginfo *last_siginfo = nullptr;
	// Frozen by the control-group freezer.
	bool frozen = false;
	unsigned long jobctl = 0;
	// Traced (bit 0), seized (bit 16) and the tracer's options from bit 3
	// (include/ovrin/ptrace.h); 0 when not traced.
	unsigned int ptrace = 0;
	// The last ptrace event's message (a new pid, an exit code, 1 or 2 at
	// a system-call entry or exit stop).
	unsigned long ptrace_message = 0;
	// Bit 0: no new privileges may be gained.
	unsigned long atomic_flags = 0;
	// Function tracing's per-context recursion bits (include/ovrin/ftrace.h).
	unsigned long trace_recursion = 0;
	unsigned long stack_canary = 0;
	struct task_struct *real_parent = nullptr;
	struct task_struct *parent = nullptr;
	struct list_head children = {};
	struct list_head sibling = {};
	// A tracer's tracees, linked through their ptrace_entry.
	struct list_head ptraced = {};
	struct task_struct *group_leader = nullptr;
	struct pid *thread_pid = nullptr;
	struct hlist_node pid_links[4] = {};
	struct list_head thread_group = {};
	struct list_head thread_node = {};
	// Link on the tracer's ptraced list while traced, else on an exiting
	// task's list of the dead it releases once the task-list lock is
	// dropped.
	struct list_head ptrace_entry = {};
	// Completed when a vfork child lets go of the parent's memory.
	struct completion *vfork_done = nullptr;
	user_ptr<int> clear_child_tid = user_ptr<int>();
	u64 start_time = 0;
	u64 start_boottime = 0;
	u64 parent_exec_id = 0;
	u64 self_exec_id = 0;
	// The tracer's credentials when it attached (a reference held).
	const struct cred *ptracer_cred = nullptr;
	// Objective and subjective credentials.
	const struct cred *real_cred = nullptr;
	const struct cred *cred = nullptr;
	// The security modules' shared blob (null while no module keeps one).
	void *security = nullptr;
	// The audit login user id (a kernel uid's value; all ones: unset) and
	// session, inherited across fork.
	u32 loginuid = 0xffffffffU;
	unsigned int sessionid = 0xffffffffU;
	// The per-call audit record (none unless auditing was ever on).
	struct audit_context *audit_context = nullptr;
	char comm[16] = {};
	struct fs_struct *fs = nullptr;
	// The innermost path walk this task runs (walks nest through file
	// systems that walk names themselves).
	struct nameidata *nameidata = nullptr;
	struct files_struct *files = nullptr;
	struct nsproxy *nsproxy = nullptr;
	struct sighand_struct *sighand = nullptr;
	sigset_t real_blocked = {};
	// Signals sent to this thread alone.
	struct sigpending pending = {};
	// Guards mm, files, fs, comm and vfork_done against other tasks.
	spinlock_t alloc_lock = {};
	void *pf_io_worker = nullptr;
	// A kernel thread's own record (kernel/kthread.cpp), null otherwise.
	void *worker_private = nullptr;
	void *io_context = nullptr;
	// The queue whose control-group delay this task sleeps on its way
	// back to user space (referenced), and whether that counts as a
	// memory stall.
	struct request_queue *throttle_queue = nullptr;
	bool use_memdelay = false;
	// The device a buffered write goes to (reclaim may write back to it).
	struct backing_dev_info *backing_dev_info = nullptr;
	// Direct compaction's claim on a freed block, while it runs.
	struct capture_control *capture_control = nullptr;
	// The running reclaim's count of pages the slab allocator freed.
	struct reclaim_state *reclaim_state = nullptr;
	// An OOM victim waiting for the reaper: the next one queued, and
	// when the reaper may take it (jiffies).
	struct task_struct *oom_reaper_list = nullptr;
	unsigned long oom_reap_at = 0;
	struct task_io_accounting ioac = {};
	// The internal pipe of file-to-file splicing, made on first use.
	struct pipe_inode_info *splice_pipe = nullptr;
	// System V IPC: the semaphore undo list and the segments made.
	struct sysv_sem sysvsem = {};
	struct sysv_shm sysvshm = {};
	// The slack a timed sleep of this task allows, in nanoseconds.
	u64 timer_slack_ns = 50000;
	u64 default_timer_slack_ns = 50000;
	int nr_dirtied = 0;
	int nr_dirtied_pause = 32;
	unsigned long dirty_paused_when = 0;
	// The deferred release once rcu_users reached zero.
	struct rcu_head rcu = {};

	// Futexes: the robust list the thread registered, the priority-
	// inheritance states it owns and a spare one, and the state of its
	// futex clean-up (FUTEX_STATE_*), which the mutex covers.
	user_ptr<struct robust_list_head> robust_list = user_ptr<struct robust_list_head>();
	struct list_head pi_state_list = {};
	struct futex_pi_state *pi_state_cache = nullptr;
	struct mutex futex_exit_mutex = {};
	unsigned int futex_state = 0;
	// Control groups: the task's css set and its node in one of the set's
	// task lists (css_set_lock).
	struct css_set *cgroups = nullptr;
	struct list_head cg_list = {};
	// Secure computing: the mode and the filter chain.
	struct seccomp seccomp = {};
	// Extended accounting: resident and virtual memory integrals (page
	// nanoseconds / 1024) and the CPU time at their last update.
	u64 acct_rss_mem1 = 0;
	u64 acct_vm_mem1 = 0;
	u64 acct_timexpd = 0;
	// Performance events: the task's contexts (hardware and software
	// sources), and the events it opened, guarded by the mutex.
	struct perf_event_context *perf_event_ctxp[2] = {};
	struct mutex perf_event_mutex = {};
	struct list_head perf_event_list = {};

	struct thread_struct thread = {};
	// The block-trace start this task last announced its name for (last,
	// so that no field the hot paths reach moves).
	unsigned int btrace_seq = 0;
};

inline struct thread_info *task_thread_info(struct task_struct *t)
{
	return static_cast<struct thread_info *>(t->stack);
}
inline void *task_stack_page(const struct task_struct *t)
{
	return t->stack;
}
// The word holding the stack-end marker.
inline unsigned long *end_of_stack(struct task_struct *t)
{
	return reinterpret_cast<unsigned long *>(task_thread_info(t) + 1);
}

// atomic_flags bit 0: no new privileges, for good once set.
inline bool task_no_new_privs(const struct task_struct *p)
{
	return p->atomic_flags & 1UL;
}

inline void task_set_no_new_privs(struct task_struct *p)
{
	unsigned long flags = arch_local_irq_save();
	p->atomic_flags |= 1UL;
	arch_local_irq_restore(flags);
}

inline bool is_idle_task(const struct task_struct *p)
{
	return p->flags & PF_IDLE;
}

// Whether p belongs to the system's process 1.  The task's own numbers are
// the initial namespace's: a pid namespace's init, which sees itself as 1,
// is not this one.
inline bool is_global_init(const struct task_struct *p)
{
	return p->tgid == 1;
}

inline int task_nice(const struct task_struct *p)
{
	return PRIO_TO_NICE(p->static_prio);
}

inline bool task_is_running(const struct task_struct *p)
{
	return READ_ONCE(p->state) == TASK_RUNNING;
}

inline bool test_tsk_thread_flag(struct task_struct *t, int bit)
{
	return test_ti_thread_flag(task_thread_info(t), bit);
}

// Another task's flag: the word is shared with interrupt handlers.
inline void set_tsk_thread_flag(struct task_struct *t, int bit)
{
	unsigned long flags = arch_local_irq_save();
	task_thread_info(t)->flags |= 1ul << bit;
	arch_local_irq_restore(flags);
}

inline void clear_tsk_thread_flag(struct task_struct *t, int bit)
{
	unsigned long flags = arch_local_irq_save();
	task_thread_info(t)->flags &= ~(1ul << bit);
	arch_local_irq_restore(flags);
}

inline bool test_tsk_need_resched(struct task_struct *t)
{
	return test_tsk_thread_flag(t, TIF_NEED_RESCHED);
}

inline bool need_resched(void)
{
	return test_thread_flag(TIF_NEED_RESCHED);
}

__BEGIN_DECLS

// Sets the current task's state; set_current_state also orders the store
// before the caller's following check of its wake-up condition.
void set_current_state(unsigned int state);
void __set_current_state(unsigned int state);

// Gives up the processor until the current task is woken; returns at once
// when its state is TASK_RUNNING and nothing else should run.  Process
// context only.
void schedule(void);
// schedule() for callers that would run with preemption off; the same on
// this non-preemptible kernel.
void schedule_preempt_disabled(void);
// The idle loop's call: the idle task gives the processor to whoever
// became runnable.
void schedule_idle(void);
// Entry from an interrupt return with a reschedule pending (interrupts
// disabled, no preemption count).
void preempt_schedule_irq(void);
// The stack-end check and the last switch of an exiting task.
__noreturn void do_task_dead(void);

// Sleeps in the state the caller set for at most timeout jiffies; returns
// the jiffies left, 0 when the time ran out.
long schedule_timeout(long timeout);
// The same after setting the state: interruptible, killable,
// uninterruptible, idle.
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);

// A voluntary rescheduling point: schedules when a reschedule is pending
// and returns 1, else 0.
int _cond_resched(void);
int cond_resched(void);
int __cond_resched_lock(spinlock_t *lock);
// Accounts the time between the two as a memory stall of the task.
void psi_memstall_enter(unsigned long *flags);
void psi_memstall_leave(unsigned long *flags);

// Lets any other runnable task run first.  Process context only.
void yield(void);
// Hands the rest of the current slice to p, a runnable task of the
// current task's class that the class can favour: 1 when it ran first, 0
// when it could not be favoured, -ESRCH when nothing else is runnable.
int yield_to(struct task_struct *p, bool preempt);

// Policy changes: the checked forms apply the rules user space gets, the
// _nocheck ones none; 0 or a negative errno.  A policy of -1 keeps the
// task's own.
struct sched_param;
struct sched_attr;
int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param);
int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param);
int sched_setattr(struct task_struct *p, const struct sched_attr *attr);
int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr);
// Kernel threads: FIFO 50, FIFO 1, or back to normal at nice.
void sched_set_fifo(struct task_struct *p);
void sched_set_fifo_low(struct task_struct *p);
void sched_set_normal(struct task_struct *p, int nice);

// Marks the current task as waiting for I/O for a sleep; the token goes
// back to io_schedule_finish afterwards.
int io_schedule_prepare(void);
void io_schedule_finish(int token);
void io_schedule(void);
long io_schedule_timeout(long timeout);

// Wake-ups: 1 when the task slept in a state the mask admits and is now
// running, 0 when it was not.
int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(struct task_struct *p);
int wake_up_state(struct task_struct *p, unsigned int state);
// Calls func(p, arg) while p can neither run nor change state; false when
// that cannot be arranged now.
bool try_invoke_on_locked_down_task(struct task_struct *p, bool (*func)(struct task_struct *, void *), void *arg);
void resched_cpu(int cpu);

// New tasks (called by process creation) and the first code a new task
// runs.
struct kernel_clone_args;
int sched_fork(unsigned long clone_flags, struct task_struct *p);
void sched_post_fork(struct task_struct *p, struct kernel_clone_args *kargs);
void wake_up_new_task(struct task_struct *p);
void schedule_tail(struct task_struct *prev);

// The scheduler's share of the periodic tick (interrupts disabled).
void scheduler_tick(void);

// Nice values and priorities.
void set_user_nice(struct task_struct *p, long nice);
// Runs p at pi_task's priority while that is more urgent than its own, at
// its own without a donor (the real-time mutexes' boost; interrupts
// disabled).
void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task);
int can_nice(const struct task_struct *p, const int nice);
int task_prio(const struct task_struct *p);
void set_load_weight(struct task_struct *p);

// Queries of the one run queue.
int task_curr(const struct task_struct *p);
int idle_cpu(int cpu);
int available_idle_cpu(int cpu);
struct task_struct *idle_task(int cpu);
unsigned int nr_running(void);
bool single_task_running(void);
unsigned long long nr_context_switches(void);
unsigned int nr_iowait(void);
unsigned int nr_iowait_cpu(int cpu);
void dump_cpu_task(int cpu);
// Prints a task's state line and backtrace.
void sched_show_task(struct task_struct *p);

// Start-up: the boot task becomes the idle task.
void init_idle(struct task_struct *idle, int cpu);

// Whether a signal would end a sleep: a pending signal (task_sigpending)
// or a task work that asks to be run like one (signal_pending); a pending
// SIGKILL; and the test a sleep in the given state applies.
int task_sigpending(struct task_struct *p);
int signal_pending(struct task_struct *p);
int fatal_signal_pending(struct task_struct *p);
int signal_pending_state(unsigned int state, struct task_struct *p);

// Real-time tasks (priority below MAX_RT_PRIO) get lock hand-offs early.
int rt_task(struct task_struct *p);

// Task references: a task record lives until its last reference goes.
struct task_struct *get_task_struct(struct task_struct *p);
void put_task_struct(struct task_struct *p);
// Frees a task record whose last reference went.
void __put_task_struct(struct task_struct *p);
// Drops the scheduler's reference of a task that has died.
void put_task_struct_rcu_user(struct task_struct *p);

struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};

// Queues a task once, taking a reference on it.
void wake_q_add(struct wake_q_head *head, struct task_struct *task);
// The same, taking over the caller's reference.
void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task);
// Wakes every queued task in order and drops the references.
void wake_up_q(struct wake_q_head *head);

// Whether addr lies in the scheduler's own code (skipped by get_wchan).
int in_sched_functions(unsigned long addr);

// A task's process id and its command name (copied into buf of size bytes,
// always terminated), as the oops, warning and log headers print them.
int task_pid_nr(struct task_struct *task);
char *__get_task_comm(char *buf, size_t size, struct task_struct *task);
// Names a task (cut to 15 characters).
void set_task_comm(struct task_struct *tsk, const char *name);

// CPU time of a task: the precise run time, and the user and system times
// scaled to it (for times, getrusage and /proc).
u64 task_sched_runtime(struct task_struct *p);
void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);
void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st);
void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times);
void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);

// The current task's flags (PF_*), its name, and whether the OOM killer
// chose it or it runs at a real-time priority.
unsigned int current_task_flags(void);
void set_current_task_flags(unsigned int flags);
const char *current_comm(void);
bool current_is_oom_victim(void);
bool current_is_rt(void);

// Prints the tasks whose state matches the filter (0: all).
void show_state_filter(unsigned long state_filter);
// Every real-time task back to the normal class (SysRq).
void normalize_rt_tasks(void);
__END_DECLS

#define WAKE_Q_TAIL ((struct wake_q_node *)0x01)
#define DEFINE_WAKE_Q(name) struct wake_q_head name = {WAKE_Q_TAIL, &name.first}

inline void wake_q_init(struct wake_q_head *head)
{
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
}

inline bool wake_q_empty(struct wake_q_head *head)
{
	return head->first == WAKE_Q_TAIL;
}

namespace ovrin {

// Owns one task reference (from get_task_struct or a look-up that takes
// one) and drops it when the holder goes out of scope; empty when the
// look-up found no task.
class [[nodiscard]] task_ref {
public:
	explicit task_ref(struct task_struct *task) : task_(task) {}
	~task_ref()
	{
		if (task_)
			put_task_struct(task_);
	}
	task_ref(const task_ref &) = delete;
	task_ref &operator=(const task_ref &) = delete;
	explicit operator bool() const { return task_ != nullptr; }
	struct task_struct *get() const { return task_; }

private:
	struct task_struct *task_;
};

} // namespace ovrin

// Code placed with the scheduler, so that reporters of where a task sleeps
// skip it.
#define __sched __section(".sched.text")
