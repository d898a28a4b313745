/* Running out of memory (booted with mem=32M and no swap): a process that
 * touches pages without end dies of SIGKILL while a bigger sibling that
 * set oom_score_adj to -1000 lives on, and with oom_kill_allocating_task
 * the allocating process dies even though another one holds more.  A hog
 * that is process 1 of a pid namespace of its own (made by an unprivileged
 * user in a user namespace) is an ordinary victim: the process 1 the killer
 * spares is the system's, never the victim however much it holds.  A
 * victim holding shared memory is waited for while it gives it back, even
 * when no other process may be chosen. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/prctl.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "trace_instance.h"

#define PAGE 4096
#define MB (1024 * 1024)

static long write_file(const char *path, const char *s)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return r;
}

/* Maps and touches len bytes; 0 when the map was refused. */
static int touch(unsigned long len)
{
	long a = sys_mmap2(0, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (sys_failed(a))
		return 0;
	for (unsigned long off = 0; off < len; off += PAGE)
		((volatile char *)a)[off] = 1;
	return 1;
}

/* A child that holds held bytes (with the oom_score_adj given, if any),
 * says so on the pipe, and waits for the pipe's other end to close. */
static long holder(unsigned long held, const char *adj)
{
	int ready[2], hold[2];
	if (sys_pipe2(ready, 0) || sys_pipe2(hold, 0))
		return -1;
	long pid = sys_fork();
	if (pid == 0) {
		char c = 0;
		sys_close(ready[0]);
		sys_close(hold[1]);
		if (adj && write_file("/proc/self/oom_score_adj", adj) < 0)
			sys_exit(2);
		if (!touch(held))
			sys_exit(3);
		sys_write(ready[1], "r", 1);
		sys_read(hold[0], &c, 1);
		sys_exit(0);
	}
	char c = 0;
	sys_close(ready[1]);
	sys_close(hold[0]);
	if (pid < 0 || sys_read(ready[0], &c, 1) != 1)
		return -1;
	sys_close(ready[0]);
	/* The write end stays open in this process until release. */
	return pid | ((long)hold[1] << 16);
}

static int release(long h)
{
	int pid = (int)(h & 0xffff), status = -1;
	sys_close((int)(h >> 16));
	if (sys_wait4(pid, &status, 0, 0) != pid)
		return -1;
	return status;
}

/* The wait status of a child (made by clone with the flags given) that
 * touches memory until it is stopped. */
static int hog_status_clone(unsigned long flags)
{
	long pid = sys_clone(flags | SIGCHLD, 0, 0, 0, 0);
	if (pid == 0) {
		for (;;)
			if (!touch(MB))
				sys_exit(4);
	}
	int status = -1;
	if (pid < 0 || sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return status;
}

static int hog_status(void)
{
	return hog_status_clone(0);
}

/* More than half of what the system has free (three fifths of
 * MemAvailable, whole MiB): a holder of that much is bigger than any hog
 * that runs out of memory beside it, however much the kernel itself
 * keeps on this board. */
static unsigned long bigger_half(void)
{
	static char text[2048];
	if (utest_read_file("/proc/meminfo", text, sizeof text) <= 0)
		return 0;
	const char *p = text;
	while (*p && strncmp(p, "MemAvailable:", 13))
		p++;
	if (!*p)
		return 0;
	p += 13;
	while (*p == ' ')
		p++;
	unsigned long kb = 0;
	while (*p >= '0' && *p <= '9')
		kb = kb * 10 + (unsigned long)(*p++ - '0');
	return kb * 1024 / 5 * 3 / MB * MB;
}

static int alive(long h)
{
	return sys_kill((int)(h & 0xffff), 0) == 0;
}

UTEST(a_memory_hog_is_killed_but_not_a_protected_bigger_sibling)
{
	UT_ASSERT(utest_mount_proc());
	unsigned long big = bigger_half();
	UT_ASSERT(big >= 4 * MB);
	long sibling = holder(big, "-1000");
	UT_ASSERT(sibling > 0);
	int status = hog_status();
	UT_EXPECT(status != -1 && WIFSIGNALED(status));
	UT_EXPECT_EQ(WTERMSIG(status), SIGKILL);
	UT_EXPECT(alive(sibling));
	status = release(sibling);
	UT_EXPECT(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

UTEST(oom_kill_allocating_task_kills_the_caller)
{
	UT_ASSERT(utest_mount_proc());
	long big = holder(12 * MB, 0);
	UT_ASSERT(big > 0);
	UT_ASSERT(write_file("/proc/sys/vm/oom_kill_allocating_task", "1") == 1);
	int status = hog_status();
	write_file("/proc/sys/vm/oom_kill_allocating_task", "0");
	UT_EXPECT(status != -1 && WIFSIGNALED(status));
	UT_EXPECT_EQ(WTERMSIG(status), SIGKILL);
	UT_EXPECT(alive(big));
	status = release(big);
	UT_EXPECT(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

UTEST(a_hog_that_is_init_of_its_own_pid_namespace_is_killed)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_file("/proc/sys/kernel/unprivileged_userns_clone", "1") == 1);
	long child = sys_fork();
	if (child == 0) {
		if (syscall3(__NR_setresgid, 1000, 1000, 1000) || syscall3(__NR_setresuid, 1000, 1000, 1000))
			sys_exit(1);
		if (syscall1(__NR_unshare, CLONE_NEWUSER | CLONE_NEWPID))
			sys_exit(2);
		/* Its first child is process 1 of the new namespace. */
		int status = hog_status();
		sys_exit(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 3);
	}
	int status = -1;
	UT_ASSERT(child > 0 && sys_wait4((int)child, &status, 0, 0) == child);
	write_file("/proc/sys/kernel/unprivileged_userns_clone", "0");
	UT_EXPECT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 0);
}

/* The killer's events read back: the adjustment a process set, the
 * allocator's retry decision for the zone, and the victim marked with its
 * memory at the kill. */
UTEST(the_kill_and_what_led_to_it_are_traced)
{
	static struct tev t;
	static const char *const events[] = {"oom/oom_score_adj_update", "oom/mark_victim", "oom/reclaim_retry_zone",
					     0};
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(tev_open(&t, "oomev", events) == 0);
	long protected_one = holder(MB, "-500");
	UT_ASSERT(protected_one > 0);
	long pid = sys_fork();
	if (pid == 0) {
		for (;;)
			if (!touch(MB))
				sys_exit(4);
	}
	int status = -1;
	UT_ASSERT(pid > 0 && sys_wait4((int)pid, &status, 0, 0) == pid);
	UT_EXPECT(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
	release(protected_one);
	const char *text = tev_drain(&t);
	char adj[64], victim[64];
	user_snprintf(adj, sizeof adj, "pid=%ld comm=oom oom_score_adj=-500", protected_one & 0xffff);
	user_snprintf(victim, sizeof victim, "pid=%ld comm=oom total-vm=", pid);
	UT_EXPECT(tev_has(text, "oom_score_adj_update", adj));
	UT_EXPECT(tev_has(text, "mark_victim", victim));
	UT_EXPECT(tev_has(text, "mark_victim", " uid=0 pgtables="));
	UT_EXPECT(tev_has(text, "reclaim_retry_zone", "node=0 zone=Normal   order=0 reclaimable="));
	if (!tev_has(text, "mark_victim", victim))
		user_printf("oom: trace:\n%s\n", text);
	tev_close(&t);
}

/* Process 1 holding more than any other process is still never chosen:
 * the hog dies, whether it runs beside it or as process 1 of a pid
 * namespace of its own (whose view of the system has no process 1 of the
 * initial namespace).  Only as process 1, its own boot test. */
UTEST(process_1_is_never_the_victim)
{
	if (sys_getpid() != 1) {
		user_printf("oom: skipped process 1's own case: not process 1\n");
		return;
	}
	UT_ASSERT(utest_mount_proc());
	char score[16];
	UT_EXPECT(utest_read_file("/proc/1/oom_score", score, sizeof score) > 0);
	UT_EXPECT_STREQ(score, "0\n");
	unsigned long big = bigger_half();
	UT_ASSERT(big >= 4 * MB);
	long held = sys_mmap2(0, big, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed(held));
	/* The hogs start without it: what they hold is their own. */
	UT_ASSERT(syscall3(__NR_madvise, held, big, MADV_DONTFORK) == 0);
	for (unsigned long off = 0; off < big; off += PAGE)
		((volatile char *)held)[off] = 1;
	static const struct {
		const char *name;
		unsigned long flags;
	} rows[] = {
		{"a hog beside process 1", 0},
		{"a hog that is process 1 of a new pid namespace", CLONE_NEWPID},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		int status = hog_status_clone(rows[i].flags);
		if (status == -1 || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
			utest_fail(__FILE__, __LINE__, rows[i].name, "the hog ended with status %#x", status);
	}
	sys_munmap((void *)held, big);
}

/* Maps shared memory (MAP_SHARED | MAP_ANONYMOUS: pages of the shared
 * memory file system) a MiB at a time and touches it, until stopped. */
static void shared_hog(void)
{
	for (;;) {
		long a = sys_mmap2(0, MB, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		if (sys_failed(a))
			sys_exit(4);
		for (unsigned long off = 0; off < MB; off += PAGE)
			((volatile char *)a)[off] = 1;
	}
}

/* A victim's shared memory comes back only after the kill: its space
 * torn down, then its files let go.  A process the killer may not choose
 * that keeps allocating all the while is served once it has, rather than
 * the system called deadlocked because no other victim is left, and a
 * small bystander is not killed for the memory on its way back. */
UTEST(a_victim_holding_shared_memory_is_waited_for)
{
	UT_ASSERT(utest_mount_proc());
	volatile int *stop =
		(volatile int *)sys_mmap2(0, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed((long)stop));
	*stop = 0;
	long bystander = holder(16 * PAGE, 0);
	UT_ASSERT(bystander > 0);
	long hog = sys_fork();
	if (hog == 0) {
		if (write_file("/proc/self/oom_score_adj", "1000") < 0)
			sys_exit(2);
		shared_hog();
	}
	UT_ASSERT(hog > 0);
	long worker = sys_fork();
	if (worker == 0) {
		/* Not left allocating if the test dies. */
		if (syscall2(__NR_prctl, PR_SET_PDEATHSIG, SIGKILL) ||
		    write_file("/proc/self/oom_score_adj", "-1000") < 0)
			sys_exit(2);
		unsigned long rounds = 0;
		while (!*stop || rounds < 64) {
			long a = sys_mmap2(0, 256 * 1024, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (sys_failed(a))
				sys_exit(3);
			for (unsigned long off = 0; off < 256 * 1024; off += PAGE)
				((volatile char *)a)[off] = 1;
			sys_munmap((void *)a, 256 * 1024);
			rounds++;
		}
		sys_exit(0);
	}
	UT_ASSERT(worker > 0);
	int status = -1;
	UT_ASSERT(sys_wait4((int)hog, &status, 0, 0) == hog);
	UT_EXPECT(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
	*stop = 1;
	UT_ASSERT(sys_wait4((int)worker, &status, 0, 0) == worker);
	UT_EXPECT(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	UT_EXPECT(alive(bystander));
	status = release(bystander);
	UT_EXPECT(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	sys_munmap((void *)stop, PAGE);
}
