// The vlan module (8021q): the VLANs of each lower device, which follow it
// (its going down takes them down, coming up brings them up, its carrier
// and a smaller MTU pass to them, its going away takes them away), the
// ids its receive filter passes, and vconfig's requests (SIOCSIFVLAN).
// The link kind "vlan" (vlan_netlink.cpp) and the devices (vlan_dev.cpp)
// are the module's too; the receive path's part is in the image.
#include "vlan.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/export.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/notifier.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

// One id a lower device's filter passes, with the count of its users.
struct vlan_vid_info {
	struct list_head list;
	__be16 proto;
	u16 vid;
	unsigned int refcount;
};

struct vlan_info *vlan_info_get(struct net_device *dev)
{
	if (dev->vlan_info)
		return dev->vlan_info;
	auto *vi = static_cast<struct vlan_info *>(kzalloc(sizeof(struct vlan_info), GFP_KERNEL));
	if (!vi)
		return nullptr;
	vi->real_dev = dev;
	INIT_LIST_HEAD(&vi->vlan_devices);
	INIT_LIST_HEAD(&vi->vid_list);
	barrier();
	WRITE_ONCE(dev->vlan_info, vi);
	return vi;
}

// The record goes once nothing is on it, after the receive paths that
// may still read it.
void vlan_info_put(struct net_device *dev)
{
	struct vlan_info *vi = dev->vlan_info;
	if (!vi || !list_empty(&vi->vlan_devices) || !list_empty(&vi->vid_list))
		return;
	WRITE_ONCE(dev->vlan_info, nullptr);
	// Freed by the kernel, not by a callback of this module's, which may
	// be gone by the end of the grace period.
	kfree_rcu(vi, rcu);
}

struct vlan_vid_info *vid_find(struct vlan_info *vi, __be16 proto, u16 vid)
{
	struct vlan_vid_info *v;
	list_for_each_entry(v, &vi->vid_list, list) {
		if (v->proto == proto && v->vid == vid)
			return v;
	}
	return nullptr;
}

bool filters(const struct net_device *dev, __be16 proto)
{
	return proto == htons(ETH_P_8021Q) && (dev->features & NETIF_F_HW_VLAN_CTAG_FILTER) && dev->netdev_ops &&
	       dev->netdev_ops->ndo_vlan_rx_add_vid;
}

// Takes a VLAN device off its lower device (once, as it unregisters,
// closed and off its namespace's lists): off the list the receive path
// reads, its id out of the lower device's filter.
void vlan_detach(struct net_device *dev)
{
	struct vlan_dev_priv *vlan = vlan_dev_priv(dev);
	struct net_device *real = vlan->real_dev;
	// Never put on it (its registration failed): nothing to undo here.
	if (!real || !vlan->list.next)
		return;
	list_del_rcu(&vlan->list);
	// Read without the lock by "iflink" in sysfs.
	WRITE_ONCE(vlan->real_dev, nullptr);
	vlan_vid_del(real, vlan->vlan_proto, vlan->vlan_id);
	dev_put(real);
}

// Every VLAN of real_dev, unregistered together.
void vlan_unregister_all(struct net_device *real_dev)
{
	struct vlan_info *vi = real_dev->vlan_info;
	if (!vi)
		return;
	LIST_HEAD(list);
	struct vlan_dev_priv *v, *n;
	list_for_each_entry_safe(v, n, &vi->vlan_devices, list) {
		// One going in the same batch (its namespace's end) is taken
		// off when its own turn comes.
		if (v->dev->reg_state == NETREG_REGISTERED)
			unregister_vlan_dev(v->dev, &list);
	}
	unregister_netdevice_many(&list);
}

int vlan_device_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	if (is_vlan_dev(dev)) {
		if (event == NETDEV_UNREGISTER) {
			vlan_proc_rem_dev(dev);
			vlan_detach(dev);
		} else if (event == NETDEV_CHANGENAME) {
			vlan_proc_rem_dev(dev);
			vlan_proc_add_dev(dev);
		}
	}
	// A VLAN device may be the lower device of others in turn.
	struct vlan_info *vi = dev->vlan_info;
	if (!vi)
		return NOTIFY_DONE;
	struct vlan_dev_priv *v, *n;
	switch (event) {
	case NETDEV_CHANGE:
		list_for_each_entry(v, &vi->vlan_devices, list) {
			if (!(v->dev->flags & IFF_UP))
				continue;
			if (netif_carrier_ok(dev))
				netif_carrier_on(v->dev);
			else
				netif_carrier_off(v->dev);
		}
		break;
	case NETDEV_CHANGEMTU:
		list_for_each_entry(v, &vi->vlan_devices, list) {
			if (v->dev->mtu > dev->mtu)
				dev_set_mtu(v->dev, int(dev->mtu));
		}
		break;
	case NETDEV_DOWN:
		list_for_each_entry_safe(v, n, &vi->vlan_devices, list) {
			if ((v->dev->flags & IFF_UP) && !(v->flags & VLAN_FLAG_LOOSE_BINDING))
				dev_change_flags(v->dev, v->dev->flags & ~IFF_UP, nullptr);
		}
		break;
	case NETDEV_UP:
		list_for_each_entry_safe(v, n, &vi->vlan_devices, list) {
			if (!(v->dev->flags & IFF_UP) && !(v->flags & VLAN_FLAG_LOOSE_BINDING))
				dev_change_flags(v->dev, v->dev->flags | IFF_UP, nullptr);
		}
		break;
	case NETDEV_UNREGISTER:
		vlan_unregister_all(dev);
		break;
	default:
		break;
	}
	return NOTIFY_DONE;
}

constinit struct notifier_block vlan_notifier_block = {.notifier_call = vlan_device_event};

// The name ADD_VLAN_CMD gives a VLAN of real_dev.
void vlan_name(char (&name)[IFNAMSIZ], const struct net_device *real_dev, unsigned int vid)
{
	switch (vlan_name_type) {
	case VLAN_NAME_TYPE_RAW_PLUS_VID:
		snprintf(name, IFNAMSIZ, "%s.%.4u", real_dev->name, vid);
		break;
	case VLAN_NAME_TYPE_PLUS_VID_NO_PAD:
		snprintf(name, IFNAMSIZ, "vlan%u", vid);
		break;
	case VLAN_NAME_TYPE_PLUS_VID:
		snprintf(name, IFNAMSIZ, "vlan%.4u", vid);
		break;
	default:
		snprintf(name, IFNAMSIZ, "%s.%u", real_dev->name, vid);
		break;
	}
}

int vlan_ioctl_add(struct net *net, struct net_device *real_dev, unsigned int vid)
{
	if (vid >= VLAN_VID_MASK)
		return -ERANGE;
	int err = vlan_check_real_dev(real_dev, htons(ETH_P_8021Q), u16(vid), nullptr);
	if (err)
		return err;
	char name[IFNAMSIZ];
	vlan_name(name, real_dev, vid);
	struct nlattr *tb[IFLA_MAX + 1] = {};
	struct net_device *dev = rtnl_create_link(net, name, NET_NAME_UNKNOWN, &vlan_link_ops, tb, nullptr);
	if (IS_ERR(dev))
		return int(PTR_ERR(dev));
	struct vlan_dev_priv *vlan = vlan_dev_priv(dev);
	vlan->real_dev = real_dev;
	vlan->vlan_proto = htons(ETH_P_8021Q);
	vlan->vlan_id = u16(vid);
	err = register_vlan_dev(dev);
	if (err < 0) {
		free_netdev(dev);
		return err;
	}
	// Told to routing netlink's listeners as a link message's would be.
	err = rtnl_configure_link(dev, nullptr, tb, nullptr);
	if (err < 0)
		unregister_vlan_dev(dev, nullptr);
	return err;
}

// The requests that only read: anyone may make them.
constexpr unsigned int VLAN_GET_CMDS = 1u << GET_VLAN_INGRESS_PRIORITY_CMD | 1u << GET_VLAN_EGRESS_PRIORITY_CMD |
				       1u << GET_VLAN_REALDEV_NAME_CMD | 1u << GET_VLAN_VID_CMD;

int vlan_ioctl_cmd(struct net *net, struct vlan_ioctl_args *args);

// One request: a setting one refused without network administration
// over the socket's namespace (over the initial one for the naming,
// which is the whole system's), the answer of one that reads copied back.
int vlan_ioctl_handler(struct net *net, user_ptr<void> arg)
{
	struct vlan_ioctl_args args;
	if (copy_from_user(&args, arg.cast<const struct vlan_ioctl_args>(), sizeof args))
		return -EFAULT;
	args.device1[sizeof args.device1 - 1] = '\0';
	bool get = unsigned(args.cmd) < 32 && (VLAN_GET_CMDS & (1u << args.cmd));
	// The naming is every namespace's at once: a namespace's own
	// administrator may not change it for the others.
	struct user_namespace *owner = args.cmd == SET_VLAN_NAME_TYPE_CMD ? &init_user_ns : net->user_ns;
	if (!get && !ns_capable(owner, CAP_NET_ADMIN))
		return -EPERM;
	int err = vlan_ioctl_cmd(net, &args);
	if (!err && get && copy_to_user(arg.cast<struct vlan_ioctl_args>(), &args, sizeof args))
		err = -EFAULT;
	return err;
}

// The request itself, under the routing-netlink lock.
int vlan_ioctl_cmd(struct net *net, struct vlan_ioctl_args *args)
{
	rtnl_lock();
	int err = 0;
	struct net_device *dev = nullptr;
	if (args->cmd != SET_VLAN_NAME_TYPE_CMD) {
		dev = dev_get_by_name(net, args->device1);
		if (!dev) {
			err = -ENODEV;
			goto out;
		}
		if (args->cmd != ADD_VLAN_CMD && !is_vlan_dev(dev)) {
			err = -EINVAL;
			goto out;
		}
	}
	switch (args->cmd) {
	case SET_VLAN_INGRESS_PRIORITY_CMD:
		if (args->u.skb_priority > 7 || args->vlan_qos < 0 || args->vlan_qos > 7)
			err = -EINVAL;
		else
			vlan_dev_priv(dev)->ingress_priority_map[args->vlan_qos] = args->u.skb_priority;
		break;
	case SET_VLAN_EGRESS_PRIORITY_CMD:
		if (args->u.skb_priority > 15 || args->vlan_qos < 0 || args->vlan_qos > 7)
			err = -EINVAL;
		else
			vlan_dev_set_egress_priority(dev, args->u.skb_priority, u32(args->vlan_qos));
		break;
	case SET_VLAN_FLAG_CMD:
		err = vlan_dev_change_flags(dev, args->vlan_qos ? args->u.flag : 0, args->u.flag);
		break;
	case SET_VLAN_NAME_TYPE_CMD:
		if (args->u.name_type >= VLAN_NAME_TYPE_HIGHEST)
			err = -EINVAL;
		else
			vlan_name_type = args->u.name_type;
		break;
	case ADD_VLAN_CMD:
		err = vlan_ioctl_add(net, dev, unsigned(args->u.VID));
		break;
	case DEL_VLAN_CMD:
		// Unregistering waits for the device's references: this
		// request's goes first (the lock keeps the device).
		dev_put(dev);
		unregister_vlan_dev(dev, nullptr);
		dev = nullptr;
		break;
	case GET_VLAN_REALDEV_NAME_CMD:
		strscpy(args->u.device2, vlan_dev_priv(dev)->real_dev->name, sizeof args->u.device2);
		break;
	case GET_VLAN_VID_CMD:
		args->u.VID = vlan_dev_priv(dev)->vlan_id;
		break;
	default:
		err = -EOPNOTSUPP;
		break;
	}
out:
	dev_put(dev);
	rtnl_unlock();
	return err;
}

__init int vlan_proto_init(void)
{
	int err = vlan_proc_init();
	if (err)
		return err;
	err = register_netdevice_notifier(&vlan_notifier_block);
	if (!err) {
		err = rtnl_link_register(&vlan_link_ops);
		if (err)
			unregister_netdevice_notifier(&vlan_notifier_block);
	}
	if (err) {
		vlan_proc_cleanup();
		return err;
	}
	vlan_ioctl_set(vlan_ioctl_handler);
	return 0;
}

void vlan_cleanup_module(void)
{
	vlan_ioctl_set(nullptr);
	rtnl_link_unregister(&vlan_link_ops);
	unregister_netdevice_notifier(&vlan_notifier_block);
	vlan_proc_cleanup();
}

} // namespace

extern "C" {

constinit unsigned int vlan_name_type = VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD;

int vlan_vid_add(struct net_device *dev, __be16 proto, u16 vid)
{
	struct vlan_info *vi = vlan_info_get(dev);
	if (!vi)
		return -ENOMEM;
	struct vlan_vid_info *v = vid_find(vi, proto, vid);
	if (v) {
		v->refcount++;
		return 0;
	}
	v = static_cast<struct vlan_vid_info *>(kzalloc(sizeof *v, GFP_KERNEL));
	if (!v) {
		vlan_info_put(dev);
		return -ENOMEM;
	}
	if (filters(dev, proto)) {
		int err = dev->netdev_ops->ndo_vlan_rx_add_vid(dev, proto, vid);
		if (err) {
			kfree(v);
			vlan_info_put(dev);
			return err;
		}
	}
	v->proto = proto;
	v->vid = vid;
	v->refcount = 1;
	list_add(&v->list, &vi->vid_list);
	vi->nr_vids++;
	return 0;
}

void vlan_vid_del(struct net_device *dev, __be16 proto, u16 vid)
{
	struct vlan_info *vi = dev->vlan_info;
	struct vlan_vid_info *v = vi ? vid_find(vi, proto, vid) : nullptr;
	if (!v || --v->refcount)
		return;
	if (filters(dev, proto) && dev->netdev_ops->ndo_vlan_rx_kill_vid)
		dev->netdev_ops->ndo_vlan_rx_kill_vid(dev, proto, vid);
	list_del(&v->list);
	kfree(v);
	vi->nr_vids--;
	vlan_info_put(dev);
}

int vlan_check_real_dev(struct net_device *real_dev, __be16 protocol, u16 vlan_id, struct netlink_ext_ack *extack)
{
	if (real_dev->features & NETIF_F_VLAN_CHALLENGED) {
		NL_SET_ERR_MSG(extack, "The lower device cannot carry VLANs");
		return -EOPNOTSUPP;
	}
	if (vlan_find_dev(real_dev, protocol, vlan_id)) {
		NL_SET_ERR_MSG(extack, "The lower device has a VLAN of that id");
		return -EEXIST;
	}
	return 0;
}

int register_vlan_dev(struct net_device *dev)
{
	struct vlan_dev_priv *vlan = vlan_dev_priv(dev);
	struct net_device *real = vlan->real_dev;
	int err = vlan_vid_add(real, vlan->vlan_proto, vlan->vlan_id);
	if (err)
		return err;
	// Its address, broadcast and room for the tag from the lower device
	// unless the request chose them.
	if (dev->addr_assign_type != NET_ADDR_SET && is_zero_ether_addr(dev->dev_addr))
		memcpy(dev->dev_addr, real->dev_addr, ETH_ALEN);
	memcpy(dev->broadcast, real->broadcast, ETH_ALEN);
	dev->flags = real->flags & ~(IFF_UP | IFF_PROMISC | IFF_ALLMULTI | IFF_MASTER | IFF_SLAVE);
	dev->hard_header_len = u16(real->hard_header_len + VLAN_HLEN);
	dev->max_mtu = real->mtu;
	if (!dev->mtu || dev->mtu > real->mtu)
		dev->mtu = real->mtu;
	dev->gso_max_size = real->gso_max_size;
	dev->gso_max_segs = real->gso_max_segs;
	err = register_netdevice(dev);
	if (err < 0) {
		vlan_vid_del(real, vlan->vlan_proto, vlan->vlan_id);
		return err;
	}
	dev_hold(real);
	list_add_rcu(&vlan->list, &real->vlan_info->vlan_devices);
	vlan_proc_add_dev(dev);
	netif_carrier_off(dev);
	return 0;
}

void unregister_vlan_dev(struct net_device *dev, struct list_head *head)
{
	// Taken off its lower device by the notifier, once it no longer sends.
	unregister_netdevice_queue(dev, head);
}

} // extern "C"

EXPORT_SYMBOL(vlan_vid_add);
EXPORT_SYMBOL(vlan_vid_del);
EXPORT_SYMBOL(vlan_dev_real_dev);
EXPORT_SYMBOL(vlan_dev_vlan_id);

module_init(vlan_proto_init);
module_exit(vlan_cleanup_module);
MODULE_ALIAS("rtnl-link-vlan");
