/* Netlink rights as a program meets them: who may join a family's
 * multicast groups (anyone for routing and uevents, except the routing
 * family's multicast-routing group; only an administrator of the network
 * namespace for the FIB lookup family), and that sending to another
 * socket or to a group needs the administrator in every family here.  A
 * refused join leaves the socket in no group.  And the route dump any
 * user may ask for with no family in particular (as GLib's network
 * monitor does): every family's routes in turn. */
#include <ovrin/errno.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>
#include "loopback_fixture.h"
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static struct sockaddr_nl nl_addr(unsigned int pid, unsigned int groups)
{
	struct sockaddr_nl a;
	memset(&a, 0, sizeof a);
	a.nl_family = AF_NETLINK;
	a.nl_pid = pid;
	a.nl_groups = groups;
	return a;
}

/* The groups the socket is in. */
static long memberships(int fd)
{
	unsigned int groups = 0xdead;
	int len = sizeof groups;
	long r = sys_getsockopt(fd, SOL_NETLINK, NETLINK_LIST_MEMBERSHIPS, &groups, &len);
	return r ? r : (long)groups;
}

#define MROUTE (1u << (RTNLGRP_IPV4_MROUTE - 1))

/* What joining the row's groups gives an unprivileged caller, and root. */
static const struct row {
	const char *name;
	int protocol;
	unsigned int groups; /* joined by bind; the first by the option */
	long join;
	long join_root;
} rows[] = {
	{"route, the link group", NETLINK_ROUTE, RTMGRP_LINK, 0, 0},
	{"route, the multicast-routing group", NETLINK_ROUTE, MROUTE, -EPERM, 0},
	{"route, link and multicast routing", NETLINK_ROUTE, RTMGRP_LINK | MROUTE, -EPERM, 0},
	{"uevents", NETLINK_KOBJECT_UEVENT, 1, 0, 0},
	{"fib lookup", NETLINK_FIB_LOOKUP, 1, -EPERM, 0},
};

static void check_row(const struct row *r, int privileged)
{
	long want = privileged ? r->join_root : r->join;
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, r->protocol);
	if (fd < 0) {
		utest_fail(__FILE__, __LINE__, r->name, "socket: %ld", fd);
		return;
	}
	struct sockaddr_nl a = nl_addr(0, r->groups);
	long got = sys_bind((int)fd, (struct sockaddr *)&a, sizeof a);
	if (got != want)
		utest_fail(__FILE__, __LINE__, r->name, "bind to groups %#x: %ld", r->groups, got);
	/* Refused, it joined none of them. */
	long in = memberships((int)fd);
	if (in != (want ? 0 : (long)r->groups))
		utest_fail(__FILE__, __LINE__, r->name, "in groups %#lx after the bind", in);
	sys_close((int)fd);

	/* The row's highest group through the option: the same answer. */
	fd = sys_socket(AF_NETLINK, SOCK_RAW, r->protocol);
	int last = 32 - __builtin_clz(r->groups);
	got = sys_setsockopt((int)fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &last, sizeof last);
	if (got != want)
		utest_fail(__FILE__, __LINE__, r->name, "adding group %d: %ld", last, got);
	in = memberships((int)fd);
	if (in != (want ? 0 : 1L << (last - 1)))
		utest_fail(__FILE__, __LINE__, r->name, "in groups %#lx after the option", in);

	/* Sending to the kernel is open; to a group or another socket
	 * not. */
	char msg[16] = {0};
	struct sockaddr_nl to_group = nl_addr(0, 1), to_peer = nl_addr(12345, 0);
	long send_want = privileged ? 0 : -EPERM;
	got = sys_connect((int)fd, (struct sockaddr *)&to_group, sizeof to_group);
	if (got != send_want)
		utest_fail(__FILE__, __LINE__, r->name, "connect to a group: %ld", got);
	got = sys_sendto((int)fd, msg, sizeof msg, 0, (struct sockaddr *)&to_peer, sizeof to_peer);
	if (got != (privileged ? (long)sizeof msg : -EPERM) && !(privileged && got == -ECONNREFUSED))
		utest_fail(__FILE__, __LINE__, r->name, "send to another socket: %ld", got);
	int one = 1;
	got = sys_setsockopt((int)fd, SOL_NETLINK, NETLINK_LISTEN_ALL_NSID, &one, sizeof one);
	if (got != send_want)
		utest_fail(__FILE__, __LINE__, r->name, "listening to every namespace: %ld", got);
	sys_close((int)fd);
}

static void unprivileged_rows(int who, void *arg)
{
	(void)who;
	(void)arg;
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++)
		check_row(&rows[i], 0);
}

UTEST(multicast_groups_and_destinations_by_right)
{
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++)
		check_row(&rows[i], 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, unprivileged_rows, 0);
}

/* A route dump of the family asked, with a request header of hdr bytes
 * (the one-byte rtgenmsg GLib sends, or a whole rtmsg), read to its end:
 * the IPv4 routes it gave, or -errno. */
static long ipv4_routes_dumped(unsigned char family, unsigned int hdr)
{
	long nl = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (nl < 0)
		return nl;
	struct {
		struct nlmsghdr h;
		struct rtmsg rt;
	} req;
	memset(&req, 0, sizeof req);
	req.h.nlmsg_len = NLMSG_LENGTH(hdr);
	req.h.nlmsg_type = RTM_GETROUTE;
	req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	req.h.nlmsg_seq = 7;
	req.rt.rtm_family = family;
	struct sockaddr_nl kernel = nl_addr(0, 0);
	long r = sys_sendto((int)nl, &req, req.h.nlmsg_len, 0, (struct sockaddr *)&kernel, sizeof kernel);
	long routes = 0;
	static char buf[16384];
	while (r >= 0) {
		long n = sys_recvfrom((int)nl, buf, sizeof buf, 0, 0, 0);
		if (n <= 0) {
			r = n < 0 ? n : -EPROTO;
			break;
		}
		unsigned int left = (unsigned int)n;
		const struct nlmsghdr *h = (const struct nlmsghdr *)buf;
		for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
			if (h->nlmsg_type == NLMSG_DONE)
				goto done;
			if (h->nlmsg_type == NLMSG_ERROR) {
				r = ((const struct nlmsgerr *)NLMSG_DATA(h))->error;
				goto done;
			}
			if (h->nlmsg_type == RTM_NEWROUTE &&
			    ((const struct rtmsg *)NLMSG_DATA(h))->rtm_family == AF_INET)
				routes++;
		}
	}
done:
	sys_close((int)nl);
	return r < 0 ? r : routes;
}

static void route_dumps(int who, void *arg)
{
	(void)who;
	long inet = *(const long *)arg;
	static const struct {
		const char *name;
		unsigned char family;
		unsigned int hdr;
	} asks[] = {
		{"AF_INET, rtmsg", AF_INET, sizeof(struct rtmsg)},
		{"AF_UNSPEC, rtmsg", AF_UNSPEC, sizeof(struct rtmsg)},
		{"AF_UNSPEC, rtgenmsg", AF_UNSPEC, sizeof(struct rtgenmsg)},
	};
	for (unsigned i = 0; i < sizeof asks / sizeof asks[0]; i++) {
		long got = ipv4_routes_dumped(asks[i].family, asks[i].hdr);
		if (got != inet)
			utest_fail(__FILE__, __LINE__, asks[i].name, "%ld IPv4 routes, not %ld", got, inet);
	}
}

UTEST(route_dump_of_every_family_by_anyone)
{
	UT_ASSERT(loopback_up());
	/* lo's local and broadcast routes at least. */
	long inet = ipv4_routes_dumped(AF_INET, sizeof(struct rtmsg));
	UT_EXPECT(inet >= 2);
	route_dumps(0, &inet);
	utest_unprivileged(UTEST_UNPRIVILEGED, route_dumps, &inet);
}
