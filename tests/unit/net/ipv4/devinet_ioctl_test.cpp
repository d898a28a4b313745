// The classic address requests: a new address gets its class's prefix
// and broadcast, a class D one is refused; mask, broadcast and peer set
// one at a time; aliases by label, removed by their flags; the device's
// flags through the same request; the refusals; the gets answered
// through a socket's request and the interface list.
#include "devinet_fixture.h"
#include "../netlink_fixture.h"

#include <ovrin/netdevice.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/sockios.h>

using namespace fibtest;

namespace {

struct ifreq req(const char *name, __be32 addr = 0, u16 family = AF_INET)
{
	struct ifreq ifr = {};
	strscpy(ifr.ifr_name, name, IFNAMSIZ);
	auto *sin = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
	sin->sin_family = family;
	sin->sin_addr.s_addr = addr;
	return ifr;
}

__be32 addr_of(const struct ifreq &ifr)
{
	return reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_addr)->sin_addr.s_addr;
}

int set(struct net *net, unsigned int cmd, const char *name, __be32 addr, u16 family = AF_INET)
{
	struct ifreq ifr = req(name, addr, family);
	return devinet_ioctl(net, cmd, &ifr);
}

// A get: the error, and the answer in *out.
int get(struct net *net, unsigned int cmd, const char *name, __be32 *out)
{
	struct ifreq ifr = req(name);
	int err = devinet_ioctl(net, cmd, &ifr);
	*out = addr_of(ifr);
	return err;
}

} // namespace

OVTEST(devinet_ioctl, a_new_address_gets_its_class_prefix)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net *net = f.net();
	const char *eth = f.eth->name;
	struct row {
		__be32 addr;
		int error;
		u8 prefixlen;
		__be32 brd;
	};
	const row rows[] = {
		{ip4(10, 1, 2, 3), 0, 8, ip4(10, 255, 255, 255)},
		{ip4(172, 16, 1, 1), 0, 16, ip4(172, 16, 255, 255)},
		{ip4(192, 168, 1, 1), 0, 24, ip4(192, 168, 1, 255)},
		{ip4(240, 0, 0, 1), 0, 32, 0},
		{ip4(224, 0, 0, 1), -EINVAL, 0, 0},
	};
	for (const row &w : rows) {
		t->context = "address";
		ASSERT_EQ(set(net, SIOCSIFADDR, eth, w.addr), w.error);
		if (w.error)
			continue;
		ovrin::rtnl_guard rtnl;
		// Setting again replaces: one address for the label.
		__be32 list[8];
		ASSERT_EQ(addr_list(f.eth, list), 1);
		struct in_ifaddr *ifa = find_addr(f.eth, w.addr);
		ASSERT_TRUE(ifa);
		EXPECT_EQ(ifa->ifa_prefixlen, w.prefixlen);
		EXPECT_EQ(ifa->ifa_mask, inet_make_mask(w.prefixlen));
		EXPECT_EQ(ifa->ifa_broadcast, w.brd);
		EXPECT_STREQ(ifa->ifa_label, eth);
		EXPECT_TRUE(ifa->ifa_flags & IFA_F_PERMANENT);
	}
	t->context = nullptr;
	// The refused class D left the last address.
	__be32 got = 0;
	EXPECT_EQ(get(net, SIOCGIFADDR, eth, &got), 0);
	EXPECT_EQ(got, ip4(240, 0, 0, 1));
	// Address 0 removes the label's address.
	EXPECT_EQ(set(net, SIOCSIFADDR, eth, 0), 0);
	EXPECT_EQ(get(net, SIOCGIFADDR, eth, &got), -EADDRNOTAVAIL);
	// A point-to-point device's address is a /32.
	{
		ovrin::rtnl_guard rtnl;
		f.eth->flags |= IFF_POINTOPOINT;
	}
	EXPECT_EQ(set(net, SIOCSIFADDR, eth, ip4(10, 1, 2, 3)), 0);
	ovrin::rtnl_guard rtnl;
	EXPECT_EQ(find_addr(f.eth, ip4(10, 1, 2, 3))->ifa_prefixlen, 32);
	EXPECT_EQ(find_addr(f.eth, ip4(10, 1, 2, 3))->ifa_broadcast, 0U);
	f.eth->flags &= ~IFF_POINTOPOINT;
}

OVTEST(devinet_ioctl, mask_broadcast_and_peer_change_one_at_a_time)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net *net = f.net();
	const char *eth = f.eth->name;
	ASSERT_EQ(set(net, SIOCSIFADDR, eth, ip4(10, 1, 2, 3)), 0);
	// A mask with a hole is refused; a sound one moves the broadcast
	// address that followed the old one.
	EXPECT_EQ(set(net, SIOCSIFNETMASK, eth, ip4(255, 0, 255, 0)), -EINVAL);
	EXPECT_EQ(set(net, SIOCSIFNETMASK, eth, ip4(255, 255, 255, 0)), 0);
	__be32 got = 0;
	EXPECT_EQ(get(net, SIOCGIFNETMASK, eth, &got), 0);
	EXPECT_EQ(got, ip4(255, 255, 255, 0));
	EXPECT_EQ(get(net, SIOCGIFBRDADDR, eth, &got), 0);
	EXPECT_EQ(got, ip4(10, 1, 2, 255));
	{
		struct fib_result res = {};
		EXPECT_EQ(table_lookup(net, RT_TABLE_MAIN, ip4(10, 1, 2, 9), &res), 0);
		EXPECT_EQ(res.prefixlen, 24);
	}
	// A broadcast address set by hand stays when the mask changes.
	EXPECT_EQ(set(net, SIOCSIFBRDADDR, eth, ip4(10, 1, 2, 254)), 0);
	EXPECT_EQ(set(net, SIOCSIFNETMASK, eth, ip4(255, 255, 0, 0)), 0);
	EXPECT_EQ(get(net, SIOCGIFBRDADDR, eth, &got), 0);
	EXPECT_EQ(got, ip4(10, 1, 2, 254));
	// The peer: class D refused, another taken.
	EXPECT_EQ(set(net, SIOCSIFDSTADDR, eth, ip4(224, 1, 1, 1)), -EINVAL);
	EXPECT_EQ(set(net, SIOCSIFDSTADDR, eth, ip4(10, 1, 9, 9)), 0);
	EXPECT_EQ(get(net, SIOCGIFDSTADDR, eth, &got), 0);
	EXPECT_EQ(got, ip4(10, 1, 9, 9));
	EXPECT_EQ(get(net, SIOCGIFADDR, eth, &got), 0);
	EXPECT_EQ(got, ip4(10, 1, 2, 3));
}

OVTEST(devinet_ioctl, aliases_go_by_label_and_flags_without_one_reach_the_device)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net *net = f.net();
	char eth[IFNAMSIZ], alias[IFNAMSIZ];
	strscpy(eth, f.eth->name, IFNAMSIZ);
	snprintf(alias, sizeof alias, "%s:1", eth);
	ASSERT_EQ(set(net, SIOCSIFADDR, eth, ip4(10, 1, 2, 3)), 0);
	ASSERT_EQ(set(net, SIOCSIFADDR, alias, ip4(192, 168, 7, 1)), 0);
	__be32 got = 0;
	EXPECT_EQ(get(net, SIOCGIFADDR, alias, &got), 0);
	EXPECT_EQ(got, ip4(192, 168, 7, 1));
	EXPECT_EQ(get(net, SIOCGIFADDR, eth, &got), 0);
	EXPECT_EQ(got, ip4(10, 1, 2, 3));
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_STREQ(find_addr(f.eth, ip4(192, 168, 7, 1))->ifa_label, alias);
	}
	// A get naming an address picks that one of the label.
	ASSERT_EQ(set(net, SIOCSIFADDR, "nosuch0", ip4(10, 0, 0, 1)), -ENODEV);
	{
		struct ifreq ifr = req(alias, ip4(192, 168, 7, 1));
		EXPECT_EQ(devinet_ioctl(net, SIOCGIFNETMASK, &ifr), 0);
		EXPECT_EQ(addr_of(ifr), ip4(255, 255, 255, 0));
	}

	// Flags without "up" on the alias remove that address alone, and
	// leave the device up.
	struct ifreq fl = req(alias);
	fl.ifr_flags = 0;
	EXPECT_EQ(devinet_ioctl(net, SIOCSIFFLAGS, &fl), 0);
	EXPECT_EQ(get(net, SIOCGIFADDR, alias, &got), -EADDRNOTAVAIL);
	EXPECT_EQ(get(net, SIOCGIFADDR, eth, &got), 0);
	EXPECT_TRUE(f.eth->flags & IFF_UP);
	fl = req(alias);
	EXPECT_EQ(devinet_ioctl(net, SIOCSIFFLAGS, &fl), -EADDRNOTAVAIL);

	// Without an alias the flags are the device's: down, then up.
	fl = req(eth);
	fl.ifr_flags = short(f.eth->flags & ~IFF_UP);
	EXPECT_EQ(devinet_ioctl(net, SIOCSIFFLAGS, &fl), 0);
	EXPECT_FALSE(f.eth->flags & IFF_UP);
	fl = req(eth);
	fl.ifr_flags = short(f.eth->flags | IFF_UP);
	EXPECT_EQ(devinet_ioctl(net, SIOCSIFFLAGS, &fl), 0);
	EXPECT_TRUE(f.eth->flags & IFF_UP);
	EXPECT_EQ(get(net, SIOCGIFADDR, eth, &got), 0);
}

OVTEST(devinet_ioctl, refusals_change_nothing)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	struct net *net = f.net();
	const char *eth = f.eth->name;
	ASSERT_EQ(set(net, SIOCSIFADDR, eth, ip4(10, 1, 2, 3)), 0);
	struct row {
		const char *what;
		unsigned int cmd;
		const char *name;
		u16 family;
		int denied_cap;
		int error;
	};
	const row rows[] = {
		{"set without the right", SIOCSIFADDR, eth, AF_INET, CAP_NET_ADMIN, -EPERM},
		{"flags without the right", SIOCSIFFLAGS, eth, AF_INET, CAP_NET_ADMIN, -EPERM},
		{"netmask of another family", SIOCSIFNETMASK, eth, AF_UNIX, -1, -EINVAL},
		{"no such device", SIOCSIFBRDADDR, "nosuch0", AF_INET, -1, -ENODEV},
		{"label without address", SIOCGIFADDR, "lo:7", AF_INET, -1, -EADDRNOTAVAIL},
		{"unknown request", SIOCGIFMTU, eth, AF_INET, -1, -EINVAL},
	};
	for (const row &w : rows) {
		t->context = w.what;
		nltest::no_cap denied(w.denied_cap);
		// (For the flags request the family's bytes are flags without
		// "up": taken, they would bring the device down.)
		struct ifreq ifr = req(w.name, ip4(10, 9, 9, 9), w.family);
		EXPECT_EQ(devinet_ioctl(net, w.cmd, &ifr), w.error);
		ovrin::rtnl_guard rtnl;
		__be32 list[8];
		EXPECT_EQ(addr_list(f.eth, list), 1);
		EXPECT_EQ(list[0], ip4(10, 1, 2, 3));
		EXPECT_EQ(find_addr(f.eth, list[0])->ifa_prefixlen, 8);
		EXPECT_TRUE(f.eth->flags & IFF_UP);
	}
	t->context = nullptr;
	// The name is cut at its sixteenth byte.
	struct ifreq ifr = req(eth);
	memset(ifr.ifr_name + strlen(eth), 'x', IFNAMSIZ - strlen(eth));
	EXPECT_EQ(devinet_ioctl(net, SIOCGIFADDR, &ifr), -ENODEV);
}

OVTEST(devinet_ioctl, gets_through_a_socket_and_the_interface_list)
{
	socktest::session s;
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	char alias[IFNAMSIZ];
	snprintf(alias, sizeof alias, "%s:2", dev->name);
	ASSERT_EQ(set(&init_net, SIOCSIFADDR, dev->name, ip4(10, 77, 1, 1)), 0);
	ASSERT_EQ(set(&init_net, SIOCSIFADDR, alias, ip4(10, 78, 1, 1)), 0);
	struct sock_fd {
		long fd = socktest::new_socket(SOCK_DGRAM);
		~sock_fd() { socktest::close(fd); }
	} n;
	ASSERT_TRUE(n.fd >= 0);
	// The answer comes back in the caller's request.
	struct ifreq ifr = req(alias);
	EXPECT_EQ(sys_ioctl(unsigned(n.fd), SIOCGIFADDR, ovtest_user(&ifr).addr()), 0);
	EXPECT_EQ(addr_of(ifr), ip4(10, 78, 1, 1));
	{
		// A request or a list buffer that faults.
		socktest::user_limit limit;
		EXPECT_EQ(sys_ioctl(unsigned(n.fd), SIOCGIFADDR, socktest::user_limit::bad().addr()), -EFAULT);
		EXPECT_EQ(sys_ioctl(unsigned(n.fd), SIOCSIFADDR, socktest::user_limit::bad().addr()), -EFAULT);
		struct ifconf bad = {};
		bad.ifc_len = 4 * int(sizeof(struct ifreq));
		bad.ifc_buf = reinterpret_cast<char *>(socktest::user_limit::bad().addr());
		EXPECT_EQ(sys_ioctl(unsigned(n.fd), SIOCGIFCONF, ovtest_user(&bad).addr()), -EFAULT);
	}

	// The list: one entry per address, label and local address; asked
	// without a buffer it gives the room needed.
	static struct ifreq list[16];
	struct ifconf ifc = {};
	ifc.ifc_len = 0;
	ifc.ifc_buf = nullptr;
	ASSERT_EQ(sys_ioctl(unsigned(n.fd), SIOCGIFCONF, ovtest_user(&ifc).addr()), 0);
	const int need = ifc.ifc_len;
	EXPECT_TRUE(need >= 2 * int(sizeof(struct ifreq)));
	ifc.ifc_len = int(sizeof list);
	ifc.ifc_buf = reinterpret_cast<char *>(list);
	ASSERT_EQ(sys_ioctl(unsigned(n.fd), SIOCGIFCONF, ovtest_user(&ifc).addr()), 0);
	EXPECT_EQ(ifc.ifc_len, need);
	bool main_seen = false, alias_seen = false;
	for (int i = 0; i < ifc.ifc_len / int(sizeof(struct ifreq)); i++) {
		EXPECT_EQ(list[i].ifr_addr.sa_family, AF_INET);
		if (!strcmp(list[i].ifr_name, dev->name) && addr_of(list[i]) == ip4(10, 77, 1, 1))
			main_seen = true;
		if (!strcmp(list[i].ifr_name, alias) && addr_of(list[i]) == ip4(10, 78, 1, 1))
			alias_seen = true;
	}
	EXPECT_TRUE(main_seen);
	EXPECT_TRUE(alias_seen);
	// Room for one entry: one entry.
	ifc.ifc_len = int(sizeof(struct ifreq));
	ASSERT_EQ(sys_ioctl(unsigned(n.fd), SIOCGIFCONF, ovtest_user(&ifc).addr()), 0);
	EXPECT_EQ(ifc.ifc_len, int(sizeof(struct ifreq)));
	netsim::destroy(dev);
}
