// The interface requests any socket answers once its family passes them
// on: the interface list, flags, index, name, MTU, transmit queue length
// and hardware address; setting the MTU; the settings interface
// (SIOCETHTOOL) and the PHY registers, handed to the driver; the IPv4
// address requests.  Every change needs CAP_NET_ADMIN over the device's
// namespace, and so does writing a PHY register (it can reset or force
// the PHY); reading needs nothing.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/ethtool.h>
#include <ovrin/inetdevice.h>
#include <ovrin/math.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/sockios.h>

namespace {

// The interface list: each device's entries, through the families that
// give devices addresses (IPv4 only).
int dev_ifconf(struct net *net, user_ptr<struct ifconf> uifc)
{
	struct ifconf ifc;
	if (copy_from_user(&ifc, uifc, sizeof ifc))
		return -EFAULT;
	user_ptr<char> pos(reinterpret_cast<unsigned long>(ifc.ifc_buf));
	int len = ifc.ifc_len;
	int total = 0;
	{
		ovrin::rtnl_guard rtnl;
		struct net_device *dev;
		list_for_each_entry(dev, &net->dev_base_head, dev_list) {
			int done = inet_gifconf(dev, pos ? pos + total : pos, len - total, int(sizeof(struct ifreq)));
			if (done < 0)
				return -EFAULT;
			total += done;
		}
	}
	ifc.ifc_len = total;
	return copy_to_user(uifc, &ifc, sizeof ifc) ? -EFAULT : 0;
}

int dev_ifsioc_read(struct net *net, struct ifreq *ifr, unsigned int cmd);

// The requests that read: under RCU, nothing changes.
int dev_ifsioc_locked(struct net *net, struct ifreq *ifr, unsigned int cmd)
{
	rcu_read_lock();
	int ret = dev_ifsioc_read(net, ifr, cmd);
	rcu_read_unlock();
	return ret;
}

int dev_ifsioc_read(struct net *net, struct ifreq *ifr, unsigned int cmd)
{
	struct net_device *dev = dev_get_by_name_rcu(net, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	switch (cmd) {
	case SIOCGIFFLAGS:
		ifr->ifr_flags = short(dev_get_flags(dev));
		return 0;
	case SIOCGIFMTU:
		ifr->ifr_mtu = int(dev->mtu);
		return 0;
	case SIOCGIFHWADDR:
		if (!dev->addr_len)
			memset(ifr->ifr_hwaddr.sa_data, 0, sizeof ifr->ifr_hwaddr.sa_data);
		else
			memcpy(ifr->ifr_hwaddr.sa_data, dev->dev_addr,
			       ovrin::min(sizeof ifr->ifr_hwaddr.sa_data, size_t(dev->addr_len)));
		ifr->ifr_hwaddr.sa_family = dev->type;
		return 0;
	case SIOCGIFINDEX:
		ifr->ifr_ifindex = dev->ifindex;
		return 0;
	case SIOCGIFTXQLEN:
		ifr->ifr_qlen = int(dev->tx_queue_len);
		return 0;
	default:
		return -ENOTTY;
	}
}

// The requests that go to the device (routing-netlink lock held).
int dev_ifsioc(struct net *net, struct ifreq *ifr, unsigned int cmd)
{
	struct net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	switch (cmd) {
	case SIOCSIFMTU:
		return dev_set_mtu(dev, ifr->ifr_mtu);
	case SIOCGMIIPHY:
	case SIOCGMIIREG:
	case SIOCSMIIREG:
	case SIOCSHWTSTAMP:
		if (!netif_device_present(dev))
			return -ENODEV;
		if (!dev->netdev_ops || !dev->netdev_ops->ndo_do_ioctl)
			return -EOPNOTSUPP;
		return dev->netdev_ops->ndo_do_ioctl(dev, ifr, int(cmd));
	default:
		return -EINVAL;
	}
}

} // namespace

extern "C" int dev_ioctl(struct net *net, unsigned int cmd, user_ptr<void> arg)
{
	if (cmd == SIOCGIFCONF)
		return dev_ifconf(net, arg.cast<struct ifconf>());
	struct ifreq ifr;
	bool known = cmd == SIOCGIFNAME || cmd == SIOCGIFFLAGS || cmd == SIOCGIFMTU || cmd == SIOCGIFHWADDR ||
		     cmd == SIOCGIFINDEX || cmd == SIOCGIFTXQLEN || cmd == SIOCSIFMTU || cmd == SIOCETHTOOL ||
		     cmd == SIOCGMIIPHY || cmd == SIOCGMIIREG || cmd == SIOCSMIIREG || cmd == SIOCSHWTSTAMP ||
		     (cmd >= SIOCSIFFLAGS && cmd <= SIOCSIFNETMASK);
	if (!known)
		return -ENOTTY;
	if (copy_from_user(&ifr, arg, sizeof ifr))
		return -EFAULT;
	// A name fills at most the field, its terminator included.
	ifr.ifr_name[IFNAMSIZ - 1] = '\0';
	// An address label ("lo:3") names its device before the colon; the
	// address requests take the whole label, and the answer carries it
	// back as it was asked.
	char *colon = cmd == SIOCGIFNAME ? nullptr : strchr(ifr.ifr_name, ':');
	if (colon)
		*colon = '\0';
	int ret;
	switch (cmd) {
	case SIOCGIFNAME:
		ret = netdev_get_name(net, ifr.ifr_name, ifr.ifr_ifindex);
		break;
	case SIOCGIFFLAGS:
	case SIOCGIFMTU:
	case SIOCGIFHWADDR:
	case SIOCGIFINDEX:
	case SIOCGIFTXQLEN:
		ret = dev_ifsioc_locked(net, &ifr, cmd);
		break;
	case SIOCETHTOOL: {
		dev_load(net, ifr.ifr_name);
		ovrin::rtnl_guard rtnl;
		return dev_ethtool(net, &ifr, user_ptr<void>(reinterpret_cast<unsigned long>(ifr.ifr_data)));
	}
	case SIOCSIFMTU:
	case SIOCSMIIREG:
	case SIOCSHWTSTAMP:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case SIOCGMIIPHY:
	case SIOCGMIIREG: {
		dev_load(net, ifr.ifr_name);
		ovrin::rtnl_guard rtnl;
		ret = dev_ifsioc(net, &ifr, cmd);
		break;
	}
	default:
		// The IPv4 address requests (the label whole); the gets answer
		// in the request.
		if (colon)
			*colon = ':';
		colon = nullptr;
		ret = devinet_ioctl(net, cmd, &ifr);
		if (ret ||
		    !(cmd == SIOCGIFADDR || cmd == SIOCGIFDSTADDR || cmd == SIOCGIFBRDADDR || cmd == SIOCGIFNETMASK))
			return ret;
		break;
	}
	if (ret)
		return ret;
	if (cmd == SIOCSIFMTU || cmd == SIOCSMIIREG || cmd == SIOCSHWTSTAMP)
		return 0;
	if (colon)
		*colon = ':';
	return copy_to_user(arg, &ifr, sizeof ifr) ? -EFAULT : 0;
}
