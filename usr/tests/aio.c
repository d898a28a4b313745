/* Asynchronous I/O as a program uses it: a context and the completion
 * ring it maps into the program, reads and writes whose completions
 * signal an eventfd, polls that complete on data or are cancelled, a
 * ring that moves with mremap, and contexts that end with their
 * process. */
#include <ovrin/aio_abi.h>
#include <ovrin/epoll.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static long eventfd2(unsigned int count, int flags)
{
	return syscall2(__NR_eventfd2, (long)count, flags);
}

static unsigned long long read_u64(int fd, long *r)
{
	unsigned long long v = 0;
	*r = sys_read(fd, &v, 8);
	return v;
}

/* The ring's header as the program sees it at the context's address. */
struct ring_header {
	unsigned int id, nr, head, tail, magic, compat, incompat, header_length;
};

static long io_setup(unsigned int nr, aio_context_t *ctx)
{
	return syscall2(__NR_io_setup, (long)nr, __SC(ctx));
}

static long io_destroy(aio_context_t ctx)
{
	return syscall1(__NR_io_destroy, (long)ctx);
}

static long io_submit(aio_context_t ctx, long nr, struct iocb **iocbs)
{
	return syscall3(__NR_io_submit, (long)ctx, nr, __SC(iocbs));
}

static long io_getevents(aio_context_t ctx, long min, long max, struct io_event *ev, long timeout_ms)
{
	struct __kernel_timespec t = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000};
	return syscall6(__NR_io_pgetevents, (long)ctx, min, max, __SC(ev), timeout_ms < 0 ? 0 : __SC(&t), 0);
}

static struct iocb request(unsigned short op, int fd, void *buf, unsigned long long len, long long off)
{
	struct iocb cb;
	memset(&cb, 0, sizeof cb);
	cb.aio_lio_opcode = op;
	cb.aio_fildes = (unsigned int)fd;
	cb.aio_buf = (unsigned long)buf;
	cb.aio_nbytes = len;
	cb.aio_offset = off;
	return cb;
}

/* One page of ring: 127 events, of which 126 may be outstanding; a
 * second context id, a non-zero id and a second destroy are refused. */
UTEST(aio_ring_of_one_page_and_its_errors)
{
	aio_context_t ctx = 0, other = 1;
	UT_ASSERT(io_setup(1, &ctx) == 0);
	UT_EXPECT_EQ(io_setup(1, &other), -EINVAL);
	UT_EXPECT_EQ(other, 1ul);
	UT_EXPECT_EQ(io_setup(0, &other), -EINVAL);
	struct ring_header *ring = (struct ring_header *)ctx;
	UT_EXPECT_EQ(ring->nr, 127u);
	UT_EXPECT_EQ(ring->magic, 0xa10a10a1u);
	UT_EXPECT_EQ(ring->header_length, 32u);
	UT_EXPECT_EQ(ring->head, ring->tail);

	/* Bad requests use no slot and leave no event. */
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	struct iocb bad = request(IOCB_CMD_NOOP, p[0], 0, 0, 0), *badp = &bad;
	for (int i = 0; i < 200; i++)
		UT_EXPECT_EQ(io_submit(ctx, 1, &badp), -EINVAL);
	bad.aio_lio_opcode = IOCB_CMD_PREAD;
	bad.aio_reserved2 = 1;
	UT_EXPECT_EQ(io_submit(ctx, 1, &badp), -EINVAL);
	/* Polls of a pipe no one writes stay outstanding: never more than
	 * the ring's 126 (slots move in batches of 31, so a few stay put). */
	static struct iocb cbs[127];
	static struct iocb *ptrs[127];
	for (int i = 0; i < 127; i++) {
		cbs[i] = request(IOCB_CMD_POLL, p[0], (void *)POLLIN, 0, 0);
		ptrs[i] = &cbs[i];
	}
	long fit = io_submit(ctx, 127, ptrs);
	UT_EXPECT(fit >= 124 && fit <= 126);
	UT_EXPECT_EQ(io_submit(ctx, 1, ptrs + 126), -EAGAIN);
	struct io_event ev[4];
	UT_EXPECT_EQ(io_getevents(ctx, 0, 4, ev, 0), 0);
	UT_EXPECT_EQ(io_getevents(ctx, 2, 1, ev, 0), -EINVAL);
	UT_EXPECT_EQ(io_destroy(ctx), 0);
	UT_EXPECT_EQ(io_destroy(ctx), -EINVAL);
	/* The ring went with the context. */
	UT_EXPECT_EQ(io_getevents(ctx, 0, 4, ev, 0), -EINVAL);
	sys_close(p[0]);
	sys_close(p[1]);
}

/* pwrite and pread on a file, each completion adding 1 to an eventfd. */
UTEST(aio_reads_and_writes_signal_an_eventfd)
{
	aio_context_t ctx = 0;
	UT_ASSERT(io_setup(8, &ctx) == 0);
	int efd = (int)eventfd2(0, EFD_NONBLOCK);
	int f = (int)sys_openat(AT_FDCWD, "/events.aio", O_RDWR | O_CREAT | O_TRUNC, 0600);
	UT_ASSERT(efd >= 0 && f >= 0);
	static char out[] = "asynchronous", in[16];
	struct iocb w = request(IOCB_CMD_PWRITE, f, out, 12, 4), r = request(IOCB_CMD_PREAD, f, in, 12, 4);
	w.aio_flags = r.aio_flags = IOCB_FLAG_RESFD;
	w.aio_resfd = r.aio_resfd = (unsigned int)efd;
	w.aio_data = 11;
	r.aio_data = 22;
	struct iocb *wp = &w, *rp = &r;
	UT_EXPECT_EQ(io_submit(ctx, 1, &wp), 1);
	UT_EXPECT_EQ(io_submit(ctx, 1, &rp), 1);
	struct io_event ev[2];
	UT_ASSERT(io_getevents(ctx, 2, 2, ev, 1000) == 2);
	UT_EXPECT_EQ(ev[0].data, 11ull);
	UT_EXPECT_EQ(ev[0].obj, (unsigned long)&w);
	UT_EXPECT_EQ(ev[0].res, 12);
	UT_EXPECT_EQ(ev[1].data, 22ull);
	UT_EXPECT_EQ(ev[1].res, 12);
	UT_EXPECT(!memcmp(in, "asynchronous", 12));
	long rr;
	UT_EXPECT_EQ(read_u64(efd, &rr), 2ull);
	/* A sync with an offset is refused. */
	struct iocb s = request(IOCB_CMD_FSYNC, f, 0, 0, 1), *sp = &s;
	UT_EXPECT_EQ(io_submit(ctx, 1, &sp), -EINVAL);
	s.aio_offset = 0;
	UT_EXPECT_EQ(io_submit(ctx, 1, &sp), 1);
	UT_ASSERT(io_getevents(ctx, 1, 2, ev, 1000) == 1);
	UT_EXPECT_EQ(ev[0].res, 0);
	UT_EXPECT_EQ(io_destroy(ctx), 0);
	sys_close(f);
	sys_unlinkat(AT_FDCWD, "/events.aio", 0);
	sys_close(efd);
}

/* A poll completes at once on a readable pipe, later on an empty one
 * when data comes; a cancelled poll's event arrives with res 0. */
UTEST(aio_polls_complete_on_data_or_cancel)
{
	aio_context_t ctx = 0;
	UT_ASSERT(io_setup(8, &ctx) == 0);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	struct iocb a = request(IOCB_CMD_POLL, p[0], (void *)POLLIN, 0, 0), *ap = &a;
	struct iocb big = request(IOCB_CMD_POLL, p[0], (void *)0x10000, 0, 0), *bigp = &big;
	UT_EXPECT_EQ(io_submit(ctx, 1, &bigp), -EINVAL);
	UT_EXPECT_EQ(io_submit(ctx, 1, &ap), 1);
	struct io_event ev[2];
	UT_EXPECT_EQ(io_getevents(ctx, 0, 2, ev, 0), 0);
	UT_EXPECT_EQ(sys_write(p[1], "d", 1), 1);
	UT_ASSERT(io_getevents(ctx, 1, 2, ev, 1000) == 1);
	UT_EXPECT(ev[0].res & POLLIN);
	/* Readable already: done at submission. */
	UT_EXPECT_EQ(io_submit(ctx, 1, &ap), 1);
	UT_ASSERT(io_getevents(ctx, 1, 2, ev, 0) == 1);
	UT_EXPECT_EQ(ev[0].res, POLLIN);
	char c;
	UT_EXPECT_EQ(sys_read(p[0], &c, 1), 1);

	UT_EXPECT_EQ(io_submit(ctx, 1, &ap), 1);
	UT_EXPECT_EQ(syscall3(__NR_io_cancel, (long)ctx, __SC(&a), __SC(ev)), -EINPROGRESS);
	UT_ASSERT(io_getevents(ctx, 1, 2, ev, 1000) == 1);
	UT_EXPECT_EQ(ev[0].res, 0);
	UT_EXPECT_EQ(syscall3(__NR_io_cancel, (long)ctx, __SC(&a), __SC(ev)), -EINVAL);
	UT_EXPECT_EQ(io_destroy(ctx), 0);
	sys_close(p[0]);
	sys_close(p[1]);
}

/* Moving the ring moves the context's identifier; a head the program
 * spoils only spoils its own view. */
UTEST(aio_ring_moves_with_mremap)
{
	aio_context_t ctx = 0;
	UT_ASSERT(io_setup(1, &ctx) == 0);
	/* A hole of two pages to move the ring into. */
	long hole = sys_mmap2(0, 2 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed(hole));
	long moved = syscall5(__NR_mremap, (long)ctx, 4096, 4096, MREMAP_MAYMOVE | MREMAP_FIXED, hole);
	UT_ASSERT(moved == hole);
	struct io_event ev[2];
	UT_EXPECT_EQ(io_getevents((aio_context_t)moved, 0, 2, ev, 0), 0);
	UT_EXPECT_EQ(io_getevents(ctx, 0, 2, ev, 0), -EINVAL);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(sys_write(p[1], "d", 1), 1);
	struct ring_header *ring = (struct ring_header *)moved;
	ring->head = 0xffffffffu;
	static struct io_event all[128];
	UT_EXPECT(io_getevents((aio_context_t)moved, 0, 128, all, 0) >= 0);
	struct iocb a = request(IOCB_CMD_POLL, p[0], (void *)POLLIN, 0, 0), *ap = &a;
	for (int i = 0; i < 200; i++) {
		UT_EXPECT_EQ(io_submit((aio_context_t)moved, 1, &ap), 1);
		UT_EXPECT_EQ(io_getevents((aio_context_t)moved, 1, 1, ev, 0), 1);
	}
	UT_EXPECT_EQ(io_destroy((aio_context_t)moved), 0);
	sys_close(p[0]);
	sys_close(p[1]);
}

/* A process that ends with a context and a pending poll leaves nothing:
 * fs.aio-nr is back where it was. */
UTEST(aio_context_ends_with_its_process)
{
	UT_ASSERT(utest_mount_proc());
	char before[24] = "", after[24] = "";
	UT_ASSERT(utest_read_file("/proc/sys/fs/aio-nr", before, sizeof before) > 0);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long child = sys_fork();
	if (child == 0) {
		aio_context_t ctx = 0;
		char mid[24] = "";
		if (io_setup(32, &ctx))
			sys_exit(1);
		utest_read_file("/proc/sys/fs/aio-nr", mid, sizeof mid);
		struct iocb a = request(IOCB_CMD_POLL, p[0], (void *)POLLIN, 0, 0), *ap = &a;
		if (io_submit(ctx, 1, &ap) != 1)
			sys_exit(2);
		sys_exit(strcmp(mid, "32\n") ? 3 : 0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(status, 0);
	UT_ASSERT(utest_read_file("/proc/sys/fs/aio-nr", after, sizeof after) > 0);
	UT_EXPECT_STREQ(after, before);
	sys_close(p[0]);
	sys_close(p[1]);
}
