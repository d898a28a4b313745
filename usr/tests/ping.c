/* Ping sockets from a program: who may open one by "ping_group_range",
 * an echo of 127.0.0.1 by an unprivileged user through one (the kernel's
 * identifier in place of the user's), its line in /proc/net/icmp, and the
 * sends refused with nothing sent. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/icmp.h>
#include <ovrin/in.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define LOOPBACK 0x0100007fu /* 127.0.0.1 in network order */
#define RANGE "/proc/sys/net/ipv4/ping_group_range"

/* Ends the case when a != b, showing both. */
#define ASSERT_EQ(a, b)                        \
	do {                                   \
		long long v_ = (long long)(a); \
		UT_EXPECT_EQ(v_, (b));         \
		if (v_ != (long long)(b))      \
			return;                \
	} while (0)

static unsigned short be16(unsigned short v)
{
	return (unsigned short)((v << 8) | (v >> 8));
}

static int set_range(const char *text)
{
	long fd = sys_openat(AT_FDCWD, RANGE, O_WRONLY, 0);
	if (fd < 0)
		return (int)fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n == (long)strlen(text) ? 0 : (int)n;
}

static int ping_socket(void)
{
	return (int)sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
}

static struct sockaddr_in loopback(void)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_addr.s_addr = LOOPBACK;
	return s;
}

/* An echo request of 8 header bytes and 24 of payload. */
struct echo {
	struct icmphdr h;
	unsigned char data[24];
};

static struct echo request(unsigned char type, unsigned short seq)
{
	struct echo e;
	memset(&e, 0, sizeof e);
	e.h.type = type;
	e.h.un.echo.id = be16(0x1234);
	e.h.un.echo.sequence = be16(seq);
	for (unsigned i = 0; i < sizeof e.data; i++)
		e.data[i] = (unsigned char)(i * 5 + 1);
	return e;
}

/* The socket may not be opened by whoever runs this. */
static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(ping_socket(), -EACCES);
}

/* The socket opens; an echo of 127.0.0.1 comes back to it with the
 * kernel's identifier, the user's sequence and payload; refused sends
 * leave nothing to read. */
static void pings(int who, void *arg)
{
	(void)who;
	(void)arg;
	int fd = ping_socket();
	UT_ASSERT(fd >= 0);
	struct __kernel_old_timeval tv = {2, 0};
	sys_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	struct sockaddr_in to = loopback();

	/* Refusals: an echo reply, a short header, out-of-band data. */
	struct echo bad = request(ICMP_ECHOREPLY, 1);
	UT_EXPECT_EQ(sys_sendto(fd, &bad, sizeof bad, 0, (struct sockaddr *)&to, sizeof to), -EINVAL);
	struct echo e = request(ICMP_ECHO, 7);
	UT_EXPECT_EQ(sys_sendto(fd, &e, 4, 0, (struct sockaddr *)&to, sizeof to), -EINVAL);
	UT_EXPECT_EQ(sys_sendto(fd, &e, sizeof e, MSG_OOB, (struct sockaddr *)&to, sizeof to), -EOPNOTSUPP);
	char buf[64];
	UT_EXPECT_EQ(sys_recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, 0, 0), -EAGAIN);

	ASSERT_EQ(sys_sendto(fd, &e, sizeof e, 0, (struct sockaddr *)&to, sizeof to), (long)sizeof e);
	struct sockaddr_in me;
	int len = sizeof me;
	ASSERT_EQ(sys_getsockname(fd, (struct sockaddr *)&me, &len), 0);
	UT_EXPECT(me.sin_port != 0);

	/* Listed while open: the identifier as the local port, a line of
	 * 127 characters. */
	static char text[4096];
	long n = utest_read_file("/proc/net/icmp", text, sizeof text);
	UT_ASSERT(n > 0);
	char want[32];
	user_snprintf(want, sizeof want, ":%04X 00000000:0000", be16(me.sin_port));
	const char *line = 0;
	for (const char *p = text; *p && !line; p++)
		if (!strncmp(p, want, strlen(want)))
			line = p;
	UT_EXPECT(line != 0);
	for (const char *p = text; *p;) {
		const char *end = p;
		while (*end && *end != '\n')
			end++;
		UT_EXPECT_EQ(end - p, 127);
		p = *end ? end + 1 : end;
	}

	struct echo reply;
	struct sockaddr_in from;
	len = sizeof from;
	ASSERT_EQ(sys_recvfrom(fd, &reply, sizeof reply, 0, (struct sockaddr *)&from, &len), (long)sizeof reply);
	UT_EXPECT_EQ(from.sin_addr.s_addr, LOOPBACK);
	UT_EXPECT_EQ(reply.h.type, ICMP_ECHOREPLY);
	UT_EXPECT_EQ(reply.h.un.echo.id, me.sin_port);
	UT_EXPECT_EQ(be16(reply.h.un.echo.sequence), 7);
	UT_EXPECT(!memcmp(reply.data, e.data, sizeof e.data));

	/* A short read of the next reply truncates it. */
	e.h.un.echo.sequence = be16(8);
	ASSERT_EQ(sys_sendto(fd, &e, sizeof e, 0, (struct sockaddr *)&to, sizeof to), (long)sizeof e);
	UT_EXPECT_EQ(sys_recvfrom(fd, buf, 10, 0, 0, 0), 10);
	sys_close(fd);
}

UTEST(who_may_open_a_ping_socket_and_an_echo_of_loopback_through_one)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(utest_mount_proc());
	static char saved[64];
	long n = utest_read_file(RANGE, saved, sizeof saved);
	UT_ASSERT(n > 0);
	/* The default range admits nobody, root included. */
	ASSERT_EQ(set_range("1 0"), 0);
	UT_EXPECT_EQ(ping_socket(), -EACCES);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	/* A range beside the users' group. */
	ASSERT_EQ(set_range("1000 1000"), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	/* Their group inside the range: no right needed. */
	ASSERT_EQ(set_range("65534 65534"), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, pings, 0);
	set_range(saved);
}
