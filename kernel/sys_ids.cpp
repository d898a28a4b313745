// The caller's process, thread and parent ids, as its pid namespace
// numbers them.
#include <ovrin/pid.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/syscalls.h>

extern "C" long sys_getpid(void)
{
	return task_tgid_vnr(current);
}

extern "C" long sys_gettid(void)
{
	return task_pid_vnr(current);
}

// The real parent can exit and be replaced while we look: read it once.
extern "C" long sys_getppid(void)
{
	struct task_struct *me = current;
	rcu_read_lock();
	struct task_struct *parent = READ_ONCE(me->real_parent);
	pid_t pid = __task_pid_nr_ns(parent, PIDTYPE_TGID, task_active_pid_ns(me));
	rcu_read_unlock();
	return pid;
}
