/* IPv4 sockets from a program: which types and protocols the family
 * serves, binding a datagram socket and reading its name back, and the
 * rights raw sockets, privileged ports and socket options need, the
 * multicast membership limits, and the group views in /proc/net. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/in.h>
#include <ovrin/socket.h>
#include <user/start.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

static struct sockaddr_in in4(unsigned int a, unsigned short port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_port = (unsigned short)(port << 8 | port >> 8);
	s.sin_addr.s_addr = __builtin_bswap32(a);
	return s;
}

static unsigned short port_of(const struct sockaddr_in *s)
{
	return (unsigned short)(s->sin_port << 8 | s->sin_port >> 8);
}

UTEST(types_and_protocols)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_EXPECT(fd >= 0);
	sys_close((int)fd);
	fd = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	UT_EXPECT(fd >= 0);
	sys_close((int)fd);
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_STREAM, IPPROTO_UDP), -EPROTONOSUPPORT);
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_SEQPACKET, 0), -ESOCKTNOSUPPORT);
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_DGRAM, 263), -EINVAL);
}

UTEST(datagram_bind_and_name)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_EXPECT(fd >= 0);
	struct sockaddr_in me = in4(0, 5555), out;
	int len = sizeof out;
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me - 1), -EINVAL);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), 0);
	UT_EXPECT_EQ(sys_getsockname((int)fd, (struct sockaddr *)&out, &len), 0);
	UT_EXPECT_EQ(len, 16);
	UT_EXPECT_EQ(out.sin_family, AF_INET);
	UT_EXPECT_EQ(port_of(&out), 5555);
	UT_EXPECT_EQ(out.sin_addr.s_addr, 0);
	UT_EXPECT_EQ(sys_getpeername((int)fd, (struct sockaddr *)&out, &len), -ENOTCONN);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), -EINVAL);
	sys_close((int)fd);

	/* A port of the system's choosing, from the ephemeral range. */
	fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	me = in4(0, 0);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), 0);
	len = sizeof out;
	UT_EXPECT_EQ(sys_getsockname((int)fd, (struct sockaddr *)&out, &len), 0);
	UT_EXPECT(port_of(&out) >= 32768 && port_of(&out) <= 60999);
	sys_close((int)fd);

	/* An address of another family. */
	fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	me = in4(0, 5556);
	me.sin_family = 10;
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), -EAFNOSUPPORT);
	sys_close((int)fd);
}

/* Socket options that need the network administrator, with the value
 * each sets: refused, the option keeps what it had. */
static const struct option_row {
	const char *name;
	int option;
	int value;
	long unprivileged;
} options[] = {
	{"priority 6", SO_PRIORITY, 6, 0},
	{"priority 7", SO_PRIORITY, 7, -EPERM},
	{"priority -1", SO_PRIORITY, -1, -EPERM},
	{"debug on", SO_DEBUG, 1, -EACCES},
	{"debug off", SO_DEBUG, 0, 0},
	{"mark", SO_MARK, 5, -EPERM},
	{"forced send buffer", SO_SNDBUFFORCE, 65536, -EPERM},
	{"forced receive buffer", SO_RCVBUFFORCE, 65536, -EPERM},
};

static void check_options(int privileged)
{
	for (unsigned i = 0; i < sizeof options / sizeof options[0]; i++) {
		const struct option_row *o = &options[i];
		long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
		int before = -1, after = -1, len = sizeof before;
		sys_getsockopt((int)fd, SOL_SOCKET, o->option, &before, &len);
		long r = sys_setsockopt((int)fd, SOL_SOCKET, o->option, &o->value, sizeof o->value);
		long want = privileged ? 0 : o->unprivileged;
		if (r != want)
			utest_fail(__FILE__, __LINE__, o->name, "set: %ld, not %ld", r, want);
		len = sizeof after;
		sys_getsockopt((int)fd, SOL_SOCKET, o->option, &after, &len);
		if (r && after != before)
			utest_fail(__FILE__, __LINE__, o->name, "refused, yet %d became %d", before, after);
		sys_close((int)fd);
	}
	/* A transmit time on another clock than the monotonic one. */
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sock_txtime tx = {0 /* CLOCK_REALTIME */, 0};
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_SOCKET, SO_TXTIME, &tx, sizeof tx), privileged ? 0 : -EPERM);
	tx.clockid = 1; /* CLOCK_MONOTONIC */
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_SOCKET, SO_TXTIME, &tx, sizeof tx), 0);
	/* Anyone binds a socket to a device; moving it off again is a
	 * right. */
	int lo = 1, none = 0, bound = -1, len = sizeof bound;
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_SOCKET, SO_BINDTOIFINDEX, &lo, sizeof lo), 0);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_SOCKET, SO_BINDTOIFINDEX, &none, sizeof none),
		     privileged ? 0 : -EPERM);
	UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_SOCKET, SO_BINDTOIFINDEX, &bound, &len), 0);
	UT_EXPECT_EQ(bound, privileged ? 0 : 1);
	sys_close((int)fd);
}

static void unprivileged(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP), -EPERM);
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_RAW, IPPROTO_RAW), -EPERM);
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(fd >= 0);
	struct sockaddr_in me = in4(0, 1023);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), -EACCES);
	me = in4(0, 1024);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), 0);
	sys_close((int)fd);
	check_options(0);
}

/* The network namespace belongs to the initial user namespace: root of
 * another one has no more rights over it than anyone. */
UTEST(rights_of_raw_sockets_low_ports_and_options)
{
	check_options(1);
	utest_unprivileged(UTEST_UNPRIVILEGED, unprivileged, 0);
}

/* The multicast limits hold for anyone: 20 memberships and 10 sources
 * per membership (the namespace's defaults), and a filter read back
 * tells the full count while copying what fits.  The memberships are on
 * "lo" (index 1) by number: it need not be up. */
static struct __kernel_sockaddr_storage in4_storage(unsigned int a)
{
	struct __kernel_sockaddr_storage ss;
	memset(&ss, 0, sizeof ss);
	struct sockaddr_in sin = in4(a, 0);
	memcpy(&ss, &sin, sizeof sin);
	return ss;
}

static void multicast_limits(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(fd >= 0);
	struct ip_mreqn m;
	memset(&m, 0, sizeof m);
	m.imr_ifindex = 1;
	for (unsigned int i = 0; i < 20; i++) {
		m.imr_multiaddr.s_addr = __builtin_bswap32(0xef090000 + i);
		UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
	}
	m.imr_multiaddr.s_addr = __builtin_bswap32(0xef090000 + 20);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), -ENOBUFS);
	m.imr_multiaddr.s_addr = __builtin_bswap32(0xef090000);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), -EADDRINUSE);

	static struct group_source_req s;
	s.gsr_interface = 1;
	s.gsr_group = in4_storage(0xef090000);
	for (unsigned int i = 1; i <= 10; i++) {
		s.gsr_source = in4_storage(0x0a050000 + i);
		UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_IP, MCAST_BLOCK_SOURCE, &s, sizeof s), 0);
	}
	s.gsr_source = in4_storage(0x0a050000 + 11);
	UT_EXPECT_EQ(sys_setsockopt((int)fd, SOL_IP, MCAST_BLOCK_SOURCE, &s, sizeof s), -ENOBUFS);

	/* Room for two sources, a header asking for eight. */
	static unsigned char buf[GROUP_FILTER_SIZE(2) + 4];
	memset(buf, 0xaa, sizeof buf);
	struct group_filter *gf = (struct group_filter *)buf;
	gf->gf_interface = 1;
	gf->gf_group = in4_storage(0xef090000);
	gf->gf_numsrc = 8;
	int len = (int)GROUP_FILTER_SIZE(2);
	UT_EXPECT_EQ(sys_getsockopt((int)fd, SOL_IP, MCAST_MSFILTER, gf, &len), 0);
	UT_EXPECT_EQ(len, (int)GROUP_FILTER_SIZE(2));
	UT_EXPECT_EQ(gf->gf_numsrc, 10u);
	UT_EXPECT_EQ(gf->gf_fmode, (unsigned int)MCAST_EXCLUDE);
	UT_EXPECT_EQ(buf[GROUP_FILTER_SIZE(2)], 0xaa);
	sys_close((int)fd);
}

UTEST(multicast_membership_limits)
{
	multicast_limits(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, multicast_limits, 0);
}

/* The whole of a /proc file (at most 4095 bytes), or a negative errno. */
static long read_text(const char *path, char *buf, unsigned long size)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = 0, r;
	while ((unsigned long)n < size - 1 && (r = sys_read((int)fd, buf + n, size - 1 - (unsigned long)n)) > 0)
		n += r;
	sys_close((int)fd);
	buf[n] = 0;
	return n;
}

static int contains(const char *text, const char *part)
{
	unsigned long n = strlen(part);
	for (; *text; text++)
		if (!memcmp(text, part, n))
			return 1;
	return 0;
}

/* Everyone may read the group views: "lo", up, is in the all-hosts group
 * 224.0.0.1 (printed in network order), and no socket filter is set. */
static void group_views(int who, void *arg)
{
	(void)who;
	(void)arg;
	static char text[4096];
	UT_ASSERT(read_text("/proc/net/igmp", text, sizeof text) > 0);
	UT_EXPECT(!memcmp(text, "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n", 60));
	UT_EXPECT(contains(text, "\tlo        :"));
	UT_EXPECT(contains(text, "\t\t\t\t010000E0     1 0:00000000\t\t0\n"));
	UT_ASSERT(read_text("/proc/net/mcfilter", text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "Idx Device        MCA        SRC    INC    EXC\n");
}

UTEST(group_views_in_proc)
{
	UT_ASSERT(loopback_up());
	group_views(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, group_views, 0);
}
