// User-mode helpers: the kernel runs a user program on its own behalf.
// The caller's request goes to a worker of the unbound workqueue, which
// forks a thread that drops to fresh kernel credentials (masked by the
// helpers' capability sets) and executes the program.  The record belongs
// to whichever side lets go of it last: the caller and the helper side
// each take the caller's completion with an exchange, and the one that
// finds it gone frees the record.
#include <ovrin/completion.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/freezer.h>
#include <ovrin/fs_struct.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>
#include <ovrin/umh.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/wait.h>

namespace {

constexpr long RUNNING_HELPERS_TIMEOUT = 5 * HZ;
// The clone word of a helper nobody waits for: the worker's parent is its
// parent, SIGCHLD its exit signal.
constexpr unsigned long CLONE_PARENT_SIGCHLD = 0x8000 | SIGCHLD;

constinit DECLARE_RWSEM(umhelper_sem);
constinit enum umh_disable_depth usermodehelper_disabled = UMH_ENABLED;
constinit DECLARE_WAIT_QUEUE_HEAD(usermodehelper_disabled_waitq);
constinit atomic_t running_helpers = ATOMIC_INIT(0);
constinit DECLARE_WAIT_QUEUE_HEAD(running_helpers_waitq);

void helper_lock(void)
{
	atomic_inc(&running_helpers);
}

void helper_unlock(void)
{
	if (atomic_dec_and_test(&running_helpers))
		wake_up(&running_helpers_waitq);
}

void call_usermodehelper_freeinfo(struct subprocess_info *info)
{
	if (info->cleanup)
		info->cleanup(info);
	kfree(info);
}

void umh_complete(struct subprocess_info *sub_info)
{
	struct completion *comp = xchg(&sub_info->complete, nullptr);
	// The waiter reads the result and frees the record; nobody waits:
	// the record is ours to free.
	if (comp)
		complete(comp);
	else
		call_usermodehelper_freeinfo(sub_info);
}

// The first code of the helper thread.
int call_usermodehelper_exec_async(void *data)
{
	auto *sub_info = static_cast<struct subprocess_info *>(data);
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		flush_signal_handlers(current, 1);
	}
	current->fs->umask = 0022;
	set_user_nice(current, 0);

	int retval = -ENOMEM;
	struct cred *nw = prepare_kernel_cred(current);
	if (!nw)
		goto out;
	nw->cap_bset.val &= usermodehelper_bset.val;
	nw->cap_inheritable.val &= usermodehelper_inheritable.val;
	if (sub_info->init) {
		retval = sub_info->init(sub_info, nw);
		if (retval) {
			abort_creds(nw);
			goto out;
		}
	}
	commit_creds(nw);
	retval = kernel_execve(sub_info->path, const_cast<const char *const *>(sub_info->argv),
			       const_cast<const char *const *>(sub_info->envp));
out:
	sub_info->retval = retval;
	// With a wait for the exit, the worker hands back after its wait.
	if (!(sub_info->wait & UMH_WAIT_PROC))
		umh_complete(sub_info);
	if (!retval)
		return 0;
	do_exit(0);
}

// Forks the helper as a child of this worker and waits for its exit.
void call_usermodehelper_exec_sync(struct subprocess_info *sub_info)
{
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		current->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_DFL;
	}
	int pid = kernel_thread(call_usermodehelper_exec_async, sub_info, SIGCHLD);
	if (pid < 0) {
		sub_info->retval = pid;
	} else {
		int ret = -ECHILD;
		kernel_wait(pid, &ret);
		sub_info->retval = ret;
	}
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		current->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_IGN;
	}
	umh_complete(sub_info);
}

void call_usermodehelper_exec_work(struct work_struct *work)
{
	struct subprocess_info *sub_info = container_of(work, struct subprocess_info, work);
	if (sub_info->wait & UMH_WAIT_PROC) {
		call_usermodehelper_exec_sync(sub_info);
	} else {
		// The worker's parent adopts it: the worker never waits.
		int pid = kernel_thread(call_usermodehelper_exec_async, sub_info, CLONE_PARENT_SIGCHLD);
		if (pid < 0) {
			sub_info->retval = pid;
			umh_complete(sub_info);
		}
	}
}

int proc_cap_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && (!capable(CAP_SETPCAP) || !capable(CAP_SYS_MODULE)))
		return -EPERM;
	kernel_cap_t *cap;
	if (table->data == reinterpret_cast<void *>(1))
		cap = &usermodehelper_bset;
	else if (table->data == reinterpret_cast<void *>(2))
		cap = &usermodehelper_inheritable;
	else
		BUG();
	// Shown and parsed as two words, low first.
	unsigned long cap_array[2] = {static_cast<unsigned long>(cap->val), static_cast<unsigned long>(cap->val >> 32)};
	struct ctl_table t = *table;
	t.data = cap_array;
	t.maxlen = sizeof cap_array;
	int err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write) {
		// Writes only ever take capabilities away.
		u64 written = u64(cap_array[0]) | u64(cap_array[1]) << 32;
		ovrin::irq_save_guard irqs;
		cap->val &= written;
	}
	return 0;
}

} // namespace

extern "C" {

constinit kernel_cap_t usermodehelper_bset = {0x000001ffffffffffULL};
constinit kernel_cap_t usermodehelper_inheritable = {0x000001ffffffffffULL};

struct ctl_table usermodehelper_table[] = {
	{.procname = "bset",
	 .data = reinterpret_cast<void *>(1),
	 .maxlen = 2 * sizeof(unsigned long),
	 .mode = 0600,
	 .proc_handler = proc_cap_handler},
	{.procname = "inheritable",
	 .data = reinterpret_cast<void *>(2),
	 .maxlen = 2 * sizeof(unsigned long),
	 .mode = 0600,
	 .proc_handler = proc_cap_handler},
	{},
};

struct subprocess_info *call_usermodehelper_setup(const char *path, char **argv, char **envp, gfp_t gfp_mask,
						  int (*init)(struct subprocess_info *info, struct cred *nw),
						  void (*cleanup)(struct subprocess_info *info), void *data)
{
	auto *sub_info = static_cast<struct subprocess_info *>(kzalloc(sizeof(struct subprocess_info), gfp_mask));
	if (!sub_info)
		return nullptr;
	INIT_WORK(&sub_info->work, call_usermodehelper_exec_work);
	sub_info->path = path;
	sub_info->argv = argv;
	sub_info->envp = envp;
	sub_info->cleanup = cleanup;
	sub_info->init = init;
	sub_info->data = data;
	return sub_info;
}

int call_usermodehelper_exec(struct subprocess_info *sub_info, int wait)
{
	struct completion done;
	init_completion(&done);
	int retval = 0;
	if (!sub_info->path) {
		call_usermodehelper_freeinfo(sub_info);
		return -EINVAL;
	}
	// Counted before the depth is read: a disabler that sees the count at
	// 0 after setting the depth knows no helper can start.
	helper_lock();
	if (usermodehelper_disabled) {
		retval = -EBUSY;
		goto out;
	}
	// Nothing to run: success at once.
	if (!sub_info->path[0])
		goto out;
	sub_info->complete = (wait == UMH_NO_WAIT) ? nullptr : &done;
	sub_info->wait = wait;
	queue_work(system_unbound_wq, &sub_info->work);
	// The record is the helper side's now.
	if (wait == UMH_NO_WAIT)
		goto unlock;
	if (wait & UMH_KILLABLE) {
		retval = wait_for_completion_killable(&done);
		if (!retval)
			goto wait_done;
		// Killed: the helper side frees the record, unless it is
		// completing right now.
		if (xchg(&sub_info->complete, nullptr))
			goto unlock;
	}
	wait_for_completion(&done);
wait_done:
	retval = sub_info->retval;
out:
	call_usermodehelper_freeinfo(sub_info);
unlock:
	helper_unlock();
	return retval;
}

int call_usermodehelper(const char *path, char **argv, char **envp, int wait)
{
	gfp_t gfp_mask = (wait == UMH_NO_WAIT) ? GFP_ATOMIC : GFP_KERNEL;
	struct subprocess_info *info = call_usermodehelper_setup(path, argv, envp, gfp_mask, nullptr, nullptr, nullptr);
	if (!info)
		return -ENOMEM;
	return call_usermodehelper_exec(info, wait);
}

int usermodehelper_read_trylock(void)
{
	DEFINE_WAIT(wait);
	int ret = 0;
	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &wait, TASK_INTERRUPTIBLE);
		if (!usermodehelper_disabled)
			break;
		if (usermodehelper_disabled == UMH_DISABLED)
			ret = -EAGAIN;
		up_read(&umhelper_sem);
		if (ret)
			break;
		schedule();
		try_to_freeze();
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &wait);
	return ret;
}

long usermodehelper_read_lock_wait(long timeout)
{
	DEFINE_WAIT(wait);
	if (timeout < 0)
		return -EINVAL;
	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &wait, TASK_UNINTERRUPTIBLE);
		if (!usermodehelper_disabled)
			break;
		up_read(&umhelper_sem);
		timeout = schedule_timeout(timeout);
		if (!timeout)
			break;
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &wait);
	return timeout;
}

void usermodehelper_read_unlock(void)
{
	up_read(&umhelper_sem);
}

void __usermodehelper_set_disable_depth(enum umh_disable_depth depth)
{
	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	wake_up(&usermodehelper_disabled_waitq);
	up_write(&umhelper_sem);
}

int __usermodehelper_disable(enum umh_disable_depth depth)
{
	if (!depth)
		return -EINVAL;
	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	up_write(&umhelper_sem);
	long retval =
		wait_event_timeout(running_helpers_waitq, atomic_read(&running_helpers) == 0, RUNNING_HELPERS_TIMEOUT);
	if (retval)
		return 0;
	__usermodehelper_set_disable_depth(UMH_ENABLED);
	return -EAGAIN;
}

void usermodehelper_enable(void)
{
	__usermodehelper_set_disable_depth(UMH_ENABLED);
}

} // extern "C"
