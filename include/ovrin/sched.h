// The scheduler's interface to the rest of the kernel, and the task record.
//
// For now only the sleeping and waking calls that library code needs (a
// task sets its state, calls schedule() and stays off the processor until
// another context calls wake_up_process() on it) and the fields of
// task_struct that the processor's thread and signal code uses.
#pragma once

#include <asm/current.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/user_ptr.h>
#include <uapi/asm/signal.h>

#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define TASK_WAKEKILL 0x0100
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
// The wake mode that wakes both interruptible and uninterruptible sleepers.
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

// A schedule_timeout() without a limit.
#define MAX_SCHEDULE_TIMEOUT 0x7fffffffL

// Tasks below this priority are real-time tasks.
#define MAX_RT_PRIO 100

// Task flags.
#define PF_IDLE 0x00000002
#define PF_EXITING 0x00000004
#define PF_IO_WORKER 0x00000010
#define PF_WQ_WORKER 0x00000020
#define PF_DUMPCORE 0x00000200
#define PF_MEMALLOC 0x00000800
#define PF_MEMALLOC_NOFS 0x00040000
#define PF_MEMALLOC_NOIO 0x00080000
#define PF_KTHREAD 0x00200000

struct mm_struct;

struct pollfd;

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
	};
};

// Nice values map onto static priorities 100..139; 120 is nice 0.
#define DEFAULT_PRIO 120
#define PRIO_TO_NICE(prio) ((prio) - DEFAULT_PRIO)

// Wake queues collect tasks to wake under a lock and wake them after it is
// dropped.  A task sits on at most one queue at a time.
struct wake_q_node {
	struct wake_q_node *next;
};

struct alignas(8) task_struct {
	volatile long state;
	// The kernel stack; its base holds the thread_info.
	void *stack;
	unsigned int flags;
	// The ABI in the low byte (0 here), flags above.
	unsigned int personality;
	struct mm_struct *mm;
	sigset_t blocked;
	sigset_t saved_sigmask;
	// The alternate signal stack.
	unsigned long sas_ss_sp;
	unsigned long sas_ss_size;
	unsigned int sas_ss_flags;
	struct restart_block restart_block;
	struct thread_struct thread;
	// Scheduler bookkeeping: references, priority, I/O wait, wake queue.
	int usage = 1;
	int prio = 120;
	int static_prio = DEFAULT_PRIO;
	// The slack a timed sleep of this task allows, in nanoseconds.
	u64 timer_slack_ns = 50000;
	int in_iowait = 0;
	struct wake_q_node wake_q = {nullptr};
	// Pending signals as a sleep sees them (until the signal core exists).
	bool sigpending = false;
	bool sigkill = false;
};

static inline struct thread_info *task_thread_info(struct task_struct *t)
{
	return static_cast<struct thread_info *>(t->stack);
}
static inline void *task_stack_page(const struct task_struct *t) { return t->stack; }

static inline int task_nice(const struct task_struct *p)
{
	return PRIO_TO_NICE(p->static_prio);
}

__BEGIN_DECLS

// Sets the current task's state; set_current_state also orders the store
// before the caller's following check of its wake-up condition.
void set_current_state(unsigned int state);
void __set_current_state(unsigned int state);

// Gives up the processor until the current task is woken; returns at once
// when its state is TASK_RUNNING.  Process context only.
void schedule(void);

// Wakes a task sleeping in any normal sleep state; returns 1 when it was
// asleep, 0 when it was already running.
int wake_up_process(struct task_struct *p);

// schedule() for callers that would run with preemption off; the same on
// this non-preemptible kernel.
void schedule_preempt_disabled(void);

// Sleeps in the state the caller set for at most timeout jiffies; returns
// the jiffies left, 0 when the time ran out.
long schedule_timeout(long timeout);

// A voluntary rescheduling point: schedules when a reschedule is pending
// and returns 1, else 0.
int _cond_resched(void);
// The same, for callers that do not need to know.
void cond_resched(void);
// Sleeps uninterruptibly for at most timeout jiffies; the jiffies left.
long schedule_timeout_uninterruptible(long timeout);
// Accounts the time between the two as a memory stall of the task.
void psi_memstall_enter(unsigned long *flags);
void psi_memstall_leave(unsigned long *flags);
// The first thing a new task does after its first switch (entry code).
void schedule_tail(struct task_struct *prev);

// Lets any other runnable task run first.  Process context only.
void yield(void);

// Whether the CPU runs its idle task with nothing else queued.
int idle_cpu(int cpu);

// Marks the current task as waiting for I/O for a sleep; the token goes
// back to io_schedule_finish afterwards.
int io_schedule_prepare(void);
void io_schedule_finish(int token);

// Whether a signal would end a sleep: any pending signal; a pending
// SIGKILL; and the test a sleep in the given state applies.
int signal_pending(struct task_struct *p);
int fatal_signal_pending(struct task_struct *p);
int signal_pending_state(unsigned int state, struct task_struct *p);

// Real-time tasks (priority below MAX_RT_PRIO) get lock hand-offs early.
int rt_task(struct task_struct *p);

// Task references: a task record lives until its last reference goes.
struct task_struct *get_task_struct(struct task_struct *p);
void put_task_struct(struct task_struct *p);

struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};

#define WAKE_Q_TAIL ((struct wake_q_node *)0x01)
#define DEFINE_WAKE_Q(name) struct wake_q_head name = {WAKE_Q_TAIL, &name.first}

static inline void wake_q_init(struct wake_q_head *head)
{
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
}

static inline bool wake_q_empty(struct wake_q_head *head)
{
	return head->first == WAKE_Q_TAIL;
}

// Queues a task once, taking a reference on it.
void wake_q_add(struct wake_q_head *head, struct task_struct *task);
// The same, taking over the caller's reference.
void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task);
// Wakes every queued task in order and drops the references.
void wake_up_q(struct wake_q_head *head);

// The boot thread, later the idle task.
extern struct task_struct init_task;

// Whether addr lies in the scheduler's own code (skipped by get_wchan).
int in_sched_functions(unsigned long addr);

// A task's process id and its command name (copied into buf of size bytes,
// always terminated), as the oops, warning and log headers print them.
int task_pid_nr(struct task_struct *task);
char *__get_task_comm(char *buf, size_t size, struct task_struct *task);
// Clone flags (the clone call's flags word).
#define CLONE_SETTLS 0x00080000

// The current task's flags (PF_*), its name, and whether the OOM killer
// chose it or it runs at a real-time priority.
unsigned int current_task_flags(void);
void set_current_task_flags(unsigned int flags);
const char *current_comm(void);
bool current_is_oom_victim(void);
bool current_is_rt(void);

// Prints the tasks whose state matches the filter (0: all).
void show_state_filter(unsigned long state_filter);
__END_DECLS
