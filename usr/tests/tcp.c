/* TCP from a program over 127.0.0.1: connections made and accepted, a
 * stream each way between two processes checked byte by byte, half
 * closes, resets, refusals, TIME-WAIT as /proc/net/tcp and bind see it
 * and a new connection on its 4-tuple, non-blocking accept, peeking,
 * wait-all and urgent data, the socket counts of /proc/net/sockstat, and
 * writes after the end with and without SIGPIPE. */
#include <ovrin/errno.h>
#include <ovrin/if.h>
#include <ovrin/in.h>
#include <ovrin/ioctl.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"
#include "sockstat_fixture.h"
#include "trace_fixture.h"

#define LOOPBACK 0x0100007fu /* 127.0.0.1 in network order */
#define FIONREAD 0x541B

static unsigned short be16(unsigned short v)
{
	return (unsigned short)((v << 8) | (v >> 8));
}

static struct sockaddr_in sin_of(unsigned int a, unsigned short port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_port = be16(port);
	s.sin_addr.s_addr = a;
	return s;
}

/* A 5-second read and write time-out, so that a lost wake-up fails the
 * case instead of hanging the program. */
static void timeouts(int fd)
{
	struct __kernel_old_timeval tv = {5, 0};
	sys_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	sys_setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

static unsigned short local_port(int fd)
{
	struct sockaddr_in a;
	int len = sizeof a;
	if (sys_getsockname(fd, (struct sockaddr *)&a, &len) < 0)
		return 0;
	return be16(a.sin_port);
}

/* A listener on 127.0.0.1 (port 0: any), with the given socket flags; its
 * descriptor (or -errno) and port. */
static int listener(int flags, unsigned short *port)
{
	long fd = sys_socket(AF_INET, SOCK_STREAM | flags, IPPROTO_TCP);
	if (fd < 0)
		return (int)fd;
	struct sockaddr_in a = sin_of(LOOPBACK, 0);
	long r = sys_bind((int)fd, (struct sockaddr *)&a, sizeof a);
	if (!r)
		r = sys_listen((int)fd, 8);
	if (r < 0) {
		sys_close((int)fd);
		return (int)r;
	}
	timeouts((int)fd);
	*port = local_port((int)fd);
	return (int)fd;
}

/* A socket connected to 127.0.0.1:port: its descriptor or -errno. */
static int connected(unsigned short port)
{
	long fd = sys_socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		return (int)fd;
	timeouts((int)fd);
	struct sockaddr_in a = sin_of(LOOPBACK, port);
	long r = sys_connect((int)fd, (struct sockaddr *)&a, sizeof a);
	if (r < 0) {
		sys_close((int)fd);
		return (int)r;
	}
	return (int)fd;
}

/* A connected pair through a fresh listener, which is closed again. */
struct pair {
	int cli, srv;
};

static int make_pair(struct pair *p)
{
	unsigned short port;
	int l = listener(0, &port);
	if (l < 0)
		return l;
	p->cli = connected(port);
	if (p->cli < 0) {
		sys_close(l);
		return p->cli;
	}
	p->srv = (int)sys_accept(l, 0, 0);
	sys_close(l);
	if (p->srv < 0) {
		sys_close(p->cli);
		return p->srv;
	}
	timeouts(p->srv);
	return 0;
}

static void close_pair(struct pair *p)
{
	sys_close(p->cli);
	sys_close(p->srv);
}

/* Reads exactly n bytes (fewer only at the end or an error): how many. */
static long read_full(int fd, char *buf, long n)
{
	long got = 0;
	while (got < n) {
		long r = sys_read(fd, buf + got, (unsigned long)(n - got));
		if (r <= 0)
			return got ? got : r;
		got += r;
	}
	return got;
}

static void sleep_ms(long ms)
{
	struct __kernel_timespec ts = {ms / 1000, (ms % 1000) * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
}

UTEST(listen_accept_connect_and_names)
{
	UT_ASSERT(loopback_up());
	unsigned short port;
	int l = listener(0, &port);
	UT_ASSERT(l >= 0);
	UT_EXPECT(port != 0);
	int c = connected(port);
	UT_ASSERT(c >= 0);
	struct sockaddr_in peer;
	int plen = sizeof peer;
	long s = sys_accept(l, (struct sockaddr *)&peer, &plen);
	UT_ASSERT(s >= 0);
	/* The accepted socket's peer is the connecting one, and the other way
	 * round. */
	UT_EXPECT_EQ(plen, sizeof peer);
	UT_EXPECT_EQ(peer.sin_addr.s_addr, LOOPBACK);
	UT_EXPECT_EQ(be16(peer.sin_port), local_port(c));
	UT_EXPECT_EQ(local_port((int)s), port);
	plen = sizeof peer;
	UT_EXPECT_EQ(sys_getpeername(c, (struct sockaddr *)&peer, &plen), 0);
	UT_EXPECT_EQ(be16(peer.sin_port), port);

	char buf[16];
	UT_EXPECT_EQ(sys_write(c, "ping", 4), 4);
	UT_EXPECT_EQ(read_full((int)s, buf, 4), 4);
	UT_EXPECT(!memcmp(buf, "ping", 4));
	UT_EXPECT_EQ(sys_write((int)s, "pong!", 5), 5);
	UT_EXPECT_EQ(read_full(c, buf, 5), 5);
	UT_EXPECT(!memcmp(buf, "pong!", 5));
	/* A listener reads nothing, and a second listen on it is harmless. */
	UT_EXPECT_EQ(sys_read(l, buf, sizeof buf), -ENOTCONN);
	UT_EXPECT_EQ(sys_listen(l, 4), 0);
	sys_close((int)s);
	sys_close(c);
	sys_close(l);
}

/* The byte at position i of the stream seeded with seed. */
static unsigned char stream_byte(unsigned int seed, unsigned long i)
{
	unsigned int x = (unsigned int)i * 2654435761u + seed;
	x ^= x >> 13;
	return (unsigned char)(x ^ (x >> 7) ^ (i >> 12));
}

#define BULK (4UL << 20)

/* Writes the stream seeded with seed, BULK bytes in writes of varying
 * sizes, then shuts the sending side: 0 when all went. */
static int write_stream(int fd, unsigned int seed)
{
	static char buf[20000];
	unsigned long sent = 0, step = 1;
	while (sent < BULK) {
		unsigned long n = (step * 7919) % sizeof buf + 1;
		if (n > BULK - sent)
			n = BULK - sent;
		for (unsigned long i = 0; i < n; i++)
			buf[i] = (char)stream_byte(seed, sent + i);
		unsigned long off = 0;
		while (off < n) {
			long w = sys_write(fd, buf + off, n - off);
			if (w <= 0)
				return 1;
			off += (unsigned long)w;
		}
		sent += n;
		step++;
	}
	return sys_shutdown(fd, SHUT_WR) ? 2 : 0;
}

/* Reads to the end and checks every byte against the stream seeded with
 * seed: 0 when exactly BULK right bytes came. */
static int check_stream(int fd, unsigned int seed)
{
	static char buf[7000];
	unsigned long got = 0;
	for (;;) {
		long r = sys_read(fd, buf, sizeof buf);
		if (r < 0)
			return 3;
		if (r == 0)
			break;
		for (long i = 0; i < r; i++)
			if ((unsigned char)buf[i] != stream_byte(seed, got + (unsigned long)i))
				return 4;
		got += (unsigned long)r;
	}
	return got == BULK ? 0 : 5;
}

/* One end: a writer process sends its stream while this one reads and
 * checks the other's; the exit status of the writer or the check. */
static int run_end(int fd, unsigned int out_seed, unsigned int in_seed)
{
	long w = sys_fork();
	if (w < 0)
		return 6;
	if (w == 0)
		sys_exit(write_stream(fd, out_seed));
	int r = check_stream(fd, in_seed);
	int status = -1;
	sys_wait4((int)w, &status, 0, 0);
	if (r)
		return r;
	return status ? 10 + ((status >> 8) & 0xff) : 0;
}

UTEST(four_mib_each_way_between_two_processes)
{
	UT_ASSERT(loopback_up());
	unsigned short port;
	int l = listener(0, &port);
	UT_ASSERT(l >= 0);
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (pid == 0) {
		int c = connected(port);
		sys_exit(c < 0 ? 20 : run_end(c, 2, 1));
	}
	long s = sys_accept(l, 0, 0);
	UT_ASSERT(s >= 0);
	timeouts((int)s);
	UT_EXPECT_EQ(run_end((int)s, 1, 2), 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	sys_close((int)s);
	sys_close(l);
}

UTEST(a_half_closed_stream_reads_0_and_still_carries_the_other_way)
{
	UT_ASSERT(loopback_up());
	struct pair p;
	UT_ASSERT(make_pair(&p) == 0);
	char buf[16];
	UT_EXPECT_EQ(sys_write(p.cli, "last", 4), 4);
	UT_EXPECT_EQ(sys_shutdown(p.cli, SHUT_WR), 0);
	UT_EXPECT_EQ(read_full(p.srv, buf, 4), 4);
	/* After the end every read answers 0 at once. */
	for (int i = 0; i < 3; i++)
		UT_EXPECT_EQ(sys_read(p.srv, buf, sizeof buf), 0);
	for (int i = 0; i < 3; i++)
		UT_EXPECT_EQ(sys_write(p.srv, "more", 4), 4);
	UT_EXPECT_EQ(read_full(p.cli, buf, 12), 12);
	UT_EXPECT(!memcmp(buf, "moremoremore", 12));
	/* The half-closed end may not write. */
	UT_EXPECT_EQ(sys_send(p.cli, "x", 1, MSG_NOSIGNAL), -EPIPE);
	sys_close(p.srv);
	UT_EXPECT_EQ(sys_read(p.cli, buf, sizeof buf), 0);
	sys_close(p.cli);
}

UTEST(closing_with_unread_data_resets_the_peer)
{
	UT_ASSERT(loopback_up());
	struct pair p;
	UT_ASSERT(make_pair(&p) == 0);
	UT_EXPECT_EQ(sys_write(p.srv, "unread", 6), 6);
	/* Let it arrive, then close without reading it. */
	char buf[16];
	UT_EXPECT_EQ(sys_recv(p.cli, buf, 1, MSG_PEEK), 1);
	sys_close(p.cli);
	UT_EXPECT_EQ(sys_read(p.srv, buf, sizeof buf), -ECONNRESET);
	/* The error is reported once; the connection is gone after. */
	UT_EXPECT_EQ(sys_send(p.srv, "x", 1, MSG_NOSIGNAL), -EPIPE);
	sys_close(p.srv);
}

UTEST(a_closed_port_refuses)
{
	UT_ASSERT(loopback_up());
	unsigned short port;
	int l = listener(0, &port);
	UT_ASSERT(l >= 0);
	sys_close(l);
	UT_EXPECT_EQ(connected(port), -ECONNREFUSED);
	/* Non-blocking: in progress, then the refusal as the socket's error. */
	long fd = sys_socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
	UT_ASSERT(fd >= 0);
	struct sockaddr_in a = sin_of(LOOPBACK, port);
	long r = sys_connect((int)fd, (struct sockaddr *)&a, sizeof a);
	if (r == -EINPROGRESS) {
		sleep_ms(20);
		int err = 0, len = sizeof err;
		UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_SOCKET, SO_ERROR, &err, &len), 0);
		UT_EXPECT_EQ(err, ECONNREFUSED);
	} else {
		UT_EXPECT_EQ(r, -ECONNREFUSED);
	}
	sys_close((int)fd);
}

/* Whether /proc/net/tcp has a line for 127.0.0.1:port in state st with
 * timer kind tr; every line there is 149 characters and a newline. */
static int tcp_line(unsigned short port, const char *st, char tr)
{
	static char text[16384];
	long n = utest_read_file("/proc/net/tcp", text, sizeof text);
	if (n <= 0)
		return 0;
	for (const char *p = text; *p;) {
		const char *nl = strchr(p, '\n');
		if (!nl || nl - p != 149)
			return 0;
		p = nl + 1;
	}
	char want[64];
	const char *hex = "0123456789ABCDEF";
	strcpy(want, ": 0100007F:XXXX ");
	for (int i = 0; i < 4; i++)
		want[11 + i] = hex[(port >> (12 - 4 * i)) & 15];
	for (const char *p = text; (p = strchr(p, ':')); p++) {
		if (strncmp(p - 0, want, strlen(want)))
			continue;
		/* ": LLLLLLLL:PPPP RRRRRRRR:PPPP ST TX:RX TR:" */
		const char *state = p + 30;
		const char *timer = state + 3 + 18;
		if (!strncmp(state, st, 2) && timer[1] == tr)
			return 1;
	}
	return 0;
}

UTEST(time_wait_after_an_active_close_holds_the_port)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(utest_mount_proc());
	/* Rebinding the closed connection's port: allowed only when both
	 * the old socket and the new one said SO_REUSEADDR. */
	static const struct {
		int old_reuse, new_reuse;
		long bind;
	} cases[] = {
		{0, 0, -EADDRINUSE},
		{1, 0, -EADDRINUSE},
		{0, 1, -EADDRINUSE},
		{1, 1, 0},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		unsigned short lport;
		int l = listener(0, &lport);
		UT_ASSERT(l >= 0);
		long c = sys_socket(AF_INET, SOCK_STREAM, 0);
		UT_ASSERT(c >= 0);
		int one = 1;
		if (cases[i].old_reuse)
			UT_EXPECT_EQ(sys_setsockopt((int)c, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
		struct sockaddr_in a = sin_of(LOOPBACK, 0);
		UT_ASSERT(sys_bind((int)c, (struct sockaddr *)&a, sizeof a) == 0);
		unsigned short port = local_port((int)c);
		a = sin_of(LOOPBACK, lport);
		UT_ASSERT(sys_connect((int)c, (struct sockaddr *)&a, sizeof a) == 0);
		long s = sys_accept(l, 0, 0);
		UT_ASSERT(s >= 0);
		timeouts((int)s);
		/* The client closes first; the server reads the end and closes
		 * too: the client's side waits in TIME-WAIT. */
		sys_close((int)c);
		char buf[4];
		UT_EXPECT_EQ(sys_read((int)s, buf, sizeof buf), 0);
		sys_close((int)s);
		sys_close(l);
		sleep_ms(10);
		UT_EXPECT(tcp_line(port, "06", '3'));

		long n = sys_socket(AF_INET, SOCK_STREAM, 0);
		UT_ASSERT(n >= 0);
		if (cases[i].new_reuse)
			UT_EXPECT_EQ(sys_setsockopt((int)n, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
		a = sin_of(LOOPBACK, port);
		long r = sys_bind((int)n, (struct sockaddr *)&a, sizeof a);
		if (r != cases[i].bind)
			utest_fail(__FILE__, __LINE__, "bind", "case %u: %ld, not %ld", i, r, cases[i].bind);
		sys_close((int)n);
	}
}

/* The same 4-tuple connected again while one end still waits in
 * TIME-WAIT: from the client's port, bound again with SO_REUSEADDR.  With
 * the client's side waiting, connect takes the 4-tuple over; with the
 * server's side waiting, the new SYN reaches that TIME-WAIT socket, which
 * hands it to the listener.  Either way the listener accepts a working
 * connection from the old port. */
UTEST(a_new_connection_on_a_time_wait_4_tuple_is_accepted)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(utest_mount_proc());
	static const struct {
		const char *waiting;
		int client_closes_first;
	} cases[] = {
		{"client", 1},
		{"server", 0},
	};
	int one = 1;
	/* A time stamp is remembered with the second it came in, and 0
	 * stands for none: in the first second after boot the client's
	 * TIME-WAIT would look as if the connection had used none. */
	char up[32];
	if (utest_read_file("/proc/uptime", up, sizeof up) > 0 && up[0] == '0' && up[1] == '.')
		sleep_ms(1000);
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		unsigned short lport;
		int l = listener(0, &lport);
		UT_ASSERT(l >= 0);
		long c = sys_socket(AF_INET, SOCK_STREAM, 0);
		UT_ASSERT(c >= 0);
		timeouts((int)c);
		UT_EXPECT_EQ(sys_setsockopt((int)c, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
		struct sockaddr_in a = sin_of(LOOPBACK, 0);
		UT_ASSERT(sys_bind((int)c, (struct sockaddr *)&a, sizeof a) == 0);
		unsigned short port = local_port((int)c);
		a = sin_of(LOOPBACK, lport);
		UT_ASSERT(sys_connect((int)c, (struct sockaddr *)&a, sizeof a) == 0);
		long s = sys_accept(l, 0, 0);
		UT_ASSERT(s >= 0);
		timeouts((int)s);
		long first = cases[i].client_closes_first ? c : s, second = cases[i].client_closes_first ? s : c;
		char buf[4];
		sys_close((int)first);
		UT_EXPECT_EQ(sys_read((int)second, buf, sizeof buf), 0);
		sys_close((int)second);
		sleep_ms(10);
		if (!tcp_line(cases[i].client_closes_first ? port : lport, "06", '3'))
			utest_fail(__FILE__, __LINE__, "TIME-WAIT", "%s: no TIME-WAIT line", cases[i].waiting);

		long n = sys_socket(AF_INET, SOCK_STREAM, 0);
		UT_ASSERT(n >= 0);
		timeouts((int)n);
		UT_EXPECT_EQ(sys_setsockopt((int)n, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
		a = sin_of(LOOPBACK, port);
		UT_EXPECT_EQ(sys_bind((int)n, (struct sockaddr *)&a, sizeof a), 0);
		a = sin_of(LOOPBACK, lport);
		long r = sys_connect((int)n, (struct sockaddr *)&a, sizeof a);
		if (r != 0)
			utest_fail(__FILE__, __LINE__, "connect", "%s waiting: %ld", cases[i].waiting, r);
		struct sockaddr_in peer;
		int plen = sizeof peer;
		long s2 = r ? r : sys_accept(l, (struct sockaddr *)&peer, &plen);
		if (s2 < 0) {
			utest_fail(__FILE__, __LINE__, "accept", "%s waiting: %ld", cases[i].waiting, s2);
		} else {
			timeouts((int)s2);
			UT_EXPECT_EQ(be16(peer.sin_port), port);
			UT_EXPECT_EQ(sys_write((int)n, "new", 3), 3);
			UT_EXPECT_EQ(read_full((int)s2, buf, 3), 3);
			UT_EXPECT_EQ(memcmp(buf, "new", 3), 0);
			sys_close((int)s2);
		}
		sys_close((int)n);
		sys_close(l);
	}
}

/* /proc/net/sockstat counts this namespace's TCP sockets: a listener and
 * both ends of a connection in use and allocated, and once all are closed
 * none of them, but the side that closed first waiting in TIME-WAIT. */
UTEST(sockstat_counts_the_tcp_sockets)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(utest_mount_proc());
	long inuse = sockstat("TCP", "inuse"), alloc = sockstat("TCP", "alloc"), tw = sockstat("TCP", "tw");
	UT_ASSERT(inuse >= 0 && alloc >= 0 && tw >= 0);
	unsigned short port;
	int l = listener(0, &port);
	UT_ASSERT(l >= 0);
	int c = connected(port);
	UT_ASSERT(c >= 0);
	long s = sys_accept(l, 0, 0);
	UT_ASSERT(s >= 0);
	timeouts((int)s);
	UT_EXPECT_EQ(sockstat("TCP", "inuse"), inuse + 3);
	UT_EXPECT_EQ(sockstat("TCP", "alloc"), alloc + 3);
	sys_close(c);
	char buf[4];
	UT_EXPECT_EQ(sys_read((int)s, buf, sizeof buf), 0);
	sys_close((int)s);
	sys_close(l);
	sleep_ms(10);
	UT_EXPECT_EQ(sockstat("TCP", "inuse"), inuse);
	UT_EXPECT_EQ(sockstat("TCP", "alloc"), alloc);
	UT_EXPECT_EQ(sockstat("TCP", "tw"), tw + 1);
}

UTEST(a_non_blocking_accept_without_a_connection_answers_eagain)
{
	UT_ASSERT(loopback_up());
	unsigned short port;
	int l = listener(SOCK_NONBLOCK, &port);
	UT_ASSERT(l >= 0);
	UT_EXPECT_EQ(sys_accept(l, 0, 0), -EAGAIN);
	int c = connected(port);
	UT_ASSERT(c >= 0);
	/* Once a blocking connect returned, the handshake is complete at
	 * the listener too: its last ACK is not held back. */
	long s = sys_accept4(l, 0, 0, SOCK_NONBLOCK);
	UT_EXPECT_EQ(s >= 0 ? 0 : s, 0);
	/* The accepted socket is non-blocking: nothing to read yet. */
	char b;
	UT_EXPECT_EQ(sys_read((int)s, &b, 1), -EAGAIN);
	UT_EXPECT_EQ(sys_accept(l, 0, 0), -EAGAIN);
	sys_close((int)s);
	sys_close(c);
	sys_close(l);
}

UTEST(peek_wait_all_and_urgent_data)
{
	UT_ASSERT(loopback_up());
	struct pair p;
	UT_ASSERT(make_pair(&p) == 0);
	char buf[16];
	int avail = -1;

	/* Peeking leaves the data; the count says what waits. */
	UT_EXPECT_EQ(sys_write(p.cli, "abcdef", 6), 6);
	UT_EXPECT_EQ(sys_recv(p.srv, buf, 3, MSG_PEEK), 3);
	UT_EXPECT(!memcmp(buf, "abc", 3));
	UT_EXPECT_EQ(sys_ioctl(p.srv, FIONREAD, (unsigned long)&avail), 0);
	UT_EXPECT_EQ(avail, 6);
	UT_EXPECT_EQ(sys_recv(p.srv, buf, sizeof buf, 0), 6);
	UT_EXPECT(!memcmp(buf, "abcdef", 6));

	/* Wait-all: one read gets both writes of a slow writer. */
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (pid == 0) {
		sys_write(p.cli, "123", 3);
		sleep_ms(30);
		sys_write(p.cli, "4567", 4);
		sys_exit(0);
	}
	UT_EXPECT_EQ(sys_recv(p.srv, buf, 7, MSG_WAITALL), 7);
	UT_EXPECT(!memcmp(buf, "1234567", 7));
	sys_wait4((int)pid, 0, 0, 0);

	/* Urgent data: none yet is -EINVAL, never a wait; then the last byte
	 * of an urgent send is read apart from the stream. */
	UT_EXPECT_EQ(sys_recv(p.srv, buf, 1, MSG_OOB), -EINVAL);
	UT_EXPECT_EQ(sys_send(p.cli, "xy!", 3, MSG_OOB), 3);
	UT_EXPECT_EQ(sys_write(p.cli, "z", 1), 1);
	sleep_ms(10);
	int mark = -1;
	UT_EXPECT_EQ(sys_ioctl(p.srv, SIOCATMARK, (unsigned long)&mark), 0);
	UT_EXPECT_EQ(mark, 0);
	UT_EXPECT_EQ(sys_recv(p.srv, buf, 1, MSG_OOB), 1);
	UT_EXPECT_EQ(buf[0], '!');
	/* The ordinary read stops at the mark. */
	UT_EXPECT_EQ(sys_recv(p.srv, buf, sizeof buf, 0), 2);
	UT_EXPECT(!memcmp(buf, "xy", 2));
	UT_EXPECT_EQ(sys_ioctl(p.srv, SIOCATMARK, (unsigned long)&mark), 0);
	UT_EXPECT_EQ(mark, 1);
	UT_EXPECT_EQ(sys_recv(p.srv, buf, sizeof buf, 0), 1);
	UT_EXPECT_EQ(buf[0], 'z');
	/* Read once, the urgent byte is gone. */
	UT_EXPECT_EQ(sys_recv(p.srv, buf, 1, MSG_OOB), -EINVAL);
	close_pair(&p);
}

static volatile int sigpipes;

static void on_sigpipe(int sig)
{
	(void)sig;
	sigpipes++;
}

UTEST(writing_after_the_end_is_epipe_with_sigpipe_unless_asked_not_to)
{
	UT_ASSERT(loopback_up());
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_sigpipe;
	UT_ASSERT(sys_rt_sigaction(SIGPIPE, &sa, 0) == 0);
	struct pair p;
	UT_ASSERT(make_pair(&p) == 0);

	/* The writer's own shut-down side. */
	UT_EXPECT_EQ(sys_shutdown(p.cli, SHUT_WR), 0);
	sigpipes = 0;
	UT_EXPECT_EQ(sys_send(p.cli, "x", 1, MSG_NOSIGNAL), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 0);
	UT_EXPECT_EQ(sys_send(p.cli, "x", 1, 0), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 1);
	UT_EXPECT_EQ(sys_write(p.cli, "x", 1), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 2);

	/* A peer that went: the first write draws its reset, and the ones
	 * after it fail. */
	sys_close(p.cli);
	char buf[4];
	UT_EXPECT_EQ(sys_read(p.srv, buf, sizeof buf), 0);
	UT_EXPECT_EQ(sys_send(p.srv, "x", 1, MSG_NOSIGNAL), 1);
	sleep_ms(10);
	long r = sys_send(p.srv, "x", 1, MSG_NOSIGNAL);
	UT_EXPECT(r == -EPIPE || r == -ECONNRESET);
	UT_EXPECT_EQ(sys_send(p.srv, "x", 1, MSG_NOSIGNAL), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 2);
	UT_EXPECT_EQ(sys_send(p.srv, "x", 1, 0), -EPIPE);
	UT_EXPECT_EQ(sigpipes, 3);
	sys_close(p.srv);
	sa.sa_handler = SIG_DFL;
	sys_rt_sigaction(SIGPIPE, &sa, 0);
}

/* The next line after *at holding `want`, or null; *at moves past it. */
static int traced_after(const char **at, const char *want)
{
	const char *found = trace_find(*at, want);
	if (!found) {
		user_printf("tcp: not in the trace: %s\n", want);
		return 0;
	}
	*at = found + strlen(want);
	return 1;
}

/* A connection's state changes as the socket state event records them:
 * the listener listening, the connecting side established from SYN-SENT,
 * the accepted one established, the active close, each with its ports
 * and addresses in both forms. */
UTEST(state_changes_are_traced_with_ports_and_addresses)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(trace_events("sock/inet_sock_set_state", 1) == 0);
	unsigned short port;
	int l = listener(0, &port);
	UT_ASSERT(l >= 0);
	int c = connected(port);
	UT_ASSERT(c >= 0);
	long s = sys_accept(l, 0, 0);
	UT_ASSERT(s >= 0);
	unsigned short cport = local_port(c);
	sys_close(c);
	sleep_ms(20);
	UT_ASSERT(trace_events("sock/inet_sock_set_state", 0) == 0);
	sys_close((int)s);
	sys_close(l);

	static char text[16384];
	UT_ASSERT(trace_text(text, sizeof text) > 0);
	const char *both = "saddr=127.0.0.1 daddr=127.0.0.1 saddrv6=::ffff:127.0.0.1 daddrv6=::ffff:127.0.0.1";
	char want[4][300];
	user_snprintf(want[0], sizeof want[0],
		      " inet_sock_set_state: family=AF_INET protocol=IPPROTO_TCP sport=%u dport=0 saddr=127.0.0.1 "
		      "daddr=0.0.0.0 saddrv6=::ffff:127.0.0.1 daddrv6=::ffff:0.0.0.0 oldstate=TCP_CLOSE "
		      "newstate=TCP_LISTEN\n",
		      port);
	user_snprintf(want[1], sizeof want[1],
		      " inet_sock_set_state: family=AF_INET protocol=IPPROTO_TCP sport=%u dport=%u %s "
		      "oldstate=TCP_SYN_SENT newstate=TCP_ESTABLISHED\n",
		      cport, port, both);
	user_snprintf(want[2], sizeof want[2],
		      " inet_sock_set_state: family=AF_INET protocol=IPPROTO_TCP sport=%u dport=%u %s "
		      "oldstate=TCP_SYN_RECV newstate=TCP_ESTABLISHED\n",
		      port, cport, both);
	user_snprintf(want[3], sizeof want[3],
		      " inet_sock_set_state: family=AF_INET protocol=IPPROTO_TCP sport=%u dport=%u %s "
		      "oldstate=TCP_ESTABLISHED newstate=TCP_FIN_WAIT1\n",
		      cport, port, both);
	const char *at = text;
	for (int i = 0; i < 4; i++)
		UT_EXPECT(traced_after(&at, want[i]));
}
