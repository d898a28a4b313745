/* The socket calls from a program, through the real entry (the calls of
 * five and six arguments included).  Families the kernel does not build are
 * refused, a call on a descriptor that is no socket answers
 * -ENOTSOCK and on one that is not open -EBADF, and nothing of the
 * descriptor is touched.  Where the test family of the test images exists
 * (the unit image runs this program with it), datagrams and streams go
 * through the calls too: addresses, batches, accept4's flags, and SIGPIPE
 * delivered to a handler unless MSG_NOSIGNAL. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <ovrin/uio.h>
#include <user/start.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

/* The test family and its addresses (tests/fixtures/sockfam). */
#define TEST_FAMILY AF_ECONET
struct sockaddr_ts {
	unsigned short family;
	unsigned short pad;
	unsigned int id;
};

static struct sockaddr_ts at(unsigned int id)
{
	struct sockaddr_ts a = {TEST_FAMILY, 0, id};
	return a;
}

/* Whether the test family is there; a caller that knows it must be says
 * so in the environment (SOCKETS_TEST_FAMILY=1). */
static int have_test_family(void)
{
	long fd = sys_socket(TEST_FAMILY, SOCK_DGRAM, 0);
	if (fd == -EAFNOSUPPORT) {
		for (char **e = environ; *e; e++)
			if (!strcmp(*e, "SOCKETS_TEST_FAMILY=1"))
				utest_fail(__FILE__, __LINE__, "the test family", "missing");
		return 0;
	}
	sys_close((int)fd);
	return 1;
}

/* (Packet sockets are a module: usr/tests/packet.c.) */
UTEST(families_not_built_are_refused)
{
	static const int families[] = {AF_INET6, AF_KEY};
	for (unsigned i = 0; i < sizeof families / sizeof families[0]; i++) {
		UT_EXPECT_EQ(sys_socket(families[i], SOCK_STREAM, 0), -EAFNOSUPPORT);
		UT_EXPECT_EQ(sys_socket(families[i], SOCK_DGRAM | SOCK_CLOEXEC, 0), -EAFNOSUPPORT);
	}
	int fds[2];
	UT_EXPECT_EQ(sys_socketpair(AF_INET6, SOCK_STREAM, 0, fds), -EAFNOSUPPORT);
	UT_EXPECT_EQ(sys_socket(AF_MAX, SOCK_DGRAM, 0), -EAFNOSUPPORT);
	UT_EXPECT_EQ(sys_socket(-1, SOCK_DGRAM, 0), -EAFNOSUPPORT);
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_MAX, 0), -EINVAL);
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_STREAM | 0x100000, 0), -EINVAL);
}

/* Every call on a descriptor: its answer and the call's name. */
static void each_call(int fd, long expect)
{
	char buf[8] = "x";
	struct sockaddr_ts a = at(1);
	int len = sizeof a, val = 1;
	struct iovec iov = {buf, sizeof buf};
	struct msghdr msg;
	memset(&msg, 0, sizeof msg);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	struct mmsghdr mm;
	memset(&mm, 0, sizeof mm);
	mm.msg_hdr = msg;
	struct __kernel_timespec ts = {1, 0};
	const struct sockaddr *sa = (const struct sockaddr *)&a;
	struct {
		const char *name;
		long got;
	} calls[] = {
		{"bind", sys_bind(fd, sa, sizeof a)},
		{"connect", sys_connect(fd, sa, sizeof a)},
		{"listen", sys_listen(fd, 1)},
		{"accept", sys_accept(fd, (struct sockaddr *)&a, &len)},
		{"accept4", sys_accept4(fd, (struct sockaddr *)&a, &len, SOCK_CLOEXEC)},
		{"getsockname", sys_getsockname(fd, (struct sockaddr *)&a, &len)},
		{"getpeername", sys_getpeername(fd, (struct sockaddr *)&a, &len)},
		{"send", sys_send(fd, buf, 1, 0)},
		{"sendto", sys_sendto(fd, buf, 1, 0, sa, sizeof a)},
		{"recv", sys_recv(fd, buf, sizeof buf, MSG_DONTWAIT)},
		{"recvfrom", sys_recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, (struct sockaddr *)&a, &len)},
		{"shutdown", sys_shutdown(fd, SHUT_RDWR)},
		{"setsockopt", sys_setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &val, sizeof val)},
		{"getsockopt", sys_getsockopt(fd, SOL_SOCKET, SO_TYPE, &val, &len)},
		{"sendmsg", sys_sendmsg(fd, &msg, 0)},
		{"recvmsg", sys_recvmsg(fd, &msg, MSG_DONTWAIT)},
		{"sendmmsg", sys_sendmmsg(fd, &mm, 1, 0)},
		{"recvmmsg", sys_recvmmsg(fd, &mm, 1, MSG_DONTWAIT, &ts)},
		{"recvmmsg_time32", syscall5(__NR_recvmmsg_time32, fd, (long)&mm, 1, MSG_DONTWAIT, 0)},
	};
	for (unsigned i = 0; i < sizeof calls / sizeof calls[0]; i++)
		if (calls[i].got != expect)
			utest_fail(__FILE__, __LINE__, calls[i].name, "%ld != %ld", calls[i].got, expect);
}

UTEST(calls_on_a_descriptor_that_is_no_socket)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(sys_write(p[1], "kept", 4), 4);
	each_call(p[0], -ENOTSOCK);
	each_call(p[1], -ENOTSOCK);
	/* Nothing of the pipe was taken. */
	char buf[8];
	UT_EXPECT_EQ(sys_read(p[0], buf, sizeof buf), 4);
	UT_EXPECT_EQ(memcmp(buf, "kept", 4), 0);
	sys_close(p[0]);
	sys_close(p[1]);
}

UTEST(calls_on_a_descriptor_that_is_not_open)
{
	each_call(400, -EBADF);
	each_call(-1, -EBADF);
}

UTEST(datagrams_of_the_test_family)
{
	if (!have_test_family())
		return;
	long a = sys_socket(TEST_FAMILY, SOCK_DGRAM, 0), b = sys_socket(TEST_FAMILY, SOCK_DGRAM, 0);
	struct sockaddr_ts aa = at(31), ba = at(32), from;
	UT_ASSERT(sys_bind((int)a, (struct sockaddr *)&aa, sizeof aa) == 0);
	UT_ASSERT(sys_bind((int)b, (struct sockaddr *)&ba, sizeof ba) == 0);
	/* Six arguments each way, the address and its length coming back. */
	UT_EXPECT_EQ(sys_sendto((int)a, "sixargs", 7, 0, (struct sockaddr *)&ba, sizeof ba), 7);
	char buf[16];
	int len = sizeof from;
	memset(&from, 0, sizeof from);
	UT_EXPECT_EQ(sys_recvfrom((int)b, buf, sizeof buf, 0, (struct sockaddr *)&from, &len), 7);
	UT_EXPECT_EQ(memcmp(buf, "sixargs", 7), 0);
	UT_EXPECT_EQ(len, (int)sizeof from);
	UT_EXPECT_EQ(from.id, 31);
	/* A batch stops at the first failure with the count so far. */
	struct sockaddr_ts nowhere = at(999);
	char d[3][4] = {"one", "two", "thr"};
	struct iovec iov[3];
	struct mmsghdr mm[3];
	memset(mm, 0, sizeof mm);
	for (int i = 0; i < 3; i++) {
		iov[i].iov_base = d[i];
		iov[i].iov_len = 3;
		mm[i].msg_hdr.msg_iov = &iov[i];
		mm[i].msg_hdr.msg_iovlen = 1;
		mm[i].msg_hdr.msg_name = i == 1 ? &nowhere : &ba;
		mm[i].msg_hdr.msg_namelen = sizeof ba;
	}
	UT_EXPECT_EQ(sys_sendmmsg((int)a, mm, 3, 0), 1);
	UT_EXPECT_EQ(mm[0].msg_len, 3);
	mm[1].msg_hdr.msg_name = &ba;
	UT_EXPECT_EQ(sys_sendmmsg((int)a, mm + 1, 2, 0), 2);
	struct mmsghdr rm[4];
	char r[4][8];
	struct iovec riov[4];
	memset(rm, 0, sizeof rm);
	for (int i = 0; i < 4; i++) {
		riov[i].iov_base = r[i];
		riov[i].iov_len = sizeof r[i];
		rm[i].msg_hdr.msg_iov = &riov[i];
		rm[i].msg_hdr.msg_iovlen = 1;
	}
	struct __kernel_timespec ts = {2, 0};
	UT_EXPECT_EQ(sys_recvmmsg((int)b, rm, 4, MSG_DONTWAIT, &ts), 3);
	UT_EXPECT_EQ(rm[2].msg_len, 3);
	UT_EXPECT_EQ(memcmp(r[2], "thr", 3), 0);
	sys_close((int)a);
	sys_close((int)b);
}

static volatile int sigpipes;

static void on_sigpipe(int sig)
{
	(void)sig;
	sigpipes++;
}

UTEST(streams_of_the_test_family)
{
	if (!have_test_family())
		return;
	long l = sys_socket(TEST_FAMILY, SOCK_STREAM | SOCK_NONBLOCK, 0);
	long c = sys_socket(TEST_FAMILY, SOCK_STREAM | SOCK_NONBLOCK, 0);
	struct sockaddr_ts la = at(41);
	UT_ASSERT(sys_bind((int)l, (struct sockaddr *)&la, sizeof la) == 0);
	UT_ASSERT(sys_listen((int)l, 2) == 0);
	UT_EXPECT_EQ(sys_connect((int)c, (struct sockaddr *)&la, sizeof la), -EINPROGRESS);
	long s = sys_accept4((int)l, 0, 0, SOCK_CLOEXEC);
	UT_ASSERT(s >= 0);
	UT_EXPECT_EQ(syscall3(__NR_fcntl64, s, F_GETFD, 0), FD_CLOEXEC);
	UT_EXPECT_EQ(syscall3(__NR_fcntl64, s, F_GETFL, 0) & O_NONBLOCK, 0);
	UT_EXPECT_EQ(sys_send((int)c, "stream", 6, 0), 6);
	char buf[8];
	UT_EXPECT_EQ(sys_read((int)s, buf, sizeof buf), 6);
	UT_EXPECT_EQ(memcmp(buf, "stream", 6), 0);

	/* A write after the reader went: -EPIPE, and SIGPIPE to the
	 * handler unless the call says not to. */
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_sigpipe;
	UT_ASSERT(sys_rt_sigaction(SIGPIPE, &sa, 0) == 0);
	sys_close((int)s);
	UT_EXPECT_EQ(sys_send((int)c, "x", 1, MSG_NOSIGNAL), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 0);
	UT_EXPECT_EQ(sys_send((int)c, "x", 1, 0), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 1);
	sa.sa_handler = SIG_DFL;
	sys_rt_sigaction(SIGPIPE, &sa, 0);
	sys_close((int)c);
	sys_close((int)l);
}
