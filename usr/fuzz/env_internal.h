/* What the environment (environment.c) and a worker's set-up
 * (runtime.c) share inside the fuzzer's runtime. */
#pragma once

#include <ovrin/fcntl.h>
#include <user/string.h>
#include <user/syscall.h>

/* Writes text to the file at path, opened for this write alone: the
 * write's result, or the open's error. */
static inline long write_text(const char *path, const char *text, __u32 len)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write((int)fd, text, len);
	sys_close((int)fd);
	return r;
}

static inline long write_str(const char *path, const char *text)
{
	return write_text(path, text, (__u32)strlen(text));
}

/* What root's calls left of the environment taken off, as a worker's
 * set-up does first, as root: the system's file systems mounted again
 * (with the scratch and shared directories on a new /tmp), directories
 * given back their rights, the file systems their settings, and the
 * settings the environment made written again. */
void fz_env_restore(void);
