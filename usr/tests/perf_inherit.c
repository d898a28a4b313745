/* Counters that follow a program's children: an inheriting event counts
 * the children and grandchildren it forks (a read of the event sums
 * them all once they exit), a plain one counts only the program itself;
 * an event that is off at the fork gives children that are off too,
 * whatever the attribute's "disabled" bit says, until the parent turns
 * it on again; closing the event while a child still runs leaves the
 * child to end normally; and prctl switches every counter the program
 * owns, with its children's copies.  A copy waiting for an exec starts
 * in the child that executes, and only there; an image its user may not
 * read (and so may not trace) ends the copies in the child that executes
 * it. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/perf_event.h>
#include <ovrin/prctl.h>
#include <ovrin/sched.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SELF "/bin/perf_inherit"
#define AFTER_EXEC "--touch-after-exec"

static long perf_event_open(struct perf_event_attr *attr, int pid, int cpu, int group_fd, unsigned long flags)
{
	return syscall5(__NR_perf_event_open, __SC(attr), pid, cpu, group_fd, flags);
}

static long fault_counter(int inherit, int disabled)
{
	struct perf_event_attr a = {0};
	a.type = PERF_TYPE_SOFTWARE;
	a.size = sizeof a;
	a.config = PERF_COUNT_SW_PAGE_FAULTS;
	a.inherit = inherit;
	a.disabled = disabled;
	a.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED;
	return perf_event_open(&a, 0, -1, -1, 0);
}

/* Touches n fresh pages: n page faults. */
static void touch_pages(int n)
{
	long p = sys_mmap2(0, (unsigned long)n * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p < 0 && p > -4096)
		sys_exit(3);
	for (int i = 0; i < n; i++)
		((volatile char *)p)[i * 4096] = 1;
	sys_munmap((void *)p, (unsigned long)n * 4096);
}

static unsigned long long count_of(long fd)
{
	unsigned long long v[2] = {~0ULL, 0};
	UT_EXPECT_EQ(sys_read((int)fd, v, sizeof v), 16);
	return v[0];
}

static void reap(long pid)
{
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
}

/* A child that touches `mine` pages and, when `grandchild` is not 0,
 * first forks one that touches that many, and waits for it. */
static long family(int mine, int grandchild)
{
	long pid = sys_fork();
	if (pid)
		return pid;
	if (grandchild) {
		long g = sys_fork();
		if (!g) {
			touch_pages(grandchild);
			sys_exit(0);
		}
		int status = -1;
		if (g < 0 || sys_wait4((int)g, &status, 0, 0) != g || status)
			sys_exit(2);
	}
	touch_pages(mine);
	sys_exit(0);
	return 0;
}

UTEST(an_inheriting_counter_sums_children_and_grandchildren)
{
	/* Only an inheriting event sees the family's 48 + 112 faults; the
	 * program's own are few (it touches no new page itself). */
	static const struct {
		int inherit;
		int counts_family;
	} rows[] = {{1, 1}, {0, 0}};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long fd = fault_counter(rows[i].inherit, 0);
		UT_ASSERT(fd >= 0);
		unsigned long long before = count_of(fd);
		reap(family(48, 112));
		unsigned long long after = count_of(fd);
		if (rows[i].counts_family)
			UT_EXPECT(after - before >= 160);
		else
			UT_EXPECT(after - before < 48);
		/* Read twice, the children's share stays counted once. */
		UT_EXPECT_EQ(count_of(fd), after);
		sys_close((int)fd);
	}
}

UTEST(a_counter_off_at_the_fork_gives_children_that_are_off)
{
	/* Off by the attribute, or switched off after it was opened on. */
	static const int opened_disabled[] = {1, 0};
	for (unsigned int i = 0; i < sizeof opened_disabled / sizeof opened_disabled[0]; i++) {
		long fd = fault_counter(1, opened_disabled[i]);
		UT_ASSERT(fd >= 0);
		if (!opened_disabled[i])
			UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_DISABLE, 0), 0);
		UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_RESET, 0), 0);

		/* The child tells when its first round is done and waits on a
		 * pipe before the second. */
		int go[2], done[2];
		UT_ASSERT(sys_pipe2(go, 0) == 0 && sys_pipe2(done, 0) == 0);
		long pid = sys_fork();
		if (!pid) {
			char c;
			touch_pages(160);
			if (sys_write(done[1], "d", 1) != 1 || sys_read(go[0], &c, 1) != 1)
				sys_exit(4);
			touch_pages(64);
			sys_exit(0);
		}
		UT_ASSERT(pid > 0);
		char c;
		UT_EXPECT_EQ(sys_read(done[0], &c, 1), 1);
		UT_EXPECT_EQ(count_of(fd), 0);
		/* On again: the child's copy goes on with it. */
		UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_ENABLE, 0), 0);
		UT_EXPECT_EQ(sys_write(go[1], "x", 1), 1);
		reap(pid);
		unsigned long long n = count_of(fd);
		/* The second round and a few faults of the two programs' own
		 * (shared pages copied), never the first round's 160. */
		UT_EXPECT(n >= 64 && n < 64 + 160);
		sys_close(go[0]);
		sys_close(go[1]);
		sys_close(done[0]);
		sys_close(done[1]);
		sys_close((int)fd);
	}
}

UTEST(closing_the_counter_while_a_child_runs)
{
	/* The release takes the child's copy away under it: the child goes
	 * on faulting and ends normally, and a new event starts afresh. */
	static const int yields_before_close[] = {0, 8};
	for (unsigned int i = 0; i < sizeof yields_before_close / sizeof yields_before_close[0]; i++) {
		long fd = fault_counter(1, 0);
		UT_ASSERT(fd >= 0);
		int go[2];
		UT_ASSERT(sys_pipe2(go, 0) == 0);
		long pid = sys_fork();
		if (!pid) {
			char c;
			/* The parent's close is then the event's last. */
			sys_close((int)fd);
			touch_pages(16);
			if (sys_read(go[0], &c, 1) != 1)
				sys_exit(4);
			touch_pages(16);
			sys_exit(0);
		}
		UT_ASSERT(pid > 0);
		for (int k = 0; k < yields_before_close[i]; k++)
			sys_sched_yield();
		sys_close((int)fd);
		UT_EXPECT_EQ(sys_write(go[1], "x", 1), 1);
		reap(pid);
		sys_close(go[0]);
		sys_close(go[1]);
	}
	long fd = fault_counter(1, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT(count_of(fd) < 16);
	sys_close((int)fd);
}

UTEST(prctl_switches_every_counter_the_program_owns_and_the_copies)
{
	long mine = fault_counter(0, 0), inherited = fault_counter(1, 0);
	UT_ASSERT(mine >= 0 && inherited >= 0);
	int go[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	if (!pid) {
		char c;
		if (sys_read(go[0], &c, 1) != 1)
			sys_exit(4);
		touch_pages(40);
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(sys_prctl(PR_TASK_PERF_EVENTS_DISABLE, 0, 0, 0, 0), 0);
	unsigned long long before = count_of(mine);
	touch_pages(24);
	UT_EXPECT_EQ(count_of(mine), before);
	/* The child's copy is off too. */
	UT_EXPECT_EQ(sys_write(go[1], "x", 1), 1);
	reap(pid);
	unsigned long long family = count_of(inherited);
	UT_EXPECT(family < 40);
	UT_EXPECT_EQ(sys_prctl(PR_TASK_PERF_EVENTS_ENABLE, 0, 0, 0, 0), 0);
	touch_pages(24);
	UT_EXPECT(count_of(mine) >= before + 24);
	UT_EXPECT(count_of(inherited) >= family + 24);
	sys_close(go[0]);
	sys_close(go[1]);
	sys_close((int)mine);
	sys_close((int)inherited);
}

UTEST(an_event_waiting_for_exec_counts_from_the_exec_on)
{
	struct perf_event_attr a = {0};
	a.type = PERF_TYPE_SOFTWARE;
	a.size = sizeof a;
	a.config = PERF_COUNT_SW_PAGE_FAULTS;
	a.inherit = 1;
	a.disabled = 1;
	a.enable_on_exec = 1;
	a.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	/* A child that does not execute never turns its copy on. */
	long pid = sys_fork();
	if (!pid) {
		touch_pages(40);
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	reap(pid);
	UT_EXPECT_EQ(count_of(fd), 0);
	pid = sys_fork();
	if (!pid) {
		char *argv[] = {SELF, AFTER_EXEC, 0};
		char *envp[] = {0};
		sys_execve(SELF, argv, envp);
		sys_exit(5);
	}
	UT_ASSERT(pid > 0);
	reap(pid);
	unsigned long long family = count_of(fd);
	UT_EXPECT(family >= 40);
	/* The parent's own event is still off. */
	touch_pages(24);
	UT_EXPECT_EQ(count_of(fd), family);
	sys_close((int)fd);
}

/* A copy of this program with the mode given, made by root. */
static int copy_self(const char *to, int mode)
{
	static char buf[4096];
	long in = sys_openat(AT_FDCWD, SELF, O_RDONLY, 0);
	long out = sys_openat(AT_FDCWD, to, O_WRONLY | O_CREAT | O_TRUNC, 0700);
	if (in < 0 || out < 0)
		return 0;
	long n;
	while ((n = sys_read((int)in, buf, sizeof buf)) > 0)
		if (sys_write((int)out, buf, (unsigned long)n) != n)
			return 0;
	int ok = n == 0 && sys_fchmod((int)out, mode) == 0;
	sys_close((int)in);
	sys_close((int)out);
	return ok;
}

/* The faults a child counts when it executes path, which touches 40
 * pages after the exec. */
static unsigned long long faults_across_exec_of(const char *path)
{
	struct perf_event_attr a = {0};
	a.type = PERF_TYPE_SOFTWARE;
	a.size = sizeof a;
	a.config = PERF_COUNT_SW_PAGE_FAULTS;
	a.inherit = 1;
	a.exclude_kernel = 1;
	a.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_EXPECT(fd >= 0);
	if (fd < 0)
		return 0;
	long pid = sys_fork();
	if (!pid) {
		char *argv[] = {(char *)path, AFTER_EXEC, 0};
		char *envp[] = {0};
		sys_execve(path, argv, envp);
		sys_exit(5);
	}
	UT_EXPECT(pid > 0);
	if (pid > 0)
		reap(pid);
	unsigned long long n = count_of(fd);
	sys_close((int)fd);
	return n;
}

static void untraceable_image(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT(faults_across_exec_of("/perf_exec.d/readable") >= 40);
	UT_EXPECT(faults_across_exec_of("/perf_exec.d/execute-only") < 40);
}

static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n;
}

#define PARANOID "/proc/sys/kernel/perf_event_paranoid"

UTEST(an_image_its_user_may_not_read_ends_the_events_at_exec)
{
	/* A user may watch its own programs at setting 2. */
	static char old[16];
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(utest_read_file(PARANOID, old, sizeof old) > 0);
	UT_ASSERT(write_text(PARANOID, "2\n") == 2);
	sys_mkdirat(AT_FDCWD, "/perf_exec.d", 0755);
	UT_ASSERT(copy_self("/perf_exec.d/readable", 0755));
	UT_ASSERT(copy_self("/perf_exec.d/execute-only", 0711));
	utest_unprivileged(UTEST_NOBODY, untraceable_image, 0);
	UT_EXPECT(write_text(PARANOID, old) > 0);
	sys_unlinkat(AT_FDCWD, "/perf_exec.d/readable", 0);
	sys_unlinkat(AT_FDCWD, "/perf_exec.d/execute-only", 0);
	sys_unlinkat(AT_FDCWD, "/perf_exec.d", AT_REMOVEDIR);
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc >= 2 && strcmp(argv[1], AFTER_EXEC) == 0) {
		touch_pages(40);
		return 0;
	}
	return utest_run(argc > 0 ? argv[0] : 0);
}
