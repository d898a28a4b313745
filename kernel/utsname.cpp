// UTS namespaces: the six strings uname reports, one copy per namespace.
// A new namespace starts as a copy of its creator's and belongs to the
// user namespace it was made in; the initial one is never freed.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>
#include <ovrin/utsname.h>

namespace {

constinit struct kmem_cache *uts_ns_cache;

struct uts_namespace *to_uts_ns(struct ns_common *ns)
{
	return container_of(ns, struct uts_namespace, ns);
}

struct ns_common *utsns_get(struct task_struct *task)
{
	struct uts_namespace *ns = nullptr;
	ovrin::spin_lock_guard lock(task->alloc_lock);
	if (task->nsproxy) {
		ns = task->nsproxy->uts_ns;
		get_uts_ns(ns);
	}
	return ns ? &ns->ns : nullptr;
}

void utsns_put(struct ns_common *ns)
{
	put_uts_ns(to_uts_ns(ns));
}

// Entering a UTS namespace needs CAP_SYS_ADMIN over it and in the user
// namespace the caller ends up in.
int utsns_install(struct nsset *nsset, struct ns_common *new_ns)
{
	struct uts_namespace *ns = to_uts_ns(new_ns);
	const struct cred *cred = nsset->cred ? nsset->cred : current_cred();
	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN) ||
	    security_capable(cred, cred->user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE) != 0)
		return -EPERM;
	get_uts_ns(ns);
	put_uts_ns(nsset->nsproxy->uts_ns);
	nsset->nsproxy->uts_ns = ns;
	return 0;
}

struct user_namespace *utsns_owner(struct ns_common *ns)
{
	return to_uts_ns(ns)->user_ns;
}

} // namespace

extern "C" {

constinit const struct proc_ns_operations utsns_operations = {
	.name = "uts",
	.real_ns_name = nullptr,
	.type = int(CF_NEW_UTS_NS),
	.get = utsns_get,
	.put = utsns_put,
	.install = utsns_install,
	.owner = utsns_owner,
	.get_parent = nullptr,
};

constinit struct uts_namespace init_uts_ns = {
	.kref = {REFCOUNT_INIT(2)},
	.name =
		{
			.sysname = "Ovrin",
			.nodename = "(none)",
			.release = "5.10.0-0.tvn8.35-marvell",
			.version = "#1 Talvor 5.10.237-1~tvn8u1 (2025-05-26)",
			.machine = "arm",
			.domainname = "(none)",
		},
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.ns = {nullptr, &utsns_operations, PROC_UTS_INIT_INO},
};

constinit DECLARE_RWSEM(uts_sem);

} // extern "C"

extern "C" void __init uts_ns_init(void)
{
	uts_ns_cache =
		kmem_cache_create_usercopy("uts_namespace", sizeof(struct uts_namespace), 0, SLAB_PANIC,
					   offsetof(struct uts_namespace, name), sizeof(struct new_utsname), nullptr);
}

extern "C" struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
					      struct uts_namespace *old)
{
	get_uts_ns(old);
	if (!(flags & CF_NEW_UTS_NS))
		return old;
	struct ucounts *ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_UTS_NAMESPACES);
	struct uts_namespace *ns = nullptr;
	if (ucounts)
		ns = static_cast<struct uts_namespace *>(uts_ns_cache ? kmem_cache_zalloc(uts_ns_cache, GFP_KERNEL)
								      : kzalloc(sizeof *ns, GFP_KERNEL));
	struct uts_namespace *result;
	if (!ucounts) {
		result = static_cast<struct uts_namespace *>(ERR_PTR(-ENOSPC));
	} else if (!ns) {
		dec_ucount(ucounts, UCOUNT_UTS_NAMESPACES);
		result = static_cast<struct uts_namespace *>(ERR_PTR(-ENOMEM));
	} else if (int err = ns_alloc_inum(&ns->ns.inum); err) {
		kfree(ns);
		dec_ucount(ucounts, UCOUNT_UTS_NAMESPACES);
		result = static_cast<struct uts_namespace *>(ERR_PTR(err));
	} else {
		kref_init(&ns->kref);
		ns->ucounts = ucounts;
		ns->ns.ops = &utsns_operations;
		{
			ovrin::read_guard lock(uts_sem);
			memcpy(&ns->name, &old->name, sizeof ns->name);
		}
		ns->user_ns = get_user_ns(user_ns);
		result = ns;
	}
	put_uts_ns(old);
	return result;
}

extern "C" void free_uts_ns(struct kref *kref)
{
	struct uts_namespace *ns = container_of(kref, struct uts_namespace, kref);
	// The initial namespace is static and outlives every reference.
	if (ns == &init_uts_ns)
		return;
	dec_ucount(ns->ucounts, UCOUNT_UTS_NAMESPACES);
	put_user_ns(ns->user_ns);
	ns_free_inum(ns->ns.inum);
	kfree(ns);
}

extern "C" struct new_utsname *utsname(void)
{
	struct nsproxy *nsp = current->nsproxy;
	return nsp ? &nsp->uts_ns->name : &init_uts_ns.name;
}
