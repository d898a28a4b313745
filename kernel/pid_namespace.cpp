// Pid namespaces: nested numberings of processes, each with its init as
// reaper; when that init's group ends, every other task of the namespace
// is killed and reaped before it finishes.  A namespace is entered for
// children only: clone with a new pid namespace, unshare and setns change
// where the caller's future children are made.  Also the namespace files
// "pid" and "pid_for_children", and a reboot inside a namespace.
#include <ovrin/acct.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/task.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/reboot.h>
#include <uapi/ovrin/wait.h>

namespace {

constinit struct kmem_cache *pid_ns_cachep = nullptr;
// The pid records of each depth below the initial namespace: index
// level - 1, made on first use and kept.
constinit struct kmem_cache *pid_cache[MAX_PID_NS_LEVEL] = {};
constinit DEFINE_MUTEX(pid_caches_mutex);

struct pid_namespace *to_pid_ns(struct ns_common *ns)
{
	return container_of(ns, struct pid_namespace, ns);
}

struct kmem_cache *create_pid_cachep(unsigned int level)
{
	struct kmem_cache **slot = &pid_cache[level - 1];
	struct kmem_cache *cachep = READ_ONCE(*slot);
	if (cachep)
		return cachep;
	ovrin::mutex_guard lock(pid_caches_mutex);
	if (*slot)
		return *slot;
	// The name lives as long as the cache: for ever.
	char *name = kasprintf(GFP_KERNEL, "pid_%u", level + 1);
	if (!name)
		return nullptr;
	size_t len = sizeof(struct pid) + level * sizeof(struct upid);
	cachep = kmem_cache_create(name, unsigned(len), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!cachep) {
		kfree(name);
		return nullptr;
	}
	*slot = cachep;
	return cachep;
}

struct pid_namespace *create_pid_namespace(struct user_namespace *user_ns, struct pid_namespace *parent_pid_ns)
{
	unsigned int level = parent_pid_ns->level + 1;
	if (!in_userns(parent_pid_ns->user_ns, user_ns))
		return static_cast<struct pid_namespace *>(ERR_PTR(-EINVAL));
	if (level > MAX_PID_NS_LEVEL)
		return static_cast<struct pid_namespace *>(ERR_PTR(-ENOSPC));
	struct ucounts *ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_PID_NAMESPACES);
	if (!ucounts)
		return static_cast<struct pid_namespace *>(ERR_PTR(-ENOSPC));
	int err = -ENOMEM;
	auto *ns = static_cast<struct pid_namespace *>(kmem_cache_zalloc(pid_ns_cachep, GFP_KERNEL));
	if (!ns)
		goto out_dec;
	idr_init(&ns->idr);
	ns->pid_cachep = create_pid_cachep(level);
	if (!ns->pid_cachep)
		goto out_free_idr;
	err = ns_alloc_inum(&ns->ns.inum);
	if (err)
		goto out_free_idr;
	ns->ns.ops = &pidns_operations;
	refcount_set(&ns->count, 1);
	ns->level = level;
	ns->parent = get_pid_ns(parent_pid_ns);
	ns->user_ns = get_user_ns(user_ns);
	ns->ucounts = ucounts;
	ns->pid_allocated = PID_NS_ACCEPTING;
	return ns;

out_free_idr:
	idr_destroy(&ns->idr);
	kmem_cache_free(pid_ns_cachep, ns);
out_dec:
	dec_ucount(ucounts, UCOUNT_PID_NAMESPACES);
	return static_cast<struct pid_namespace *>(ERR_PTR(err));
}

void delayed_free_pidns(struct rcu_head *p)
{
	struct pid_namespace *ns = container_of(p, struct pid_namespace, rcu);
	dec_ucount(ns->ucounts, UCOUNT_PID_NAMESPACES);
	put_user_ns(ns->user_ns);
	kmem_cache_free(pid_ns_cachep, ns);
}

void destroy_pid_namespace(struct pid_namespace *ns)
{
	ns_free_inum(ns->ns.inum);
	idr_destroy(&ns->idr);
	call_rcu(&ns->rcu, delayed_free_pidns);
}

struct ns_common *pidns_get(struct task_struct *task)
{
	struct pid_namespace *ns = task_active_pid_ns(task);
	return ns ? &get_pid_ns(ns)->ns : nullptr;
}

// Not before the namespace has its init: until then nothing could be
// entered that has a process.
struct ns_common *pidns_for_children_get(struct task_struct *task)
{
	struct pid_namespace *ns = nullptr;
	{
		ovrin::spin_lock_guard lock(task->alloc_lock);
		if (task->nsproxy) {
			ns = task->nsproxy->pid_ns_for_children;
			get_pid_ns(ns);
		}
	}
	if (ns && !READ_ONCE(ns->child_reaper)) {
		put_pid_ns(ns);
		return nullptr;
	}
	return ns ? &ns->ns : nullptr;
}

void pidns_put(struct ns_common *ns)
{
	put_pid_ns(to_pid_ns(ns));
}

int pidns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *new_ns = to_pid_ns(ns);
	const struct cred *cred = nsset->cred ? nsset->cred : current_cred();
	if (!ns_capable(new_ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(cred->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	// Only the caller's own namespace or one below it: a task never
	// leaves its namespace for an ancestor.
	if (new_ns->level < active->level)
		return -EINVAL;
	struct pid_namespace *ancestor = new_ns;
	while (ancestor->level > active->level)
		ancestor = ancestor->parent;
	if (ancestor != active)
		return -EINVAL;
	put_pid_ns(nsset->nsproxy->pid_ns_for_children);
	nsset->nsproxy->pid_ns_for_children = get_pid_ns(new_ns);
	return 0;
}

struct ns_common *pidns_get_parent(struct ns_common *ns)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *pid_ns, *p;
	pid_ns = p = to_pid_ns(ns)->parent;
	for (;;) {
		if (!p)
			return static_cast<struct ns_common *>(ERR_PTR(-EPERM));
		if (p == active)
			break;
		p = p->parent;
	}
	return &get_pid_ns(pid_ns)->ns;
}

struct user_namespace *pidns_owner(struct ns_common *ns)
{
	return to_pid_ns(ns)->user_ns;
}

int __init pid_namespaces_init(void)
{
	pid_ns_cachep = kmem_cache_create("pid_namespace", sizeof(struct pid_namespace), 4, SLAB_PANIC, nullptr);
	return 0;
}

} // namespace

device_initcall(pid_namespaces_init);

extern "C" {

constinit const struct proc_ns_operations pidns_operations = {
	.name = "pid",
	.real_ns_name = nullptr,
	.type = int(CF_NEW_PID_NS),
	.get = pidns_get,
	.put = pidns_put,
	.install = pidns_install,
	.owner = pidns_owner,
	.get_parent = pidns_get_parent,
};

constinit const struct proc_ns_operations pidns_for_children_operations = {
	.name = "pid_for_children",
	.real_ns_name = "pid",
	.type = int(CF_NEW_PID_NS),
	.get = pidns_for_children_get,
	.put = pidns_put,
	.install = pidns_install,
	.owner = pidns_owner,
	.get_parent = pidns_get_parent,
};

struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns, struct pid_namespace *old_ns)
{
	if (!(flags & CF_NEW_PID_NS))
		return get_pid_ns(old_ns);
	// Children of a caller that is itself outside old_ns cannot be
	// numbered below it.
	if (task_active_pid_ns(current) != old_ns)
		return static_cast<struct pid_namespace *>(ERR_PTR(-EINVAL));
	if (!pid_ns_cachep)
		return static_cast<struct pid_namespace *>(ERR_PTR(-ENOMEM));
	return create_pid_namespace(user_ns, old_ns);
}

void put_pid_ns(struct pid_namespace *ns)
{
	// Each last reference frees the namespace and drops its parent.
	while (ns && ns != &init_pid_ns) {
		struct pid_namespace *parent = ns->parent;
		if (!refcount_dec_and_test(&ns->count))
			break;
		destroy_pid_namespace(ns);
		ns = parent;
	}
}

void zap_pid_ns_processes(struct pid_namespace *pid_ns)
{
	struct task_struct *me = current;
	unsigned int init_pids = thread_group_leader(me) ? 1 : 2;

	// No task enters any more.
	disable_pid_allocation(pid_ns);

	// Children that exit from now on are reaped at once.
	{
		ovrin::spin_lock_irqsave_guard lock(me->sighand->siglock);
		me->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_IGN;
	}

	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		int nr = 2;
		struct pid *pid;
		while ((pid = static_cast<struct pid *>(idr_get_next(&pid_ns->idr, &nr)))) {
			struct task_struct *task = pid_task(pid, PIDTYPE_PID);
			if (task && !sigismember(&task->pending.signal, SIGKILL))
				group_send_sig_info(SIGKILL, SIG_INFO_KERNEL, task, PIDTYPE_MAX);
			nr++;
		}
	}

	// The zombies that were there before, and the children traced from
	// outside once their tracers let them go.
	long rc;
	do {
		clear_thread_flag(TIF_SIGPENDING);
		clear_thread_flag(TIF_NOTIFY_SIGNAL);
		rc = kernel_wait4(-1, user_ptr<int>(), __WALL, nullptr);
	} while (rc != -ECHILD);

	// Tasks of the namespace that are other namespaces' children: their
	// release wakes us (free_pid).
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (READ_ONCE(pid_ns->pid_allocated) == init_pids)
			break;
		exit_tasks_rcu_stop();
		schedule();
		exit_tasks_rcu_start();
	}
	__set_current_state(TASK_RUNNING);

	if (pid_ns->reboot)
		me->signal->group_exit_code = pid_ns->reboot;
	acct_exit_ns(pid_ns);
}

int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd)
{
	if (pid_ns == &init_pid_ns)
		return 0;
	switch (unsigned(cmd)) {
	case REBOOT_CMD_RESTART2:
	case REBOOT_CMD_RESTART:
		pid_ns->reboot = SIGHUP;
		break;
	case REBOOT_CMD_POWER_OFF:
	case REBOOT_CMD_HALT:
		pid_ns->reboot = SIGINT;
		break;
	default:
		return -EINVAL;
	}
	send_sig(SIGKILL, pid_ns->child_reaper, 1);
	do_exit(0);
}

} // extern "C"
