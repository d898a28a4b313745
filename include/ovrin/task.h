// Process creation, exit and waiting: the clone flags, the request record
// every creation path fills, the creation calls, and the end of a task
// and its report to whoever waits for it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

// A report of waitid, before it is copied out.
struct waitid_info {
	pid_t pid;
	uid_t uid;
	int status;
	int cause;
};

// Clone flags.  In clone's and kernel_thread's 32-bit word the low byte
// is the exit signal instead.
#define CSIGNAL 0x000000ff
#define CF_NEW_TIME_NS 0x00000080ULL
#define CF_SHARE_VM 0x00000100ULL
#define CF_SHARE_FS 0x00000200ULL
#define CF_SHARE_FILES 0x00000400ULL
#define CF_SHARE_SIGHAND 0x00000800ULL
#define CF_PIDFD 0x00001000ULL
#define CF_TRACE_CHILD 0x00002000ULL
#define CF_VFORK 0x00004000ULL
#define CF_SIBLING 0x00008000ULL
#define CF_SAME_GROUP 0x00010000ULL
#define CF_NEW_MOUNT_NS 0x00020000ULL
#define CF_SHARE_SEMUNDO 0x00040000ULL
#define CF_SET_TLS 0x00080000ULL
#define CF_STORE_TID_PARENT 0x00100000ULL
#define CF_CLEAR_TID_AT_EXIT 0x00200000ULL
#define CF_RESERVED_DETACHED 0x00400000ULL
#define CF_NO_TRACE 0x00800000ULL
#define CF_STORE_TID_CHILD 0x01000000ULL
#define CF_NEW_CGROUP_NS 0x02000000ULL
#define CF_NEW_UTS_NS 0x04000000ULL
#define CF_NEW_IPC_NS 0x08000000ULL
#define CF_NEW_USER_NS 0x10000000ULL
#define CF_NEW_PID_NS 0x20000000ULL
#define CF_NEW_NET_NS 0x40000000ULL
#define CF_SHARE_IO 0x80000000ULL
#define CF_RESET_HANDLERS (1ULL << 32)
#define CF_INTO_CGROUP (1ULL << 33)

// Task flags of creation's own.
#define PF_FORKNOEXEC 0x00000040
#define PF_SUPERPRIV 0x00000100
#define PF_NPROC_EXCEEDED 0x00001000
#define PF_FREEZE_SKIP 0x40000000

struct css_set;
struct cgroup;
struct completion;
struct task_struct;
struct pid;

struct kernel_clone_args {
	u64 flags;
	user_ptr<int> pidfd;
	user_ptr<int> child_tid;
	user_ptr<int> parent_tid;
	int exit_signal;
	// For kernel threads and I/O workers: the function and its argument.
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	const int *set_tid;
	size_t set_tid_size;
	int cgroup;
	int io_thread;
	struct cgroup *cgrp;
	// The new task's css set, chosen by the control-group fork hooks.
	struct css_set *cset;
};

__BEGIN_DECLS
// The current task ends: it lets go of what it owns, hands its children
// on, becomes a zombie (or is reaped at once) and switches away for good.
__noreturn void do_exit(long code);
// complete(comp) when comp is given, then do_exit(code).
__noreturn void complete_and_exit(struct completion *comp, long code);
// The whole thread group ends with the code (a signal number or an exit
// status word).
__noreturn void do_group_exit(int exit_code);
// Takes a dead task off every list and pid and folds its statistics into
// its group; the leader of a group whose last thread this was follows.
void release_task(struct task_struct *p);
// True when pid has no task, or its task has exited with no other thread.
struct pid;
bool thread_group_exited(struct pid *pid);
// The first thread of p's group that is not exiting, or null.
struct task_struct *find_alive_thread(struct task_struct *p);
// Orphaned process groups: 1 when no member outside ignored has a parent
// in another group of the same session; the hang-up and continue sent to
// a group that becomes orphaned with a stopped member.
int will_become_orphaned_pgrp(struct pid *pgrp, struct task_struct *ignored);
void kill_orphaned_pgrp(struct task_struct *tsk, struct task_struct *parent);
// True when the caller's process group has no member with a parent in
// another group of the same session (a stop signal is then discarded).
bool is_current_pgrp_orphaned(void);
// Reports a dead task to its parent with sig (task-list lock held): true
// when nobody will wait for it, so that it is reaped at once.
bool do_notify_parent(struct task_struct *tsk, int sig);
// Wakes the waiters of parent's group for a change in child p.
void __wake_up_parent(struct task_struct *p, struct task_struct *parent);
// Oopses so far, and how many end in a panic (0: never).
extern unsigned int oops_count;
extern unsigned int oops_limit;

// Waiting for children: the child's id, 0 (WNOHANG and nothing to report)
// or -errno.  kernel_wait4 stores the status word at stat_addr, the
// others fill the kernel records they are given.
struct rusage;
struct waitid_info;
long kernel_wait4(pid_t upid, user_ptr<int> stat_addr, int options, struct rusage *ru);
long kernel_waitid(int which, pid_t upid, struct waitid_info *infop, int options, struct rusage *ru);
// Waits for the exit of exactly pid; its status at stat when positive.
pid_t kernel_wait(pid_t pid, int *stat);
// What a task and its reaped children used, as getrusage's mode -2
// reports it.
#define RUSAGE_BOTH (-2)
void getrusage(struct task_struct *p, int who, struct rusage *r);

// Starts a runnable task; its id in the caller's namespace, or -errno.
pid_t kernel_clone(struct kernel_clone_args *args);
// The new task (not yet runnable), or an error pointer.
struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args);
// An I/O worker of the caller's process running fn(arg), not yet woken.
// Walks top's descendants (walk_process_tree, under the task-list lock):
// the visitor's positive answer enters a child's subtree, zero skips it,
// a negative answer ends the walk.
typedef int (*proc_visitor)(struct task_struct *p, void *data);
void walk_process_tree(struct task_struct *top, proc_visitor visitor, void *data);
struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node);
// The idle task of cpu, a copy of the caller sharing its memory, known
// by the boot task's pid, already the processor's idle task; or an error
// pointer.
struct task_struct *fork_idle(int cpu);
// clone3's record checked and copied into kargs (the wanted pids into
// set_tid, MAX_PID_NS_LEVEL entries): 0 or -errno.
struct clone_args;
int copy_clone_args_from_user(struct kernel_clone_args *kargs, user_ptr<const struct clone_args> uargs, size_t usize,
			      int *set_tid);

// Task counters: live threads, their limit, creations ever, processes.
extern int nr_threads;
extern int max_threads;
extern unsigned long total_forks;
extern unsigned long process_counts;
int nr_processes(void);
// The handler of kernel.threads-max (1 to 0x3fffffff).
struct ctl_table;
int sysctl_max_threads(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// The stack-end marker of a task's stack.
void free_task(struct task_struct *tsk);
// A task lets go of its address space (exit, exec): the child-tid word is
// cleared for the space's other users and a vfork parent is released.
struct mm_struct;
void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm);
void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm);
__END_DECLS
