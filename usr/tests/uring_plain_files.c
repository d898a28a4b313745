/* io_uring on files that have only the plain read and write calls (no
 * iterator calls): a read, a vectored read and a write go through them
 * one segment at a time, as read(2), readv(2) and write(2) would. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/io_uring.h>
#include <ovrin/uio.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/uring.h>

static int one(struct uring *r, int op, int fd, const void *addr, unsigned int len, unsigned int sqe_flags)
{
	struct io_uring_sqe *sqe = uring_get_sqe(r);
	uring_prep(sqe, op, fd, addr, len, (unsigned long long)-1, 1);
	sqe->flags = (unsigned char)sqe_flags;
	if (uring_submit(r, 1) != 1)
		return -1000;
	struct io_uring_cqe cqe;
	return uring_peek(r, &cqe) ? cqe.res : -1001;
}

/* /proc/self/comm: read and written through the plain calls only. */
UTEST(plain_calls_serve_reads_vectors_and_writes)
{
	UT_ASSERT(utest_mount_proc());
	struct uring r;
	UT_ASSERT(uring_init(&r, 4, 0) == 0);
	static const unsigned int flags[] = {0, IOSQE_ASYNC};
	for (unsigned int i = 0; i < sizeof flags / sizeof flags[0]; i++) {
		int fd = (int)sys_openat(AT_FDCWD, "/proc/self/comm", O_RDWR, 0);
		UT_ASSERT(fd >= 0);
		UT_EXPECT_EQ(one(&r, IORING_OP_WRITE, fd, "plainname", 9, flags[i]), 9);
		sys_close(fd);
		fd = (int)sys_openat(AT_FDCWD, "/proc/self/comm", O_RDONLY, 0);
		UT_ASSERT(fd >= 0);
		char buf[16];
		memset(buf, 0, sizeof buf);
		UT_EXPECT_EQ(one(&r, IORING_OP_READ, fd, buf, 5, flags[i]), 5);
		UT_EXPECT(!memcmp(buf, "plain", 5));
		/* The file position moved: the vectored read goes on there,
		 * segment by segment, and stops short at the end. */
		char a[2], b[8];
		memset(b, 0, sizeof b);
		struct iovec iov[2] = {{a, 2}, {b, 8}};
		UT_EXPECT_EQ(one(&r, IORING_OP_READV, fd, iov, 2, flags[i]), 5);
		UT_EXPECT(!memcmp(a, "na", 2) && !memcmp(b, "me\n", 3));
		sys_close(fd);
	}
	uring_exit(&r);
}
