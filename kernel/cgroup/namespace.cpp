// cgroup namespaces: a task sees the hierarchies from the cgroups its
// namespace was rooted at, so that a container's /proc/N/cgroup and its
// cgroup mounts start at its own cgroup.  A namespace holds the css set
// its creator was in; the initial one holds the initial set.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/lock_held.h>
#include <ovrin/nsproxy.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/start_kernel.h>
#include <ovrin/task.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>

#include "cgroup-internal.h"

extern "C" {
constinit struct cgroup_namespace init_cgroup_ns;
}

// Two references: the initial namespace set's and one that is never
// dropped.
BSS_INIT_FIELD(init_cgroup_ns_count, init_cgroup_ns.count, 2);
BSS_INIT_FIELD(init_cgroup_ns_ops, init_cgroup_ns.ns.ops, &cgroupns_operations);
BSS_INIT_FIELD(init_cgroup_ns_inum, init_cgroup_ns.ns.inum, PROC_CGROUP_INIT_INO);
BSS_INIT_FIELD(init_cgroup_ns_user, init_cgroup_ns.user_ns, &init_user_ns);
BSS_INIT_FIELD(init_cgroup_ns_root, init_cgroup_ns.root_cset, &init_css_set);

namespace {

struct cgroup_namespace *to_cg_ns(struct ns_common *ns)
{
	return container_of(ns, struct cgroup_namespace, ns);
}

struct ns_common *cgroupns_get(struct task_struct *task)
{
	struct cgroup_namespace *ns = nullptr;
	ovrin::spin_lock_guard lock(task->alloc_lock);
	if (task->nsproxy) {
		ns = task->nsproxy->cgroup_ns;
		get_cgroup_ns(ns);
	}
	return ns ? &ns->ns : nullptr;
}

void cgroupns_put(struct ns_common *ns)
{
	put_cgroup_ns(to_cg_ns(ns));
}

// Entering needs CAP_SYS_ADMIN both where the caller's new credentials
// live and over the namespace entered.
int cgroupns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct cgroup_namespace *cgroup_ns = to_cg_ns(ns);
	const struct cred *cred = nsset->cred ? nsset->cred : current_cred();
	if (security_capable(cred, cred->user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE) != 0 ||
	    security_capable(cred, cgroup_ns->user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE) != 0)
		return -EPERM;
	if (cgroup_ns == nsset->nsproxy->cgroup_ns)
		return 0;
	get_cgroup_ns(cgroup_ns);
	put_cgroup_ns(nsset->nsproxy->cgroup_ns);
	nsset->nsproxy->cgroup_ns = cgroup_ns;
	return 0;
}

struct user_namespace *cgroupns_owner(struct ns_common *ns)
{
	return to_cg_ns(ns)->user_ns;
}

template <class T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

} // namespace

extern "C" {

constinit const struct proc_ns_operations cgroupns_operations = {
	.name = "cgroup",
	.real_ns_name = nullptr,
	.type = int(CF_NEW_CGROUP_NS),
	.get = cgroupns_get,
	.put = cgroupns_put,
	.install = cgroupns_install,
	.owner = cgroupns_owner,
	.get_parent = nullptr,
};

void get_cgroup_ns(struct cgroup_namespace *ns)
{
	if (ns)
		refcount_inc(&ns->count);
}

void put_cgroup_ns(struct cgroup_namespace *ns)
{
	if (ns && refcount_dec_and_test(&ns->count))
		free_cgroup_ns(ns);
}

void free_cgroup_ns(struct cgroup_namespace *ns)
{
	// The initial namespace holds a reference nobody drops; this only
	// guards against a stray put.
	if (WARN_ON_ONCE(ns == &init_cgroup_ns))
		return;
	put_css_set(ns->root_cset);
	dec_ucount(ns->ucounts, UCOUNT_CGROUP_NAMESPACES);
	put_user_ns(ns->user_ns);
	ns_free_inum(ns->ns.inum);
	kfree(ns);
}

struct cgroup_namespace *current_cgroup_ns(void)
{
	struct nsproxy *nsp = current->nsproxy;
	return nsp && nsp->cgroup_ns ? nsp->cgroup_ns : &init_cgroup_ns;
}

struct cgroup *cgroup_ns_dfl_root(struct cgroup_namespace *ns)
{
	lock_held(&css_set_lock);
	return ns->root_cset->dfl_cgrp;
}

struct cgroup *cgroup_ns_root(struct cgroup_namespace *ns, struct cgroup_root *root)
{
	lock_held(&css_set_lock);
	return cset_cgroup_from_root(ns->root_cset, root);
}

struct cgroup_namespace *copy_cgroup_ns(unsigned long flags, struct user_namespace *user_ns,
					struct cgroup_namespace *old_ns)
{
	BUG_ON(!old_ns);
	if (!(flags & CF_NEW_CGROUP_NS)) {
		get_cgroup_ns(old_ns);
		return old_ns;
	}
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return err_ptr<struct cgroup_namespace>(-EPERM);
	struct ucounts *ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_CGROUP_NAMESPACES);
	if (!ucounts)
		return err_ptr<struct cgroup_namespace>(-ENOSPC);
	struct css_set *cset;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		cset = current->cgroups;
		cset->refcount++;
	}
	auto *ns = static_cast<struct cgroup_namespace *>(kzalloc(sizeof(struct cgroup_namespace), GFP_KERNEL));
	int err = ns ? ns_alloc_inum(&ns->ns.inum) : -ENOMEM;
	if (err) {
		kfree(ns);
		put_css_set(cset);
		dec_ucount(ucounts, UCOUNT_CGROUP_NAMESPACES);
		return err_ptr<struct cgroup_namespace>(err);
	}
	refcount_set(&ns->count, 1);
	ns->ns.ops = &cgroupns_operations;
	ns->user_ns = get_user_ns(user_ns);
	ns->ucounts = ucounts;
	ns->root_cset = cset;
	return ns;
}

} // extern "C"

extern "C" int cgroup_path(struct cgroup *cgrp, char *buf, size_t buflen)
{
	return kernfs_path(cgrp->kn, buf, buflen);
}

extern "C" int cgroup_path_ns(struct cgroup *cgrp, char *buf, size_t buflen, struct cgroup_namespace *ns)
{
	ovrin::mutex_guard guard(cgroup_mutex);
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	return kernfs_path_from_node(cgrp->kn, cgroup_ns_root(ns, cgrp->root)->kn, buf, buflen);
}
