/* What the io_uring test programs share: SQEs queued on a ring, CQEs
 * reaped and checked against what a case wants, a file made for a case,
 * the register call, and what waits in a pipe or socket. */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/io_uring.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/resource.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/stat.h>
#include <ovrin/uio.h>
#include <ovrin/un.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/uring.h>

#define NOP IORING_OP_NOP

static inline struct io_uring_sqe *queue(struct uring *r, int op, int fd, const void *addr, unsigned int len,
					 unsigned long long off, unsigned long long data, unsigned int flags)
{
	struct io_uring_sqe *sqe = uring_get_sqe(r);
	if (!sqe)
		return 0;
	uring_prep(sqe, op, fd, addr, len, off, data);
	sqe->flags = (__u8)flags;
	return sqe;
}

/* Takes n CQEs, which must be there, in order. */
static inline int reap(struct uring *r, struct io_uring_cqe *out, int n)
{
	for (int i = 0; i < n; i++)
		if (!uring_peek(r, &out[i]))
			return i;
	return n;
}

struct want {
	unsigned long long data;
	int res;
};

static inline void expect_cqes(struct uring *r, const struct want *w, int n)
{
	struct io_uring_cqe cqe[16];
	UT_ASSERT(n <= 16);
	UT_EXPECT_EQ(reap(r, cqe, n), n);
	for (int i = 0; i < n; i++) {
		UT_EXPECT_EQ(cqe[i].user_data, w[i].data);
		UT_EXPECT_EQ(cqe[i].res, w[i].res);
	}
	UT_EXPECT_EQ(uring_ready(r), 0u);
}

static inline int contains(const char *text, const char *part)
{
	unsigned long n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

/* The same, in any order: a request failed at submission posts its CQE
 * at once, ahead of those completed inline in the same call. */
static inline void expect_cqes_any(struct uring *r, const struct want *w, int n)
{
	struct io_uring_cqe cqe[16];
	int used[16] = {0};
	UT_ASSERT(n <= 16);
	UT_EXPECT_EQ(reap(r, cqe, n), n);
	for (int i = 0; i < n; i++) {
		int found = 0;
		for (int j = 0; j < n && !found; j++) {
			if (!used[j] && cqe[j].user_data == w[i].data && cqe[j].res == w[i].res)
				used[j] = found = 1;
		}
		UT_EXPECT(found);
	}
	UT_EXPECT_EQ(uring_ready(r), 0u);
}

static inline int make_file(const char *path, int flags)
{
	return (int)sys_openat(AT_FDCWD, path, flags | O_CREAT | O_TRUNC, 0644);
}

static inline long uring_register(int fd, unsigned int op, void *arg, unsigned int nr)
{
	return syscall4(__NR_io_uring_register, fd, (long)op, __SC(arg), (long)nr);
}

/* Waits up to ms milliseconds for n CQEs (fewer come when something
 * hangs) and takes those there, at most n: how many. */
static inline int wait_cqes(struct uring *r, struct io_uring_cqe *cqe, int n, long ms)
{
	struct __kernel_timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
	struct io_uring_getevents_arg ext;
	memset(&ext, 0, sizeof ext);
	ext.ts = (unsigned long)&wait;
	uring_enter(r->fd, 0, (unsigned int)n, IORING_ENTER_WAIT_EVENTS | IORING_ENTER_EXTENDED_ARG, &ext, sizeof ext);
	return reap(r, cqe, n);
}

static inline void sleep_ms(long ms)
{
	struct __kernel_timespec t = {ms / 1000, (ms % 1000) * 1000000L};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}

/* Runs step(arg) in a child given ms milliseconds to end: the child's exit
 * status (what step returned), 128 + the signal that ended it, or -1 when
 * it was still there (it is sent SIGKILL then, which a task stuck in the
 * kernel never sees).  A case whose fault is a hang runs its steps so: the
 * fault fails the case instead of holding the program up for good. */
static inline int run_bounded(int (*step)(void *), void *arg, long ms)
{
	long pid = sys_fork();
	if (pid < 0)
		return -2;
	if (!pid)
		sys_exit_group(step(arg));
	for (long waited = 0;; waited += 10) {
		int status = 0;
		long w = sys_wait4((int)pid, &status, WNOHANG, 0);
		if (w == pid)
			return (status & 0x7f) ? 128 + (status & 0x7f) : (status >> 8) & 0xff;
		if (w != 0 && w != -EINTR)
			return -3;
		if (waited >= ms)
			break;
		sleep_ms(10);
	}
	sys_kill((int)pid, SIGKILL);
	for (int i = 0; i < 10; i++) {
		int status = 0;
		if (sys_wait4((int)pid, &status, WNOHANG, 0) == pid)
			break;
		sleep_ms(10);
	}
	return -1;
}

/* The threads of the calling process, from its status file: -1 if it
 * cannot be read. */
static inline int own_threads(void)
{
	static char text[1024];
	int fd = (int)sys_openat(AT_FDCWD, "/proc/self/status", O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long n = sys_read(fd, text, sizeof(text) - 1);
	sys_close(fd);
	if (n <= 0)
		return -1;
	text[n] = 0;
	for (const char *at = text; *at; at++) {
		if (!strncmp(at, "\nThreads:\t", 10)) {
			int v = 0;
			for (at += 10; *at >= '0' && *at <= '9'; at++)
				v = v * 10 + (*at - '0');
			return v;
		}
	}
	return -1;
}

/* What is waiting in a pipe or socket, without blocking when nothing is. */
static inline long take_waiting(int fd, char *buf, unsigned long n)
{
	struct pollfd p = {fd, POLLIN, 0};
	if (syscall3(__NR_poll, __SC(&p), 1, 0) != 1)
		return 0;
	return sys_read(fd, buf, n);
}
