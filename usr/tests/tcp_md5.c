/* TCP MD5 signatures over 127.0.0.1: a connection whose both ends hold
 * the same key carries data; a client with another key, or none, never
 * gets its SYN answered (the listener counts the failures); a listener
 * without keys drops signed SYNs; bad key records are refused. */
#include <ovrin/errno.h>
#include <ovrin/in.h>
#include <ovrin/socket.h>
#include <ovrin/tcp.h>
#include <ovrin/time.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define LOOPBACK 0x0100007fu /* 127.0.0.1 in network order */

static struct sockaddr_in sin_of(unsigned int a, unsigned short port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_port = (unsigned short)((port << 8) | (port >> 8));
	s.sin_addr.s_addr = a;
	return s;
}

static void sleep_ms(long ms)
{
	struct __kernel_timespec ts = {ms / 1000, (ms % 1000) * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
}

/* Sets (or with an empty key deletes) the key for 127.0.0.1. */
static long set_key(int fd, const char *key)
{
	struct tcp_md5sig m;
	memset(&m, 0, sizeof m);
	struct sockaddr_in a = sin_of(LOOPBACK, 0);
	memcpy(&m.tcpm_addr, &a, sizeof a);
	m.tcpm_keylen = (unsigned short)strlen(key);
	memcpy(m.tcpm_key, key, m.tcpm_keylen);
	return sys_setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &m, sizeof m);
}

/* A listener on 127.0.0.1 with the key (none when null); its port. */
static int listener(const char *key, unsigned short *port)
{
	int l = (int)sys_socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
	struct sockaddr_in a = sin_of(LOOPBACK, 0);
	int len = sizeof a;
	if (key && set_key(l, key))
		return -1;
	if (sys_bind(l, (struct sockaddr *)&a, sizeof a) || sys_listen(l, 4) ||
	    sys_getsockname(l, (struct sockaddr *)&a, &len))
		return -1;
	*port = (unsigned short)((a.sin_port << 8) | (a.sin_port >> 8));
	return l;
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

UTEST(matching_keys_connect_and_carry_data)
{
	UT_ASSERT(loopback_up());
	unsigned short port;
	int l = listener("shared secret", &port);
	UT_ASSERT(l >= 0);
	int c = (int)sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(set_key(c, "shared secret") == 0);
	struct sockaddr_in a = sin_of(LOOPBACK, port);
	UT_ASSERT(sys_connect(c, (struct sockaddr *)&a, sizeof a) == 0);
	sleep_ms(20);
	int s = (int)sys_accept(l, 0, 0);
	UT_ASSERT(s >= 0);
	static char out[5000], in[5000];
	for (int i = 0; i < (int)sizeof out; i++)
		out[i] = (char)(i * 13 + 5);
	UT_EXPECT_EQ(sys_write(c, out, sizeof out), (long)sizeof out);
	long got = 0;
	for (int i = 0; i < 100 && got < (long)sizeof in; i++) {
		long n = sys_read(s, in + got, sizeof in - (unsigned long)got);
		if (n > 0)
			got += n;
		else
			sleep_ms(5);
	}
	UT_EXPECT_EQ(got, (long)sizeof in);
	UT_EXPECT_EQ(memcmp(in, out, sizeof in), 0);
	/* Signed segments leave room for no time stamps on the SYN. */
	struct tcp_info info;
	int len = sizeof info;
	UT_EXPECT_EQ(sys_getsockopt(c, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
	UT_EXPECT_EQ(info.tcpi_options & TCPI_OPT_TIMESTAMPS, 0);
	sys_close(s);
	sys_close(c);
	sys_close(l);
}

/* The client's SYN is dropped by the listener: the connection stays in
 * SYN-SENT and nothing waits in the accept queue. */
static void never_completes(const char *listener_key, const char *client_key, const char *counter)
{
	unsigned short port;
	int l = listener(listener_key, &port);
	UT_ASSERT(l >= 0);
	const long before = tcpext(counter);
	int c = (int)sys_socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
	if (client_key)
		UT_ASSERT(set_key(c, client_key) == 0);
	struct sockaddr_in a = sin_of(LOOPBACK, port);
	UT_EXPECT_EQ(sys_connect(c, (struct sockaddr *)&a, sizeof a), -EINPROGRESS);
	sleep_ms(50);
	UT_EXPECT_EQ(sys_accept(l, 0, 0), -EAGAIN);
	struct tcp_info info;
	int len = sizeof info;
	UT_EXPECT_EQ(sys_getsockopt(c, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
	UT_EXPECT_EQ(info.tcpi_state, 2); /* SYN-SENT */
	UT_EXPECT(tcpext(counter) > before);
	sys_close(c);
	sys_close(l);
}

UTEST(mismatched_or_missing_keys_never_complete)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(utest_mount_proc());
	never_completes("one key", "another key", "TCPMD5Failure");
	never_completes("one key", 0, "TCPMD5NotFound");
	never_completes(0, "unexpected key", "TCPMD5Unexpected");
}

UTEST(bad_key_records_are_refused)
{
	int fd = (int)sys_socket(AF_INET, SOCK_STREAM, 0);
	struct tcp_md5sig m;
	memset(&m, 0, sizeof m);
	struct sockaddr_in a = sin_of(LOOPBACK, 0);
	memcpy(&m.tcpm_addr, &a, sizeof a);
	m.tcpm_keylen = 4;
	UT_EXPECT_EQ(sys_setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &m, sizeof m - 1), -EINVAL);
	m.tcpm_keylen = 81;
	UT_EXPECT_EQ(sys_setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &m, sizeof m), -EINVAL);
	m.tcpm_keylen = 0;
	UT_EXPECT_EQ(sys_setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &m, sizeof m), -ENOENT);
	m.tcpm_keylen = 4;
	m.tcpm_flags = TCP_MD5SIG_FLAG_PREFIX;
	m.tcpm_prefixlen = 33;
	UT_EXPECT_EQ(sys_setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG_EXT, &m, sizeof m), -EINVAL);
	/* The plain option ignores the flags. */
	UT_EXPECT_EQ(sys_setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &m, sizeof m), 0);
	m.tcpm_flags = TCP_MD5SIG_FLAG_IFINDEX;
	m.tcpm_ifindex = 1; /* lo is no L3 master */
	UT_EXPECT_EQ(sys_setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG_EXT, &m, sizeof m), -EINVAL);
	((struct sockaddr_in *)&m.tcpm_addr)->sin_family = AF_INET6;
	UT_EXPECT_EQ(sys_setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &m, sizeof m), -EINVAL);
	sys_close(fd);
}
