// Options of level SOL_NETLINK: the flag options set from an integer's
// truth and read back as 0 or 1, their short, unreadable and unknown
// values, a read too short for an integer, the option only written, and
// the one that needs a right (as an unprivileged user and as root of a
// user namespace that does not own the socket's network namespace).
#include "netlink_fixture.h"
#include "cred_fixture.h"

#include <net/netlink/af_netlink.h>
#include <ovrin/net_namespace.h>

using namespace nltest;

namespace {

long setopt_len(const nl_sock &s, int opt, int val, unsigned int len)
{
	return sys_setsockopt(int(s.fd), SOL_NETLINK, opt, ovtest_user(&val).cast<char>(), len);
}

// The option's integer (-1000 - error on failure) and the length written.
int getopt(const nl_sock &s, int opt, int len = sizeof(int), int *out_len = nullptr)
{
	int val = -1;
	long err = sys_getsockopt(int(s.fd), SOL_NETLINK, opt, ovtest_user(&val).cast<char>(), ovtest_user(&len));
	if (out_len)
		*out_len = len;
	return err ? int(-1000 + err) : val;
}

} // namespace

OVTEST(netlink_sockopt, flag_options_are_set_from_an_integer_and_read_back)
{
	socktest::session s;
	const struct {
		const char *name;
		int opt;
		u32 flag;
		bool readable;
	} cases[] = {
		{"packet information", NETLINK_PKTINFO, NETLINK_F_RECV_PKTINFO, true},
		{"broadcast errors", NETLINK_BROADCAST_ERROR, NETLINK_F_BROADCAST_SEND_ERROR, true},
		{"no ENOBUFS", NETLINK_NO_ENOBUFS, NETLINK_F_RECV_NO_ENOBUFS, true},
		{"every namespace", NETLINK_LISTEN_ALL_NSID, NETLINK_F_LISTEN_ALL_NSID, false},
		{"capped acknowledgements", NETLINK_CAP_ACK, NETLINK_F_CAP_ACK, true},
		{"extended acknowledgements", NETLINK_EXT_ACK, NETLINK_F_EXT_ACK, true},
		{"strict checks", NETLINK_GET_STRICT_CHK, NETLINK_F_STRICT_CHK, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		nl_sock n(NETLINK_ROUTE);
		ASSERT_TRUE(n.ok());
		u32 *flags = &nlk_sk(n.sk())->flags;
		// Any non-zero integer sets the flag.
		EXPECT_EQ(n.setopt(SOL_NETLINK, c.opt, 9), 0);
		EXPECT_TRUE((*flags & c.flag) != 0);
		if (c.readable) {
			int len = 0;
			EXPECT_EQ(getopt(n, c.opt, 8, &len), 1);
			EXPECT_EQ(len, int(sizeof(int)));
			// A read shorter than an integer is refused.
			EXPECT_EQ(getopt(n, c.opt, 3), -1000 - EINVAL);
		} else {
			EXPECT_EQ(getopt(n, c.opt), -1000 - ENOPROTOOPT);
		}
		// Short or unreadable values leave the flag as it was.
		EXPECT_EQ(setopt_len(n, c.opt, 0, 3), -EINVAL);
		{
			socktest::user_limit limit;
			EXPECT_EQ(sys_setsockopt(int(n.fd), SOL_NETLINK, c.opt, socktest::user_limit::bad<char>(), 4),
				  -EFAULT);
		}
		EXPECT_TRUE((*flags & c.flag) != 0);
		EXPECT_EQ(n.setopt(SOL_NETLINK, c.opt, 0), 0);
		EXPECT_EQ(*flags & c.flag, 0u);
		if (c.readable)
			EXPECT_EQ(getopt(n, c.opt), 0);
	}
	nl_sock n(NETLINK_ROUTE);
	// Unknown options and other levels.
	EXPECT_EQ(n.setopt(SOL_NETLINK, 4242, 1), -ENOPROTOOPT);
	EXPECT_EQ(getopt(n, 4242), -1000 - ENOPROTOOPT);
	EXPECT_EQ(n.setopt(SOL_NETLINK + 1, NETLINK_PKTINFO, 1), -ENOPROTOOPT);
	// A negative length, or one that cannot be read.
	EXPECT_EQ(getopt(n, NETLINK_PKTINFO, -1), -1000 - EINVAL);
	{
		socktest::user_limit limit;
		int val = 0;
		EXPECT_EQ(sys_getsockopt(int(n.fd), SOL_NETLINK, NETLINK_PKTINFO, ovtest_user(&val).cast<char>(),
					 socktest::user_limit::bad<int>()),
			  -EFAULT);
	}
	// The memberships' word is clamped to the caller's length; the length
	// written is the word's.
	ASSERT_EQ(n.setopt(SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, RTNLGRP_LINK), 0);
	int len = 0;
	EXPECT_EQ(getopt(n, NETLINK_LIST_MEMBERSHIPS, 8, &len), int(1u << (RTNLGRP_LINK - 1)));
	EXPECT_EQ(len, 4);
}

OVTEST(netlink_sockopt, every_namespace_needs_the_broadcast_right)
{
	socktest::session s;
	auto refused = [&](const char *who) {
		t->context = who;
		nl_sock n(NETLINK_ROUTE);
		ASSERT_TRUE(n.ok());
		EXPECT_EQ(n.setopt(SOL_NETLINK, NETLINK_LISTEN_ALL_NSID, 1), -EPERM);
		// Even turning it off, and before the value's length.
		EXPECT_EQ(n.setopt(SOL_NETLINK, NETLINK_LISTEN_ALL_NSID, 0), -EPERM);
		EXPECT_EQ(setopt_len(n, NETLINK_LISTEN_ALL_NSID, 1, 2), -EPERM);
		EXPECT_EQ(nlk_sk(n.sk())->flags & NETLINK_F_LISTEN_ALL_NSID, 0u);
	};
	{
		credtest::nobody n;
		refused("unprivileged");
	}
	{
		credtest::root_of_child_userns child;
		refused("root of a child user namespace");
	}
	nl_sock n(NETLINK_ROUTE);
	EXPECT_EQ(n.setopt(SOL_NETLINK, NETLINK_LISTEN_ALL_NSID, 1), 0);
	EXPECT_TRUE((nlk_sk(n.sk())->flags & NETLINK_F_LISTEN_ALL_NSID) != 0);
}
