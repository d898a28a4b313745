// Stand-in for process identities until process management is built: the
// boot task is pid 0 and the threads get the numbers their creation handed
// out; every task is named "swapper".
#include <ovrin/sched.h>
#include <ovrin/string.h>

extern "C" int task_pid_nr(struct task_struct *task)
{
	return task->pid;
}

extern "C" char *__get_task_comm(char *buf, size_t size, struct task_struct *)
{
	static const char name[] = "swapper";
	size_t n = size - 1 < sizeof name - 1 ? size - 1 : sizeof name - 1;
	memcpy(buf, name, n);
	buf[n] = 0;
	return buf;
}
