/* Reverse-path filtering against rules that match on the IP protocol and
 * ports, over a netsim cable (the test image only): with rp_filter on and
 * no way back to the peer in the main table, only the datagrams whose way
 * back a rule "ipproto udp sport 4730 lookup 100" finds (their reply
 * would leave from port 4730) are taken; the others are dropped. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fib_rules.h>
#include <ovrin/if_arp.h>
#include <ovrin/sched.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"
#include "route_fixture.h"

#define HERE IP4(10, 9, 0, 1)
#define PEER IP4(10, 9, 0, 2)
#define RULED_PORT 4730
#define OTHER_PORT 4731
#define PEER_PORT 5000
#define TABLE 100

static __u16 be16(unsigned v)
{
	return (__u16)((v & 0xff) << 8 | (v >> 8 & 0xff));
}

static struct sockaddr_in sin(__u32 addr, unsigned port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_port = be16(port);
	s.sin_addr.s_addr = addr;
	return s;
}

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n == (long)strlen(text) ? 0 : -1;
}

/* A route to dst/len of type in table, on device oif when not 0. */
static long route(int cmd, __u32 dst, __u8 len, __u8 type, __u32 table, int oif)
{
	struct route_msg m;
	memset(&m, 0, sizeof m);
	m.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
	m.h.nlmsg_type = (__u16)cmd;
	m.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (cmd == RTM_NEWROUTE ? NLM_F_CREATE | NLM_F_EXCL : 0);
	m.rt.rtm_family = AF_INET;
	m.rt.rtm_dst_len = len;
	m.rt.rtm_table = RT_TABLE_UNSPEC;
	m.rt.rtm_protocol = RTPROT_BOOT;
	m.rt.rtm_scope = type == RTN_UNICAST ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
	m.rt.rtm_type = type;
	route_attr(&m, RTA_DST, &dst, 4);
	route_attr(&m, RTA_TABLE, &table, 4);
	if (oif) {
		__u32 o = (__u32)oif;
		route_attr(&m, RTA_OIF, &o, 4);
	}
	return route_request(&m, m.h.nlmsg_len);
}

/* "ip rule add pref 100 ipproto udp sport 4730 lookup 100". */
static long rule(int cmd)
{
	struct route_msg m;
	memset(&m, 0, sizeof m);
	m.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct fib_rule_hdr));
	m.h.nlmsg_type = (__u16)cmd;
	m.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (cmd == RTM_NEWRULE ? NLM_F_CREATE | NLM_F_EXCL : 0);
	struct fib_rule_hdr *frh = (struct fib_rule_hdr *)&m.rt;
	frh->family = AF_INET;
	frh->action = FR_ACT_TO_TBL;
	frh->table = TABLE;
	__u32 pref = 100;
	route_attr(&m, FRA_PRIORITY, &pref, 4);
	__u8 proto = IPPROTO_UDP;
	route_attr(&m, FRA_IP_PROTO, &proto, 1);
	struct fib_rule_port_range ports = {RULED_PORT, RULED_PORT};
	route_attr(&m, FRA_SPORT_RANGE, &ports, sizeof ports);
	return route_request(&m, m.h.nlmsg_len);
}

/* The peer's end of the cable: in a namespace of its own it waits to be
 * paired, is told this end's hardware address (no ARP answer could come
 * back: the filter drops the request too), sends one datagram to each
 * port and waits to be let go.  Its exit status says how far it got. */
static int peer(int ready, int go)
{
	if (sys_unshare(CLONE_NEWNET))
		return 10;
	char c = 1;
	sys_write(ready, &c, 1);
	unsigned char mac[6];
	if (sys_read(go, mac, sizeof mac) != sizeof mac)
		return 11;
	link_up(1);
	if (dev_address("netsim0", PEER) < 0)
		return 12;
	long s = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (s < 0)
		return 13;
	struct arpreq ar;
	memset(&ar, 0, sizeof ar);
	struct sockaddr_in pa = sin(HERE, 0);
	memcpy(&ar.arp_pa, &pa, sizeof pa);
	ar.arp_ha.sa_family = ARPHRD_ETHER;
	memcpy(ar.arp_ha.sa_data, mac, sizeof mac);
	ar.arp_flags = ATF_COM | ATF_PERM;
	strcpy(ar.arp_dev, "netsim0");
	if (sys_ioctl((int)s, SIOCSARP, (unsigned long)&ar))
		return 14;
	struct sockaddr_in me = sin(0, PEER_PORT);
	if (sys_bind((int)s, (struct sockaddr *)&me, sizeof me))
		return 15;
	/* The other port first: by the time the ruled one's arrives, its
	 * fate is known. */
	struct sockaddr_in other = sin(HERE, OTHER_PORT), ruled = sin(HERE, RULED_PORT);
	if (sys_sendto((int)s, "no", 2, 0, (struct sockaddr *)&other, sizeof other) != 2 ||
	    sys_sendto((int)s, "ok", 2, 0, (struct sockaddr *)&ruled, sizeof ruled) != 2)
		return 16;
	sys_read(go, &c, 1);
	return 0;
}

static long udp_at(unsigned port)
{
	long s = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in at = sin(HERE, port);
	if (s < 0 || sys_bind((int)s, (struct sockaddr *)&at, sizeof at))
		return -1;
	return s;
}

UTEST(only_a_rule_matching_the_reply_s_ports_gives_a_way_back)
{
	sys_mkdirat(AT_FDCWD, "/dbg", 0755);
	long mounted = sys_mount("none", "/dbg", "debugfs", 0, 0);
	long pair = sys_openat(AT_FDCWD, "/dbg/netsim/pair", O_WRONLY, 0);
	if (pair < 0) {
		if (!mounted)
			syscall2(__NR_umount, (long)"/dbg", 0);
		return;
	}
	UT_ASSERT(utest_mount_proc());
	int ready[2], go[2];
	UT_ASSERT(sys_pipe2(ready, 0) == 0 && sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	if (!pid)
		sys_exit(peer(ready[1], go[0]));
	char c;
	UT_ASSERT(sys_read(ready[0], &c, 1) == 1);
	char num[16];
	int n = user_snprintf(num, sizeof num, "%ld", pid);
	const long written = sys_write((int)pair, num, (unsigned)n);
	sys_close((int)pair);
	if (!mounted)
		syscall2(__NR_umount, (long)"/dbg", 0);
	UT_ASSERT(written == n);

	long dev = dev_address("netsim0", HERE);
	UT_ASSERT(dev > 0);
	UT_ASSERT(write_file("/proc/sys/net/ipv4/conf/all/rp_filter", "1") == 0);
	/* No way back in the main table; table 100 has one. */
	UT_EXPECT_EQ(route(RTM_NEWROUTE, PEER, 32, RTN_UNREACHABLE, RT_TABLE_MAIN, 0), 0);
	UT_EXPECT_EQ(route(RTM_NEWROUTE, IP4(10, 9, 0, 0), 24, RTN_UNICAST, TABLE, (int)dev), 0);
	UT_EXPECT_EQ(rule(RTM_NEWRULE), 0);
	long ruled = udp_at(RULED_PORT), other = udp_at(OTHER_PORT);
	UT_ASSERT(ruled >= 0 && other >= 0);
	struct {
		long sec, usec;
	} tmo = {5, 0};
	sys_setsockopt((int)ruled, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof tmo);

	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strcpy(ifr.ifr_name, "netsim0");
	UT_ASSERT(sys_ioctl((int)ruled, SIOCGIFHWADDR, (unsigned long)&ifr) == 0);
	UT_ASSERT(sys_write(go[1], ifr.ifr_hwaddr.sa_data, 6) == 6);
	char buf[8];
	UT_EXPECT_EQ(sys_recvfrom((int)ruled, buf, sizeof buf, 0, 0, 0), 2);
	UT_EXPECT_EQ(sys_recvfrom((int)other, buf, sizeof buf, MSG_DONTWAIT, 0, 0), -EAGAIN);
	UT_ASSERT(sys_write(go[1], &c, 1) == 1);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);

	UT_EXPECT_EQ(rule(RTM_DELRULE), 0);
	UT_EXPECT_EQ(route(RTM_DELROUTE, IP4(10, 9, 0, 0), 24, RTN_UNICAST, TABLE, (int)dev), 0);
	UT_EXPECT_EQ(route(RTM_DELROUTE, PEER, 32, RTN_UNREACHABLE, RT_TABLE_MAIN, 0), 0);
	UT_EXPECT_EQ(write_file("/proc/sys/net/ipv4/conf/all/rp_filter", "0"), 0);
	sys_close((int)ruled);
	sys_close((int)other);
	user_printf("rp_filter: checked over the cable\n");
}
