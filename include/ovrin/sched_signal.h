// What a thread group shares: the signal struct (shared pending signals,
// stop and exit state, limits, the thread list) and the handler table,
// and the pending queues of a thread and of its group.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/pid.h>
#include <ovrin/refcount.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>

// Group-wide signals seen while a fork of the group runs.
struct multiprocess_signals {
	sigset_t signal;
	struct hlist_node node;
};

struct sighand_struct {
	spinlock_t siglock;
	refcount_t count;
	wait_queue_head_t signalfd_wqh;
	struct k_sigaction action[_NSIG];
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
	struct rlimit rlim[RLIM_NLIMITS];
	short oom_score_adj;
	short oom_score_adj_min;
};

__BEGIN_DECLS
extern struct signal_struct init_signals;
extern struct sighand_struct init_sighand;
// The task-list lock: creation, release and reparenting.
extern spinlock_t tasklist_lock;

// Resets every handler to the default (a SIG_IGN one stays unless
// force_default), with flags and mask cleared.
void flush_signal_handlers(struct task_struct *t, int force_default);
// A new thread of a group that is stopping or stopped stops too.
void task_join_group_stop(struct task_struct *task);
// Clears the current task's signal-pending flag when nothing it does not
// block is pending.
void recalc_sigpending(void);
__END_DECLS

static inline void init_sigpending(struct sigpending *sig)
{
	sigemptyset(&sig->signal);
	INIT_LIST_HEAD(&sig->list);
}

static inline struct pid *task_pid(struct task_struct *task)
{
	return task->thread_pid;
}

static inline struct pid *task_tgid(struct task_struct *task)
{
	return task->signal->pids[PIDTYPE_TGID];
}

static inline pid_t task_pid_vnr(struct task_struct *task)
{
	return __task_pid_nr_ns(task, PIDTYPE_PID, nullptr);
}

static inline pid_t task_tgid_vnr(struct task_struct *task)
{
	return __task_pid_nr_ns(task, PIDTYPE_TGID, nullptr);
}

static inline bool thread_group_leader(const struct task_struct *p)
{
	return p->exit_signal >= 0;
}

static inline int get_nr_threads(const struct task_struct *p)
{
	return p->signal->nr_threads;
}

static inline struct task_struct *next_thread(const struct task_struct *p)
{
	return list_entry(p->thread_group.next, struct task_struct, thread_group);
}

static inline bool thread_group_empty(const struct task_struct *p)
{
	return list_empty(&p->thread_group);
}

#define for_each_process(p) for (p = &init_task; (p = list_entry((p)->tasks.next, struct task_struct, tasks)) != &init_task;)

#define for_each_thread(p, t) list_for_each_entry(t, &(p)->signal->thread_head, thread_node)
