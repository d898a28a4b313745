/* Whether a worker that completes no call has only been stopped (the
 * monitor continues such a worker rather than reporting it slow and
 * killing it as stuck), and what /proc says of a process: its state and
 * its group. */
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

#include "monitor.h"

/* What /proc/PID/stat shows after the process's name: "S PPID PGRP ...",
 * or 0.  The name is the process's own to set, and may hold a ')' of its
 * own; the fields follow the last one. */
static const char *stat_fields(unsigned int pid, char *stat, unsigned int size)
{
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%u/stat", pid);
	long n = 0, fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd >= 0) {
		n = sys_read((int)fd, stat, size - 1);
		sys_close((int)fd);
	}
	stat[n > 0 ? n : 0] = 0;
	char *end = 0;
	for (char *p = stat; (p = strchr(p, ')')); p++)
		end = p;
	return end && end[1] == ' ' && end[2] ? end + 2 : 0;
}

char fz_proc_state(unsigned int pid)
{
	char stat[256];
	const char *f = stat_fields(pid, stat, sizeof stat);
	return f ? f[0] : '?';
}

long fz_proc_group(unsigned int pid)
{
	char stat[256];
	const char *f = stat_fields(pid, stat, sizeof stat);
	/* The state, the parent, then the group. */
	for (unsigned int skip = 0; f && skip < 2; skip++) {
		while (*f && *f != ' ')
			f++;
		while (*f == ' ')
			f++;
	}
	if (!f || *f < '0' || *f > '9')
		return -1;
	long g = 0;
	while (*f >= '0' && *f <= '9')
		g = g * 10 + (*f++ - '0');
	return g;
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
