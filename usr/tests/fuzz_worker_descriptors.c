/* A fault of the system-call fuzzer's own (seeds 101, 102 and 114, phase
 * root): a worker kept every descriptor the monitor had when it forked,
 * /dev/kmsg among them.  One call, ioctl(3, FIONBIO, &0), took the
 * monitor's reading of the log off non-blocking: the monitor then slept
 * in read for good, stopped workers were never continued and the board
 * sat idle to its time limit with nothing on the console.  A worker now
 * keeps the console and nothing else; what it does to the numbers it
 * inherited leaves the monitor's files alone. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/wait.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../fuzz/monitor.h"
#include "../fuzz/runtime.h"

static long fcntl(int fd, int cmd, long arg)
{
	return syscall3(__NR_fcntl64, fd, cmd, arg);
}

/* The child's status bits: what it found wrong. */
#define KEPT_A_DESCRIPTOR 1
#define LOST_THE_CONSOLE 2

static int worker_child(const int *inherited, unsigned int n)
{
	int console = fz_worker_descriptors();
	int status = 0;
	if (fcntl(console, F_GETFD, 0) < 0)
		status |= LOST_THE_CONSOLE;
	for (int fd = 0; fd < 1024; fd++)
		if (fd != console && fcntl(fd, F_GETFD, 0) != -EBADF)
			status |= KEPT_A_DESCRIPTOR;
	/* What a worker's calls may do to any number. */
	for (unsigned int i = 0; i < n; i++) {
		int off = 0;
		sys_ioctl(inherited[i], FIONBIO, (unsigned long)&off);
		fcntl(inherited[i], F_SETFL, 0);
	}
	return status;
}

UTEST(a_worker_keeps_the_console_and_none_of_the_monitors_files)
{
	int pipe_fds[2];
	UT_ASSERT(sys_pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) == 0);
	int kmsg = fz_kmsg_open();
	if (kmsg < 0) {
		/* Process 1 of its own boot: no /dev yet. */
		sys_mkdirat(AT_FDCWD, "/dev", 0755);
		sys_mount("devtmpfs", "/dev", "devtmpfs", 0, 0);
		kmsg = fz_kmsg_open();
	}
	UT_ASSERT(kmsg >= 0);
	/* The monitor's files: its log reader, a pipe, and one at the top
	 * of the table, next to where the worker puts the console. */
	int high = (int)sys_dup2(pipe_fds[0], FZ_CONSOLE_FD - 1);
	UT_EXPECT_EQ(high, FZ_CONSOLE_FD - 1);
	const int monitors[] = {kmsg, pipe_fds[0], pipe_fds[1], high};
	const unsigned int n = sizeof monitors / sizeof monitors[0];

	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(worker_child(monitors, n));
	UT_ASSERT(pid > 0);
	int status = 0;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	UT_EXPECT_EQ(w, pid);
	UT_EXPECT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status) & KEPT_A_DESCRIPTOR, 0);
	UT_EXPECT_EQ(WEXITSTATUS(status) & LOST_THE_CONSOLE, 0);

	for (unsigned int i = 0; i < n; i++) {
		long fl = fcntl(monitors[i], F_GETFL, 0);
		UT_EXPECT(fl >= 0 && (fl & O_NONBLOCK));
	}
	/* The monitor's reading of the log still returns once it has read
	 * what there is (only asked when the flag held: it would sleep). */
	if (fcntl(kmsg, F_GETFL, 0) & O_NONBLOCK) {
		char rec[256];
		while (fz_kmsg_next(kmsg, rec, sizeof rec))
			;
		UT_EXPECT_EQ(sys_read(kmsg, rec, sizeof rec), -EAGAIN);
	}
	for (unsigned int i = 0; i < n; i++)
		sys_close(monitors[i]);
}
