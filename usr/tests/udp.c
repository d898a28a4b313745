/* UDP from a program: an echo between two processes over 127.0.0.1, the
 * listing of /proc/net/udp, the counts of /proc/net/sockstat, the UDP
 * socket options' refusals, bad buffers refused with -EFAULT and
 * nothing sent, and UDP-Lite of partial coverage for an unprivileged user. */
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
#include <ovrin/udp.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"
#include "sockstat_fixture.h"

#define LOOPBACK 0x0100007fu /* 127.0.0.1 in network order */

/* Whether needle occurs in text. */
static int contains(const char *text, const char *needle)
{
	unsigned long n = strlen(needle);
	for (const char *p = text; *p; p++)
		if (!strncmp(p, needle, n))
			return 1;
	return 0;
}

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

/* A UDP socket bound to 127.0.0.1:port (0: any), with a 2-second read
 * time-out; its descriptor and port. */
static int bound(unsigned short port, unsigned short *got)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
	if (fd < 0)
		return (int)fd;
	struct sockaddr_in a = sin_of(LOOPBACK, port);
	long r = sys_bind((int)fd, (struct sockaddr *)&a, sizeof a);
	if (r < 0) {
		sys_close((int)fd);
		return (int)r;
	}
	struct __kernel_old_timeval tv = {2, 0};
	sys_setsockopt((int)fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	int len = sizeof a;
	sys_getsockname((int)fd, (struct sockaddr *)&a, &len);
	if (got)
		*got = be16(a.sin_port);
	return (int)fd;
}

UTEST(echo_between_two_processes_over_loopback)
{
	UT_ASSERT(loopback_up());
	unsigned short port;
	int srv = bound(0, &port);
	UT_ASSERT(srv >= 0);
	long pid = sys_fork();
	UT_ASSERT(pid >= 0);
	if (pid == 0) {
		/* Echo three datagrams back to their sender. */
		for (int i = 0; i < 3; i++) {
			char buf[256];
			struct sockaddr_in from;
			int flen = sizeof from;
			long n = sys_recvfrom(srv, buf, sizeof buf, 0, (struct sockaddr *)&from, &flen);
			if (n < 0)
				sys_exit(1);
			if (sys_sendto(srv, buf, (unsigned long)n, 0, (struct sockaddr *)&from, flen) != n)
				sys_exit(2);
		}
		sys_exit(0);
	}
	int cli = bound(0, 0);
	UT_ASSERT(cli >= 0);
	struct sockaddr_in to = sin_of(LOOPBACK, port);
	static const unsigned int sizes[] = {1, 64, 200};
	for (int i = 0; i < 3; i++) {
		char out[200], in[256];
		for (unsigned int j = 0; j < sizes[i]; j++)
			out[j] = (char)(j * 3 + i);
		UT_EXPECT_EQ(sys_sendto(cli, out, sizes[i], 0, (struct sockaddr *)&to, sizeof to), sizes[i]);
		struct sockaddr_in from;
		int flen = sizeof from;
		UT_EXPECT_EQ(sys_recvfrom(cli, in, sizeof in, 0, (struct sockaddr *)&from, &flen), sizes[i]);
		UT_EXPECT(memcmp(in, out, sizes[i]) == 0);
		UT_EXPECT_EQ(be16(from.sin_port), port);
		UT_EXPECT_EQ(from.sin_addr.s_addr, LOOPBACK);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	sys_close(cli);
	sys_close(srv);
}

UTEST(proc_net_udp_lists_a_bound_socket)
{
	static char text[8192];
	UT_ASSERT(utest_mount_proc());
	int fd = bound(53, 0);
	UT_ASSERT(fd >= 0);
	long n = utest_read_file("/proc/net/udp", text, sizeof text);
	UT_ASSERT(n > 0);
	UT_EXPECT(strncmp(text, "   sl  local_address rem_address   st tx_queue", 46) == 0);
	/* Every line is 127 characters and a newline. */
	for (const char *p = text; *p;) {
		const char *nl = strchr(p, '\n');
		UT_ASSERT(nl);
		UT_EXPECT_EQ(nl - p, 127);
		p = nl + 1;
	}
	UT_EXPECT(contains(text, ": 0100007F:0035 00000000:0000 07 "));
	sys_close(fd);
	n = utest_read_file("/proc/net/udp", text, sizeof text);
	UT_EXPECT(!contains(text, "0100007F:0035"));
}

/* UDP-Lite between two sockets of an unprivileged user: a datagram whose
 * checksum covers its header only passes a reader that asks for at least
 * that, and both sockets are listed in /proc/net/udplite, not in
 * /proc/net/udp. */
static void udplite_echo(int who, void *arg)
{
	(void)who;
	(void)arg;
	static char text[8192];
	long rx = sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDPLITE);
	long tx = sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDPLITE);
	UT_ASSERT(rx >= 0 && tx >= 0);
	struct sockaddr_in a = sin_of(LOOPBACK, 0);
	UT_ASSERT(sys_bind((int)rx, (struct sockaddr *)&a, sizeof a) == 0);
	int len = sizeof a;
	UT_ASSERT(sys_getsockname((int)rx, (struct sockaddr *)&a, &len) == 0);
	int cover = 8;
	UT_EXPECT_EQ(sys_setsockopt((int)tx, SOL_UDPLITE, UDPLITE_SEND_CSCOV, &cover, sizeof cover), 0);
	UT_EXPECT_EQ(sys_setsockopt((int)rx, SOL_UDPLITE, UDPLITE_RECV_CSCOV, &cover, sizeof cover), 0);
	struct __kernel_old_timeval tv = {2, 0};
	sys_setsockopt((int)rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	UT_EXPECT_EQ(sys_sendto((int)tx, "partly covered", 14, 0, (struct sockaddr *)&a, sizeof a), 14);
	char buf[32] = {0};
	UT_EXPECT_EQ(sys_recvfrom((int)rx, buf, sizeof buf, 0, 0, 0), 14);
	UT_EXPECT(!strncmp(buf, "partly covered", 14));

	char line[32];
	user_snprintf(line, sizeof line, ": 0100007F:%04X 00000000:0000 07 ", be16(a.sin_port));
	UT_ASSERT(utest_read_file("/proc/net/udplite", text, sizeof text) > 0);
	UT_EXPECT(contains(text, line));
	UT_ASSERT(utest_read_file("/proc/net/udp", text, sizeof text) > 0);
	UT_EXPECT(!contains(text, line));
	sys_close((int)rx);
	sys_close((int)tx);

	/* A UDP socket has no coverage to set. */
	long u = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_EXPECT_EQ(sys_setsockopt((int)u, SOL_UDP, UDPLITE_SEND_CSCOV, &cover, sizeof cover), -ENOPROTOOPT);
	sys_close((int)u);
}

UTEST(udplite_over_loopback_for_anyone)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(utest_mount_proc());
	utest_unprivileged(UTEST_UNPRIVILEGED, udplite_echo, 0);
}

/* /proc/net/sockstat counts the UDP sockets that have a port (bound, or
 * given one by connect) and the raw sockets, until they are closed. */
UTEST(sockstat_counts_udp_and_raw_sockets)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(utest_mount_proc());
	long udp = sockstat("UDP", "inuse"), raw = sockstat("RAW", "inuse");
	UT_ASSERT(udp >= 0 && raw >= 0);
	long unbound = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(unbound >= 0);
	UT_EXPECT_EQ(sockstat("UDP", "inuse"), udp);
	unsigned short port;
	int fd = bound(0, &port);
	UT_ASSERT(fd >= 0);
	struct sockaddr_in to = sin_of(LOOPBACK, port);
	UT_EXPECT_EQ(sys_connect((int)unbound, (struct sockaddr *)&to, sizeof to), 0);
	UT_EXPECT_EQ(sockstat("UDP", "inuse"), udp + 2);
	long r = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	UT_ASSERT(r >= 0);
	UT_EXPECT_EQ(sockstat("RAW", "inuse"), raw + 1);
	sys_close((int)r);
	sys_close(fd);
	sys_close((int)unbound);
	UT_EXPECT_EQ(sockstat("UDP", "inuse"), udp);
	UT_EXPECT_EQ(sockstat("RAW", "inuse"), raw);
}

UTEST(options_and_bad_buffers_are_refused)
{
	UT_ASSERT(loopback_up());
	int fd = bound(0, 0);
	UT_ASSERT(fd >= 0);
	int v = 1;
	UT_EXPECT_EQ(sys_setsockopt(fd, SOL_UDP, UDP_CORK, &v, 3), -EINVAL);
	UT_EXPECT_EQ(sys_setsockopt(fd, SOL_UDP, 99, &v, sizeof v), -ENOPROTOOPT);
	v = 65536;
	UT_EXPECT_EQ(sys_setsockopt(fd, SOL_UDP, UDP_SEGMENT, &v, sizeof v), -EINVAL);
	UT_EXPECT_EQ(sys_setsockopt(fd, SOL_UDP, UDP_CORK, (void *)8, sizeof v), -EFAULT);
	int len = -1;
	UT_EXPECT_EQ(sys_getsockopt(fd, SOL_UDP, UDP_CORK, &v, &len), -EINVAL);
	len = sizeof v;
	UT_EXPECT_EQ(sys_getsockopt(fd, SOL_UDP, UDP_CORK, (void *)8, &len), -EFAULT);

	/* A faulting send buffer: nothing leaves. */
	unsigned short port;
	int rx = bound(0, &port);
	UT_ASSERT(rx >= 0);
	struct sockaddr_in to = sin_of(LOOPBACK, port);
	UT_EXPECT_EQ(sys_sendto(fd, (void *)8, 16, 0, (struct sockaddr *)&to, sizeof to), -EFAULT);
	char buf[32];
	UT_EXPECT_EQ(sys_recvfrom(rx, buf, sizeof buf, MSG_DONTWAIT, 0, 0), -EAGAIN);
	/* A faulting receive buffer loses the datagram. */
	UT_EXPECT_EQ(sys_sendto(fd, "x", 1, 0, (struct sockaddr *)&to, sizeof to), 1);
	UT_EXPECT_EQ(sys_recvfrom(rx, (void *)8, sizeof buf, 0, 0, 0), -EFAULT);
	UT_EXPECT_EQ(sys_recvfrom(rx, buf, sizeof buf, MSG_DONTWAIT, 0, 0), -EAGAIN);
	sys_close(rx);
	sys_close(fd);
}
