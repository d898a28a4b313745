/* Secure computing as sandboxed programs meet it: strict mode, filter
 * verdicts with the SIGSYS record of a trap, a kill of one thread of two,
 * a trace verdict with no tracer, and a supervisor that answers blocked
 * calls through its notification file.  Filters cannot be taken off, so
 * each case runs in a child process of its own. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/filter.h>
#include <ovrin/futex.h>
#include <ovrin/poll.h>
#include <ovrin/prctl.h>
#include <ovrin/seccomp.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

#define RET(v) BPF_STMT(BPF_RET | BPF_K, (v))
#define LOAD_NR BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0)
/* Returns v for call nr, else allows. */
#define ON_CALL(nr, v) LOAD_NR, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), RET(v), RET(SECCOMP_RET_ALLOW)

static long install(const struct sock_filter *insns, unsigned short len, unsigned int flags)
{
	struct sock_fprog prog = {len, (struct sock_filter *)insns};
	return sys_seccomp(SECCOMP_SET_MODE_FILTER, flags, &prog);
}

/* Runs fn in a child and returns its wait status. */
static int in_child(int (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(fn());
	int status = -1;
	sys_wait4((int)pid, &status, 0, 0);
	return status;
}

static int strict_getpid(void)
{
	if (sys_seccomp(SECCOMP_SET_MODE_STRICT, 0, 0))
		sys_exit(1);
	/* Allowed: write. */
	if (sys_write(1, "", 0) != 0)
		sys_exit(2);
	sys_getpid();
	sys_exit(3);
}

static int strict_write_and_exit(void)
{
	if (sys_seccomp(SECCOMP_SET_MODE_STRICT, 0, 0))
		sys_exit(1);
	sys_write(1, "", 0);
	/* exit (not exit_group) is one of the four. */
	sys_exit(0);
}

UTEST(strict_mode_kills_on_any_other_call)
{
	int st = in_child(strict_getpid);
	UT_EXPECT(WIFSIGNALED(st));
	UT_EXPECT_EQ(WTERMSIG(st), SIGKILL);
	UT_EXPECT_EQ(in_child(strict_write_and_exit), 0);
	/* Flags or arguments with strict mode are refused. */
	UT_EXPECT_EQ(sys_seccomp(SECCOMP_SET_MODE_STRICT, 1, 0), -EINVAL);
	UT_EXPECT_EQ(sys_seccomp(7, 0, 0), -EINVAL);
}

static volatile siginfo_t trapped;
static volatile int traps;

static void sigsys_handler(int sig, siginfo_t *si, void *ctx)
{
	(void)sig;
	(void)ctx;
	memcpy((void *)&trapped, si, sizeof *si);
	traps++;
}

static int trap_beats_errno(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = (__sighandler_t)(void *)sigsys_handler;
	sa.sa_flags = SA_SIGINFO;
	if (sys_rt_sigaction(SIGSYS, &sa, 0))
		return 1;
	static const struct sock_filter errno_5[] = {ON_CALL(__NR_getppid, SECCOMP_RET_ERRNO | 5)};
	static const struct sock_filter trap[] = {ON_CALL(__NR_getppid, SECCOMP_RET_TRAP | 0x1234)};
	if (sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) || install(errno_5, 4, 0) || install(trap, 4, 0))
		return 2;
	long r = sys_getppid();
	if (traps != 1 || trapped.si_signo != SIGSYS || trapped.si_code != 1 || trapped.si_errno != 0x1234)
		return 3;
	if (trapped.si_syscall != __NR_getppid || trapped.si_arch != AUDIT_ARCH_ARM || !trapped.si_call_addr)
		return 4;
	/* The call did not run; its first argument came back. */
	if (r == (long)sys_getpid())
		return 5;
	return 0;
}

UTEST(trap_beats_errno_and_brings_the_call_in_its_record)
{
	UT_EXPECT_EQ(in_child(trap_beats_errno), 0);
}

static int errno_verdicts(void)
{
	static const struct sock_filter big[] = {ON_CALL(__NR_getppid, SECCOMP_RET_ERRNO | 10000)};
	static const struct sock_filter trace[] = {ON_CALL(__NR_getpid, SECCOMP_RET_TRACE)};
	if (sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) || install(big, 4, 0) || install(trace, 4, 0))
		return 1;
	if (sys_getppid() != -4095)
		return 2;
	/* No tracer asked for seccomp stops. */
	if (sys_getpid() != -ENOSYS)
		return 3;
	if (sys_prctl(PR_GET_SECCOMP, 0, 0, 0, 0) != SECCOMP_MODE_FILTER)
		return 4;
	/* Strict mode cannot follow filter mode. */
	if (sys_seccomp(SECCOMP_SET_MODE_STRICT, 0, 0) != -EINVAL)
		return 5;
	char status[2048];
	if (!utest_mount_proc() || utest_read_file("/proc/self/status", status, sizeof status) < 0)
		return 6;
	for (const char *p = status; *p; p++) {
		if (!strncmp(p, "Seccomp:\t2\nSeccomp_filters:\t2\n", 30))
			return 0;
	}
	return 7;
}

UTEST(errno_is_cut_to_4095_and_trace_without_a_tracer_fails)
{
	UT_EXPECT_EQ(in_child(errno_verdicts), 0);
}

UTEST(installation_errors)
{
	static const struct sock_filter allow[] = {RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter load_odd[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 2), RET(SECCOMP_RET_ALLOW)};
	UT_EXPECT_EQ(install(allow, 1, 0x20), -EINVAL);
	UT_EXPECT_EQ(install(allow, 1, SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_NEW_LISTENER), -EINVAL);
	UT_EXPECT_EQ(install(load_odd, 2, 0), -EINVAL);
	UT_EXPECT_EQ(sys_seccomp(SECCOMP_SET_MODE_FILTER, 0, (void *)0xc0000000), -EFAULT);
	unsigned int action = SECCOMP_RET_LOG;
	UT_EXPECT_EQ(sys_seccomp(SECCOMP_GET_ACTION_AVAIL, 0, &action), 0);
	action = 0x7ffe0000;
	UT_EXPECT_EQ(sys_seccomp(SECCOMP_GET_ACTION_AVAIL, 0, &action), -EOPNOTSUPP);
	struct seccomp_notif_sizes sizes = {0, 0, 0};
	UT_EXPECT_EQ(sys_seccomp(SECCOMP_GET_NOTIF_SIZES, 0, &sizes), 0);
	UT_EXPECT_EQ(sizes.seccomp_notif, 80);
	UT_EXPECT_EQ(sizes.seccomp_notif_resp, 24);
	UT_EXPECT_EQ(sizes.seccomp_data, 64);
	UT_EXPECT_EQ(sys_prctl(PR_GET_SECCOMP, 0, 0, 0, 0), 0);
}

static unsigned long long stack_a[1024];
static struct user_thread thread_a;

static int killed_thread(void *arg)
{
	(void)arg;
	static const struct sock_filter kill[] = {ON_CALL(__NR_getpid, SECCOMP_RET_KILL_THREAD)};
	if (install(kill, 4, 0))
		return 1;
	sys_getpid();
	return 2;
}

static int kill_one_thread_of_two(void)
{
	if (sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0))
		return 1;
	if (user_thread_start(&thread_a, killed_thread, 0, stack_a, sizeof stack_a, 0) < 0)
		return 2;
	/* The thread's end clears its id: killed before it could return. */
	if (user_thread_join(&thread_a) != 0)
		return 3;
	/* This thread has no filter and goes on. */
	return sys_getpid() > 0 ? 0 : 4;
}

UTEST(kill_thread_ends_one_thread_of_two)
{
	UT_EXPECT_EQ(in_child(kill_one_thread_of_two), 0);
}

static int kill_the_process(void)
{
	static const struct sock_filter kill[] = {ON_CALL(__NR_getpid, SECCOMP_RET_KILL_PROCESS)};
	if (sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) || install(kill, 4, 0))
		return 1;
	sys_getpid();
	return 2;
}

UTEST(kill_process_ends_it_with_sigsys)
{
	int st = in_child(kill_the_process);
	UT_EXPECT(WIFSIGNALED(st));
	UT_EXPECT_EQ(WTERMSIG(st), SIGSYS);
}

/* Synchronising a filter to every thread fails on a thread whose filters
 * did not come from the caller's: the answer names it (or is -ESRCH when
 * asked), and the caller stays unfiltered. */
static volatile int sync_stage;

static void sync_wait(int value)
{
	while (sync_stage < value)
		sys_futex(&sync_stage, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, sync_stage, 0, 0, 0);
}

static void sync_set(int value)
{
	sync_stage = value;
	sys_futex(&sync_stage, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
}

static int own_filter_thread(void *arg)
{
	(void)arg;
	static const struct sock_filter allow[] = {RET(SECCOMP_RET_ALLOW)};
	long err = install(allow, 1, 0);
	sync_set(1);
	sync_wait(2);
	return err ? 1 : 0;
}

static int tsync_refused(void)
{
	static const struct sock_filter allow[] = {RET(SECCOMP_RET_ALLOW)};
	if (sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0))
		return 1;
	long tid = user_thread_start(&thread_a, own_filter_thread, 0, stack_a, sizeof stack_a, 0);
	if (tid <= 0)
		return 2;
	sync_wait(1);
	int ret = 0;
	if (install(allow, 1, SECCOMP_FILTER_FLAG_TSYNC) != tid)
		ret = 3;
	else if (install(allow, 1, SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_TSYNC_ESRCH) != -ESRCH)
		ret = 4;
	else if (sys_prctl(PR_GET_SECCOMP, 0, 0, 0, 0) != 0)
		ret = 5;
	sync_set(2);
	if (user_thread_join(&thread_a))
		ret = 6;
	return ret;
}

UTEST(tsync_names_a_thread_it_cannot_synchronise)
{
	UT_EXPECT_EQ(in_child(tsync_refused), 0);
}

/* The supervisor: a second thread of the filtered process (which has no
 * filter of its own) with the listener. */
static volatile int listener = -1;
static volatile int added_fd = -1;

static long recv_one(struct seccomp_notif *n)
{
	memset(n, 0, sizeof *n);
	return sys_ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, (unsigned long)n);
}

static int supervisor(void *arg)
{
	int passed_fd = (int)(long)arg;
	struct seccomp_notif n;
	struct seccomp_notif_resp resp;
	while (listener < 0)
		sys_futex(&listener, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, -1, 0, 0, 0);
	/* First call: answered with 42. */
	if (recv_one(&n) || n.data.nr != __NR_getppid || n.data.arch != AUDIT_ARCH_ARM)
		return 1;
	if (sys_ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, (unsigned long)&n.id))
		return 2;
	memset(&resp, 0, sizeof resp);
	resp.id = n.id;
	resp.val = 42;
	resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	if (sys_ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, (unsigned long)&resp) != -EINVAL)
		return 3;
	resp.flags = 0;
	if (sys_ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, (unsigned long)&resp))
		return 4;
	/* One answer per call. */
	if (sys_ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, (unsigned long)&resp) != -ENOENT &&
	    sys_ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, (unsigned long)&resp) != -EINPROGRESS)
		return 5;
	/* Second call: a descriptor handed in, then the call runs. */
	if (recv_one(&n))
		return 6;
	struct seccomp_notif_addfd addfd = {n.id, 0, (unsigned)passed_fd, 0, 0};
	long newfd = sys_ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, (unsigned long)&addfd);
	if (newfd < 0)
		return 7;
	added_fd = (int)newfd;
	memset(&resp, 0, sizeof resp);
	resp.id = n.id;
	resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	if (sys_ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, (unsigned long)&resp))
		return 8;
	/* Third call: the listener goes away while it waits. */
	struct pollfd p = {listener, POLLIN, 0};
	if (syscall3(__NR_poll, (long)&p, 1, -1) != 1 || !(p.revents & POLLIN))
		return 9;
	sys_close(listener);
	return 0;
}

static int supervised(void)
{
	static const struct sock_filter notify[] = {ON_CALL(__NR_getppid, SECCOMP_RET_USER_NOTIF)};
	int fds[2];
	if (sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) || sys_pipe2(fds, 0))
		return 1;
	/* The supervisor starts first, so that it has no filter. */
	long fd;
	if (user_thread_start(&thread_a, supervisor, (void *)(long)fds[1], stack_a, sizeof stack_a, 0) < 0)
		return 2;
	fd = install(notify, 4, SECCOMP_FILTER_FLAG_NEW_LISTENER);
	if (fd < 0)
		return 3;
	/* A second listener on the same chain. */
	if (install(notify, 4, SECCOMP_FILTER_FLAG_NEW_LISTENER) != -EBUSY)
		return 4;
	listener = (int)fd;
	sys_futex(&listener, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	if (sys_getppid() != 42)
		return 5;
	long ppid = sys_getppid();
	if (ppid <= 0 || ppid == 42)
		return 6;
	/* The handed-in descriptor is the pipe's writing end. */
	char c;
	if (added_fd < 0 || added_fd == fds[1] || sys_write(added_fd, "x", 1) != 1 || sys_read(fds[0], &c, 1) != 1)
		return 7;
	if (sys_getppid() != -ENOSYS)
		return 8;
	int r = user_thread_join(&thread_a);
	return r ? 10 + r : 0;
}

UTEST(a_supervisor_answers_continues_and_hands_in_a_descriptor)
{
	UT_EXPECT_EQ(in_child(supervised), 0);
}

/* The settings files: the actions there are, and those logged, which
 * take any set of action names but "allow". */
static long write_logged(const char *text)
{
	long fd = sys_openat(-100, "/proc/sys/kernel/seccomp/actions_logged", O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n;
}

UTEST(actions_available_and_logged)
{
	char buf[128];
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT(utest_read_file("/proc/sys/kernel/seccomp/actions_avail", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "kill_process kill_thread trap errno user_notif trace log allow\n");
	utest_read_file("/proc/sys/kernel/seccomp/actions_logged", buf, sizeof buf);
	UT_EXPECT_STREQ(buf, "kill_process kill_thread trap errno user_notif trace log\n");
	UT_EXPECT_EQ(write_logged("errno allow\n"), -EINVAL);
	UT_EXPECT_EQ(write_logged("errno bogus\n"), -EINVAL);
	UT_EXPECT_EQ(write_logged("log errno\n"), 10);
	utest_read_file("/proc/sys/kernel/seccomp/actions_logged", buf, sizeof buf);
	UT_EXPECT_STREQ(buf, "errno log\n");
	write_logged("kill_process kill_thread trap errno user_notif trace log\n");
}
