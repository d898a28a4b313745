/* Zero-copy sends over 127.0.0.1, run as nobody and as root of a new user
 * namespace: SO_ZEROCOPY taken by TCP and UDP sockets only, MSG_ZEROCOPY
 * sends whose data arrives whole, their completions read back with
 * recvmsg(MSG_ERRQUEUE) (IP_RECVERR records of origin
 * SO_EE_ORIGIN_ZEROCOPY naming the calls they cover, merged when they
 * follow each other, "copied" because lo hands the data to a local
 * socket), none without the option, the locked-memory limit refusing
 * a send that would pin more, and a send from a buffer whose second page
 * is unmapped failing with -EFAULT while the socket's memory stays
 * counted as it was (no warning, and the next sends go). */
#include <ovrin/errno.h>
#include <ovrin/errqueue.h>
#include <ovrin/in.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/resource.h>
#include <ovrin/socket.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define ENOTSUPP 524
#define LOOPBACK 0x0100007fu
#define BIG (64 * 1024)
#define STREAM_CALL (8 * 1024)

static unsigned char out[BIG], in[BIG];

static struct sockaddr_in loopback_at(unsigned short port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_port = (unsigned short)(port << 8 | port >> 8);
	s.sin_addr.s_addr = LOOPBACK;
	return s;
}

/* A socket bound to 127.0.0.1 (any port), its address in *at. */
static long bound(int type, struct sockaddr_in *at)
{
	long fd = sys_socket(AF_INET, type, 0);
	struct sockaddr_in here = loopback_at(0);
	int len = sizeof here;
	if (fd < 0 || sys_bind((int)fd, (struct sockaddr *)&here, sizeof here) ||
	    sys_getsockname((int)fd, (struct sockaddr *)at, &len))
		return -1;
	return fd;
}

static long set_zerocopy(long fd, int on)
{
	return sys_setsockopt((int)fd, SOL_SOCKET, SO_ZEROCOPY, &on, sizeof on);
}

struct completion {
	long result; /* recvmsg's, or -1000 for a record not understood */
	struct sock_extended_err ee;
};

/* The next record of fd's error queue, waiting up to wait_ms for one. */
static struct completion next_completion(long fd, int wait_ms)
{
	struct completion c;
	memset(&c, 0, sizeof c);
	struct pollfd p = {(int)fd, 0, 0};
	syscall3(__NR_poll, (long)&p, 1, wait_ms);
	union {
		char buf[CMSG_SPACE(sizeof(struct sock_extended_err) + sizeof(struct sockaddr_in))];
		struct cmsghdr align;
	} control;
	struct msghdr msg;
	memset(&msg, 0, sizeof msg);
	msg.msg_control = control.buf;
	msg.msg_controllen = sizeof control.buf;
	c.result = sys_recvmsg((int)fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
	if (c.result < 0)
		return c;
	struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
	if (!cm || cm->cmsg_level != SOL_IP || cm->cmsg_type != IP_RECVERR ||
	    cm->cmsg_len < CMSG_LEN(sizeof(struct sock_extended_err))) {
		c.result = -1000;
		return c;
	}
	memcpy(&c.ee, CMSG_DATA(cm), sizeof c.ee);
	return c;
}

static void expect_completion(long fd, int wait_ms, __u32 lo, __u32 hi)
{
	struct completion c = next_completion(fd, wait_ms);
	UT_EXPECT_EQ(c.result, 0);
	UT_EXPECT_EQ(c.ee.ee_errno, 0);
	UT_EXPECT_EQ(c.ee.ee_origin, SO_EE_ORIGIN_ZEROCOPY);
	UT_EXPECT_EQ(c.ee.ee_info, lo);
	UT_EXPECT_EQ(c.ee.ee_data, hi);
	UT_EXPECT_EQ(c.ee.ee_code, SO_EE_CODE_ZEROCOPY_COPIED);
}

static void the_option(int who, void *arg)
{
	(void)who;
	(void)arg;
	static const struct {
		int family, type, value;
		long result;
	} rows[] = {
		{AF_INET, SOCK_STREAM, 1, 0},	     {AF_INET, SOCK_DGRAM, 1, 0},
		{AF_INET, SOCK_STREAM, 0, 0},	     {AF_INET, SOCK_DGRAM, 2, -EINVAL},
		{AF_INET, SOCK_STREAM, -1, -EINVAL}, {AF_UNIX, SOCK_STREAM, 1, -ENOTSUPP},
		{AF_UNIX, SOCK_DGRAM, 1, -ENOTSUPP},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long fd = sys_socket(rows[i].family, rows[i].type, 0);
		UT_ASSERT(fd >= 0);
		UT_EXPECT_EQ(set_zerocopy(fd, rows[i].value), rows[i].result);
		int v = -1, len = sizeof v;
		UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_SOCKET, SO_ZEROCOPY, &v, &len), 0);
		UT_EXPECT_EQ(v, rows[i].result ? 0 : rows[i].value);
		sys_close((int)fd);
	}
}

UTEST(the_option_is_for_tcp_and_udp_sockets)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, the_option, 0);
}

static void datagrams(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct sockaddr_in rx_at, tx_at;
	long rx = bound(SOCK_DGRAM, &rx_at), tx = bound(SOCK_DGRAM, &tx_at);
	UT_ASSERT(rx >= 0 && tx >= 0);
	/* Without the option the flag asks for nothing. */
	for (int i = 0; i < 1000; i++)
		out[i] = (unsigned char)(i * 7);
	UT_EXPECT_EQ(sys_sendto((int)tx, out, 1000, MSG_ZEROCOPY, (struct sockaddr *)&rx_at, sizeof rx_at), 1000);
	UT_EXPECT_EQ(sys_recvfrom((int)rx, in, sizeof in, MSG_DONTWAIT, 0, 0), 1000);
	UT_EXPECT_EQ(next_completion(tx, 0).result, -EAGAIN);

	UT_ASSERT(set_zerocopy(tx, 1) == 0);
	for (int call = 0; call < 3; call++) {
		out[0] = (unsigned char)call;
		UT_EXPECT_EQ(sys_sendto((int)tx, out, 1000, MSG_ZEROCOPY, (struct sockaddr *)&rx_at, sizeof rx_at),
			     1000);
		memset(in, 0xff, 1000);
		UT_EXPECT_EQ(sys_recvfrom((int)rx, in, sizeof in, MSG_DONTWAIT, 0, 0), 1000);
		UT_EXPECT_EQ(memcmp(in, out, 1000), 0);
	}
	/* The three calls, in one record. */
	expect_completion(tx, 1000, 0, 2);
	UT_EXPECT_EQ(next_completion(tx, 0).result, -EAGAIN);
	sys_close((int)rx);
	sys_close((int)tx);
}

UTEST(datagram_completions_come_on_the_error_queue)
{
	UT_ASSERT(loopback_up());
	utest_unprivileged(UTEST_UNPRIVILEGED, datagrams, 0);
}

static void stream(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct sockaddr_in at, c_at;
	long l = bound(SOCK_STREAM, &at), c = bound(SOCK_STREAM, &c_at);
	UT_ASSERT(l >= 0 && c >= 0);
	UT_ASSERT(sys_listen((int)l, 4) == 0);
	UT_ASSERT(sys_connect((int)c, (struct sockaddr *)&at, sizeof at) == 0);
	long a = syscall4(__NR_accept4, l, 0, 0, 0);
	UT_ASSERT(a >= 0);
	UT_ASSERT(set_zerocopy(c, 1) == 0);
	for (int i = 0; i < BIG; i++)
		out[i] = (unsigned char)(i * 13 + i / 256);
	UT_EXPECT_EQ(sys_sendto((int)c, out, STREAM_CALL, MSG_ZEROCOPY, 0, 0), STREAM_CALL);
	UT_EXPECT_EQ(sys_sendto((int)c, out + STREAM_CALL, 1000, MSG_ZEROCOPY, 0, 0), 1000);
	long got = 0, n;
	while (got < STREAM_CALL + 1000 && (n = sys_recvfrom((int)a, in + got, STREAM_CALL + 1000 - got, 0, 0, 0)) > 0)
		got += n;
	UT_EXPECT_EQ(got, STREAM_CALL + 1000);
	UT_EXPECT_EQ(memcmp(in, out, STREAM_CALL + 1000), 0);
	/* Once the peer acknowledged both calls' data. */
	struct completion first = next_completion(c, 2000);
	UT_EXPECT_EQ(first.result, 0);
	UT_EXPECT_EQ(first.ee.ee_origin, SO_EE_ORIGIN_ZEROCOPY);
	UT_EXPECT_EQ(first.ee.ee_info, 0);
	__u32 hi = first.ee.ee_data;
	if (hi == 0)
		expect_completion(c, 2000, 1, 1);
	else
		UT_EXPECT_EQ(hi, 1);
	UT_EXPECT_EQ(next_completion(c, 0).result, -EAGAIN);

	/* No locked memory left to pin: refused, a plain send goes. */
	struct rlimit none = {0, 0};
	UT_ASSERT(sys_setrlimit(RLIMIT_MEMLOCK, &none) == 0);
	UT_EXPECT_EQ(sys_sendto((int)c, out, BIG, MSG_ZEROCOPY, 0, 0), -ENOBUFS);
	UT_EXPECT_EQ(sys_sendto((int)c, out, 10, 0, 0, 0), 10);
	UT_EXPECT_EQ(sys_recvfrom((int)a, in, sizeof in, 0, 0, 0), 10);
	sys_close((int)a);
	sys_close((int)c);
	sys_close((int)l);
}

UTEST(stream_completions_wait_for_the_peer_and_the_locked_memory_limit)
{
	UT_ASSERT(loopback_up());
	utest_unprivileged(UTEST_UNPRIVILEGED, stream, 0);
}

/* A call's bytes whose first page is mapped and second is not. */
static unsigned char *holed_buffer(void)
{
	long at = sys_mmap2(0, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (sys_failed(at))
		return 0;
	unsigned char *p = (unsigned char *)at;
	memset(p, 0x5a, 4096);
	if (sys_munmap(p + 4096, 4096))
		return 0;
	return p;
}

static void datagram_fault(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct sockaddr_in rx_at, tx_at;
	long rx = bound(SOCK_DGRAM, &rx_at), tx = bound(SOCK_DGRAM, &tx_at);
	unsigned char *holed = holed_buffer();
	UT_ASSERT(rx >= 0 && tx >= 0 && holed);
	UT_ASSERT(set_zerocopy(tx, 1) == 0);
	/* The first page is pinned before the second faults. */
	UT_EXPECT_EQ(sys_sendto((int)tx, holed, 8192, MSG_ZEROCOPY, (struct sockaddr *)&rx_at, sizeof rx_at), -EFAULT);
	UT_EXPECT_EQ(sys_recvfrom((int)rx, in, sizeof in, MSG_DONTWAIT, 0, 0), -EAGAIN);
	/* The failed call took no notification: the next one is call 0. */
	for (int i = 0; i < 1000; i++)
		out[i] = (unsigned char)(i * 3);
	for (int call = 0; call < 2; call++) {
		UT_EXPECT_EQ(sys_sendto((int)tx, out, 1000, MSG_ZEROCOPY, (struct sockaddr *)&rx_at, sizeof rx_at),
			     1000);
		UT_EXPECT_EQ(sys_recvfrom((int)rx, in, sizeof in, MSG_DONTWAIT, 0, 0), 1000);
		UT_EXPECT_EQ(memcmp(in, out, 1000), 0);
	}
	expect_completion(tx, 1000, 0, 1);
	sys_close((int)rx);
	sys_close((int)tx);
	sys_munmap(holed, 4096);
}

UTEST(a_datagram_from_a_buffer_that_faults_midway_leaves_the_send_memory_counted)
{
	UT_ASSERT(loopback_up());
	long warnings = utest_warn_count();
	UT_ASSERT(warnings >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, datagram_fault, 0);
	UT_EXPECT_EQ(utest_warn_count(), warnings);
}

static void stream_fault(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct sockaddr_in at, c_at;
	long l = bound(SOCK_STREAM, &at), c = bound(SOCK_STREAM, &c_at);
	unsigned char *holed = holed_buffer();
	UT_ASSERT(l >= 0 && c >= 0 && holed);
	UT_ASSERT(sys_listen((int)l, 4) == 0);
	UT_ASSERT(sys_connect((int)c, (struct sockaddr *)&at, sizeof at) == 0);
	long a = syscall4(__NR_accept4, l, 0, 0, 0);
	UT_ASSERT(a >= 0);
	UT_ASSERT(set_zerocopy(c, 1) == 0);
	UT_EXPECT_EQ(sys_sendto((int)c, holed, 8192, MSG_ZEROCOPY, 0, 0), -EFAULT);
	/* Nothing of the failed call is in the stream. */
	for (int i = 0; i < 1000; i++)
		out[i] = (unsigned char)(i * 5);
	UT_EXPECT_EQ(sys_sendto((int)c, out, 1000, MSG_ZEROCOPY, 0, 0), 1000);
	long got = 0, n;
	while (got < 1000 && (n = sys_recvfrom((int)a, in + got, 1000 - got, 0, 0, 0)) > 0)
		got += n;
	UT_EXPECT_EQ(got, 1000);
	UT_EXPECT_EQ(memcmp(in, out, 1000), 0);
	/* An abortive close destroys the socket at once, counting what it
	 * still holds. */
	struct linger now = {1, 0};
	UT_EXPECT_EQ(sys_setsockopt((int)c, SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
	sys_close((int)c);
	sys_close((int)a);
	sys_close((int)l);
	sys_munmap(holed, 4096);
}

UTEST(a_stream_send_from_a_buffer_that_faults_midway_leaves_the_queue_counted)
{
	UT_ASSERT(loopback_up());
	long warnings = utest_warn_count();
	UT_ASSERT(warnings >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, stream_fault, 0);
	UT_EXPECT_EQ(utest_warn_count(), warnings);
}

/* An administrator (CAP_IPC_LOCK) is charged nothing for the pages a send
 * pins: with RLIMIT_MEMLOCK at {0, 0} its zero-copy datagram goes through
 * and its completion comes.  In a child, whose limit is its own; its
 * status is the step that went wrong. */
static int pins_past_the_limit(void)
{
	struct rlimit none = {0, 0};
	if (sys_setrlimit(RLIMIT_MEMLOCK, &none))
		return 1;
	struct sockaddr_in rx_at, tx_at;
	long rx = bound(SOCK_DGRAM, &rx_at), tx = bound(SOCK_DGRAM, &tx_at);
	if (rx < 0 || tx < 0 || set_zerocopy(tx, 1))
		return 2;
	for (int i = 0; i < 1000; i++)
		out[i] = (unsigned char)(i * 11);
	if (sys_sendto((int)tx, out, 1000, MSG_ZEROCOPY, (struct sockaddr *)&rx_at, sizeof rx_at) != 1000)
		return 3;
	if (sys_recvfrom((int)rx, in, sizeof in, MSG_DONTWAIT, 0, 0) != 1000 || memcmp(in, out, 1000))
		return 4;
	struct completion c = next_completion(tx, 1000);
	if (c.result || c.ee.ee_origin != SO_EE_ORIGIN_ZEROCOPY || c.ee.ee_info != 0 || c.ee.ee_data != 0)
		return 5;
	return 0;
}

UTEST(an_administrator_pins_past_the_locked_memory_limit)
{
	UT_ASSERT(loopback_up());
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(pins_past_the_limit());
	int status = -1;
	UT_ASSERT(sys_wait4((int)pid, &status, 0, 0) == pid);
	UT_EXPECT_EQ(status, 0);
}
