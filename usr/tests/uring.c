/* io_uring as a program drives it: rings mapped from the instance, SQEs
 * submitted in batches and chains, reads and writes of a file at offsets
 * and at its position, completions reaped from the shared ring, the
 * overflow list of a full CQ ring, the waits of io_uring_enter, the probe
 * and restrictions, timeouts and cancellation, exec ending a program's
 * requests, and transfers of the test image's disks (registered and
 * provided buffers: uring_buffers.c; the other opcodes: uring_ops.c). */
#include "uring_fixture.h"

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
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS | IORING_ENTER_EXTENDED_ARG, &arg, 16), -EINVAL);
	arg.pad = 1;
	UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS | IORING_ENTER_EXTENDED_ARG, &arg, sizeof(arg)),
		     -EINVAL);
	UT_EXPECT_EQ(
		uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS | IORING_ENTER_EXTENDED_ARG, (void *)16, sizeof(arg)),
		-EFAULT);
	/* A parameter block the kernel cannot read. */
	UT_EXPECT_EQ(uring_setup(4, (struct io_uring_params *)16), -EFAULT);
	uring_exit(&r);

	/* Sizes at and past the largest rings: the largest are made and
	 * mapped, one more is refused, or clamped when asked; a CQ size is
	 * rounded up before it is held against the SQ size. */
	static const struct {
		unsigned int entries, flags, cq;
		int err;
		unsigned int sq_out, cq_out;
	} sizes[] = {
		{32768, 0, 0, 0, 32768, 65536},
		{32769, 0, 0, -EINVAL, 0, 0},
		{40000, IORING_SETUP_CLAMP_SIZES, 0, 0, 32768, 65536},
		{8, IORING_SETUP_CQ_SIZE, 65536, 0, 8, 65536},
		{8, IORING_SETUP_CQ_SIZE, 65537, -EINVAL, 0, 0},
		{8, IORING_SETUP_CQ_SIZE | IORING_SETUP_CLAMP_SIZES, 70000, 0, 8, 65536},
		{8, IORING_SETUP_CQ_SIZE, 5, 0, 8, 8},
		{1, IORING_SETUP_CQ_SIZE, 0, -EINVAL, 0, 0},
	};
	for (unsigned int i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
		struct io_uring_params p;
		memset(&p, 0, sizeof(p));
		p.flags = sizes[i].flags;
		p.cq_entries = sizes[i].cq;
		long made = uring_init(&r, sizes[i].entries, &p);
		UT_EXPECT_EQ(made, (long)sizes[i].err);
		if (made)
			continue;
		UT_EXPECT_EQ(p.sq_entries, sizes[i].sq_out);
		UT_EXPECT_EQ(p.cq_entries, sizes[i].cq_out);
		UT_EXPECT_EQ(*r.cq_mask, sizes[i].cq_out - 1);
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
		"SqThread:\t-1\n",
		"SqThreadCpu:\t-1\n",
		"UserFiles:\t0\n",
		"UserBufs:\t0\n",
		"Personalities:\n    1\n\tUid:\t0\t\t0\t\t0\t\t0\n\tGid:\t0\t\t0\t\t0\t\t0\n",
		"PollList:\n",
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

/* A buffered read of a disk whose pages are still being read in waits on
 * the page, not in a worker: the page's unlock issues the read again in
 * the submitting task, which ends it with all its data and has gained no
 * worker thread.  A drained request behind the read waits for it, and the
 * read's second issue passes the drained one. */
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
	for (int drained = 0; drained < 2; drained++) {
		UT_ASSERT(syscall6(__NR_arm_fadvise64_64, fd, 4 /* DONTNEED */, 65536, 0, 8192, 0) == 0);
		/* A new process: its worker pool comes with its first instance. */
		long pid = sys_fork();
		UT_ASSERT(pid >= 0);
		if (!pid) {
			struct uring r;
			if (uring_init(&r, 4, 0))
				sys_exit(2);
			memset(back, 0, sizeof(back));
			queue(&r, IORING_OP_READ, fd, back, sizeof(back), 65536, 1, 0);
			if (drained)
				queue(&r, NOP, -1, 0, 0, 0, 2, IOSQE_IO_DRAIN);
			if (uring_submit(&r, 0) != 1 + drained)
				sys_exit(3);
			struct io_uring_cqe cqe[2];
			if (wait_cqes(&r, cqe, 1 + drained, 2000) != 1 + drained)
				sys_exit(4);
			if (cqe[0].user_data != 1 || cqe[0].res != (int)sizeof(back))
				sys_exit(5);
			if (drained && (cqe[1].user_data != 2 || cqe[1].res))
				sys_exit(6);
			if (memcmp(back, data, sizeof(data)))
				sys_exit(7);
			int threads = own_threads();
			sys_exit(threads == 1 ? 0 : 10 + threads);
		}
		int status = -1;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		UT_EXPECT_EQ(status, 0);
	}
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
