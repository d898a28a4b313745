/* The user benchmarks of the network over "lo": UDP to itself and to a
 * child, TCP round trips, bandwidth and connections, and ping. */
#include <ovrin/fcntl.h>
#include <ovrin/if.h>
#include <ovrin/in.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <user/string.h>
#include "ubench.h"

/* "lo" up through a link request (the benchmark's /init finds it down). */
static void loopback_up(void)
{
	long nl = check("socket", sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE));
	long fd = check("socket", sys_socket(AF_INET, SOCK_DGRAM, 0));
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strcpy(ifr.ifr_name, "lo");
	check("SIOCGIFINDEX", sys_ioctl((int)fd, SIOCGIFINDEX, (unsigned long)&ifr));
	struct {
		struct nlmsghdr h;
		struct ifinfomsg ifi;
	} req;
	memset(&req, 0, sizeof req);
	req.h.nlmsg_len = sizeof req;
	req.h.nlmsg_type = RTM_NEWLINK;
	req.h.nlmsg_flags = NLM_F_REQUEST;
	req.ifi.ifi_family = AF_UNSPEC;
	req.ifi.ifi_index = ifr.ifr_ifindex;
	req.ifi.ifi_flags = IFF_UP;
	req.ifi.ifi_change = IFF_UP;
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof kernel);
	kernel.nl_family = AF_NETLINK;
	check("link up", sys_sendto((int)nl, &req, sizeof req, 0, (struct sockaddr *)&kernel, sizeof kernel));
	sys_close((int)nl);
	sys_close((int)fd);
}

/* A UDP socket bound to 127.0.0.1 with a port of its own; the address. */
static int udp_socket(struct sockaddr_in *a)
{
	int fd = (int)check("socket", sys_socket(AF_INET, SOCK_DGRAM, 0));
	memset(a, 0, sizeof *a);
	a->sin_family = AF_INET;
	a->sin_addr.s_addr = 0x0100007f;
	check("bind", sys_bind(fd, (struct sockaddr *)a, sizeof *a));
	int len = sizeof *a;
	check("getsockname", sys_getsockname(fd, (struct sockaddr *)a, &len));
	return fd;
}

/* A 64-byte datagram a process sends to itself over "lo" and reads back. */
void bench_udp_lo(long n)
{
	char buf[64];
	struct sockaddr_in a;
	memset(buf, 'u', sizeof buf);
	loopback_up();
	int fd = udp_socket(&a);
	for (int i = 0; i < WARMUP; i++) {
		check("sendto", sys_sendto(fd, buf, sizeof buf, 0, (struct sockaddr *)&a, sizeof a));
		check("recvfrom", sys_recvfrom(fd, buf, sizeof buf, 0, 0, 0));
	}
	phase("udp_lo", n, "pairs");
	start();
	for (long i = 0; i < n; i++) {
		sys_sendto(fd, buf, sizeof buf, 0, (struct sockaddr *)&a, sizeof a);
		sys_recvfrom(fd, buf, sizeof buf, 0, 0, 0);
	}
	stop();
	sys_close(fd);
}

/* A 64-byte datagram to a child that sends it back, over "lo". */
void bench_udp_rtt(long n)
{
	char buf[64];
	struct sockaddr_in here, there;
	memset(buf, 'u', sizeof buf);
	loopback_up();
	int srv = udp_socket(&there);
	int cli = udp_socket(&here);
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(cli);
		for (;;) {
			long r = sys_recvfrom(srv, buf, sizeof buf, 0, 0, 0);
			if (r != sizeof buf)
				sys_exit(r == 1 ? 0 : 1);
			sys_sendto(srv, buf, sizeof buf, 0, (struct sockaddr *)&here, sizeof here);
		}
	}
	for (int i = 0; i < WARMUP; i++) {
		check("sendto", sys_sendto(cli, buf, sizeof buf, 0, (struct sockaddr *)&there, sizeof there));
		check("recvfrom", sys_recvfrom(cli, buf, sizeof buf, 0, 0, 0));
	}
	phase("udp_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_sendto(cli, buf, sizeof buf, 0, (struct sockaddr *)&there, sizeof there);
		sys_recvfrom(cli, buf, sizeof buf, 0, 0, 0);
	}
	stop();
	/* A one-byte datagram ends the child. */
	check("sendto", sys_sendto(cli, buf, 1, 0, (struct sockaddr *)&there, sizeof there));
	reap(pid);
	sys_close(cli);
	sys_close(srv);
}

/* A TCP listener on 127.0.0.1 with a port of its own; its address. */
static int tcp_listener(struct sockaddr_in *a)
{
	int fd = (int)check("socket", sys_socket(AF_INET, SOCK_STREAM, 0));
	memset(a, 0, sizeof *a);
	a->sin_family = AF_INET;
	a->sin_addr.s_addr = 0x0100007f;
	check("bind", sys_bind(fd, (struct sockaddr *)a, sizeof *a));
	int len = sizeof *a;
	check("getsockname", sys_getsockname(fd, (struct sockaddr *)a, &len));
	check("listen", sys_listen(fd, 64));
	return fd;
}

static int tcp_connect(const struct sockaddr_in *a)
{
	int fd = (int)check("socket", sys_socket(AF_INET, SOCK_STREAM, 0));
	check("connect", sys_connect(fd, (const struct sockaddr *)a, sizeof *a));
	return fd;
}

/* One byte to a child that sends it back, over a TCP connection on "lo". */
void bench_tcp_rtt(long n)
{
	struct sockaddr_in a;
	char c = 'x';
	loopback_up();
	int lfd = tcp_listener(&a);
	int cli = tcp_connect(&a);
	int srv = (int)check("accept", sys_accept(lfd, 0, 0));
	sys_close(lfd);
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(cli);
		while (check("read", sys_read(srv, &c, 1)) == 1)
			check("write", sys_write(srv, &c, 1));
		sys_exit(0);
	}
	sys_close(srv);
	for (int i = 0; i < WARMUP; i++) {
		check("write", sys_write(cli, &c, 1));
		check("read", sys_read(cli, &c, 1));
	}
	phase("tcp_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_write(cli, &c, 1);
		sys_read(cli, &c, 1);
	}
	stop();
	check("shutdown", sys_shutdown(cli, SHUT_WR));
	reap(pid);
	sys_close(cli);
}

#define TCP_SEND (64L * 1024)
static char tcp_chunk[TCP_SEND];

/* TCP_BYTES in 64 KiB sends to a child that reads 64 KiB at a time over
 * "lo"; the child answers one byte when it has read them all. */
void bench_tcp_bw(long n)
{
	struct sockaddr_in a;
	char c = 0;
	loopback_up();
	int lfd = tcp_listener(&a);
	int cli = tcp_connect(&a);
	int srv = (int)check("accept", sys_accept(lfd, 0, 0));
	sys_close(lfd);
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(cli);
		if (read_all(srv, tcp_chunk, TCP_SEND) != TCP_SEND)
			sys_exit(2);
		check("write", sys_write(srv, &c, 1));
		long got = 0;
		while (got < n) {
			long r = check("read", sys_read(srv, tcp_chunk, TCP_SEND));
			if (r == 0)
				sys_exit(3);
			got += r;
		}
		check("write", sys_write(srv, &c, 1));
		while (check("read", sys_read(srv, tcp_chunk, TCP_SEND)) > 0)
			;
		sys_exit(0);
	}
	sys_close(srv);
	memset(tcp_chunk, 't', sizeof tcp_chunk);
	write_all(cli, tcp_chunk, TCP_SEND);
	check("read", sys_read(cli, &c, 1));
	phase("tcp_bw", n, "bytes");
	start();
	for (long sent = 0; sent < n; sent += TCP_SEND)
		write_all(cli, tcp_chunk, n - sent < TCP_SEND ? n - sent : TCP_SEND);
	sys_read(cli, &c, 1);
	stop();
	check("shutdown", sys_shutdown(cli, SHUT_WR));
	reap(pid);
	sys_close(cli);
}

/* A connection made, accepted and closed at both ends, all in one
 * process over "lo" (the active end closes first and keeps the TIME-WAIT
 * socket: every connection has a port of its own). */
void bench_tcp_connect(long n)
{
	struct sockaddr_in a;
	loopback_up();
	int lfd = tcp_listener(&a);
	for (int i = 0; i < WARMUP; i++) {
		int cli = tcp_connect(&a);
		int srv = (int)check("accept", sys_accept(lfd, 0, 0));
		sys_close(cli);
		sys_close(srv);
	}
	phase("tcp_connect", n, "connections");
	start();
	for (long i = 0; i < n; i++) {
		int cli = (int)sys_socket(AF_INET, SOCK_STREAM, 0);
		sys_connect(cli, (const struct sockaddr *)&a, sizeof a);
		int srv = (int)sys_accept(lfd, 0, 0);
		sys_close(cli);
		sys_close(srv);
	}
	stop();
	sys_close(lfd);
}

/* An ICMP echo of 127.0.0.1 through a ping socket: the request out and
 * the kernel's reply read back (the group range opened for it first). */
void bench_ping_rtt(long n)
{
	struct {
		unsigned char type, code;
		unsigned short sum, id, seq;
		char data[56];
	} echo;
	memset(&echo, 0, sizeof echo);
	echo.type = 8;
	loopback_up();
	sys_close(open_pid_max(O_RDONLY));
	int range = (int)check("open ping_group_range",
			       sys_openat(AT_FDCWD, "/proc/sys/net/ipv4/ping_group_range", O_WRONLY, 0));
	check("write ping_group_range", sys_write(range, "0 0", 3));
	sys_close(range);
	int fd = (int)check("ping socket", sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP));
	struct sockaddr_in a;
	memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = 0x0100007fu;
	char buf[128];
	for (int i = 0; i < WARMUP; i++) {
		check("sendto", sys_sendto(fd, &echo, sizeof echo, 0, (struct sockaddr *)&a, sizeof a));
		check("recvfrom", sys_recvfrom(fd, buf, sizeof buf, 0, 0, 0));
	}
	phase("ping_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_sendto(fd, &echo, sizeof echo, 0, (struct sockaddr *)&a, sizeof a);
		sys_recvfrom(fd, buf, sizeof buf, 0, 0, 0);
	}
	stop();
	sys_close(fd);
}
