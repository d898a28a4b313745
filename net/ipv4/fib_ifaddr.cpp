// The routes every IPv4 address implies (its local route, the broadcast
// routes and the prefix route), made and removed as addresses come and
// go, and the paths' state as devices go up, down, lose carrier, change
// MTU or go away.
#include "fib_internal.h"

#include <ovrin/arp.h>
#include <ovrin/byteorder.h>
#include <ovrin/fib_rules.h>
#include <ovrin/inetdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include <uapi/ovrin/fib_rules.h>

namespace {

constexpr int LOCAL_OK = 1;
constexpr int BRD_OK = 2;
constexpr int BRD0_OK = 4;
constexpr int BRD1_OK = 8;

void fib_magic(int cmd, int type, __be32 dst, int dst_len, struct in_ifaddr *ifa, u32 rt_priority)
{
	struct net *net = dev_net(ifa->ifa_dev->dev);
	u32 tb_id = l3mdev_fib_table_rcu(ifa->ifa_dev->dev);
	struct fib_config cfg = {};
	cfg.fc_protocol = RTPROT_KERNEL;
	cfg.fc_type = u8(type);
	cfg.fc_dst = dst;
	cfg.fc_dst_len = u8(dst_len);
	cfg.fc_priority = rt_priority;
	cfg.fc_prefsrc = ifa->ifa_local;
	cfg.fc_oif = ifa->ifa_dev->dev->ifindex;
	cfg.fc_nlflags = NLM_F_CREATE | NLM_F_APPEND;
	cfg.fc_nlinfo.nl_net = net;

	if (!tb_id)
		tb_id = type == RTN_UNICAST ? RT_TABLE_MAIN : RT_TABLE_LOCAL;
	struct fib_table *tb = fib_new_table(net, tb_id);
	if (!tb)
		return;
	cfg.fc_table = tb->tb_id;
	cfg.fc_scope = type != RTN_LOCAL ? RT_SCOPE_LINK : RT_SCOPE_HOST;
	if (cmd == RTM_NEWROUTE)
		fib_table_insert(net, tb, &cfg, nullptr);
	else
		fib_table_delete(net, tb, &cfg, nullptr);
}

inline int prefix_route_type(const struct net_device *dev)
{
	return (dev->flags & IFF_LOOPBACK) ? RTN_LOCAL : RTN_UNICAST;
}

} // namespace

extern "C" void fib_add_ifaddr(struct in_ifaddr *ifa)
{
	struct in_device *in_dev = ifa->ifa_dev;
	struct net_device *dev = in_dev->dev;
	struct in_ifaddr *prim = ifa;
	__be32 mask = ifa->ifa_mask;
	__be32 addr = ifa->ifa_local;
	__be32 prefix = ifa->ifa_address & mask;

	if (ifa->ifa_flags & IFA_F_SECONDARY) {
		prim = inet_ifa_byprefix(in_dev, prefix, mask);
		if (!prim) {
			pr_warn("%s: bug: prim == NULL\n", __func__);
			return;
		}
	}
	fib_magic(RTM_NEWROUTE, RTN_LOCAL, addr, 32, prim, 0);
	if (!(dev->flags & IFF_UP))
		return;
	if (ifa->ifa_broadcast && ifa->ifa_broadcast != htonl(0xFFFFFFFF)) {
		fib_magic(RTM_NEWROUTE, RTN_BROADCAST, ifa->ifa_broadcast, 32, prim, 0);
		arp_invalidate(dev, ifa->ifa_broadcast, false);
	}
	if (!ipv4_is_zeronet(prefix) && !(ifa->ifa_flags & IFA_F_SECONDARY) &&
	    (prefix != addr || ifa->ifa_prefixlen < 32)) {
		if (!(ifa->ifa_flags & IFA_F_NOPREFIXROUTE))
			fib_magic(RTM_NEWROUTE, prefix_route_type(dev), prefix, ifa->ifa_prefixlen, prim,
				  ifa->ifa_rt_priority);
		if (ifa->ifa_prefixlen < 31) {
			fib_magic(RTM_NEWROUTE, RTN_BROADCAST, prefix, 32, prim, 0);
			fib_magic(RTM_NEWROUTE, RTN_BROADCAST, prefix | ~mask, 32, prim, 0);
			arp_invalidate(dev, prefix | ~mask, false);
		}
	}
}

extern "C" void fib_modify_prefix_metric(struct in_ifaddr *ifa, u32 new_metric)
{
	__be32 prefix = ifa->ifa_address & ifa->ifa_mask;
	struct in_device *in_dev = ifa->ifa_dev;
	struct net_device *dev = in_dev->dev;
	if (!(dev->flags & IFF_UP) || (ifa->ifa_flags & (IFA_F_SECONDARY | IFA_F_NOPREFIXROUTE)) ||
	    ipv4_is_zeronet(prefix) || (prefix == ifa->ifa_local && ifa->ifa_prefixlen == 32))
		return;
	fib_magic(RTM_NEWROUTE, prefix_route_type(dev), prefix, ifa->ifa_prefixlen, ifa, new_metric);
	fib_magic(RTM_DELROUTE, prefix_route_type(dev), prefix, ifa->ifa_prefixlen, ifa, ifa->ifa_rt_priority);
}

extern "C" void fib_del_ifaddr(struct in_ifaddr *ifa, struct in_ifaddr *iprim)
{
	struct in_device *in_dev = ifa->ifa_dev;
	struct net_device *dev = in_dev->dev;
	struct in_ifaddr *ifa1;
	struct in_ifaddr *prim = ifa, *prim1 = nullptr;
	__be32 brd = ifa->ifa_address | ~ifa->ifa_mask;
	__be32 any = ifa->ifa_address & ifa->ifa_mask;
	int ok = 0;
	int subnet = 0;
	int gone = 1;
	int same_prefsrc = 0;

	if (ifa->ifa_flags & IFA_F_SECONDARY) {
		prim = inet_ifa_byprefix(in_dev, any, ifa->ifa_mask);
		if (!prim) {
			if (!in_dev->dead)
				pr_warn("%s: bug: prim == NULL\n", __func__);
			return;
		}
		if (iprim && iprim != prim) {
			pr_warn("%s: bug: iprim != prim\n", __func__);
			return;
		}
	} else if (!ipv4_is_zeronet(any) && (any != ifa->ifa_local || ifa->ifa_prefixlen < 32)) {
		if (!(ifa->ifa_flags & IFA_F_NOPREFIXROUTE))
			fib_magic(RTM_DELROUTE, prefix_route_type(dev), any, ifa->ifa_prefixlen, prim, 0);
		subnet = 1;
	}

	if (in_dev->dead)
		goto no_promotions;

	rcu_read_lock();
	in_dev_for_each_ifa_rcu(ifa1, in_dev) {
		if (ifa1 == ifa) {
			gone = 0;
			continue;
		}
		if (iprim && ifa1->ifa_mask == iprim->ifa_mask && inet_ifa_match(ifa1->ifa_address, iprim))
			continue;
		if (ifa1->ifa_flags & IFA_F_SECONDARY) {
			if (ifa1->ifa_mask == prim->ifa_mask && inet_ifa_match(ifa1->ifa_address, prim)) {
				prim1 = prim;
			} else {
				if (!same_prefsrc)
					continue;
				if (!prim1 || ifa1->ifa_mask != prim1->ifa_mask ||
				    !inet_ifa_match(ifa1->ifa_address, prim1))
					prim1 = inet_ifa_byprefix(in_dev, ifa1->ifa_address, ifa1->ifa_mask);
				if (!prim1)
					continue;
				if (prim1->ifa_local != prim->ifa_local)
					continue;
			}
		} else {
			if (prim->ifa_local != ifa1->ifa_local)
				continue;
			prim1 = ifa1;
			if (prim != prim1)
				same_prefsrc = 1;
		}
		if (ifa->ifa_local == ifa1->ifa_local)
			ok |= LOCAL_OK;
		if (ifa->ifa_broadcast == ifa1->ifa_broadcast)
			ok |= BRD_OK;
		if (brd == ifa1->ifa_broadcast)
			ok |= BRD1_OK;
		if (any == ifa1->ifa_broadcast)
			ok |= BRD0_OK;
		if (prim1 == ifa1 && ifa1->ifa_prefixlen < 31) {
			__be32 brd1 = ifa1->ifa_address | ~ifa1->ifa_mask;
			__be32 any1 = ifa1->ifa_address & ifa1->ifa_mask;
			if (!ipv4_is_zeronet(any1)) {
				if (ifa->ifa_broadcast == brd1 || ifa->ifa_broadcast == any1)
					ok |= BRD_OK;
				if (brd == brd1 || brd == any1)
					ok |= BRD1_OK;
				if (any == brd1 || any == any1)
					ok |= BRD0_OK;
			}
		}
	}
	rcu_read_unlock();

no_promotions:
	if (!(ok & BRD_OK))
		fib_magic(RTM_DELROUTE, RTN_BROADCAST, ifa->ifa_broadcast, 32, prim, 0);
	if (subnet && ifa->ifa_prefixlen < 31) {
		if (!(ok & BRD1_OK))
			fib_magic(RTM_DELROUTE, RTN_BROADCAST, brd, 32, prim, 0);
		if (!(ok & BRD0_OK))
			fib_magic(RTM_DELROUTE, RTN_BROADCAST, any, 32, prim, 0);
	}
	if (!(ok & LOCAL_OK)) {
		fib_magic(RTM_DELROUTE, RTN_LOCAL, ifa->ifa_local, 32, prim, 0);
		if (gone && inet_addr_type_dev_table(dev_net(dev), dev, ifa->ifa_local) != RTN_LOCAL) {
			if (fib_sync_down_addr(dev, ifa->ifa_local))
				fib_flush(dev_net(dev));
		}
	}
}

extern "C" void fib_disable_ip(struct net_device *dev, unsigned long event, bool force)
{
	if (fib_sync_down_dev(dev, event, force))
		fib_flush(dev_net(dev));
	else
		rt_cache_flush(dev_net(dev));
	arp_ifdown(dev);
}

namespace {

int fib_inetaddr_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	auto *ifa = static_cast<struct in_ifaddr *>(ptr);
	struct net_device *dev = ifa->ifa_dev->dev;
	struct net *net = dev_net(dev);

	switch (event) {
	case NETDEV_UP:
		fib_add_ifaddr(ifa);
		fib_sync_up(dev, RTNH_F_DEAD);
		atomic_inc(&net->ipv4.dev_addr_genid);
		rt_cache_flush(net);
		break;
	case NETDEV_DOWN:
		fib_del_ifaddr(ifa, nullptr);
		atomic_inc(&net->ipv4.dev_addr_genid);
		if (!ifa->ifa_dev->ifa_list)
			fib_disable_ip(dev, event, true);
		else
			rt_cache_flush(net);
		break;
	}
	return NOTIFY_DONE;
}

int fib_netdev_event(struct notifier_block *nb, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct netdev_notifier_info *info = static_cast<struct netdev_notifier_info *>(ptr);
	struct net *net = dev_net(dev);

	if (event == NETDEV_UNREGISTER) {
		fib_disable_ip(dev, event, true);
		rt_flush_dev(dev);
		return NOTIFY_DONE;
	}
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return NOTIFY_DONE;

	switch (event) {
	case NETDEV_UP: {
		struct in_ifaddr *ifa;
		in_dev_for_each_ifa_rtnl(ifa, in_dev)
			fib_add_ifaddr(ifa);
		fib_sync_up(dev, RTNH_F_DEAD);
		atomic_inc(&net->ipv4.dev_addr_genid);
		rt_cache_flush(net);
		break;
	}
	case NETDEV_DOWN:
		fib_disable_ip(dev, event, false);
		break;
	case NETDEV_CHANGE: {
		unsigned int flags = dev_get_flags(dev);
		if (flags & (IFF_RUNNING | IFF_LOWER_UP))
			fib_sync_up(dev, RTNH_F_LINKDOWN);
		else
			fib_sync_down_dev(dev, event, false);
		rt_cache_flush(net);
		break;
	}
	case NETDEV_CHANGEMTU: {
		auto *mtu_info = reinterpret_cast<struct netdev_notifier_info_ext *>(info);
		fib_sync_mtu(dev, mtu_info->ext.mtu);
		rt_cache_flush(net);
		break;
	}
	case NETDEV_CHANGEUPPER: {
		auto *upper_info = reinterpret_cast<struct netdev_notifier_changeupper_info *>(info);
		if (upper_info->upper_dev && netif_is_l3_master(upper_info->upper_dev))
			fib_disable_ip(dev, NETDEV_DOWN, true);
		break;
	}
	}
	return NOTIFY_DONE;
}

constinit struct notifier_block fib_inetaddr_notifier = {
	.notifier_call = fib_inetaddr_event,
};

constinit struct notifier_block fib_netdev_notifier = {
	.notifier_call = fib_netdev_event,
};

} // namespace

extern "C" void fib_ifaddr_notifiers_register(void)
{
	register_netdevice_notifier(&fib_netdev_notifier);
	register_inetaddr_notifier(&fib_inetaddr_notifier);
}
