/* io_uring's registered resources from a program: a file copied through
 * linked reads and writes, registered files named by index and tagged,
 * registered buffers and the lock limit, the descriptor limit on
 * registered files, and provided buffers picked by reads and receives. */
#include "uring_fixture.h"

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
