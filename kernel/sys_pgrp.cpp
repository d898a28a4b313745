// Process groups and sessions: moving a process into a group, making a new
// session, and reading another process's group or session.  Membership
// changes happen under the task-list lock, so a group never gains a
// member from another session and a session leader never moves.
#include <ovrin/errno.h>
#include <ovrin/pid.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_autogroup.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/spinlock.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/tty.h>
#include <ovrin/lock_held.h>

namespace {

// p's group or session, as the caller numbers it, after the modules
// agreed; pid 0 is the caller without asking them.
template <typename Check>
long get_group_id(pid_t pid, enum pid_type type, Check check)
{
	rcu_read_lock();
	struct task_struct *p = pid ? find_task_by_vpid(pid) : current;
	long ret = -ESRCH;
	if (p) {
		struct pid *grp = p->signal->pids[type];
		if (grp) {
			ret = pid ? check(p) : 0;
			if (!ret)
				ret = pid_vnr(grp);
		}
	}
	rcu_read_unlock();
	return ret;
}

// The checks and the move of setpgid, under the task-list lock.
long setpgid_locked(struct task_struct *group_leader, pid_t pid, pid_t pgid)
{
	lock_held(&tasklist_lock);
	struct task_struct *p = find_task_by_vpid(pid);
	if (!p)
		return -ESRCH;
	if (!thread_group_leader(p))
		return -EINVAL;
	if (same_thread_group(p->real_parent, group_leader)) {
		if (task_session(p) != task_session(group_leader))
			return -EPERM;
		// A child that ran a program is no longer its parent's to move.
		if (!(p->flags & PF_FORKNOEXEC))
			return -EACCES;
	} else if (p != group_leader) {
		return -ESRCH;
	}
	if (p->signal->leader)
		return -EPERM;
	struct pid *pgrp = task_pid(p);
	if (pgid != pid) {
		pgrp = find_vpid(pgid);
		struct task_struct *g = pgrp ? pid_task(pgrp, PIDTYPE_PGID) : nullptr;
		if (!g || task_session(g) != task_session(group_leader))
			return -EPERM;
	}
	long err = security_task_setpgid(p, pgid);
	if (err)
		return err;
	if (task_pgrp(p) != pgrp)
		change_pid(p, PIDTYPE_PGID, pgrp);
	return 0;
}

} // namespace

extern "C" {

long sys_setpgid(pid_t pid, pid_t pgid)
{
	struct task_struct *group_leader = current->group_leader;
	if (!pid)
		pid = task_pid_vnr(group_leader);
	if (!pgid)
		pgid = pid;
	if (pgid < 0)
		return -EINVAL;
	long err;
	rcu_read_lock();
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		err = setpgid_locked(group_leader, pid, pgid);
	}
	rcu_read_unlock();
	return err;
}

long sys_getpgid(pid_t pid)
{
	return get_group_id(pid, PIDTYPE_PGID, [](struct task_struct *p) { return long(security_task_getpgid(p)); });
}

long sys_getpgrp(void)
{
	return sys_getpgid(0);
}

long sys_getsid(pid_t pid)
{
	return get_group_id(pid, PIDTYPE_SID, [](struct task_struct *p) { return long(security_task_getsid(p)); });
}

long ksys_setsid(void)
{
	struct task_struct *group_leader = current->group_leader;
	struct pid *sid = task_pid(group_leader);
	pid_t session = pid_vnr(sid);
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		// A group with the new session's number would end up split
		// across two sessions.
		if (group_leader->signal->leader || pid_task(sid, PIDTYPE_PGID))
			return -EPERM;
		group_leader->signal->leader = 1;
		if (task_session(group_leader) != sid)
			change_pid(group_leader, PIDTYPE_SID, sid);
		if (task_pgrp(group_leader) != sid)
			change_pid(group_leader, PIDTYPE_PGID, sid);
	}
	proc_clear_tty(group_leader);
	sched_autogroup_create_attach(current);
	return session;
}

long sys_setsid(void)
{
	return ksys_setsid();
}

} // extern "C"
