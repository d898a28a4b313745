// The caller's process, thread and parent ids, as its pid namespace
// numbers them.
#include <ovrin/pid.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/syscalls.h>

#include "pid_internal.h"

// Each of these is one look-up, taken in line (pid_internal.h).
extern "C" long sys_getpid(void)
{
	struct task_struct *me = current;
	return task_pid_nr_in(me, PIDTYPE_TGID, pid_ns_of_caller(me));
}

extern "C" long sys_gettid(void)
{
	struct task_struct *me = current;
	return task_pid_nr_in(me, PIDTYPE_PID, pid_ns_of_caller(me));
}

// The real parent can exit and be replaced while we look: read it once.
extern "C" long sys_getppid(void)
{
	struct task_struct *me = current;
	rcu_read_lock();
	struct task_struct *parent = READ_ONCE(me->real_parent);
	pid_t pid = task_pid_nr_in(parent, PIDTYPE_TGID, pid_ns_of_caller(me));
	rcu_read_unlock();
	return pid;
}
