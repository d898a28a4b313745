// Stand-in for task names until program execution names tasks: every
// task is "swapper".
#include <ovrin/sched.h>
#include <ovrin/string.h>

extern "C" char *__get_task_comm(char *buf, size_t size, struct task_struct *)
{
	static const char name[] = "swapper";
	size_t n = size - 1 < sizeof name - 1 ? size - 1 : sizeof name - 1;
	memcpy(buf, name, n);
	buf[n] = 0;
	return buf;
}
