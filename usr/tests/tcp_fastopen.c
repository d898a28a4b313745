/* TCP Fast Open between a client and a server on 127.0.0.1, run by root
 * of a new user namespace in a network namespace of its own (so that it
 * may set "tcp_fastopen" there): data sent with the SYN (after a
 * deferred connect, or by sendto with MSG_FASTOPEN) is waiting when the
 * server accepts, and a send longer than a SYN takes arrives whole; a
 * client without a cookie asks for one on its SYN and
 * its data still arrives, and its next connection carries data with the
 * cookie it learnt; with the client bit off both ways of sending data on
 * a SYN are refused. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/in.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/tcp.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define LOOPBACK 0x0100007fu /* 127.0.0.1 in network order */
#define TFO_SETTING "/proc/sys/net/ipv4/tcp_fastopen"

static const char DATA[] = "carried by the SYN";

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n < 0 ? n : 0;
}

/* The TcpExt counter named in /proc/net/netstat, or -1. */
static long tcpext(const char *name)
{
	static char text[8192];
	if (utest_read_file("/proc/net/netstat", text, sizeof text) <= 0)
		return -1;
	const char *names = text;
	while (names && strncmp(names, "TcpExt:", 7)) {
		names = strchr(names, '\n');
		if (names)
			names++;
	}
	if (!names)
		return -1;
	const char *values = strchr(names, '\n');
	if (!values || strncmp(values + 1, "TcpExt:", 7))
		return -1;
	values += 8;
	unsigned long len = strlen(name);
	for (const char *p = names + 7; *p && *p != '\n';) {
		while (*p == ' ')
			p++;
		while (*values == ' ')
			values++;
		if (!strncmp(p, name, len) && (p[len] == ' ' || p[len] == '\n')) {
			long v = 0;
			for (; *values >= '0' && *values <= '9'; values++)
				v = v * 10 + (*values - '0');
			return v;
		}
		while (*p && *p != ' ' && *p != '\n')
			p++;
		while (*values && *values != ' ' && *values != '\n')
			values++;
	}
	return -1;
}

static struct sockaddr_in sin_of(unsigned int a, unsigned short port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_port = (unsigned short)((port << 8) | (port >> 8));
	s.sin_addr.s_addr = a;
	return s;
}

/* A listener on 127.0.0.1 with a Fast Open queue; *at gets its address. */
static int listener(struct sockaddr_in *at)
{
	long l = sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (l < 0)
		return (int)l;
	*at = sin_of(LOOPBACK, 0);
	int len = sizeof *at, qlen = 8;
	if (sys_setsockopt((int)l, IPPROTO_TCP, TCP_FASTOPEN, &qlen, sizeof qlen) ||
	    sys_bind((int)l, (struct sockaddr *)at, sizeof *at) || sys_listen((int)l, 4) ||
	    sys_getsockname((int)l, (struct sockaddr *)at, &len))
		return -1;
	return (int)l;
}

/* Accepts one connection and reads what it has at once (no waiting). */
static long accept_and_peek(int l, char *buf, unsigned long size)
{
	long c = sys_accept(l, 0, 0);
	if (c < 0)
		return c;
	long n = sys_recv((int)c, buf, size, MSG_DONTWAIT);
	sys_close((int)c);
	return n;
}

/* Accepts one connection and waits for len bytes. */
static long accept_and_read(int l, char *buf, long len)
{
	long c = sys_accept(l, 0, 0);
	if (c < 0)
		return c;
	long got = 0;
	while (got < len) {
		long n = sys_recv((int)c, buf + got, (unsigned long)(len - got), 0);
		if (n <= 0)
			break;
		got += n;
	}
	sys_close((int)c);
	return got;
}

static void fast_open_on_loopback(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_ASSERT(loopback_up());
	char buf[64];

	/* Client bit off: neither the option nor MSG_FASTOPEN is taken. */
	UT_ASSERT(write_file(TFO_SETTING, "2") == 0);
	struct sockaddr_in at;
	int l = listener(&at);
	UT_ASSERT(l >= 0);
	long c = sys_socket(AF_INET, SOCK_STREAM, 0);
	int on = 1;
	UT_EXPECT_EQ(sys_setsockopt((int)c, IPPROTO_TCP, TCP_FASTOPEN_CONNECT, &on, sizeof on), -EOPNOTSUPP);
	UT_EXPECT_EQ(sys_sendto((int)c, DATA, sizeof DATA, MSG_FASTOPEN, (struct sockaddr *)&at, sizeof at),
		     -EOPNOTSUPP);
	sys_close((int)c);

	/* Client, server and both no-cookie bits (0x207): the data goes with
	 * the SYN and is there when the server accepts. */
	UT_ASSERT(write_file(TFO_SETTING, "519") == 0);
	long passive = tcpext("TCPFastOpenPassive"), active = tcpext("TCPFastOpenActive");
	UT_ASSERT(passive >= 0 && active >= 0);
	c = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_EXPECT_EQ(sys_sendto((int)c, DATA, sizeof DATA, MSG_FASTOPEN, (struct sockaddr *)&at, sizeof at),
		     (long)sizeof DATA);
	memset(buf, 0, sizeof buf);
	UT_EXPECT_EQ(accept_and_peek(l, buf, sizeof buf), (long)sizeof DATA);
	UT_EXPECT_EQ(memcmp(buf, DATA, sizeof DATA), 0);
	sys_close((int)c);
	UT_EXPECT_EQ(tcpext("TCPFastOpenPassive"), passive + 1);
	UT_EXPECT_EQ(tcpext("TCPFastOpenActive"), active + 1);

	/* More than a SYN takes: the rest follows once connected, in order. */
	static char big[5000], got[5000];
	for (unsigned int i = 0; i < sizeof big; i++)
		big[i] = (char)(i * 7 + 1);
	c = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_EXPECT_EQ(sys_sendto((int)c, big, sizeof big, MSG_FASTOPEN, (struct sockaddr *)&at, sizeof at),
		     (long)sizeof big);
	UT_EXPECT_EQ(accept_and_read(l, got, sizeof got), (long)sizeof got);
	UT_EXPECT_EQ(memcmp(got, big, sizeof big), 0);
	sys_close((int)c);
	UT_EXPECT_EQ(tcpext("TCPFastOpenPassive"), passive + 2);

	/* The same after a deferred connect: connect returns at once, the
	 * first write sends the SYN with its data. */
	c = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(sys_setsockopt((int)c, IPPROTO_TCP, TCP_FASTOPEN_CONNECT, &on, sizeof on) == 0);
	UT_EXPECT_EQ(sys_connect((int)c, (struct sockaddr *)&at, sizeof at), 0);
	UT_EXPECT_EQ(sys_write((int)c, DATA, sizeof DATA), (long)sizeof DATA);
	memset(buf, 0, sizeof buf);
	UT_EXPECT_EQ(accept_and_peek(l, buf, sizeof buf), (long)sizeof DATA);
	UT_EXPECT_EQ(memcmp(buf, DATA, sizeof DATA), 0);
	sys_close((int)c);
	UT_EXPECT_EQ(tcpext("TCPFastOpenPassive"), passive + 3);

	/* Client and server bits only (3): a cookie is asked for on the
	 * SYN and given on the SYN-ACK; the data still arrives. */
	UT_ASSERT(write_file(TFO_SETTING, "3") == 0);
	long reqd = tcpext("TCPFastOpenCookieReqd");
	c = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(sys_setsockopt((int)c, IPPROTO_TCP, TCP_FASTOPEN_CONNECT, &on, sizeof on) == 0);
	UT_EXPECT_EQ(sys_connect((int)c, (struct sockaddr *)&at, sizeof at), 0);
	UT_EXPECT_EQ(tcpext("TCPFastOpenCookieReqd"), reqd + 1);
	UT_EXPECT_EQ(sys_write((int)c, DATA, sizeof DATA), (long)sizeof DATA);
	memset(buf, 0, sizeof buf);
	UT_EXPECT_EQ(accept_and_read(l, buf, sizeof DATA), (long)sizeof DATA);
	UT_EXPECT_EQ(memcmp(buf, DATA, sizeof DATA), 0);
	sys_close((int)c);

	/* The cookie is remembered for the server's address: the next
	 * connection's SYN carries it with the data, asking for nothing. */
	reqd = tcpext("TCPFastOpenCookieReqd");
	passive = tcpext("TCPFastOpenPassive");
	c = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(sys_setsockopt((int)c, IPPROTO_TCP, TCP_FASTOPEN_CONNECT, &on, sizeof on) == 0);
	UT_EXPECT_EQ(sys_connect((int)c, (struct sockaddr *)&at, sizeof at), 0);
	UT_EXPECT_EQ(sys_write((int)c, DATA, sizeof DATA), (long)sizeof DATA);
	memset(buf, 0, sizeof buf);
	UT_EXPECT_EQ(accept_and_peek(l, buf, sizeof buf), (long)sizeof DATA);
	UT_EXPECT_EQ(memcmp(buf, DATA, sizeof DATA), 0);
	sys_close((int)c);
	UT_EXPECT_EQ(tcpext("TCPFastOpenCookieReqd"), reqd);
	UT_EXPECT_EQ(tcpext("TCPFastOpenPassive"), passive + 1);
	sys_close(l);
}

UTEST(fast_open_between_two_sockets_on_loopback)
{
	utest_unprivileged(UTEST_USERNS_ROOT, fast_open_on_loopback, 0);
}
