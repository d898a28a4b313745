/* A tracing instance of a test program's own: tracefs mounted (or found
 * mounted by another program), a directory under instances/ with the
 * events the case asks for, and everything its trace_pipe holds read out
 * without waiting, so that a case checks the lines the kernel wrote for
 * what it did. */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TEV_MOUNT "/tev"

struct tev {
	char dir[64];
	char text[16384];
};

static inline const char *tev_path(const struct tev *t, const char *file)
{
	static char path[4][160];
	static int n;
	char *p = path[n++ % 4];
	user_snprintf(p, sizeof path[0], "%s/%s", t->dir, file);
	return p;
}

static inline long tev_write(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY | O_TRUNC, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

/* The instance "name" made, with each event (system/event, or a whole
 * system) of the null-terminated list enabled: 0 or -errno. */
static inline long tev_open(struct tev *t, const char *name, const char *const *events)
{
	static int mounted;
	if (!mounted) {
		static char probe[8];
		sys_mkdirat(AT_FDCWD, TEV_MOUNT, 0755);
		mounted = sys_mount("none", TEV_MOUNT, "tracefs", 0, 0) == 0 ||
					  utest_read_file(TEV_MOUNT "/tracing_on", probe, sizeof probe) > 0
				  ? 1
				  : -1;
	}
	if (mounted < 0)
		return -ENODEV;
	user_snprintf(t->dir, sizeof t->dir, TEV_MOUNT "/instances/%s", name);
	long r = sys_mkdirat(AT_FDCWD, t->dir, 0755);
	if (r)
		return r;
	for (; *events; events++) {
		char file[128];
		user_snprintf(file, sizeof file, "events/%s/enable", *events);
		r = tev_write(tev_path(t, file), "1");
		if (r < 0)
			return r;
	}
	return 0;
}

/* What trace_pipe holds now (consumed), in t->text. */
static inline const char *tev_drain(struct tev *t)
{
	long n = 0;
	long fd = sys_openat(AT_FDCWD, tev_path(t, "trace_pipe"), O_RDONLY | O_NONBLOCK, 0);
	if (!sys_failed(fd)) {
		long r;
		while (n < (long)sizeof t->text - 1 &&
		       (r = sys_read((int)fd, t->text + n, sizeof t->text - 1 - (unsigned long)n)) > 0)
			n += r;
		sys_close((int)fd);
	}
	t->text[n] = 0;
	return t->text;
}

static inline void tev_close(struct tev *t)
{
	sys_unlinkat(AT_FDCWD, t->dir, AT_REMOVEDIR);
}

static inline int tev_contains(const char *text, const char *want)
{
	unsigned long w = strlen(want);
	for (; *text; text++)
		if (!strncmp(text, want, w))
			return 1;
	return 0;
}

/* Whether text has a line of the event (" event: ") in whose rest want
 * is found. */
static inline int tev_has(const char *text, const char *event, const char *want)
{
	char tag[96];
	unsigned long n = (unsigned long)user_snprintf(tag, sizeof tag, " %s: ", event);
	unsigned long w = strlen(want);
	while (*text) {
		const char *end = strchr(text, '\n');
		if (!end)
			end = text + strlen(text);
		for (const char *at = text; at + n <= end; at++) {
			if (strncmp(at, tag, n))
				continue;
			for (const char *in = at + n; in + w <= end; in++)
				if (!strncmp(in, want, w))
					return 1;
			break;
		}
		text = *end ? end + 1 : end;
	}
	return 0;
}
