// Devices changing network namespace: a device leaves its namespace as
// it would by unregistering (its protocols' state of it goes, the
// namespace hears it go) and joins the other as a new device would, the
// record itself, its counters and settings kept.  A dying namespace gives
// the devices a driver made back to the initial one; those of a link kind
// and those that may not move go with it.
#include "dev_internal.h"

#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

bool has_altname(const struct net_device *dev, const char *name)
{
	const struct netdev_altname *alt;
	list_for_each_entry(alt, &dev->altnames, list) {
		if (!strcmp(alt->name, name))
			return true;
	}
	return false;
}

// The name the device would have in net (into newname): 0 or a negative
// errno with the reason.
int name_in(struct net *net, const struct net_device *dev, const char *name, char *newname,
	    struct netlink_ext_ack *extack)
{
	if (!dev_valid_name(name)) {
		NL_SET_ERR_MSG(extack, "Invalid interface name");
		return -EINVAL;
	}
	int err = __dev_alloc_name(net, name, newname);
	if (err == -EEXIST)
		NL_SET_ERR_MSG(extack, "The target namespace has a device of that name");
	else if (err < 0)
		NL_SET_ERR_MSG(extack, "No name of the template is free in the target namespace");
	if (err < 0)
		return err;
	// Its own alternative names move with it.
	if (has_altname(dev, newname)) {
		NL_SET_ERR_MSG(extack, "The name is one of the device's alternative names");
		return -EEXIST;
	}
	const struct netdev_altname *alt;
	list_for_each_entry(alt, &dev->altnames, list) {
		if (netdev_name_in_use(net, alt->name)) {
			NL_SET_ERR_MSG(extack, "An alternative name of the device is taken in the target namespace");
			return -EEXIST;
		}
	}
	return 0;
}

} // namespace

int __dev_change_net_namespace(struct net_device *dev, struct net *net, const char *pat, int new_ifindex,
			       struct netlink_ext_ack *extack)
{
	ASSERT_RTNL();
	if (dev->features & NETIF_F_NETNS_LOCAL) {
		NL_SET_ERR_MSG(extack, "The device cannot leave its network namespace");
		return -EINVAL;
	}
	if (dev->reg_state != NETREG_REGISTERED)
		return -EINVAL;
	char newname[IFNAMSIZ];
	int err = name_in(net, dev, pat ? pat : dev->name, newname, extack);
	if (err < 0)
		return err;
	if (new_ifindex < 0 || (new_ifindex && __dev_get_by_index(net, new_ifindex))) {
		NL_SET_ERR_MSG(extack, "The interface index is taken in the target namespace");
		return new_ifindex < 0 ? -EINVAL : -EBUSY;
	}
	if (!new_ifindex)
		new_ifindex = __dev_get_by_index(net, dev->ifindex) ? dev_new_index(net) : dev->ifindex;

	// Nothing fails from here.  Out of the old namespace: closed,
	// unlisted, and once no reader stands on it, what the backlog still
	// holds for it dropped as for a device that goes.
	dev_close(dev);
	unlist_netdevice(dev);
	dev->reg_state = NETREG_UNREGISTERING;
	synchronize_net();
	flush_backlog();
	dev_shutdown(dev);
	// Its addresses, routes, neighbours and the rest of what the old
	// namespace's protocols keep of it go; the namespace hears RTM_DELLINK.
	call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
	rcu_barrier();
	dev_mc_flush(dev);
	if (dev->master)
		netdev_upper_dev_unlink(dev, dev->master);

	netdev_sysfs_leave_net(dev);
	dev_net_set(dev, net);
	dev->ifindex = new_ifindex;
	memcpy(dev->name, newname, IFNAMSIZ);
	if (netdev_sysfs_join_net(dev))
		pr_warn("%s: no sysfs entry in its new namespace\n", dev->name);
	dev_init_scheduler(dev);
	dev->reg_state = NETREG_REGISTERED;
	list_netdevice(dev);
	// As a new device: the protocols set it up, the namespace hears
	// RTM_NEWLINK.
	call_netdevice_notifiers(NETDEV_REGISTER, dev);
	synchronize_net();
	return 0;
}

void default_device_exit(struct net *net)
{
	ovrin::rtnl_guard rtnl;
	struct net_device *dev, *next;
	list_for_each_entry_safe(dev, next, &net->dev_base_head, dev_list) {
		if ((dev->features & NETIF_F_NETNS_LOCAL) || dev->rtnl_link_ops)
			continue;
		// Its own name where free, else "dev" and its index, else the
		// first free "dev" unit; alternative names taken there stay
		// behind.
		char name[IFNAMSIZ];
		strscpy(name, dev->name, IFNAMSIZ);
		if (__dev_get_by_name(&init_net, name)) {
			snprintf(name, IFNAMSIZ, "dev%d", dev->ifindex);
			if (__dev_get_by_name(&init_net, name))
				strscpy(name, "dev%d", IFNAMSIZ);
		}
		struct netdev_altname *alt, *tmp;
		list_for_each_entry_safe(alt, tmp, &dev->altnames, list) {
			if (netdev_name_in_use(&init_net, alt->name))
				netdev_altname_del(dev, alt->name);
		}
		if (__dev_change_net_namespace(dev, &init_net, name, 0, nullptr))
			pr_emerg("%s: cannot go back to the initial namespace: unregistered\n", dev->name);
	}
	LIST_HEAD(kill);
	list_for_each_entry_safe_reverse(dev, next, &net->dev_base_head, dev_list) {
		if (dev->rtnl_link_ops && dev->rtnl_link_ops->dellink)
			dev->rtnl_link_ops->dellink(dev, &kill);
		else
			unregister_netdevice_queue(dev, &kill);
	}
	unregister_netdevice_many(&kill);
}
