// Process identifiers: numbers handed out cyclically per namespace (never
// below 300 again once the allocator wrapped), the counted pid objects
// that carry them, the per-type lists that hang tasks off a pid, the
// look-ups from number to pid to task, and the pidfd calls.
#include <ovrin/anon_inodes.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/pid.h>
#include <ovrin/poll.h>
#include <uapi/ovrin/epoll.h>
#include <ovrin/nsproxy.h>
#include <ovrin/proc_fs.h>
#include <ovrin/proc_ns.h>
#include <ovrin/ptrace.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched_mm.h>
#include <ovrin/seq_file.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/start_kernel.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>

#include "pid_internal.h"

extern "C" {

int pid_max = PID_MAX_DEFAULT;
int pid_max_min = RESERVED_PIDS + 1;
int pid_max_max = PID_MAX_DEFAULT;

constinit struct pid_namespace init_pid_ns = {
	.idr = IDR_INIT(init_pid_ns.idr),
	.pid_allocated = PID_NS_ACCEPTING,
	.child_reaper = &init_task,
	.level = 0,
	.user_ns = &init_user_ns,
	.count = REFCOUNT_INIT(2),
	.ns = {nullptr, &pidns_operations, PROC_PID_INIT_INO},
};

// The idle tasks' pid: number 0, never freed; the boot task hangs off it
// in every type.
constinit struct pid init_struct_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.tasks = {{&init_task.pid_links[PIDTYPE_PID]},
		  {&init_task.pid_links[PIDTYPE_TGID]},
		  {&init_task.pid_links[PIDTYPE_PGID]},
		  {&init_task.pid_links[PIDTYPE_SID]}},
	.wait_pidfd = __WAIT_QUEUE_HEAD_INITIALIZER(init_struct_pid.wait_pidfd),
	.numbers = {{.nr = 0, .ns = &init_pid_ns}},
};
}

namespace {

DEFINE_SPINLOCK(pidmap_lock);

void delayed_put_pid(struct callback_head *rhp)
{
	put_pid(container_of(rhp, struct pid, rcu));
}

struct pid **task_pid_ptr(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? &task->thread_pid : &task->signal->pids[type];
}

void free_pid_number(struct pid_namespace *ns, int nr)
{
	idr_remove(&ns->idr, static_cast<unsigned long>(nr));
}

} // namespace

extern "C" void put_pid(struct pid *pid)
{
	if (!pid)
		return;
	struct pid_namespace *ns = pid->numbers[pid->level].ns;
	if (refcount_dec_and_test(&pid->count)) {
		kmem_cache_free(ns->pid_cachep, pid);
		put_pid_ns(ns);
	}
}

extern "C" void free_pid(struct pid *pid)
{
	{
		ovrin::spin_lock_irqsave_guard lock(pidmap_lock);
		for (unsigned int i = 0; i <= pid->level; i++) {
			struct upid *upid = pid->numbers + i;
			struct pid_namespace *ns = upid->ns;
			switch (--ns->pid_allocated) {
			case 2:
			case 1:
				// The reaper may wait for the last pids of its namespace.
				if (ns->child_reaper)
					wake_up_process(ns->child_reaper);
				break;
			case PID_NS_ACCEPTING:
				// The namespace's first process never came to be, so
				// it takes no more.  The initial one stays open: its
				// reaper is process 1 (or, in a test image, the boot
				// task, whose threads may all have ended).
				if (ns == &init_pid_ns)
					break;
				WARN_ON(ns->child_reaper);
				ns->pid_allocated = 0;
				break;
			}
			free_pid_number(ns, upid->nr);
		}
	}
	call_rcu(&pid->rcu, delayed_put_pid);
}

extern "C" struct pid *alloc_pid(struct pid_namespace *ns, const int *set_tid, size_t set_tid_size)
{
	if (set_tid_size > ns->level + 1)
		return static_cast<struct pid *>(ERR_PTR(-EINVAL));

	auto *pid = static_cast<struct pid *>(kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL));
	if (!pid)
		return static_cast<struct pid *>(ERR_PTR(-ENOMEM));
	pid->level = ns->level;

	int retval = 0;
	struct pid_namespace *tmp = ns;
	int i;
	for (i = static_cast<int>(ns->level); i >= 0; i--) {
		int tid = 0;
		if (set_tid_size) {
			tid = set_tid[ns->level - unsigned(i)];
			retval = -EINVAL;
			if (tid < 1 || tid >= pid_max)
				goto out_free;
			if (tid != 1 && !tmp->child_reaper)
				goto out_free;
			retval = -EPERM;
			if (!capable(CAP_CHECKPOINT_RESTORE) && !capable(CAP_SYS_ADMIN))
				goto out_free;
			set_tid_size--;
		}

		int nr;
		{
			ovrin::spin_lock_irqsave_guard lock(pidmap_lock);
			if (tid) {
				nr = idr_alloc(&tmp->idr, nullptr, tid, tid + 1, GFP_ATOMIC);
				if (nr == -ENOSPC)
					nr = -EEXIST;
			} else {
				int pid_min = 1;
				if (idr_get_cursor(&tmp->idr) > RESERVED_PIDS)
					pid_min = RESERVED_PIDS;
				nr = idr_alloc_cyclic(&tmp->idr, nullptr, pid_min, pid_max, GFP_ATOMIC);
			}
		}
		if (nr < 0) {
			retval = nr == -ENOSPC ? -EAGAIN : nr;
			goto out_free;
		}
		pid->numbers[i].nr = nr;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}

	get_pid_ns(ns);
	refcount_set(&pid->count, 1);
	for (auto &head : pid->tasks)
		INIT_HLIST_HEAD(&head);
	init_waitqueue_head(&pid->wait_pidfd);
	INIT_HLIST_HEAD(&pid->inodes);

	{
		ovrin::spin_lock_irqsave_guard lock(pidmap_lock);
		if (!(ns->pid_allocated & PID_NS_ACCEPTING)) {
			put_pid_ns(ns);
			retval = -ENOMEM;
			goto out_unlock;
		}
		for (struct upid *upid = pid->numbers + ns->level; upid >= pid->numbers; --upid) {
			idr_replace(&upid->ns->idr, pid, static_cast<unsigned long>(upid->nr));
			upid->ns->pid_allocated++;
		}
		return pid;
	}

out_unlock:
	i = -1;
out_free : {
	ovrin::spin_lock_irqsave_guard lock(pidmap_lock);
	while (++i <= static_cast<int>(ns->level)) {
		struct upid *upid = pid->numbers + i;
		free_pid_number(upid->ns, upid->nr);
	}
	if (ns->pid_allocated == PID_NS_ACCEPTING)
		idr_set_cursor(&ns->idr, 0);
}
	kmem_cache_free(ns->pid_cachep, pid);
	return static_cast<struct pid *>(ERR_PTR(retval));
}

extern "C" void disable_pid_allocation(struct pid_namespace *ns)
{
	ovrin::spin_lock_irqsave_guard lock(pidmap_lock);
	ns->pid_allocated &= ~PID_NS_ACCEPTING;
}

extern "C" struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	if (nr < 0)
		return nullptr;
	return static_cast<struct pid *>(idr_find(&ns->idr, static_cast<unsigned long>(nr)));
}

extern "C" struct pid_namespace *task_active_pid_ns(struct task_struct *task)
{
	return pid_active_ns_of(task);
}

extern "C" struct pid *find_vpid(int nr)
{
	struct pid_namespace *ns = task_active_pid_ns(current);
	return find_pid_ns(nr, ns ? ns : &init_pid_ns);
}

extern "C" struct pid *find_get_pid(int nr)
{
	return get_pid(find_vpid(nr));
}

extern "C" struct pid *find_ge_pid(int nr, struct pid_namespace *ns)
{
	return static_cast<struct pid *>(idr_get_next(&ns->idr, &nr));
}

extern "C" void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = *task_pid_ptr(task, type);
	hlist_add_head(&task->pid_links[type], &pid->tasks[type]);
}

namespace {

bool pid_has_task(struct pid *pid, enum pid_type type)
{
	return !hlist_empty(&pid->tasks[type]);
}

void __change_pid(struct task_struct *task, enum pid_type type, struct pid *nw)
{
	struct pid **pid_ptr = task_pid_ptr(task, type);
	struct pid *pid = *pid_ptr;
	hlist_del(&task->pid_links[type]);
	*pid_ptr = nw;
	for (int tmp = PIDTYPE_MAX; --tmp >= 0;)
		if (pid_has_task(pid, static_cast<enum pid_type>(tmp)))
			return;
	free_pid(pid);
}

} // namespace

extern "C" void detach_pid(struct task_struct *task, enum pid_type type)
{
	__change_pid(task, type, nullptr);
}

extern "C" void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	__change_pid(task, type, pid);
	attach_pid(task, type);
}

extern "C" void exchange_tids(struct task_struct *left, struct task_struct *right)
{
	struct hlist_head *head1 = &left->thread_pid->tasks[PIDTYPE_PID];
	struct hlist_head *head2 = &right->thread_pid->tasks[PIDTYPE_PID];
	// Each list holds exactly its task.
	struct hlist_node *n1 = head1->first, *n2 = head2->first;
	head1->first = n2;
	n2->pprev = &head1->first;
	head2->first = n1;
	n1->pprev = &head2->first;
	struct pid *tmp = left->thread_pid;
	left->thread_pid = right->thread_pid;
	right->thread_pid = tmp;
	left->pid = pid_nr(left->thread_pid);
	right->pid = pid_nr(right->thread_pid);
}

extern "C" void transfer_pid(struct task_struct *old, struct task_struct *nw, enum pid_type type)
{
	if (type == PIDTYPE_PID)
		nw->thread_pid = old->thread_pid;
	struct hlist_node *o = &old->pid_links[type], *n = &nw->pid_links[type];
	n->next = o->next;
	n->pprev = o->pprev;
	*n->pprev = n;
	if (n->next)
		n->next->pprev = &n->next;
	o->next = nullptr;
	o->pprev = nullptr;
}

extern "C" struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	if (!pid || !pid->tasks[type].first)
		return nullptr;
	auto *links = reinterpret_cast<struct hlist_node(*)[PIDTYPE_MAX]>(pid->tasks[type].first - type);
	return container_of(links, struct task_struct, pid_links);
}

extern "C" struct task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	struct task_struct *t = pid_task(pid, type);
	return t ? get_task_struct(t) : nullptr;
}

extern "C" struct task_struct *find_task_by_pid_ns(int nr, struct pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

extern "C" struct task_struct *find_task_by_vpid(int nr)
{
	return pid_task(find_vpid(nr), PIDTYPE_PID);
}

extern "C" struct task_struct *find_get_task_by_vpid(int nr)
{
	struct task_struct *t = find_task_by_vpid(nr);
	return t ? get_task_struct(t) : nullptr;
}

extern "C" struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	if (type != PIDTYPE_PID && !task->signal)
		return nullptr;
	return get_pid(*task_pid_ptr(task, type));
}

extern "C" pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	return pid_nr_in(pid, ns);
}

extern "C" pid_t pid_vnr(struct pid *pid)
{
	struct pid_namespace *ns = task_active_pid_ns(current);
	return pid_nr_ns(pid, ns ? ns : &init_pid_ns);
}

extern "C" pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	// No namespace: the caller's.
	return task_pid_nr_in(task, type, ns ? ns : pid_ns_of_caller(current));
}

extern "C" int task_pid_nr(struct task_struct *task)
{
	return task->pid;
}

extern "C" void __init pid_idr_init(void)
{
	// One possible CPU: the defaults stand.
	if (pid_max < 1024)
		pid_max = 1024;
	if (pid_max > pid_max_max)
		pid_max = pid_max_max;
	if (pid_max_min < 8)
		pid_max_min = 8;
	pr_info("pid_max: default: %u minimum: %u\n", pid_max, pid_max_min);
	idr_init(&init_pid_ns.idr);
	init_pid_ns.pid_cachep =
		kmem_cache_create("pid", sizeof(struct pid), 4, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}

// ---- pidfds ----

namespace {

struct pid *pidfd_file_pid(const struct file *file)
{
	return static_cast<struct pid *>(file->private_data);
}

// Readable once the whole thread group has exited, reaped or not.
__poll_t pidfd_poll(struct file *file, struct poll_table_struct *pts)
{
	struct pid *pid = pidfd_file_pid(file);
	poll_wait(file, &pid->wait_pidfd, pts);
	return thread_group_exited(pid) ? EPOLLIN | EPOLLRDNORM : 0;
}

int pidfd_release(struct inode *, struct file *file)
{
	struct pid *pid = pidfd_file_pid(file);
	file->private_data = nullptr;
	put_pid(pid);
	return 0;
}

// The pid as the /proc mount showing the record numbers it: -1 once no
// task uses it, 0 when that namespace does not see it; with the numbers
// of the deeper namespaces after it.
__cold void pidfd_show_fdinfo(struct seq_file *m, struct file *file)
{
	struct pid *pid = pidfd_file_pid(file);
	struct pid_namespace *ns = proc_mount_pid_ns(file_inode(m->file)->i_sb);
	pid_t nr = pid_has_task(pid, PIDTYPE_PID) ? pid_nr_ns(pid, ns) : -1;
	seq_put_decimal_ll(m, "Pid:\t", nr);
	seq_put_decimal_ll(m, "\nNSpid:\t", nr);
	if (nr > 0)
		for (unsigned int i = ns->level + 1; i <= pid->level; i++)
			seq_put_decimal_ll(m, "\t", pid->numbers[i].nr);
	seq_putc(m, '\n');
}

} // namespace

extern "C" {

constinit const struct file_operations pidfd_fops = {
	.poll = pidfd_poll,
	.release = pidfd_release,
	.show_fdinfo = pidfd_show_fdinfo,
};

struct pid *pidfd_pid(const struct file *file)
{
	if (file->f_op != &pidfd_fops)
		return static_cast<struct pid *>(ERR_PTR(-EBADF));
	return pidfd_file_pid(file);
}

struct pid *pidfd_get_pid(unsigned int fd, unsigned int *flags)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return static_cast<struct pid *>(ERR_PTR(-EBADF));
	struct pid *pid = pidfd_pid(f.file);
	if (!IS_ERR(pid)) {
		get_pid(pid);
		*flags = f.file->f_flags;
	}
	fdput(f);
	return pid;
}

} // extern "C"

extern "C" int pidfd_create(struct pid *pid, unsigned int flags)
{
	if (!pid || !pid_has_task(pid, PIDTYPE_TGID))
		return -EINVAL;
	if (flags & ~(O_NONBLOCK | O_RDWR | O_CLOEXEC))
		return -EINVAL;
	get_pid(pid);
	int fd = anon_inode_getfd("[pidfd]", &pidfd_fops, pid, static_cast<int>(flags | O_RDWR | O_CLOEXEC));
	if (fd < 0)
		put_pid(pid);
	return fd;
}

extern "C" long sys_pidfd_open(pid_t upid, unsigned int flags)
{
	if (flags & ~O_NONBLOCK)
		return -EINVAL;
	if (upid <= 0)
		return -EINVAL;
	struct pid *p = find_get_pid(upid);
	if (!p)
		return -ESRCH;
	int fd = pidfd_create(p, flags);
	put_pid(p);
	return fd;
}

namespace {

// A new reference to the file at descriptor fd of task, or an error:
// taken under the task's exec-update lock, so that the right to take it
// is judged against the program that holds it.
struct file *pidfd_fget(struct task_struct *task, int fd)
{
	int ret = down_read_killable(&task->signal->exec_update_lock);
	if (ret)
		return static_cast<struct file *>(ERR_PTR(ret));
	struct file *file;
	if (ptrace_may_access(task, PTRACE_MODE_ATTACH_REALCREDS))
		file = fd < 0 ? nullptr : fget_task(task, unsigned(fd));
	else
		file = static_cast<struct file *>(ERR_PTR(-EPERM));
	up_read(&task->signal->exec_update_lock);
	return file ? file : static_cast<struct file *>(ERR_PTR(-EBADF));
}

} // namespace

extern "C" __cold long sys_pidfd_getfd(int pidfd, int fd, unsigned int flags)
{
	if (flags)
		return -EINVAL;
	struct fd f = fdget(unsigned(pidfd));
	if (!f.file)
		return -EBADF;
	struct pid *pid = pidfd_pid(f.file);
	long ret;
	if (IS_ERR(pid)) {
		ret = PTR_ERR(pid);
	} else {
		struct task_struct *task = get_pid_task(pid, PIDTYPE_PID);
		if (!task) {
			ret = -ESRCH;
		} else {
			struct file *file = pidfd_fget(task, fd);
			put_task_struct(task);
			if (IS_ERR(file)) {
				ret = PTR_ERR(file);
			} else {
				ret = __receive_fd(-1, file, user_ptr<int>(), O_CLOEXEC);
				fput(file);
			}
		}
	}
	fdput(f);
	return ret;
}
