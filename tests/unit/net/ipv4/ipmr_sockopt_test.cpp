// The multicast-routing options of a raw IGMP socket: the exact size each
// option's value must have, an unreadable value, the options only read or
// unknown, the flags read back, and the right a socket other than the
// daemon's needs (as an unprivileged user and as root of a user namespace
// that does not own the socket's network namespace).
#include "ipv4_fixture.h"
#include "../cred_fixture.h"
#include "../socket_fixture.h"

#include <ovrin/mroute.h>
#include <uapi/ovrin/in.h>

using namespace ipv4test;

namespace {

struct igmp_sock {
	struct socket *sock = nullptr;
	int err;
	explicit igmp_sock(struct net *net) { err = sock_create_kern(net, AF_INET, SOCK_RAW, IPPROTO_IGMP, &sock); }
	~igmp_sock()
	{
		if (sock)
			sock_release(sock);
	}
	igmp_sock(const igmp_sock &) = delete;
	int set(int opt, const void *v, unsigned int len)
	{
		return sock->ops->setsockopt(sock, SOL_IP, opt, KERNEL_SOCKPTR(const_cast<void *>(v)), len);
	}
	int seti(int opt, int v) { return set(opt, &v, sizeof v); }
	// The option's integer (-1000 - error on failure).
	int geti(int opt, int len = sizeof(int))
	{
		int val = 0;
		int err = sock->ops->getsockopt(sock, SOL_IP, opt, ovtest_user(&val).cast<char>(), ovtest_user(&len));
		return err ? -1000 + err : val;
	}
};

} // namespace

OVTEST(ipmr_sockopt, each_value_has_its_exact_size)
{
	socktest::session s;
	net_fixture f;
	igmp_sock d(f.net());
	ASSERT_EQ(d.err, 0);
	ASSERT_EQ(d.seti(MRT_INIT, 1), 0);
	const struct {
		const char *name;
		int opt;
		unsigned int size;
	} cases[] = {
		{"init", MRT_INIT, sizeof(int)},
		{"assert", MRT_ASSERT, sizeof(int)},
		{"PIM", MRT_PIM, sizeof(int)},
		{"flush", MRT_FLUSH, sizeof(int)},
		{"add vif", MRT_ADD_VIF, sizeof(struct vifctl)},
		{"delete vif", MRT_DEL_VIF, sizeof(struct vifctl)},
		{"add entry", MRT_ADD_MFC, sizeof(struct mfcctl)},
		{"delete entry", MRT_DEL_MFC, sizeof(struct mfcctl)},
		{"add proxy entry", MRT_ADD_MFC_PROXY, sizeof(struct mfcctl)},
		{"delete proxy entry", MRT_DEL_MFC_PROXY, sizeof(struct mfcctl)},
		{"table", MRT_TABLE, sizeof(u32)},
	};
	alignas(8) u8 buf[sizeof(struct mfcctl) + 8] = {};
	for (const auto &c : cases) {
		t->context = c.name;
		EXPECT_EQ(d.set(c.opt, buf, c.size - 1), -EINVAL);
		EXPECT_EQ(d.set(c.opt, buf, c.size + 1), -EINVAL);
		socktest::user_limit limit;
		EXPECT_EQ(d.sock->ops->setsockopt(d.sock, SOL_IP, c.opt, USER_SOCKPTR(socktest::user_limit::bad()),
						  c.size),
			  -EFAULT);
	}
	t->context = nullptr;
	// Only read.
	EXPECT_EQ(d.seti(MRT_VERSION, 1), -ENOPROTOOPT);
	EXPECT_EQ(d.geti(MRT_VERSION), 0x0305);
	EXPECT_EQ(d.geti(MRT_INIT), -1000 - ENOPROTOOPT);
	// The flags read back; a short read gets what fits.
	EXPECT_EQ(d.seti(MRT_ASSERT, 7), 0);
	EXPECT_EQ(d.geti(MRT_ASSERT), 1);
	EXPECT_EQ(d.seti(MRT_PIM, 1), 0);
	EXPECT_EQ(d.geti(MRT_PIM, 1), 1);
	EXPECT_EQ(d.geti(MRT_PIM, -1), -1000 - EINVAL);
	// The daemon is one per table.
	igmp_sock other(f.net());
	EXPECT_EQ(other.seti(MRT_INIT, 1), -EADDRINUSE);
	// Options of another socket type are not these.
	struct socket *udp = nullptr;
	ASSERT_EQ(sock_create_kern(f.net(), AF_INET, SOCK_DGRAM, IPPROTO_UDP, &udp), 0);
	int one = 1;
	EXPECT_EQ(udp->ops->setsockopt(udp, SOL_IP, MRT_INIT, KERNEL_SOCKPTR(&one), sizeof one), -EOPNOTSUPP);
	sock_release(udp);
}

OVTEST(ipmr_sockopt, another_socket_needs_the_administrators_right)
{
	socktest::session s;
	net_fixture f;
	igmp_sock d(f.net());
	ASSERT_EQ(d.err, 0);
	ASSERT_EQ(d.seti(MRT_INIT, 1), 0);
	auto refused = [&](const char *who) {
		t->context = who;
		igmp_sock other(f.net());
		ASSERT_EQ(other.err, 0);
		EXPECT_EQ(other.seti(MRT_ASSERT, 1), -EACCES);
		EXPECT_EQ(other.seti(MRT_FLUSH, MRT_FLUSH_MFC), -EACCES);
		EXPECT_EQ(other.seti(MRT_DONE, 0), -EACCES);
		// The right is asked before the value's size.
		EXPECT_EQ(other.set(MRT_PIM, "", 1), -EACCES);
		// The daemon itself needs none.
		EXPECT_EQ(d.seti(MRT_ASSERT, 0), 0);
	};
	{
		credtest::nobody n;
		refused("unprivileged");
	}
	{
		credtest::root_of_child_userns child;
		refused("root of a child user namespace");
	}
	igmp_sock admin(f.net());
	EXPECT_EQ(admin.seti(MRT_ASSERT, 1), 0);
	EXPECT_EQ(d.geti(MRT_ASSERT), 1);
}
