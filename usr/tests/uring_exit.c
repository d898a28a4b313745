/* Waits that end, as any user meets them with io_uring work in flight: a
 * process leaving while its worker pool is making workers or with
 * requests on any of many instances, an SQ thread ending with its
 * instance and its workers, or killed with the requests of an instance
 * that shares it, or with a drained request its pool's end releases,
 * one of a disabled instance sleeping on the request it
 * may not submit yet, a quiescing io_uring_register that a signal interrupts
 * or that waits for a request completed in its own task work;
 * and a splice or tee whose input is an io_uring file, which fails in its
 * worker; a set-up refused for its SQ thread's processor, whose teardown
 * has no thread to wait for.
 * Each runs in a child given a bounded time, so that a hang fails its
 * case; the steps' exit codes name the one that failed. */
#include <ovrin/sched.h>
#include "uring_fixture.h"

static void queue_splice(struct uring *r, int op, int out, int in, unsigned int len, unsigned long long data)
{
	struct io_uring_sqe *sqe = queue(r, op, out, 0, len, 0, data, 0);
	sqe->splice_fd_in = in;
	if (op == IORING_OP_SPLICE) {
		sqe->off = (unsigned long long)-1;
		sqe->splice_off_in = (unsigned long long)-1;
	}
}

/* Until the process has n threads (a second at most): whether it has. */
static int threads_become(int n)
{
	for (int i = 0; i < 100; i++) {
		if (own_threads() == n)
			return 1;
		sleep_ms(10);
	}
	return 0;
}

struct leaving {
	const char *name;
	unsigned int limit; /* of unbounded workers, 0 for the default */
	int made;	    /* the workers to wait for before leaving */
	long settle;	    /* ms to give the pool then, 0 to leave at once */
	int no_threads;	    /* RLIMIT_NPROC refuses every worker's thread */
};

/* Two splices from empty pipes: the worker that runs the first blocks
 * with the second queued, and the pool asks the process (in task work)
 * for another worker, which the limit may refuse.  The process leaves
 * once that has happened, or while it may still be pending. */
static int leave_with_workers(void *arg)
{
	const struct leaving *c = arg;
	struct uring r;
	int in[2], out[2];
	if (uring_init(&r, 8, 0) || sys_pipe2(in, 0) || sys_pipe2(out, 0))
		return 2;
	unsigned int limits[2] = {0, c->limit};
	if (c->limit && uring_register(r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, limits, 2))
		return 3;
	/* The pool's first worker is refused as well: it retries the thread
	 * from a kernel worker while the process leaves. */
	struct rlimit none = {1, 1};
	if (c->no_threads && sys_setrlimit(RLIMIT_NPROC, &none))
		return 6;
	queue_splice(&r, IORING_OP_SPLICE, out[1], in[0], 4, 1);
	queue_splice(&r, IORING_OP_SPLICE, out[1], in[0], 4, 2);
	if (uring_submit(&r, 0) != 2)
		return 4;
	if (c->made && !threads_become(1 + c->made))
		return 5;
	sleep_ms(c->settle);
	return 0;
}

static void leave_with_workers_as_nobody(int who, void *arg)
{
	(void)who;
	(void)arg;
	static const struct leaving cases[] = {
		{"at once", 0, 0, 0, 0},
		{"with both workers", 0, 2, 50, 0},
		{"with the second refused", 1, 1, 50, 0},
		{"after the retries gave up", 0, 0, 50, 1},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int status = run_bounded(leave_with_workers, (void *)&cases[i], 1500);
		if (status)
			utest_fail(__FILE__, __LINE__, "leave_with_workers", "%s: %d", cases[i].name, status);
	}
}

UTEST(a_process_leaves_while_its_pool_makes_workers)
{
	if (!utest_clock_runs() || !utest_mount_proc())
		return;
	utest_unprivileged(UTEST_NOBODY, leave_with_workers_as_nobody, 0);
}

/* The pool's first worker is refused (the limit on processes) and asked
 * for again from a kernel worker, which the program (real-time, so that
 * the kernel worker waits for it to sleep) does not let run before it
 * leaves, or takes a signal that ends it with a core (SIGABRT, no
 * SIGKILL: the creation is retried for it).  The pool's end must not
 * wait for that creation.  io_uring_enter's mask lets the blocked signal
 * through once the request is queued. */
static int leave_while_a_worker_is_retried(void *arg)
{
	int sig = (int)(long)arg;
	struct sched_param sp = {1};
	if (syscall3(__NR_sched_setscheduler, 0, SCHED_FIFO, (long)&sp) ||
	    sys_setresuid(UTEST_NOBODY, UTEST_NOBODY, UTEST_NOBODY))
		return 2;
	struct uring r;
	int in[2], out[2];
	if (uring_init(&r, 8, 0) || sys_pipe2(in, 0) || sys_pipe2(out, 0))
		return 3;
	struct rlimit none = {0, 0}, one = {1, 1};
	unsigned long mask = sig ? 1UL << (sig - 1) : 0, open_mask = 0;
	if (sys_setrlimit(RLIMIT_CORE, &none) || sys_setrlimit(RLIMIT_NPROC, &one))
		return 4;
	if (sig && (sys_rt_sigprocmask(SIG_BLOCK, &mask, 0) || sys_kill((int)sys_getpid(), sig)))
		return 5;
	queue_splice(&r, IORING_OP_SPLICE, out[1], in[0], 4, 1);
	uring_store_release(r.sq_tail, r.sqe_tail);
	long n = uring_enter(r.fd, 1, sig ? 1 : 0, sig ? IORING_ENTER_WAIT_EVENTS : 0, sig ? &open_mask : 0, 8);
	return sig || n != 1 ? 6 : 0;
}

UTEST(a_process_leaves_while_its_pool_retries_a_worker)
{
	if (!utest_clock_runs() || !utest_mount_proc())
		return;
	UT_EXPECT_EQ(run_bounded(leave_while_a_worker_is_retried, 0, 1500), 0);
	UT_EXPECT_EQ(run_bounded(leave_while_a_worker_is_retried, (void *)(long)SIGABRT, 1500), 128 + SIGABRT);
}

static int sq_ring(struct uring *r, int share)
{
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_SQ_THREAD | (share >= 0 ? IORING_SETUP_SHARE_BACKEND : 0);
	p.wq_fd = share >= 0 ? (unsigned int)share : 0;
	p.sq_thread_idle = 20;
	return (int)uring_init(r, 8, &p);
}

/* Queued for the SQ thread, which may sleep. */
static void sq_submit(struct uring *r)
{
	uring_store_release(r->sq_tail, r->sqe_tail);
	uring_enter(r->fd, 0, 0, IORING_ENTER_WAKE_SQ_THREAD, 0, 0);
}

/* The SQ thread's own pool makes its second worker as the first blocks;
 * closing the instance then ends the thread and its workers, and the
 * process leaves. */
static int close_with_sq_workers(void *arg)
{
	(void)arg;
	struct uring r;
	int in[2], out[2];
	if (sq_ring(&r, -1) || sys_pipe2(in, 0) || sys_pipe2(out, 0))
		return 2;
	queue_splice(&r, IORING_OP_SPLICE, out[1], in[0], 4, 1);
	queue_splice(&r, IORING_OP_SPLICE, out[1], in[0], 4, 2);
	sq_submit(&r);
	/* The program, its SQ thread and two workers. */
	if (!threads_become(4))
		return 3;
	uring_exit(&r);
	return threads_become(1) ? 0 : 4;
}

/* Two instances share an SQ thread; the first goes, then the process
 * leaves (which kills the thread) while a read the thread submitted for
 * the second still waits: the thread cancels that read on its way out. */
static int leave_with_a_shared_sq_thread(void *arg)
{
	(void)arg;
	struct uring a, b;
	int p[2];
	static char buf[4];
	if (sq_ring(&a, -1) || sq_ring(&b, a.fd) || sys_pipe2(p, 0))
		return 2;
	queue(&b, IORING_OP_READ, p[0], buf, sizeof buf, 0, 1, 0);
	sq_submit(&b);
	sleep_ms(50);
	if (*b.sq_head != 1 || uring_ready(&b))
		return 3;
	uring_exit(&a);
	sleep_ms(50);
	return 0;
}

static void sq_threads_as_nobody(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(run_bounded(close_with_sq_workers, 0, 1500), 0);
	UT_EXPECT_EQ(run_bounded(leave_with_a_shared_sq_thread, 0, 1500), 0);
}

UTEST(sq_threads_leave_with_their_instances)
{
	if (!utest_clock_runs() || !utest_mount_proc())
		return;
	utest_unprivileged(UTEST_NOBODY, sq_threads_as_nobody, 0);
}

/* An instance started disabled, with a request already in its SQ ring:
 * its SQ thread cannot submit it, and sleeps once its idle time is out
 * instead of spinning on the entry for as long as the instance lives
 * (the fuzzer saw such threads of stopped processes take the processor
 * from every other task); enabling the instance wakes it, and the request
 * goes. */
static int disabled_with_a_queued_request(void *arg)
{
	(void)arg;
	struct uring r;
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_SQ_THREAD | IORING_SETUP_START_DISABLED;
	p.sq_thread_idle = 10;
	if (uring_init(&r, 4, &p))
		return 2;
	queue(&r, NOP, -1, 0, 0, 0, 1, 0);
	uring_store_release(r.sq_tail, r.sqe_tail);
	sleep_ms(100);
	if (!(uring_load_acquire(r.sq_flags) & IORING_SQ_THREAD_SLEEPING))
		return 3;
	if (uring_load_acquire(r.sq_head) != 0 || uring_ready(&r))
		return 4;
	if (uring_register(r.fd, IORING_REGISTER_ENABLE_RINGS, 0, 0))
		return 5;
	struct io_uring_cqe cqe;
	if (wait_cqes(&r, &cqe, 1, 1000) != 1 || cqe.user_data != 1 || cqe.res != 0)
		return 6;
	uring_exit(&r);
	return 0;
}

UTEST(a_disabled_instance_s_sq_thread_sleeps)
{
	if (!utest_clock_runs())
		return;
	UT_EXPECT_EQ(run_bounded(disabled_with_a_queued_request, 0, 1500), 0);
}

/* Nine instances, the waiting request on the first made: a poll of an
 * instance's own file (which exit must cancel), or a read an SQ thread
 * serving all nine submitted (the thread cancels everything of its
 * instances when the exit kills it).  The exit's cancellation reaches
 * every instance, not only the first few it finds. */
static int leave_with_nine_instances(void *arg)
{
	int sq = arg != 0;
	static struct uring r[9];
	int p[2];
	static char buf[4];
	if (sys_pipe2(p, 0))
		return 2;
	for (int i = 0; i < 9; i++) {
		if (sq ? sq_ring(&r[i], i ? r[0].fd : -1) : (int)uring_init(&r[i], 4, 0))
			return 3;
		if (i == 0 && sq) {
			queue(&r[0], IORING_OP_READ, p[0], buf, sizeof buf, 0, 1, 0);
			sq_submit(&r[0]);
		} else if (i == 0) {
			queue(&r[0], IORING_OP_POLL_ADD, r[0].fd, 0, 0, 0, 1, 0)->poll32_events = POLLIN;
			if (uring_submit(&r[0], 0) != 1)
				return 4;
		} else if (!sq) {
			/* The task's registration with each of them. */
			queue(&r[i], NOP, -1, 0, 0, 0, 2, 0);
			if (uring_submit(&r[i], 1) != 1)
				return 5;
		}
	}
	sleep_ms(50);
	return uring_ready(&r[0]) ? 6 : 0;
}

static void nine_instances_as_nobody(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(run_bounded(leave_with_nine_instances, 0, 1500), 0);
	UT_EXPECT_EQ(run_bounded(leave_with_nine_instances, (void *)1, 1500), 0);
}

UTEST(an_exit_cancels_on_every_instance)
{
	if (!utest_clock_runs())
		return;
	utest_unprivileged(UTEST_NOBODY, nine_instances_as_nobody, 0);
}

/* A drained request waits behind a read that blocks in a worker; the
 * process leaves.  Its pool's end interrupts the read, whose completion
 * releases the drained request in the task's own task work, after the
 * pool is gone: forced to a worker, the request is cancelled there, as
 * the ending pool would have done, and the kernel does not warn. */
static int leave_with_a_drained_request(void *arg)
{
	(void)arg;
	struct uring r;
	int p[2];
	static char buf[4];
	if (uring_init(&r, 4, 0) || sys_pipe2(p, 0))
		return 2;
	queue(&r, IORING_OP_READ, p[0], buf, sizeof buf, 0, 1, IOSQE_ASYNC);
	queue(&r, NOP, -1, 0, 0, 0, 2, IOSQE_IO_DRAIN | IOSQE_ASYNC);
	if (uring_submit(&r, 0) != 2)
		return 3;
	/* The worker is in the read. */
	if (!threads_become(2))
		return 4;
	sleep_ms(20);
	return uring_ready(&r) ? 5 : 0;
}

static void drained_as_nobody(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(run_bounded(leave_with_a_drained_request, 0, 1500), 0);
}

UTEST(a_request_released_as_the_pool_ends_is_cancelled)
{
	if (!utest_clock_runs() || !utest_mount_proc())
		return;
	long warns = utest_warn_count();
	utest_unprivileged(UTEST_NOBODY, drained_as_nobody, 0);
	UT_EXPECT_EQ(utest_warn_count(), warns);
}

/* A drained request guarded by a LINK_TIMEOUT waits behind a read that
 * blocks in a worker; the process is killed, as a fault kills it.  The pool's end interrupts the read, whose completion releases the
 * drained request in the exit's own task work: forced to a worker, it
 * finds no pool and is cancelled at once, before its timeout is armed.
 * The LINK_TIMEOUT is cancelled with it and freed once: the kernel does
 * not warn. */
static int leave_with_a_guarded_request(void *arg)
{
	(void)arg;
	struct uring r;
	int p[2];
	static char buf[4];
	static struct __kernel_timespec ts = {.tv_sec = 5};
	if (uring_init(&r, 4, 0) || sys_pipe2(p, 0))
		return 2;
	queue(&r, IORING_OP_READ, p[0], buf, sizeof buf, 0, 1, IOSQE_ASYNC);
	queue(&r, NOP, -1, 0, 0, 0, 2, IOSQE_IO_DRAIN | IOSQE_ASYNC | IOSQE_IO_LINK);
	queue(&r, IORING_OP_LINK_TIMEOUT, -1, &ts, 1, 0, 3, 0);
	if (uring_submit(&r, 0) != 3)
		return 3;
	/* The worker is in the read. */
	if (!threads_become(2))
		return 4;
	sleep_ms(20);
	if (uring_ready(&r))
		return 5;
	sys_kill((int)sys_getpid(), SIGSEGV);
	return 6;
}

static void guarded_as_nobody(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(run_bounded(leave_with_a_guarded_request, 0, 1500), 128 + SIGSEGV);
}

UTEST(a_guarded_request_released_as_the_pool_ends_is_cancelled_once)
{
	if (!utest_clock_runs() || !utest_mount_proc())
		return;
	long warns = utest_warn_count();
	utest_unprivileged(UTEST_NOBODY, guarded_as_nobody, 0);
	UT_EXPECT_EQ(utest_warn_count(), warns);
}

static volatile int interrupted;

static void note_signal(int sig)
{
	interrupted = sig;
}

struct quiescing {
	const char *name;
	unsigned int op;
	int registered; /* an eventfd registered first, while nothing is in flight */
};

/* A quiescing register waits for a read of an empty pipe, which never
 * ends by itself: a signal ends the wait with -EINTR, the instance works
 * on (the read completes once data comes), and the same register, once
 * nothing is in flight, is done at once. */
static int quiesce_interrupted(void *arg)
{
	const struct quiescing *c = arg;
	struct uring r;
	int p[2];
	static char buf[4];
	int efd = (int)syscall2(__NR_eventfd2, 0, 0);
	if (efd < 0 || uring_init(&r, 4, 0) || sys_pipe2(p, 0))
		return 2;
	if (c->registered && uring_register(r.fd, IORING_REGISTER_EVENTFD, &efd, 1))
		return 3;
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = (__sighandler_t)note_signal;
	if (sys_rt_sigaction(SIGUSR1, &sa, 0))
		return 4;
	queue(&r, IORING_OP_READ, p[0], buf, sizeof buf, 0, 1, 0);
	if (uring_submit(&r, 0) != 1)
		return 5;
	long me = sys_getpid();
	long pid = sys_fork();
	if (!pid) {
		sleep_ms(50);
		sys_kill((int)me, SIGUSR1);
		sys_exit(0);
	}
	void *fdp = c->op == IORING_UNREGISTER_EVENTFD ? 0 : &efd;
	unsigned int nr = fdp ? 1 : 0;
	long ret = uring_register(r.fd, c->op, fdp, nr);
	int status;
	sys_wait4((int)pid, &status, 0, 0);
	if (ret != -EINTR || interrupted != SIGUSR1)
		return 6;
	queue(&r, NOP, -1, 0, 0, 0, 2, 0);
	if (uring_submit(&r, 0) != 1)
		return 7;
	if (sys_write(p[1], "ping", 4) != 4)
		return 8;
	struct io_uring_cqe cqe[2];
	if (wait_cqes(&r, cqe, 2, 300) != 2)
		return 9;
	if (cqe[0].user_data != 2 || cqe[0].res || cqe[1].user_data != 1 || cqe[1].res != 4)
		return 10;
	if (uring_register(r.fd, c->op, fdp, nr))
		return 11;
	uring_exit(&r);
	return 0;
}

static void quiesce_as_nobody(int who, void *arg)
{
	(void)who;
	(void)arg;
	static const struct quiescing cases[] = {
		{"eventfd", IORING_REGISTER_EVENTFD, 0},
		{"async eventfd", IORING_REGISTER_EVENTFD_ASYNC, 0},
		{"eventfd unregistered", IORING_UNREGISTER_EVENTFD, 1},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int status = run_bounded(quiesce_interrupted, (void *)&cases[i], 1500);
		if (status)
			utest_fail(__FILE__, __LINE__, "quiesce_interrupted", "%s: %d", cases[i].name, status);
	}
}

UTEST(a_signal_ends_a_quiescing_register)
{
	if (!utest_clock_runs())
		return;
	utest_unprivileged(UTEST_NOBODY, quiesce_as_nobody, 0);
}

/* A quiescing register waits for a timeout, whose expiry comes back to
 * this task as task work: the work interrupts the wait and is run there,
 * the timeout completes (taking the instance's lock its completion
 * needs), and the register is done once nothing else is in flight. */
static int quiesce_on_a_timeout(void *arg)
{
	const struct quiescing *c = arg;
	struct uring r;
	static const struct __kernel_timespec ts = {0, 20 * 1000 * 1000};
	int efd = (int)syscall2(__NR_eventfd2, 0, 0);
	if (efd < 0 || uring_init(&r, 4, 0))
		return 2;
	if (c->registered && uring_register(r.fd, IORING_REGISTER_EVENTFD, &efd, 1))
		return 3;
	queue(&r, IORING_OP_TIMEOUT, -1, &ts, 1, 0, 1, 0);
	if (uring_submit(&r, 0) != 1)
		return 4;
	void *fdp = c->op == IORING_UNREGISTER_EVENTFD ? 0 : &efd;
	if (uring_register(r.fd, c->op, fdp, fdp ? 1 : 0))
		return 5;
	struct io_uring_cqe cqe;
	if (wait_cqes(&r, &cqe, 1, 300) != 1)
		return 6;
	if (cqe.user_data != 1 || cqe.res != -ETIME)
		return 7;
	uring_exit(&r);
	return 0;
}

static void timeout_quiesce_as_nobody(int who, void *arg)
{
	(void)who;
	(void)arg;
	static const struct quiescing cases[] = {
		{"eventfd", IORING_REGISTER_EVENTFD, 0},
		{"async eventfd", IORING_REGISTER_EVENTFD_ASYNC, 0},
		{"eventfd unregistered", IORING_UNREGISTER_EVENTFD, 1},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int status = run_bounded(quiesce_on_a_timeout, (void *)&cases[i], 1500);
		if (status)
			utest_fail(__FILE__, __LINE__, "quiesce_on_a_timeout", "%s: %d", cases[i].name, status);
	}
}

UTEST(a_quiescing_register_runs_the_task_work_it_waits_for)
{
	if (!utest_clock_runs())
		return;
	utest_unprivileged(UTEST_NOBODY, timeout_quiesce_as_nobody, 0);
}

/* An io_uring file cannot be spliced or teed from: each fails in its own
 * CQE, in the worker that runs it, and the process leaves as usual. */
static int splice_from_an_instance(void *arg)
{
	(void)arg;
	struct uring r;
	int p[2];
	if (uring_init(&r, 4, 0) || sys_pipe2(p, 0))
		return 2;
	queue_splice(&r, IORING_OP_SPLICE, p[1], r.fd, 4, 1);
	queue_splice(&r, IORING_OP_TEE, p[1], r.fd, 4, 2);
	if (uring_submit(&r, 0) != 2)
		return 3;
	struct io_uring_cqe cqe[2];
	if (wait_cqes(&r, cqe, 2, 300) != 2)
		return 4;
	for (int i = 0; i < 2; i++)
		if (cqe[i].res != -EINVAL)
			return 5 + i;
	uring_exit(&r);
	return 0;
}

static void splice_as_nobody(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(run_bounded(splice_from_an_instance, 0, 1500), 0);
}

UTEST(an_instance_is_no_splice_input)
{
	if (!utest_clock_runs())
		return;
	utest_unprivileged(UTEST_NOBODY, splice_as_nobody, 0);
}

static int write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return (int)fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n == (long)strlen(text) ? 0 : -1;
}

/* Whether the kernel's log got a hung-task report since the /dev/kmsg
 * reader kmsg was left at the end of the log: what a blocked kernel worker
 * leaves, where no program waits for it. */
static int log_reports_a_hang(int kmsg)
{
	char rec[512];
	for (;;) {
		long n = sys_read(kmsg, rec, sizeof(rec));
		if (n == -EAGAIN || n == 0)
			return 0;
		if (n < 0)
			continue; /* -EPIPE: records overwritten */
		static const char report[] = "blocked for more than";
		for (long i = 0; i + (long)sizeof(report) - 1 <= n; i++)
			if (!memcmp(rec + i, report, sizeof(report) - 1))
				return 1;
	}
}

/* A setup the SQ thread's processor refuses has made the thread's shared
 * state but no thread: the instance's teardown must not wait for a thread
 * that never ran. */
static void refused_sq_processor(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct uring r;
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_SQ_THREAD | IORING_SETUP_SQ_THREAD_CPU;
	p.sq_thread_cpu = 1;
	UT_EXPECT_EQ(uring_init(&r, 8, &p), -EINVAL);
	/* The same set-up on the one processor there is works. */
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_SQ_THREAD | IORING_SETUP_SQ_THREAD_CPU;
	p.sq_thread_idle = 20;
	UT_EXPECT_EQ(uring_init(&r, 8, &p), 0);
	uring_exit(&r);
}

UTEST(a_refused_sq_processor_leaves_no_teardown_waiting)
{
	sys_mkdirat(AT_FDCWD, "/uxdev", 0755);
	sys_mount("devtmpfs", "/uxdev", "devtmpfs", 0, 0);
	int kmsg = (int)sys_openat(AT_FDCWD, "/uxdev/kmsg", O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(kmsg >= 0);
	sys_lseek(kmsg, 0, 2);
	UT_ASSERT(write_text("/proc/sys/kernel/hung_task_timeout_secs", "1") == 0);
	refused_sq_processor(0, 0);
	utest_unprivileged(UTEST_NOBODY, refused_sq_processor, 0);
	sleep_ms(3500);
	UT_EXPECT(!log_reports_a_hang(kmsg));
	write_text("/proc/sys/kernel/hung_task_timeout_secs", "120");
	sys_close(kmsg);
	syscall2(__NR_umount, __SC("/uxdev"), 0);
}

/* An instance's worker limits, set by one of its tasks: the pool of a
 * task that registers afterwards takes them, and a registered task whose
 * pool has ended (it left and is not reaped yet) is passed by quietly. */
static void limits_as_nobody(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	unsigned int limits[2] = {2, 3};
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, limits, 2), 0);
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (!pid) {
		queue(&r, NOP, -1, 0, 0, 0, 1, 0);
		if (uring_submit(&r, 0) != 1)
			sys_exit_group(1);
		unsigned int now[2] = {0, 0};
		if (uring_register(r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, now, 2))
			sys_exit_group(2);
		sys_exit_group(now[0] == 2 && now[1] == 3 ? 0 : 3);
	}
	struct siginfo info;
	UT_ASSERT(sys_waitid(P_PID, (int)pid, &info, WEXITED | WNOWAIT, 0) == 0);
	unsigned int more[2] = {1, 2};
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, more, 2), 0);
	UT_EXPECT(more[0] == 2 && more[1] == 3);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
}

UTEST(worker_limits_reach_new_pools_and_pass_ended_ones_by)
{
	long warns = utest_warn_count();
	utest_unprivileged(UTEST_NOBODY, limits_as_nobody, 0);
	UT_EXPECT_EQ(utest_warn_count(), warns);
}
