// What happens to a registered device: the event notifiers (with the
// replay a late listener gets), opening and closing, the interface flags,
// MTU and address, features, carrier and the link-watch queue, multicast
// addresses and the counters.
#include "dev_internal.h"

#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/sch_generic.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

namespace {

// Every device notifier, called under the routing-netlink lock.
constinit RAW_NOTIFIER_HEAD(netdev_chain);

// Devices with a link event pending, under lweventlist_lock.
constinit LIST_HEAD(lweventlist);
constinit DEFINE_SPINLOCK(lweventlist_lock);

void linkwatch_event(struct work_struct *)
{
	ovrin::rtnl_guard rtnl;
	linkwatch_run_queue();
}
constinit DECLARE_WORK(linkwatch_work, linkwatch_event);

int call_notifier_one(struct notifier_block *nb, unsigned long val, struct net_device *dev)
{
	struct netdev_notifier_info info = {.dev = dev, .extack = nullptr};
	return nb->notifier_call(nb, val, &info);
}

void __dev_set_rx_mode(struct net_device *dev)
{
	if (!(dev->flags & IFF_UP) || !netif_device_present(dev))
		return;
	if (dev->netdev_ops && dev->netdev_ops->ndo_set_rx_mode)
		dev->netdev_ops->ndo_set_rx_mode(dev);
}

void dev_change_rx_flags(struct net_device *dev, int flags)
{
	if (dev->netdev_ops && dev->netdev_ops->ndo_change_rx_flags)
		dev->netdev_ops->ndo_change_rx_flags(dev, flags);
}

// Adds inc to a count behind a flag: the flag follows the count.
int change_counted_flag(struct net_device *dev, unsigned int *count, unsigned int flag, int inc)
{
	unsigned int old_flags = dev->flags;
	unsigned int n = *count + unsigned(inc);
	if (inc > 0 ? n < *count : n > *count)
		return -EOVERFLOW;
	*count = n;
	if (n == 0)
		dev->flags &= ~flag;
	else
		dev->flags |= flag;
	if (dev->flags != old_flags) {
		dev_change_rx_flags(dev, int(flag));
		__dev_set_rx_mode(dev);
	}
	return 0;
}

int __dev_open(struct net_device *dev)
{
	const struct net_device_ops *ops = dev->netdev_ops;
	ASSERT_RTNL();
	if (!netif_device_present(dev))
		return -ENODEV;
	int ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_PRE_UP, dev));
	if (ret)
		return ret;
	set_bit(__LINK_STATE_START, &dev->state);
	if (ops && ops->ndo_validate_addr)
		ret = ops->ndo_validate_addr(dev);
	if (!ret && ops && ops->ndo_open)
		ret = ops->ndo_open(dev);
	if (ret) {
		clear_bit(__LINK_STATE_START, &dev->state);
		return ret;
	}
	dev->flags |= IFF_UP;
	__dev_set_rx_mode(dev);
	dev_activate(dev);
	return 0;
}

} // namespace

int call_netdevice_notifiers_info(unsigned long val, struct netdev_notifier_info *info)
{
	ASSERT_RTNL();
	return raw_notifier_call_chain(&netdev_chain, val, info);
}

void linkwatch_forget_dev(struct net_device *dev)
{
	ovrin::spin_lock_irqsave_guard lock(lweventlist_lock);
	if (!list_empty(&dev->link_watch_list)) {
		list_del_init(&dev->link_watch_list);
		clear_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state);
		dev_put(dev);
	}
}

extern "C" {

int register_netdevice_notifier(struct notifier_block *nb)
{
	ovrin::rtnl_guard rtnl;
	int err = raw_notifier_chain_register(&netdev_chain, nb);
	if (err)
		return err;
	// The devices there already are told to the newcomer as if they had
	// just registered (and come up).
	struct net *net;
	struct net_device *dev;
	down_read(&net_rwsem);
	for_each_net(net) {
		list_for_each_entry(dev, &net->dev_base_head, dev_list) {
			err = notifier_to_errno(call_notifier_one(nb, NETDEV_REGISTER, dev));
			if (err)
				goto rollback;
			if (dev->flags & IFF_UP)
				call_notifier_one(nb, NETDEV_UP, dev);
		}
	}
	up_read(&net_rwsem);
	return 0;

rollback : {
	struct net_device *last = dev;
	struct net *n;
	for_each_net(n) {
		list_for_each_entry(dev, &n->dev_base_head, dev_list) {
			if (dev == last)
				goto done;
			if (dev->flags & IFF_UP) {
				call_notifier_one(nb, NETDEV_GOING_DOWN, dev);
				call_notifier_one(nb, NETDEV_DOWN, dev);
			}
			call_notifier_one(nb, NETDEV_UNREGISTER, dev);
		}
	}
done:
	up_read(&net_rwsem);
	raw_notifier_chain_unregister(&netdev_chain, nb);
	return err;
}
	EXPORT_SYMBOL(register_netdevice_notifier);
}

int unregister_netdevice_notifier(struct notifier_block *nb)
{
	ovrin::rtnl_guard rtnl;
	int err = raw_notifier_chain_unregister(&netdev_chain, nb);
	if (err)
		return err;
	struct net *net;
	struct net_device *dev;
	down_read(&net_rwsem);
	for_each_net(net) {
		list_for_each_entry(dev, &net->dev_base_head, dev_list) {
			if (dev->flags & IFF_UP) {
				call_notifier_one(nb, NETDEV_GOING_DOWN, dev);
				call_notifier_one(nb, NETDEV_DOWN, dev);
			}
			call_notifier_one(nb, NETDEV_UNREGISTER, dev);
		}
	}
	up_read(&net_rwsem);
	return 0;
}
EXPORT_SYMBOL(unregister_netdevice_notifier);

int call_netdevice_notifiers(unsigned long val, struct net_device *dev)
{
	struct netdev_notifier_info info = {.dev = dev, .extack = nullptr};
	return call_netdevice_notifiers_info(val, &info);
}

int call_netdevice_notifiers_mtu(unsigned long val, struct net_device *dev, u32 arg)
{
	struct netdev_notifier_info_ext info = {
		.info = {.dev = dev, .extack = nullptr},
		.ext = {.mtu = arg},
	};
	return call_netdevice_notifiers_info(val, &info.info);
}

void netdev_features_change(struct net_device *dev)
{
	call_netdevice_notifiers(NETDEV_FEAT_CHANGE, dev);
}

void netdev_state_change(struct net_device *dev)
{
	if (dev->flags & IFF_UP) {
		struct netdev_notifier_change_info info = {.info = {.dev = dev, .extack = nullptr}, .flags_changed = 0};
		call_netdevice_notifiers_info(NETDEV_CHANGE, &info.info);
	}
}

int __netdev_update_features(struct net_device *dev)
{
	ASSERT_RTNL();
	netdev_features_t features = (dev->features & ~dev->hw_features) | (dev->wanted_features & dev->hw_features);
	features |= NETIF_F_SOFT_FEATURES & dev->wanted_features;
	if (dev->netdev_ops && dev->netdev_ops->ndo_fix_features)
		features = dev->netdev_ops->ndo_fix_features(dev, features);
	// Segmentation offload needs scatter-gather and checksum offload.
	if (!(features & NETIF_F_SG) || !(features & NETIF_F_CSUM_MASK))
		features &= ~NETIF_F_ALL_TSO;
	if (features == dev->features)
		return 0;
	if (dev->netdev_ops && dev->netdev_ops->ndo_set_features) {
		int err = dev->netdev_ops->ndo_set_features(dev, features);
		if (err < 0) {
			pr_err("%s: set_features() failed (%d); wanted %#llx, left %#llx\n", netdev_name(dev), err,
			       (unsigned long long)features, (unsigned long long)dev->features);
			return -1;
		}
	}
	dev->features = features;
	return 1;
}

void netdev_update_features(struct net_device *dev)
{
	if (__netdev_update_features(dev))
		netdev_features_change(dev);
}

void dev_disable_lro(struct net_device *dev)
{
	dev->wanted_features &= ~NETIF_F_LRO;
	netdev_update_features(dev);
	if (dev->features & NETIF_F_LRO)
		pr_warn("%s: failed to disable LRO!\n", netdev_name(dev));
}

int dev_open(struct net_device *dev, struct netlink_ext_ack *)
{
	if (dev->flags & IFF_UP)
		return 0;
	int ret = __dev_open(dev);
	if (ret < 0)
		return ret;
	call_netdevice_notifiers(NETDEV_UP, dev);
	return 0;
}

void dev_close_many(struct list_head *head, bool unlink)
{
	struct net_device *dev, *tmp;
	ASSERT_RTNL();
	list_for_each_entry(dev, head, unreg_list) {
		if (!(dev->flags & IFF_UP))
			continue;
		call_netdevice_notifiers(NETDEV_GOING_DOWN, dev);
		clear_bit(__LINK_STATE_START, &dev->state);
	}
	list_for_each_entry(dev, head, unreg_list) {
		if (!(dev->flags & IFF_UP))
			continue;
		dev_deactivate(dev);
		if (dev->netdev_ops && dev->netdev_ops->ndo_stop)
			dev->netdev_ops->ndo_stop(dev);
		dev->flags &= ~IFF_UP;
		call_netdevice_notifiers(NETDEV_DOWN, dev);
	}
	(void)unlink;
	(void)tmp;
}

void dev_close(struct net_device *dev)
{
	if (!(dev->flags & IFF_UP))
		return;
	LIST_HEAD(single);
	list_add(&dev->unreg_list, &single);
	dev_close_many(&single, true);
	list_del_init(&dev->unreg_list);
}

unsigned int dev_get_flags(const struct net_device *dev)
{
	unsigned int flags = (dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI | IFF_RUNNING | IFF_LOWER_UP | IFF_DORMANT)) |
			     (dev->gflags & (IFF_PROMISC | IFF_ALLMULTI));
	if (netif_running(dev)) {
		if (netif_carrier_ok(dev) && !netif_dormant(dev) && !netif_testing(dev))
			flags |= IFF_RUNNING;
		if (netif_carrier_ok(dev))
			flags |= IFF_LOWER_UP;
		if (netif_dormant(dev))
			flags |= IFF_DORMANT;
	}
	return flags;
}

int dev_change_flags(struct net_device *dev, unsigned int flags, struct netlink_ext_ack *extack)
{
	ASSERT_RTNL();
	unsigned int old_flags = dev->flags;
	// The flags user space may set directly.
	constexpr unsigned int changeable =
		IFF_DEBUG | IFF_NOTRAILERS | IFF_NOARP | IFF_DYNAMIC | IFF_MULTICAST | IFF_PORTSEL | IFF_AUTOMEDIA;
	dev->flags = (flags & changeable) | (dev->flags & ~(changeable | IFF_UP | IFF_PROMISC | IFF_ALLMULTI)) |
		     (dev->flags & (IFF_UP | IFF_PROMISC | IFF_ALLMULTI));
	if ((old_flags ^ flags) & IFF_MULTICAST)
		dev_change_rx_flags(dev, IFF_MULTICAST);
	__dev_set_rx_mode(dev);
	int ret = 0;
	if ((old_flags ^ flags) & IFF_UP) {
		if (old_flags & IFF_UP)
			dev_close(dev);
		else
			ret = __dev_open(dev);
	}
	if ((flags ^ dev->gflags) & IFF_PROMISC) {
		int inc = (flags & IFF_PROMISC) ? 1 : -1;
		dev->gflags ^= IFF_PROMISC;
		if (dev_set_promiscuity(dev, inc))
			dev->gflags ^= IFF_PROMISC;
	}
	if ((flags ^ dev->gflags) & IFF_ALLMULTI) {
		int inc = (flags & IFF_ALLMULTI) ? 1 : -1;
		dev->gflags ^= IFF_ALLMULTI;
		if (dev_set_allmulti(dev, inc))
			dev->gflags ^= IFF_ALLMULTI;
	}
	if (ret < 0)
		return ret;
	unsigned int changes = old_flags ^ dev->flags;
	if (changes & IFF_UP) {
		if (dev->flags & IFF_UP)
			call_netdevice_notifiers(NETDEV_UP, dev);
	} else if (dev->flags & IFF_UP && changes & ~(IFF_UP | IFF_PROMISC | IFF_ALLMULTI)) {
		struct netdev_notifier_change_info info = {.info = {.dev = dev, .extack = extack},
							   .flags_changed = changes};
		call_netdevice_notifiers_info(NETDEV_CHANGE, &info.info);
	}
	return 0;
}
EXPORT_SYMBOL(dev_change_flags);

int dev_set_promiscuity(struct net_device *dev, int inc)
{
	unsigned int old_flags = dev->flags;
	int err = change_counted_flag(dev, &dev->promiscuity, IFF_PROMISC, inc);
	if (!err && dev->flags != old_flags)
		pr_info("device %s %s promiscuous mode\n", dev->name, (dev->flags & IFF_PROMISC) ? "entered" : "left");
	return err;
}
EXPORT_SYMBOL_GPL(dev_set_promiscuity);

int dev_set_allmulti(struct net_device *dev, int inc)
{
	return change_counted_flag(dev, &dev->allmulti, IFF_ALLMULTI, inc);
}
EXPORT_SYMBOL_GPL(dev_set_allmulti);

int dev_set_mtu(struct net_device *dev, int new_mtu)
{
	if (new_mtu == int(dev->mtu))
		return 0;
	if (new_mtu < 0 || unsigned(new_mtu) < dev->min_mtu)
		return -EINVAL;
	// A max_mtu of 0 sets no limit.
	if (dev->max_mtu > 0 && unsigned(new_mtu) > dev->max_mtu)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;
	unsigned int orig_mtu = dev->mtu;
	int err = 0;
	if (dev->netdev_ops && dev->netdev_ops->ndo_change_mtu)
		err = dev->netdev_ops->ndo_change_mtu(dev, new_mtu);
	else
		WRITE_ONCE(dev->mtu, unsigned(new_mtu));
	if (err)
		return err;
	err = notifier_to_errno(call_netdevice_notifiers_mtu(NETDEV_CHANGEMTU, dev, orig_mtu));
	if (err) {
		// A listener refused: the old MTU comes back, and they hear it.
		WRITE_ONCE(dev->mtu, orig_mtu);
		call_netdevice_notifiers_mtu(NETDEV_CHANGEMTU, dev, unsigned(new_mtu));
	}
	return err;
}
EXPORT_SYMBOL(dev_set_mtu);

int dev_set_mac_address(struct net_device *dev, struct sockaddr *sa, struct netlink_ext_ack *)
{
	const struct net_device_ops *ops = dev->netdev_ops;
	if (!ops || !ops->ndo_set_mac_address)
		return -EOPNOTSUPP;
	if (sa->sa_family != dev->type)
		return -EINVAL;
	if (!netif_device_present(dev))
		return -ENODEV;
	int err = ops->ndo_set_mac_address(dev, sa);
	if (err)
		return err;
	call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return 0;
}

int dev_mc_add(struct net_device *dev, const unsigned char *addr)
{
	struct netdev_hw_addr *ha;
	list_for_each_entry(ha, &dev->mc.list, list) {
		if (!memcmp(ha->addr, addr, dev->addr_len)) {
			ha->refcount++;
			return 0;
		}
	}
	ha = static_cast<struct netdev_hw_addr *>(kzalloc(sizeof *ha, GFP_ATOMIC));
	if (!ha)
		return -ENOMEM;
	memcpy(ha->addr, addr, dev->addr_len);
	ha->refcount = 1;
	list_add_tail(&ha->list, &dev->mc.list);
	dev->mc.count++;
	__dev_set_rx_mode(dev);
	return 0;
}
EXPORT_SYMBOL_GPL(dev_mc_add);

int dev_mc_del(struct net_device *dev, const unsigned char *addr)
{
	struct netdev_hw_addr *ha;
	list_for_each_entry(ha, &dev->mc.list, list) {
		if (memcmp(ha->addr, addr, dev->addr_len))
			continue;
		if (--ha->refcount == 0) {
			list_del(&ha->list);
			kfree(ha);
			dev->mc.count--;
			__dev_set_rx_mode(dev);
		}
		return 0;
	}
	return -ENOENT;
}
EXPORT_SYMBOL_GPL(dev_mc_del);

void dev_mc_flush(struct net_device *dev)
{
	struct netdev_hw_addr *ha, *tmp;
	list_for_each_entry_safe(ha, tmp, &dev->mc.list, list) {
		list_del(&ha->list);
		kfree(ha);
	}
	dev->mc.count = 0;
}

int dev_set_alias(struct net_device *dev, const char *alias, size_t len)
{
	ASSERT_RTNL();
	if (len >= IFALIASZ)
		return -EINVAL;
	struct dev_ifalias *fresh = nullptr;
	if (len) {
		fresh = static_cast<struct dev_ifalias *>(kmalloc(sizeof *fresh + len + 1, GFP_KERNEL));
		if (!fresh)
			return -ENOMEM;
		memcpy(fresh->ifalias, alias, len);
		fresh->ifalias[len] = '\0';
	}
	struct dev_ifalias *old = dev->ifalias;
	WRITE_ONCE(dev->ifalias, fresh);
	if (old)
		kfree_rcu(old, rcuhead);
	return 0;
}

int dev_get_alias(const struct net_device *dev, char *buf, size_t len)
{
	int n = 0;
	rcu_read_lock();
	const struct dev_ifalias *alias = READ_ONCE(dev->ifalias);
	if (alias)
		n = int(strscpy(buf, alias->ifalias, len));
	rcu_read_unlock();
	return n < 0 ? 0 : n;
}

int dev_change_carrier(struct net_device *dev, bool new_carrier)
{
	ASSERT_RTNL();
	if (!dev->netdev_ops->ndo_change_carrier)
		return -EOPNOTSUPP;
	if (!netif_device_present(dev))
		return -ENODEV;
	return dev->netdev_ops->ndo_change_carrier(dev, new_carrier);
}
EXPORT_SYMBOL_GPL(dev_change_carrier);

void linkwatch_fire_event(struct net_device *dev)
{
	if (test_and_set_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state))
		return;
	{
		ovrin::spin_lock_irqsave_guard lock(lweventlist_lock);
		dev_hold(dev);
		list_add_tail(&dev->link_watch_list, &lweventlist);
	}
	schedule_work(&linkwatch_work);
}

namespace {

// A device's own link (its iflink is itself) without carrier is down; a
// stacked one's lower layer is.
unsigned char default_operstate(const struct net_device *dev)
{
	if (netif_testing(dev))
		return IF_OPER_TESTING;
	if (!netif_carrier_ok(dev))
		return dev->ifindex != dev_get_iflink(dev) ? IF_OPER_LOWERLAYERDOWN : IF_OPER_DOWN;
	if (netif_dormant(dev))
		return IF_OPER_DORMANT;
	return IF_OPER_UP;
}

} // namespace

void rfc2863_policy(struct net_device *dev)
{
	ASSERT_RTNL();
	WRITE_ONCE(dev->operstate, default_operstate(dev));
}

void linkwatch_run_queue(void)
{
	ASSERT_RTNL();
	for (;;) {
		struct net_device *dev;
		{
			ovrin::spin_lock_irqsave_guard lock(lweventlist_lock);
			if (list_empty(&lweventlist))
				return;
			dev = list_first_entry(&lweventlist, struct net_device, link_watch_list);
			list_del_init(&dev->link_watch_list);
		}
		clear_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state);
		if (dev->reg_state == NETREG_REGISTERED) {
			rfc2863_policy(dev);
			// An open device's queues follow its carrier.
			if (dev->flags & IFF_UP) {
				if (netif_carrier_ok(dev))
					dev_activate(dev);
				else
					dev_deactivate(dev);
			}
			netdev_state_change(dev);
		}
		dev_put(dev);
	}
}

void netdev_stats_to_stats64(struct rtnl_link_stats64 *stats64, const struct net_device_stats *s)
{
	stats64->rx_packets = s->rx_packets;
	stats64->tx_packets = s->tx_packets;
	stats64->rx_bytes = s->rx_bytes;
	stats64->tx_bytes = s->tx_bytes;
	stats64->rx_errors = s->rx_errors;
	stats64->tx_errors = s->tx_errors;
	stats64->rx_dropped = s->rx_dropped;
	stats64->tx_dropped = s->tx_dropped;
	stats64->multicast = s->multicast;
	stats64->collisions = s->collisions;
}

void dev_fetch_sw_netstats(struct rtnl_link_stats64 *s, const struct pcpu_sw_netstats __percpu *netstats)
{
	unsigned long flags;
	local_irq_save(flags);
	const struct pcpu_sw_netstats *stats = this_cpu_ptr(netstats);
	s->rx_packets += stats->rx_packets;
	s->rx_bytes += stats->rx_bytes;
	s->tx_packets += stats->tx_packets;
	s->tx_bytes += stats->tx_bytes;
	local_irq_restore(flags);
}
EXPORT_SYMBOL(dev_fetch_sw_netstats);

void dev_lstats_read(struct net_device *dev, u64 *packets, u64 *bytes)
{
	unsigned long flags;
	local_irq_save(flags);
	const struct pcpu_lstats *lstats = this_cpu_ptr(dev->lstats);
	*packets = lstats->packets;
	*bytes = lstats->bytes;
	local_irq_restore(flags);
}
EXPORT_SYMBOL(dev_lstats_read);

struct rtnl_link_stats64 *dev_get_stats(struct net_device *dev, struct rtnl_link_stats64 *storage)
{
	memset(storage, 0, sizeof *storage);
	if (dev->netdev_ops && dev->netdev_ops->ndo_get_stats64)
		dev->netdev_ops->ndo_get_stats64(dev, storage);
	else
		netdev_stats_to_stats64(storage, &dev->stats);
	storage->rx_dropped += u64(atomic_long_read(&dev->rx_dropped));
	storage->tx_dropped += u64(atomic_long_read(&dev->tx_dropped));
	return storage;
}
EXPORT_SYMBOL(dev_get_stats);

} // extern "C"
