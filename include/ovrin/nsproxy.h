// A task's namespace set: the namespaces it lives in (mount, UTS, IPC, pid
// for children, network, time, cgroup), shared by tasks until one of them
// changes a namespace; the user namespace is in the credentials.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/init.h>

struct cgroup_namespace;
struct cred;
struct fs_struct;
struct ipc_namespace;
struct mnt_namespace;
struct ns_common;
struct net;
struct pid_namespace;
struct task_struct;
struct time_namespace;
struct user_namespace;
struct uts_namespace;

struct nsproxy {
	// Tasks sharing the set.
	atomic_t count;
	struct uts_namespace *uts_ns;
	struct ipc_namespace *ipc_ns;
	struct mnt_namespace *mnt_ns;
	struct pid_namespace *pid_ns_for_children;
	struct net *net_ns;
	// No time namespaces exist: both stay null.
	struct time_namespace *time_ns;
	struct time_namespace *time_ns_for_children;
	struct cgroup_namespace *cgroup_ns;
};

// What setns builds before it commits: the kinds being entered, the new
// set, the file-system context for a mount namespace and the prepared
// credentials for a user namespace.
struct nsset {
	unsigned int flags;
	struct nsproxy *nsproxy;
	struct fs_struct *fs;
	struct cred *cred;
};

// The clone flags that ask for a new namespace.
#define CF_NEW_NAMESPACES 0x6E020080UL

__BEGIN_DECLS
extern struct nsproxy init_nsproxy;
void __init nsproxy_cache_init(void);
// The new task's namespaces after the clone flags: 0 or -errno.
int copy_namespaces(unsigned long flags, struct task_struct *tsk);
// A set holding the task's namespaces, with new ones of the kinds flags
// asks for, owned by user_ns; an error pointer on failure.
struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk, struct user_namespace *user_ns,
				      struct fs_struct *new_fs);
// The set unshare installs (*new_nsp stays null when no kind is asked
// for): 0 or -errno.
int unshare_nsproxy_namespaces(unsigned long flags, struct nsproxy **new_nsp, struct cred *new_cred,
			       struct fs_struct *new_fs);
// Gives the task another set and drops the old one.  May sleep.
void switch_task_namespaces(struct task_struct *p, struct nsproxy *nw);
// Drops the task's namespaces.
void exit_task_namespaces(struct task_struct *p);
void free_nsproxy(struct nsproxy *ns);
// unshare's body: 0 or -errno, the caller unchanged on failure.
int ksys_unshare(unsigned long flags);

// Numbers of namespace files.
int ns_alloc_inum(unsigned int *inum);
void ns_free_inum(unsigned int inum);

// The kinds built elsewhere, as far as a set needs them: each returns the
// namespace old (or a new one when flags asks for it) or an error pointer,
// and each put drops what its copy returned.
struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *old, struct user_namespace *user_ns,
				  struct fs_struct *new_fs);
void put_mnt_ns(struct mnt_namespace *ns);
// The namespace's identity (number, kind, count).
struct ns_common *from_mnt_ns(struct mnt_namespace *ns);
struct ipc_namespace *copy_ipcs(unsigned long flags, struct user_namespace *user_ns, struct ipc_namespace *old);
void put_ipc_ns(struct ipc_namespace *ns);
struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns, struct pid_namespace *old);
void put_pid_ns(struct pid_namespace *ns);
struct cgroup_namespace *copy_cgroup_ns(unsigned long flags, struct user_namespace *user_ns,
					struct cgroup_namespace *old);
void put_cgroup_ns(struct cgroup_namespace *ns);
__END_DECLS

inline void get_nsproxy(struct nsproxy *ns)
{
	atomic_inc(&ns->count);
}

inline void put_nsproxy(struct nsproxy *ns)
{
	if (atomic_dec_and_test(&ns->count))
		free_nsproxy(ns);
}
