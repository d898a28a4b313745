// Control groups as the scheduler charges them: run time to the cpuacct
// groups and to the default hierarchy's statistics, and the cpu
// controller's task group of a css set.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/proc_ns.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>

struct cgroup;
struct file;
struct pid;
struct pid_namespace;
struct seq_file;
struct task_struct;
struct task_group;
struct css_set;
struct kernel_clone_args;
struct ucounts;
struct user_namespace;

// A cgroup namespace: the view of the hierarchies from the cgroups of the
// set its creator was in (its roots, one per hierarchy).  Immutable once
// made, but for the count and, before a cloned child first runs, the set.
struct cgroup_namespace {
	refcount_t count;
	struct ns_common ns;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	// Referenced.
	struct css_set *root_cset;
};

__BEGIN_DECLS
// Never freed; its words are set before C runs.
extern struct cgroup_namespace init_cgroup_ns;
// Both ignore a null namespace; the last put frees it.
void get_cgroup_ns(struct cgroup_namespace *ns);
void free_cgroup_ns(struct cgroup_namespace *ns);
// The current task's namespace (the initial one for a task without a set).
struct cgroup_namespace *current_cgroup_ns(void);
void cpuacct_charge(struct task_struct *tsk, u64 cputime);
void cpuacct_account_field(struct task_struct *tsk, int index, u64 val);
// Charge the task's default-hierarchy cgroup unless it is the root.
void cgroup_account_cputime(struct task_struct *task, u64 delta_exec);
void cgroup_account_cputime_field(struct task_struct *task, int index, u64 delta_exec);
// The cpu controller's state in a css set, as a task group.
struct task_group *css_set_task_group(struct css_set *cset);
// The path of a task group's cgroup from its hierarchy's root, written into
// buf (at most len bytes with the terminator): its length, or 0 when the
// group belongs to no cgroup.
int task_group_cgroup_path(struct task_group *tg, char *buf, size_t len);
// The task is about to change its thread group (an exit or exec).
void cgroup_threadgroup_change_begin(struct task_struct *tsk);
void cgroup_threadgroup_change_end(struct task_struct *tsk);
// A task enters or leaves the freezer's frozen sleep.
void cgroup_enter_frozen(void);
void cgroup_leave_frozen(bool always_leave);
// Whether the task's control group is freezing (the freezer asks).
bool cgroup_freezing(struct task_struct *task);
// Fork: the child starts in the initial css set, may be refused (by the
// target of clone-into-cgroup), and joins its set once it is visible.
// Between can_fork and post_fork (or cancel_fork) no migration runs.
void cgroup_fork(struct task_struct *child);
int cgroup_can_fork(struct task_struct *child, struct kernel_clone_args *kargs);
void cgroup_cancel_fork(struct task_struct *child, struct kernel_clone_args *kargs);
void cgroup_post_fork(struct task_struct *child, struct kernel_clone_args *kargs);
// At exit: the task leaves its css set; at release the set lets go of it;
// when the task is freed its reference on the set goes.
void cgroup_exit(struct task_struct *tsk);
void cgroup_free(struct task_struct *task);
// References on a controller's state.
struct cgroup_subsys_state;
void css_get(struct cgroup_subsys_state *css);
void css_put(struct cgroup_subsys_state *css);
void cgroup_release(struct task_struct *task);
// Legacy hierarchies: tsk joins, in every one of them, the cgroup that
// from is in (stopping at the first refusal, which is returned); and every
// task of from that is not exiting moves to to, which must not be on the
// default hierarchy (-EINVAL).
struct cgroup;
int cgroup_attach_task_all(struct task_struct *from, struct task_struct *tsk);
int cgroup_transfer_tasks(struct cgroup *to, struct cgroup *from);
// Task counts of the control-group directory at dentry (task statistics'
// control-group request): 0 or -EINVAL for a directory of no group.
struct cgroupstats;
struct dentry;
int cgroupstats_build(struct cgroupstats *stats, struct dentry *dentry);
// /proc/N/cgroup: one line per hierarchy the task belongs to.
int proc_cgroup_show(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *tsk);
// /proc/cgroups: each controller's hierarchy, its cgroup count and whether
// the controller is enabled.
int proc_cgroupstats_show(struct seq_file *m, void *v);
// Sockets: the cgroup a socket is made in (taken again by a clone, let
// go when it is freed), and the class id and priority index of the
// net_cls and netprio controllers, set from the current task.
struct sock_cgroup_data;
void cgroup_sk_alloc(struct sock_cgroup_data *skcd);
void cgroup_sk_clone(struct sock_cgroup_data *skcd);
void cgroup_sk_free(struct sock_cgroup_data *skcd);
// The socket's cgroup: the default root's for a socket that never had one.
struct cgroup *sock_cgroup_ptr(const struct sock_cgroup_data *skcd);
void sock_update_classid(struct sock_cgroup_data *skcd);
// The net_cls class id of a task's control group.
u32 task_cls_classid(struct task_struct *p);
void sock_update_netprioidx(struct sock_cgroup_data *skcd);
// The cgroup of an open directory of the default hierarchy, referenced
// (-EBADF for any other file, -ENOENT for a removed cgroup); the last
// cgroup_put frees it after a grace period.
struct cgroup *cgroup_get_from_file(struct file *f);
// The same for a descriptor (-EBADF when none is open), and for a path
// from the default hierarchy's root (-ENOENT when nothing is there,
// -ENOTDIR for a file).
struct cgroup *cgroup_get_from_fd(int fd);
struct cgroup *cgroup_get_from_path(const char *path);
// The path, from the default hierarchy's root, of the cgroup whose node has
// kernfs id id, into buf (buflen bytes, cut to fit); buf is left as it is
// when no node has that id.
void cgroup_path_from_kernfs_id(u64 id, char *buf, size_t buflen);
// A reference on a cgroup that must still be online (a warning if not).
void cgroup_get_live(struct cgroup *cgrp);
void cgroup_put(struct cgroup *cgrp);
// The task's cgroup in the default hierarchy (RCU, or css_set_lock).
struct cgroup *task_dfl_cgroup(struct task_struct *task);
__END_DECLS
