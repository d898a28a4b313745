/* pidfds as a program uses them: clone and clone3 hand one back with the
 * child, poll tells when the whole process has gone, a signal reaches the
 * process through it, and pidfd_getfd takes a copy of one of its
 * descriptors. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/poll.h>
#include <ovrin/ptrace.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

/* Kernel space: no user access reaches it. */
#define FAULT ((void *)0xc0000000)

static long clone3(struct clone_args *args, unsigned long size)
{
	return syscall2(__NR_clone3, __SC(args), __SC(size));
}

static long pidfd_open(int pid, unsigned int flags)
{
	return syscall2(__NR_pidfd_open, pid, __SC(flags));
}

static long pidfd_send_signal(int pidfd, int sig, const siginfo_t *info, unsigned int flags)
{
	return syscall4(__NR_pidfd_send_signal, pidfd, sig, __SC(info), __SC(flags));
}

static long pidfd_getfd(int pidfd, int fd, unsigned int flags)
{
	return syscall3(__NR_pidfd_getfd, pidfd, fd, __SC(flags));
}

static int contains(const char *s, const char *needle)
{
	__kernel_size_t n = strlen(needle);
	for (; *s; s++)
		if (!strncmp(s, needle, n))
			return 1;
	return 0;
}

/* What poll says of fd at once: its events, or -errno. */
static long poll_now(int fd)
{
	struct pollfd p = {fd, POLLIN, 0};
	long r = syscall3(__NR_poll, __SC(&p), 1, 0);
	return r < 0 ? r : p.revents;
}

/* Waits up to about a second for fd to become readable; its events. */
static long poll_wait(int fd)
{
	struct pollfd p = {fd, POLLIN, 0};
	long r = syscall3(__NR_poll, __SC(&p), 1, 1000);
	return r < 0 ? r : p.revents;
}

static long fd_flags(int fd)
{
	return syscall2(__NR_fcntl64, fd, F_GETFD);
}

/* The lowest free descriptor now (it is closed again). */
static long lowest_free_fd(void)
{
	long fd = sys_dup(0);
	if (fd >= 0)
		sys_close((int)fd);
	return fd;
}

/* A child that waits on a pipe until we write a byte (or close it), then
 * exits with code. */
struct held {
	long pid;
	int pidfd;
	int fds[2];
};

static void hold_with_pidfd(struct held *h, int code)
{
	h->pid = -1;
	h->pidfd = -1;
	if (sys_pipe2(h->fds, O_CLOEXEC))
		return;
	struct clone_args args = {.flags = CLONE_PIDFD, .pidfd = (unsigned long)&h->pidfd, .exit_signal = SIGCHLD};
	h->pid = clone3(&args, sizeof args);
	if (h->pid == 0) {
		char c;
		sys_close(h->fds[1]);
		sys_read(h->fds[0], &c, 1);
		sys_exit_group(code);
	}
	sys_close(h->fds[0]);
}

static int reap(long pid)
{
	int status = -1;
	return sys_wait4((int)pid, &status, 0, 0) == pid ? status : -1;
}

static void let_go(struct held *h)
{
	sys_close(h->fds[1]);
}

UTEST(clone3_gives_a_pidfd_and_the_parent_tid)
{
	UT_ASSERT(utest_mount_proc());
	int pidfd = -1, ptid = 0;
	struct clone_args args = {
		.flags = CLONE_PIDFD | CLONE_PARENT_SETTID,
		.pidfd = (unsigned long)&pidfd,
		.parent_tid = (unsigned long)&ptid,
		.exit_signal = SIGCHLD,
	};
	long pid = clone3(&args, sizeof args);
	if (pid == 0)
		sys_exit_group(7);
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(ptid, pid);
	UT_ASSERT(pidfd >= 0);
	UT_EXPECT_EQ(fd_flags(pidfd), FD_CLOEXEC);

	char path[48], text[256];
	user_snprintf(path, sizeof path, "/proc/self/fd/%d", pidfd);
	long n = syscall4(__NR_readlinkat, AT_FDCWD, __SC(path), __SC(text), sizeof text - 1);
	UT_ASSERT(n > 0);
	text[n] = 0;
	UT_EXPECT_STREQ(text, "anon_inode:[pidfd]");
	/* fdinfo names the process, until and after it is reaped. */
	char want[64];
	user_snprintf(path, sizeof path, "/proc/self/fdinfo/%d", pidfd);
	user_snprintf(want, sizeof want, "\nPid:\t%ld\nNSpid:\t%ld\n", pid, pid);
	UT_ASSERT(utest_read_file(path, text, sizeof text) > 0);
	UT_EXPECT(contains(text, want));

	UT_EXPECT_EQ(reap(pid), 7 << 8);
	UT_ASSERT(utest_read_file(path, text, sizeof text) > 0);
	UT_EXPECT(contains(text, "\nPid:\t-1\nNSpid:\t-1\n"));
	UT_EXPECT_EQ(sys_close(pidfd), 0);
}

UTEST(clone_stores_the_pidfd_at_the_parent_tid_pointer)
{
	int pidfd = -1;
	long pid = sys_clone(CLONE_PIDFD | SIGCHLD, 0, &pidfd, 0, 0);
	if (pid == 0)
		sys_exit_group(3);
	UT_ASSERT(pid > 0);
	UT_EXPECT(pidfd >= 0);
	UT_EXPECT_EQ(reap(pid), 3 << 8);
	sys_close(pidfd);
	/* Both would go to the one pointer. */
	UT_EXPECT_EQ(sys_clone(CLONE_PIDFD | CLONE_PARENT_SETTID | SIGCHLD, 0, &pidfd, 0, 0), -EINVAL);
}

UTEST(a_failed_clone_leaves_no_descriptor_behind)
{
	long lowest = lowest_free_fd();
	UT_ASSERT(lowest >= 0);
	struct clone_args args = {.flags = CLONE_PIDFD, .pidfd = (unsigned long)FAULT, .exit_signal = SIGCHLD};
	long pid = clone3(&args, sizeof args);
	if (pid == 0)
		sys_exit_group(0);
	UT_EXPECT_EQ(pid, -EFAULT);
	UT_EXPECT_EQ(lowest_free_fd(), lowest);
	/* No child was left either. */
	UT_EXPECT_EQ(sys_wait4(-1, 0, WNOHANG, 0), -ECHILD);
}

UTEST(poll_turns_readable_when_the_process_has_gone)
{
	struct held h;
	hold_with_pidfd(&h, 5);
	UT_ASSERT(h.pid > 0 && h.pidfd >= 0);
	UT_EXPECT_EQ(poll_now(h.pidfd), 0);
	let_go(&h);
	/* Readable once it has exited, before anyone reaped it. */
	UT_EXPECT_EQ(poll_wait(h.pidfd), POLLIN);
	siginfo_t info = {0};
	UT_EXPECT_EQ(sys_waitid(P_PIDFD, h.pidfd, &info, WEXITED | WNOWAIT, 0), 0);
	UT_EXPECT_EQ(info.si_pid, h.pid);
	UT_EXPECT_EQ(reap(h.pid), 5 << 8);
	UT_EXPECT_EQ(poll_now(h.pidfd), POLLIN);
	sys_close(h.pidfd);
}

/* The thread of the process below: it waits on a pipe nobody writes. */
static int waiting_thread(void *arg)
{
	char c;
	sys_read(*(int *)arg, &c, 1);
	return 0;
}

static unsigned long long thread_stack[1024];

UTEST(poll_waits_for_every_thread_not_only_the_leader)
{
	int pidfd = -1;
	int go[2], hold[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0 && sys_pipe2(hold, 0) == 0);
	struct clone_args args = {.flags = CLONE_PIDFD, .pidfd = (unsigned long)&pidfd, .exit_signal = SIGCHLD};
	long pid = clone3(&args, sizeof args);
	if (pid == 0) {
		/* The leader ends alone; its thread stays. */
		if (user_clone_fn(USER_THREAD_FLAGS, thread_stack + 1024, waiting_thread, &hold[0]) < 0)
			sys_exit_group(9);
		char c;
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	UT_ASSERT(pid > 0 && pidfd >= 0);
	/* Traced (seized: it runs on), the leader reports to us the moment
	 * it becomes a zombie. */
	unsigned long long chld = 1ULL << (SIGCHLD - 1);
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, &chld, 0) == 0);
	UT_ASSERT(sys_ptrace(PTREQ_SEIZE, (int)pid, 0, 0) == 0);
	UT_ASSERT(sys_write(go[1], "x", 1) == 1);
	siginfo_t info = {0};
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&chld, &info, 0), SIGCHLD);
	UT_EXPECT_EQ(info.si_pid, pid);
	UT_EXPECT_EQ(info.si_code, CLD_EXITED);
	/* The process lives on in its thread. */
	UT_EXPECT_EQ(poll_now(pidfd), 0);
	UT_EXPECT_EQ(pidfd_send_signal(pidfd, SIGKILL, 0, 0), 0);
	UT_EXPECT_EQ(poll_wait(pidfd), POLLIN);
	UT_EXPECT(reap(pid) != -1);
	sys_rt_sigprocmask(SIG_UNBLOCK, &chld, 0);
	sys_close(go[0]);
	sys_close(go[1]);
	sys_close(hold[0]);
	sys_close(hold[1]);
	sys_close(pidfd);
}

UTEST(pidfd_send_signal_reaches_the_process)
{
	struct held h;
	hold_with_pidfd(&h, 0);
	UT_ASSERT(h.pid > 0 && h.pidfd >= 0);
	int pipe_fds[2];
	UT_ASSERT(sys_pipe2(pipe_fds, O_CLOEXEC) == 0);
	siginfo_t other = {.si_signo = SIGUSR1, .si_code = SI_QUEUE};
	const struct {
		const char *what;
		long got, want;
	} rows[] = {
		{"flags", pidfd_send_signal(h.pidfd, SIGUSR1, 0, 1), -EINVAL},
		{"a pipe", pidfd_send_signal(pipe_fds[0], SIGUSR1, 0, 0), -EBADF},
		{"a closed descriptor", pidfd_send_signal(999, SIGUSR1, 0, 0), -EBADF},
		{"a record of another signal", pidfd_send_signal(h.pidfd, SIGUSR2, &other, 0), -EINVAL},
		{"signal 0", pidfd_send_signal(h.pidfd, 0, 0, 0), 0},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++)
		if (rows[i].got != rows[i].want)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld != %ld", rows[i].got, rows[i].want);
	UT_EXPECT_EQ(pidfd_send_signal(h.pidfd, SIGTERM, 0, 0), 0);
	UT_EXPECT_EQ(reap(h.pid), SIGTERM);
	/* Reaped: the pidfd still names the pid, which has no process. */
	UT_EXPECT_EQ(pidfd_send_signal(h.pidfd, SIGTERM, 0, 0), -ESRCH);
	let_go(&h);
	sys_close(pipe_fds[0]);
	sys_close(pipe_fds[1]);
	sys_close(h.pidfd);
}

/* The descriptor the child below puts its pipe's read end at. */
#define CHILD_FD 20

UTEST(pidfd_getfd_copies_a_descriptor_of_the_process)
{
	int ready[2], hold[2];
	UT_ASSERT(sys_pipe2(ready, 0) == 0 && sys_pipe2(hold, 0) == 0);
	int pidfd = -1;
	struct clone_args args = {.flags = CLONE_PIDFD, .pidfd = (unsigned long)&pidfd, .exit_signal = SIGCHLD};
	long pid = clone3(&args, sizeof args);
	if (pid == 0) {
		/* A pipe of its own, with a word in it, at CHILD_FD. */
		int own[2];
		if (sys_pipe2(own, 0) || sys_dup2(own[0], CHILD_FD) != CHILD_FD)
			sys_exit_group(1);
		sys_write(own[1], "mine", 4);
		sys_write(ready[1], "r", 1);
		/* Until killed: nobody writes to hold. */
		char c;
		sys_read(hold[0], &c, 1);
		sys_exit_group(2);
	}
	sys_close(ready[1]);
	sys_close(hold[0]);
	UT_ASSERT(pid > 0 && pidfd >= 0);
	char c;
	UT_ASSERT(sys_read(ready[0], &c, 1) == 1);

	long fd = pidfd_getfd(pidfd, CHILD_FD, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(fd_flags((int)fd), FD_CLOEXEC);
	char word[8] = {0};
	UT_EXPECT_EQ(sys_read((int)fd, word, 4), 4);
	UT_EXPECT_STREQ(word, "mine");
	sys_close((int)fd);

	UT_EXPECT_EQ(pidfd_getfd(pidfd, CHILD_FD, 1), -EINVAL);
	UT_EXPECT_EQ(pidfd_getfd(pidfd, CHILD_FD + 1, 0), -EBADF);
	UT_EXPECT_EQ(pidfd_getfd(ready[0], CHILD_FD, 0), -EBADF);
	UT_EXPECT_EQ(pidfd_getfd(-1, CHILD_FD, 0), -EBADF);

	sys_kill((int)pid, SIGKILL);
	UT_EXPECT_EQ(reap(pid), SIGKILL);
	UT_EXPECT_EQ(pidfd_getfd(pidfd, CHILD_FD, 0), -ESRCH);
	sys_close(ready[0]);
	sys_close(hold[1]);
	sys_close(pidfd);
}

/* An ordinary user may not take descriptors of root's process. */
static int getfd_as_user(void)
{
	long pidfd = pidfd_open((int)sys_getppid(), 0);
	if (pidfd < 0)
		return 1;
	if (sys_setresuid(1000, 1000, 1000))
		return 2;
	if (pidfd_getfd((int)pidfd, 0, 0) != -EPERM)
		return 3;
	return 0;
}

UTEST(pidfd_getfd_needs_the_right_to_trace)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(getfd_as_user());
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(reap(pid), 0);
}

UTEST(pidfd_open_refusals)
{
	struct held h;
	hold_with_pidfd(&h, 0);
	UT_ASSERT(h.pid > 0);
	const struct {
		const char *what;
		long got, want;
	} rows[] = {
		{"O_CLOEXEC", pidfd_open((int)h.pid, O_CLOEXEC), -EINVAL},
		{"pid 0", pidfd_open(0, 0), -EINVAL},
		{"a free number", pidfd_open(30000, 0), -ESRCH},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++)
		if (rows[i].got != rows[i].want)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld != %ld", rows[i].got, rows[i].want);
	long fd = pidfd_open((int)h.pid, O_NONBLOCK);
	UT_EXPECT(fd >= 0);
	UT_EXPECT_EQ(fd_flags((int)fd), FD_CLOEXEC);
	UT_EXPECT_EQ(pidfd_send_signal((int)fd, SIGKILL, 0, 0), 0);
	UT_EXPECT_EQ(reap(h.pid), SIGKILL);
	let_go(&h);
	sys_close((int)fd);
	sys_close(h.pidfd);
}
