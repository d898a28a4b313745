/* Alternative-name lists (RTM_NEWLINKPROP, RTM_DELLINKPROP) of every
 * length, sent by root of a user namespace on the loopback device of its
 * own network namespace: a list of as many names as a device may have
 * acts; a longer one is refused for its length alone, whatever its
 * names, and leaves the device's names as they were, however long it is
 * (up to the most one attribute nest holds). */
#include <ovrin/sched.h>
#include <user/test.h>

#include "rtnl_fixture.h"

/* The most alternative names a device has. */
#define MOST 16
/* Names of three bytes: as many as an attribute nest holds. */
#define NEST_NAMES 8190

static char msg[65536] __attribute__((aligned(4)));

/* Name i: "z" and two printable bytes of the 92 a name may hold. */
static void name_of(int i, char s[4])
{
	char set[96];
	int n = 0;
	for (int c = 0x21; c < 0x7f; c++)
		if (c != '/' && c != ':')
			set[n++] = (char)c;
	s[0] = 'z';
	s[1] = set[i % n];
	s[2] = set[i / n];
	s[3] = 0;
}

/* A property message of type for lo with n names, the last of them a
 * repeat of the first when repeat: its answer. */
static long send_list(long nl, __u16 type, int n, int repeat)
{
	memset(msg, 0, sizeof msg);
	struct nlmsghdr *h = (struct nlmsghdr *)msg;
	h->nlmsg_type = type;
	h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
	struct ifinfomsg *ifm = NLMSG_DATA(h);
	ifm->ifi_index = 1;
	unsigned int at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof *ifm);
	struct nlattr *list = (struct nlattr *)(msg + at);
	list->nla_type = IFLA_PROP_LIST;
	unsigned int start = at;
	at += NLA_HDRLEN;
	for (int i = 0; i < n; i++) {
		struct nlattr *a = (struct nlattr *)(msg + at);
		a->nla_type = IFLA_ALT_IFNAME;
		a->nla_len = NLA_HDRLEN + 4;
		name_of(repeat && i == n - 1 ? 0 : i, (char *)(a + 1));
		at += NLA_ALIGN(a->nla_len);
	}
	list->nla_len = (__u16)(at - start);
	h->nlmsg_len = at;
	struct sockaddr_nl k;
	memset(&k, 0, sizeof k);
	k.nl_family = AF_NETLINK;
	long sent = sys_sendto((int)nl, msg, at, 0, (struct sockaddr *)&k, sizeof k);
	if (sent < 0)
		return sent;
	static char ans[4096] __attribute__((aligned(4)));
	long got = sys_recvfrom((int)nl, ans, sizeof ans, 0, 0, 0);
	if (got < (long)NLMSG_HDRLEN)
		return got < 0 ? got : -EPROTO;
	const struct nlmsghdr *r = (const struct nlmsghdr *)ans;
	return r->nlmsg_type == NLMSG_ERROR ? ((const struct nlmsgerr *)NLMSG_DATA(r))->error : -EPROTO;
}

/* Whether lo answers to name i. */
static int has_name(long nl, int i)
{
	static struct rtnl_ans got;
	char s[4];
	name_of(i, s);
	return link_get((int)nl, s, -1, &got) == 1;
}

static void lists(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	long nl = rtnl_socket();
	UT_ASSERT(nl >= 0);
	int buf = 1 << 20;
	sys_setsockopt((int)nl, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
	const struct {
		const char *what;
		__u16 type;
		int n, repeat;
		long want;
	} cases[] = {
		{"one name too many", RTM_NEWLINKPROP, MOST + 1, 0, -ENOSPC},
		{"one too many, a name twice", RTM_NEWLINKPROP, MOST + 1, 1, -ENOSPC},
		{"a nest full of names", RTM_NEWLINKPROP, NEST_NAMES, 0, -ENOSPC},
		{"a nest full, a name twice", RTM_NEWLINKPROP, NEST_NAMES, 1, -ENOSPC},
		{"more to delete than a device has", RTM_DELLINKPROP, MOST + 1, 0, -ENOENT},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long e = send_list(nl, cases[i].type, cases[i].n, cases[i].repeat);
		if (e != cases[i].want)
			utest_fail(__FILE__, __LINE__, cases[i].what, "answered %ld, want %ld", e, cases[i].want);
		if (has_name(nl, 0))
			utest_fail(__FILE__, __LINE__, cases[i].what, "a name of the refused list stayed");
	}
	/* As many as a device may have: added, found, deleted in one list. */
	UT_EXPECT_EQ(send_list(nl, RTM_NEWLINKPROP, MOST, 0), 0);
	UT_EXPECT(has_name(nl, 0) && has_name(nl, MOST - 1));
	UT_EXPECT_EQ(send_list(nl, RTM_DELLINKPROP, MOST, 0), 0);
	UT_EXPECT(!has_name(nl, 0) && !has_name(nl, MOST - 1));
	sys_close((int)nl);
}

UTEST(property_lists_are_bounded_by_what_a_device_holds)
{
	utest_unprivileged(UTEST_USERNS_ROOT, lists, 0);
}
