/* Path MTUs learnt from "fragmentation needed" reports for 127.0.0.2, in
 * a network namespace of its own, as "ip route get" shows them (the
 * route's MTU and its lock), and how they follow lo's MTU as "ip link set
 * lo mtu N" changes it: an unlocked one is lowered with the device, or
 * follows it when it was the device's old MTU, and stays otherwise; a
 * locked one (reported below the minimum) stays until the device is no
 * larger, then takes the device's MTU unlocked. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/if.h>
#include <ovrin/in.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define IP4(a, b, c, d) ((__u32)(a) | (__u32)(b) << 8 | (__u32)(c) << 16 | (__u32)(d) << 24)
#define HERE IP4(127, 0, 0, 1)
#define THERE IP4(127, 0, 0, 2)
#define LOCAL_PORT 4720
#define REMOTE_PORT 4721

static __u16 be16(unsigned v)
{
	return (__u16)((v & 0xff) << 8 | (v >> 8 & 0xff));
}

static __u16 checksum(const void *data, unsigned len)
{
	const __u8 *p = data;
	__u32 sum = 0;
	for (unsigned i = 0; i + 1 < len; i += 2)
		sum += (__u32)(p[i] | p[i + 1] << 8);
	if (len & 1)
		sum += p[len - 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (__u16)~sum;
}

/* A "fragmentation needed" report with next-hop MTU mtu, sent to
 * 127.0.0.1, quoting a UDP datagram 127.0.0.1:LOCAL_PORT ->
 * 127.0.0.2:REMOTE_PORT that carried DF. */
static long report(unsigned mtu)
{
	__u8 m[8 + 20 + 8];
	memset(m, 0, sizeof m);
	m[0] = 3; /* destination unreachable */
	m[1] = 4; /* fragmentation needed */
	*(__u16 *)(m + 6) = be16(mtu);
	__u8 *ip = m + 8;
	ip[0] = 0x45;
	*(__u16 *)(ip + 2) = be16(1500);
	*(__u16 *)(ip + 6) = be16(0x4000);
	ip[8] = 64;
	ip[9] = IPPROTO_UDP;
	*(__u32 *)(ip + 12) = HERE;
	*(__u32 *)(ip + 16) = THERE;
	*(__u16 *)(ip + 10) = checksum(ip, 20);
	__u8 *udp = ip + 20;
	*(__u16 *)udp = be16(LOCAL_PORT);
	*(__u16 *)(udp + 2) = be16(REMOTE_PORT);
	*(__u16 *)(udp + 4) = be16(1480);
	*(__u16 *)(m + 2) = checksum(m, sizeof m);
	long fd = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	if (fd < 0)
		return fd;
	struct sockaddr_in to;
	memset(&to, 0, sizeof to);
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = HERE;
	long r = sys_sendto((int)fd, m, sizeof m, 0, (struct sockaddr *)&to, sizeof to);
	sys_close((int)fd);
	return r == sizeof m ? 0 : -1;
}

/* "ip link set lo mtu mtu". */
static long set_lo_mtu(int mtu)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return fd;
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strcpy(ifr.ifr_name, "lo");
	ifr.ifr_mtu = mtu;
	long r = sys_ioctl((int)fd, SIOCSIFMTU, (unsigned long)&ifr);
	sys_close((int)fd);
	return r;
}

/* "ip route get 127.0.0.2": the route's MTU (0 for none) and whether it
 * is locked (1), or -errno; -1000 for an answer not understood. */
static long route_mtu(int *locked)
{
	struct {
		struct nlmsghdr h;
		struct rtmsg rt;
		struct nlattr a;
		__u32 dst;
	} req;
	memset(&req, 0, sizeof req);
	req.h.nlmsg_len = sizeof req;
	req.h.nlmsg_type = RTM_GETROUTE;
	req.h.nlmsg_flags = NLM_F_REQUEST;
	req.rt.rtm_family = AF_INET;
	req.rt.rtm_dst_len = 32;
	req.a.nla_type = RTA_DST;
	req.a.nla_len = NLA_HDRLEN + 4;
	req.dst = THERE;
	long nl = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (nl < 0)
		return nl;
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof kernel);
	kernel.nl_family = AF_NETLINK;
	static char answer[4096];
	long n = sys_sendto((int)nl, &req, sizeof req, 0, (struct sockaddr *)&kernel, sizeof kernel);
	if (n >= 0)
		n = sys_recvfrom((int)nl, answer, sizeof answer, 0, 0, 0);
	sys_close((int)nl);
	if (n < 0)
		return n;
	const struct nlmsghdr *h = (const struct nlmsghdr *)answer;
	if (n < (long)sizeof(*h) || h->nlmsg_len > (unsigned long)n)
		return -1000;
	if (h->nlmsg_type == NLMSG_ERROR)
		return ((const struct nlmsgerr *)NLMSG_DATA(h))->error;
	if (h->nlmsg_type != RTM_NEWROUTE)
		return -1000;
	long mtu = 0;
	*locked = 0;
	const char *end = (const char *)h + h->nlmsg_len;
	for (const char *p = (const char *)NLMSG_DATA(h) + NLMSG_ALIGN(sizeof(struct rtmsg)); p + NLA_HDRLEN <= end;) {
		const struct nlattr *a = (const struct nlattr *)p;
		if (a->nla_len < NLA_HDRLEN || p + a->nla_len > end)
			return -1000;
		if ((a->nla_type & NLA_TYPE_MASK) == RTA_METRICS) {
			const char *mend = p + a->nla_len;
			for (const char *q = p + NLA_HDRLEN; q + NLA_HDRLEN <= mend;) {
				const struct nlattr *m = (const struct nlattr *)q;
				if (m->nla_len < NLA_HDRLEN)
					return -1000;
				__u32 v = *(const __u32 *)(q + NLA_HDRLEN);
				if (m->nla_type == RTAX_MTU)
					mtu = v;
				else if (m->nla_type == RTAX_LOCK)
					*locked = (v >> RTAX_MTU) & 1;
				q += NLA_ALIGN(m->nla_len);
			}
		}
		p += NLA_ALIGN(a->nla_len);
	}
	return mtu;
}

UTEST(a_learnt_path_mtu_follows_the_device_s_mtu)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_ASSERT(loopback_up());
	/* The socket the report is for. */
	long s = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_ASSERT(s >= 0);
	struct sockaddr_in here;
	memset(&here, 0, sizeof here);
	here.sin_family = AF_INET;
	here.sin_port = be16(LOCAL_PORT);
	here.sin_addr.s_addr = HERE;
	UT_ASSERT(sys_bind((int)s, (struct sockaddr *)&here, sizeof here) == 0);
	int locked = 0;
	UT_EXPECT_EQ(route_mtu(&locked), 0);

	/* Each step: a report (report > 0) or a new MTU for lo, then what
	 * the route shows. */
	static const struct {
		int report, lo_mtu;
		long mtu;
		int locked;
	} steps[] = {
		{1400, 0, 1400, 0}, {0, 1300, 1300, 0}, /* lowered with the device */
		{0, 1500, 1500, 0},			/* it was the device's old MTU: follows it up */
		{1200, 0, 1200, 0}, {0, 2000, 1200, 0}, /* neither smaller nor the old MTU: stays */
		{0, 1100, 1100, 0}, {300, 0, 552, 1},	/* below the minimum: the minimum, locked */
		{0, 1000, 552, 1},			/* a larger device leaves it locked */
		{0, 552, 552, 0},			/* no larger: taken, unlocked */
		{0, 500, 500, 0},
	};
	for (unsigned i = 0; i < sizeof steps / sizeof steps[0]; i++) {
		if (steps[i].report)
			UT_ASSERT(report((unsigned)steps[i].report) == 0);
		else
			UT_ASSERT(set_lo_mtu(steps[i].lo_mtu) == 0);
		UT_EXPECT_EQ(route_mtu(&locked), steps[i].mtu);
		UT_EXPECT_EQ(locked, steps[i].locked);
	}
	sys_close((int)s);
}
