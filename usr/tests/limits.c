/* Capabilities, resource limits, niceness and the system figures as a
 * program sees them: each bad input's exact error with nothing changed,
 * another process's limits with and without permission, and a set-uid
 * program run by an ordinary user.  Cases that give up privilege do it in
 * a child, which reports through its exit status. */
#include <ovrin/auxvec.h>
#include <ovrin/capability.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/resource.h>
#include <ovrin/sysinfo.h>
#include <ovrin/time.h>
#include <user/start.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define CAP_SETUID 7
#define CAP_SYS_ADMIN 21
#define CAP_SYS_NICE 23
#define CAP_SYS_RESOURCE 24
#define USER 1000

static const char probe_arg[] = "--setuid-probe";

/* Run as a set-uid-root copy by user 1000: the new program must see the
 * secure-mode flag and run with root's effective id. */
static int setuid_probe(void)
{
	if (user_getauxval(AT_SECURE) != 1)
		return 1;
	if (sys_geteuid() != 0)
		return 2;
	if (sys_getuid() != USER)
		return 3;
	return 0;
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc > 1 && !strcmp(argv[1], probe_arg))
		return setuid_probe();
	return utest_run(argc > 0 ? argv[0] : 0);
}

/* Runs fn in a child and gives back its exit code (-1: no child). */
static int in_child(int (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(fn());
	if (sys_failed(pid))
		return -1;
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 0x100 | (status & 0x7f) : (status >> 8) & 0xff;
}

/* Becomes user 1000 for good, with no capability left. */
static int become_user(void)
{
	return sys_setresuid(USER, USER, USER) == 0;
}

static const struct __user_cap_data_struct POISON = {0xdeadbeef, 0xdeadbeef, 0xdeadbeef};

UTEST(capget_versions)
{
	static const struct {
		__u32 version;
		int with_data;
		long ret;
		int elements;
	} cases[] = {
		{_OVRIN_CAPABILITY_VERSION_1, 1, 0, 1},
		{_OVRIN_CAPABILITY_VERSION_2, 1, 0, 2},
		{_OVRIN_CAPABILITY_VERSION_3, 1, 0, 2},
		{0x20080521, 1, -EINVAL, 0},
		{0x20080521, 0, 0, 0},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		struct __user_cap_header_struct hdr = {cases[i].version, 0};
		struct __user_cap_data_struct data[3] = {POISON, POISON, POISON};
		UT_EXPECT_EQ(sys_capget(&hdr, cases[i].with_data ? data : 0), cases[i].ret);
		/* An unknown version is answered with the preferred one. */
		UT_EXPECT_EQ(hdr.version,
			     cases[i].ret || !cases[i].with_data ? _OVRIN_CAPABILITY_VERSION_3 : cases[i].version);
		for (int e = 0; e < 3; e++) {
			if (e < cases[i].elements)
				UT_EXPECT(data[e].permitted != 0xdeadbeef);
			else
				UT_EXPECT_EQ(data[e].permitted, 0xdeadbeef);
		}
	}
	/* Root holds CAP_SYS_ADMIN, in word 0. */
	struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
	struct __user_cap_data_struct data[2];
	UT_EXPECT_EQ(sys_capget(&hdr, data), 0);
	UT_EXPECT(data[0].effective & (1u << CAP_SYS_ADMIN));
	hdr.pid = -1;
	UT_EXPECT_EQ(sys_capget(&hdr, data), -EINVAL);
	hdr.pid = 0x3ffffff0;
	UT_EXPECT_EQ(sys_capget(&hdr, data), -ESRCH);
	UT_EXPECT_EQ(sys_capget((struct __user_cap_header_struct *)8, data), -EFAULT);
}

/* Dropping a permitted capability works; taking it back is -EPERM and
 * leaves the sets as they were.  Another process's sets are out of reach. */
static int capset_child(void)
{
	struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
	struct __user_cap_data_struct data[2];
	if (sys_capget(&hdr, data))
		return 1;
	__u32 all = data[0].permitted;
	data[0].permitted &= ~(1u << CAP_SYS_ADMIN);
	data[0].effective &= ~(1u << CAP_SYS_ADMIN);
	if (sys_capset(&hdr, data))
		return 2;
	data[0].permitted = all;
	if (sys_capset(&hdr, data) != -EPERM)
		return 3;
	struct __user_cap_data_struct now[2];
	if (sys_capget(&hdr, now) || (now[0].permitted & (1u << CAP_SYS_ADMIN)) ||
	    now[0].permitted != (all & ~(1u << CAP_SYS_ADMIN)))
		return 4;
	hdr.pid = (int)sys_getppid();
	if (sys_capset(&hdr, now) != -EPERM)
		return 5;
	hdr.pid = 0;
	if (sys_capset(&hdr, (const struct __user_cap_data_struct *)8) != -EFAULT)
		return 6;
	return 0;
}

UTEST(capset_of_a_missing_permitted_bit)
{
	UT_EXPECT_EQ(in_child(capset_child), 0);
}

UTEST(rlimit_refusals_change_nothing)
{
	struct rlimit before, r, after;
	UT_ASSERT(sys_getrlimit(RLIMIT_NOFILE, &before) == 0);
	UT_EXPECT_EQ(before.rlim_cur, 1024ul);
	UT_EXPECT_EQ(before.rlim_max, 4096ul);
	static const struct {
		unsigned int resource;
		struct rlimit value;
		long ret;
	} cases[] = {
		{RLIMIT_NOFILE, {10, 5}, -EINVAL},
		{RLIMIT_NOFILE, {64, 1024 * 1024 + 1}, -EPERM},
		{RLIMIT_NOFILE, {64, RLIM_INFINITY}, -EPERM},
		{RLIM_NLIMITS, {1, 1}, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		r = cases[i].value;
		UT_EXPECT_EQ(sys_setrlimit(cases[i].resource, &r), cases[i].ret);
		UT_ASSERT(sys_getrlimit(RLIMIT_NOFILE, &after) == 0);
		UT_EXPECT_EQ(after.rlim_cur, before.rlim_cur);
		UT_EXPECT_EQ(after.rlim_max, before.rlim_max);
	}
	UT_EXPECT_EQ(sys_getrlimit(RLIM_NLIMITS, &after), -EINVAL);
	UT_EXPECT_EQ(sys_getrlimit(RLIMIT_NOFILE, (struct rlimit *)8), -EFAULT);
	UT_EXPECT_EQ(sys_setrlimit(RLIMIT_NOFILE, (const struct rlimit *)8), -EFAULT);
}

/* Lowering a hard limit needs nothing; raising it back needs
 * CAP_SYS_RESOURCE. */
static int hard_limit_child(void)
{
	struct rlimit r = {0, 4096};
	if (sys_setrlimit(RLIMIT_CORE, &r))
		return 1;
	if (!become_user())
		return 2;
	r.rlim_max = 2048;
	if (sys_setrlimit(RLIMIT_CORE, &r))
		return 3;
	r.rlim_max = 4096;
	if (sys_setrlimit(RLIMIT_CORE, &r) != -EPERM)
		return 4;
	struct rlimit now;
	if (sys_getrlimit(RLIMIT_CORE, &now) || now.rlim_max != 2048)
		return 5;
	return 0;
}

UTEST(raising_a_hard_limit_needs_the_capability)
{
	UT_EXPECT_EQ(in_child(hard_limit_child), 0);
}

/* What a fork gives: 0 when it made a child (reaped here), else its
 * error. */
static long try_fork(void)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(0);
	if (pid < 0)
		return pid;
	sys_wait4((int)pid, 0, 0, 0);
	return 0;
}

/* User 1000, alone in its processes, under each process limit: an
 * unlimited one lets it fork; one at its count of processes does not. */
static int process_limit_child(void)
{
	struct rlimit r = {RLIM_INFINITY, RLIM_INFINITY};
	if (sys_setrlimit(RLIMIT_NPROC, &r))
		return 1;
	if (!become_user())
		return 2;
	static const struct {
		unsigned long limit;
		long fork;
	} cases[] = {
		{RLIM_INFINITY, 0},
		{0x80000000ul, 0},
		{1, -EAGAIN},
		{2, 0},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		r.rlim_cur = cases[i].limit;
		if (sys_setrlimit(RLIMIT_NPROC, &r))
			return 10 + (int)i;
		if (try_fork() != cases[i].fork)
			return 20 + (int)i;
	}
	return 0;
}

UTEST(process_limit_of_an_ordinary_user)
{
	UT_EXPECT_EQ(in_child(process_limit_child), 0);
}

/* A child of ours that waits on a pipe until we close it. */
struct held {
	long pid;
	int fds[2];
};

static void hold(struct held *h)
{
	h->pid = -1;
	if (sys_pipe2(h->fds, 0))
		return;
	h->pid = sys_fork();
	if (h->pid == 0) {
		char c;
		sys_close(h->fds[1]);
		sys_read(h->fds[0], &c, 1);
		sys_exit_group(0);
	}
	sys_close(h->fds[0]);
}

static void release(struct held *h)
{
	sys_close(h->fds[1]);
	if (h->pid > 0)
		sys_wait4((int)h->pid, 0, 0, 0);
}

static long held_pid;

/* User 1000 may not touch root's process's limits. */
static int prlimit_user_child(void)
{
	if (!become_user())
		return 1;
	struct rlimit64 old = {1, 1}, nw = {1, 1};
	if (sys_prlimit64((int)held_pid, RLIMIT_CORE, 0, &old) != -EPERM)
		return 2;
	if (sys_prlimit64((int)held_pid, RLIMIT_CORE, &nw, 0) != -EPERM)
		return 3;
	if (old.rlim_cur != 1)
		return 4;
	/* Its own, always. */
	if (sys_prlimit64(0, RLIMIT_CORE, 0, &old))
		return 5;
	return 0;
}

UTEST(prlimit64_of_another_process)
{
	struct held h;
	hold(&h);
	UT_ASSERT(h.pid > 0);
	held_pid = h.pid;
	struct rlimit64 nw = {4096, 0x100000000ull}, old;
	UT_EXPECT_EQ(sys_prlimit64((int)h.pid, RLIMIT_CORE, &nw, &old), 0);
	UT_EXPECT_EQ(old.rlim_cur, 0ull);
	UT_EXPECT_EQ(sys_prlimit64((int)h.pid, RLIMIT_CORE, 0, &old), 0);
	UT_EXPECT_EQ(old.rlim_cur, 4096ull);
	/* Beyond a word: unlimited, read back as all ones. */
	UT_EXPECT_EQ(old.rlim_max, RLIM64_INFINITY);
	UT_EXPECT_EQ(in_child(prlimit_user_child), 0);
	UT_EXPECT_EQ(sys_prlimit64((int)h.pid, RLIMIT_CORE, 0, &old), 0);
	UT_EXPECT_EQ(old.rlim_cur, 4096ull);
	UT_EXPECT_EQ(sys_prlimit64((int)h.pid, RLIMIT_CORE, 0, (struct rlimit64 *)8), -EFAULT);
	release(&h);
	UT_EXPECT_EQ(sys_prlimit64((int)h.pid, RLIMIT_CORE, 0, &old), -ESRCH);
}

/* getpriority gives 20 - nice; an ordinary user may raise its nice value
 * but not lower it, nor touch root's processes. */
static int nice_user_child(void)
{
	if (sys_setpriority(PRIO_PROCESS, 0, 5))
		return 1;
	if (sys_getpriority(PRIO_PROCESS, 0) != 15)
		return 2;
	if (!become_user())
		return 3;
	if (sys_setpriority(PRIO_PROCESS, 0, 3) != -EACCES)
		return 4;
	if (sys_setpriority(PRIO_PROCESS, 0, 10))
		return 5;
	if (sys_getpriority(PRIO_PROCESS, 0) != 10)
		return 6;
	if (sys_setpriority(PRIO_PROCESS, (int)sys_getppid(), 10) != -EPERM)
		return 7;
	if (sys_getpriority(PRIO_PROCESS, 0) != 10)
		return 8;
	return 0;
}

UTEST(priority_is_twenty_minus_nice)
{
	long mine = sys_getpriority(PRIO_PROCESS, 0);
	UT_EXPECT(mine >= 1 && mine <= 40);
	UT_EXPECT_EQ(sys_getpriority(PRIO_PROCESS, (int)sys_getpid()), mine);
	UT_EXPECT_EQ(in_child(nice_user_child), 0);
	UT_EXPECT_EQ(sys_setpriority(3, 0, 0), -EINVAL);
	UT_EXPECT_EQ(sys_getpriority(3, 0), -EINVAL);
	UT_EXPECT_EQ(sys_setpriority(PRIO_PROCESS, 0x3ffffff0, 0), -ESRCH);
	UT_EXPECT_EQ(sys_getpriority(PRIO_PROCESS, 0x3ffffff0), -ESRCH);
	UT_EXPECT_EQ(sys_getpriority(PRIO_USER, 54321), -ESRCH);
	UT_EXPECT_EQ(sys_getpriority(PRIO_PROCESS, 0), mine);
}

UTEST(times_sysinfo_and_getcpu)
{
	struct tms t;
	memset(&t, 0xff, sizeof t);
	long ticks = sys_times(&t);
	UT_EXPECT(t.tms_utime >= 0 && t.tms_stime >= 0 && t.tms_cutime >= 0 && t.tms_cstime >= 0);
	UT_EXPECT(sys_times(0) - ticks >= 0);
	UT_EXPECT_EQ(sys_times((struct tms *)8), -EFAULT);
	struct sysinfo si;
	UT_EXPECT_EQ(sys_sysinfo(&si), 0);
	UT_EXPECT(si.uptime >= 0);
	UT_EXPECT(si.totalram >= si.freeram && si.freeram > 0);
	UT_EXPECT(si.procs >= 2);
	UT_EXPECT_EQ(si.mem_unit, 1u);
	UT_EXPECT_EQ(sys_sysinfo((struct sysinfo *)8), -EFAULT);
	unsigned int cpu = 9, node = 9;
	UT_EXPECT_EQ(sys_getcpu(&cpu, &node), 0);
	UT_EXPECT_EQ(cpu, 0u);
	UT_EXPECT_EQ(node, 0u);
	UT_EXPECT_EQ(sys_getcpu(0, 0), 0);
	UT_EXPECT_EQ(sys_getcpu((unsigned int *)8, 0), -EFAULT);
	struct rusage ru;
	UT_EXPECT_EQ(sys_getrusage(RUSAGE_SELF, &ru), 0);
	UT_EXPECT_EQ(sys_getrusage(-2, &ru), -EINVAL);
}

/* A set-uid-root copy of this program run by user 1000 starts in secure
 * mode with root's effective id. */
static const char suid_copy[] = "/limits-setuid";

static int run_setuid_copy(void)
{
	if (!become_user())
		return 10;
	char *argv[] = {(char *)suid_copy, (char *)probe_arg, 0};
	char *envp[] = {0};
	sys_execve(suid_copy, argv, envp);
	return 11;
}

UTEST(setuid_program_run_by_a_user)
{
	static char image[256 * 1024];
	long in = sys_openat(AT_FDCWD, "/bin/limits", O_RDONLY, 0);
	UT_ASSERT(!sys_failed(in));
	long size = 0, n;
	while (size < (long)sizeof image && (n = sys_read((int)in, image + size, sizeof image - size)) > 0)
		size += n;
	sys_close((int)in);
	UT_ASSERT(size > 0 && size < (long)sizeof image);
	long out = sys_openat(AT_FDCWD, suid_copy, O_WRONLY | O_CREAT | O_TRUNC, 0755);
	UT_ASSERT(!sys_failed(out));
	UT_EXPECT_EQ(sys_write((int)out, image, (__kernel_size_t)size), size);
	UT_EXPECT_EQ(sys_fchmod((int)out, 04755), 0);
	sys_close((int)out);
	UT_EXPECT_EQ(in_child(run_setuid_copy), 0);
	sys_unlinkat(AT_FDCWD, suid_copy, 0);
}
