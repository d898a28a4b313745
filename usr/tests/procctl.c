/* Process control as programs use it: the prctl options (their edges and
 * errors), the parent-death signal and child subreapers. */
#include <ovrin/acct.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/prctl.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static long prctl(int option, unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5)
{
	return sys_prctl(option, a2, a3, a4, a5);
}

/* Runs fn in a child and returns its exit status (or 256 + the signal). */
static int in_child(int (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(fn());
	int status = -1;
	sys_wait4((int)pid, &status, 0, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

UTEST(parent_death_signal_and_dumpability)
{
	int sig = -1;
	UT_EXPECT_EQ(prctl(PR_SET_PDEATHSIG, 64, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_GET_PDEATHSIG, (unsigned long)&sig, 0, 0, 0), 0);
	UT_EXPECT_EQ(sig, 64);
	UT_EXPECT_EQ(prctl(PR_SET_PDEATHSIG, 65, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(prctl(PR_GET_PDEATHSIG, 0xc0000000, 0, 0, 0), -EFAULT);
	UT_EXPECT_EQ(prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0), 0);

	UT_EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
	UT_EXPECT_EQ(prctl(PR_SET_DUMPABLE, 2, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
}

UTEST(names_slack_and_fixed_modes)
{
	char old[16], name[16];
	UT_ASSERT(prctl(PR_GET_NAME, (unsigned long)old, 0, 0, 0) == 0);
	UT_EXPECT_EQ(prctl(PR_SET_NAME, (unsigned long)"twenty-byte-name-xx", 0, 0, 0), 0);
	memset(name, 'z', sizeof name);
	UT_EXPECT_EQ(prctl(PR_GET_NAME, (unsigned long)name, 0, 0, 0), 0);
	UT_EXPECT_STREQ(name, "twenty-byte-nam");
	UT_EXPECT_EQ(name[15], 0);
	UT_EXPECT_EQ(prctl(PR_SET_NAME, 0xc0000000, 0, 0, 0), -EFAULT);
	prctl(PR_SET_NAME, (unsigned long)old, 0, 0, 0);

	UT_EXPECT_EQ(prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1000);
	UT_EXPECT_EQ(prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 50000);

	UT_EXPECT_EQ(prctl(PR_GET_FIXED_MODE, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_SET_FIXED_MODE, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_SET_FIXED_MODE, 1, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(prctl(PR_GET_SPECULATION_CTRL, 0, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(prctl(PR_TASK_PERF_EVENTS_DISABLE, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_TASK_PERF_EVENTS_ENABLE, 0, 0, 0, 0), 0);
}

UTEST(per_task_policy_and_the_space_flag)
{
	UT_EXPECT_EQ(prctl(PR_GET_POLICY, 0, 0, 0, 0), 2);
	/* A bad policy still marks the task as having chosen: 0, not 2. */
	UT_EXPECT_EQ(prctl(PR_SET_POLICY, 1, 3, 0, 0), -EINVAL);
	UT_EXPECT_EQ(prctl(PR_GET_POLICY, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_SET_POLICY, 1, 1, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_GET_POLICY, 0, 0, 0, 0), 1);
	UT_EXPECT_EQ(prctl(PR_SET_POLICY, 1, 2, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_GET_POLICY, 0, 0, 0, 0), 2);
	UT_EXPECT_EQ(prctl(PR_SET_POLICY, 0, 1, 0, 0), -EINVAL);
	UT_EXPECT_EQ(prctl(PR_SET_POLICY, 2, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(prctl(PR_GET_POLICY, 1, 0, 0, 0), -EINVAL);

	UT_EXPECT_EQ(prctl(PR_GET_MM_FLAG, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_SET_MM_FLAG, 1, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_GET_MM_FLAG, 0, 0, 0, 0), 1);
	UT_EXPECT_EQ(prctl(PR_SET_MM_FLAG, 0, 1, 0, 0), -EINVAL);
	UT_EXPECT_EQ(prctl(PR_SET_MM_FLAG, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(prctl(PR_GET_MM_FLAG, 1, 0, 0, 0), -EINVAL);
}

UTEST(unknown_options_and_those_of_the_security_modules)
{
	static const int unknown[] = {5, 6, 9, 12, 17, 20, 25, 26, 40, 43, 46, 48, 51, 54, 56, 59, 0x12345};
	for (unsigned i = 0; i < sizeof unknown / sizeof unknown[0]; i++)
		UT_EXPECT_EQ(prctl(unknown[i], 0, 0, 0, 0), -EINVAL);
	/* Answered by the capability module. */
	UT_EXPECT_EQ(prctl(PR_CAPBSET_READ, 21, 0, 0, 0), 1);
	UT_EXPECT_EQ(prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0), 0);
}

static int no_new_privs(void)
{
	if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 0)
		return 1;
	if (prctl(PR_SET_NO_NEW_PRIVS, 2, 0, 0, 0) != -EINVAL || prctl(PR_GET_NO_NEW_PRIVS, 1, 0, 0, 0) != -EINVAL)
		return 2;
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
		return 3;
	/* Inherited, and never cleared. */
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 ? 0 : 1);
	int status = -1;
	sys_wait4((int)pid, &status, 0, 0);
	return status == 0 ? 0 : 4;
}

UTEST(no_new_privileges_stays)
{
	UT_EXPECT_EQ(in_child(no_new_privs), 0);
}

static int unprivileged_flags(void)
{
	if (prctl(PR_SET_IO_FLUSHER, 1, 0, 0, 0) != 0 || prctl(PR_GET_IO_FLUSHER, 0, 0, 0, 0) != 1)
		return 1;
	if (prctl(PR_SET_IO_FLUSHER, 2, 0, 0, 0) != -EINVAL)
		return 2;
	if (sys_setresuid(1000, 1000, 1000))
		return 3;
	/* The capability comes first, whatever the arguments. */
	if (prctl(PR_SET_IO_FLUSHER, 2, 1, 1, 1) != -EPERM || prctl(PR_GET_IO_FLUSHER, 0, 0, 0, 0) != -EPERM)
		return 4;
	/* The address space's fields: -EPERM, but arguments first. */
	if (prctl(PR_SET_MM, PR_SET_MM_START_CODE, 0x8000, 1, 0) != -EINVAL)
		return 5;
	if (prctl(PR_SET_MM, PR_SET_MM_MAP, 0, 0, 0) != -EPERM)
		return 6;
	return 0;
}

UTEST(privileged_options_check_the_capability_first)
{
	UT_EXPECT_EQ(in_child(unprivileged_flags), 0);
}

/* The highest end address of the maps, or 0. */
static unsigned long last_mapping_end(void)
{
	static char maps[4096];
	if (!utest_mount_proc() || utest_read_file("/proc/self/maps", maps, sizeof maps) < 0)
		return 0;
	unsigned long best = 0;
	for (const char *p = maps; *p;) {
		unsigned long end = 0;
		while (*p && *p != '-')
			p++;
		if (*p == '-')
			p++;
		for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); p++)
			end = end * 16 + (unsigned long)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
		if (end > best)
			best = end;
		while (*p && *p != '\n')
			p++;
		if (*p)
			p++;
	}
	return best;
}

static int set_mm_fields(void)
{
	if (prctl(PR_SET_MM, PR_SET_MM_END_CODE, 0x1000, 0, 0) != -EINVAL)
		return 1;
	if (prctl(PR_SET_MM, PR_SET_MM_MAP, 0, 0, 0) != -EINVAL ||
	    prctl(PR_SET_MM, PR_SET_MM_MAP_SIZE, 0, 0, 0) != -EINVAL)
		return 2;
	if (prctl(PR_SET_MM, PR_SET_MM_START_CODE, 0x8000, 0, 1) != -EINVAL)
		return 3;
	unsigned long end = last_mapping_end();
	if (end && end + 0x1000 < 0xbf000000 && prctl(PR_SET_MM, PR_SET_MM_ARG_END, end + 0x1000, 0, 0) != -EFAULT)
		return 4;
	/* A directory cannot be the program; the running one still is. */
	long dir = sys_openat(-100, "/", O_RDONLY | O_DIRECTORY, 0);
	long self = sys_openat(-100, "/bin/procctl", O_RDONLY, 0);
	if (dir < 0 || prctl(PR_SET_MM, PR_SET_MM_EXE_FILE, (unsigned long)dir, 0, 0) != -EACCES)
		return 5;
	/* (A forked child runs its parent's program too.) */
	if (self < 0 || prctl(PR_SET_MM, PR_SET_MM_EXE_FILE, (unsigned long)self, 0, 0) != -EBUSY)
		return 6;
	if (prctl(PR_SET_MM, PR_SET_MM_EXE_FILE, 999, 0, 0) != -EBADF)
		return 7;
	/* More data than the limit allows. */
	struct rlimit small = {4096, 4096};
	long brk = sys_brk(0);
	if (sys_setrlimit(RLIMIT_DATA, &small) ||
	    prctl(PR_SET_MM, PR_SET_MM_BRK, (unsigned long)brk + 0x100000, 0, 0) != -EINVAL)
		return 8;
	/* A saved vector of more than 42 words. */
	unsigned long auxv[44] = {0};
	if (prctl(PR_SET_MM, PR_SET_MM_AUXV, (unsigned long)auxv, sizeof auxv, 0) != -EINVAL)
		return 9;
	if (prctl(PR_SET_MM, PR_SET_MM_AUXV, (unsigned long)auxv, 16, 0) != 0)
		return 10;
	return 0;
}

UTEST(address_space_fields)
{
	UT_EXPECT_EQ(in_child(set_mm_fields), 0);
}

/* A grandchild asks for SIGUSR1 when its parent dies, and reports what
 * came on a pipe. */
static int pdeath_fds[2];

static void usr1(int sig)
{
	(void)sig;
}

static int parent_that_dies(void)
{
	long pid = sys_fork();
	if (pid == 0) {
		struct sigaction sa;
		memset(&sa, 0, sizeof sa);
		sa.sa_handler = usr1;
		unsigned long long block = 1ULL << (SIGUSR1 - 1), none = 0;
		sys_rt_sigprocmask(SIG_BLOCK, &block, 0);
		sys_rt_sigaction(SIGUSR1, &sa, 0);
		prctl(PR_SET_PDEATHSIG, SIGUSR1, 0, 0, 0);
		sys_write(pdeath_fds[1], "r", 1);
		/* Until the signal comes: the parent's death sends it. */
		sys_rt_sigsuspend(&none);
		sys_write(pdeath_fds[1], "s", 1);
		sys_exit_group(0);
	}
	char c;
	sys_read(pdeath_fds[0], &c, 1);
	return 0;
}

UTEST(a_parent_death_signal_comes_when_the_parent_ends)
{
	UT_ASSERT(sys_pipe2(pdeath_fds, 0) == 0);
	UT_EXPECT_EQ(in_child(parent_that_dies), 0);
	char c = 0;
	UT_EXPECT_EQ(sys_read(pdeath_fds[0], &c, 1), 1);
	UT_EXPECT_EQ(c, 's');
	sys_close(pdeath_fds[0]);
	sys_close(pdeath_fds[1]);
}

/* A subreaper adopts the orphans of its descendants. */
static int subreaper(void)
{
	int is = -1;
	if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) || prctl(PR_GET_CHILD_SUBREAPER, (unsigned long)&is, 0, 0, 0) ||
	    is != 1)
		return 1;
	int fds[2];
	sys_pipe2(fds, 0);
	long me = sys_getpid();
	long middle = sys_fork();
	if (middle == 0) {
		long grandchild = sys_fork();
		if (grandchild == 0) {
			/* Until the middle process is gone. */
			char c;
			sys_read(fds[0], &c, 1);
			sys_exit_group(sys_getppid() == me ? 7 : 8);
		}
		sys_exit_group(0);
	}
	int status;
	if (sys_wait4((int)middle, &status, 0, 0) != middle)
		return 2;
	sys_write(fds[1], "x", 1);
	/* The grandchild is ours to reap now. */
	long w = sys_wait4(-1, &status, 0, 0);
	if (w <= 0 || !WIFEXITED(status))
		return 3;
	return WEXITSTATUS(status) == 7 ? 0 : 4;
}

UTEST(a_subreaper_adopts_orphaned_descendants)
{
	UT_EXPECT_EQ(in_child(subreaper), 0);
}

/* Pid namespaces: a child that unshared its children's namespace has
 * number 1 in it, the death of that init takes the namespace's other
 * tasks, and after it the namespace takes nobody new. */
static int ns_init(void)
{
	int fds[2];
	if (sys_pipe2(fds, 0))
		return 1;
	if (sys_unshare(CLONE_NEWPID))
		return 2;
	/* Still in its own namespace; its children's has no init yet. */
	if (sys_getpid() == 1)
		return 3;
	if (!utest_mount_proc())
		return 4;
	long fd = sys_openat(-100, "/proc/self/ns/pid_for_children", O_RDONLY, 0);
	if (fd != -ENOENT)
		return 5;
	long own = sys_openat(-100, "/proc/self/ns/pid", O_RDONLY, 0);
	if (own < 0)
		return 6;
	/* A second new namespace before the first has a process. */
	if (sys_unshare(CLONE_NEWPID) != -EINVAL)
		return 7;
	long init = sys_fork();
	if (init == 0) {
		if (sys_getpid() != 1 || sys_getppid() != 0)
			sys_exit_group(10);
		/* Entering the namespace above it is refused. */
		if (sys_setns((int)own, CLONE_NEWPID) != -EINVAL)
			sys_exit_group(11);
		long other = sys_fork();
		if (other == 0) {
			/* Holds the pipe's writing end until killed. */
			char c;
			sys_close(fds[0]);
			if (sys_getpid() != 2)
				sys_exit_group(12);
			for (;;)
				sys_read(fds[0] + 100, &c, 1), syscall0(__NR_pause);
		}
		sys_exit_group(other == 2 ? 0 : 13);
	}
	sys_close(fds[1]);
	if (init < 0)
		return 8;
	fd = sys_openat(-100, "/proc/self/ns/pid_for_children", O_RDONLY, 0);
	if (fd < 0)
		return 9;
	int status;
	if (sys_wait4((int)init, &status, 0, 0) != init || !WIFEXITED(status) || WEXITSTATUS(status))
		return 21 + (WIFEXITED(status) ? WEXITSTATUS(status) : 0);
	/* The init is reaped only once the namespace's last task is gone:
	 * nobody holds the pipe open any more. */
	char c;
	if (sys_read(fds[0], &c, 1) != 0)
		return 22;
	/* The namespace takes no new task. */
	if (sys_fork() != -ENOMEM)
		return 23;
	/* Its own namespace may always be entered again: children are made
	 * there again. */
	if (sys_setns((int)own, CLONE_NEWPID))
		return 24;
	long again = sys_fork();
	if (again == 0)
		sys_exit_group(0);
	return again > 1 && sys_wait4((int)again, &status, 0, 0) == again ? 0 : 25;
}

UTEST(a_pid_namespace_numbers_from_1_and_ends_with_its_init)
{
	UT_EXPECT_EQ(in_child(ns_init), 0);
}

/* 32 levels below the initial namespace, and no more. */
static int nest(void)
{
	for (int level = 1;; level++) {
		long r = sys_unshare(CLONE_NEWPID);
		if (level == 33)
			return r == -ENOSPC ? 0 : 1;
		if (r)
			return 2;
		long pid = sys_fork();
		if (pid < 0)
			return 3;
		if (pid) {
			int status;
			sys_wait4((int)pid, &status, 0, 0);
			return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
		}
		if (sys_getpid() != 1)
			return 5;
	}
}

UTEST(pid_namespaces_nest_32_deep)
{
	UT_EXPECT_EQ(in_child(nest), 0);
}

static int contains(const char *s, const char *needle)
{
	__kernel_size_t n = strlen(needle);
	for (; *s; s++)
		if (!strncmp(s, needle, n))
			return 1;
	return 0;
}

/* A mount of an unknown type asks the module loader for it, with the
 * fixed arguments and environment of a module request. */
UTEST(a_failed_mount_asks_the_module_loader)
{
	sys_mkdirat(-100, "/mnt-kmod", 0755);
	UT_EXPECT_EQ(sys_mount("none", "/mnt-kmod", "nosuchfs", 0, 0), -ENODEV);
	/* Every earlier test's requests are in the log too: room for many. */
	static char log[32768];
	UT_ASSERT(utest_read_file("/modprobe.log", log, sizeof log) > 0);
	UT_EXPECT(contains(log,
			   "/sbin/modprobe -q -- fs-nosuchfs | HOME=/ TERM=ovrin PATH=/sbin:/usr/sbin:/bin:/usr/bin "
			   "| umask 22 uid 0\n"));
}

/* Process accounting: one record per ended process, with its exit code
 * and flags. */
static const struct acct_v3 *find_record(const struct acct_v3 *r, long n, long pid)
{
	for (long i = 0; i < n; i++)
		if ((long)r[i].ac_pid == pid)
			return &r[i];
	return 0;
}

UTEST(process_accounting_records_each_exit)
{
	UT_EXPECT_EQ(sys_acct("/no-such-file"), -ENOENT);
	UT_EXPECT_EQ(sys_acct(0), 0);
	long fd = sys_openat(-100, "/acct.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
	UT_ASSERT(fd >= 0);
	sys_close((int)fd);
	UT_ASSERT(sys_acct("/acct.log") == 0);
	long exits = sys_fork();
	if (exits == 0)
		sys_exit_group(3);
	long killed = sys_fork();
	if (killed == 0) {
		sys_kill((int)sys_getpid(), SIGKILL);
		sys_exit_group(4);
	}
	long execs = sys_fork();
	if (execs == 0) {
		char *argv[] = {"modprobe", "acct-check", 0}, *envp[] = {0};
		sys_execve("/sbin/modprobe", argv, envp);
		sys_exit_group(5);
	}
	int status;
	UT_EXPECT_EQ(sys_wait4((int)exits, &status, 0, 0), exits);
	UT_EXPECT_EQ(sys_wait4((int)killed, &status, 0, 0), killed);
	UT_EXPECT_EQ(sys_wait4((int)execs, &status, 0, 0), execs);
	/* Switching off writes one last record, for the caller. */
	UT_EXPECT_EQ(sys_acct(0), 0);
	static struct acct_v3 records[16];
	long n = utest_read_file("/acct.log", (char *)records, sizeof records);
	UT_ASSERT(n > 0);
	UT_EXPECT_EQ(n % 64, 0);
	n /= 64;
	UT_EXPECT(n >= 4);
	const struct acct_v3 *r = find_record(records, n, exits);
	UT_ASSERT(r);
	UT_EXPECT_EQ(r->ac_version, ACCT_VERSION);
	UT_EXPECT_EQ(r->ac_exitcode, 3 << 8);
	UT_EXPECT_EQ(r->ac_flag & (AFORK | AXSIG), AFORK);
	UT_EXPECT_EQ(r->ac_ppid, sys_getpid());
	UT_EXPECT_STREQ(r->ac_comm, "procctl");
	r = find_record(records, n, killed);
	UT_ASSERT(r);
	UT_EXPECT_EQ(r->ac_exitcode, SIGKILL);
	UT_EXPECT_EQ(r->ac_flag & (AFORK | AXSIG), AFORK | AXSIG);
	r = find_record(records, n, execs);
	UT_ASSERT(r);
	UT_EXPECT_EQ(r->ac_exitcode, 1 << 8);
	UT_EXPECT_EQ(r->ac_flag & (AFORK | AXSIG), 0);
	UT_EXPECT_STREQ(r->ac_comm, "modprobe");
	/* The last: the caller that switched accounting off. */
	r = find_record(records, n, sys_getpid());
	UT_EXPECT(r != 0);

	/* Not a regular file; a file system of the kernel's own view. */
	UT_EXPECT_EQ(sys_acct("/dev/console"), -EACCES);
	UT_EXPECT_EQ(sys_acct("/proc/self/coredump_filter"), -EINVAL);
}

/* The file's mount is cloned for the kernel's own writes whatever its
 * propagation: one marked unbindable takes the accounting as well. */
UTEST(accounting_takes_a_file_on_an_unbindable_mount)
{
	sys_mkdirat(AT_FDCWD, "/acctmnt", 0755);
	UT_ASSERT(sys_mount("none", "/acctmnt", "ramfs", 0, 0) == 0);
	UT_ASSERT(sys_mount(0, "/acctmnt", 0, MS_UNBINDABLE, 0) == 0);
	long fd = sys_openat(-100, "/acctmnt/log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
	UT_ASSERT(fd >= 0);
	sys_close((int)fd);
	UT_EXPECT_EQ(sys_acct("/acctmnt/log"), 0);
	UT_EXPECT_EQ(sys_acct(0), 0);
	static struct acct_v3 records[4];
	long n = utest_read_file("/acctmnt/log", (char *)records, sizeof records);
	UT_EXPECT_EQ(n, 64);
	UT_EXPECT_EQ(syscall2(__NR_umount, __SC("/acctmnt"), 0), 0);
}

static int unprivileged_acct(void)
{
	if (sys_setresuid(1000, 1000, 1000))
		return 1;
	return sys_acct("/acct.log") == -EPERM && sys_acct(0) == -EPERM ? 0 : 2;
}

UTEST(accounting_needs_the_capability)
{
	UT_EXPECT_EQ(in_child(unprivileged_acct), 0);
}

/* The settings of process control under /proc/sys: the accounting
 * thresholds, the module loader's path and the helpers' capability sets,
 * which a write can only narrow. */
static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(-100, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n;
}

UTEST(settings_files)
{
	static const struct {
		const char *path;
		const char *text;
	} files[] = {
		{"/proc/sys/kernel/acct", "4\t2\t30\n"},
		{"/proc/sys/kernel/modprobe", "/sbin/modprobe\n"},
		{"/proc/sys/kernel/usermodehelper/bset", "4294967295\t511\n"},
		{"/proc/sys/kernel/usermodehelper/inheritable", "4294967295\t511\n"},
	};
	char buf[64];
	UT_ASSERT(utest_mount_proc());
	for (unsigned i = 0; i < sizeof files / sizeof files[0]; i++) {
		UT_EXPECT(utest_read_file(files[i].path, buf, sizeof buf) > 0);
		UT_EXPECT_STREQ(buf, files[i].text);
	}
	UT_EXPECT_EQ(write_file("/proc/sys/kernel/acct", "6 3 10\n"), 7);
	utest_read_file("/proc/sys/kernel/acct", buf, sizeof buf);
	UT_EXPECT_STREQ(buf, "6\t3\t10\n");
	write_file("/proc/sys/kernel/acct", "4 2 30\n");
	/* Capability 40 taken away, then asked back in vain. */
	UT_EXPECT(write_file("/proc/sys/kernel/usermodehelper/bset", "4294967295 255\n") > 0);
	UT_EXPECT(write_file("/proc/sys/kernel/usermodehelper/bset", "4294967295 511\n") > 0);
	utest_read_file("/proc/sys/kernel/usermodehelper/bset", buf, sizeof buf);
	UT_EXPECT_STREQ(buf, "4294967295\t255\n");
}
