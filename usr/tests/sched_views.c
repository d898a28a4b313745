/* The scheduler's views and calls as a program sees them: membarrier's
 * commands, before and after the registrations they need, and what exec
 * leaves of them; the feature switches in debugfs; the autogroup file and
 * its switch; /proc/sched_debug and a task's /proc/N/sched. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/prctl.h>
#include <ovrin/sched.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <ovrin/membarrier.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SELF "/bin/sched_views"
#define MARKER "--after-exec"

static long membarrier(long cmd, long flags, long cpu_id)
{
	return syscall3(__NR_membarrier, cmd, flags, cpu_id);
}

/* The steps run in order in one fresh process: each command before the
 * registration it needs, the registration (twice), and the command
 * again. */
static const struct {
	int cmd;
	unsigned int flags;
	int cpu_id;
	long want;
} steps[] = {
	{MEMBARRIER_CMD_QUERY, 0, 0, 511},
	{MEMBARRIER_CMD_QUERY, MEMBARRIER_CMD_FLAG_CPU, 0, -EINVAL},
	{3, 0, 0, -EINVAL},
	{1 << 9, 0, 0, -EINVAL},
	{-1, 0, 0, -EINVAL},
	{MEMBARRIER_CMD_GLOBAL, 0, 0, 0},
	{MEMBARRIER_CMD_GLOBAL, MEMBARRIER_CMD_FLAG_CPU, 0, -EINVAL},
	{MEMBARRIER_CMD_GLOBAL_EXPEDITED, 0, 0, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0, -EPERM},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, MEMBARRIER_CMD_FLAG_CPU, 5, -EPERM},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, -EPERM},
	{MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0, 0},
	{MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0, 0},
	/* Each private kind has its own registration. */
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, 0, 0, -EPERM},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, -EPERM},
	{MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_RSEQ, 0, 0, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, MEMBARRIER_CMD_FLAG_CPU, 5, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_RSEQ, 2, 0, -EINVAL},
	{MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, 0},
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, 0, 3, 0},
	/* Only the rseq barrier takes a CPU. */
	{MEMBARRIER_CMD_PRIVATE_EXPEDITED_SYNC_CORE, MEMBARRIER_CMD_FLAG_CPU, 0, -EINVAL},
	{MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0, 0, 0},
	{MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0, 0, 0},
};

UTEST(membarrier_commands_before_and_after_registration)
{
	long pid = sys_fork();
	if (pid == 0) {
		for (unsigned int i = 0; i < sizeof steps / sizeof steps[0]; i++)
			if (membarrier(steps[i].cmd, steps[i].flags, steps[i].cpu_id) != steps[i].want)
				sys_exit((int)i + 1);
		sys_exit(0);
	}
	int status = -1;
	UT_ASSERT(sys_wait4((int)pid, &status, 0, 0) == pid);
	/* The exit status names the first step that went wrong. */
	UT_EXPECT_EQ(status, 0);
}

/* A registered process that executes a program starts over: the new
 * image must register again. */
UTEST(membarrier_registration_ends_at_exec)
{
	long pid = sys_fork();
	if (pid == 0) {
		if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) ||
		    membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0))
			sys_exit(1);
		char *argv[] = {SELF, MARKER, 0};
		char *envp[] = {0};
		sys_execve(SELF, argv, envp);
		sys_exit(2);
	}
	int status = -1;
	UT_ASSERT(sys_wait4((int)pid, &status, 0, 0) == pid);
	UT_EXPECT_EQ(status, 0);
}

#define FEATURES "/dbg/sched_features"

static char text[512];

static const char *features(void)
{
	long n = utest_read_file(FEATURES, text, sizeof text);
	return n < 0 ? "(unread)" : text;
}

static long write_features(const char *s, long len)
{
	long fd = sys_openat(AT_FDCWD, FEATURES, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, s, (__kernel_size_t)len);
	sys_close((int)fd);
	return n;
}

UTEST(sched_features_show_and_switch)
{
	sys_mkdirat(AT_FDCWD, "/dbg", 0755);
	UT_ASSERT(sys_mount("none", "/dbg", "debugfs", 0, 0) == 0);
	static const char defaults[] =
		"GENTLE_FAIR_SLEEPERS START_DEBIT NO_NEXT_BUDDY LAST_BUDDY CACHE_HOT_BUDDY WAKEUP_PREEMPTION "
		"NO_HRTICK NO_DOUBLE_TICK NONTASK_CAPACITY TTWU_QUEUE NO_SIS_AVG_CPU SIS_PROP "
		"NO_WARN_DOUBLE_CLOCK NO_RT_RUNTIME_SHARE NO_LB_MIN ATTACH_AGE_LOAD WA_IDLE WA_WEIGHT "
		"WA_BIAS UTIL_EST UTIL_EST_FASTUP ALT_PERIOD BASE_SLICE \n";
	UT_EXPECT_STREQ(features(), defaults);

	/* 60 spaces, then a name: only the first 63 bytes count. */
	static char cut[101];
	memset(cut, ' ', 100);
	memcpy(cut + 60, "NO_WAKEUP_PREEMPTION", 20);
	static char padded[101];
	memset(padded, ' ', 100);
	memcpy(padded, "NO_WAKEUP_PREEMPTION", 20);
	static const struct {
		const char *text;
		long len;
		long want;
		const char *shown; /* the fragment the file then shows */
	} writes[] = {
		{"NO_WAKEUP_PREEMPTION\n", 21, 21, " NO_WAKEUP_PREEMPTION "},
		{"WAKEUP_PREEMPTION", 17, 17, " WAKEUP_PREEMPTION "},
		{padded, 100, 100, " NO_WAKEUP_PREEMPTION "},
		{"  HRTICK  ", 10, 10, " HRTICK "},
		{"NO_HRTICK", 9, 9, " NO_HRTICK "},
		{cut, 100, -EINVAL, " NO_WAKEUP_PREEMPTION "},
		{"no_wakeup_preemption", 20, -EINVAL, " NO_WAKEUP_PREEMPTION "},
		{"NO_", 3, -EINVAL, " NO_WAKEUP_PREEMPTION "},
		{"WAKEUP", 6, -EINVAL, " NO_WAKEUP_PREEMPTION "},
		{"WAKEUP_PREEMPTION", 17, 17, " WAKEUP_PREEMPTION "},
	};
	for (unsigned int i = 0; i < sizeof writes / sizeof writes[0]; i++) {
		UT_EXPECT_EQ(write_features(writes[i].text, writes[i].len), writes[i].want);
		const char *now = features();
		int found = 0;
		for (const char *p = now; *p && !found; p++)
			found = !strncmp(p, writes[i].shown, strlen(writes[i].shown));
		if (!found)
			utest_fail(__FILE__, __LINE__, "write", "step %u: %s", i, now);
	}
	UT_EXPECT_STREQ(features(), defaults);
	syscall2(__NR_umount, (long)"/dbg", 0);
}

static long write_text(const char *path, const char *s)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return n < 0 ? n : 0;
}

static const char *read_text(const char *path)
{
	long n = utest_read_file(path, text, sizeof text);
	return n < 0 ? "(unread)" : text;
}

static int contains(const char *s, const char *part)
{
	for (; *s; s++)
		if (!strncmp(s, part, strlen(part)))
			return 1;
	return 0;
}

#define AUTOGROUP "/proc/self/autogroup"
#define AUTOGROUP_ENABLED "/proc/sys/kernel/sched_autogroup_enabled"

static void sleep_past_the_rate_limit(void)
{
	struct __kernel_timespec ts = {0, 150000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
}

/* Without CAP_SYS_ADMIN, a second change within a tenth of a second is
 * refused; a lower nice needs CAP_SYS_NICE. */
static void autogroup_nice_unprivileged(int who, void *arg)
{
	(void)who;
	(void)arg;
	/* The identity change left the process undumpable, and its /proc
	 * files root's. */
	UT_ASSERT(sys_prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0);
	UT_ASSERT(syscall0(__NR_setsid) > 0);
	sleep_past_the_rate_limit();
	UT_EXPECT_EQ(write_text(AUTOGROUP, "-1"), -EPERM);
	UT_EXPECT_EQ(write_text(AUTOGROUP, "3"), 0);
	UT_EXPECT_EQ(write_text(AUTOGROUP, "4"), -EAGAIN);
	const char *now = read_text(AUTOGROUP);
	UT_EXPECT(contains(now, " nice 3\n"));
	UT_EXPECT_EQ(write_text(AUTOGROUP_ENABLED, "1"), -EACCES);
}

/* A process in no session autogroup shows nothing; setsid makes one,
 * off by default but there all the same, whose nice value is set through
 * the file; the switch takes 0 or 1. */
UTEST(autogroup_file_and_rate_limit)
{
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT_STREQ(read_text(AUTOGROUP_ENABLED), "0\n");
	long pid = sys_fork();
	if (pid == 0) {
		int bad = 0;
		if (strcmp(read_text(AUTOGROUP), "") != 0)
			bad |= 1;
		if (syscall0(__NR_setsid) <= 0)
			bad |= 2;
		const char *now = read_text(AUTOGROUP);
		if (strncmp(now, "/autogroup-", 11) != 0 || !contains(now, " nice 0\n"))
			bad |= 4;
		if (write_text(AUTOGROUP, "20") != -EINVAL || write_text(AUTOGROUP, "-21") != -EINVAL)
			bad |= 8;
		/* Root is never rate-limited. */
		if (write_text(AUTOGROUP, "5") || write_text(AUTOGROUP, "-2") ||
		    !contains(read_text(AUTOGROUP), " nice -2\n"))
			bad |= 16;
		sys_exit(bad);
	}
	int status = -1;
	UT_ASSERT(sys_wait4((int)pid, &status, 0, 0) == pid);
	UT_EXPECT_EQ(status, 0);
	static const struct {
		const char *text;
		long ret;
		const char *after;
	} switches[] = {
		{"2", -EINVAL, "0\n"},
		{"-1", -EINVAL, "0\n"},
		{"1", 0, "1\n"},
		{"0", 0, "0\n"},
	};
	for (unsigned i = 0; i < sizeof switches / sizeof switches[0]; i++) {
		UT_EXPECT_EQ(write_text(AUTOGROUP_ENABLED, switches[i].text), switches[i].ret);
		UT_EXPECT_STREQ(read_text(AUTOGROUP_ENABLED), switches[i].after);
	}
	if (utest_clock_runs())
		utest_unprivileged(UTEST_UNPRIVILEGED, autogroup_nice_unprivileged, 0);
}

static int after_exec(void)
{
	if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != -EPERM)
		return 3;
	if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) ||
	    membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0))
		return 4;
	return 0;
}

int main(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], MARKER) == 0)
		return after_exec();
	return utest_run(argc > 0 ? argv[0] : 0);
}

static char dump[16384];

static const char *sched_debug(void)
{
	long n = utest_read_file("/proc/sched_debug", dump, sizeof dump);
	return n < 0 ? "(unread)" : dump;
}

/* The header's tunables (with a feature switched off for a moment), the
 * run queue's sections and this task's line among the runnable ones. */
UTEST(sched_debug_shows_tunables_queues_and_tasks)
{
	utest_mount_proc();
	UT_EXPECT(!strncmp(sched_debug(), "Sched Debug Version: v0.11, ", 28));
	static const struct {
		const char *fmt, *name, *value;
	} lines[] = {
		{"\n  .%-40s: %s\n", "sysctl_sched_latency", "6.000000"},
		{"\n  .%-40s: %s\n", "sysctl_sched_min_granularity", "0.750000"},
		{"\n  .%-40s: %s\n", "sysctl_sched_wakeup_granularity", "1.000000"},
		{"\n  .%-40s: %s\n", "sysctl_sched_child_runs_first", "0"},
		{"\n  .%-40s: %s\n", "sysctl_sched_features", "8358715"},
		{"\n  .%-40s: %s\n", "sysctl_sched_tunable_scaling", "1 (logarithmic)"},
		{"\n%s%s\n  .nr_running", "cpu#0", ""},
		{"\n\n%s%s\n  .exec_clock", "cfs_rq[0]:/", ""},
		{"\n\n%s%s\n  .rt_nr_running", "rt_rq[0]:", ""},
		{"\n  .%-30s: %s\n", "rt_runtime", "950.000000"},
		{"\n\n%s%s\n  .dl_nr_running", "dl_rq[0]:", ""},
		{"\n  .%-30s: %s\n", "dl_bw->bw", "996147"},
		{"\n\n%s%s\n S            task   PID", "runnable tasks:", ""},
		{"\n>R %15s %s", "sched_views", ""},
	};
	for (unsigned i = 0; i < sizeof lines / sizeof lines[0]; i++) {
		char want[128];
		user_snprintf(want, sizeof want, lines[i].fmt, lines[i].name, lines[i].value);
		if (!contains(dump, want))
			utest_fail(__FILE__, __LINE__, "sched_debug", "no \"%s\"", want);
	}

	sys_mkdirat(AT_FDCWD, "/dbg", 0755);
	UT_ASSERT(sys_mount("none", "/dbg", "debugfs", 0, 0) == 0);
	UT_EXPECT_EQ(write_features("NO_WAKEUP_PREEMPTION", 20), 20);
	char want[128];
	user_snprintf(want, sizeof want, "\n  .%-40s: %s\n", "sysctl_sched_features", "8358683");
	UT_EXPECT(contains(sched_debug(), want));
	UT_EXPECT_EQ(write_features("WAKEUP_PREEMPTION", 17), 17);
	syscall2(__NR_umount, (long)"/dbg", 0);
}

static const char *own_sched(void)
{
	long n = utest_read_file("/proc/self/sched", dump, sizeof dump);
	return n < 0 ? "(unread)" : dump;
}

static int has_dl_lines(void)
{
	const char *t = own_sched();
	return contains(t, "\ndl.runtime ") + contains(t, "\ndl.deadline ");
}

/* A deadline task's report adds its runtime and deadline; a write to the
 * file is taken and changes nothing. */
UTEST(proc_pid_sched_of_fair_and_deadline_tasks)
{
	utest_mount_proc();
	UT_EXPECT_EQ(has_dl_lines(), 0);
	UT_EXPECT(contains(own_sched(), "\npolicy "));
	long fd = sys_openat(AT_FDCWD, "/proc/self/sched", O_WRONLY, 0);
	UT_EXPECT_EQ(sys_write((int)fd, "0\n", 2), 2);
	sys_close((int)fd);
	UT_EXPECT_EQ(has_dl_lines(), 0);

	long pid = sys_fork();
	if (pid == 0) {
		struct sched_attr a = {sizeof a, SCHED_DEADLINE, 0, 0, 0, 10000000, 100000000, 100000000, 0, 0};
		if (syscall3(__NR_sched_setattr, 0, (long)&a, 0))
			sys_exit(1);
		sys_exit(has_dl_lines() == 2 ? 0 : 2);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
}
