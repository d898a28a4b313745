/* The test harness's runner: every UTEST case of the program, in the
 * order the linker gathered them (the order written, file by file). */
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/time.h>

/* The linker's bounds of the cases' section; weak, so that a program
 * without cases links and runs none. */
extern const struct utest_case __start_utest_cases[] __attribute__((weak));
extern const struct utest_case __stop_utest_cases[] __attribute__((weak));

static const char *program = "?";
static const char *running = "?";
static int case_failed;

void utest_fail(const char *file, int line, const char *expr, const char *fmt, ...)
{
	char why[256];
	user_va_list ap;
	user_va_start(ap, fmt);
	user_vsnprintf(why, sizeof why, fmt, ap);
	user_va_end(ap);
	user_printf("usertest: %s: FAIL %s (%s:%d): %s: %s\n", program, running, file, line, expr, why);
	case_failed = 1;
}

int utest_run(const char *argv0)
{
	if (argv0 && *argv0) {
		program = argv0;
		for (const char *p = argv0; *p; p++)
			if (*p == '/' && p[1])
				program = p + 1;
	}
	int passed = 0, failed = 0;
	user_printf("usertest: %s: start\n", program);
	for (const struct utest_case *c = __start_utest_cases; c < __stop_utest_cases; c++) {
		running = c->name;
		case_failed = 0;
		c->run();
		if (case_failed)
			failed++;
		else
			passed++;
	}
	user_printf("usertest: %s: %d passed, %d failed\n", program, passed, failed);
	user_printf("usertest: %s: %s\n", program, failed ? "FAIL" : "PASS");
	return failed ? 1 : 0;
}

long utest_read_file(const char *path, char *buf, long size)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (sys_failed(fd))
		return fd;
	long used = 0, n;
	while (used < size - 1 && (n = sys_read((int)fd, buf + used, (unsigned long)(size - 1 - used))) > 0)
		used += n;
	sys_close((int)fd);
	buf[used] = 0;
	return used;
}

int utest_mount_proc(void)
{
	static int mounted;
	if (mounted)
		return 1;
	sys_mkdirat(AT_FDCWD, "/proc", 0555);
	long r = sys_mount("proc", "/proc", "proc", 0, 0);
	mounted = !sys_failed(r) || r == -EBUSY;
	return mounted;
}

int utest_clock_runs(void)
{
	static int known, runs;
	if (known)
		return runs;
	struct __kernel_timespec a, b;
	sys_clock_gettime(CLOCK_MONOTONIC, &a);
	for (int i = 0; i < 20000 && !runs; i++) {
		sys_clock_gettime(CLOCK_MONOTONIC, &b);
		runs = b.tv_sec != a.tv_sec || b.tv_nsec != a.tv_nsec;
	}
	known = 1;
	return runs;
}
