// The life of IPC namespaces: made with the new-IPC-namespace clone flag
// (each with its own mqueue instance and empty System V tables), counted
// by the namespace sets, open /proc/sysvipc files, segment attachments,
// mqueue mount requests and namespace files that hold them, and freed by a
// work item once the count reaches 0, since freeing unmounts and sleeps.
// The initial namespace is static and never freed.
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/llist.h>
#include <ovrin/mqueue.h>
#include <ovrin/nsproxy.h>
#include <ovrin/proc_fs.h>
#include <ovrin/proc_ns.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/start_kernel.h>
#include <ovrin/task.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>
#include <ovrin/workqueue.h>

namespace {

template <typename T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

void free_ipc(struct work_struct *);

constinit struct llist_head free_ipc_list = {};
constinit DECLARE_WORK(free_ipc_work, free_ipc);

void dec_ipc_namespaces(struct ucounts *ucounts)
{
	dec_ucount(ucounts, UCOUNT_IPC_NAMESPACES);
}

struct ipc_namespace *create_ipc_ns(struct user_namespace *user_ns, struct ipc_namespace *)
{
	struct ucounts *ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_IPC_NAMESPACES);
	if (!ucounts)
		return err_ptr<struct ipc_namespace>(-ENOSPC);
	auto *ns = static_cast<struct ipc_namespace *>(kzalloc(sizeof(struct ipc_namespace), GFP_KERNEL));
	if (!ns) {
		dec_ipc_namespaces(ucounts);
		return err_ptr<struct ipc_namespace>(-ENOMEM);
	}
	int err = proc_alloc_inum(&ns->ns.inum);
	if (err) {
		kfree(ns);
		dec_ipc_namespaces(ucounts);
		return err_ptr<struct ipc_namespace>(err);
	}
	ns->ns.ops = &ipcns_operations;
	refcount_set(&ns->count, 1);
	ns->user_ns = get_user_ns(user_ns);
	ns->ucounts = ucounts;
	err = mq_init_ns(ns);
	if (err) {
		put_user_ns(ns->user_ns);
		proc_free_inum(ns->ns.inum);
		kfree(ns);
		dec_ipc_namespaces(ucounts);
		return err_ptr<struct ipc_namespace>(err);
	}
	sem_init_ns(ns);
	msg_init_ns(ns);
	shm_init_ns(ns);
	return ns;
}

void free_ipc_ns(struct ipc_namespace *ns)
{
	// The instance goes first: its queues were the last to reach the
	// namespace through the superblock, which no longer leads here.
	mq_put_mnt(ns);
	sem_exit_ns(ns);
	msg_exit_ns(ns);
	shm_exit_ns(ns);
	dec_ipc_namespaces(ns->ucounts);
	put_user_ns(ns->user_ns);
	proc_free_inum(ns->ns.inum);
	kfree(ns);
}

void free_ipc(struct work_struct *)
{
	struct llist_node *node = llist_del_all(&free_ipc_list);
	while (node) {
		struct ipc_namespace *ns = container_of(node, struct ipc_namespace, mnt_llist);
		node = node->next;
		free_ipc_ns(ns);
	}
}

struct ipc_namespace *to_ipc_ns(struct ns_common *ns)
{
	return container_of(ns, struct ipc_namespace, ns);
}

struct ns_common *ipcns_get(struct task_struct *task)
{
	struct ipc_namespace *ns = nullptr;
	ovrin::spin_lock_guard lock(task->alloc_lock);
	if (task->nsproxy)
		ns = get_ipc_ns(task->nsproxy->ipc_ns);
	return ns ? &ns->ns : nullptr;
}

void ipcns_put(struct ns_common *ns)
{
	put_ipc_ns(to_ipc_ns(ns));
}

// Entering needs CAP_SYS_ADMIN over the namespace and in the user
// namespace of the credentials the set carries.
int ipcns_install(struct nsset *nsset, struct ns_common *new_ns)
{
	struct ipc_namespace *ns = to_ipc_ns(new_ns);
	const struct cred *cred = nsset->cred ? nsset->cred : current_cred();
	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN) ||
	    security_capable(cred, cred->user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE) != 0)
		return -EPERM;
	put_ipc_ns(nsset->nsproxy->ipc_ns);
	nsset->nsproxy->ipc_ns = get_ipc_ns(ns);
	return 0;
}

struct user_namespace *ipcns_owner(struct ns_common *ns)
{
	return to_ipc_ns(ns)->user_ns;
}

} // namespace

extern "C" {

constinit const struct proc_ns_operations ipcns_operations = {
	.name = "ipc",
	.real_ns_name = nullptr,
	.type = int(CF_NEW_IPC_NS),
	.get = ipcns_get,
	.put = ipcns_put,
	.install = ipcns_install,
	.owner = ipcns_owner,
	.get_parent = nullptr,
};

struct ipc_namespace *copy_ipcs(unsigned long flags, struct user_namespace *user_ns, struct ipc_namespace *ns)
{
	if (!(flags & CF_NEW_IPC_NS))
		return get_ipc_ns(ns);
	return create_ipc_ns(user_ns, ns);
}

void put_ipc_ns(struct ipc_namespace *ns)
{
	if (!ns)
		return;
	if (refcount_dec_and_lock(&ns->count, &mq_lock)) {
		// A still-mounted instance no longer reaches the namespace.
		mq_clear_sbinfo(ns);
		spin_unlock(&mq_lock);
		if (llist_add(&ns->mnt_llist, &free_ipc_list))
			queue_work_on(WORK_CPU_UNBOUND, system_wq, &free_ipc_work);
	}
}

} // extern "C"
