/* The test harness's runner: every UTEST case of the program, in the
 * order the linker gathered them (the order written, file by file). */
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/sched.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>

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

long utest_warn_count(void)
{
	static const char path[] = "/sys/kernel/warn_count";
	char text[24];
	long n = utest_read_file(path, text, sizeof text);
	if (n == -ENOENT) {
		sys_mkdirat(AT_FDCWD, "/sys", 0555);
		sys_mount("sysfs", "/sys", "sysfs", 0, 0);
		n = utest_read_file(path, text, sizeof text);
	}
	if (n < 0)
		return n;
	long count = 0;
	for (const char *c = text; *c >= '0' && *c <= '9'; c++)
		count = count * 10 + (*c - '0');
	return count;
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

/* ---- bodies run unprivileged ---- */

static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

/* The child's side: takes the identity (for the namespace, once the
 * parent has written the maps: a byte on go, 'm' when it has); 0 when it
 * holds it, else what failed. */
static const char *take_identity(int who, int ready, int go)
{
	const unsigned int id = UTEST_UNPRIVILEGED_ID;
	if (sys_setgroups(0, 0))
		return "setgroups";
	if (who == UTEST_NOBODY) {
		if (sys_setresgid(id, id, id) || sys_setresuid(id, id, id))
			return "the ids 65534";
		return sys_getuid() == id && sys_geteuid() == id ? 0 : "the ids 65534 read back";
	}
	if (sys_unshare(CLONE_NEWUSER))
		return "a new user namespace";
	char c = 0;
	if (sys_write(ready, "u", 1) != 1 || sys_read(go, &c, 1) != 1 || c != 'm')
		return "its maps";
	/* Root there: the namespace's 0, which is 65534 outside. */
	if (sys_setresgid(0, 0, 0) || sys_setresuid(0, 0, 0))
		return "the ids 0 of the namespace";
	return sys_getuid() == 0 && sys_geteuid() == 0 ? 0 : "the ids 0 read back";
}

/* The parent's side of a namespace: maps the child's 0 onto 65534. */
static int write_maps(long pid)
{
	static const char *const maps[] = {"uid_map", "gid_map"};
	char path[48], line[32];
	user_snprintf(line, sizeof line, "0 %u 1\n", UTEST_UNPRIVILEGED_ID);
	for (unsigned i = 0; i < 2; i++) {
		user_snprintf(path, sizeof path, "/proc/%ld/%s", pid, maps[i]);
		if (write_text(path, line) != (long)strlen(line))
			return 0;
	}
	return 1;
}

void utest_unprivileged(int whom, void (*body)(int who, void *arg), void *arg)
{
	static const struct {
		int who;
		const char *label;
	} identities[] = {{UTEST_NOBODY, "nobody"}, {UTEST_USERNS_ROOT, "userns root"}};
	if ((whom & UTEST_USERNS_ROOT) && !utest_mount_proc()) {
		utest_fail(__FILE__, __LINE__, "utest_mount_proc()", "no /proc for the maps");
		return;
	}
	const char *outer = running;
	for (unsigned i = 0; i < sizeof identities / sizeof identities[0]; i++) {
		int who = identities[i].who;
		if (!(whom & who))
			continue;
		char label[128];
		user_snprintf(label, sizeof label, "%s [%s]", outer, identities[i].label);
		int ready[2], go[2];
		if (sys_pipe2(ready, O_CLOEXEC) || sys_pipe2(go, O_CLOEXEC)) {
			utest_fail(__FILE__, __LINE__, "sys_pipe2", "no pipes");
			return;
		}
		long pid = sys_fork();
		if (pid == 0) {
			running = label;
			case_failed = 0;
			sys_close(ready[0]);
			sys_close(go[1]);
			const char *failed = take_identity(who, ready[1], go[0]);
			sys_close(ready[1]);
			sys_close(go[0]);
			if (failed)
				utest_fail(__FILE__, __LINE__, "take_identity", "could not take %s", failed);
			else
				body(who, arg);
			sys_exit_group(case_failed ? 1 : 0);
		}
		sys_close(ready[1]);
		sys_close(go[0]);
		if (sys_failed(pid)) {
			sys_close(ready[0]);
			sys_close(go[1]);
			utest_fail(__FILE__, __LINE__, "sys_fork()", "%ld", pid);
			return;
		}
		if (who == UTEST_USERNS_ROOT) {
			char c = 0;
			/* Nothing comes when the child could not make the
			 * namespace: it reports that itself. */
			if (sys_read(ready[0], &c, 1) == 1)
				sys_write(go[1], write_maps(pid) ? "m" : "x", 1);
		}
		sys_close(ready[0]);
		sys_close(go[1]);
		int status = 0;
		long w;
		do
			w = sys_wait4((int)pid, &status, 0, 0);
		while (w == -EINTR);
		running = label;
		if (w != pid)
			utest_fail(__FILE__, __LINE__, "sys_wait4", "%ld", w);
		else if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
			case_failed = 1; /* the child said why */
		else if (status)
			utest_fail(__FILE__, __LINE__, "the body's child", "ended with status %#x", status);
		running = outer;
	}
}
