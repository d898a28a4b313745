/* Whether a worker that completes no call has only been stopped: the
 * monitor continues such a worker rather than reporting it slow and
 * killing it as stuck. */
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

#include "monitor.h"

char fz_proc_state(unsigned int pid)
{
	char path[48], stat[256];
	user_snprintf(path, sizeof path, "/proc/%u/stat", pid);
	long n = 0, fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd >= 0) {
		n = sys_read((int)fd, stat, sizeof stat - 1);
		sys_close((int)fd);
	}
	stat[n > 0 ? n : 0] = 0;
	/* "PID (NAME) S ...": the name is the process's own to set, and may
	 * hold a ')' of its own; the state follows the last one. */
	char *end = 0;
	for (char *p = stat; (p = strchr(p, ')')); p++)
		end = p;
	return end && end[1] == ' ' && end[2] ? end[2] : '?';
}

static int is_stopped(char state)
{
	return state == 'T' || state == 't';
}

int fz_worker_stopped(unsigned int worker, unsigned int program)
{
	/* A program may stop its worker (a kill of its parent, or of the
	 * worker's group) and end: the worker, stopped, cannot wait for it,
	 * and the program's process is a zombie that looks like a wait. */
	return is_stopped(fz_proc_state(worker)) || (program && is_stopped(fz_proc_state(program)));
}
