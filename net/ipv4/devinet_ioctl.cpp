// The classic IPv4 address requests on a socket (SIOCSIFFLAGS through
// SIOCSIFNETMASK): an address named by its label ("eth0" or an alias
// "eth0:1"), read, set or removed one field at a time, a new address
// getting the prefix of its address class; and the IPv4 entries of the
// interface list (SIOCGIFCONF).
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/sockios.h>

namespace {

// Whether mask is not a run of ones followed by zeroes.
bool bad_mask(__be32 mask)
{
	u32 hmask = ntohl(~mask);
	return hmask & (hmask + 1);
}

struct sockaddr_in *ifr_sin(struct ifreq *ifr)
{
	return reinterpret_cast<struct sockaddr_in *>(&ifr->ifr_addr);
}

// Inserts an address the requests made or changed: the device's settings
// count as set by hand from now on.
int inet_set_ifa(struct net_device *dev, struct in_ifaddr *ifa)
{
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	ASSERT_RTNL();
	if (!in_dev) {
		inet_free_ifa(ifa);
		return -ENOBUFS;
	}
	ipv4_devconf_setall(in_dev);
	if (ifa->ifa_dev != in_dev) {
		WARN_ON(ifa->ifa_dev);
		refcount_inc(&in_dev->refcnt);
		ifa->ifa_dev = in_dev;
	}
	if (ipv4_is_loopback(ifa->ifa_local))
		ifa->ifa_scope = RT_SCOPE_HOST;
	return inet_insert_ifa(ifa);
}

bool is_get(unsigned int cmd)
{
	return cmd == SIOCGIFADDR || cmd == SIOCGIFBRDADDR || cmd == SIOCGIFDSTADDR || cmd == SIOCGIFNETMASK;
}

// The requests under the routing-netlink lock, once the caller's rights
// and family were checked.  name is the full label, dev_name the device.
int devinet_ioctl_locked(struct net *net, unsigned int cmd, struct ifreq *ifr, const struct sockaddr_in &orig,
			 char *colon)
{
	struct sockaddr_in *sin = ifr_sin(ifr);
	struct net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	if (colon)
		*colon = ':';
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	struct in_ifaddr **ifap = nullptr, *ifa = nullptr;
	if (in_dev) {
		// A get with an AF_INET address asks for that address of the
		// label first.
		if (is_get(cmd) && orig.sin_family == AF_INET) {
			for (ifap = &in_dev->ifa_list; (ifa = *ifap) != nullptr; ifap = &ifa->ifa_next)
				if (!strcmp(ifr->ifr_name, ifa->ifa_label) && orig.sin_addr.s_addr == ifa->ifa_local)
					break;
		}
		if (!ifa) {
			for (ifap = &in_dev->ifa_list; (ifa = *ifap) != nullptr; ifap = &ifa->ifa_next)
				if (!strcmp(ifr->ifr_name, ifa->ifa_label))
					break;
		}
	}
	if (!ifa && cmd != SIOCSIFADDR && cmd != SIOCSIFFLAGS)
		return -EADDRNOTAVAIL;

	__be32 addr = sin->sin_addr.s_addr;
	switch (cmd) {
	case SIOCGIFADDR:
		sin->sin_addr.s_addr = ifa->ifa_local;
		return 0;
	case SIOCGIFBRDADDR:
		sin->sin_addr.s_addr = ifa->ifa_broadcast;
		return 0;
	case SIOCGIFDSTADDR:
		sin->sin_addr.s_addr = ifa->ifa_address;
		return 0;
	case SIOCGIFNETMASK:
		sin->sin_addr.s_addr = ifa->ifa_mask;
		return 0;
	case SIOCSIFFLAGS:
		// On an alias the flags are the alias's: without "up" it goes.
		if (colon) {
			if (!ifa)
				return -EADDRNOTAVAIL;
			if (!(ifr->ifr_flags & IFF_UP))
				inet_del_ifa(in_dev, ifap, 1);
			return 0;
		}
		return dev_change_flags(dev, u16(ifr->ifr_flags), nullptr);
	case SIOCSIFADDR: {
		int len = inet_abc_len(addr);
		if (len < 0)
			return -EINVAL;
		if (!ifa) {
			if (!in_dev)
				return -ENOBUFS;
			ifa = inet_alloc_ifa();
			if (!ifa)
				return -ENOBUFS;
			memcpy(ifa->ifa_label, colon ? ifr->ifr_name : dev->name, IFNAMSIZ);
		} else {
			if (ifa->ifa_local == addr)
				return 0;
			inet_del_ifa(in_dev, ifap, 0);
			ifa->ifa_broadcast = 0;
			ifa->ifa_scope = 0;
		}
		ifa->ifa_address = ifa->ifa_local = addr;
		if (!(dev->flags & IFF_POINTOPOINT)) {
			ifa->ifa_prefixlen = u8(len);
			ifa->ifa_mask = inet_make_mask(len);
			if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31)
				ifa->ifa_broadcast = ifa->ifa_address | ~ifa->ifa_mask;
		} else {
			ifa->ifa_prefixlen = 32;
			ifa->ifa_mask = inet_make_mask(32);
		}
		set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
		return inet_set_ifa(dev, ifa);
	}
	// The changes below take the address out and put it back: a refusal
	// then (another address already holds the new shape) is told.
	case SIOCSIFBRDADDR:
		if (ifa->ifa_broadcast == addr)
			return 0;
		inet_del_ifa(in_dev, ifap, 0);
		ifa->ifa_broadcast = addr;
		return inet_insert_ifa(ifa);
	case SIOCSIFDSTADDR:
		if (ifa->ifa_address == addr)
			return 0;
		if (inet_abc_len(addr) < 0)
			return -EINVAL;
		inet_del_ifa(in_dev, ifap, 0);
		ifa->ifa_address = addr;
		return inet_insert_ifa(ifa);
	case SIOCSIFNETMASK: {
		if (bad_mask(addr))
			return -EINVAL;
		if (ifa->ifa_mask == addr)
			return 0;
		__be32 old_mask = ifa->ifa_mask;
		inet_del_ifa(in_dev, ifap, 0);
		ifa->ifa_mask = addr;
		ifa->ifa_prefixlen = u8(inet_mask_len(addr));
		// A broadcast address that followed the mask keeps following.
		if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31 &&
		    ifa->ifa_broadcast == (ifa->ifa_local | ~old_mask))
			ifa->ifa_broadcast = ifa->ifa_local | ~addr;
		return inet_insert_ifa(ifa);
	}
	}
	return -EINVAL;
}

} // namespace

extern "C" int inet_abc_len(__be32 addr)
{
	if (addr == 0 || addr == 0xFFFFFFFFU)
		return 0;
	u32 haddr = ntohl(addr);
	if (!(haddr & 0x80000000U))
		return 8;
	if ((haddr & 0xC0000000U) == 0x80000000U)
		return 16;
	if ((haddr & 0xE0000000U) == 0xC0000000U)
		return 24;
	if ((haddr & 0xF0000000U) == 0xF0000000U)
		return 32;
	return -1;
}

extern "C" int devinet_ioctl(struct net *net, unsigned int cmd, struct ifreq *ifr)
{
	struct sockaddr_in *sin = ifr_sin(ifr);
	struct sockaddr_in orig;
	ifr->ifr_name[IFNAMSIZ - 1] = '\0';
	memcpy(&orig, sin, sizeof orig);
	// The device is the part of the label before an alias.
	char *colon = strchr(ifr->ifr_name, ':');
	if (colon)
		*colon = '\0';
	dev_load(net, ifr->ifr_name);

	switch (cmd) {
	case SIOCGIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCGIFDSTADDR:
	case SIOCGIFNETMASK:
		memset(sin, 0, sizeof *sin);
		sin->sin_family = AF_INET;
		break;
	case SIOCSIFFLAGS:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		break;
	case SIOCSIFADDR:
	case SIOCSIFBRDADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFNETMASK:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		if (sin->sin_family != AF_INET)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	ovrin::rtnl_guard rtnl;
	return devinet_ioctl_locked(net, cmd, ifr, orig, colon);
}

extern "C" int inet_gifconf(struct net_device *dev, user_ptr<char> buf, int len, int size)
{
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	int done = 0;
	if (WARN_ON(size > int(sizeof(struct ifreq))))
		return 0;
	if (!in_dev)
		return 0;
	const struct in_ifaddr *ifa;
	in_dev_for_each_ifa_rtnl(ifa, in_dev) {
		if (!buf) {
			done += size;
			continue;
		}
		if (len < size)
			break;
		struct ifreq ifr;
		memset(&ifr, 0, sizeof ifr);
		strscpy(ifr.ifr_name, ifa->ifa_label, IFNAMSIZ);
		ifr_sin(&ifr)->sin_family = AF_INET;
		ifr_sin(&ifr)->sin_addr.s_addr = ifa->ifa_local;
		if (copy_to_user(buf + done, &ifr, size_t(size)))
			return -EFAULT;
		len -= size;
		done += size;
	}
	return done;
}
