// Resource limits of a process (shared by its threads, in its signal
// record, copied at fork) and the calls that read and change them, for
// the caller or for another process; and getrusage.  The owners of the
// resources enforce the limits; only the CPU-time limit is armed here.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/pid.h>
#include <ovrin/posix-timers.h>
#include <ovrin/rcupdate.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/spinlock.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>

namespace {

// A resource number taken from user space, bounded without a branch the
// processor could run ahead of (0 for anything out of range).
unsigned int bounded_resource(unsigned int resource)
{
	unsigned int mask = 0U - static_cast<unsigned int>(resource < RLIM_NLIMITS);
	return resource & mask;
}

// The 64-bit form: anything a word cannot hold is unlimited.
struct rlimit from_rlimit64(const struct rlimit64 &r)
{
	auto narrow = [](u64 v) { return v >= RLIM_INFINITY ? RLIM_INFINITY : static_cast<unsigned long>(v); };
	return {narrow(r.rlim_cur), narrow(r.rlim_max)};
}

struct rlimit64 to_rlimit64(const struct rlimit &r)
{
	auto widen = [](unsigned long v) { return v == RLIM_INFINITY ? RLIM64_INFINITY : u64(v); };
	return {widen(r.rlim_cur), widen(r.rlim_max)};
}

// Another process's limits are open to a caller whose real ids are all of
// its ids, or who holds CAP_SYS_RESOURCE over it; a process's own always.
int check_prlimit_permission(struct task_struct *task, unsigned int flags)
{
	if (task == current)
		return 0;
	const struct cred *cred = current_cred();
	const struct cred *tcred = READ_ONCE(task->real_cred);
	bool same = uid_eq(cred->uid, tcred->euid) && uid_eq(cred->uid, tcred->suid) && uid_eq(cred->uid, tcred->uid) &&
		    gid_eq(cred->gid, tcred->egid) && gid_eq(cred->gid, tcred->sgid) && gid_eq(cred->gid, tcred->gid);
	if (!same && !ns_capable(tcred->user_ns ? tcred->user_ns : &init_user_ns, CAP_SYS_RESOURCE))
		return -EPERM;
	return security_task_prlimit(cred, tcred, flags);
}

} // namespace

extern "C" {

unsigned long task_rlimit(const struct task_struct *task, unsigned int limit)
{
	return limit < RLIM_NLIMITS ? READ_ONCE(task->signal->rlim[limit].rlim_cur) : 0;
}

unsigned long task_rlimit_max(const struct task_struct *task, unsigned int limit)
{
	return limit < RLIM_NLIMITS ? READ_ONCE(task->signal->rlim[limit].rlim_max) : 0;
}

unsigned long rlimit(unsigned int limit)
{
	return task_rlimit(current, limit);
}

unsigned long rlimit_max(unsigned int limit)
{
	return task_rlimit_max(current, limit);
}

int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit *new_rlim, struct rlimit *old_rlim)
{
	if (resource >= RLIM_NLIMITS)
		return -EINVAL;
	resource = bounded_resource(resource);
	if (new_rlim) {
		if (new_rlim->rlim_cur > new_rlim->rlim_max)
			return -EINVAL;
		if (resource == RLIMIT_NOFILE && new_rlim->rlim_max > sysctl_nr_open)
			return -EPERM;
	}
	int ret = 0;
	{
		// The task list keeps the process's signal record while we
		// look: a task without handlers is past the point of exit.
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		if (!tsk->sighand)
			return -ESRCH;
		struct rlimit *rlim = tsk->signal->rlim + resource;
		if (new_rlim) {
			if (new_rlim->rlim_max > rlim->rlim_max && !capable(CAP_SYS_RESOURCE))
				ret = -EPERM;
			if (!ret)
				ret = security_task_setrlimit(tsk, resource, new_rlim);
		}
		if (ret)
			return ret;
		if (old_rlim)
			*old_rlim = *rlim;
		if (new_rlim)
			*rlim = *new_rlim;
	}
	// An unlimited CPU time leaves the timer alone; its expiry finds no
	// limit to enforce.
	if (new_rlim && resource == RLIMIT_CPU && new_rlim->rlim_cur != RLIM_INFINITY)
		update_rlimit_cpu(tsk, new_rlim->rlim_cur);
	return 0;
}

long sys_getrlimit(unsigned int resource, user_ptr<struct rlimit> rlim)
{
	struct rlimit value;
	int ret = do_prlimit(current, resource, nullptr, &value);
	if (ret)
		return ret;
	return copy_to_user(rlim, &value, sizeof value) ? -EFAULT : 0;
}

long sys_setrlimit(unsigned int resource, user_ptr<const struct rlimit> rlim)
{
	struct rlimit value;
	if (copy_from_user(&value, rlim, sizeof value))
		return -EFAULT;
	return do_prlimit(current, resource, &value, nullptr);
}

long sys_prlimit64(pid_t pid, unsigned int resource, user_ptr<const struct rlimit64> new_rlim,
		   user_ptr<struct rlimit64> old_rlim)
{
	unsigned int flags = old_rlim ? LSM_PRLIMIT_READ : 0;
	struct rlimit nw, old;
	if (new_rlim) {
		struct rlimit64 new64;
		if (copy_from_user(&new64, new_rlim, sizeof new64))
			return -EFAULT;
		nw = from_rlimit64(new64);
		flags |= LSM_PRLIMIT_WRITE;
	}
	// The old limits must reach the caller once new ones are stored: a
	// buffer that cannot take them fails the call before anything
	// changes.
	if (new_rlim && old_rlim && clear_user(old_rlim.cast<void>(), sizeof(struct rlimit64)))
		return -EFAULT;
	struct task_struct *tsk;
	{
		rcu_read_lock();
		tsk = pid ? find_task_by_vpid(pid) : current;
		int ret = tsk ? check_prlimit_permission(tsk, flags) : -ESRCH;
		if (ret) {
			rcu_read_unlock();
			return ret;
		}
		get_task_struct(tsk);
		rcu_read_unlock();
	}
	int ret = do_prlimit(tsk, resource, new_rlim ? &nw : nullptr, old_rlim ? &old : nullptr);
	if (!ret && old_rlim) {
		struct rlimit64 old64 = to_rlimit64(old);
		if (copy_to_user(old_rlim, &old64, sizeof old64))
			ret = -EFAULT;
	}
	put_task_struct(tsk);
	return ret;
}

long sys_getrusage(int who, user_ptr<struct rusage> ru)
{
	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	struct rusage r;
	getrusage(current, who, &r);
	return copy_to_user(ru, &r, sizeof r) ? -EFAULT : 0;
}

} // extern "C"
