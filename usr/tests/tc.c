/* Queueing disciplines from a program, as "tc qdisc" asks for them on
 * "lo": a pfifo of 10 packets at the root, its counters in a dump after
 * traffic, replaced by a bfifo, deleted back to the default; and that only
 * the network namespace's administrator may change them (nobody and root
 * of a new user namespace are refused, and may still look; root of a new
 * user namespace changes those of a network namespace it made). */
#include <ovrin/errno.h>
#include <ovrin/in.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define LO 1

struct tc_request {
	struct nlmsghdr h;
	struct tcmsg t;
	char attrs[64];
};

static void put_attr(struct tc_request *r, unsigned short type, const void *data, unsigned int len)
{
	struct rtattr *a = (struct rtattr *)((char *)r + NLMSG_ALIGN(r->h.nlmsg_len));
	a->rta_type = type;
	a->rta_len = (unsigned short)RTA_LENGTH(len);
	memcpy(RTA_DATA(a), data, len);
	r->h.nlmsg_len = NLMSG_ALIGN(r->h.nlmsg_len) + RTA_ALIGN(a->rta_len);
}

/* Sends the request for a qdisc below parent: the error of its
 * acknowledgement (or 1 without). */
static long tc_at(int type, int flags, unsigned int parent, unsigned int handle, const char *kind, long limit)
{
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (fd < 0)
		return fd;
	struct tc_request r;
	memset(&r, 0, sizeof r);
	r.h.nlmsg_len = NLMSG_LENGTH(sizeof r.t);
	r.h.nlmsg_type = (unsigned short)type;
	r.h.nlmsg_flags = (unsigned short)(NLM_F_REQUEST | NLM_F_ACK | flags);
	r.t.tcm_ifindex = LO;
	r.t.tcm_parent = parent;
	r.t.tcm_handle = handle;
	if (kind)
		put_attr(&r, TCA_KIND, kind, (unsigned int)strlen(kind) + 1);
	if (limit >= 0) {
		struct tc_fifo_qopt o = {(unsigned int)limit};
		put_attr(&r, TCA_OPTIONS, &o, sizeof o);
	}
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof kernel);
	kernel.nl_family = AF_NETLINK;
	long err = sys_sendto((int)fd, &r, r.h.nlmsg_len, 0, (struct sockaddr *)&kernel, sizeof kernel);
	if (err >= 0) {
		char buf[1024];
		long got = sys_recvfrom((int)fd, buf, sizeof buf, 0, 0, 0);
		struct nlmsghdr *h = (struct nlmsghdr *)buf;
		err = 1;
		if (got >= (long)NLMSG_LENGTH(sizeof(struct nlmsgerr)) && h->nlmsg_type == NLMSG_ERROR)
			err = ((struct nlmsgerr *)NLMSG_DATA(h))->error;
	}
	sys_close((int)fd);
	return err;
}

/* The same at the root. */
static long tc(int type, int flags, unsigned int handle, const char *kind, long limit)
{
	return tc_at(type, flags, TC_H_ROOT, handle, kind, limit);
}

/* What a dump says of lo's root qdisc. */
struct seen {
	char kind[16];
	unsigned int handle;
	unsigned int limit;
	unsigned int packets;
	int has_stats;
};

static int show_root(struct seen *s)
{
	memset(s, 0, sizeof *s);
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (fd < 0)
		return 0;
	struct tc_request r;
	memset(&r, 0, sizeof r);
	r.h.nlmsg_len = NLMSG_LENGTH(sizeof r.t);
	r.h.nlmsg_type = RTM_GETQDISC;
	r.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof kernel);
	kernel.nl_family = AF_NETLINK;
	sys_sendto((int)fd, &r, r.h.nlmsg_len, 0, (struct sockaddr *)&kernel, sizeof kernel);
	static char buf[8192];
	int found = 0, done = 0;
	while (!done) {
		long got = sys_recvfrom((int)fd, buf, sizeof buf, 0, 0, 0);
		if (got <= 0)
			break;
		unsigned int left = (unsigned int)got;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
			if (h->nlmsg_type != RTM_NEWQDISC) {
				done = 1;
				break;
			}
			struct tcmsg *t = NLMSG_DATA(h);
			if (t->tcm_ifindex != LO || t->tcm_parent != TC_H_ROOT)
				continue;
			found = 1;
			s->handle = t->tcm_handle;
			int len = (int)h->nlmsg_len - (int)NLMSG_LENGTH(sizeof *t);
			for (struct rtattr *a = (struct rtattr *)((char *)t + NLMSG_ALIGN(sizeof *t)); RTA_OK(a, len);
			     a = RTA_NEXT(a, len)) {
				if (a->rta_type == TCA_KIND)
					memcpy(s->kind, RTA_DATA(a), RTA_PAYLOAD(a) < 16 ? RTA_PAYLOAD(a) : 15);
				else if (a->rta_type == TCA_OPTIONS && RTA_PAYLOAD(a) >= 4)
					memcpy(&s->limit, RTA_DATA(a), 4);
				else if (a->rta_type == TCA_STATS && RTA_PAYLOAD(a) >= (int)sizeof(struct tc_stats)) {
					struct tc_stats st;
					memcpy(&st, RTA_DATA(a), sizeof st);
					s->packets = st.packets;
					s->has_stats = 1;
				}
			}
		}
	}
	sys_close((int)fd);
	return found;
}

/* n datagrams over lo to a socket of this program (so that no ICMP
 * error comes back as more traffic). */
static void send_udp(int n)
{
	long rx = sys_socket(AF_INET, SOCK_DGRAM, 0);
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in to;
	memset(&to, 0, sizeof to);
	to.sin_family = AF_INET;
	to.sin_port = (unsigned short)(0xE115);
	to.sin_addr.s_addr = __builtin_bswap32(0x7f000001);
	sys_bind((int)rx, (struct sockaddr *)&to, sizeof to);
	for (int i = 0; i < n; i++)
		sys_sendto((int)fd, "tc", 2, 0, (struct sockaddr *)&to, sizeof to);
	sys_close((int)fd);
	sys_close((int)rx);
}

UTEST(add_show_replace_and_delete_on_lo)
{
	UT_ASSERT(loopback_up());
	struct seen s;
	UT_ASSERT(show_root(&s));
	UT_EXPECT_STREQ(s.kind, "noqueue");
	UT_EXPECT_EQ(s.handle, 0);

	UT_EXPECT_EQ(tc(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL, 0, "pfifo", 10), 0);
	send_udp(3);
	UT_ASSERT(show_root(&s));
	UT_EXPECT_STREQ(s.kind, "pfifo");
	UT_EXPECT_EQ(s.limit, 10);
	UT_EXPECT_EQ(s.handle & 0xFFFF, 0);
	UT_EXPECT(s.handle >= 0x80010000u);
	UT_EXPECT(s.has_stats);
	UT_EXPECT_EQ(s.packets, 3);

	UT_EXPECT_EQ(tc(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, 0, "bfifo", 30000), 0);
	UT_ASSERT(show_root(&s));
	UT_EXPECT_STREQ(s.kind, "bfifo");
	UT_EXPECT_EQ(s.limit, 30000);
	UT_EXPECT_EQ(s.packets, 0);

	UT_EXPECT_EQ(tc(RTM_DELQDISC, 0, 0, 0, -1), 0);
	UT_ASSERT(show_root(&s));
	UT_EXPECT_STREQ(s.kind, "noqueue");
	UT_EXPECT_EQ(tc(RTM_DELQDISC, 0, 0, 0, -1), -ENOENT);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(tc(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, 0, "pfifo", 10), -EPERM);
	UT_EXPECT_EQ(tc(RTM_NEWQDISC, 0, 0x10000, 0, 5), -EPERM);
	UT_EXPECT_EQ(tc(RTM_DELQDISC, 0, 0x10000, 0, -1), -EPERM);
	struct seen s;
	UT_ASSERT(show_root(&s));
	UT_EXPECT_STREQ(s.kind, "pfifo");
	UT_EXPECT_EQ(s.handle, 0x10000);
	UT_EXPECT_EQ(s.limit, 7);
}

UTEST(only_the_administrator_changes_qdiscs)
{
	UT_EXPECT_EQ(tc(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, 0x10000, "pfifo", 7), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_EXPECT_EQ(tc(RTM_DELQDISC, 0, 0x10000, 0, -1), 0);
}

/* A classless root has no class to take a child: the child is refused
 * before it is changed to suit its parent, and goes unchanged; the root
 * keeps its settings and its traffic. */
UTEST(a_child_below_a_classless_root_is_refused)
{
	UT_ASSERT(loopback_up());
	UT_ASSERT(tc(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, 0x10000, "pfifo", 7) == 0);
	static const struct {
		const char *kind;
		long limit;
	} kinds[] = {
		{"pfifo_fast", -1},
		{"pfifo", 5},
	};
	for (unsigned int i = 0; i < sizeof kinds / sizeof kinds[0]; i++)
		UT_EXPECT_EQ(
			tc_at(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL, 0x10001, 0x20000, kinds[i].kind, kinds[i].limit),
			-EOPNOTSUPP);
	send_udp(2);
	struct seen s;
	UT_ASSERT(show_root(&s));
	UT_EXPECT_STREQ(s.kind, "pfifo");
	UT_EXPECT_EQ(s.handle, 0x10000);
	UT_EXPECT_EQ(s.limit, 7);
	UT_EXPECT_EQ(s.packets, 2);
	UT_EXPECT_EQ(tc(RTM_DELQDISC, 0, 0x10000, 0, -1), 0);
}

/* Root of a new user namespace administers the network namespace it
 * makes: the qdiscs of its "lo" are its own to change, and a filter or a
 * class asked of the classless root is refused for what it asks, not for
 * the right. */
static void in_its_own_network_namespace(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_ASSERT(loopback_up());
	UT_EXPECT_EQ(tc(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL, 0x10000, "pfifo", 4), 0);
	struct seen s;
	UT_ASSERT(show_root(&s));
	UT_EXPECT_STREQ(s.kind, "pfifo");
	UT_EXPECT_EQ(s.limit, 4);
	UT_EXPECT_EQ(tc_at(RTM_NEWTFILTER, NLM_F_CREATE, 0x10000, 0, "basic", -1), -EINVAL);
	UT_EXPECT_EQ(tc_at(RTM_NEWTCLASS, NLM_F_CREATE, 0x10000, 0x10001, "pfifo", -1), -EINVAL);
	UT_EXPECT_EQ(tc(RTM_DELQDISC, 0, 0x10000, 0, -1), 0);
}

UTEST(root_of_a_user_namespace_changes_the_qdiscs_of_its_network_namespace)
{
	utest_unprivileged(UTEST_USERNS_ROOT, in_its_own_network_namespace, 0);
}
