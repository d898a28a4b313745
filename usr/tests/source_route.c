/* Datagrams carrying a loose source route over 127.0.0.1, in a network
 * namespace of its own: delivered only while the namespace ("all") and
 * the device both accept source routes, dropped otherwise, with the
 * martian line in the kernel log when the namespace or the device logs
 * martians, and taken (the packet re-routed to its next hop) otherwise. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/in.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define LOOPBACK 0x0100007fu /* 127.0.0.1 in network order */
#define PORT 4710
#define CONF "/proc/sys/net/ipv4/conf/"
#define MARTIAN "IPv4: source route option 127.0.0.1 -> 127.0.0.1"

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n == (long)strlen(text) ? 0 : -1;
}

/* How many lines of the kernel log carry text. */
static int log_lines(const char *text)
{
	static char log[65536];
	long n = syscall3(__NR_syslog, 3, (long)log, sizeof log - 1);
	if (n < 0)
		return -1;
	log[n] = 0;
	int count = 0;
	unsigned long len = strlen(text);
	for (const char *p = log; *p; p++)
		if (!memcmp(p, text, len))
			count++;
	return count;
}

static struct sockaddr_in at(unsigned short port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_port = (unsigned short)(port << 8 | port >> 8);
	s.sin_addr.s_addr = LOOPBACK;
	return s;
}

/* Whether a datagram sent by tx (whose options route it loosely through
 * 127.0.0.1) reaches rx. */
static int arrives(int tx, int rx)
{
	struct sockaddr_in to = at(PORT);
	char buf[8] = "srr";
	if (sys_sendto(tx, buf, sizeof buf, 0, (struct sockaddr *)&to, sizeof to) != sizeof buf)
		return -1;
	long n = sys_recvfrom(rx, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
	if (n == -EAGAIN)
		return 0;
	return n == sizeof buf ? 1 : -1;
}

UTEST(a_source_route_is_taken_only_where_both_accept_it)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_ASSERT(loopback_up());
	long rx = sys_socket(AF_INET, SOCK_DGRAM, 0), tx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(rx >= 0 && tx >= 0);
	struct sockaddr_in here = at(PORT);
	UT_ASSERT(sys_bind((int)rx, (struct sockaddr *)&here, sizeof here) == 0);
	/* Taking the route re-routes the packet towards its next hop, here
	 * this host's 127.0.0.1 again: lo must route the loopback net and
	 * take local sources for that. */
	UT_ASSERT(write_file(CONF "lo/route_localnet", "1") == 0);
	UT_ASSERT(write_file(CONF "lo/accept_local", "1") == 0);
	/* Loose source and record route through 127.0.0.1, then a no-op. */
	const unsigned char lsrr[8] = {0x83, 7, 4, 127, 0, 0, 1, 1};
	UT_ASSERT(sys_setsockopt((int)tx, IPPROTO_IP, IP_OPTIONS, lsrr, sizeof lsrr) == 0);

	static const struct {
		const char *all, *lo, *log_all, *log_lo;
		int delivered, logged;
	} rows[] = {
		{"0", "1", "0", "0", 0, 0},
		{"0", "1", "1", "0", 0, 1},
		{"1", "0", "0", "1", 0, 1},
		{"1", "1", "1", "1", 1, 0},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		UT_ASSERT(write_file(CONF "all/accept_source_route", rows[i].all) == 0);
		UT_ASSERT(write_file(CONF "lo/accept_source_route", rows[i].lo) == 0);
		UT_ASSERT(write_file(CONF "all/log_martians", rows[i].log_all) == 0);
		UT_ASSERT(write_file(CONF "lo/log_martians", rows[i].log_lo) == 0);
		int before = log_lines(MARTIAN);
		UT_ASSERT(before >= 0);
		UT_EXPECT_EQ(arrives((int)tx, (int)rx), rows[i].delivered);
		UT_EXPECT_EQ(log_lines(MARTIAN) - before, rows[i].logged);
	}

	/* Without options the settings change nothing. */
	UT_ASSERT(write_file(CONF "all/accept_source_route", "0") == 0);
	UT_ASSERT(sys_setsockopt((int)tx, IPPROTO_IP, IP_OPTIONS, 0, 0) == 0);
	UT_EXPECT_EQ(arrives((int)tx, (int)rx), 1);
	sys_close((int)rx);
	sys_close((int)tx);
}
