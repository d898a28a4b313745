/* What io_uring holds of a program's memory and files across a wait or a
 * teardown: a vectored transfer that must wait took its vectors at
 * submission (moving or unmapping them afterwards changes nothing); an
 * instance closed while replaced registered files and buffers still wait
 * for their release lets them all go, in order, with no warning; a set-up
 * refused by any user leaves no trace either. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/io_uring.h>
#include <ovrin/mman.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <ovrin/uio.h>
#include <ovrin/un.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/uring.h>

static long uring_register(int fd, unsigned int op, void *arg, unsigned int nr)
{
	return syscall4(__NR_io_uring_register, fd, (long)op, __SC(arg), (long)nr);
}

/* Lets the workqueues run what a close left them (teardown, releases). */
static void settle(long ms)
{
	struct __kernel_timespec t = {0, ms * 1000000L};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}

static int set_nonblock(int fd, int on)
{
	long fl = syscall2(__NR_fcntl64, fd, F_GETFL);
	return (int)syscall3(__NR_fcntl64, fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

/* Fills the pipe's write end until it would block. */
static long fill_pipe(int w)
{
	static char chunk[4096];
	long total = 0, n;
	memset(chunk, '.', sizeof chunk);
	set_nonblock(w, 1);
	while ((n = sys_write(w, chunk, sizeof chunk)) > 0)
		total += n;
	set_nonblock(w, 0);
	return total;
}

/* A read of a pipe's end once its last writer has gone (given two
 * seconds): 0, or what the read still gives. */
static long read_at_end(int fd)
{
	char c;
	long n = -EAGAIN;
	set_nonblock(fd, 1);
	for (int i = 0; i < 40 && n == -EAGAIN; i++) {
		n = sys_read(fd, &c, 1);
		if (n == -EAGAIN)
			settle(50);
	}
	return n;
}

enum after { MOVE, UNMAP };

/* READV and WRITEV on a pipe that makes them wait, inline or forced to a
 * worker: once io_uring_enter has returned, the program points its vector
 * array elsewhere or unmaps it; the transfer still uses the first
 * buffers and moves all 8 bytes. */
UTEST(vectors_are_taken_once_at_submission)
{
	static const struct {
		int op;
		unsigned int sqe_flags;
		enum after after;
	} cases[] = {
		{IORING_OP_READV, 0, MOVE},  {IORING_OP_READV, 0, UNMAP},  {IORING_OP_READV, IOSQE_ASYNC, MOVE},
		{IORING_OP_WRITEV, 0, MOVE}, {IORING_OP_WRITEV, 0, UNMAP}, {IORING_OP_WRITEV, IOSQE_ASYNC, UNMAP},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		struct uring r;
		UT_ASSERT(uring_init(&r, 4, 0) == 0);
		int p[2];
		UT_ASSERT(sys_pipe2(p, 0) == 0);
		int reading = cases[i].op == IORING_OP_READV;
		static char first[8], other[8];
		memset(first, reading ? 0 : 'a', sizeof first);
		memset(other, reading ? 0 : 'z', sizeof other);
		if (!reading)
			memcpy(first, "abcdefgh", 8);
		long mem = sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		UT_ASSERT(!sys_failed(mem));
		struct iovec *iov = (struct iovec *)mem;
		iov[0].iov_base = first;
		iov[0].iov_len = 3;
		iov[1].iov_base = first + 3;
		iov[1].iov_len = 5;
		long filled = reading ? 0 : fill_pipe(p[1]);
		struct io_uring_sqe *sqe = uring_get_sqe(&r);
		uring_prep(sqe, cases[i].op, reading ? p[0] : p[1], iov, 2, 0, 1);
		sqe->flags = (unsigned char)cases[i].sqe_flags;
		UT_EXPECT_EQ(uring_submit(&r, 0), 1);
		UT_EXPECT_EQ(uring_ready(&r), 0u);
		if (cases[i].after == MOVE) {
			iov[0].iov_base = other;
			iov[1].iov_base = other + 3;
		} else {
			UT_EXPECT_EQ(sys_munmap(iov, 4096), 0);
		}
		char got[8];
		memset(got, 0, sizeof got);
		if (reading) {
			UT_EXPECT_EQ(sys_write(p[1], "abcdefgh", 8), 8);
		} else {
			static char drain[4096];
			while (filled > 0) {
				long n = sys_read(p[0], drain, filled < 4096 ? filled : 4096);
				UT_ASSERT(n > 0);
				filled -= n;
			}
		}
		UT_EXPECT_EQ(uring_enter(r.fd, 0, 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
		struct io_uring_cqe cqe;
		UT_ASSERT(uring_peek(&r, &cqe));
		if (cqe.res != 8)
			utest_fail(__FILE__, __LINE__, "res", "case %u: %d", i, cqe.res);
		if (reading) {
			memcpy(got, first, 8);
			UT_EXPECT(!memcmp(other, "\0\0\0\0\0\0\0\0", 8));
		} else {
			UT_EXPECT_EQ(sys_read(p[0], got, 8), 8);
		}
		if (memcmp(got, "abcdefgh", 8))
			utest_fail(__FILE__, __LINE__, "data", "case %u: %.8s", i, got);
		if (cases[i].after == MOVE)
			sys_munmap(iov, 4096);
		sys_close(p[0]);
		sys_close(p[1]);
		uring_exit(&r);
	}
}

/* A message header or a connect's address that waits, in a worker or
 * behind a read of an empty pipe, was taken at submission: the program
 * clears its copy once io_uring_enter has returned, and the transfer and
 * the connection still use what it said. */
UTEST(headers_and_addresses_are_taken_once_at_submission)
{
	static const struct {
		int op;
		int chained; /* behind a read of an empty pipe, else forced async */
	} cases[] = {
		{IORING_OP_RECVMSG, 0},
		{IORING_OP_RECVMSG, 1},
		{IORING_OP_SENDMSG, 1},
		{IORING_OP_CONNECT, 1},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		struct uring r;
		UT_ASSERT(uring_init(&r, 4, 0) == 0);
		int p[2], sv[2];
		UT_ASSERT(sys_pipe2(p, 0) == 0);
		UT_ASSERT(sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
		static char data[8], gate[4];
		memset(data, 0, sizeof data);
		struct iovec iov = {data, 5};
		struct msghdr msg;
		memset(&msg, 0, sizeof msg);
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		struct sockaddr_un addr;
		memset(&addr, 0, sizeof addr);
		addr.sun_family = AF_UNIX;
		memcpy(addr.sun_path + 1, "uring.life0", 11);
		addr.sun_path[10] = (char)('0' + i);
		int addr_len = 2 + 1 + 11;
		long lfd = -1, cfd = -1;
		if (cases[i].op == IORING_OP_CONNECT) {
			lfd = sys_socket(AF_UNIX, SOCK_STREAM, 0);
			UT_ASSERT(sys_bind((int)lfd, (struct sockaddr *)&addr, addr_len) == 0);
			UT_ASSERT(sys_listen((int)lfd, 4) == 0);
			cfd = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		} else if (cases[i].op == IORING_OP_SENDMSG) {
			memcpy(data, "hello", 5);
		}
		struct io_uring_sqe *sqe;
		if (cases[i].chained) {
			sqe = uring_get_sqe(&r);
			uring_prep(sqe, IORING_OP_READ, p[0], gate, 1, 0, 1);
			sqe->flags = IOSQE_IO_LINK;
		}
		sqe = uring_get_sqe(&r);
		if (cases[i].op == IORING_OP_CONNECT) {
			uring_prep(sqe, IORING_OP_CONNECT, (int)cfd, &addr, 0, 0, 2);
			sqe->addr2 = (unsigned int)addr_len;
		} else {
			uring_prep(sqe, cases[i].op, cases[i].op == IORING_OP_RECVMSG ? sv[1] : sv[0], &msg, 1, 0, 2);
		}
		if (!cases[i].chained)
			sqe->flags = IOSQE_ASYNC;
		UT_EXPECT_EQ(uring_submit(&r, 0), cases[i].chained ? 2 : 1);
		UT_EXPECT_EQ(uring_ready(&r), 0u);
		memset(&msg, 0, sizeof msg);
		memset(&iov, 0, sizeof iov);
		memset(&addr, 0, sizeof addr);
		if (cases[i].chained)
			UT_EXPECT_EQ(sys_write(p[1], "g", 1), 1);
		if (cases[i].op == IORING_OP_RECVMSG)
			UT_EXPECT_EQ(sys_write(sv[0], "hello", 5), 5);
		long afd = -1;
		UT_EXPECT_EQ(uring_enter(r.fd, 0, cases[i].chained ? 2 : 1, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
		struct io_uring_cqe cqe;
		int want = cases[i].op == IORING_OP_CONNECT ? 0 : 5;
		while (uring_peek(&r, &cqe)) {
			if (cqe.user_data == 2 && cqe.res != want)
				utest_fail(__FILE__, __LINE__, "res", "case %u: %d", i, cqe.res);
		}
		char got[8];
		memset(got, 0, sizeof got);
		if (cases[i].op == IORING_OP_RECVMSG) {
			memcpy(got, data, 5);
		} else if (cases[i].op == IORING_OP_SENDMSG) {
			set_nonblock(sv[1], 1);
			UT_EXPECT_EQ(sys_read(sv[1], got, 5), 5);
		} else {
			set_nonblock((int)lfd, 1);
			afd = sys_accept((int)lfd, 0, 0);
			UT_EXPECT(afd >= 0);
			if (afd >= 0) {
				UT_EXPECT_EQ(sys_write((int)cfd, "hello", 5), 5);
				UT_EXPECT_EQ(sys_read((int)afd, got, 5), 5);
			}
		}
		if (memcmp(got, "hello", 5))
			utest_fail(__FILE__, __LINE__, "data", "case %u: %.5s", i, got);
		sys_close((int)afd);
		sys_close((int)cfd);
		sys_close((int)lfd);
		sys_close(sv[0]);
		sys_close(sv[1]);
		sys_close(p[0]);
		sys_close(p[1]);
		uring_exit(&r);
	}
}

/* A request whose copy was taken as it joined a chain (or waited behind
 * a drain) and that is then forced to a worker keeps that copy: no second
 * copy, no warning, the data where the first vectors said. */
UTEST(a_copy_taken_in_a_chain_serves_the_worker)
{
	long warned = utest_warn_count();
	UT_ASSERT(warned >= 0);
	static const unsigned int second_flags[] = {IOSQE_ASYNC, IOSQE_ASYNC | IOSQE_IO_DRAIN};
	for (unsigned int i = 0; i < sizeof second_flags / sizeof second_flags[0]; i++) {
		struct uring r;
		UT_ASSERT(uring_init(&r, 4, 0) == 0);
		int gate[2], p[2];
		UT_ASSERT(sys_pipe2(gate, 0) == 0 && sys_pipe2(p, 0) == 0);
		static char g[1], first[8], other[8];
		memset(first, 0, sizeof first);
		memset(other, 0, sizeof other);
		struct iovec iov[2] = {{first, 3}, {first + 3, 5}};
		struct io_uring_sqe *sqe = uring_get_sqe(&r);
		uring_prep(sqe, IORING_OP_READ, gate[0], g, 1, 0, 1);
		sqe->flags = IOSQE_IO_LINK;
		sqe = uring_get_sqe(&r);
		uring_prep(sqe, IORING_OP_READV, p[0], iov, 2, 0, 2);
		sqe->flags = (unsigned char)second_flags[i];
		UT_EXPECT_EQ(uring_submit(&r, 0), 2);
		iov[0].iov_base = other;
		iov[1].iov_base = other + 3;
		UT_EXPECT_EQ(sys_write(gate[1], "g", 1), 1);
		UT_EXPECT_EQ(sys_write(p[1], "abcdefgh", 8), 8);
		UT_EXPECT_EQ(uring_enter(r.fd, 0, 2, IORING_ENTER_WAIT_EVENTS, 0, 0), 0);
		struct io_uring_cqe cqe;
		while (uring_peek(&r, &cqe))
			if (cqe.user_data == 2 && cqe.res != 8)
				utest_fail(__FILE__, __LINE__, "res", "case %u: %d", i, cqe.res);
		if (memcmp(first, "abcdefgh", 8))
			utest_fail(__FILE__, __LINE__, "data", "case %u: %.8s", i, first);
		sys_close(gate[0]);
		sys_close(gate[1]);
		sys_close(p[0]);
		sys_close(p[1]);
		uring_exit(&r);
	}
	UT_EXPECT_EQ(utest_warn_count(), warned);
}

/* Files and buffers replaced just before the instance goes: their
 * releases are still due when it is torn down.  Every file the tables
 * held is let go (a pipe whose only writer they held reads its end) and
 * nothing warns. */
UTEST(an_instance_closed_with_releases_due_lets_everything_go)
{
	long warned = utest_warn_count();
	UT_ASSERT(warned >= 0);
	for (int round = 0; round < 3; round++) {
		struct uring r;
		UT_ASSERT(uring_init(&r, 4, 0) == 0);
		int a[2], b[2];
		UT_ASSERT(sys_pipe2(a, 0) == 0 && sys_pipe2(b, 0) == 0);
		int fds[2] = {a[1], b[1]};
		unsigned long long tags[2] = {10, 11};
		struct io_uring_rsrc_register reg;
		memset(&reg, 0, sizeof reg);
		reg.nr = 2;
		reg.data = (unsigned long)fds;
		reg.tags = (unsigned long)tags;
		UT_ASSERT(uring_register(r.fd, IORING_REGISTER_FILES2, &reg, sizeof reg) == 0);
		static char buf[2][4096];
		struct iovec bufs[2] = {{buf[0], 4096}, {buf[1], 4096}};
		reg.data = (unsigned long)bufs;
		UT_ASSERT(uring_register(r.fd, IORING_REGISTER_BUFFERS2, &reg, sizeof reg) == 0);
		/* Slot 0 of each table is replaced: its old entry waits for
		 * the release work. */
		int none = -1;
		struct iovec empty = {0, 0};
		unsigned long long no_tag = 0;
		struct io_uring_rsrc_update2 up;
		memset(&up, 0, sizeof up);
		up.nr = 1;
		up.tags = (unsigned long)&no_tag;
		up.data = (unsigned long)&none;
		UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES_UPDATE2, &up, sizeof up), 1);
		up.data = (unsigned long)&empty;
		UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_BUFFERS_UPDATE, &up, sizeof up), 1);
		sys_close(a[1]);
		sys_close(b[1]);
		/* Closed at once, or after the replaced node is done with. */
		if (round)
			settle(round * 20);
		uring_exit(&r);
		UT_EXPECT_EQ(read_at_end(a[0]), 0);
		UT_EXPECT_EQ(read_at_end(b[0]), 0);
		sys_close(a[0]);
		sys_close(b[0]);
	}
	UT_EXPECT_EQ(utest_warn_count(), warned);
}

static void refused_setup(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct io_uring_params p;
	memset(&p, 0, sizeof p);
	p.flags = IORING_SETUP_SQ_THREAD_CPU;
	UT_EXPECT_EQ(uring_setup(8, &p), -EINVAL);
	/* Refused after the instance was made: a shared back end that is
	 * not open, not an instance, or (to share its SQ thread) an
	 * instance without one. */
	int pipe[2];
	UT_ASSERT(sys_pipe2(pipe, 0) == 0);
	struct uring plain;
	UT_ASSERT(uring_init(&plain, 2, 0) == 0);
	const struct {
		unsigned int flags;
		int wq_fd;
		int err;
	} shared[] = {
		{IORING_SETUP_SHARE_BACKEND, pipe[0], -EINVAL},
		{IORING_SETUP_SHARE_BACKEND | IORING_SETUP_SQ_THREAD, pipe[0], -EINVAL},
		{IORING_SETUP_SHARE_BACKEND | IORING_SETUP_SQ_THREAD, plain.fd, -EINVAL},
		{IORING_SETUP_SHARE_BACKEND | IORING_SETUP_SQ_THREAD, 900, -ENXIO},
	};
	for (unsigned int i = 0; i < sizeof shared / sizeof shared[0]; i++) {
		memset(&p, 0, sizeof p);
		p.flags = shared[i].flags;
		p.wq_fd = (unsigned int)shared[i].wq_fd;
		UT_EXPECT_EQ(uring_setup(8, &p), shared[i].err);
	}
	uring_exit(&plain);
	sys_close(pipe[0]);
	sys_close(pipe[1]);
	settle(100);
}

/* CPU pinning without a polling thread is refused, and so is a shared
 * back end that is not an instance; what was made of the instance goes
 * without a warning. */
UTEST(a_refused_setup_leaves_nothing_behind)
{
	long warned = utest_warn_count();
	UT_ASSERT(warned >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused_setup, 0);
	settle(100);
	UT_EXPECT_EQ(utest_warn_count(), warned);
}
