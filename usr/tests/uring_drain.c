/* Chains and drained requests as any user meets them: every request of a
 * chain ends in one CQE of its own, with or without a drained request
 * behind the chain or inside it, whether the chain's members finish
 * inline, wait for a pipe, are cancelled by a failure or a linked timeout,
 * or were refused at submission; and a drained request completes after
 * every request submitted before it and before every one after it. */
#include "uring_fixture.h"

enum fd_kind { NO_FD, PIPE_IN, BAD_FD };

struct step {
	unsigned char op;
	unsigned char flags;
	unsigned char fd; /* enum fd_kind */
	unsigned short personality;
	unsigned int len; /* bytes, or milliseconds of a timeout */
	int res;	  /* what its CQE says */
};

struct chain_case {
	const char *name;
	int before, after; /* bytes written to the pipe before the call and after it */
	int n;
	struct step s[5];
};

#define DRAIN IOSQE_IO_DRAIN
#define LINK IOSQE_IO_LINK
#define HARD IOSQE_IO_HARDLINK

static const struct chain_case chains[] = {
	/* A read that waits for its pipe is issued again when data comes,
	 * past the drained request queued behind it. */
	{"read of an empty pipe, drained nop",
	 0,
	 4,
	 2,
	 {{IORING_OP_READ, 0, PIPE_IN, 0, 4, 4}, {NOP, DRAIN, NO_FD, 0, 0, 0}}},
	{"read of an empty pipe, nop", 0, 4, 2, {{IORING_OP_READ, 0, PIPE_IN, 0, 4, 4}, {NOP, 0, NO_FD, 0, 0, 0}}},
	/* The drained request keeps the place it was given, however much
	 * came after it. */
	{"read -> readv waiting, drained nop, nop",
	 0,
	 8,
	 4,
	 {{IORING_OP_READ, LINK, PIPE_IN, 0, 4, 4},
	  {IORING_OP_READV, 0, PIPE_IN, 0, 4, 4},
	  {NOP, DRAIN, NO_FD, 0, 0, 0},
	  {NOP, 0, NO_FD, 0, 0, 0}}},
	{"read -> readv with data, drained nop, nop",
	 8,
	 0,
	 4,
	 {{IORING_OP_READ, LINK, PIPE_IN, 0, 4, 4},
	  {IORING_OP_READV, 0, PIPE_IN, 0, 4, 4},
	  {NOP, DRAIN, NO_FD, 0, 0, 0},
	  {NOP, 0, NO_FD, 0, 0, 0}}},
	/* What a chain posts for its own members (a linked timeout whose
	 * request ended in time, members cancelled by a failure) is each
	 * member's one CQE, not one more for a drain to wait for. */
	{"read -> linked timeout, drained nop",
	 4,
	 0,
	 3,
	 {{IORING_OP_READ, LINK, PIPE_IN, 0, 4, 4},
	  {IORING_OP_LINK_TIMEOUT, 0, NO_FD, 0, 1000, -ECANCELED},
	  {NOP, DRAIN, NO_FD, 0, 0, 0}}},
	{"read -> linked timeout, nop",
	 4,
	 0,
	 3,
	 {{IORING_OP_READ, LINK, PIPE_IN, 0, 4, 4},
	  {IORING_OP_LINK_TIMEOUT, 0, NO_FD, 0, 1000, -ECANCELED},
	  {NOP, 0, NO_FD, 0, 0, 0}}},
	{"timeout -> nop, drained nop",
	 0,
	 0,
	 3,
	 {{IORING_OP_TIMEOUT, LINK, NO_FD, 0, 1, -ETIME},
	  {NOP, 0, NO_FD, 0, 0, -ECANCELED},
	  {NOP, DRAIN, NO_FD, 0, 0, 0}}},
	{"timeout -> nop, nop",
	 0,
	 0,
	 3,
	 {{IORING_OP_TIMEOUT, LINK, NO_FD, 0, 1, -ETIME}, {NOP, 0, NO_FD, 0, 0, -ECANCELED}, {NOP, 0, NO_FD, 0, 0, 0}}},
	{"nop -> read of a bad descriptor -> nop, drained nop",
	 0,
	 0,
	 4,
	 {{NOP, LINK, NO_FD, 0, 0, -ECANCELED},
	  {IORING_OP_READ, LINK, BAD_FD, 0, 4, -EBADF},
	  {NOP, 0, NO_FD, 0, 0, -ECANCELED},
	  {NOP, DRAIN, NO_FD, 0, 0, 0}}},
	/* A drained member drains its chain and the request after it. */
	{"nop -> drained nop, nop",
	 0,
	 0,
	 3,
	 {{NOP, LINK, NO_FD, 0, 0, 0}, {NOP, DRAIN, NO_FD, 0, 0, 0}, {NOP, 0, NO_FD, 0, 0, 0}}},
	{"read -> drained nop waiting, nop",
	 0,
	 4,
	 3,
	 {{IORING_OP_READ, LINK, PIPE_IN, 0, 4, 4}, {NOP, DRAIN, NO_FD, 0, 0, 0}, {NOP, 0, NO_FD, 0, 0, 0}}},
	/* A hard-linked chain with a member refused at submission (an
	 * unregistered personality) is cancelled whole, drained or not: no
	 * member is ever issued. */
	{"nop => drained async nop => fadvise refused",
	 0,
	 0,
	 3,
	 {{NOP, HARD, NO_FD, 0, 0, -ECANCELED},
	  {NOP, IOSQE_ASYNC | HARD | DRAIN, NO_FD, 0, 0, -ECANCELED},
	  {IORING_OP_FADVISE, 0, PIPE_IN, 1, 0, -EINVAL}}},
	{"nop => async nop => fadvise refused",
	 0,
	 0,
	 3,
	 {{NOP, HARD, NO_FD, 0, 0, -ECANCELED},
	  {NOP, IOSQE_ASYNC | HARD, NO_FD, 0, 0, -ECANCELED},
	  {IORING_OP_FADVISE, 0, PIPE_IN, 1, 0, -EINVAL}}},
};

static int cqe_of(const struct io_uring_cqe *cqe, int got, unsigned long long data)
{
	for (int i = 0; i < got; i++)
		if (cqe[i].user_data == data)
			return i;
	return -1;
}

/* One chain in a ring of its own: 0, or 1 with what differed reported. */
static int run_chain(void *arg)
{
	const struct chain_case *c = arg;
	struct uring r;
	int p[2];
	if (uring_init(&r, 8, 0) || sys_pipe2(p, 0))
		return 2;
	static const char data[] = "abcdefgh";
	if (c->before && sys_write(p[1], data, (unsigned long)c->before) != c->before)
		return 3;
	static char bufs[5][8];
	static struct iovec iov[5];
	static struct __kernel_timespec ts[5];
	for (int i = 0; i < c->n; i++) {
		const struct step *s = &c->s[i];
		int fd = s->fd == PIPE_IN ? p[0] : s->fd == BAD_FD ? 999 : -1;
		const void *addr = 0;
		unsigned int len = s->len;
		if (s->op == IORING_OP_READ) {
			addr = bufs[i];
		} else if (s->op == IORING_OP_READV) {
			iov[i].iov_base = bufs[i];
			iov[i].iov_len = s->len;
			addr = &iov[i];
			len = 1;
		} else if (s->op == IORING_OP_TIMEOUT || s->op == IORING_OP_LINK_TIMEOUT) {
			ts[i].tv_sec = s->len / 1000;
			ts[i].tv_nsec = (s->len % 1000) * 1000000L;
			addr = &ts[i];
			len = 1;
		}
		struct io_uring_sqe *sqe = queue(&r, s->op, fd, addr, len, 0, (unsigned long long)i + 1, s->flags);
		if (!sqe)
			return 4;
		sqe->personality = s->personality;
	}
	if (uring_submit(&r, 0) != c->n)
		return 5;
	if (c->after && sys_write(p[1], data, (unsigned long)c->after) != c->after)
		return 6;
	/* A third of a second is long past what any of them takes. */
	struct io_uring_cqe cqe[8];
	int got = wait_cqes(&r, cqe, c->n, 300);
	while (got < 8 && uring_peek(&r, &cqe[got]))
		got++;
	int bad = 0;
	if (got != c->n) {
		utest_fail(__FILE__, __LINE__, "completions", "%s: %d of %d", c->name, got, c->n);
		bad = 1;
	}
	for (int i = 0; i < c->n; i++) {
		int at = cqe_of(cqe, got, (unsigned long long)i + 1);
		if (at < 0)
			continue;
		if (cqe[at].res != c->s[i].res) {
			utest_fail(__FILE__, __LINE__, "res", "%s: request %d: %d, not %d", c->name, i + 1, cqe[at].res,
				   c->s[i].res);
			bad = 1;
		}
		if (!(c->s[i].flags & IOSQE_IO_DRAIN))
			continue;
		for (int j = 0; j < c->n; j++) {
			int other = cqe_of(cqe, got, (unsigned long long)j + 1);
			if (other >= 0 && j != i && (j < i) != (other < at)) {
				utest_fail(__FILE__, __LINE__, "order", "%s: drained %d completed %s %d", c->name,
					   i + 1, j < i ? "before" : "after", j + 1);
				bad = 1;
			}
		}
	}
	uring_exit(&r);
	sys_close(p[0]);
	sys_close(p[1]);
	return bad;
}

static void every_chain(int who, void *arg)
{
	(void)who;
	(void)arg;
	for (unsigned int i = 0; i < sizeof chains / sizeof chains[0]; i++) {
		int status = run_bounded(run_chain, (void *)&chains[i], 2000);
		if (status)
			utest_fail(__FILE__, __LINE__, "run_chain", "%s: %s %d", chains[i].name,
				   status < 0 ? "did not end:" : "ended with", status);
	}
}

UTEST(every_request_of_a_chain_completes_with_or_without_a_drain)
{
	if (!utest_clock_runs())
		return;
	utest_unprivileged(UTEST_NOBODY, every_chain, 0);
}
