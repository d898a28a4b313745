// Socket multicast membership through the IP options: the membership and
// source limits, joins on two devices, blocking sources on an any-source
// membership, the last include source leaving the group, whole filters,
// which datagrams a socket takes, closing, and addresses that join their
// own group.
#include "udp_fixture.h"

#include <ovrin/igmp.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/rtnetlink.h>
#include <uapi/ovrin/in.h>

using namespace udptest;

namespace {

struct msock : usock {
	explicit msock(struct net *net) : usock(net) {}
	int set(int name, const void *val, unsigned int len)
	{
		return sock->ops->setsockopt(sock, SOL_IP, name, KERNEL_SOCKPTR(const_cast<void *>(val)), len);
	}
	int get(int name, void *val, int *len)
	{
		return sock->ops->getsockopt(sock, SOL_IP, name, ovtest_user(static_cast<char *>(val)),
					     ovtest_user(len));
	}
	int join(__be32 group, int ifindex, int name = IP_ADD_MEMBERSHIP)
	{
		struct ip_mreqn m = {};
		m.imr_multiaddr.s_addr = group;
		m.imr_ifindex = ifindex;
		return set(name, &m, sizeof m);
	}
	int source(int name, __be32 group, __be32 src)
	{
		struct ip_mreq_source m = {};
		m.imr_multiaddr = group;
		m.imr_interface = addr(10, 0, 0, 1);
		m.imr_sourceaddr = src;
		return set(name, &m, sizeof m);
	}
	// The filter of group on 10.0.0.1's device: the mode and the count,
	// the first source in *first (or -1000 - error).
	int filter(__be32 group, u32 *mode, __be32 *first = nullptr)
	{
		alignas(4) u8 buf[IP_MSFILTER_SIZE(1)] = {};
		auto *msf = reinterpret_cast<struct ip_msfilter *>(buf);
		msf->imsf_multiaddr = group;
		msf->imsf_interface = addr(10, 0, 0, 1);
		msf->imsf_numsrc = 1;
		int len = sizeof buf;
		int err = get(IP_MSFILTER, buf, &len);
		if (err)
			return -1000 + err;
		*mode = msf->imsf_fmode;
		if (first)
			*first = msf->imsf_slist[0];
		return int(msf->imsf_numsrc);
	}
};

bool device_has(struct net_device *dev, __be32 group)
{
	return ip_check_mc_rcu(__in_dev_get_rtnl(dev), group, 0, IPPROTO_UDP);
}

} // namespace

OVTEST(igmp_sock, membership_limits_and_joins_on_two_devices)
{
	net_fixture f;
	msock s(f.net());
	const int sim = f.sim->ifindex;
	for (u8 i = 0; i < 20; i++)
		ASSERT_EQ(s.join(addr(239, 2, 0, i), sim), 0);
	EXPECT_EQ(s.join(addr(239, 2, 0, 20), sim), -ENOBUFS);
	EXPECT_FALSE(device_has(f.sim, addr(239, 2, 0, 20)));
	EXPECT_EQ(s.join(addr(239, 2, 0, 1), sim), -EADDRINUSE);
	EXPECT_EQ(s.join(addr(10, 2, 0, 1), sim), -EINVAL);
	EXPECT_EQ(s.join(addr(239, 2, 0, 1), 999), -ENODEV);

	// The same group on another device is another membership.
	msock u(f.net());
	struct net_device *second = netsim::create(f.net());
	ASSERT_TRUE(second != nullptr);
	ASSERT_EQ(u.join(addr(239, 2, 0, 1), sim), 0);
	EXPECT_EQ(u.join(addr(239, 2, 0, 1), second->ifindex), 0);
	EXPECT_TRUE(device_has(second, addr(239, 2, 0, 1)));
	EXPECT_EQ(u.join(addr(239, 2, 0, 1), second->ifindex, IP_DROP_MEMBERSHIP), 0);
	EXPECT_FALSE(device_has(second, addr(239, 2, 0, 1)));
	EXPECT_EQ(u.join(addr(239, 2, 0, 1), second->ifindex, IP_DROP_MEMBERSHIP), -EADDRNOTAVAIL);
	// Two sockets on one device: the group stays while either holds it.
	EXPECT_EQ(u.join(addr(239, 2, 0, 1), sim, IP_DROP_MEMBERSHIP), 0);
	EXPECT_TRUE(device_has(f.sim, addr(239, 2, 0, 1)));
	destroy_device(second);

	// Closing the socket leaves everything it joined.
	sock_release(s.sock);
	s.sock = nullptr;
	for (u8 i = 0; i < 20; i++)
		EXPECT_FALSE(device_has(f.sim, addr(239, 2, 0, i)));
}

OVTEST(igmp_sock, source_filters_and_their_limit)
{
	net_fixture f;
	msock s(f.net());
	const __be32 g = addr(239, 4, 4, 4);
	ASSERT_EQ(s.join(g, f.sim->ifindex), 0);
	u32 mode = 9;
	EXPECT_EQ(s.filter(g, &mode), 0);
	EXPECT_EQ(mode, u32(MCAST_EXCLUDE));

	// Blocking a source: an exclude filter of one.
	__be32 first = 0;
	ASSERT_EQ(s.source(IP_BLOCK_SOURCE, g, addr(10, 5, 0, 1)), 0);
	EXPECT_EQ(s.filter(g, &mode, &first), 1);
	EXPECT_EQ(mode, u32(MCAST_EXCLUDE));
	EXPECT_EQ(first, addr(10, 5, 0, 1));
	EXPECT_FALSE(ip_check_mc_rcu(__in_dev_get_rtnl(f.sim), g, addr(10, 5, 0, 1), IPPROTO_UDP));
	EXPECT_EQ(s.source(IP_BLOCK_SOURCE, g, addr(10, 5, 0, 1)), -EADDRNOTAVAIL);
	// Include-mode changes on an exclude filter are refused.
	EXPECT_EQ(s.source(IP_DROP_SOURCE_MEMBERSHIP, g, addr(10, 5, 0, 1)), -EINVAL);
	for (u8 i = 2; i <= 10; i++)
		ASSERT_EQ(s.source(IP_BLOCK_SOURCE, g, addr(10, 5, 0, i)), 0);
	EXPECT_EQ(s.source(IP_BLOCK_SOURCE, g, addr(10, 5, 0, 11)), -ENOBUFS);
	EXPECT_EQ(s.filter(g, &mode), 10);
	EXPECT_EQ(s.source(IP_UNBLOCK_SOURCE, g, addr(10, 5, 0, 1)), 0);
	EXPECT_EQ(s.filter(g, &mode, &first), 9);
	EXPECT_EQ(first, addr(10, 5, 0, 2));
	EXPECT_TRUE(ip_check_mc_rcu(__in_dev_get_rtnl(f.sim), g, addr(10, 5, 0, 1), IPPROTO_UDP));
	EXPECT_EQ(s.source(IP_UNBLOCK_SOURCE, g, addr(10, 5, 0, 1)), -EADDRNOTAVAIL);

	// A source-specific join, and dropping its only source leaves.
	const __be32 ssm = addr(232, 4, 4, 4);
	ASSERT_EQ(s.source(IP_ADD_SOURCE_MEMBERSHIP, ssm, addr(10, 6, 0, 1)), 0);
	EXPECT_EQ(s.filter(ssm, &mode), 1);
	EXPECT_EQ(mode, u32(MCAST_INCLUDE));
	EXPECT_TRUE(device_has(f.sim, ssm));
	ASSERT_EQ(s.source(IP_DROP_SOURCE_MEMBERSHIP, ssm, addr(10, 6, 0, 1)), 0);
	EXPECT_EQ(s.filter(ssm, &mode), -1000 - EADDRNOTAVAIL);
	EXPECT_FALSE(device_has(f.sim, ssm));
}

OVTEST(igmp_sock, whole_filters_replace_and_an_empty_include_one_leaves)
{
	net_fixture f;
	msock s(f.net());
	const __be32 g = addr(239, 5, 5, 5);
	alignas(4) u8 buf[IP_MSFILTER_SIZE(2)] = {};
	auto *msf = reinterpret_cast<struct ip_msfilter *>(buf);
	msf->imsf_multiaddr = g;
	msf->imsf_interface = addr(10, 0, 0, 1);
	msf->imsf_fmode = MCAST_INCLUDE;
	// Never joined: the empty include filter is a leave that finds none,
	// a non-empty one no membership.
	EXPECT_EQ(s.set(IP_MSFILTER, buf, IP_MSFILTER_SIZE(0)), -EADDRNOTAVAIL);
	msf->imsf_numsrc = 2;
	msf->imsf_slist[0] = addr(10, 7, 0, 1);
	msf->imsf_slist[1] = addr(10, 7, 0, 2);
	EXPECT_EQ(s.set(IP_MSFILTER, buf, sizeof buf), -EINVAL);
	msf->imsf_fmode = 2;
	EXPECT_EQ(s.set(IP_MSFILTER, buf, sizeof buf), -EINVAL);

	ASSERT_EQ(s.join(g, f.sim->ifindex), 0);
	msf->imsf_fmode = MCAST_INCLUDE;
	ASSERT_EQ(s.set(IP_MSFILTER, buf, sizeof buf), 0);
	u32 mode = 9;
	EXPECT_EQ(s.filter(g, &mode), 2);
	EXPECT_EQ(mode, u32(MCAST_INCLUDE));
	struct in_device *in_dev = __in_dev_get_rtnl(f.sim);
	EXPECT_TRUE(ip_check_mc_rcu(in_dev, g, addr(10, 7, 0, 2), IPPROTO_UDP));
	EXPECT_FALSE(ip_check_mc_rcu(in_dev, g, addr(10, 7, 0, 3), IPPROTO_UDP));

	// Delivery follows the socket's own filter.
	const struct sock *sk = s.sk();
	EXPECT_EQ(ip_mc_sf_allow(sk, g, addr(10, 7, 0, 1), f.sim->ifindex, 0), 1);
	EXPECT_EQ(ip_mc_sf_allow(sk, g, addr(10, 7, 0, 3), f.sim->ifindex, 0), 0);
	EXPECT_EQ(ip_mc_sf_allow(sk, addr(10, 0, 0, 1), addr(10, 7, 0, 3), f.sim->ifindex, 0), 1);

	msf->imsf_fmode = MCAST_INCLUDE;
	msf->imsf_numsrc = 0;
	ASSERT_EQ(s.set(IP_MSFILTER, buf, IP_MSFILTER_SIZE(0)), 0);
	EXPECT_FALSE(device_has(f.sim, g));
}

OVTEST(igmp_sock, a_socket_that_joined_nothing_takes_groups_by_its_all_flag)
{
	net_fixture f;
	msock s(f.net());
	const __be32 g = addr(239, 6, 6, 6);
	EXPECT_EQ(ip_mc_sf_allow(s.sk(), g, addr(10, 0, 0, 9), f.sim->ifindex, 0), 1);
	int off = 0;
	ASSERT_EQ(s.set(IP_MULTICAST_ALL, &off, sizeof off), 0);
	EXPECT_EQ(ip_mc_sf_allow(s.sk(), g, addr(10, 0, 0, 9), f.sim->ifindex, 0), 0);
	ASSERT_EQ(s.join(g, f.sim->ifindex), 0);
	EXPECT_EQ(ip_mc_sf_allow(s.sk(), g, addr(10, 0, 0, 9), f.sim->ifindex, 0), 1);
	// Another device's traffic for the group is not this membership's.
	EXPECT_EQ(ip_mc_sf_allow(s.sk(), g, addr(10, 0, 0, 9), f.sim->ifindex + 100, 0), 0);
}

OVTEST(igmp_sock, an_address_flagged_for_auto_join_joins_its_group)
{
	net_fixture f;
	struct in_ifaddr ifa = {};
	ifa.ifa_address = addr(239, 8, 8, 8);
	ifa.ifa_dev = __in_dev_get_rtnl(f.sim);
	ovrin::rtnl_guard rtnl;
	EXPECT_EQ(ip_mc_autojoin_config(f.net(), true, &ifa), 0);
	EXPECT_TRUE(device_has(f.sim, ifa.ifa_address));
	EXPECT_EQ(ip_mc_autojoin_config(f.net(), true, &ifa), -EADDRINUSE);
	EXPECT_EQ(ip_mc_autojoin_config(f.net(), false, &ifa), 0);
	EXPECT_FALSE(device_has(f.sim, ifa.ifa_address));
}
