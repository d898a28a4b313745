/* io_uring as a program drives it: rings mapped from the instance, SQEs
 * submitted in batches and chains, reads and writes of a file at offsets
 * and at its position, completions reaped from the shared ring, the
 * overflow list of a full CQ ring, and the waits of io_uring_enter. */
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

static struct io_uring_sqe *queue(struct uring *r, int op, int fd, const void *addr, unsigned int len,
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
static int reap(struct uring *r, struct io_uring_cqe *out, int n)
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

static void expect_cqes(struct uring *r, const struct want *w, int n)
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

static int contains(const char *text, const char *part)
{
	unsigned long n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

/* The same, in any order: a request failed at submission posts its CQE
 * at once, ahead of those completed inline in the same call. */
static void expect_cqes_any(struct uring *r, const struct want *w, int n)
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

static int make_file(const char *path, int flags)
{
	return (int)sys_openat(AT_FDCWD, path, flags | O_CREAT | O_TRUNC, 0644);
}

UTEST(nop_batch_completes_in_order)
{
	struct uring r;
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	UT_ASSERT(uring_init(&r, 32, &p) == 0);
	UT_EXPECT_EQ(p.features, 0x7ffu);
	for (int i = 0; i < 32; i++)
		UT_ASSERT(queue(&r, NOP, -1, 0, 0, 0, 100 + i, 0));
	UT_EXPECT(!uring_get_sqe(&r));
	UT_EXPECT_EQ(uring_submit(&r, 32), 32);
	UT_EXPECT_EQ(*r.sq_head, 32u);
	UT_EXPECT_EQ(uring_ready(&r), 32u);
	struct io_uring_cqe cqe;
	for (int i = 0; i < 32 && uring_peek(&r, &cqe); i++) {
		UT_EXPECT_EQ(cqe.user_data, 100ull + i);
		UT_EXPECT_EQ(cqe.res, 0);
		UT_EXPECT_EQ(cqe.flags, 0u);
	}
	uring_exit(&r);
}

UTEST(mappings_and_calls_refuse_bad_arguments)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	/* Another offset, or more than the block. */
	UT_EXPECT_EQ(sys_mmap2(0, 4096, PROT_READ, MAP_SHARED, r.fd, 0x4000), -EINVAL);
	UT_EXPECT_EQ(sys_mmap2(0, 2 * 4096, PROT_READ, MAP_SHARED, r.fd, IORING_MAP_SQES >> 12), -EINVAL);
	/* The CQ offset maps the same ring memory. */
	long cq = sys_mmap2(0, 4096, PROT_READ, MAP_SHARED, r.fd, IORING_MAP_CQ_RING >> 12);
	UT_ASSERT(!sys_failed(cq));
	UT_EXPECT_EQ(((unsigned int *)cq)[IORING_RING_CQ_ENTRIES / 4], 8u);
	sys_munmap((void *)cq, 4096);

	UT_EXPECT_EQ(uring_enter(r.fd, 0, 0, 0x10, 0, 0), -EINVAL);
	UT_EXPECT_EQ(uring_enter(999, 0, 0, 0, 0, 0), -EBADF);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	UT_EXPECT_EQ(uring_enter(fds[0], 1, 0, 0, 0, 0), -EOPNOTSUPP);
	sys_close(fds[0]);
	sys_close(fds[1]);
	/* The extended argument is 24 bytes with its pad zero. */
	struct io_uring_getevents_arg arg;
	memset(&arg, 0, sizeof(arg));
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS | IORING_ENTER_EXTENDED_ARG, &arg, 16),
		     -EINVAL);
	arg.pad = 1;
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS | IORING_ENTER_EXTENDED_ARG, &arg,
				 sizeof(arg)),
		     -EINVAL);
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS | IORING_ENTER_EXTENDED_ARG, (void *)16,
				 sizeof(arg)),
		     -EFAULT);
	/* A parameter block the kernel cannot read. */
	UT_EXPECT_EQ(uring_setup(4, (struct io_uring_params *)16), -EFAULT);
	uring_exit(&r);

	/* Sizes past the largest rings are clamped when asked: the rings
	 * are made and mapped at their largest. */
	static const struct {
		unsigned int entries, flags, cq;
		unsigned int sq_out, cq_out;
	} clamped[] = {
		{40000, IORING_SETUP_CLAMP_SIZES, 0, 32768, 65536},
		{8, IORING_SETUP_CQ_SIZE | IORING_SETUP_CLAMP_SIZES, 70000, 8, 65536},
	};
	for (unsigned int i = 0; i < sizeof(clamped) / sizeof(clamped[0]); i++) {
		struct io_uring_params p;
		memset(&p, 0, sizeof(p));
		p.flags = clamped[i].flags;
		p.cq_entries = clamped[i].cq;
		UT_ASSERT(uring_init(&r, clamped[i].entries, &p) == 0);
		UT_EXPECT_EQ(p.sq_entries, clamped[i].sq_out);
		UT_EXPECT_EQ(p.cq_entries, clamped[i].cq_out);
		UT_EXPECT_EQ(*r.cq_mask, clamped[i].cq_out - 1);
		uring_exit(&r);
	}
}

UTEST(a_bad_sqe_ends_the_batch_with_its_own_cqe)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	queue(&r, NOP, -1, 0, 0, 0, 1, 0);
	queue(&r, IORING_OP_LAST, -1, 0, 0, 0, 2, 0);
	queue(&r, NOP, -1, 0, 0, 0, 3, 0);
	queue(&r, NOP, -1, 0, 0, 0, 4, 0x40);
	UT_EXPECT_EQ(uring_submit(&r, 0), 2);
	UT_EXPECT_EQ(*r.sq_head, 2u);
	const struct want first[] = {{1, 0}, {2, -EINVAL}};
	expect_cqes_any(&r, first, 2);
	/* What stayed in the ring goes with the next call; an SQE flag
	 * outside the six known ones is refused the same way. */
	UT_EXPECT_EQ(uring_enter(r.fd, 2, 0, 0, 0, 0), 2);
	const struct want rest[] = {{3, 0}, {4, -EINVAL}};
	expect_cqes_any(&r, rest, 2);

	/* A slot naming no SQE is dropped and counted; the call stops there. */
	queue(&r, NOP, -1, 0, 0, 0, 5, 0);
	queue(&r, NOP, -1, 0, 0, 0, 6, 0);
	r.sq_array[(r.sqe_tail - 1) & *r.sq_mask] = 8;
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	UT_EXPECT_EQ(*r.sq_dropped, 1u);
	UT_EXPECT_EQ(*r.sq_head, 6u);
	const struct want five[] = {{5, 0}};
	expect_cqes(&r, five, 1);
	/* Asking for more than is there consumes what is there. */
	queue(&r, NOP, -1, 0, 0, 0, 7, 0);
	uring_store_release(r.sq_tail, r.sqe_tail);
	UT_EXPECT_EQ(uring_enter(r.fd, 8, 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 1);
	uring_exit(&r);
}

UTEST(chains_cancel_after_a_failure_unless_hard_linked)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fd = make_file("/tmp/uring.chain", O_WRONLY);
	UT_ASSERT(fd >= 0);
	char buf[8];
	static const struct {
		unsigned int head_flags;
		int bad_middle; /* the middle SQE fails at submission */
		struct want w[3];
	} cases[] = {
		/* A read of a write-only file fails when issued: the rest of
		 * the chain is cancelled, in order. */
		{IOSQE_IO_LINK, 0, {{1, -EBADF}, {2, -ECANCELED}, {3, -ECANCELED}}},
		/* A hard link survives the failure. */
		{IOSQE_IO_HARDLINK, 0, {{1, -EBADF}, {2, 0}, {3, 0}}},
		/* A member refused at submission: the head is cancelled, the
		 * member carries its own error, the rest is cancelled. */
		{IOSQE_IO_LINK, 1, {{1, -ECANCELED}, {2, -EINVAL}, {3, -ECANCELED}}},
	};
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		if (cases[i].bad_middle)
			queue(&r, NOP, -1, 0, 0, 0, 1, IOSQE_IO_LINK);
		else
			queue(&r, IORING_OP_READ, fd, buf, sizeof(buf), 0, 1, cases[i].head_flags);
		queue(&r, cases[i].bad_middle ? IORING_OP_LAST : NOP, -1, 0, 0, 0, 2, IOSQE_IO_LINK);
		queue(&r, NOP, -1, 0, 0, 0, 3, 0);
		UT_EXPECT_EQ(uring_submit(&r, 3), 3);
		expect_cqes(&r, cases[i].w, 3);
	}
	/* A chain left open at the end of the call is started then. */
	queue(&r, NOP, -1, 0, 0, 0, 8, IOSQE_IO_LINK);
	queue(&r, NOP, -1, 0, 0, 0, 9, IOSQE_IO_LINK);
	UT_EXPECT_EQ(uring_submit(&r, 2), 2);
	const struct want open_chain[] = {{8, 0}, {9, 0}};
	expect_cqes(&r, open_chain, 2);
	sys_close(fd);
	uring_exit(&r);
}

UTEST(reads_and_writes_at_offsets_and_at_the_file_position)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fd = make_file("/tmp/uring.rw", O_RDWR);
	UT_ASSERT(fd >= 0);
	static const char text[] = "0123456789";
	char a[4] = {0}, b[8] = {0};
	/* A linked write then reads: at an offset, and from the position,
	 * which the write at -1 moved. */
	queue(&r, IORING_OP_WRITE, fd, text, 10, (unsigned long long)-1, 1, IOSQE_IO_LINK);
	queue(&r, IORING_OP_READ, fd, a, 4, 3, 2, IOSQE_IO_LINK);
	queue(&r, IORING_OP_WRITE, fd, "ab", 2, (unsigned long long)-1, 3, 0);
	UT_EXPECT_EQ(uring_submit(&r, 3), 3);
	const struct want w[] = {{1, 10}, {2, 4}, {3, 2}};
	expect_cqes(&r, w, 3);
	UT_EXPECT(!memcmp(a, "3456", 4));
	UT_EXPECT_EQ(sys_lseek(fd, 0, 1), 12);
	/* A read past the end is short; at the position it is empty. */
	queue(&r, IORING_OP_READ, fd, b, 8, 8, 4, 0);
	queue(&r, IORING_OP_READ, fd, b, 8, (unsigned long long)-1, 5, 0);
	UT_EXPECT_EQ(uring_submit(&r, 2), 2);
	const struct want tail[] = {{4, 4}, {5, 0}};
	expect_cqes(&r, tail, 2);
	UT_EXPECT(!memcmp(b, "89ab", 4));
	/* A buffer the program does not own. */
	queue(&r, IORING_OP_READ, fd, (void *)16, 4, 0, 6, 0);
	queue(&r, IORING_OP_READ, 999, b, 4, 0, 7, 0);
	UT_EXPECT_EQ(uring_submit(&r, 2), 2);
	const struct want bad[] = {{6, -EFAULT}, {7, -EBADF}};
	expect_cqes_any(&r, bad, 2);
	sys_close(fd);
	uring_exit(&r);
}

UTEST(a_full_cq_ring_overflows_and_is_flushed_after_reaping)
{
	struct uring r;
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_CQ_SIZE;
	p.cq_entries = 2;
	UT_ASSERT(uring_init(&r, 2, &p) == 0);
	UT_EXPECT_EQ(p.cq_entries, 2u);
	for (int i = 0; i < 3; i++) {
		queue(&r, NOP, -1, 0, 0, 0, 10 + i, 0);
		UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	}
	UT_EXPECT_EQ(uring_ready(&r), 2u);
	UT_EXPECT(*r.sq_flags & IORING_SQ_CQ_OVERFLOWED);
	UT_EXPECT_EQ(*r.cq_overflow, 0u);
	struct io_uring_cqe cqe;
	UT_EXPECT(uring_peek(&r, &cqe));
	UT_EXPECT_EQ(cqe.user_data, 10ull);
	/* Waiting moves the overflowed CQE in. */
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 2, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
	UT_EXPECT(!(*r.sq_flags & IORING_SQ_CQ_OVERFLOWED));
	const struct want w[] = {{11, 0}, {12, 0}};
	expect_cqes(&r, w, 2);
	uring_exit(&r);
}

static volatile int signalled;

static void note_signal(int sig)
{
	signalled = sig;
}

UTEST(a_wait_ends_at_its_timeout)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	struct __kernel_timespec ts = {0, 20 * 1000 * 1000};
	struct io_uring_getevents_arg arg;
	memset(&arg, 0, sizeof(arg));
	arg.ts = (unsigned long)&ts;
	unsigned int flags = IORING_ENTER_WAIT_EVENTS | IORING_ENTER_EXTENDED_ARG;
	if (utest_clock_runs())
		UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, flags, &arg, sizeof(arg)), -ETIME);
	ts.tv_nsec = 0;
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, flags, &arg, sizeof(arg)), -ETIME);
	/* A completion already there ends the wait at once. */
	queue(&r, NOP, -1, 0, 0, 0, 1, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, flags, &arg, sizeof(arg)), 0);
	struct io_uring_cqe cqe;
	UT_ASSERT(uring_peek(&r, &cqe));
	/* A pending signal the caller blocks leaves the wait to its timeout;
	 * the wait's own mask lets it in (-EINTR, the handler runs), and the
	 * caller's mask holds again afterwards. */
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = (__sighandler_t)note_signal;
	UT_ASSERT(sys_rt_sigaction(SIGUSR1, &sa, 0) == 0);
	unsigned long long usr1 = 1ull << (SIGUSR1 - 1), none = 0, old = 0, after = 0;
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, &usr1, &old) == 0);
	signalled = 0;
	UT_ASSERT(sys_kill((int)sys_getpid(), SIGUSR1) == 0);
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, flags, &arg, sizeof(arg)), -ETIME);
	UT_EXPECT_EQ(signalled, 0);
	arg.sigmask = (unsigned long)&none;
	arg.sigmask_sz = 8;
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, flags, &arg, sizeof(arg)), -EINTR);
	UT_EXPECT_EQ(signalled, SIGUSR1);
	UT_ASSERT(sys_rt_sigprocmask(SIG_SETMASK, &old, &after) == 0);
	UT_EXPECT(after & usr1);
	sa.sa_handler = SIG_DFL;
	sys_rt_sigaction(SIGUSR1, &sa, 0);
	uring_exit(&r);
}

UTEST(an_instance_goes_with_its_last_descriptor)
{
	/* A child leaves with the instance open and a chain just submitted;
	 * the parent sees it end. */
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		struct uring r;
		if (uring_init(&r, 4, 0))
			sys_exit(2);
		queue(&r, NOP, -1, 0, 0, 0, 1, IOSQE_IO_LINK);
		queue(&r, NOP, -1, 0, 0, 0, 2, 0);
		uring_store_release(r.sq_tail, r.sqe_tail);
		sys_exit(uring_enter(r.fd, 2, 0, 0, 0, 0) == 2 ? 0 : 3);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
}

UTEST(a_read_that_would_block_completes_when_data_comes)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	char buf[16];
	memset(buf, 0, sizeof(buf));
	queue(&r, IORING_OP_READ, fds[0], buf, sizeof(buf), 0, 1, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	UT_EXPECT_EQ(uring_ready(&r), 0u);
	UT_EXPECT_EQ(sys_write(fds[1], "ping", 4), 4);
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
	const struct want w[] = {{1, 4}};
	expect_cqes(&r, w, 1);
	UT_EXPECT(!memcmp(buf, "ping", 4));
	/* Writes forced to the workers keep their order in one file. */
	int fd = make_file("/tmp/uring.async", O_RDWR);
	UT_ASSERT(fd >= 0);
	for (int i = 0; i < 4; i++)
		queue(&r, IORING_OP_WRITE, fd, "abcd" + i, 1, (unsigned long long)-1, 10 + i, IOSQE_ASYNC);
	UT_EXPECT_EQ(uring_submit(&r, 4), 4);
	struct io_uring_cqe cqe[4];
	UT_EXPECT_EQ(reap(&r, cqe, 4), 4);
	char back[8];
	memset(back, 0, sizeof(back));
	UT_EXPECT_EQ(sys_pread64(fd, back, sizeof(back), 0), 4);
	UT_EXPECT_STREQ(back, "abcd");
	sys_close(fd);
	sys_close(fds[0]);
	sys_close(fds[1]);
	uring_exit(&r);
}

UTEST(exit_ends_a_read_still_waiting_for_data)
{
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		struct uring r;
		static char buf[8];
		if (uring_init(&r, 4, 0))
			sys_exit(2);
		queue(&r, IORING_OP_READ, fds[0], buf, sizeof(buf), 0, 1, 0);
		sys_exit(uring_submit(&r, 0) == 1 ? 0 : 3);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	/* Nothing of the child's read is left to take the data. */
	UT_EXPECT_EQ(sys_write(fds[1], "x", 1), 1);
	char c = 0;
	UT_EXPECT_EQ(sys_read(fds[0], &c, 1), 1);
	sys_close(fds[0]);
	sys_close(fds[1]);
}

static long uring_register(int fd, unsigned int op, void *arg, unsigned int nr)
{
	return syscall4(__NR_io_uring_register, fd, (long)op, __SC(arg), (long)nr);
}

UTEST(completions_signal_the_registered_eventfd)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	int efd = (int)syscall2(__NR_eventfd2, 0, 0);
	UT_ASSERT(efd >= 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_EVENTFD, &efd, 2), -EINVAL);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_EVENTFD, &efd, 1), 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_EVENTFD, &efd, 1), -EBUSY);
	queue(&r, NOP, -1, 0, 0, 0, 1, 0);
	queue(&r, NOP, -1, 0, 0, 0, 2, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), 2);
	unsigned long long count = 0;
	/* One batch, one signal. */
	UT_EXPECT_EQ(sys_read(efd, &count, 8), 8);
	UT_EXPECT_EQ(count, 1ull);
	/* The program may turn the signals off for a while. */
	uring_store_release(r.cq_flags, IORING_CQ_EVENTFD_OFF);
	queue(&r, NOP, -1, 0, 0, 0, 3, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	UT_EXPECT_EQ(uring_ready(&r), 3u);
	struct pollfd pfd = {efd, POLLIN, 0};
	UT_EXPECT_EQ(syscall3(__NR_poll, __SC(&pfd), 1, 0), 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_UNREGISTER_EVENTFD, 0, 0), 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_UNREGISTER_EVENTFD, 0, 0), -ENXIO);
	sys_close(efd);
	uring_exit(&r);
}

UTEST(the_probe_lists_every_opcode)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	static struct {
		struct io_uring_probe p;
		struct io_uring_probe_op ops[64];
	} probe;
	memset(&probe, 0, sizeof(probe));
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_PROBE, &probe, 64), 0);
	UT_EXPECT_EQ(probe.p.last_op, 36);
	UT_EXPECT_EQ(probe.p.ops_len, 37);
	for (int i = 0; i < 64; i++) {
		UT_EXPECT_EQ(probe.ops[i].op, i < 37 ? i : 0);
		UT_EXPECT_EQ(probe.ops[i].flags, i < 37 ? IORING_PROBE_OP_SUPPORTED : 0u);
	}
	/* The buffer must come zeroed, and hold at most 256 entries. */
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_PROBE, &probe, 4), -EINVAL);
	static struct {
		struct io_uring_probe p;
		struct io_uring_probe_op ops[257];
	} too_long;
	memset(&too_long, 0, sizeof(too_long));
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_PROBE, &too_long, 257), -EINVAL);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_PROBE, &too_long, 256), 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_LAST, 0, 0), -EINVAL);
	UT_EXPECT_EQ(uring_register(0, IORING_REGISTER_PROBE, &probe, 4), -EOPNOTSUPP);
	/* Personalities are numbered from 1. */
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_PERSONALITY, 0, 0), 1);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_PERSONALITY, 0, 0), 2);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_UNREGISTER_PERSONALITY, 0, 1), 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_UNREGISTER_PERSONALITY, 0, 1), -EINVAL);
	queue(&r, NOP, -1, 0, 0, 0, 1, 0)->personality = 2;
	queue(&r, NOP, -1, 0, 0, 0, 2, 0)->personality = 1;
	UT_EXPECT_EQ(uring_submit(&r, 2), 2);
	const struct want w[] = {{1, 0}, {2, -EINVAL}};
	expect_cqes_any(&r, w, 2);
	uring_exit(&r);
}

/* A ring started disabled takes its restrictions, then refuses what
 * they leave out once enabled; run as a user without rights, which
 * restrictions need none of. */
static void restricted_ring(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct uring r;
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_START_DISABLED;
	UT_ASSERT(uring_init(&r, 4, &p) == 0);
	queue(&r, NOP, -1, 0, 0, 0, 1, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), -EBADFD);
	struct io_uring_restriction res[3];
	memset(res, 0, sizeof(res));
	res[0].opcode = IORING_RESTRICTION_SQE_OP;
	res[0].sqe_op = IORING_OP_NOP;
	res[1].opcode = IORING_RESTRICTION_REGISTER_OP;
	res[1].register_op = IORING_REGISTER_PROBE;
	res[2].opcode = IORING_RESTRICTION_SQE_FLAGS_ALLOWED;
	res[2].sqe_flags = IOSQE_IO_LINK;
	/* An operation one past the last is refused, and leaves nothing
	 * registered. */
	struct io_uring_restriction past[2];
	memset(past, 0, sizeof(past));
	past[0].opcode = IORING_RESTRICTION_SQE_OP;
	past[0].sqe_op = IORING_OP_LAST;
	past[1].opcode = IORING_RESTRICTION_REGISTER_OP;
	past[1].register_op = IORING_REGISTER_LAST;
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_RESTRICTIONS, &past[0], 1), -EINVAL);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_RESTRICTIONS, &past[1], 1), -EINVAL);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_RESTRICTIONS, res, 3), 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_RESTRICTIONS, res, 3), -EBUSY);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_ENABLE_RINGS, 0, 0), 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_ENABLE_RINGS, 0, 0), -EACCES);
	/* A request one past the last is unknown, not merely not allowed. */
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_LAST, 0, 0), -EINVAL);
	/* The NOP queued while disabled goes now; a read and a drained NOP
	 * are refused. */
	static char buf[4];
	queue(&r, IORING_OP_READ, 0, buf, 4, 0, 2, 0);
	uring_store_release(r.sq_tail, r.sqe_tail);
	UT_EXPECT_EQ(uring_enter(r.fd, 2, 2, IORING_ENTER_WAIT_EVENTS, 0, 0), 2);
	queue(&r, NOP, -1, 0, 0, 0, 3, IOSQE_IO_DRAIN);
	queue(&r, NOP, -1, 0, 0, 0, 4, IOSQE_IO_LINK);
	queue(&r, NOP, -1, 0, 0, 0, 5, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	UT_EXPECT_EQ(uring_enter(r.fd, 2, 2, IORING_ENTER_WAIT_EVENTS, 0, 0), 2);
	const struct want w[] = {{1, 0}, {2, -EACCES}, {3, -EACCES}, {4, 0}, {5, 0}};
	expect_cqes_any(&r, w, 5);
	uring_exit(&r);

	/* An enabled ring takes no restrictions. */
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_RESTRICTIONS, res, 3), -EBADFD);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_ENABLE_RINGS, 0, 0), -EBADFD);
	uring_exit(&r);
}

UTEST(restrictions_hold_once_the_ring_is_enabled)
{
	restricted_ring(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, restricted_ring, 0);
}

UTEST(closing_the_instance_cancels_a_waiting_read)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, O_NONBLOCK) == 0);
	/* The read goes to a worker, which may block: the pipe's own flag
	 * is not the request's. */
	long fl = syscall3(__NR_fcntl64, fds[0], F_GETFL, 0);
	UT_EXPECT_EQ(syscall3(__NR_fcntl64, fds[0], F_SETFL, fl & ~O_NONBLOCK), 0);
	static char buf[8];
	queue(&r, IORING_OP_READ, fds[0], buf, sizeof(buf), 0, 7, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	UT_EXPECT_EQ(uring_ready(&r), 0u);
	/* The last reference goes with the descriptor and the mappings. */
	uring_exit(&r);
	struct __kernel_timespec tick = {0, 100 * 1000 * 1000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &tick, 0);
	/* Nothing of the read is left to take the data. */
	UT_EXPECT_EQ(syscall3(__NR_fcntl64, fds[0], F_SETFL, fl), 0);
	UT_EXPECT_EQ(sys_write(fds[1], "x", 1), 1);
	char c = 0;
	UT_EXPECT_EQ(sys_read(fds[0], &c, 1), 1);
	sys_close(fds[0]);
	sys_close(fds[1]);
}

UTEST(fdinfo_describes_the_instance)
{
	UT_ASSERT(utest_mount_proc());
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_PERSONALITY, 0, 0), 1);
	char path[48], text[512];
	user_snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", r.fd);
	long n = utest_read_file(path, text, sizeof(text));
	UT_ASSERT(n > 0);
	static const char *const lines[] = {
		"SqThread:\t-1\n", "SqThreadCpu:\t-1\n", "UserFiles:\t0\n", "UserBufs:\t0\n",
		"Personalities:\n    1\n\tUid:\t0\t\t0\t\t0\t\t0\n\tGid:\t0\t\t0\t\t0\t\t0\n", "PollList:\n",
	};
	for (unsigned int i = 0; i < sizeof(lines) / sizeof(lines[0]); i++)
		UT_EXPECT(contains(text, lines[i]));
	uring_exit(&r);
}

static struct io_uring_sqe *queue_timeout(struct uring *r, const struct __kernel_timespec *ts, unsigned int count,
					  unsigned long long data)
{
	struct io_uring_sqe *sqe = queue(r, IORING_OP_TIMEOUT, -1, ts, 1, count, data, 0);
	return sqe;
}

UTEST(timeouts_end_by_count_or_by_time)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	static const struct __kernel_timespec long_ts = {10, 0};
	/* Counted: after the two NOPs, and two equal counts in order. */
	queue_timeout(&r, &long_ts, 2, 1);
	queue(&r, NOP, -1, 0, 0, 0, 2, 0);
	queue(&r, NOP, -1, 0, 0, 0, 3, 0);
	UT_EXPECT_EQ(uring_submit(&r, 3), 3);
	const struct want counted[] = {{2, 0}, {3, 0}, {1, 0}};
	expect_cqes(&r, counted, 3);
	queue_timeout(&r, &long_ts, 1, 4);
	queue_timeout(&r, &long_ts, 1, 5);
	queue(&r, NOP, -1, 0, 0, 0, 6, 0);
	UT_EXPECT_EQ(uring_submit(&r, 3), 3);
	const struct want equal[] = {{6, 0}, {4, 0}, {5, 0}};
	expect_cqes(&r, equal, 3);
	/* A pure timer runs out. */
	if (utest_clock_runs()) {
		static const struct __kernel_timespec short_ts = {0, 20 * 1000 * 1000};
		queue_timeout(&r, &short_ts, 0, 7);
		UT_EXPECT_EQ(uring_submit(&r, 1), 1);
		const struct want timed[] = {{7, -ETIME}};
		expect_cqes(&r, timed, 1);
	}
	/* Its length must be 1; linked timeouts are not offered. */
	queue_timeout(&r, &long_ts, 0, 8)->len = 0;
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	queue_timeout(&r, &long_ts, 0, 9)->len = 2;
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want bad[] = {{8, -EINVAL}, {9, -EINVAL}};
	expect_cqes(&r, bad, 2);
	uring_exit(&r);
}

UTEST(requests_are_cancelled_by_user_data)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	static const struct __kernel_timespec long_ts = {10, 0};
	/* A pending timeout, removed and then cancelled; unknown ones. */
	queue_timeout(&r, &long_ts, 0, 1);
	queue_timeout(&r, &long_ts, 0, 2);
	queue(&r, IORING_OP_TIMEOUT_REMOVE, -1, 0, 0, 0, 3, 0)->addr = 1;
	queue(&r, IORING_OP_ASYNC_CANCEL, -1, 0, 0, 0, 4, 0)->addr = 2;
	queue(&r, IORING_OP_TIMEOUT_REMOVE, -1, 0, 0, 0, 5, 0)->addr = 1;
	queue(&r, IORING_OP_ASYNC_CANCEL, -1, 0, 0, 0, 6, 0)->addr = 99;
	UT_EXPECT_EQ(uring_submit(&r, 6), 6);
	const struct want timeouts[] = {{1, -ECANCELED}, {3, 0}, {2, -ECANCELED}, {4, 0}, {5, -ENOENT}, {6, -ENOENT}};
	expect_cqes(&r, timeouts, 6);
	/* A read armed on an empty pipe is found by its user data; one a
	 * worker waits in is interrupted: -EALREADY for the cancel, and
	 * both reads end with -ECANCELED. */
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	static char buf[8];
	queue(&r, IORING_OP_READ, fds[0], buf, sizeof(buf), 0, 7, 0);
	queue(&r, IORING_OP_READ, fds[0], buf, sizeof(buf), 0, 9, IOSQE_ASYNC);
	UT_EXPECT_EQ(uring_submit(&r, 0), 2);
	/* Once the worker waits in the read: let it run first. */
	if (utest_clock_runs()) {
		struct __kernel_timespec tick = {0, 20 * 1000 * 1000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &tick, 0);
	}
	queue(&r, IORING_OP_ASYNC_CANCEL, -1, 0, 0, 0, 8, 0)->addr = 7;
	queue(&r, IORING_OP_ASYNC_CANCEL, -1, 0, 0, 0, 10, 0)->addr = 9;
	UT_EXPECT_EQ(uring_submit(&r, 4), 2);
	const struct want read[] = {{8, 0}, {7, -ECANCELED}, {10, utest_clock_runs() ? -EALREADY : 0}, {9, -ECANCELED}};
	expect_cqes_any(&r, read, 4);
	sys_close(fds[0]);
	sys_close(fds[1]);
	uring_exit(&r);
}

/* A copy tool's loop: each chunk read and written by a linked pair, four
 * chunks a call, the file position moving both. */
UTEST(a_file_is_copied_through_linked_reads_and_writes)
{
	static char data[20000], back[20000];
	for (unsigned int i = 0; i < sizeof(data); i++)
		data[i] = (char)(i * 7 + i / 251);
	int src = make_file("/tmp/uring.src", O_RDWR);
	int dst = make_file("/tmp/uring.dst", O_RDWR);
	UT_ASSERT(src >= 0 && dst >= 0);
	UT_ASSERT(sys_write(src, data, sizeof(data)) == (long)sizeof(data));
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	enum { CHUNK = 4096 };
	static char bufs[4][CHUNK];
	unsigned long long off = 0;
	int done = 0;
	while (!done) {
		int pairs = 0;
		for (; pairs < 4 && off < sizeof(data); pairs++, off += CHUNK) {
			queue(&r, IORING_OP_READ, src, bufs[pairs], CHUNK, off, 2 * off, IOSQE_IO_LINK);
			unsigned int len = sizeof(data) - off < CHUNK ? (unsigned int)(sizeof(data) - off) : CHUNK;
			queue(&r, IORING_OP_WRITE, dst, bufs[pairs], len, off, 2 * off + 1, 0);
		}
		if (!pairs)
			break;
		UT_ASSERT(uring_submit(&r, 2 * pairs) == 2 * pairs);
		struct io_uring_cqe cqe;
		for (int i = 0; i < 2 * pairs; i++) {
			UT_ASSERT(uring_peek(&r, &cqe));
			UT_EXPECT(cqe.res > 0);
		}
		done = off >= sizeof(data);
	}
	UT_EXPECT_EQ(sys_pread64(dst, back, sizeof(back), 0), (long)sizeof(data));
	UT_EXPECT(!memcmp(back, data, sizeof(data)));
	uring_exit(&r);
	sys_close(src);
	sys_close(dst);
}

UTEST(registered_files_are_named_by_index_and_tagged)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fd = make_file("/tmp/uring.fixed", O_RDWR);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_write(fd, "fixed", 5) == 5);
	int fds[2] = {fd, -1};
	unsigned long long tags[2] = {100, 0};
	struct io_uring_rsrc_register reg;
	memset(&reg, 0, sizeof(reg));
	reg.nr = 2;
	reg.data = (unsigned long)fds;
	reg.tags = (unsigned long)tags;
	/* A tag on an empty slot; then the table, which cannot come twice. */
	tags[1] = 7;
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES2, &reg, sizeof(reg)), -EINVAL);
	tags[1] = 0;
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES2, &reg, sizeof(reg)), 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES, fds, 2), -EBUSY);
	/* Slot 0 reads the file; the empty slot and one past the table do not. */
	static char buf[8];
	queue(&r, IORING_OP_READ, 0, buf, 5, 0, 1, IOSQE_FIXED_FILE);
	queue(&r, IORING_OP_READ, 1, buf, 5, 0, 2, IOSQE_FIXED_FILE);
	queue(&r, IORING_OP_READ, 2, buf, 5, 0, 3, IOSQE_FIXED_FILE);
	UT_EXPECT_EQ(uring_submit(&r, 0), 2);
	UT_EXPECT_EQ(uring_enter(r.fd, 1, 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 1);
	const struct want reads[] = {{1, 5}, {2, -EBADF}, {3, -EBADF}};
	expect_cqes_any(&r, reads, 3);
	UT_EXPECT(!memcmp(buf, "fixed", 5));
	/* -2 keeps a slot, -1 empties it: the old file's tag comes once it
	 * is released. */
	int skip = IORING_FILE_INDEX_SKIP, none = -1;
	struct io_uring_rsrc_update2 up;
	memset(&up, 0, sizeof(up));
	up.nr = 1;
	up.data = (unsigned long)&skip;
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES_UPDATE2, &up, sizeof(up)), 1);
	UT_EXPECT_EQ(uring_ready(&r), 0u);
	up.data = (unsigned long)&none;
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES_UPDATE2, &up, sizeof(up)), 1);
	queue(&r, IORING_OP_READ, 0, buf, 5, 0, 4, IOSQE_FIXED_FILE);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want gone[] = {{4, -EBADF}};
	expect_cqes(&r, gone, 1);
	/* An io_uring file is never registered. */
	up.data = (unsigned long)&r.fd;
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES_UPDATE2, &up, sizeof(up)), -EBADF);
	/* The release of the old file (due a second later) is done by the
	 * unregistration at the latest: its tag is there afterwards. */
	UT_EXPECT_EQ(uring_register(r.fd, IORING_UNREGISTER_FILES, 0, 0), 0);
	const struct want tag[] = {{100, 0}};
	expect_cqes(&r, tag, 1);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_UNREGISTER_FILES, 0, 0), -ENXIO);
	sys_close(fd);
	uring_exit(&r);
}

UTEST(registered_buffers_bound_fixed_reads)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fd = make_file("/tmp/uring.fixedbuf", O_RDWR);
	UT_ASSERT(fd >= 0);
	static char data[8192];
	memset(data, 'd', sizeof(data));
	UT_ASSERT(sys_write(fd, data, sizeof(data)) == (long)sizeof(data));
	long mem = sys_mmap2(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed(mem));
	char *buf = (char *)mem;
	struct iovec iov = {buf, 0};
	/* A length of 0 with a base is refused. */
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_BUFFERS, &iov, 1), -EFAULT);
	iov.iov_len = 8192;
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_BUFFERS, &iov, 1), 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_BUFFERS, &iov, 1), -EBUSY);
	/* Within the buffer, and one byte past its end. */
	queue(&r, IORING_OP_READ_FIXED, fd, buf + 4096, 4096, 0, 1, 0);
	queue(&r, IORING_OP_READ_FIXED, fd, buf + 4096, 4097, 0, 2, 0);
	queue(&r, IORING_OP_READ_FIXED, fd, buf, 16, 0, 3, 0)->buf_index = 1;
	UT_EXPECT_EQ(uring_submit(&r, 3), 3);
	const struct want w[] = {{1, 4096}, {2, -EFAULT}, {3, -EFAULT}};
	expect_cqes_any(&r, w, 3);
	UT_EXPECT_EQ(buf[4096], 'd');
	UT_EXPECT_EQ(buf[0], 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_UNREGISTER_BUFFERS, 0, 0), 0);
	sys_munmap(buf, 8192);
	sys_close(fd);
	uring_exit(&r);
}

/* Pinned buffer pages count against the memory-lock limit of a user
 * without the right to lock memory. */
static void buffers_past_the_lock_limit(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct rlimit lim;
	UT_ASSERT(sys_getrlimit(RLIMIT_MEMLOCK, &lim) == 0);
	unsigned long size = (lim.rlim_cur & ~4095UL) + 4096;
	long mem = sys_mmap2(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed(mem));
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	struct iovec iov = {(void *)mem, size};
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_BUFFERS, &iov, 1), -ENOMEM);
	/* Within the limit it is taken. */
	iov.iov_len = 4096;
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_BUFFERS, &iov, 1), 0);
	uring_exit(&r);
	sys_munmap((void *)mem, size);
}

UTEST(registered_buffers_count_against_the_lock_limit)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, buffers_past_the_lock_limit, 0);
}

/* A table of registered files is bounded by the open-file limit. */
static void files_past_the_descriptor_limit(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	struct rlimit lim;
	UT_ASSERT(sys_getrlimit(RLIMIT_NOFILE, &lim) == 0);
	struct rlimit low = {16, lim.rlim_max};
	UT_ASSERT(syscall2(__NR_setrlimit, RLIMIT_NOFILE, __SC(&low)) == 0);
	static int fds[17];
	for (int i = 0; i < 17; i++)
		fds[i] = -1;
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES, fds, 17), -EMFILE);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES, fds, 16), 0);
	uring_exit(&r);
}

UTEST(registered_files_are_bounded_by_the_descriptor_limit)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, files_past_the_descriptor_limit, 0);
}

UTEST(reads_pick_provided_buffers_last_first)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fd = make_file("/tmp/uring.pbuf", O_RDWR);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_write(fd, "abcdefgh", 8) == 8);
	static char bufs[4][16];
	/* An empty group gives no buffer. */
	queue(&r, IORING_OP_READ, fd, 0, 2, 0, 1, IOSQE_BUFFER_SELECT)->buf_group = 5;
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want none[] = {{1, -ENOBUFS}};
	expect_cqes(&r, none, 1);
	/* Four buffers from id 10 into a new group (0), then four more (4). */
	queue(&r, IORING_OP_PROVIDE_BUFFERS, 4, bufs, 16, 10, 2, 0)->buf_group = 5;
	queue(&r, IORING_OP_PROVIDE_BUFFERS, 4, bufs, 16, 20, 3, 0)->buf_group = 6;
	queue(&r, IORING_OP_PROVIDE_BUFFERS, 2, bufs, 16, 30, 4, 0)->buf_group = 6;
	UT_EXPECT_EQ(uring_submit(&r, 3), 3);
	const struct want provided[] = {{2, 0}, {3, 0}, {4, 2}};
	expect_cqes(&r, provided, 3);
	/* Four reads take ids 13, 12, 11, 10, each with its buffer's bytes. */
	for (int i = 0; i < 4; i++)
		queue(&r, IORING_OP_READ, fd, 0, 2, 2 * i, 10 + i, IOSQE_BUFFER_SELECT)->buf_group = 5;
	UT_EXPECT_EQ(uring_submit(&r, 4), 4);
	struct io_uring_cqe cqe;
	for (int i = 0; i < 4 && uring_peek(&r, &cqe); i++) {
		UT_EXPECT_EQ(cqe.res, 2);
		UT_EXPECT_EQ(cqe.flags, IORING_CQE_F_HAS_BUFFER | ((13u - i) << IORING_CQE_BUFFER_SHIFT));
		UT_EXPECT_EQ(bufs[3 - i][0], "aceg"[i]);
	}
	/* The group is used up; removing from the other leaves the rest. */
	queue(&r, IORING_OP_READ, fd, 0, 2, 0, 20, IOSQE_BUFFER_SELECT)->buf_group = 5;
	queue(&r, IORING_OP_REMOVE_BUFFERS, 2, 0, 0, 0, 21, 0)->buf_group = 6;
	queue(&r, IORING_OP_REMOVE_BUFFERS, 9, 0, 0, 0, 22, 0)->buf_group = 6;
	queue(&r, IORING_OP_REMOVE_BUFFERS, 1, 0, 0, 0, 23, 0)->buf_group = 6;
	UT_EXPECT_EQ(uring_submit(&r, 4), 4);
	const struct want rest[] = {{20, -ENOBUFS}, {21, 2}, {22, 4}, {23, -ENOENT}};
	expect_cqes(&r, rest, 4);
	/* A read asking one byte more than its buffer holds gets the
	 * buffer's length, the byte after it untouched. */
	static char guarded[8] = "-------";
	queue(&r, IORING_OP_PROVIDE_BUFFERS, 1, guarded, 4, 40, 24, 0)->buf_group = 7;
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	queue(&r, IORING_OP_READ, fd, 0, 5, 0, 25, IOSQE_BUFFER_SELECT)->buf_group = 7;
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want bounded[] = {{24, 0}, {25, 4}};
	expect_cqes(&r, bounded, 2);
	UT_EXPECT(!memcmp(guarded, "abcd---", 8));
	/* Counts and ids past 65535, and buffer select on a write. */
	queue(&r, IORING_OP_PROVIDE_BUFFERS, 0, bufs, 16, 0, 30, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	queue(&r, IORING_OP_PROVIDE_BUFFERS, 1, bufs, 16, 65536, 31, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	queue(&r, IORING_OP_WRITE, fd, bufs, 2, 0, 32, IOSQE_BUFFER_SELECT);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want bad[] = {{30, -E2BIG}, {31, -E2BIG}, {32, -EOPNOTSUPP}};
	expect_cqes(&r, bad, 3);
	sys_close(fd);
	uring_exit(&r);
}

/* The opcodes that take a provided buffer: it is picked only when data
 * comes (the request waits on an empty pipe or socket first), filled up
 * to its own length even when more was asked for, and named in the CQE;
 * the data it could not hold stays behind.  A vectored read or a message
 * header may give one vector only. */
static struct io_uring_sqe *queue_select(struct uring *r, int op, int fd, unsigned int len, int nvec,
					 unsigned long long data)
{
	static struct iovec iov[2];
	static struct msghdr msg;
	iov[0].iov_base = 0;
	iov[0].iov_len = len;
	iov[1] = iov[0];
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = iov;
	msg.msg_iovlen = nvec;
	struct io_uring_sqe *sqe;
	if (op == IORING_OP_RECVMSG)
		sqe = queue(r, op, fd, &msg, 0, 0, data, IOSQE_BUFFER_SELECT);
	else if (op == IORING_OP_READV)
		sqe = queue(r, op, fd, iov, nvec, 0, data, IOSQE_BUFFER_SELECT);
	else
		sqe = queue(r, op, fd, 0, len, 0, data, IOSQE_BUFFER_SELECT);
	sqe->buf_group = 1;
	return sqe;
}

/* What is waiting in a pipe or socket, without blocking when nothing is. */
static long take_waiting(int fd, char *buf, unsigned long n)
{
	struct pollfd p = {fd, POLLIN, 0};
	if (syscall3(__NR_poll, __SC(&p), 1, 0) != 1)
		return 0;
	return sys_read(fd, buf, n);
}

UTEST(receives_and_reads_fill_provided_buffers_when_data_comes)
{
	static const struct {
		int op, sock;
	} cases[] = {
		{IORING_OP_RECV, 1},
		{IORING_OP_RECVMSG, 1},
		{IORING_OP_READ, 0},
		{IORING_OP_READV, 0},
	};
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int sv[2], pfd[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	UT_ASSERT(sys_pipe2(pfd, 0) == 0);
	/* A 4-byte buffer and 4 guard bytes behind it, per case. */
	static char area[4][8];
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int rfd = cases[i].sock ? sv[1] : pfd[0], wfd = cases[i].sock ? sv[0] : pfd[1];
		unsigned int bid = 20 + i;
		char *buf = area[i], rest[8];
		memset(buf, '.', 8);
		queue(&r, IORING_OP_PROVIDE_BUFFERS, 1, buf, 4, bid, 1, 0)->buf_group = 1;
		UT_EXPECT_EQ(uring_submit(&r, 1), 1);
		const struct want provided[] = {{1, 0}};
		expect_cqes(&r, provided, 1);
		queue_select(&r, cases[i].op, rfd, 16, 1, 2);
		UT_EXPECT_EQ(uring_submit(&r, 0), 1);
		UT_EXPECT_EQ(uring_ready(&r), 0u);
		UT_EXPECT_EQ(sys_write(wfd, "abcdefgh", 8), 8);
		UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
		struct io_uring_cqe cqe;
		UT_ASSERT(uring_peek(&r, &cqe));
		UT_EXPECT_EQ(cqe.user_data, 2ull);
		UT_EXPECT_EQ(cqe.res, 4);
		UT_EXPECT_EQ(cqe.flags, IORING_CQE_F_HAS_BUFFER | (bid << IORING_CQE_BUFFER_SHIFT));
		UT_EXPECT(!memcmp(buf, "abcd....", 8));
		UT_EXPECT_EQ(take_waiting(rfd, rest, sizeof(rest)), 4);
		UT_EXPECT(!memcmp(rest, "efgh", 4));
		/* The group is used up: with data there, no buffer to take it;
		 * two vectors are refused before any is looked for. */
		UT_EXPECT_EQ(sys_write(wfd, "ij", 2), 2);
		queue_select(&r, cases[i].op, rfd, 16, 1, 3);
		UT_EXPECT_EQ(uring_submit(&r, 1), 1);
		const struct want empty[] = {{3, -ENOBUFS}};
		expect_cqes(&r, empty, 1);
		if (cases[i].op == IORING_OP_RECVMSG || cases[i].op == IORING_OP_READV) {
			queue_select(&r, cases[i].op, rfd, 16, 2, 4);
			UT_EXPECT_EQ(uring_submit(&r, 1), 1);
			const struct want twovec[] = {{4, -EINVAL}};
			expect_cqes(&r, twovec, 1);
		}
		UT_EXPECT_EQ(take_waiting(rfd, rest, sizeof(rest)), 2);
	}
	sys_close(sv[0]);
	sys_close(sv[1]);
	sys_close(pfd[0]);
	sys_close(pfd[1]);
	uring_exit(&r);
}

/* The file and name opcodes: each prepared from its SQE, the blocking
 * ones run by a worker. */
UTEST(file_and_name_opcodes)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fd = make_file("/tmp/uring.ops", O_RDWR);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_write(fd, "0123456789", 10) == 10);
	static struct statx stx;
	queue(&r, IORING_OP_FSYNC, fd, 0, 0, 0, 1, 0);
	queue(&r, IORING_OP_STATX, AT_FDCWD, "/tmp/uring.ops", 0x200 /* the size */, 0, 3, 0)->addr2 = (unsigned long)&stx;
	queue(&r, IORING_OP_FADVISE, fd, 0, 0, 0, 4, 0)->fadvise_advice = 2;
	UT_EXPECT_EQ(uring_submit(&r, 3), 3);
	const struct want first[] = {{1, 0}, {3, 0}, {4, 0}};
	expect_cqes_any(&r, first, 3);
	UT_EXPECT_EQ(stx.stx_size, 10ull);
	/* Flags they do not know end the batch, each with its CQE. */
	queue(&r, IORING_OP_FSYNC, fd, 0, 0, 0, 2, 0)->fsync_flags = 2;
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	queue(&r, NOP, -1, 0, 0, 0, 5, 0)->rw_flags = 1;
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want refused[] = {{2, -EINVAL}, {5, -EINVAL}};
	expect_cqes(&r, refused, 2);
	/* Rename then unlink, close, and an unlink flag it does not know. */
	int ring_copy = (int)sys_dup(r.fd);
	queue(&r, IORING_OP_RENAMEAT, AT_FDCWD, "/tmp/uring.ops", AT_FDCWD, 0, 6, IOSQE_IO_LINK)->addr2 =
		(unsigned long)"/tmp/uring.ops2";
	queue(&r, IORING_OP_UNLINKAT, AT_FDCWD, "/tmp/uring.ops2", 0, 0, 7, 0);
	queue(&r, IORING_OP_CLOSE, fd, 0, 0, 0, 9, 0);
	queue(&r, IORING_OP_CLOSE, ring_copy, 0, 0, 0, 10, 0);
	queue(&r, IORING_OP_UNLINKAT, AT_FDCWD, "/tmp/uring.ops2", 0, 0, 8, 0)->unlink_flags = 0x100;
	UT_EXPECT_EQ(uring_submit(&r, 5), 5);
	const struct want second[] = {{6, 0}, {7, 0}, {8, -EINVAL}, {9, 0}, {10, -EBADF}};
	expect_cqes_any(&r, second, 5);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/tmp/uring.ops2", O_RDONLY, 0), -ENOENT);
	UT_EXPECT_EQ(sys_close(fd), -EBADF);
	sys_close(ring_copy);
	uring_exit(&r);
}

/* A kernel thread consumes the SQ ring: the program only moves the tail,
 * and wakes the thread once it has gone to sleep. */
UTEST(the_sq_thread_submits_without_a_call)
{
	struct uring r;
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_SQ_THREAD | IORING_SETUP_SQ_THREAD_CPU;
	p.sq_thread_cpu = 1;
	UT_EXPECT_EQ(uring_init(&r, 4, &p), -EINVAL);
	p.sq_thread_cpu = 0;
	p.sq_thread_idle = 20;
	UT_ASSERT(uring_init(&r, 4, &p) == 0);
	queue(&r, NOP, -1, 0, 0, 0, 1, 0);
	uring_store_release(r.sq_tail, r.sqe_tail);
	/* Only waiting: the thread submitted it. */
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
	const struct want first[] = {{1, 0}};
	expect_cqes(&r, first, 1);
	if (utest_clock_runs()) {
		struct __kernel_timespec tick = {0, 50 * 1000 * 1000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &tick, 0);
		UT_EXPECT(uring_load_acquire(r.sq_flags) & IORING_SQ_THREAD_SLEEPING);
		queue(&r, NOP, -1, 0, 0, 0, 2, 0);
		uring_store_release(r.sq_tail, r.sqe_tail);
		UT_EXPECT_EQ(uring_enter(r.fd, 1, 1, IORING_ENTER_WAKE_SQ_THREAD | IORING_ENTER_WAIT_EVENTS, 0, 0), 1);
		const struct want second[] = {{2, 0}};
		expect_cqes(&r, second, 1);
	}
	/* fdinfo names the thread once it sleeps (while it runs, it holds
	 * the lock fdinfo does not wait for). */
	if (utest_clock_runs()) {
		struct __kernel_timespec tick = {0, 50 * 1000 * 1000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &tick, 0);
		UT_ASSERT(utest_mount_proc());
		char path[48], text[512];
		user_snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", r.fd);
		UT_ASSERT(utest_read_file(path, text, sizeof(text)) > 0);
		UT_EXPECT(!contains(text, "SqThread:\t-1\n"));
		UT_EXPECT(contains(text, "SqThreadCpu:\t0\n"));
	}
	uring_exit(&r);
}

UTEST(polls_report_readiness_once_or_each_time)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	/* One-shot: armed, then completed by a write. */
	queue(&r, IORING_OP_POLL_ADD, fds[0], 0, 0, 0, 1, 0)->poll32_events = POLLIN;
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	UT_EXPECT_EQ(uring_ready(&r), 0u);
	UT_EXPECT_EQ(sys_write(fds[1], "a", 1), 1);
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
	const struct want once[] = {{1, POLLIN}};
	expect_cqes(&r, once, 1);
	char c;
	UT_EXPECT_EQ(sys_read(fds[0], &c, 1), 1);
	/* Multishot: a CQE per event with the more flag, until removed. */
	struct io_uring_sqe *sqe = queue(&r, IORING_OP_POLL_ADD, fds[0], 0, IORING_POLL_MULTISHOT, 0, 2, 0);
	sqe->poll32_events = POLLIN;
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	struct io_uring_cqe cqe;
	for (int i = 0; i < 2; i++) {
		UT_EXPECT_EQ(sys_write(fds[1], "b", 1), 1);
		UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
		UT_ASSERT(uring_peek(&r, &cqe));
		UT_EXPECT_EQ(cqe.user_data, 2ull);
		UT_EXPECT_EQ(cqe.flags, IORING_CQE_F_MORE_TO_COME);
		UT_EXPECT_EQ(sys_read(fds[0], &c, 1), 1);
	}
	/* Removing it: its final CQE without the flag; unknown ones and a
	 * bare multishot flag are refused. */
	queue(&r, IORING_OP_POLL_REMOVE, -1, 0, 0, 0, 3, 0)->addr = 2;
	queue(&r, IORING_OP_POLL_REMOVE, -1, 0, 0, 0, 4, 0)->addr = 2;
	UT_EXPECT_EQ(uring_submit(&r, 3), 2);
	const struct want removed[] = {{2, -ECANCELED}, {3, 0}, {4, -ENOENT}};
	expect_cqes(&r, removed, 3);
	queue(&r, IORING_OP_POLL_REMOVE, -1, 0, IORING_POLL_MULTISHOT, 0, 5, 0)->addr = 2;
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want bad[] = {{5, -EINVAL}};
	expect_cqes(&r, bad, 1);
	sys_close(fds[0]);
	sys_close(fds[1]);
	uring_exit(&r);
}

UTEST(linked_timeouts_bound_the_request_before_them)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	static const struct __kernel_timespec long_ts = {10, 0};
	/* Finished first: the timeout is cancelled. */
	queue(&r, NOP, -1, 0, 0, 0, 1, IOSQE_IO_LINK);
	queue(&r, IORING_OP_LINK_TIMEOUT, -1, &long_ts, 1, 0, 2, 0);
	UT_EXPECT_EQ(uring_submit(&r, 2), 2);
	const struct want first[] = {{1, 0}, {2, -ECANCELED}};
	expect_cqes(&r, first, 2);
	/* A read that never gets data is cancelled when the time is up. */
	if (utest_clock_runs()) {
		int fds[2];
		UT_ASSERT(sys_pipe2(fds, 0) == 0);
		static char buf[4];
		static const struct __kernel_timespec short_ts = {0, 20 * 1000 * 1000};
		queue(&r, IORING_OP_READ, fds[0], buf, 4, 0, 3, IOSQE_IO_LINK);
		queue(&r, IORING_OP_LINK_TIMEOUT, -1, &short_ts, 1, 0, 4, 0);
		UT_EXPECT_EQ(uring_submit(&r, 2), 2);
		const struct want timed[] = {{3, -ECANCELED}, {4, -ETIME}};
		expect_cqes_any(&r, timed, 2);
		sys_close(fds[0]);
		sys_close(fds[1]);
	}
	/* It must follow a request of a chain. */
	queue(&r, IORING_OP_LINK_TIMEOUT, -1, &long_ts, 1, 0, 5, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want alone[] = {{5, -EINVAL}};
	expect_cqes(&r, alone, 1);
	uring_exit(&r);
}

/* Vectored reads and writes, and send and receive on a socket pair. */
UTEST(vectored_transfers_and_sockets)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fd = make_file("/tmp/uring.vec", O_RDWR);
	UT_ASSERT(fd >= 0);
	static char a[3] = "ab", b[4] = "cde";
	struct iovec out[2] = {{a, 2}, {b, 3}};
	static char x[2], y[3];
	struct iovec in[2] = {{x, 2}, {y, 3}};
	queue(&r, IORING_OP_WRITEV, fd, out, 2, 0, 1, IOSQE_IO_LINK);
	queue(&r, IORING_OP_READV, fd, in, 2, 0, 2, 0);
	UT_EXPECT_EQ(uring_submit(&r, 2), 2);
	const struct want vec[] = {{1, 5}, {2, 5}};
	expect_cqes(&r, vec, 2);
	UT_EXPECT(!memcmp(x, "ab", 2) && !memcmp(y, "cde", 3));
	int sv[2];
	UT_ASSERT(syscall4(__NR_socketpair, AF_UNIX, SOCK_STREAM, 0, __SC(sv)) == 0);
	static char got[8];
	/* The receive waits for the send. */
	queue(&r, IORING_OP_RECV, sv[1], got, sizeof(got), 0, 3, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	queue(&r, IORING_OP_SEND, sv[0], "hello", 5, 0, 4, 0);
	UT_EXPECT_EQ(uring_submit(&r, 2), 1);
	const struct want sock[] = {{3, 5}, {4, 5}};
	expect_cqes_any(&r, sock, 2);
	UT_EXPECT(!memcmp(got, "hello", 5));
	queue(&r, IORING_OP_SEND, fd, "x", 1, 0, 5, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want notsock[] = {{5, -ENOTSOCK}};
	expect_cqes(&r, notsock, 1);
	/* MSG_WAITALL goes on after a short receive only on a stream: a
	 * datagram is taken whole and alone. */
	int dg[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, dg) == 0);
	UT_EXPECT_EQ(sys_write(dg[0], "ab", 2), 2);
	UT_EXPECT_EQ(sys_write(dg[0], "cd", 2), 2);
	memset(got, 0, sizeof(got));
	queue(&r, IORING_OP_RECV, dg[1], got, sizeof(got), 0, 6, 0)->msg_flags = MSG_WAITALL;
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	const struct want dgram[] = {{6, 2}};
	expect_cqes(&r, dgram, 1);
	UT_EXPECT(!memcmp(got, "ab\0", 3));
	char rest[4];
	UT_EXPECT_EQ(take_waiting(dg[1], rest, sizeof(rest)), 2);
	sys_close(dg[0]);
	sys_close(dg[1]);
	sys_close(sv[0]);
	sys_close(sv[1]);
	sys_close(fd);
	uring_exit(&r);
}

/* The worker pool's limits: bounded min(SQ size, 4), unbounded the
 * process limit; with no unbounded worker allowed, work of that class is
 * cancelled rather than left waiting. */
UTEST(worker_limits)
{
	/* A new process, whose pool comes with its first instance. */
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		struct uring r;
		struct rlimit nproc;
		if (sys_getrlimit(RLIMIT_NPROC, &nproc))
			sys_exit(2);
		struct rlimit none = {0, nproc.rlim_max};
		if (syscall2(__NR_setrlimit, RLIMIT_NPROC, __SC(&none)))
			sys_exit(3);
		int fds[2];
		static char buf[4];
		if (sys_pipe2(fds, 0) || uring_init(&r, 2, 0))
			sys_exit(4);
		unsigned int limits[2] = {0, 0};
		if (uring_register(r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, limits, 2) || limits[0] != 2 || limits[1])
			sys_exit(5);
		limits[1] = 0x80000000u;
		if (uring_register(r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, limits, 2) != -EINVAL)
			sys_exit(6);
		queue(&r, IORING_OP_READ, fds[0], buf, 4, 0, 1, IOSQE_ASYNC);
		if (uring_submit(&r, 1) != 1)
			sys_exit(7);
		struct io_uring_cqe cqe;
		if (!uring_peek(&r, &cqe) || cqe.res != -ECANCELED)
			sys_exit(8);
		sys_exit(0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
}

UTEST(files_are_opened_into_descriptors_or_slots)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fd = make_file("/tmp/uring.open", O_RDWR);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_write(fd, "opened", 6) == 6);
	sys_close(fd);
	int slots[2] = {-1, -1};
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES, slots, 2), 0);
	queue(&r, IORING_OP_OPENAT, AT_FDCWD, "/tmp/uring.open", 0, 0, 1, 0)->open_flags = O_RDONLY;
	queue(&r, IORING_OP_OPENAT, AT_FDCWD, "/tmp/uring.open", 0, 0, 2, 0)->file_index = 2;
	queue(&r, IORING_OP_OPENAT, AT_FDCWD, "/tmp/uring.none", 0, 0, 3, 0);
	UT_EXPECT_EQ(uring_submit(&r, 3), 3);
	struct io_uring_cqe cqe[3];
	UT_ASSERT(reap(&r, cqe, 3) == 3);
	int opened = -1;
	for (int i = 0; i < 3; i++) {
		if (cqe[i].user_data == 1)
			opened = cqe[i].res;
		else if (cqe[i].user_data == 2)
			UT_EXPECT_EQ(cqe[i].res, 0);
		else
			UT_EXPECT_EQ(cqe[i].res, -ENOENT);
	}
	UT_ASSERT(opened >= 0);
	static char buf[8];
	/* The descriptor and registered slot 1 read the same file. */
	queue(&r, IORING_OP_READ, opened, buf, 6, 0, 4, 0);
	queue(&r, IORING_OP_READ, 1, buf, 6, 0, 5, IOSQE_FIXED_FILE);
	UT_EXPECT_EQ(uring_submit(&r, 2), 2);
	const struct want reads[] = {{4, 6}, {5, 6}};
	expect_cqes_any(&r, reads, 2);
	UT_EXPECT(!memcmp(buf, "opened", 6));
	sys_close(opened);
	uring_exit(&r);
}

/* SENDMSG and RECVMSG: a receive that must wait keeps the header and the
 * vector it was given (the program may reuse them at once), and with
 * MSG_WAITALL a partial receive goes on where it stopped. */
UTEST(message_opcodes_keep_their_header_while_waiting)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int sv[2];
	UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	static char a[4], b[8];
	struct iovec in[2] = {{a, 3}, {b, 4}};
	struct msghdr rmsg;
	memset(&rmsg, 0, sizeof(rmsg));
	rmsg.msg_iov = in;
	rmsg.msg_iovlen = 2;
	queue(&r, IORING_OP_RECVMSG, sv[1], &rmsg, 0, 0, 1, 0)->msg_flags = MSG_WAITALL;
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	memset(&rmsg, 0, sizeof(rmsg));
	memset(in, 0, sizeof(in));
	/* Two bytes come first: the receive still waits for the rest. */
	UT_EXPECT_EQ(sys_write(sv[0], "ab", 2), 2);
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(uring_ready(&r), 0u);
	static char x[] = "c", y[] = "defg";
	struct iovec out[2] = {{x, 1}, {y, 4}};
	struct msghdr smsg;
	memset(&smsg, 0, sizeof(smsg));
	smsg.msg_iov = out;
	smsg.msg_iovlen = 2;
	queue(&r, IORING_OP_SENDMSG, sv[0], &smsg, 0, 0, 2, 0);
	UT_EXPECT_EQ(uring_submit(&r, 2), 1);
	const struct want w[] = {{1, 7}, {2, 5}};
	expect_cqes_any(&r, w, 2);
	UT_EXPECT(!memcmp(a, "abc", 3) && !memcmp(b, "defg", 4));
	sys_close(sv[0]);
	sys_close(sv[1]);
	uring_exit(&r);
}

/* ACCEPT waits for a connection that CONNECT makes; the accepted
 * descriptor carries data both ways; TEE copies a pipe's bytes into
 * another without taking them. */
UTEST(accept_connect_and_tee)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	struct sockaddr_un addr;
	memset(&addr, 0, sizeof(addr));
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path + 1, "uring.accept", 12);
	int addr_len = 2 + 1 + 12;
	long lfd = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(lfd >= 0);
	UT_ASSERT(sys_bind((int)lfd, (struct sockaddr *)&addr, addr_len) == 0);
	UT_ASSERT(sys_listen((int)lfd, 4) == 0);
	static struct sockaddr_un peer;
	static int peer_len = sizeof(peer);
	struct io_uring_sqe *sqe = queue(&r, IORING_OP_ACCEPT, (int)lfd, &peer, 0, 0, 1, 0);
	sqe->addr2 = (unsigned long)&peer_len;
	sqe->accept_flags = SOCK_CLOEXEC;
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	UT_EXPECT_EQ(uring_ready(&r), 0u);
	long cfd = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(cfd >= 0);
	queue(&r, IORING_OP_CONNECT, (int)cfd, &addr, 0, 0, 2, 0)->addr2 = (unsigned)addr_len;
	UT_EXPECT_EQ(uring_submit(&r, 2), 1);
	struct io_uring_cqe cqe[2];
	UT_ASSERT(reap(&r, cqe, 2) == 2);
	int afd = -1;
	for (int i = 0; i < 2; i++) {
		if (cqe[i].user_data == 1)
			afd = cqe[i].res;
		else
			UT_EXPECT_EQ(cqe[i].res, 0);
	}
	UT_ASSERT(afd >= 0);
	UT_EXPECT_EQ(syscall3(__NR_fcntl64, afd, F_GETFD, 0), FD_CLOEXEC);
	UT_EXPECT_EQ(peer.sun_family, AF_UNIX);
	UT_EXPECT_EQ(sys_write((int)cfd, "hi", 2), 2);
	char got[4] = {0};
	UT_EXPECT_EQ(sys_read(afd, got, sizeof(got)), 2);
	UT_EXPECT_STREQ(got, "hi");

	int p1[2], p2[2];
	UT_ASSERT(sys_pipe2(p1, 0) == 0 && sys_pipe2(p2, 0) == 0);
	UT_EXPECT_EQ(sys_write(p1[1], "teed", 4), 4);
	queue(&r, IORING_OP_TEE, p2[1], 0, 4, 0, 3, 0)->splice_fd_in = p1[0];
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want teed[] = {{3, 4}};
	expect_cqes(&r, teed, 1);
	char t1[8] = {0}, t2[8] = {0};
	UT_EXPECT_EQ(sys_read(p2[0], t2, sizeof(t2)), 4);
	UT_EXPECT_EQ(sys_read(p1[0], t1, sizeof(t1)), 4);
	UT_EXPECT_STREQ(t1, "teed");
	UT_EXPECT_STREQ(t2, "teed");

	/* Bad fields of each, and a message on a file that is no socket
	 * (each alone: a refused SQE ends its batch). */
	int fd = make_file("/tmp/uring.notsock", O_RDWR);
	UT_ASSERT(fd >= 0);
	struct msghdr empty;
	memset(&empty, 0, sizeof(empty));
	const struct {
		int op, fd;
		const void *addr;
		unsigned int len;
		unsigned long long off;
		unsigned int flags, fd_in;
		int res;
	} bad[] = {
		{IORING_OP_ACCEPT, (int)lfd, 0, 0, 0, 1, 0, -EINVAL},
		{IORING_OP_ACCEPT, (int)lfd, 0, 0, 0, SOCK_CLOEXEC, 1, -EINVAL},
		{IORING_OP_CONNECT, (int)cfd, &addr, 1, 0, 0, 0, -EINVAL},
		{IORING_OP_TEE, p2[1], 0, 4, 1, 0, (unsigned)p1[0], -EINVAL},
		{IORING_OP_SENDMSG, (int)cfd, &empty, 0, 1, 0, 0, -EINVAL},
		{IORING_OP_RECVMSG, fd, &empty, 0, 0, 0, 0, -ENOTSOCK},
	};
	for (unsigned int i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		sqe = queue(&r, bad[i].op, bad[i].fd, bad[i].addr, bad[i].len, bad[i].off, 10 + i, 0);
		sqe->rw_flags = bad[i].flags;
		sqe->file_index = bad[i].fd_in;
		UT_EXPECT_EQ(uring_submit(&r, 1), 1);
		const struct want one[] = {{10 + i, bad[i].res}};
		expect_cqes(&r, one, 1);
	}
	sys_close(fd);
	sys_close(p1[0]);
	sys_close(p1[1]);
	sys_close(p2[0]);
	sys_close(p2[1]);
	sys_close(afd);
	sys_close((int)cfd);
	sys_close((int)lfd);
	uring_exit(&r);
}

/* A process that leaves with a poll on its own instance's descriptor: the
 * poll holds the instance's file, so only the exit's cancellation lets
 * the instance go, and with it the pipe end registered in it. */
UTEST(exit_cancels_requests_that_hold_an_instance)
{
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		struct uring r;
		if (uring_init(&r, 4, 0))
			sys_exit(2);
		int files[1] = {fds[1]};
		if (uring_register(r.fd, IORING_REGISTER_FILES, files, 1))
			sys_exit(3);
		sys_close(fds[1]);
		queue(&r, IORING_OP_POLL_ADD, r.fd, 0, 0, 0, 1, 0)->poll32_events = POLLIN;
		sys_exit(uring_submit(&r, 0) == 1 ? 0 : 4);
	}
	sys_close(fds[1]);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	struct pollfd pfd = {fds[0], POLLIN, 0};
	UT_EXPECT_EQ(syscall3(__NR_poll, __SC(&pfd), 1, 2000), 1);
	UT_EXPECT_EQ(pfd.revents, POLLHUP);
	sys_close(fds[0]);
}

#define HOLD_READY 20
#define HOLD_GO 21

/* exec ends every request of the program before the new one runs: a read
 * still waiting for data is cancelled, visible in the ring the parent
 * shares. */
UTEST(exec_cancels_every_request_of_the_program)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	int data[2], ready[2], go[2];
	UT_ASSERT(sys_pipe2(data, 0) == 0 && sys_pipe2(ready, 0) == 0 && sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		static char buf[4];
		queue(&r, IORING_OP_READ, data[0], buf, sizeof(buf), 0, 1, 0);
		if (uring_submit(&r, 0) != 1)
			sys_exit(2);
		if (sys_dup2(ready[1], HOLD_READY) < 0 || sys_dup2(go[0], HOLD_GO) < 0)
			sys_exit(3);
		char *argv[] = {"/bin/uring", "--hold", 0};
		char *envp[] = {0};
		sys_execve("/bin/uring", argv, envp);
		sys_exit(4);
	}
	char c = 0;
	UT_EXPECT_EQ(sys_read(ready[0], &c, 1), 1);
	const struct want w[] = {{1, -ECANCELED}};
	expect_cqes(&r, w, 1);
	UT_EXPECT_EQ(sys_write(go[1], "g", 1), 1);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	/* Nothing of the read is left to take data. */
	UT_EXPECT_EQ(sys_write(data[1], "x", 1), 1);
	UT_EXPECT_EQ(sys_read(data[0], &c, 1), 1);
	for (int i = 0; i < 2; i++) {
		sys_close(data[i]);
		sys_close(ready[i]);
		sys_close(go[i]);
	}
	uring_exit(&r);
}

/* ASYNC_CANCEL finds a request that another process of the instance
 * queued in its own workers; a linked timeout stops a request running in
 * a worker. */
UTEST(cancel_reaches_requests_in_any_worker)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int data[2], ready[2], go[2];
	UT_ASSERT(sys_pipe2(data, 0) == 0 && sys_pipe2(ready, 0) == 0 && sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		static char buf[2][4];
		/* One unbounded worker in this process's pool (made with its
		 * first submission): the first read holds it, the second waits
		 * in the queue. */
		struct io_uring_cqe nop;
		queue(&r, NOP, -1, 0, 0, 0, 9, 0);
		if (uring_submit(&r, 1) != 1 || !uring_peek(&r, &nop))
			sys_exit(2);
		unsigned int limits[2] = {0, 1};
		if (uring_register(r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, limits, 2))
			sys_exit(2);
		queue(&r, IORING_OP_READ, data[0], buf[0], 4, 0, 1, IOSQE_ASYNC);
		queue(&r, IORING_OP_READ, data[0], buf[1], 4, 0, 3, IOSQE_ASYNC);
		if (uring_submit(&r, 0) != 2)
			sys_exit(3);
		char c = 0;
		sys_write(ready[1], "r", 1);
		sys_exit(sys_read(go[0], &c, 1) == 1 ? 0 : 4);
	}
	char c = 0;
	UT_ASSERT(sys_read(ready[0], &c, 1) == 1);
	r.sqe_tail = *r.sq_tail; /* the child's entries went before */
	queue(&r, IORING_OP_ASYNC_CANCEL, -1, (void *)3, 0, 0, 2, 0);
	UT_EXPECT_EQ(uring_submit(&r, 2), 1);
	const struct want cancelled[] = {{2, 0}, {3, -ECANCELED}};
	expect_cqes_any(&r, cancelled, 2);
	UT_EXPECT_EQ(sys_write(data[1], "data", 4), 4);
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
	const struct want first[] = {{1, 4}};
	expect_cqes(&r, first, 1);
	UT_EXPECT_EQ(sys_write(go[1], "g", 1), 1);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);

	if (utest_clock_runs()) {
		static char buf[4];
		static const struct __kernel_timespec short_ts = {0, 20 * 1000 * 1000};
		queue(&r, IORING_OP_READ, data[0], buf, 4, 0, 4, IOSQE_IO_LINK | IOSQE_ASYNC);
		queue(&r, IORING_OP_LINK_TIMEOUT, -1, &short_ts, 1, 0, 5, 0);
		UT_EXPECT_EQ(uring_submit(&r, 2), 2);
		struct io_uring_cqe cqe[2];
		UT_ASSERT(reap(&r, cqe, 2) == 2);
		for (int i = 0; i < 2; i++) {
			if (cqe[i].user_data == 4)
				UT_EXPECT_EQ(cqe[i].res, -ECANCELED);
			else /* stopped while running, or taken from the queue */
				UT_EXPECT(cqe[i].res == -EALREADY || cqe[i].res == -ETIME);
		}
	}
	for (int i = 0; i < 2; i++) {
		sys_close(data[i]);
		sys_close(ready[i]);
		sys_close(go[i]);
	}
	uring_exit(&r);
}

/* A write to a file opened for appending goes to its end, whatever
 * offset the SQE names. */
UTEST(writes_follow_the_file_open_flags)
{
	int fd = make_file("/tmp/uring.append", O_RDWR | O_APPEND);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_write(fd, "xyz", 3) == 3);
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	queue(&r, IORING_OP_WRITE, fd, "abc", 3, 0, 1, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want w[] = {{1, 3}};
	expect_cqes(&r, w, 1);
	char back[8] = {0};
	UT_EXPECT_EQ(sys_pread64(fd, back, sizeof(back), 0), 6);
	UT_EXPECT_STREQ(back, "xyzabc");
	uring_exit(&r);
	sys_close(fd);
}

#define DISK_DIR "/uring.d"

/* A disk of the test image (where it has them): a descriptor or -errno. */
static int open_disk(const char *name, int flags)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DISK_DIR, 0755);
		sys_mkdirat(AT_FDCWD, DISK_DIR "/dev", 0755);
		mounted = sys_mount("devtmpfs", DISK_DIR "/dev", "devtmpfs", 0, 0) == 0 ? 1 : -1;
	}
	char path[64];
	user_snprintf(path, sizeof(path), DISK_DIR "/dev/%s", name);
	return (int)sys_openat(AT_FDCWD, path, flags, 0);
}

/* A read that finds its first page in memory and the next one still being
 * read from the disk stops short without waiting; it goes on where it may
 * wait and tells the whole in one CQE. */
UTEST(a_short_read_of_a_disk_goes_on)
{
	/* memdiskt ends its requests from a timer. */
	int fd = open_disk("memdiskt", O_RDWR);
	if (fd < 0)
		return;
	static char data[8192], back[8192];
	for (unsigned int i = 0; i < sizeof(data); i++)
		data[i] = (char)(i * 7 + 1);
	UT_ASSERT(sys_pwrite64(fd, data, sizeof(data), 0) == (long)sizeof(data));
	UT_ASSERT(syscall1(__NR_fsync, fd) == 0);
	/* The second page leaves memory, the first stays. */
	UT_ASSERT(syscall6(__NR_arm_fadvise64_64, fd, 4 /* DONTNEED */, 4096, 0, 4096, 0) == 0);
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	queue(&r, IORING_OP_READ, fd, back, sizeof(back), 0, 1, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want w[] = {{1, 8192}};
	expect_cqes(&r, w, 1);
	UT_EXPECT(!memcmp(back, data, sizeof(data)));
	/* The same at the file's position: the rest is read from where the
	 * first part ended, and the position moves past the whole. */
	UT_ASSERT(syscall6(__NR_arm_fadvise64_64, fd, 4 /* DONTNEED */, 4096, 0, 4096, 0) == 0);
	memset(back, 0, sizeof(back));
	UT_ASSERT(sys_lseek(fd, 0, SEEK_SET) == 0);
	queue(&r, IORING_OP_READ, fd, back, sizeof(back), (unsigned long long)-1, 2, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want at_pos[] = {{2, 8192}};
	expect_cqes(&r, at_pos, 1);
	UT_EXPECT(!memcmp(back, data, sizeof(data)));
	UT_EXPECT_EQ(sys_lseek(fd, 0, SEEK_CUR), 8192);
	uring_exit(&r);
	sys_close(fd);
	user_printf("uring: memdiskt read\n");
}

/* On a polled instance direct transfers of a disk with a polled queue
 * end when the instance polls for them (in io_uring_enter's wait); a
 * file that cannot be polled, or a buffered one, is refused. */
UTEST(polled_transfers_of_a_disk)
{
	int fd = open_disk("memdiskp", O_RDWR | O_DIRECT);
	if (fd < 0)
		return;
	int buffered = open_disk("memdiskp", O_RDWR);
	UT_ASSERT(buffered >= 0);
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_POLLED_IO;
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, &p) == 0);
	char *buf = (char *)sys_mmap2(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed((long)buf));
	for (int i = 0; i < 4096; i++)
		buf[i] = (char)(i * 3 + 5);
	queue(&r, IORING_OP_WRITE, fd, buf, 4096, 8192, 1, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want wrote[] = {{1, 4096}};
	expect_cqes(&r, wrote, 1);
	queue(&r, IORING_OP_READ, fd, buf + 4096, 4096, 8192, 2, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want read[] = {{2, 4096}};
	expect_cqes(&r, read, 1);
	UT_EXPECT(!memcmp(buf, buf + 4096, 4096));
	int tmp = make_file("/tmp/uring.polled", O_RDWR);
	UT_ASSERT(tmp >= 0);
	queue(&r, IORING_OP_READ, buffered, buf, 4096, 0, 3, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	queue(&r, IORING_OP_READ, tmp, buf, 4096, 0, 4, 0);
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want refused[] = {{3, -EOPNOTSUPP}, {4, -EOPNOTSUPP}};
	expect_cqes(&r, refused, 2);
	sys_munmap(buf, 8192);
	uring_exit(&r);
	sys_close(tmp);
	sys_close(buffered);
	sys_close(fd);
	user_printf("uring: memdiskp polled\n");
}

/* Two polled reads of a disk whose polled queue has one slot: the second,
 * refused a slot while it was submitted (the first holds it until it is
 * polled), is issued again where it may wait, and both end with their
 * data as the instance polls. */
UTEST(a_polled_read_refused_a_slot_is_issued_again)
{
	int fd = open_disk("memdiskq", O_RDWR | O_DIRECT);
	if (fd < 0)
		return;
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_POLLED_IO;
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, &p) == 0);
	char *buf = (char *)sys_mmap2(0, 20480, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed((long)buf));
	for (int i = 0; i < 12288; i++)
		buf[i] = (char)(i * 5 + 3);
	UT_ASSERT(sys_pwrite64(fd, buf, 12288, 0) == 12288);
	/* Apart on the disk, so that the two are never merged into one. */
	queue(&r, IORING_OP_READ, fd, buf + 12288, 4096, 0, 1, 0);
	queue(&r, IORING_OP_READ, fd, buf + 16384, 4096, 8192, 2, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), 2);
	struct io_uring_cqe cqe[2];
	int got = 0;
	for (int tries = 0; got < 2 && tries < 1000; tries++) {
		UT_ASSERT(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS, 0, 0) >= 0);
		while (got < 2 && uring_peek(&r, &cqe[got]))
			got++;
		/* The worker that issues the second again runs once this
		 * task gives way. */
		sys_sched_yield();
	}
	UT_ASSERT(got == 2);
	for (int i = 0; i < 2; i++) {
		UT_EXPECT(cqe[i].user_data == 1 || cqe[i].user_data == 2);
		UT_EXPECT_EQ(cqe[i].res, 4096);
	}
	UT_EXPECT(cqe[0].user_data != cqe[1].user_data);
	UT_EXPECT(!memcmp(buf, buf + 12288, 4096));
	UT_EXPECT(!memcmp(buf + 8192, buf + 16384, 4096));
	sys_munmap(buf, 20480);
	uring_exit(&r);
	sys_close(fd);
	user_printf("uring: memdiskq reissued\n");
}

/* The threads of the calling process, from its status file: -1 if it
 * cannot be read. */
static int own_threads(void)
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

/* A buffered read of a disk whose pages are still being read in waits on
 * the page, not in a worker: the page's unlock issues the read again in
 * the submitting task, which ends it with all its data and has gained no
 * worker thread. */
UTEST(a_buffered_read_waits_on_its_page_without_a_worker)
{
	int fd = open_disk("memdiskt", O_RDWR);
	if (fd < 0)
		return;
	static char data[8192], back[8192];
	for (unsigned int i = 0; i < sizeof(data); i++)
		data[i] = (char)(i * 11 + 2);
	UT_ASSERT(sys_pwrite64(fd, data, sizeof(data), 65536) == (long)sizeof(data));
	UT_ASSERT(syscall1(__NR_fsync, fd) == 0);
	UT_ASSERT(syscall6(__NR_arm_fadvise64_64, fd, 4 /* DONTNEED */, 65536, 0, 8192, 0) == 0);
	/* A new process: its worker pool comes with its first instance. */
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		struct uring r;
		if (uring_init(&r, 4, 0))
			sys_exit(2);
		queue(&r, IORING_OP_READ, fd, back, sizeof(back), 65536, 1, 0);
		if (uring_submit(&r, 1) != 1)
			sys_exit(3);
		struct io_uring_cqe cqe;
		if (!uring_peek(&r, &cqe) || cqe.res != (int)sizeof(back))
			sys_exit(4);
		if (memcmp(back, data, sizeof(data)))
			sys_exit(5);
		int threads = own_threads();
		sys_exit(threads == 1 ? 0 : 10 + threads);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	sys_close(fd);
	user_printf("uring: memdiskt page wait\n");
}

/* A polled instance takes only what it can poll for: the rest fails in
 * its own CQE and the batch goes on. */
UTEST(a_polled_instance_refuses_what_it_cannot_poll)
{
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_POLLED_IO;
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, &p) == 0);
	int fd = make_file("/tmp/uring.polled-nop", O_RDWR);
	UT_ASSERT(fd >= 0);
	queue(&r, NOP, -1, 0, 0, 0, 1, 0);
	queue(&r, NOP, -1, 0, 0, 0, 2, 0);
	queue(&r, IORING_OP_FSYNC, fd, 0, 0, 0, 3, 0);
	UT_EXPECT_EQ(uring_submit(&r, 0), 3);
	const struct want w[] = {{1, -EINVAL}, {2, -EINVAL}, {3, -EINVAL}};
	expect_cqes_any(&r, w, 3);
	sys_close(fd);
	uring_exit(&r);
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	/* What a case execs: says it runs, then waits to be let go. */
	if (argc == 2 && !strcmp(argv[1], "--hold")) {
		char c = 0;
		sys_write(HOLD_READY, "r", 1);
		return sys_read(HOLD_GO, &c, 1) == 1 ? 0 : 1;
	}
	return utest_run(argc > 0 ? argv[0] : 0);
}
