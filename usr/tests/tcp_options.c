/* TCP-level socket options from a program over 127.0.0.1: the
 * information record of a connection and of a listener, zero-copy receive through a TCP
 * mapping (data in packets' linear parts is not mapped: the caller is
 * told how much to read first, or gets it copied into its buffer), and
 * connection repair refused to a caller without the network
 * administration right. */
#include <ovrin/errno.h>
#include <ovrin/if.h>
#include <ovrin/in.h>
#include <ovrin/ioctl.h>
#include <ovrin/mman.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <ovrin/tcp.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define LOOPBACK 0x0100007fu /* 127.0.0.1 in network order */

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

struct pair {
	int cli, srv;
};

static int make_pair(struct pair *p)
{
	loopback_up();
	long l = sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (l < 0)
		return (int)l;
	struct sockaddr_in a = sin_of(LOOPBACK, 0);
	int len = sizeof a;
	if (sys_bind((int)l, (struct sockaddr *)&a, sizeof a) || sys_listen((int)l, 4) ||
	    sys_getsockname((int)l, (struct sockaddr *)&a, &len))
		return -1;
	p->cli = (int)sys_socket(AF_INET, SOCK_STREAM, 0);
	if (sys_connect(p->cli, (struct sockaddr *)&a, sizeof a))
		return -1;
	p->srv = (int)sys_accept((int)l, 0, 0);
	sys_close((int)l);
	return p->srv < 0 ? p->srv : 0;
}

/* Waits until n bytes are queued on fd. */
static void await_inq(int fd, int n)
{
	for (int i = 0; i < 1000; i++) {
		int q = 0;
		if (sys_ioctl(fd, 0x541B /* FIONREAD */, (unsigned long)&q) == 0 && q >= n)
			return;
		sys_sched_yield();
	}
}

UTEST(information_record_of_a_connection)
{
	struct pair p;
	UT_ASSERT(make_pair(&p) == 0);
	struct tcp_info info;
	int len = sizeof info + 8;
	memset(&info, 0xff, sizeof info);
	UT_EXPECT_EQ(sys_getsockopt(p.cli, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
	UT_EXPECT_EQ(len, 232);
	UT_EXPECT_EQ(info.tcpi_state, 1); /* ESTABLISHED */
	/* Loopback negotiates every option; nothing is out or lost. */
	UT_EXPECT_EQ(info.tcpi_options & (TCPI_OPT_TIMESTAMPS | TCPI_OPT_SACK | TCPI_OPT_WSCALE),
		     TCPI_OPT_TIMESTAMPS | TCPI_OPT_SACK | TCPI_OPT_WSCALE);
	UT_EXPECT(info.tcpi_snd_mss > 1000 && info.tcpi_advmss > 1000);
	UT_EXPECT(info.tcpi_rto >= 200000); /* at least 200 ms, in microseconds */
	UT_EXPECT_EQ(info.tcpi_unacked, 0u);
	UT_EXPECT_EQ(info.tcpi_lost, 0u);
	UT_EXPECT_EQ(info.tcpi_fackets, 0u);
	UT_EXPECT(info.tcpi_snd_cwnd >= 10);

	/* What the counters show after 3000 bytes each way is answered. */
	static char buf[3000];
	memset(buf, 'x', sizeof buf);
	UT_ASSERT(sys_write(p.cli, buf, sizeof buf) == 3000);
	await_inq(p.srv, 3000);
	UT_ASSERT(sys_read(p.srv, buf, sizeof buf) == 3000);
	UT_ASSERT(sys_write(p.srv, buf, sizeof buf) == 3000);
	await_inq(p.cli, 3000);
	len = sizeof info;
	UT_EXPECT_EQ(sys_getsockopt(p.cli, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
	UT_EXPECT_EQ(info.tcpi_bytes_acked, 3001ull); /* the SYN's sequence number too */
	UT_EXPECT_EQ(info.tcpi_bytes_received, 3000ull);
	UT_EXPECT_EQ(info.tcpi_bytes_sent, 3000ull);
	UT_EXPECT(info.tcpi_data_segs_out >= 1 && info.tcpi_data_segs_in >= 1);
	UT_EXPECT(info.tcpi_segs_out > info.tcpi_data_segs_out);
	UT_EXPECT_EQ(info.tcpi_notsent_bytes, 0u);
	UT_EXPECT(info.tcpi_delivered >= 2);
	UT_EXPECT(info.tcpi_rtt > 0 && info.tcpi_min_rtt > 0);

	/* A short buffer gets the head of the record. */
	len = 8;
	memset(&info, 0, sizeof info);
	UT_EXPECT_EQ(sys_getsockopt(p.cli, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
	UT_EXPECT_EQ(len, 8);
	UT_EXPECT_EQ(info.tcpi_state, 1);
	UT_EXPECT_EQ(info.tcpi_snd_mss, 0u);
	char name[16];
	len = sizeof name;
	UT_EXPECT_EQ(sys_getsockopt(p.cli, IPPROTO_TCP, TCP_CONGESTION, name, &len), 0);
	UT_EXPECT_EQ(strcmp(name, "cubic"), 0);
	sys_close(p.cli);
	sys_close(p.srv);
}

/* A listener shows its accept queue: one connection waiting out of four. */
UTEST(information_record_of_a_listener)
{
	loopback_up();
	int l = (int)sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	struct sockaddr_in a = sin_of(LOOPBACK, 0);
	int len = sizeof a;
	UT_ASSERT(sys_bind(l, (struct sockaddr *)&a, sizeof a) == 0);
	UT_ASSERT(sys_listen(l, 4) == 0);
	UT_ASSERT(sys_getsockname(l, (struct sockaddr *)&a, &len) == 0);
	int c = (int)sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(sys_connect(c, (struct sockaddr *)&a, sizeof a) == 0);
	struct tcp_info info;
	memset(&info, 0xff, sizeof info);
	len = sizeof info;
	UT_EXPECT_EQ(sys_getsockopt(l, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
	UT_EXPECT_EQ(info.tcpi_state, 10); /* LISTEN */
	UT_EXPECT_EQ(info.tcpi_unacked, 1u);
	UT_EXPECT_EQ(info.tcpi_sacked, 4u);
	UT_EXPECT_EQ(info.tcpi_rto, 0u);
	UT_EXPECT_EQ(info.tcpi_snd_mss, 0u);
	UT_EXPECT_EQ(info.tcpi_bytes_received, 0ull);
	sys_close(c);
	sys_close(l);
}

UTEST(zero_copy_receive_of_linear_data)
{
	struct pair p;
	UT_ASSERT(make_pair(&p) == 0);
	const long size = 4 * 4096;
	/* Executable TCP mappings are refused: readable pages must not
	 * imply executable ones here. */
	syscall1(__NR_personality, 0);
	/* Writable TCP mappings are refused. */
	UT_EXPECT_EQ(sys_mmap2(0, (unsigned long)size, PROT_READ | PROT_WRITE, MAP_SHARED, p.srv, 0), -EPERM);
	long map = sys_mmap2(0, (unsigned long)size, PROT_READ, MAP_SHARED, p.srv, 0);
	UT_ASSERT(map > 0 || map < -4095);
	long anon = sys_mmap2(0, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	static char out[3000], in[3000];
	for (int i = 0; i < 3000; i++)
		out[i] = (char)(i * 7 + 1);
	UT_ASSERT(sys_write(p.cli, out, sizeof out) == 3000);
	await_inq(p.srv, 3000);

	struct tcp_zerocopy_receive zc;
	int len;
	/* Not a TCP mapping. */
	memset(&zc, 0, sizeof zc);
	zc.address = (unsigned long)anon;
	zc.length = 4096;
	len = sizeof zc;
	UT_EXPECT_EQ(sys_getsockopt(p.srv, IPPROTO_TCP, TCP_ZEROCOPY_RECEIVE, &zc, &len), -EINVAL);

	/* Nothing can be mapped: the hint says how much to read first; a
	 * 20-byte record gets the queue size but no error field. */
	memset(&zc, 0, sizeof zc);
	zc.address = (unsigned long)map;
	zc.length = (unsigned int)size;
	zc.err = 77;
	len = 20;
	UT_EXPECT_EQ(sys_getsockopt(p.srv, IPPROTO_TCP, TCP_ZEROCOPY_RECEIVE, &zc, &len), 0);
	UT_EXPECT_EQ(zc.length, 0u);
	UT_EXPECT_EQ(zc.recv_skip_hint, 3000u);
	UT_EXPECT_EQ(zc.inq, 3000u);
	UT_EXPECT_EQ(zc.err, 77);

	/* With a buffer the bytes are copied and consumed. */
	memset(&zc, 0, sizeof zc);
	zc.address = (unsigned long)map;
	zc.length = (unsigned int)size;
	zc.copybuf_address = (unsigned long)in;
	zc.copybuf_len = 1000;
	len = sizeof zc;
	UT_EXPECT_EQ(sys_getsockopt(p.srv, IPPROTO_TCP, TCP_ZEROCOPY_RECEIVE, &zc, &len), 0);
	UT_EXPECT_EQ(zc.copybuf_len, 1000);
	UT_EXPECT_EQ(zc.recv_skip_hint, 2000u);
	UT_EXPECT_EQ(zc.inq, 2000u);
	UT_EXPECT_EQ(zc.err, 0);
	UT_EXPECT_EQ(memcmp(in, out, 1000), 0);
	UT_EXPECT_EQ(sys_read(p.srv, in, sizeof in), 2000);
	UT_EXPECT_EQ(memcmp(in, out + 1000, 2000), 0);

	/* Unaligned addresses and short records. */
	zc.address = (unsigned long)map + 1;
	len = sizeof zc;
	UT_EXPECT_EQ(sys_getsockopt(p.srv, IPPROTO_TCP, TCP_ZEROCOPY_RECEIVE, &zc, &len), -EINVAL);
	len = 8;
	UT_EXPECT_EQ(sys_getsockopt(p.srv, IPPROTO_TCP, TCP_ZEROCOPY_RECEIVE, &zc, &len), -EINVAL);
	sys_munmap((void *)map, (unsigned long)size);
	sys_close(p.cli);
	sys_close(p.srv);
}

static void repair_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(fd >= 0);
	int on = 1, val = -1, len = sizeof val;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on), -EPERM);
	UT_EXPECT_EQ(sys_getsockopt((int)fd, IPPROTO_TCP, TCP_REPAIR, &val, &len), 0);
	UT_EXPECT_EQ(val, 0);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_TCP, TCP_REPAIR_QUEUE, &on, sizeof on), -EPERM);
	sys_close((int)fd);
}

/* The network namespace belongs to the initial user namespace: root of
 * another one has no more right to repair than anyone. */
UTEST(repair_needs_the_network_administration_right)
{
	long fd = sys_socket(AF_INET, SOCK_STREAM, 0);
	UT_ASSERT(fd >= 0);
	int on = 1, off = -1;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on), 0);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, IPPROTO_TCP, TCP_REPAIR, &off, sizeof off), 0);
	sys_close((int)fd);
	utest_unprivileged(UTEST_UNPRIVILEGED, repair_refused, 0);
}
