// The interface requests through a testsock socket: what any caller may
// read, the MTU with its bounds, the administrator's permission for a
// change and for writing a PHY register, a name cut at 16 bytes, unknown
// requests, names and indices, an address label's device, and an
// argument that faults.
#include "socket_fixture.h"
#include "../image/image.h"

#include <ovrin/etherdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <tests/fixtures/netsim/netsim.h>
#include <ovrin/byteorder.h>
#include <ovrin/sprintf.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/sockios.h>

using namespace socktest;

namespace {

// A testsock socket and a netsim device for a case.
struct ioctl_case {
	long fd = new_socket(SOCK_DGRAM);
	struct net_device *dev;
	explicit ioctl_case(const char *name = "netsim%d") : dev(netsim::create(&init_net, 0, name)) {}
	~ioctl_case()
	{
		close(fd);
		netsim::destroy(dev);
	}
	long ioctl(unsigned int cmd, struct ifreq *ifr) const
	{
		return sys_ioctl(unsigned(fd), cmd, ovtest_user(ifr).addr());
	}
	struct ifreq named(const char *name = nullptr) const
	{
		struct ifreq ifr = {};
		strscpy(ifr.ifr_name, name ? name : dev->name, IFNAMSIZ);
		return ifr;
	}
};

struct no_net_admin {
	unsigned long long old = stub_caps_denied;
	no_net_admin() { stub_caps_denied |= 1ULL << CAP_NET_ADMIN; }
	~no_net_admin() { stub_caps_denied = old; }
};

} // namespace

OVTEST(netdev_ioctl, anyone_reads_index_name_flags_mtu_and_address)
{
	ioctl_case c;
	ASSERT_TRUE(c.fd >= 0 && c.dev);
	no_net_admin unprivileged;
	struct ifreq ifr = c.named();
	ASSERT_EQ(c.ioctl(SIOCGIFINDEX, &ifr), 0);
	EXPECT_EQ(ifr.ifr_ifindex, c.dev->ifindex);
	ifr = {};
	ifr.ifr_ifindex = c.dev->ifindex;
	ASSERT_EQ(c.ioctl(SIOCGIFNAME, &ifr), 0);
	EXPECT_STREQ(ifr.ifr_name, c.dev->name);
	ifr = c.named();
	ASSERT_EQ(c.ioctl(SIOCGIFFLAGS, &ifr), 0);
	EXPECT_EQ(unsigned(u16(ifr.ifr_flags)), u16(IFF_UP | IFF_BROADCAST | IFF_MULTICAST | IFF_RUNNING));
	ifr = c.named();
	ASSERT_EQ(c.ioctl(SIOCGIFMTU, &ifr), 0);
	EXPECT_EQ(ifr.ifr_mtu, 1500);
	ifr = c.named();
	c.dev->tx_queue_len = 77;
	ASSERT_EQ(c.ioctl(SIOCGIFTXQLEN, &ifr), 0);
	EXPECT_EQ(ifr.ifr_qlen, 77);
	ifr = c.named();
	ASSERT_EQ(c.ioctl(SIOCGIFHWADDR, &ifr), 0);
	EXPECT_EQ(ifr.ifr_hwaddr.sa_family, ARPHRD_ETHER);
	EXPECT_EQ(memcmp(ifr.ifr_hwaddr.sa_data, c.dev->dev_addr, ETH_ALEN), 0);
	// The interface list holds what the address families give (no device
	// here has an IPv4 address).
	struct ifconf ifc = {.ifc_len = 0, .ifc_ifcu = {.ifcu_buf = nullptr}};
	EXPECT_EQ(sys_ioctl(unsigned(c.fd), SIOCGIFCONF, ovtest_user(&ifc).addr()), 0);
	EXPECT_EQ(ifc.ifc_len, 0);
}

OVTEST(netdev_ioctl, unknown_names_indices_and_requests)
{
	ioctl_case c;
	ASSERT_TRUE(c.fd >= 0 && c.dev);
	struct {
		unsigned int cmd;
		const char *name;
		int index;
		long result;
	} const cases[] = {
		{SIOCGIFINDEX, "nosuch0", 0, -ENODEV}, {SIOCGIFMTU, "nosuch0", 0, -ENODEV},
		{SIOCSIFMTU, "nosuch0", 0, -ENODEV},   {SIOCGIFNAME, "", 999, -ENODEV},
		{SIOCGMIIREG, nullptr, 0, -ENODEV},    {SIOCETHTOOL, nullptr, 0, -EOPNOTSUPP},
		{SIOCETHTOOL, "nosuch0", 0, -ENODEV},  {SIOCSIFADDR, nullptr, 0, -EINVAL},
		{0x89f0, nullptr, 0, -ENOTTY},	       {0x5401, nullptr, 0, -ENOTTY},
	};
	for (const auto &k : cases) {
		struct ifreq ifr = c.named(k.name);
		ifr.ifr_ifindex = k.index;
		ifr.ifr_mtu = k.cmd == SIOCSIFMTU ? 1400 : ifr.ifr_mtu;
		EXPECT_EQ(c.ioctl(k.cmd, &ifr), k.result);
	}
}

OVTEST(netdev_ioctl, the_mtu_is_set_within_the_device_bounds)
{
	ioctl_case c;
	ASSERT_TRUE(c.fd >= 0 && c.dev);
	EXPECT_EQ(c.dev->min_mtu, 68u);
	EXPECT_EQ(c.dev->max_mtu, 9000u);
	struct {
		int mtu;
		long result;
		unsigned int after;
	} const cases[] = {
		{9000, 0, 9000},     {68, 0, 68},	{67, -EINVAL, 68},
		{9001, -EINVAL, 68}, {-1, -EINVAL, 68}, {1500, 0, 1500},
	};
	for (const auto &k : cases) {
		struct ifreq ifr = c.named();
		ifr.ifr_mtu = k.mtu;
		EXPECT_EQ(c.ioctl(SIOCSIFMTU, &ifr), k.result);
		EXPECT_EQ(c.dev->mtu, k.after);
	}
	// No upper bound when the device sets none.
	c.dev->max_mtu = 0;
	struct ifreq ifr = c.named();
	ifr.ifr_mtu = 65000;
	EXPECT_EQ(c.ioctl(SIOCSIFMTU, &ifr), 0);
	EXPECT_EQ(c.dev->mtu, 65000u);
}

OVTEST(netdev_ioctl, changes_and_phy_writes_need_net_admin)
{
	ioctl_case c;
	ASSERT_TRUE(c.fd >= 0 && c.dev);
	no_net_admin unprivileged;
	struct ifreq ifr = c.named();
	ifr.ifr_mtu = 1400;
	EXPECT_EQ(c.ioctl(SIOCSIFMTU, &ifr), -EPERM);
	EXPECT_EQ(c.dev->mtu, 1500u);
	ifr = c.named();
	EXPECT_EQ(c.ioctl(SIOCSMIIREG, &ifr), -EPERM);
	// Reading a PHY register is allowed (this device has no PHY).
	ifr = c.named();
	EXPECT_EQ(c.ioctl(SIOCGMIIREG, &ifr), -ENODEV);
}

OVTEST(netdev_ioctl, a_name_is_cut_at_sixteen_bytes)
{
	ioctl_case c("abcdefghijklmno");
	ASSERT_TRUE(c.fd >= 0 && c.dev);
	struct ifreq ifr = {};
	memcpy(ifr.ifr_name, "abcdefghijklmnoX", IFNAMSIZ);
	ASSERT_EQ(c.ioctl(SIOCGIFINDEX, &ifr), 0);
	EXPECT_EQ(ifr.ifr_ifindex, c.dev->ifindex);
}

// An address label ("netsim0:3", as ifconfig names an alias) names its
// device by what comes before the colon: the device's requests answer
// for it, with the label given back as asked; the address requests take
// the label whole, so the alias's address is found by it again.
OVTEST(netdev_ioctl, an_address_label_names_its_device)
{
	ioctl_case c;
	ASSERT_TRUE(c.fd >= 0 && c.dev);
	char label[IFNAMSIZ];
	snprintf(label, sizeof label, "%s:3", c.dev->name);
	struct ifreq ifr = c.named(label);
	ASSERT_EQ(c.ioctl(SIOCGIFFLAGS, &ifr), 0);
	EXPECT_EQ(unsigned(u16(ifr.ifr_flags)), u16(dev_get_flags(c.dev)));
	EXPECT_STREQ(ifr.ifr_name, label);
	ifr = c.named(label);
	ASSERT_EQ(c.ioctl(SIOCGIFINDEX, &ifr), 0);
	EXPECT_EQ(ifr.ifr_ifindex, c.dev->ifindex);
	ifr = c.named(label);
	ifr.ifr_mtu = 1400;
	ASSERT_EQ(c.ioctl(SIOCSIFMTU, &ifr), 0);
	EXPECT_EQ(c.dev->mtu, 1400u);
	ifr = c.named("nosuch0:3");
	EXPECT_EQ(c.ioctl(SIOCGIFFLAGS, &ifr), -ENODEV);

	ifr = c.named(label);
	auto *sin = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = htonl(0x0a030303);
	ASSERT_EQ(c.ioctl(SIOCSIFADDR, &ifr), 0);
	ifr = c.named(label);
	ASSERT_EQ(c.ioctl(SIOCGIFADDR, &ifr), 0);
	EXPECT_EQ(sin->sin_addr.s_addr, htonl(0x0a030303));
	EXPECT_STREQ(ifr.ifr_name, label);
	// The device's own name has no address: the one set is the alias's.
	ifr = c.named();
	EXPECT_EQ(c.ioctl(SIOCGIFADDR, &ifr), -EADDRNOTAVAIL);
}

OVTEST(netdev_ioctl, a_faulting_argument_changes_nothing)
{
	ioctl_case c;
	ASSERT_TRUE(c.fd >= 0 && c.dev);
	user_limit limit;
	const unsigned int cmds[] = {SIOCSIFMTU, SIOCGIFINDEX, SIOCGIFCONF, SIOCGIFNAME};
	for (unsigned int cmd : cmds)
		EXPECT_EQ(sys_ioctl(unsigned(c.fd), cmd, user_limit::bad().addr()), -EFAULT);
	EXPECT_EQ(c.dev->mtu, 1500u);
}
