/* Trace events for the test programs that watch them: tracefs mounted on
 * /utest.trace once per program (or found there, mounted by an earlier
 * program under /init), the events listed (space-separated "system" or
 * "system/event" names) switched on with the trace emptied, or off, and
 * the "trace" file's text read back; and a search in that text. */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TRACE_DIR "/utest.trace"

/* The first place of needle in hay, or null. */
static inline const char *trace_find(const char *hay, const char *needle)
{
	unsigned long n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return *needle ? 0 : hay;
}

static inline long trace_mounted(void)
{
	static long state = 1;
	if (state == 1) {
		sys_mkdirat(AT_FDCWD, TRACE_DIR, 0755);
		state = sys_mount("none", TRACE_DIR, "tracefs", 0, 0);
		/* Under /init an earlier program mounted it there. */
		static char probe[8];
		if (state && utest_read_file(TRACE_DIR "/tracing_on", probe, sizeof probe) > 0)
			state = 0;
	}
	return state;
}

static inline long trace_write(const char *name, const char *text, int flags)
{
	char path[128];
	user_snprintf(path, sizeof path, TRACE_DIR "/%s", name);
	long fd = sys_openat(AT_FDCWD, path, flags, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r < 0 ? r : 0;
}

static inline long trace_events(const char *events, int on)
{
	long r = trace_mounted();
	if (r)
		return r;
	if (on && (r = trace_write("trace", "", O_WRONLY | O_TRUNC)) != 0)
		return r;
	const char *p = events;
	while (*p) {
		const char *end = p;
		while (*end && *end != ' ')
			end++;
		char name[64], file[96];
		long n = end - p < (long)sizeof name ? end - p : (long)sizeof name - 1;
		memcpy(name, p, (__SIZE_TYPE__)n);
		name[n] = 0;
		user_snprintf(file, sizeof file, "events/%s/enable", name);
		if ((r = trace_write(file, on ? "1" : "0", O_WRONLY)) != 0)
			return r;
		p = *end ? end + 1 : end;
	}
	return 0;
}

static inline long trace_text(char *buf, long size)
{
	long r = trace_mounted();
	return r ? r : utest_read_file(TRACE_DIR "/trace", buf, size);
}
