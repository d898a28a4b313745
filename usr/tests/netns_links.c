/* Devices between network namespaces as iproute2 asks for them: a device
 * moved by a namespace file (IFLA_NET_NS_FD) or a process
 * (IFLA_NET_NS_PID) and back, what it had in the old namespace gone, both
 * namespaces told, its counters kept; the refusals (the loopback device,
 * a name or index taken, no such namespace, no right over the target:
 * as nobody and as root of a user namespace); namespace ids
 * (RTM_NEWNSID, RTM_GETNSID and its dump, the group told as ids come and
 * go); and veth pairs across namespaces. */
#include <ovrin/in.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sched.h>
#include <ovrin/sockios.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/test.h>

#include "rtnl_fixture.h"
#include "route_fixture.h"

#define DUMMY_KO "/lib/modules/dummy.ko"
#define VETH_KO "/lib/modules/veth.ko"

static struct rtnl_req req;
static struct rtnl_ans ans, got;

/* A namespace of the case's own, kept by its file's descriptor; the
 * caller stays where it was. */
static long new_netns(void)
{
	long here = sys_openat(AT_FDCWD, "/proc/self/ns/net", O_RDONLY, 0);
	if (here < 0 || sys_unshare(CLONE_NEWNET))
		return -1;
	long fd = sys_openat(AT_FDCWD, "/proc/self/ns/net", O_RDONLY, 0);
	sys_setns((int)here, CLONE_NEWNET);
	sys_close((int)here);
	return fd;
}

/* A routing socket of the namespace fd is a file of (optionally in the
 * groups given). */
static long socket_in(long nsfd, unsigned int groups)
{
	long here = sys_openat(AT_FDCWD, "/proc/self/ns/net", O_RDONLY, 0);
	if (nsfd >= 0 && sys_setns((int)nsfd, CLONE_NEWNET))
		return -1;
	long fd = rtnl_socket();
	if (groups) {
		struct sockaddr_nl a;
		memset(&a, 0, sizeof a);
		a.nl_family = AF_NETLINK;
		a.nl_groups = groups;
		sys_bind((int)fd, (struct sockaddr *)&a, sizeof a);
	}
	sys_setns((int)here, CLONE_NEWNET);
	sys_close((int)here);
	return fd;
}

/* Whether the group socket heard a link message of type about name. */
static int heard(long fd, __u16 type, const char *name)
{
	static char buf[16384];
	int found = 0;
	for (;;) {
		long got = sys_recvfrom((int)fd, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
		if (got <= 0)
			return found;
		unsigned int n = (unsigned int)got;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
			const struct nlattr *a = msg_attr(h, sizeof(struct ifinfomsg), IFLA_IFNAME);
			if (h->nlmsg_type == type && a && !strcmp(attr_data(a), name))
				found = 1;
		}
	}
}

/* A link request about the device with that index (by name when 0) of
 * the sender's namespace (or the one it knows as nsid >= 0). */
static void move_req(int index, const char *name, int nsid)
{
	link_req(&req, RTM_SETLINK, 0, index);
	if (name)
		req_str(&req, IFLA_IFNAME, name);
	if (nsid >= 0)
		req_u32(&req, IFLA_TARGET_NETNSID, (__u32)nsid);
}

static __u64 tx_packets(const struct rtnl_ans *a)
{
	const struct nlattr *s = msg_attr(ans_msg(a, 0), sizeof(struct ifinfomsg), IFLA_STATS64);
	__u64 v = 0;
	if (s)
		memcpy(&v, (const char *)attr_data(s) + 8, 8);
	return v;
}

/* The id the sender's namespace gives the one of the file (asked for
 * with NETNSA_FD): the id, -1 for none, or -errno. */
static long nsid_of(long nl, long nsfd)
{
	struct rtgenmsg g = {AF_UNSPEC};
	req_init(&req, RTM_GETNSID, 0, &g, sizeof g);
	req_u32(&req, NETNSA_FD, (__u32)nsfd);
	long err = rtnl_talk((int)nl, &req, &got);
	if (err)
		return err;
	const struct nlattr *id = msg_attr(ans_msg(&got, 0), sizeof g, NETNSA_NSID);
	return id ? (long)(int)attr_u32(id) : -EPROTO;
}

static long set_nsid(long nl, __u16 peer_attr, __u32 peer, int id)
{
	struct rtgenmsg g = {AF_UNSPEC};
	req_init(&req, RTM_NEWNSID, 0, &g, sizeof g);
	if (peer_attr)
		req_u32(&req, peer_attr, peer);
	req_u32(&req, NETNSA_NSID, (__u32)id);
	return rtnl_talk((int)nl, &req, &ans);
}

static int sysfs_has(const char *name)
{
	char path[64];
	user_snprintf(path, sizeof path, "/sys/class/net/%s", name);
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, 0) == 0;
}

static void sleep_ms(long ms)
{
	struct __kernel_timespec t = {0, ms * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}

UTEST(a_device_moves_to_another_namespace_and_back)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	UT_ASSERT(kind_loaded(DUMMY_KO));
	long other = new_netns();
	UT_ASSERT(other >= 0);
	long nl = rtnl_socket(), hear_here = socket_in(-1, RTMGRP_LINK), hear_there = socket_in(other, RTMGRP_LINK);
	long nl_there = socket_in(other, 0);
	UT_ASSERT(nl >= 0 && hear_here >= 0 && hear_there >= 0 && nl_there >= 0);
	UT_ASSERT(link_add((int)nl, "mv0", "dummy") == 0);
	long index = dev_address("mv0", IP4(10, 31, 0, 1));
	UT_ASSERT(index > 0);
	UT_EXPECT(sysfs_has("mv0"));
	/* Something sent through it, counted. */
	long u = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in to = {AF_INET, 9 << 8, {IP4(10, 31, 0, 9)}, {0}};
	for (int i = 0; i < 3; i++)
		sys_sendto((int)u, "x", 1, 0, (struct sockaddr *)&to, sizeof to);
	UT_ASSERT(link_get((int)nl, "mv0", -1, &got) == index);
	__u64 sent = tx_packets(&got);
	UT_EXPECT(sent >= 3);
	heard(hear_here, RTM_NEWLINK, "mv0");

	/* Out, by the namespace's file. */
	move_req((int)index, 0, -1);
	req_u32(&req, IFLA_NET_NS_FD, (__u32)other);
	UT_ASSERT(rtnl_talk((int)nl, &req, &ans) == 0);
	UT_EXPECT_EQ(link_get((int)nl, "mv0", -1, &got), -ENODEV);
	UT_EXPECT(heard(hear_here, RTM_DELLINK, "mv0"));
	UT_EXPECT(heard(hear_there, RTM_NEWLINK, "mv0"));
	UT_EXPECT(!sysfs_has("mv0"));
	/* Its address and its route stayed behind, and went. */
	struct sockaddr_in local = {AF_INET, 0, {IP4(10, 31, 0, 1)}, {0}};
	long b = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_EXPECT_EQ(sys_bind((int)b, (struct sockaddr *)&local, sizeof local), -EADDRNOTAVAIL);
	UT_EXPECT_EQ(sys_connect((int)b, (struct sockaddr *)&to, sizeof to), -ENETUNREACH);
	sys_close((int)b);
	/* There, closed, with nothing of its old namespace, its counters
	 * kept. */
	long there_index = link_get((int)nl_there, "mv0", -1, &got);
	UT_ASSERT(there_index > 0);
	UT_EXPECT_EQ(tx_packets(&got), sent);
	UT_EXPECT(!(((const struct ifinfomsg *)NLMSG_DATA(ans_msg(&got, 0)))->ifi_flags & IFF_UP));

	/* Back, by a process of this namespace, asked in the other one by its
	 * id, renamed on the way. */
	UT_ASSERT(set_nsid(nl, NETNSA_FD, (__u32)other, -1) == 0);
	long id = nsid_of(nl, other);
	UT_ASSERT(id >= 0);
	UT_EXPECT_EQ(link_get((int)nl, "mv0", (int)id, &got), there_index);
	move_req((int)there_index, "mv1", (int)id);
	req_u32(&req, IFLA_NET_NS_PID, (__u32)sys_getpid());
	UT_ASSERT(rtnl_talk((int)nl, &req, &ans) == 0);
	UT_EXPECT_EQ(link_get((int)nl, "mv1", -1, &got), index);
	UT_EXPECT_EQ(tx_packets(&got), sent);
	UT_EXPECT(sysfs_has("mv1"));
	UT_EXPECT(heard(hear_here, RTM_NEWLINK, "mv1"));
	UT_EXPECT(heard(hear_there, RTM_DELLINK, "mv0"));
	UT_EXPECT_EQ(link_del((int)nl, "mv1"), 0);
	sys_close((int)u);
	sys_close((int)nl);
	sys_close((int)nl_there);
	sys_close((int)hear_here);
	sys_close((int)hear_there);
	sys_close((int)other);
}

/* Moves the device (by its index) to the namespace how and where name,
 * with a new name and a new index when given. */
static long move_to(long nl, const char *name, __u16 how, __u32 where, const char *newname, long new_index)
{
	long index = link_get((int)nl, name, -1, &got);
	if (index < 0)
		return index;
	move_req((int)index, newname, -1);
	req_u32(&req, how, where);
	if (new_index)
		req_u32(&req, IFLA_NEW_IFINDEX, (__u32)new_index);
	return rtnl_talk((int)nl, &req, &ans);
}

static long init_netns = -1;

static void move_refused(int who, void *arg)
{
	(void)arg;
	long nl = rtnl_socket();
	UT_EXPECT_EQ(move_to(nl, "rf0", IFLA_NET_NS_FD, (__u32)init_netns, 0, 0), -EPERM);
	if (who != UTEST_USERNS_ROOT || sys_unshare(CLONE_NEWNET))
		return;
	/* Root of its own namespace, with no right over the initial one. */
	sys_close((int)nl);
	nl = rtnl_socket();
	UT_ASSERT(link_add((int)nl, "ur0", "dummy") == 0);
	UT_EXPECT_EQ(move_to(nl, "ur0", IFLA_NET_NS_FD, (__u32)init_netns, 0, 0), -EPERM);
	UT_EXPECT(ans.text[0]);
	UT_EXPECT_EQ(move_to(nl, "ur0", IFLA_NET_NS_PID, 1, 0, 0), -EPERM);
	/* Into a namespace it owns, it may. */
	long mine = new_netns();
	UT_ASSERT(mine >= 0);
	UT_EXPECT_EQ(move_to(nl, "ur0", IFLA_NET_NS_FD, (__u32)mine, 0, 0), 0);
	UT_EXPECT_EQ(link_get((int)nl, "ur0", -1, &got), -ENODEV);
	sys_close((int)nl);
}

UTEST(moves_that_are_refused_change_nothing)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(kind_loaded(DUMMY_KO));
	long other = new_netns();
	init_netns = sys_openat(AT_FDCWD, "/proc/self/ns/net", O_RDONLY, 0);
	UT_ASSERT(other >= 0 && init_netns >= 0);
	long nl = rtnl_socket(), nl_there = socket_in(other, 0);
	UT_ASSERT(link_add((int)nl, "rf0", "dummy") == 0);
	UT_ASSERT(link_add((int)nl_there, "rf0", "dummy") == 0);
	long index = link_get((int)nl, "rf0", -1, &got);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	const struct {
		const char *what, *name;
		__u16 how;
		__u32 where;
		const char *newname;
		long new_index, want;
		int text;
	} rows[] = {
		{"the loopback device", "lo", IFLA_NET_NS_FD, (__u32)other, 0, 0, -EINVAL, 1},
		{"a name taken there", "rf0", IFLA_NET_NS_FD, (__u32)other, 0, 0, -EEXIST, 1},
		{"an index taken there", "rf0", IFLA_NET_NS_FD, (__u32)other, "rf1", 1, -EBUSY, 1},
		{"a bad name", "rf0", IFLA_NET_NS_FD, (__u32)other, "bad/name", 0, -EINVAL, 1},
		{"no such process", "rf0", IFLA_NET_NS_PID, 99999, 0, 0, -ESRCH, 1},
		{"no namespace file", "rf0", IFLA_NET_NS_FD, (__u32)p[0], 0, 0, -EINVAL, 1},
		{"no descriptor", "rf0", IFLA_NET_NS_FD, 999, 0, 0, -EBADF, 1},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long e = move_to(nl, rows[i].name, rows[i].how, rows[i].where, rows[i].newname, rows[i].new_index);
		if (e != rows[i].want)
			utest_fail(__FILE__, __LINE__, rows[i].what, "answered %ld, want %ld (%s)", e, rows[i].want,
				   ans.text);
		if (rows[i].text && !ans.text[0])
			utest_fail(__FILE__, __LINE__, rows[i].what, "refused without a reason");
		UT_EXPECT_EQ(link_get((int)nl, "rf0", -1, &got), index);
	}
	UT_EXPECT_EQ(link_get((int)nl, "lo", -1, &got), 1);
	/* Renamed on the way, it goes. */
	UT_EXPECT_EQ(move_to(nl, "rf0", IFLA_NET_NS_FD, (__u32)other, "rf1", 0), 0);
	UT_EXPECT(link_get((int)nl_there, "rf1", -1, &got) > 0);
	UT_EXPECT_EQ(move_to(nl_there, "rf1", IFLA_NET_NS_FD, (__u32)init_netns, "rf0", 0), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, move_refused, 0);
	link_del((int)nl, "rf0");
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close((int)nl);
	sys_close((int)nl_there);
	sys_close((int)other);
	sys_close((int)init_netns);
}

/* What the group socket heard: the ids of the messages of type. */
static int heard_id(long fd, __u16 type, int id)
{
	static char buf[4096];
	for (int tries = 0; tries < 40; tries++) {
		long got = sys_recvfrom((int)fd, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
		if (got <= 0) {
			sleep_ms(50);
			continue;
		}
		unsigned int n = (unsigned int)got;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
			const struct nlattr *a = msg_attr(h, sizeof(struct rtgenmsg), NETNSA_NSID);
			if (h->nlmsg_type == type && a && (int)attr_u32(a) == id)
				return 1;
		}
	}
	return 0;
}

static void nsid_refused(int who, void *arg)
{
	(void)who;
	long nl = rtnl_socket();
	UT_EXPECT_EQ(set_nsid(nl, NETNSA_PID, 1, 40), -EPERM);
	/* Asking is anyone's. */
	UT_EXPECT(nsid_of(nl, *(long *)arg) >= -1);
	sys_close((int)nl);
}

UTEST(namespace_ids_are_given_asked_and_listed)
{
	UT_ASSERT(utest_mount_proc());
	long a = new_netns(), b = new_netns();
	UT_ASSERT(a >= 0 && b >= 0);
	long nl = rtnl_socket(), group = socket_in(-1, 0);
	int g = RTNLGRP_NSID;
	UT_ASSERT(sys_setsockopt((int)group, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &g, sizeof g) == 0);
	UT_EXPECT_EQ(nsid_of(nl, a), -1);
	UT_EXPECT_EQ(set_nsid(nl, NETNSA_FD, (__u32)a, 21), 0);
	UT_EXPECT(heard_id(group, RTM_NEWNSID, 21));
	UT_EXPECT_EQ(nsid_of(nl, a), 21);
	const struct {
		const char *what;
		__u16 peer_attr;
		__u32 peer;
		int id;
		long want;
	} rows[] = {
		{"an id for a namespace that has one", NETNSA_FD, (__u32)a, 22, -EEXIST},
		{"an id another has", NETNSA_FD, (__u32)b, 21, -EEXIST},
		{"no peer", 0, 0, 23, -EINVAL},
		{"a bad id", NETNSA_FD, (__u32)b, -5, -EINVAL},
		{"no such process", NETNSA_PID, 99999, 23, -ESRCH},
		{"no namespace file", NETNSA_FD, 0, 23, -EINVAL},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long e = set_nsid(nl, rows[i].peer_attr, rows[i].peer, rows[i].id);
		if (e != rows[i].want || !ans.text[0])
			utest_fail(__FILE__, __LINE__, rows[i].what, "answered %ld, want %ld (%s)", e, rows[i].want,
				   ans.text);
	}
	struct rtgenmsg gm = {AF_UNSPEC};
	req_init(&req, RTM_NEWNSID, 0, &gm, sizeof gm);
	req_u32(&req, NETNSA_FD, (__u32)b);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &req, &ans), -EINVAL);
	/* Any free one, and by the process's own namespace. */
	UT_EXPECT_EQ(set_nsid(nl, NETNSA_FD, (__u32)b, -1), 0);
	long bid = nsid_of(nl, b);
	UT_EXPECT(bid >= 0 && bid != 21);
	UT_EXPECT_EQ(set_nsid(nl, NETNSA_PID, (__u32)sys_getpid(), 30), 0);
	/* Asked by the id itself, and the whole list. */
	req_init(&req, RTM_GETNSID, 0, &gm, sizeof gm);
	req_u32(&req, NETNSA_NSID, 21);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &req, &got), 0);
	UT_EXPECT_EQ(attr_u32(msg_attr(ans_msg(&got, 0), sizeof gm, NETNSA_NSID)), 21);
	req_init(&req, RTM_GETNSID, NLM_F_DUMP, &gm, sizeof gm);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &req, &got), 1);
	int seen = 0;
	for (int i = 0; i < got.n; i++) {
		int id = (int)attr_u32(msg_attr(ans_msg(&got, i), sizeof gm, NETNSA_NSID));
		seen |= (id == 21) | (id == bid) << 1 | (id == 30) << 2;
	}
	UT_EXPECT_EQ(seen, 7);
	/* In another namespace by the id this one gives it: a's own list,
	 * with this namespace's id of each. */
	long in_a = socket_in(a, 0);
	UT_EXPECT_EQ(set_nsid(in_a, NETNSA_FD, (__u32)b, 5), 0);
	sys_close((int)in_a);
	req_init(&req, RTM_GETNSID, NLM_F_DUMP, &gm, sizeof gm);
	req_u32(&req, NETNSA_TARGET_NSID, 21);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &req, &got), 1);
	UT_ASSERT(got.n == 1);
	UT_EXPECT_EQ(attr_u32(msg_attr(ans_msg(&got, 0), sizeof gm, NETNSA_NSID)), 5);
	UT_EXPECT_EQ((long)attr_u32(msg_attr(ans_msg(&got, 0), sizeof gm, NETNSA_CURRENT_NSID)), bid);
	/* Ids are no request's to delete; they go with their namespace. */
	req_init(&req, RTM_DELNSID, 0, &gm, sizeof gm);
	req_u32(&req, NETNSA_NSID, 21);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &req, &ans), -EOPNOTSUPP);
	utest_unprivileged(UTEST_UNPRIVILEGED, nsid_refused, &a);
	sys_close((int)a);
	UT_EXPECT(heard_id(group, RTM_DELNSID, 21));
	req_init(&req, RTM_GETNSID, 0, &gm, sizeof gm);
	req_u32(&req, NETNSA_NSID, 21);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &req, &got), -ENOENT);
	sys_close((int)b);
	sys_close((int)nl);
	sys_close((int)group);
}

/* A veth pair: name here, peer there (the namespace of the file). */
static long veth_add(long nl, const char *name, const char *peer, long nsfd)
{
	link_req(&req, RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0);
	req_str(&req, IFLA_IFNAME, name);
	req_kind(&req, "veth", 1);
	req_begin(&req, 1 /* VETH_INFO_PEER */);
	struct ifinfomsg ifm;
	memset(&ifm, 0, sizeof ifm);
	unsigned int at = NLMSG_ALIGN(req.h.nlmsg_len);
	memcpy(req.buf + at, &ifm, sizeof ifm);
	req.h.nlmsg_len = at + sizeof ifm;
	req_str(&req, IFLA_IFNAME, peer);
	if (nsfd >= 0)
		req_u32(&req, IFLA_NET_NS_FD, (__u32)nsfd);
	req_end(&req);
	req_end(&req);
	req_end(&req);
	return rtnl_talk((int)nl, &req, &ans);
}

static long set_up(long nl, const char *name)
{
	link_req(&req, RTM_SETLINK, 0, 0);
	req_str(&req, IFLA_IFNAME, name);
	((struct ifinfomsg *)NLMSG_DATA(&req.h))->ifi_flags = IFF_UP;
	((struct ifinfomsg *)NLMSG_DATA(&req.h))->ifi_change = IFF_UP;
	return rtnl_talk((int)nl, &req, &ans);
}

static int carrier_of(long nl, const char *name)
{
	if (link_get((int)nl, name, -1, &got) <= 0)
		return -1;
	const struct nlattr *c = msg_attr(ans_msg(&got, 0), sizeof(struct ifinfomsg), IFLA_CARRIER);
	return c ? *(const __u8 *)attr_data(c) : -1;
}

UTEST(a_veth_pair_joins_two_namespaces)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(kind_loaded(VETH_KO));
	long other = new_netns();
	long nl = rtnl_socket(), nl_there = socket_in(other, 0);
	UT_ASSERT(other >= 0 && nl >= 0 && nl_there >= 0);
	UT_ASSERT(veth_add(nl, "ve0", "ve1", other) == 0);
	long i0 = link_get((int)nl, "ve0", -1, &got);
	long i1 = link_get((int)nl_there, "ve1", -1, &got);
	UT_ASSERT(i0 > 0 && i1 > 0);
	UT_EXPECT_EQ(link_get((int)nl, "ve1", -1, &ans), -ENODEV);
	/* Each names the other and the namespace it is in. */
	link_get((int)nl, "ve0", -1, &got);
	const struct nlmsghdr *h = ans_msg(&got, 0);
	UT_EXPECT_EQ((long)attr_u32(msg_attr(h, sizeof(struct ifinfomsg), IFLA_LINK)), i1);
	UT_EXPECT_EQ((long)(int)attr_u32(msg_attr(h, sizeof(struct ifinfomsg), IFLA_LINK_NETNSID)), nsid_of(nl, other));
	/* Carrier only while both are up. */
	UT_EXPECT_EQ(set_up(nl, "ve0"), 0);
	UT_EXPECT_EQ(carrier_of(nl, "ve0"), 0);
	UT_EXPECT_EQ(set_up(nl_there, "ve1"), 0);
	UT_EXPECT_EQ(carrier_of(nl, "ve0"), 1);
	UT_EXPECT_EQ(carrier_of(nl_there, "ve1"), 1);
	/* A datagram across. */
	UT_ASSERT(dev_address("ve0", IP4(10, 32, 0, 1)) > 0);
	long here = sys_openat(AT_FDCWD, "/proc/self/ns/net", O_RDONLY, 0);
	UT_ASSERT(sys_setns((int)other, CLONE_NEWNET) == 0);
	UT_ASSERT(dev_address("ve1", IP4(10, 32, 0, 2)) > 0);
	long r = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in at = {AF_INET, (4242 >> 8 | (4242 & 0xff) << 8), {IP4(10, 32, 0, 2)}, {0}};
	UT_ASSERT(sys_bind((int)r, (struct sockaddr *)&at, sizeof at) == 0);
	sys_setns((int)here, CLONE_NEWNET);
	/* Sent again until it is across: the first may meet the pair's
	 * queues before the carrier event has opened them. */
	long s = sys_socket(AF_INET, SOCK_DGRAM, 0);
	char buf[16] = {0};
	long n = 0;
	for (int i = 0; i < 40 && n <= 0; i++) {
		UT_EXPECT_EQ(sys_sendto((int)s, "across", 6, 0, (struct sockaddr *)&at, sizeof at), 6);
		sleep_ms(50);
		n = sys_recvfrom((int)r, buf, sizeof buf, MSG_DONTWAIT, 0, 0);
	}
	UT_EXPECT_EQ(n, 6);
	UT_EXPECT_STREQ(buf, "across");
	/* Down at one end, both lose their carrier. */
	link_req(&req, RTM_SETLINK, 0, 0);
	req_str(&req, IFLA_IFNAME, "ve1");
	((struct ifinfomsg *)NLMSG_DATA(&req.h))->ifi_change = IFF_UP;
	UT_EXPECT_EQ(rtnl_talk((int)nl_there, &req, &ans), 0);
	UT_EXPECT_EQ(carrier_of(nl, "ve0"), 0);
	/* A peer whose name is taken there leaves no half pair. */
	UT_ASSERT(link_add((int)nl_there, "taken", "veth") == 0);
	UT_EXPECT_EQ(veth_add(nl, "ve2", "taken", other), -EEXIST);
	UT_EXPECT_EQ(link_get((int)nl, "ve2", -1, &got), -ENODEV);
	/* Deleting one end takes the other along. */
	UT_EXPECT_EQ(link_del((int)nl_there, "ve1"), 0);
	UT_EXPECT_EQ(link_get((int)nl, "ve0", -1, &got), -ENODEV);
	/* And so does the end of the peer's namespace. */
	long gone = new_netns();
	UT_ASSERT(veth_add(nl, "ve3", "ve4", gone) == 0);
	sys_close((int)gone);
	long still = 1;
	for (int i = 0; i < 40 && still > 0; i++) {
		still = link_get((int)nl, "ve3", -1, &got);
		if (still > 0)
			sleep_ms(50);
	}
	UT_EXPECT_EQ(still, -ENODEV);
	sys_close((int)r);
	sys_close((int)s);
	sys_close((int)here);
	sys_close((int)nl);
	sys_close((int)nl_there);
	sys_close((int)other);
}
