/* The user benchmarks of io_uring, with the plain read it stands beside. */
#include <ovrin/io_uring.h>
#include <user/string.h>
#include <user/uring.h>
#include "ubench.h"

/* io_uring: NOPs submitted and reaped 32 to a call (per request), and
 * 4 KiB reads of a cached tmpfs page through the ring, one to a call,
 * beside the same reads by pread. */
static void uring_nop32(struct uring *r)
{
	for (int i = 0; i < URING_BATCH; i++)
		uring_prep(uring_get_sqe(r), IORING_OP_NOP, -1, 0, 0, 0, (unsigned long long)i);
	uring_submit(r, URING_BATCH);
	struct io_uring_cqe cqe;
	while (uring_peek(r, &cqe))
		keep((unsigned long)cqe.res);
}

void bench_uring_nop(long n)
{
	struct uring r;
	check("io_uring_setup", uring_init(&r, URING_BATCH, 0));
	long batches = n / URING_BATCH;
	for (int i = 0; i < WARMUP; i++)
		uring_nop32(&r);
	phase("uring_nop", batches * URING_BATCH, "requests");
	start();
	for (long i = 0; i < batches; i++)
		uring_nop32(&r);
	stop();
	uring_exit(&r);
}

/* The SQ thread's path: NOPs queued 32 at a time by moving the tail,
 * no io_uring_enter; on one processor the program yields until the
 * thread has taken and completed them. */
static void uring_sqpoll_nop32(struct uring *r)
{
	for (int i = 0; i < URING_BATCH; i++)
		uring_prep(uring_get_sqe(r), IORING_OP_NOP, -1, 0, 0, 0, (unsigned long long)i);
	uring_store_release(r->sq_tail, r->sqe_tail);
	if (uring_load_acquire(r->sq_flags) & IORING_SQ_THREAD_SLEEPING)
		uring_enter(r->fd, 0, 0, IORING_ENTER_WAKE_SQ_THREAD, 0, 0);
	struct io_uring_cqe cqe;
	for (int got = 0; got < URING_BATCH;) {
		if (uring_peek(r, &cqe))
			got++;
		else
			syscall0(__NR_sched_yield);
	}
}

void bench_uring_sqpoll_nop(long n)
{
	struct uring r;
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_SQ_THREAD;
	check("io_uring_setup", uring_init(&r, URING_BATCH, &p));
	long batches = n / URING_BATCH;
	for (int i = 0; i < WARMUP; i++)
		uring_sqpoll_nop32(&r);
	phase("uring_sqpoll_nop", batches * URING_BATCH, "requests");
	start();
	for (long i = 0; i < batches; i++)
		uring_sqpoll_nop32(&r);
	stop();
	uring_exit(&r);
}

void bench_uring_read4k(long n)
{
	static char buf[PAGE];
	memset(buf, 'r', sizeof buf);
	int fd = (int)check("memfd_create", syscall2(__NR_memfd_create, (long)"ubench", 0));
	check("pwrite", sys_pwrite64(fd, buf, PAGE, 0));
	struct uring r;
	check("io_uring_setup", uring_init(&r, 4, 0));
	struct io_uring_cqe cqe;
	for (int i = 0; i < WARMUP; i++) {
		uring_prep(uring_get_sqe(&r), IORING_OP_READ, fd, buf, PAGE, 0, 0);
		uring_submit(&r, 1);
		uring_peek(&r, &cqe);
		sys_pread64(fd, buf, PAGE, 0);
	}
	phase("uring_read4k", n, "reads");
	start();
	for (long i = 0; i < n; i++) {
		uring_prep(uring_get_sqe(&r), IORING_OP_READ, fd, buf, PAGE, 0, 0);
		uring_submit(&r, 1);
		uring_peek(&r, &cqe);
	}
	stop();
	if (cqe.res != PAGE)
		fail("io_uring read", cqe.res);
	uring_exit(&r);
	sys_close(fd);
}

void bench_pread4k(long n)
{
	static char buf[PAGE];
	memset(buf, 'r', sizeof buf);
	int fd = (int)check("memfd_create", syscall2(__NR_memfd_create, (long)"ubench", 0));
	check("pwrite", sys_pwrite64(fd, buf, PAGE, 0));
	for (int i = 0; i < WARMUP; i++)
		sys_pread64(fd, buf, PAGE, 0);
	phase("pread4k", n, "reads");
	start();
	for (long i = 0; i < n; i++)
		sys_pread64(fd, buf, PAGE, 0);
	stop();
	sys_close(fd);
}
