/* io_uring's other opcodes from a program: file and name operations, the
 * SQ thread, polls, linked timeouts, vectored transfers and sockets, the
 * worker limits, files opened into descriptors or slots, message
 * opcodes, accept, connect and tee, requests cancelled at exit or in any
 * worker, and writes that follow the file's open flags. */
#include <user/thread.h>

#include "uring_fixture.h"

UTEST(file_and_name_opcodes)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	int fd = make_file("/tmp/uring.ops", O_RDWR);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_write(fd, "0123456789", 10) == 10);
	static struct statx stx;
	queue(&r, IORING_OP_FSYNC, fd, 0, 0, 0, 1, 0);
	queue(&r, IORING_OP_STATX, AT_FDCWD, "/tmp/uring.ops", 0x200 /* the size */, 0, 3, 0)->addr2 =
		(unsigned long)&stx;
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

/* The SQ thread's pid as fdinfo names it, once the thread sleeps (a
 * nap past the 20 ms idle time): -1 for none. */
static int sq_thread_of(int fd)
{
	struct __kernel_timespec nap = {0, 50 * 1000 * 1000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, 0);
	char path[48], text[512];
	user_snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	if (utest_read_file(path, text, sizeof(text)) <= 0)
		return -2;
	static const char key[] = "SqThread:\t";
	for (const char *t = text; *t; t++) {
		if (strncmp(t, key, sizeof(key) - 1))
			continue;
		t += sizeof(key) - 1;
		if (*t == '-')
			return -1;
		int pid = 0;
		while (*t >= '0' && *t <= '9')
			pid = pid * 10 + (*t++ - '0');
		return pid;
	}
	return -2;
}

/* One NOP through an SQ thread that may be asleep: only the tail moves,
 * and the call wakes the thread and waits. */
static int nop_through_sq_thread(struct uring *r, unsigned long long data)
{
	struct io_uring_sqe *sqe = queue(r, NOP, -1, 0, 0, 0, data, 0);
	if (!sqe)
		return -1;
	uring_store_release(r->sq_tail, r->sqe_tail);
	if (uring_enter(r->fd, 1, 1, IORING_ENTER_WAKE_SQ_THREAD | IORING_ENTER_WAIT_EVENTS, 0, 0) != 1)
		return -2;
	struct io_uring_cqe cqe;
	if (!uring_peek(r, &cqe) || cqe.user_data != data || cqe.res)
		return -3;
	return 0;
}

static int sq_ring(struct uring *r, int share)
{
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_SQ_THREAD | (share >= 0 ? IORING_SETUP_SHARE_BACKEND : 0);
	p.wq_fd = share >= 0 ? (unsigned int)share : 0;
	p.sq_thread_idle = 20;
	return (int)uring_init(r, 4, &p);
}

struct ring_from_thread {
	int share;
	struct uring ring;
	long made;
};

static int ring_on_thread(void *arg)
{
	struct ring_from_thread *a = arg;
	a->made = sq_ring(&a->ring, a->share);
	return 0;
}

/* sq_ring on a new thread of the process. */
static long sq_ring_from_thread(struct uring *r, int share)
{
	static char stack[4096] __attribute__((aligned(8)));
	static struct ring_from_thread a;
	struct user_thread t;
	a.share = share;
	a.made = -1;
	if (user_thread_start(&t, ring_on_thread, &a, stack, sizeof stack, 0) <= 0)
		return -1;
	user_thread_join(&t);
	*r = a.ring;
	return a.made;
}

/* An SQ thread is its process's: another instance of the process, made
 * by any of its threads, shares it, while one a child makes asking for
 * it gets a thread of the child's own (the thread submits in its
 * process's memory).  The child may still use the instance it
 * inherited, whose thread submits for it. */
UTEST(an_sq_thread_is_shared_within_its_process)
{
	if (!utest_clock_runs())
		return;
	UT_ASSERT(utest_mount_proc());
	/* Made by a thread other than the first: the thread is the
	 * process's, not that thread's. */
	struct uring r, s;
	UT_ASSERT(sq_ring_from_thread(&r, -1) == 0);
	/* A thread that never had work sleeps after its idle time too. */
	int thread = sq_thread_of(r.fd);
	UT_EXPECT(uring_load_acquire(r.sq_flags) & IORING_SQ_THREAD_SLEEPING);
	UT_ASSERT(thread > 0);
	for (int other_thread = 0; other_thread < 2; other_thread++) {
		long made = other_thread ? sq_ring_from_thread(&s, r.fd) : sq_ring(&s, r.fd);
		UT_ASSERT(made == 0);
		UT_EXPECT_EQ(sq_thread_of(s.fd), thread);
		UT_EXPECT_EQ(nop_through_sq_thread(&s, 1), 0);
		uring_exit(&s);
	}
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		if (sq_thread_of(r.fd) != thread)
			sys_exit(2);
		if (nop_through_sq_thread(&r, 2))
			sys_exit(3);
		struct uring c;
		if (sq_ring(&c, r.fd))
			sys_exit(4);
		int own = sq_thread_of(c.fd);
		if (own <= 0 || own == thread)
			sys_exit(5);
		if (nop_through_sq_thread(&c, 3))
			sys_exit(6);
		uring_exit(&c);
		sys_exit(0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	/* The child's request went through the same ring, and took its
	 * CQE with it. */
	UT_EXPECT_EQ(uring_load_acquire(r.sq_tail), r.sqe_tail + 1);
	UT_EXPECT_EQ(uring_load_acquire(r.sq_head), r.sqe_tail + 1);
	UT_EXPECT_EQ(uring_ready(&r), 0u);
	r.sqe_tail = uring_load_acquire(r.sq_tail);
	UT_EXPECT_EQ(nop_through_sq_thread(&r, 4), 0);
	uring_exit(&r);
}

/* Exec ends the process's SQ thread (it is one of the threads exec
 * takes down), while an instance whose descriptor survives exec stays:
 * the new program asking to share that instance's thread is refused with
 * -ENXIO, as there is none to share.  Exit codes name the failing step. */
#define SELF "/bin/uring_ops"
#define AFTER_EXEC "--share-after-exec"
#define KEPT_FD 40

static int share_after_exec(void)
{
	struct uring c;
	long made = sq_ring(&c, KEPT_FD);
	if (!made)
		return 7;
	return made == -ENXIO ? 0 : 8;
}

UTEST(an_instance_kept_across_exec_has_no_thread_to_share)
{
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		struct uring r;
		if (sq_ring(&r, -1))
			sys_exit(2);
		/* A copy without close-on-exec survives. */
		if (sys_dup2(r.fd, KEPT_FD) != KEPT_FD)
			sys_exit(3);
		char *argv[] = {SELF, AFTER_EXEC, 0};
		char *envp[] = {0};
		sys_execve(SELF, argv, envp);
		sys_exit(4);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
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

/* A multishot poll whose event finds the completion ring full ends there,
 * its last CQE (without the more flag) kept for the program, rather than
 * keeping a CQE for every later event in kernel memory: an always-ready
 * file woken in a loop by a program that never reaps filled the memory
 * until the system died. */
UTEST(a_multishot_poll_that_finds_the_ring_full_ends)
{
	struct uring r;
	UT_ASSERT(uring_init(&r, 2, 0) == 0);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, O_NONBLOCK) == 0);
	struct io_uring_sqe *sqe = queue(&r, IORING_OP_POLL_ADD, fds[0], 0, IORING_POLL_MULTISHOT, 0, 7, 0);
	sqe->poll32_events = POLLIN;
	UT_EXPECT_EQ(uring_submit(&r, 0), 1);
	/* Each write wakes the poll, the pipe never drained. */
	for (int i = 0; i < 200; i++)
		UT_EXPECT_EQ(sys_write(fds[1], "x", 1), 1);
	unsigned int total = 0, more = 0, last_flags = ~0u;
	int last_res = 0;
	for (int round = 0; round < 300; round++) {
		struct io_uring_cqe cqe;
		int got = 0;
		while (uring_peek(&r, &cqe)) {
			got = 1;
			total++;
			if (cqe.user_data == 7) {
				more += !!(cqe.flags & IORING_CQE_F_MORE_TO_COME);
				last_flags = cqe.flags;
				last_res = cqe.res;
			}
		}
		/* What waits past the ring comes in with the next enter. */
		uring_enter(r.fd, 0, 0, IORING_ENTER_WAIT_EVENTS, 0, 0);
		if (!got && !uring_ready(&r))
			break;
	}
	UT_EXPECT(total <= r.cq_entries + 1);
	UT_EXPECT_EQ(more + 1, total);
	UT_EXPECT_EQ(last_flags, 0u);
	UT_EXPECT_EQ(last_res, POLLIN);
	/* It is gone: nothing to remove. */
	queue(&r, IORING_OP_POLL_REMOVE, -1, 0, 0, 0, 8, 0)->addr = 7;
	UT_EXPECT_EQ(uring_submit(&r, 1), 1);
	const struct want gone[] = {{8, -ENOENT}};
	expect_cqes(&r, gone, 1);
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

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc == 2 && !strcmp(argv[1], AFTER_EXEC))
		return share_after_exec();
	return utest_run(argc > 0 ? argv[0] : 0);
}
