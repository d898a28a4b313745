// Namespace sets: the bundle of namespaces a task lives in, shared by the
// tasks forked without namespace flags and replaced whole when one of them
// enters or makes a namespace, so that a reader holding the task lock sees
// one consistent set.
#include <ovrin/cgroup.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs_struct.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/proc_fs.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>
#include <ovrin/utsname.h>

namespace {

constinit struct kmem_cache *nsproxy_cachep;

struct nsproxy *create_nsproxy()
{
	auto *nsproxy = static_cast<struct nsproxy *>(nsproxy_cachep ? kmem_cache_alloc(nsproxy_cachep, GFP_KERNEL)
								     : kmalloc(sizeof(struct nsproxy), GFP_KERNEL));
	if (nsproxy)
		atomic_set(&nsproxy->count, 1);
	return nsproxy;
}

template <class T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

} // namespace

extern "C" {

constinit struct nsproxy init_nsproxy = {
	.count = ATOMIC_INIT(1),
	.uts_ns = &init_uts_ns,
	.ipc_ns = &init_ipc_ns,
	.mnt_ns = nullptr,
	.pid_ns_for_children = &init_pid_ns,
	.net_ns = &init_net,
	.time_ns = nullptr,
	.time_ns_for_children = nullptr,
	.cgroup_ns = &init_cgroup_ns,
};

} // extern "C"

extern "C" void __init nsproxy_cache_init(void)
{
	nsproxy_cachep =
		kmem_cache_create("nsproxy", sizeof(struct nsproxy), 4, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}

extern "C" struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk,
						 struct user_namespace *user_ns, struct fs_struct *new_fs)
{
	struct nsproxy *old = tsk->nsproxy ? tsk->nsproxy : &init_nsproxy;
	struct nsproxy *nw = create_nsproxy();
	if (!nw)
		return err_ptr<struct nsproxy>(-ENOMEM);
	long err;
	nw->mnt_ns = copy_mnt_ns(flags, old->mnt_ns, user_ns, new_fs);
	if (IS_ERR(nw->mnt_ns)) {
		err = PTR_ERR(nw->mnt_ns);
		goto out_ns;
	}
	nw->uts_ns = copy_utsname(flags, user_ns, old->uts_ns);
	if (IS_ERR(nw->uts_ns)) {
		err = PTR_ERR(nw->uts_ns);
		goto out_uts;
	}
	nw->ipc_ns = copy_ipcs(flags, user_ns, old->ipc_ns);
	if (IS_ERR(nw->ipc_ns)) {
		err = PTR_ERR(nw->ipc_ns);
		goto out_ipc;
	}
	nw->pid_ns_for_children = copy_pid_ns(flags, user_ns, old->pid_ns_for_children);
	if (IS_ERR(nw->pid_ns_for_children)) {
		err = PTR_ERR(nw->pid_ns_for_children);
		goto out_pid;
	}
	nw->cgroup_ns = copy_cgroup_ns(flags, user_ns, old->cgroup_ns);
	if (IS_ERR(nw->cgroup_ns)) {
		err = PTR_ERR(nw->cgroup_ns);
		goto out_cgroup;
	}
	nw->net_ns = copy_net_ns(flags, user_ns, old->net_ns);
	if (IS_ERR(nw->net_ns)) {
		err = PTR_ERR(nw->net_ns);
		goto out_net;
	}
	// There are no time namespaces to make.
	if (flags & CF_NEW_TIME_NS) {
		err = -EINVAL;
		goto out_time;
	}
	nw->time_ns_for_children = old->time_ns_for_children;
	nw->time_ns = nullptr;
	return nw;

out_time:
	put_net(nw->net_ns);
out_net:
	put_cgroup_ns(nw->cgroup_ns);
out_cgroup:
	put_pid_ns(nw->pid_ns_for_children);
out_pid:
	put_ipc_ns(nw->ipc_ns);
out_ipc:
	put_uts_ns(nw->uts_ns);
out_uts:
	put_mnt_ns(nw->mnt_ns);
out_ns:
	if (nsproxy_cachep)
		kmem_cache_free(nsproxy_cachep, nw);
	else
		kfree(nw);
	return err_ptr<struct nsproxy>(err);
}

extern "C" int copy_namespaces(unsigned long flags, struct task_struct *tsk)
{
	struct nsproxy *old = tsk->nsproxy;
	if (!old) {
		// A hand-made parent without a set: the child gets the
		// initial one.
		old = tsk->nsproxy = &init_nsproxy;
	}
	if (!(flags & CF_NEW_NAMESPACES) && old->time_ns_for_children == old->time_ns) {
		get_nsproxy(old);
		return 0;
	}
	struct user_namespace *user_ns = tsk->cred->user_ns;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	// A process's semaphore undo list cannot span two IPC namespaces.
	if ((flags & CF_NEW_IPC_NS) && (flags & CF_SHARE_SEMUNDO))
		return -EINVAL;
	struct nsproxy *nw = create_new_namespaces(flags, tsk, user_ns, tsk->fs);
	if (IS_ERR(nw))
		return int(PTR_ERR(nw));
	tsk->nsproxy = nw;
	return 0;
}

extern "C" void free_nsproxy(struct nsproxy *ns)
{
	// The initial set is static and never dropped by its last task.
	if (ns == &init_nsproxy)
		return;
	put_mnt_ns(ns->mnt_ns);
	put_uts_ns(ns->uts_ns);
	put_ipc_ns(ns->ipc_ns);
	put_pid_ns(ns->pid_ns_for_children);
	put_cgroup_ns(ns->cgroup_ns);
	put_net(ns->net_ns);
	if (nsproxy_cachep)
		kmem_cache_free(nsproxy_cachep, ns);
	else
		kfree(ns);
}

extern "C" int unshare_nsproxy_namespaces(unsigned long flags, struct nsproxy **new_nsp, struct cred *new_cred,
					  struct fs_struct *new_fs)
{
	if (!(flags & CF_NEW_NAMESPACES))
		return 0;
	struct user_namespace *user_ns = new_cred ? new_cred->user_ns : current_cred()->user_ns;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	*new_nsp = create_new_namespaces(flags, current, user_ns, new_fs ? new_fs : current->fs);
	if (IS_ERR(*new_nsp)) {
		int err = int(PTR_ERR(*new_nsp));
		*new_nsp = nullptr;
		return err;
	}
	return 0;
}

extern "C" void switch_task_namespaces(struct task_struct *p, struct nsproxy *nw)
{
	struct nsproxy *ns;
	{
		ovrin::spin_lock_guard lock(p->alloc_lock);
		ns = p->nsproxy;
		p->nsproxy = nw;
	}
	if (ns)
		put_nsproxy(ns);
}

extern "C" void exit_task_namespaces(struct task_struct *p)
{
	switch_task_namespaces(p, nullptr);
}

// Namespace files take their numbers from /proc's pool.
extern "C" int ns_alloc_inum(unsigned int *inum)
{
	return proc_alloc_inum(inum);
}

extern "C" void ns_free_inum(unsigned int inum)
{
	proc_free_inum(inum);
}
