/* What test programs use to watch trace events: tracefs mounted once per
 * program, events switched on and off by name, the trace text read back. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TRACE_DIR "/utest.trace"

static long trace_mounted(void)
{
	static long state = 1;
	if (state == 1) {
		sys_mkdirat(AT_FDCWD, TRACE_DIR, 0755);
		state = sys_mount("none", TRACE_DIR, "tracefs", 0, 0);
	}
	return state;
}

static long trace_write(const char *name, const char *text, int flags)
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

long utest_trace_events(const char *events, int on)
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

long utest_trace_text(char *buf, long size)
{
	long r = trace_mounted();
	return r ? r : utest_read_file(TRACE_DIR "/trace", buf, size);
}
