// Process identifiers: a counted pid names a thread, a thread group, a
// process group or a session with one number per pid-namespace level, and
// tasks hang off it through per-type lists.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/idr.h>
#include <ovrin/list.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

enum pid_type {
	PIDTYPE_PID,
	PIDTYPE_TGID,
	PIDTYPE_PGID,
	PIDTYPE_SID,
	PIDTYPE_MAX,
};

// Numbers below this are not handed out again once the allocator wrapped.
#define RESERVED_PIDS 300
#define PID_MAX_DEFAULT 0x8000
// Set in a namespace's pid_allocated while it accepts new pids.
#define PID_NS_ACCEPTING 0x80000000U
// The most levels a set_tid array may name.
#define MAX_PID_NS_LEVEL 32

struct pid_namespace;
struct task_struct;
struct user_namespace;
struct kmem_cache;
struct file;
struct file_operations;
struct fs_pin;
struct ucounts;

struct upid {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level;
	struct hlist_head tasks[PIDTYPE_MAX];
	struct hlist_head inodes;
	wait_queue_head_t wait_pidfd;
	struct rcu_head rcu;
	// level + 1 entries: [0] in the initial namespace.
	struct upid numbers[1];
};

// A pid namespace: its own numbering from 1, nested in its parent's; the
// task numbered 1 is its reaper.
struct pid_namespace {
	struct idr idr;
	// Pids allocated, with PID_NS_ACCEPTING while new ones may come.
	unsigned int pid_allocated;
	struct task_struct *child_reaper;
	// Pid records with level + 1 numbers.
	struct kmem_cache *pid_cachep;
	unsigned int level;
	struct pid_namespace *parent;
	struct user_namespace *user_ns;
	refcount_t count;
	struct rcu_head rcu;
	// Process accounting of the namespace (null when off).
	struct fs_pin *bacct;
	struct ucounts *ucounts;
	// The exit status a reboot inside the namespace leaves (0: none).
	int reboot;
	struct ns_common ns;
};

__BEGIN_DECLS
extern struct pid_namespace init_pid_ns;
extern struct pid init_struct_pid;
extern int pid_max;
extern int pid_max_min;
extern int pid_max_max;

inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}
void put_pid(struct pid *pid);

// A reference on a namespace (the initial one is never counted).
inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		refcount_inc(&ns->count);
	return ns;
}
// The exiting last thread of a namespace's reaper group kills every other
// task of the namespace and waits until they are all gone.
void zap_pid_ns_processes(struct pid_namespace *ns);
// A reboot inside a namespace other than the initial one ends the
// namespace's init instead (the caller never returns); 0 for the initial
// namespace, -EINVAL for an unknown command.
int reboot_pid_ns(struct pid_namespace *ns, int cmd);

// Whether the pid is the init (number 1) of its own namespace.
inline bool is_child_reaper(struct pid *pid)
{
	return pid->numbers[pid->level].nr == 1;
}

// A pid numbered in ns and every namespace above it (set_tid: wanted
// numbers, deepest namespace first), or an error pointer.
struct pid *alloc_pid(struct pid_namespace *ns, const int *set_tid, size_t set_tid_size);
void free_pid(struct pid *pid);
void disable_pid_allocation(struct pid_namespace *ns);

void attach_pid(struct task_struct *task, enum pid_type type);
void detach_pid(struct task_struct *task, enum pid_type type);
void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid);
void transfer_pid(struct task_struct *old, struct task_struct *nw, enum pid_type type);
void exchange_tids(struct task_struct *left, struct task_struct *right);

struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
struct pid *find_vpid(int nr);
struct pid *find_get_pid(int nr);
struct pid *find_ge_pid(int nr, struct pid_namespace *ns);
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct task_struct *get_pid_task(struct pid *pid, enum pid_type type);
struct task_struct *find_task_by_pid_ns(int nr, struct pid_namespace *ns);
struct task_struct *find_task_by_vpid(int nr);
struct task_struct *find_get_task_by_vpid(int nr);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);

pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
pid_t pid_vnr(struct pid *pid);
pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
struct pid_namespace *task_active_pid_ns(struct task_struct *task);

// pidfds: anonymous files that name a pid (their private data, one
// reference held).  pidfd_pid gives the pid of such a file, or -EBADF for
// any other; pidfd_get_pid the pid of descriptor fd with a reference and
// the file's open flags, or -EBADF.
extern const struct file_operations pidfd_fops;
int pidfd_create(struct pid *pid, unsigned int flags);
struct pid *pidfd_pid(const struct file *file);
struct pid *pidfd_get_pid(unsigned int fd, unsigned int *flags);
__END_DECLS

inline pid_t pid_nr(struct pid *pid)
{
	return pid ? pid->numbers[0].nr : 0;
}
