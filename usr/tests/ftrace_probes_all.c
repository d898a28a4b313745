/* A probe on every function of the kernel, taken off while another
 * writer of the filter files goes on: a stack trace on every entry makes
 * each call the kernel makes meanwhile costly, so a removal that built
 * its sets with the probe still firing held the command lock, and the
 * other writer waited on it, for longer than the hung-task detector
 * allows.  Now the probe stops first and the rest comes after: the other
 * writer's commands get through, and nobody is reported hung.  The same
 * holds for a counted probe spreading to every function: it sets up a
 * count for each, one allocation apiece, and while the probe fired on the
 * writer's own allocations that took the probe's lock for longer than a
 * removal of the same probe may wait. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/mount.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

/* A mount of its own: under /init, another program has one on /tr. */
#define TR "/tr-probes"
#define OTHER TR "/instances/fzp"
#define ADDED TR "/instances/fzq"

static int mounted(void)
{
	static int done;
	if (!done) {
		sys_mkdirat(AT_FDCWD, TR, 0755);
		done = sys_mount("none", TR, "tracefs", 0, 0) == 0 ? 1 : -1;
	}
	return done == 1;
}

/* One write on a fresh open, its close included (a word is taken at the
 * close when the write did not end it). */
static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	long c = sys_close((int)fd);
	return r < 0 ? r : c < 0 ? c : r;
}

static long read_number(const char *path)
{
	char buf[32];
	long n = utest_read_file(path, buf, sizeof buf);
	if (n <= 0)
		return -1;
	long v = 0;
	for (char *p = buf; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

static __u64 now_us(void)
{
	struct __kernel_timespec t;
	sys_clock_gettime(CLOCK_MONOTONIC, &t);
	return (__u64)t.tv_sec * 1000000 + (__u64)t.tv_nsec / 1000;
}

/* What the other writer shares with the case. */
struct shared {
	volatile int stop;
	volatile long commands, failed, last;
};

/* Another array's filter file, written until told to stop: a word of a
 * command the table does not have, which is looked up there and refused
 * (it names one function, so that each try costs little while the probe
 * fires everywhere), and the close that puts the array's own set back. */
static void other_writer(struct shared *sh)
{
	while (!sh->stop) {
		if (write_file(OTHER "/set_ftrace_filter", "kstrtou8:nosuchcommand\n") != -EINVAL)
			sh->failed++;
		sh->commands++;
	}
	sys_exit_group(0);
}

UTEST(a_probe_on_every_function_goes_without_stalling_another_writer)
{
	UT_ASSERT(mounted());
	UT_ASSERT(utest_mount_proc());
	long made = sys_mkdirat(AT_FDCWD, OTHER, 0755);
	UT_ASSERT(made == 0 || made == -EEXIST);
	UT_ASSERT(write_file("/proc/sys/kernel/hung_task_timeout_secs", "1\n") == 2);
	long warnings = read_number("/proc/sys/kernel/hung_task_warnings");
	UT_ASSERT(warnings > 0);
	struct shared *sh =
		(struct shared *)sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed((long)sh));

	/* A probe on every function, cheap where it fires; and stack traces
	 * where memory is allocated and freed, which make each allocation
	 * costly (so that work done with the probe still on shows). */
	UT_EXPECT_EQ(write_file(TR "/set_ftrace_filter", "*:traceon\n"), 10);
	static const char *const costly[] = {"kmalloc*:stacktrace\n", "kmem_cache_*:stacktrace\n",
					     "kfree:stacktrace\n"};
	for (unsigned int i = 0; i < sizeof costly / sizeof costly[0]; i++)
		UT_EXPECT_EQ(write_file(TR "/set_ftrace_filter", costly[i]), (long)strlen(costly[i]));
	long pid = sys_fork();
	if (pid == 0)
		other_writer(sh);
	UT_ASSERT(pid > 0);
	/* The other writer under way before the removal starts. */
	while (!sh->commands)
		sys_sched_yield();
	__u64 t0 = now_us();
	UT_EXPECT_EQ(write_file(TR "/set_ftrace_filter", "!*:traceon\n"), 11);
	__u64 t1 = now_us();
	sh->stop = 1;
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(write_file(TR "/set_ftrace_filter", "!*:stacktrace\n"), 14);
	user_printf("ftrace_probes_all: the removal took %llu us; the other writer made %ld tries\n",
		    (unsigned long long)(t1 - t0), sh->commands);
	UT_EXPECT_EQ(sh->failed, 0);
	UT_EXPECT_EQ(read_number("/proc/sys/kernel/hung_task_warnings"), warnings);
	/* The set lists no probe now. */
	static char buf[256];
	UT_EXPECT(utest_read_file(TR "/set_ftrace_filter", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "#### all functions enabled ####\n");
	write_file("/proc/sys/kernel/hung_task_timeout_secs", "120\n");
	sys_munmap(sh, 4096);
}

/* Takes the probe off a function it does not reach until told to stop:
 * each try takes the probe's lock and is refused, and the longest a try
 * took is kept. */
static void other_remover(struct shared *sh, volatile __u64 *longest)
{
	while (!sh->stop) {
		__u64 t0 = now_us();
		long r = write_file(ADDED "/set_ftrace_filter", "!no_such_function:stacktrace:0\n");
		/* (No such probe yet while the other form alone is on.) */
		if (r != -EINVAL && r != -ENODEV) {
			sh->failed++;
			sh->last = r;
		}
		__u64 took = now_us() - t0;
		if (took > *longest)
			*longest = took;
		sh->commands++;
	}
	sys_exit_group(0);
}

/* A stack trace where memory is allocated and freed first, the probe
 * that spreads (a count too large to run out) or another (the uncounted
 * form is a probe of its own), so that each count the spreading sets up
 * fires it; then the counted probe spread to every function while
 * another writer takes it off a function it does not reach. */
UTEST(a_counted_probe_spreading_to_every_function_does_not_stall_its_removal)
{
	UT_ASSERT(mounted());
	UT_ASSERT(utest_mount_proc());
	long made = sys_mkdirat(AT_FDCWD, ADDED, 0755);
	UT_ASSERT(made == 0 || made == -EEXIST);
	UT_ASSERT(write_file("/proc/sys/kernel/hung_task_timeout_secs", "1\n") == 2);
	long warnings = read_number("/proc/sys/kernel/hung_task_warnings");
	UT_ASSERT(warnings > 0);
	struct shared *sh =
		(struct shared *)sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed((long)sh));
	volatile __u64 *longest = (volatile __u64 *)(sh + 1);
	static const char *const where[] = {"*kmalloc*", "*kmem_cache*", "*kfree*", "*slab*"};
	static const struct {
		const char *what, *command, *off;
	} allocator[] = {
		{"the same probe", ":stacktrace:1000000000\n", "!*:stacktrace:0\n"},
		{"another probe", ":stacktrace\n", "!*:stacktrace\n"},
	};
	for (unsigned int c = 0; c < sizeof allocator / sizeof allocator[0]; c++) {
		/* Another probe's stack traces on every allocation: only alone,
		 * as process 1 of its own boot (in a runner of many programs a
		 * later one's frames on loopback came late after it). */
		if (c > 0 && sys_getpid() != 1) {
			user_printf("ftrace_probes_all: skipped %s on the allocator: not process 1 of its own boot\n",
				    allocator[c].what);
			continue;
		}
		memset(sh, 0, 4096);
		for (unsigned int i = 0; i < sizeof where / sizeof where[0]; i++) {
			char cmd[64];
			user_snprintf(cmd, sizeof cmd, "%s%s", where[i], allocator[c].command);
			UT_EXPECT_EQ(write_file(ADDED "/set_ftrace_filter", cmd), (long)strlen(cmd));
		}
		long pid = sys_fork();
		if (pid == 0)
			other_remover(sh, longest);
		UT_ASSERT(pid > 0);
		while (!sh->commands)
			sys_sched_yield();
		/* Two stack traces a function it adds: the costly ones stay
		 * where memory is allocated, the rest soon cost a count's
		 * look-up. */
		static const char every[] = "*:stacktrace:2\n";
		__u64 t0 = now_us();
		UT_EXPECT_EQ(write_file(ADDED "/set_ftrace_filter", every), (long)strlen(every));
		__u64 t1 = now_us();
		sh->stop = 1;
		int status = 0;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		user_printf("ftrace_probes_all: %s on the allocator: the spreading took %llu us; the longest removal "
			    "%llu us in %ld tries\n",
			    allocator[c].what, (unsigned long long)(t1 - t0), (unsigned long long)*longest,
			    sh->commands);
		if (sh->failed)
			utest_fail(__FILE__, __LINE__, "refused", "%s on the allocator: %ld removals gave %ld",
				   allocator[c].what, sh->failed, sh->last);
		/* Neither the spreading nor a removal took as long as the
		 * hung-task limit, a second. */
		if (t1 - t0 >= 1000000 || *longest >= 1000000)
			utest_fail(__FILE__, __LINE__, "took",
				   "%s on the allocator: the spreading %llu us, a removal %llu us", allocator[c].what,
				   (unsigned long long)(t1 - t0), (unsigned long long)*longest);
		UT_EXPECT_EQ(read_number("/proc/sys/kernel/hung_task_warnings"), warnings);
		UT_EXPECT_EQ(write_file(ADDED "/set_ftrace_filter", "!*:stacktrace:0\n"), 16);
		write_file(ADDED "/set_ftrace_filter", allocator[c].off);
		static char buf[256];
		UT_EXPECT(utest_read_file(ADDED "/set_ftrace_filter", buf, sizeof buf) > 0);
		UT_EXPECT_STREQ(buf, "#### all functions enabled ####\n");
	}
	write_file("/proc/sys/kernel/hung_task_timeout_secs", "120\n");
	sys_munmap(sh, 4096);
}

/* Every command that goes through a probe, spread to every function and
 * taken off again: the spreading lets others run every 1,024 functions
 * while it holds the probe's lock, and the event commands hold the event
 * lock around it too (the simulator's checks catch a sleep where none is
 * allowed, and a lock taken out of order). */
UTEST(every_probe_command_spreads_to_every_function_and_goes)
{
	UT_ASSERT(mounted());
	long made = sys_mkdirat(AT_FDCWD, ADDED, 0755);
	UT_ASSERT(made == 0 || made == -EEXIST);
	static const char *const words[][2] = {
		{"*:enable_event:timer:timer_start\n", "!*:enable_event:timer:timer_start\n"},
		{"*:disable_event:timer:timer_start:2\n", "!*:disable_event:timer:timer_start:0\n"},
		{"*:snapshot:1\n", "!*:snapshot:0\n"},
		{"*:traceon:1\n", "!*:traceon:0\n"},
	};
	static char buf[256];
	for (unsigned int i = 0; i < sizeof words / sizeof words[0]; i++) {
		UT_EXPECT_EQ(write_file(ADDED "/set_ftrace_filter", words[i][0]), (long)strlen(words[i][0]));
		UT_EXPECT_EQ(write_file(ADDED "/set_ftrace_filter", words[i][1]), (long)strlen(words[i][1]));
		UT_EXPECT(utest_read_file(ADDED "/set_ftrace_filter", buf, sizeof buf) > 0);
		UT_EXPECT_STREQ(buf, "#### all functions enabled ####\n");
	}
}
