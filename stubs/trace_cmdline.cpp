// Stand-in for the saved command names and thread-group ids of traced
// pids until they are recorded: pid 0 is "<idle>", the current task its
// own name, any other pid "<...>"; no thread group is known (0).
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

extern "C" {

void trace_find_cmdline(int pid, char comm[])
{
	if (!pid)
		strcpy(comm, "<idle>");
	else if (current && current->pid == pid)
		strscpy(comm, current->comm, TRACE_COMM_LEN);
	else
		strcpy(comm, "<...>");
}

int trace_find_tgid(int)
{
	return 0;
}
}

extern "C" void tracing_record_cmdline(struct task_struct *)
{
}
