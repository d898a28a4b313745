// Scheduling niceness of a process, of every thread of a process group or
// of a user.  getpriority reports 20 - nice (1 to 40), so that every valid
// answer is positive and a negative one is an error.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/rcupdate.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/spinlock.h>
#include <ovrin/syscalls.h>

namespace {

// A task's owner (by real or effective uid) may renice it; anyone else
// needs CAP_SYS_NICE over it.  Lowering nice below what the nice limit
// allows needs the capability as well.
int set_one_prio(struct task_struct *p, int niceval, int error)
{
	const struct cred *cred = current_cred();
	const struct cred *pcred = READ_ONCE(p->real_cred);
	if (!uid_eq(pcred->uid, cred->euid) && !uid_eq(pcred->euid, cred->euid) &&
	    !ns_capable(pcred->user_ns ? pcred->user_ns : &init_user_ns, CAP_SYS_NICE))
		return -EPERM;
	if (niceval < task_nice(p) && !can_nice(p, niceval))
		return -EACCES;
	int no_nice = security_task_setnice(p, niceval);
	if (no_nice)
		return no_nice;
	set_user_nice(p, niceval);
	return error == -ESRCH ? 0 : error;
}

// Calls fn on every task the pair names, with the task list held; false
// when which 2 names a user without a record (so without tasks).
template <typename F>
bool for_each_prio_target(int which, int who, F fn)
{
	const struct cred *cred = current_cred();
	switch (which) {
	case PRIO_PROCESS: {
		struct task_struct *p = who ? find_task_by_vpid(who) : current;
		if (p)
			fn(p);
		return true;
	}
	case PRIO_PGRP: {
		struct pid *pgrp = who ? find_vpid(who) : task_pgrp(current);
		if (!pgrp)
			return true;
		struct task_struct *leader, *t;
		hlist_for_each_entry(leader, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID])
			for_each_thread(leader, t)
				fn(t);
		return true;
	}
	default: {
		kuid_t uid = who ? make_kuid(cred->user_ns ? cred->user_ns : &init_user_ns, u32(who)) : cred->uid;
		// No record: the user has no task at all.
		struct user_struct *user = nullptr;
		if (!uid_eq(uid, cred->uid)) {
			user = find_user(uid);
			if (!user)
				return false;
		}
		struct task_struct *g, *t;
		for_each_process(g)
			for_each_thread(g, t)
				if (uid_eq(READ_ONCE(t->real_cred)->uid, uid) && task_pid_vnr(t))
					fn(t);
		free_uid(user);
		return true;
	}
	}
}

} // namespace

extern "C" {

long sys_setpriority(int which, int who, int niceval)
{
	if (static_cast<unsigned int>(which) > PRIO_USER)
		return -EINVAL;
	if (niceval < MIN_NICE)
		niceval = MIN_NICE;
	if (niceval > MAX_NICE)
		niceval = MAX_NICE;
	int error = -ESRCH;
	rcu_read_lock();
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		for_each_prio_target(which, who,
				     [&](struct task_struct *p) { error = set_one_prio(p, niceval, error); });
	}
	rcu_read_unlock();
	return error;
}

long sys_getpriority(int which, int who)
{
	if (static_cast<unsigned int>(which) > PRIO_USER)
		return -EINVAL;
	long retval = -ESRCH;
	rcu_read_lock();
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		for_each_prio_target(which, who, [&](struct task_struct *p) {
			long niceval = 20 - task_nice(p);
			if (niceval > retval)
				retval = niceval;
		});
	}
	rcu_read_unlock();
	return retval;
}

} // extern "C"
