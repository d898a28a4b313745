// I/O priorities of tasks: ioprio_set and ioprio_get over a process, a
// process group or a user's processes, and the checks of a value that the
// asynchronous I/O interfaces share.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/iocontext.h>
#include <ovrin/ioprio.h>
#include <ovrin/mmzone.h>
#include <ovrin/pid.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>

namespace {

// Calls fn on every thread which and who name (the task list under RCU)
// until it returns false; -ESRCH when which names nothing that exists,
// -EINVAL for an unknown which, else 0.
template <typename F>
int for_each_ioprio_target(int which, int who, bool check_uid, F fn)
{
	switch (which) {
	case IOPRIO_WHO_PROCESS: {
		struct task_struct *p = who ? find_task_by_vpid(who) : current;
		if (!p)
			return -ESRCH;
		fn(p);
		return 0;
	}
	case IOPRIO_WHO_PGRP: {
		struct pid *pgrp = who ? find_vpid(who) : task_pgrp(current);
		if (!pgrp)
			return -ESRCH;
		struct task_struct *leader, *t;
		hlist_for_each_entry(leader, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID])
			for_each_thread(leader, t)
				if (!fn(t))
					return 0;
		return 0;
	}
	case IOPRIO_WHO_USER: {
		const struct cred *cred = current_cred();
		kuid_t uid = make_kuid(cred->user_ns ? cred->user_ns : &init_user_ns, u32(who));
		if (check_uid && !uid_valid(uid))
			return -ESRCH;
		struct user_struct *user = nullptr;
		if (who) {
			user = find_user(uid);
			if (!user)
				return -ESRCH;
		} else {
			uid = cred->uid;
		}
		struct task_struct *g, *t;
		bool more = true;
		for_each_process(g) {
			for_each_thread(g, t)
				if (uid_eq(READ_ONCE(t->real_cred)->uid, uid) && task_pid_vnr(t)) {
					more = fn(t);
					if (!more)
						break;
				}
			if (!more)
				break;
		}
		free_uid(user);
		return 0;
	}
	default:
		return -EINVAL;
	}
}

} // namespace

extern "C" {

int ioprio_check_cap(int ioprio)
{
	int cls = ioprio >> IOPRIO_CLASS_SHIFT, data = int(IOPRIO_PRIO_DATA(ioprio));
	switch (cls) {
	case IOPRIO_CLASS_RT:
		if (!capable(CAP_SYS_ADMIN) && !capable(CAP_SYS_NICE))
			return -EPERM;
		[[fallthrough]];
	case IOPRIO_CLASS_BE:
		if (data >= IOPRIO_BE_NR)
			return -EINVAL;
		return 0;
	case IOPRIO_CLASS_IDLE:
		return 0;
	case IOPRIO_CLASS_NONE:
		return data ? -EINVAL : 0;
	default:
		return -EINVAL;
	}
}

int set_task_ioprio(struct task_struct *task, int ioprio)
{
	const struct cred *cred = current_cred();
	const struct cred *tcred = READ_ONCE(task->real_cred);
	if (!uid_eq(tcred->uid, cred->euid) && !uid_eq(tcred->uid, cred->uid) && !capable(CAP_SYS_NICE))
		return -EPERM;
	int err = security_task_setioprio(task, ioprio);
	if (err)
		return err;
	// A task that is exiting (a zombie its parent has not reaped) gets no
	// new context and will never do I/O again: there is nothing to store,
	// and nothing failed.  For a live task a priority that cannot be
	// stored is an error, not a success.
	struct io_context *ioc = get_task_io_context(task, GFP_ATOMIC, NUMA_NO_NODE);
	if (!ioc)
		return (READ_ONCE(task->flags) & PF_EXITING) ? 0 : -ENOMEM;
	ioc->ioprio = u16(ioprio);
	put_io_context(ioc);
	return 0;
}
EXPORT_SYMBOL_GPL(set_task_ioprio);

int get_task_ioprio(struct task_struct *p)
{
	int ret = security_task_getioprio(p);
	if (ret)
		return ret;
	ret = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, IOPRIO_NORM);
	ovrin::spin_lock_guard g(p->alloc_lock);
	if (auto *ioc = static_cast<struct io_context *>(p->io_context))
		ret = ioc->ioprio;
	return ret;
}

int ioprio_best(unsigned short aprio, unsigned short bprio)
{
	if (!ioprio_valid(aprio))
		aprio = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, IOPRIO_NORM);
	if (!ioprio_valid(bprio))
		bprio = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, IOPRIO_NORM);
	return aprio < bprio ? aprio : bprio;
}

long sys_ioprio_set(int which, int who, int ioprio)
{
	int ret = ioprio_check_cap(ioprio);
	if (ret)
		return ret;
	ret = -ESRCH;
	bool found = false;
	rcu_read_lock();
	int err = for_each_ioprio_target(which, who, true, [&](struct task_struct *p) {
		found = true;
		ret = set_task_ioprio(p, ioprio);
		return ret == 0;
	});
	rcu_read_unlock();
	if (err)
		return err;
	return found ? ret : -ESRCH;
}

long sys_ioprio_get(int which, int who)
{
	int ret = -ESRCH;
	rcu_read_lock();
	int err = for_each_ioprio_target(which, who, false, [&](struct task_struct *p) {
		int tmp = get_task_ioprio(p);
		if (which == IOPRIO_WHO_PROCESS)
			ret = tmp;
		if (tmp < 0 || which == IOPRIO_WHO_PROCESS)
			return true;
		ret = ret == -ESRCH ? tmp : ioprio_best(u16(ret), u16(tmp));
		return true;
	});
	rcu_read_unlock();
	return err ? err : ret;
}

} // extern "C"
