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

/* What is waiting in a pipe or socket, without blocking when nothing is. */
static inline long take_waiting(int fd, char *buf, unsigned long n)
{
	struct pollfd p = {fd, POLLIN, 0};
	if (syscall3(__NR_poll, __SC(&p), 1, 0) != 1)
		return 0;
	return sys_read(fd, buf, n);
}
