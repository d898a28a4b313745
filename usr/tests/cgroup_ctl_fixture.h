/* What the cgroup2 controller programs share: a cgroup2 mount at CG,
 * its files written and read as text, groups made and removed, and
 * children that wait in a group until told to go. */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

/* The mount's directory, one per program (defined before this header):
 * /init runs the programs one after another, and their mounts stay. */
#ifndef CG
#define CG "/cgc"
#endif

static char buf[4096];

static inline long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n < 0 ? n : 0;
}

static inline const char *read_text(const char *path)
{
	long n = utest_read_file(path, buf, sizeof buf);
	if (n < 0)
		user_snprintf(buf, sizeof buf, "error %ld", n);
	return buf;
}

static inline long mkdir(const char *path)
{
	return sys_mkdirat(AT_FDCWD, path, 0755);
}

static inline long rmdir(const char *path)
{
	return sys_unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

static inline int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 128 + (status & 0x7f) : (status >> 8) & 0xff;
}

/* A child that waits until its pipe closes, started in group (relative to
 * the mount; NULL: where the caller is). */
static inline long start_sleeper(int go[2], const char *group)
{
	int ready[2];
	sys_pipe2(go, 0);
	sys_pipe2(ready, 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c = 0;
		sys_close(go[1]);
		sys_close(ready[0]);
		if (group) {
			char path[96];
			user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
			if (write_file(path, "0"))
				sys_exit(97);
		}
		sys_write(ready[1], &c, 1);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	/* Back once the child is where it was sent. */
	char c;
	sys_close(ready[1]);
	sys_read(ready[0], &c, 1);
	sys_close(ready[0]);
	sys_close(go[0]);
	return pid;
}

static inline void stop_sleeper(long pid, int go[2])
{
	sys_close(go[1]);
	reap(pid);
}

static inline int exists(const char *path)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, 0) == 0;
}

static int mounted;

static inline int mount_cg(void)
{
	if (!mounted) {
		mkdir(CG);
		mounted = sys_mount("none", CG, "cgroup2", 0, 0) == 0;
	}
	return mounted;
}

static inline void pause_ms(long ms)
{
	struct __kernel_timespec t = {0, ms * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}
