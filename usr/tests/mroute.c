/* A small multicast routing daemon in a network namespace of its own: it
 * attaches to the forwarding engine through a raw IGMP socket, adds "lo"
 * and the PIM register device as vifs, gets the upcall for a packet
 * nobody has a route for (it arrives inside a PIM register), installs the
 * entry and sees the packet forwarded onto "lo", where a group member
 * reads it.  The options' refusals: the wrong socket, a second daemon,
 * wrong sizes, and a socket that is not the daemon's without the right
 * (unprivileged, and as root of a new user namespace). */
#include <ovrin/errno.h>
#include <ovrin/in.h>
#include <ovrin/mroute.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define GROUP 0x030201efu  /* 239.1.2.3 in network order */
#define ORIGIN 0x0101010au /* 10.1.1.1 */
#define LOOPBACK 0x0100007fu
#define PORT 4242

/* Whether text holds part. */
static const char *contains(const char *text, const char *part)
{
	unsigned long n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return text;
	return 0;
}

static unsigned short swap16(unsigned short v)
{
	return (unsigned short)((v << 8) | (v >> 8));
}

static unsigned short csum(const void *data, unsigned long len)
{
	const unsigned char *p = data;
	unsigned long sum = 0;
	for (unsigned long i = 0; i + 1 < len; i += 2)
		sum += (unsigned long)(p[i] | p[i + 1] << 8);
	if (len & 1)
		sum += p[len - 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (unsigned short)~sum;
}

static int igmp_socket(void)
{
	return (int)sys_socket(AF_INET, SOCK_RAW, IPPROTO_IGMP);
}

static long opt_int(int fd, int name, int val)
{
	return sys_setsockopt(fd, IPPROTO_IP, name, &val, sizeof val);
}

static long add_vif(int fd, unsigned short vifi, unsigned char flags, int ifindex)
{
	struct vifctl v;
	memset(&v, 0, sizeof v);
	v.vifc_vifi = vifi;
	v.vifc_flags = flags;
	v.vifc_threshold = 1;
	v.vifc_lcl_ifindex = ifindex;
	return sys_setsockopt(fd, IPPROTO_IP, MRT_ADD_VIF, &v, sizeof v);
}

/* A PIM register to 127.0.0.1 carrying a UDP datagram from ORIGIN to
 * GROUP:PORT with the text and TTL 8. */
static long send_register(const char *text)
{
	unsigned char pkt[128];
	unsigned long n = strlen(text);
	unsigned long inner = 20 + 8 + n;
	memset(pkt, 0, sizeof pkt);
	struct pimreghdr *pim = (struct pimreghdr *)pkt;
	pim->type = (PIM_VERSION << 4) | PIM_REGISTER;
	pim->csum = csum(pim, sizeof *pim);
	unsigned char *ip = pkt + 8;
	ip[0] = 0x45;
	ip[2] = (unsigned char)(inner >> 8);
	ip[3] = (unsigned char)inner;
	ip[8] = 8;
	ip[9] = IPPROTO_UDP;
	memcpy(ip + 12, &(unsigned int){ORIGIN}, 4);
	memcpy(ip + 16, &(unsigned int){GROUP}, 4);
	unsigned short c = csum(ip, 20);
	memcpy(ip + 10, &c, 2);
	unsigned char *udp = ip + 20;
	udp[0] = 0x30;
	udp[2] = PORT >> 8;
	udp[3] = PORT & 0xff;
	udp[5] = (unsigned char)(8 + n);
	memcpy(udp + 8, text, n);
	int fd = (int)sys_socket(AF_INET, SOCK_RAW, IPPROTO_PIM);
	if (fd < 0)
		return fd;
	struct sockaddr_in to;
	memset(&to, 0, sizeof to);
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = LOOPBACK;
	long r = sys_sendto(fd, pkt, 8 + inner, 0, (struct sockaddr *)&to, sizeof to);
	sys_close(fd);
	return r;
}

/* The next upcall of the given type on the daemon's socket (IGMP packets
 * it also reads are skipped): whether one came within a second. */
static int upcall(int fd, int type, struct igmpmsg *out)
{
	unsigned char buf[512];
	for (int tries = 0; tries < 100; tries++) {
		long got = sys_recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
		if (got == -EAGAIN) {
			struct __kernel_timespec ts = {0, 10000000};
			sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
			continue;
		}
		if (got < (long)sizeof *out)
			return 0;
		memcpy(out, buf, sizeof *out);
		/* An upcall has no protocol (types 1 and 2) or its own type. */
		if (out->im_mbz == 0 && out->im_msgtype == type && (type > 2 || buf[9] == 0))
			return 1;
	}
	return 0;
}

/* Reads the member's datagrams until one holds text (a looped copy may
 * come twice): whether it came within a second. */
static int wait_for(int member, const char *text)
{
	char buf[64];
	unsigned long n = strlen(text);
	for (int tries = 0; tries < 100; tries++) {
		long got = sys_recvfrom(member, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
		if (got == (long)n && !memcmp(buf, text, n))
			return 1;
		if (got == -EAGAIN) {
			struct __kernel_timespec ts = {0, 10000000};
			sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
		}
	}
	return 0;
}

UTEST(options_belong_to_a_raw_igmp_socket)
{
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	int udp = (int)sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_EXPECT_EQ(opt_int(udp, MRT_INIT, 1), -EOPNOTSUPP);
	int v = 0, len = sizeof v;
	UT_EXPECT_EQ(sys_getsockopt(udp, IPPROTO_IP, MRT_VERSION, &v, &len), -EOPNOTSUPP);
	sys_close(udp);
	int raw = (int)sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	UT_EXPECT_EQ(opt_int(raw, MRT_INIT, 1), -EOPNOTSUPP);
	sys_close(raw);

	int d = igmp_socket();
	UT_ASSERT(d >= 0);
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_INIT, &v, 2), -EINVAL);
	UT_EXPECT_EQ(opt_int(d, MRT_INIT, 1), 0);
	int second = igmp_socket();
	UT_EXPECT_EQ(opt_int(second, MRT_INIT, 1), -EADDRINUSE);
	UT_EXPECT_EQ(sys_setsockopt(second, IPPROTO_IP, MRT_DONE, 0, 0), -EACCES);
	struct vifctl vif;
	memset(&vif, 0, sizeof vif);
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_ADD_VIF, &vif, sizeof vif - 1), -EINVAL);
	vif.vifc_vifi = MAXVIFS;
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_ADD_VIF, &vif, sizeof vif), -ENFILE);
	struct mfcctl mfc;
	memset(&mfc, 0, sizeof mfc);
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_ADD_MFC, &mfc, sizeof mfc + 4), -EINVAL);
	mfc.mfcc_mcastgrp = LOOPBACK;
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_ADD_MFC, &mfc, sizeof mfc), -EINVAL);
	mfc.mfcc_parent = MAXVIFS;
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_ADD_MFC, &mfc, sizeof mfc), -ENFILE);
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_VERSION, &v, sizeof v), -ENOPROTOOPT);
	len = 2;
	UT_EXPECT_EQ(sys_getsockopt(d, IPPROTO_IP, MRT_VERSION, &v, &len), 0);
	UT_EXPECT_EQ(len, 2);
	UT_EXPECT_EQ(v & 0xffff, 0x0305);
	len = -1;
	UT_EXPECT_EQ(sys_getsockopt(d, IPPROTO_IP, MRT_VERSION, &v, &len), -EINVAL);
	/* The daemon cannot change tables; another socket picks one. */
	unsigned int table = 10;
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_TABLE, &table, sizeof table), -EBUSY);
	table = 1000000000;
	UT_EXPECT_EQ(sys_setsockopt(second, IPPROTO_IP, MRT_TABLE, &table, sizeof table), -EINVAL);
	sys_close(second);
	sys_close(d);
	/* Closed, the table has no daemon any more. */
	d = igmp_socket();
	UT_EXPECT_EQ(opt_int(d, MRT_INIT, 1), 0);
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_DONE, 0, 0), 0);
	UT_EXPECT_EQ(opt_int(d, MRT_INIT, 1), 0);
	sys_close(d);
}

static int outsider;

static void without_the_right(int who, void *arg)
{
	(void)who;
	(void)arg;
	/* Not the daemon's socket, and no network administration. */
	UT_EXPECT_EQ(add_vif(outsider, 5, VIFF_USE_IFINDEX, 1), -EACCES);
	UT_EXPECT_EQ(opt_int(outsider, MRT_ASSERT, 1), -EACCES);
	UT_EXPECT_EQ(opt_int(outsider, MRT_FLUSH, MRT_FLUSH_VIFS), -EACCES);
	struct mfcctl mfc;
	memset(&mfc, 0, sizeof mfc);
	mfc.mfcc_mcastgrp = GROUP;
	UT_EXPECT_EQ(sys_setsockopt(outsider, IPPROTO_IP, MRT_ADD_MFC, &mfc, sizeof mfc), -EACCES);
	/* Reading is open to all. */
	int v = 0, len = sizeof v;
	UT_EXPECT_EQ(sys_getsockopt(outsider, IPPROTO_IP, MRT_VERSION, &v, &len), 0);
}

UTEST(changes_from_other_sockets_need_the_right)
{
	int d = igmp_socket();
	UT_ASSERT(d >= 0);
	UT_EXPECT_EQ(opt_int(d, MRT_INIT, 1), 0);
	outsider = igmp_socket();
	UT_ASSERT(outsider >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, without_the_right, 0);
	/* With it, a static vif: it outlives the daemon. */
	UT_EXPECT_EQ(add_vif(outsider, 5, VIFF_USE_IFINDEX, 1), 0);
	sys_close(d);
	static char text[1024];
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(utest_read_file("/proc/net/ip_mr_vif", text, sizeof text) > 0);
	UT_EXPECT(contains(text, " 5 lo ") != 0);
	UT_EXPECT(contains(text, "08008 00000001 00000000") != 0);
	UT_EXPECT_EQ(sys_setsockopt(outsider, IPPROTO_IP, MRT_DEL_VIF, &(struct vifctl){.vifc_vifi = 5},
				    sizeof(struct vifctl)),
		     0);
	sys_close(outsider);
}

UTEST(daemon_resolves_and_forwards)
{
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_ASSERT(loopback_up());
	UT_ASSERT(utest_mount_proc());
	int d = igmp_socket();
	UT_ASSERT(d >= 0);
	UT_ASSERT(opt_int(d, MRT_INIT, 1) == 0);
	UT_EXPECT_EQ(add_vif(d, 0, VIFF_USE_IFINDEX, 1), 0);
	UT_EXPECT_EQ(add_vif(d, 1, VIFF_REGISTER, 0), 0);
	/* One register vif per table. */
	UT_EXPECT_EQ(add_vif(d, 2, VIFF_REGISTER, 0), -EADDRINUSE);
	UT_EXPECT_EQ(add_vif(d, 1, VIFF_USE_IFINDEX, 1), -EADDRINUSE);

	/* A member of the group on lo. */
	int member = (int)sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in a;
	memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_port = swap16(PORT);
	UT_ASSERT(sys_bind(member, (struct sockaddr *)&a, sizeof a) == 0);
	struct ip_mreqn mreq;
	memset(&mreq, 0, sizeof mreq);
	mreq.imr_multiaddr.s_addr = GROUP;
	mreq.imr_ifindex = 1;
	UT_ASSERT(sys_setsockopt(member, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0);

	/* Nobody knows (ORIGIN, GROUP): the daemon is asked. */
	UT_ASSERT(send_register("first") > 0);
	struct igmpmsg m;
	UT_ASSERT(upcall(d, IGMPMSG_NOCACHE, &m));
	UT_EXPECT_EQ(m.im_vif, 1);
	UT_EXPECT_EQ(m.im_src, ORIGIN);
	UT_EXPECT_EQ(m.im_dst, GROUP);
	char buf[64];
	UT_EXPECT_EQ(sys_recvfrom(member, buf, sizeof buf, MSG_DONTWAIT, 0, 0), -EAGAIN);
	static char text[1024];
	UT_ASSERT(utest_read_file("/proc/net/ip_mr_cache", text, sizeof text) > 0);
	UT_EXPECT(contains(text, "030201EF 0101010A -1         0        0        0\n") != 0);

	/* The daemon's answer: from the register vif onto lo. */
	struct mfcctl mfc;
	memset(&mfc, 0, sizeof mfc);
	mfc.mfcc_origin = ORIGIN;
	mfc.mfcc_mcastgrp = GROUP;
	mfc.mfcc_parent = 1;
	mfc.mfcc_ttls[0] = 1;
	UT_EXPECT_EQ(sys_setsockopt(d, IPPROTO_IP, MRT_ADD_MFC, &mfc, sizeof mfc), 0);
	UT_EXPECT(wait_for(member, "first"));

	/* And the next one goes through at once. */
	UT_ASSERT(send_register("again") > 0);
	UT_EXPECT(wait_for(member, "again"));

	struct sioc_sg_req sg;
	memset(&sg, 0, sizeof sg);
	sg.src = ORIGIN;
	sg.grp = GROUP;
	UT_EXPECT_EQ(sys_ioctl(d, SIOCGETSGCNT, (unsigned long)&sg), 0);
	UT_EXPECT(sg.pktcnt >= 2UL);
	struct sioc_vif_req vr;
	memset(&vr, 0, sizeof vr);
	UT_EXPECT_EQ(sys_ioctl(d, SIOCGETVIFCNT, (unsigned long)&vr), 0);
	UT_EXPECT_EQ(vr.ocount, 2UL);
	vr.vifi = 1;
	UT_EXPECT_EQ(sys_ioctl(d, SIOCGETVIFCNT, (unsigned long)&vr), 0);
	UT_EXPECT_EQ(vr.icount, 2UL);
	vr.vifi = 7;
	UT_EXPECT_EQ(sys_ioctl(d, SIOCGETVIFCNT, (unsigned long)&vr), -EINVAL);
	UT_ASSERT(utest_read_file("/proc/net/ip_mr_vif", text, sizeof text) > 0);
	UT_EXPECT(contains(text, " 1 pimreg ") != 0);
	UT_ASSERT(utest_read_file("/proc/net/ip_mr_cache", text, sizeof text) > 0);
	UT_EXPECT(contains(text, "030201EF 0101010A 1 ") != 0);
	UT_EXPECT(contains(text, "  0:1  \n") != 0);

	/* The daemon gone, so are its vifs, the register device with them. */
	sys_close(d);
	sys_close(member);
	UT_ASSERT(utest_read_file("/proc/net/ip_mr_vif", text, sizeof text) > 0);
	UT_EXPECT(contains(text, "pimreg") == 0);
}
