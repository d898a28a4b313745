/* Whether a worker that completes no call has only been stopped: the
 * monitor continues such a worker rather than reporting it slow and
 * killing it as stuck. */
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

#include "monitor.h"

/* The fields of /proc/PID/stat after the name, in buf (empty when the
 * process is gone). */
static const char *stat_after_name(unsigned int pid, char *buf, unsigned int size)
{
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%u/stat", pid);
	long n = 0, fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd >= 0) {
		n = sys_read((int)fd, buf, size - 1);
		sys_close((int)fd);
	}
	buf[n > 0 ? n : 0] = 0;
	/* "PID (NAME) S ...": the name is the process's own to set, and may
	 * hold a ')' of its own; the state follows the last one. */
	char *end = 0;
	for (char *p = buf; (p = strchr(p, ')')); p++)
		end = p;
	return end && end[1] == ' ' ? end + 2 : "";
}

char fz_proc_state(unsigned int pid)
{
	char stat[256];
	const char *fields = stat_after_name(pid, stat, sizeof stat);
	return *fields ? *fields : '?';
}

unsigned int fz_proc_group(unsigned int pid)
{
	char stat[256];
	/* "S PPID PGRP ...". */
	const char *at = stat_after_name(pid, stat, sizeof stat);
	for (int field = 0; field < 2 && at; field++)
		if ((at = strchr(at, ' ')))
			at++;
	unsigned int group = 0;
	for (; at && *at >= '0' && *at <= '9'; at++)
		group = group * 10 + (unsigned int)(*at - '0');
	return group;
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
