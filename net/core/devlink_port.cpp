// Devlink ports: registration with the hour-long warning that no type was
// set, the type and attribute setters, the port messages and their
// requests (get, set, split, unsplit), and the names the network device
// layer takes from a port (physical port name, switch id).
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/export.h>
#include <ovrin/interrupt.h>
#include <ovrin/log2.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include "devlink_internal.h"

namespace {

constexpr ovrin::policy_table<DEVLINK_PORT_FUNCTION_ATTR_MAX + 1> devlink_function_nl_policy = [] {
	ovrin::policy_table<DEVLINK_PORT_FUNCTION_ATTR_MAX + 1> t = {};
	t.p[DEVLINK_PORT_FUNCTION_ATTR_HW_ADDR] = ovrin::pol(NLA_BINARY);
	return t;
}();

// One hour at 250 Hz.
constexpr unsigned long DEVLINK_PORT_TYPE_WARN_TIMEOUT = 900000;

int devlink_port_function_fill(struct devlink *devlink, struct sk_buff *msg, struct devlink_port *port,
			       struct netlink_ext_ack *extack)
{
	const struct devlink_ops *ops = devlink->ops;
	struct nlattr *nest = nla_nest_start_noflag(msg, DEVLINK_ATTR_PORT_FUNCTION);
	if (!nest)
		return -EMSGSIZE;
	bool empty = true;
	if (ops->port_function_hw_addr_get) {
		u8 hw_addr[MAX_ADDR_LEN];
		int len = 0;
		int err = ops->port_function_hw_addr_get(devlink, port, hw_addr, &len, extack);
		if (err && err != -EOPNOTSUPP) {
			nla_nest_cancel(msg, nest);
			return err;
		}
		if (!err) {
			if (len < 0 || len > MAX_ADDR_LEN ||
			    nla_put(msg, DEVLINK_PORT_FUNCTION_ATTR_HW_ADDR, len, hw_addr)) {
				nla_nest_cancel(msg, nest);
				return -EMSGSIZE;
			}
			empty = false;
		}
	}
	if (empty)
		nla_nest_cancel(msg, nest);
	else
		nla_nest_end(msg, nest);
	return 0;
}

int devlink_nl_port_attrs_put(struct sk_buff *msg, struct devlink_port *port)
{
	const struct devlink_port_attrs *attrs = &port->attrs;
	if (!port->attrs_set)
		return 0;
	if (attrs->lanes && nla_put_u32(msg, DEVLINK_ATTR_PORT_LANES, attrs->lanes))
		return -EMSGSIZE;
	if (nla_put_u8(msg, DEVLINK_ATTR_PORT_SPLITTABLE, attrs->splittable) ||
	    nla_put_u16(msg, DEVLINK_ATTR_PORT_FLAVOUR, u16(attrs->flavour)))
		return -EMSGSIZE;
	switch (attrs->flavour) {
	case DEVLINK_PORT_FLAVOUR_PCI_PF:
		if (nla_put_u32(msg, DEVLINK_ATTR_PORT_CONTROLLER_NUMBER, attrs->pci_pf.controller) ||
		    nla_put_u16(msg, DEVLINK_ATTR_PORT_PCI_PF_NUMBER, attrs->pci_pf.pf) ||
		    nla_put_u8(msg, DEVLINK_ATTR_PORT_EXTERNAL, attrs->pci_pf.external))
			return -EMSGSIZE;
		break;
	case DEVLINK_PORT_FLAVOUR_PCI_VF:
		if (nla_put_u32(msg, DEVLINK_ATTR_PORT_CONTROLLER_NUMBER, attrs->pci_vf.controller) ||
		    nla_put_u16(msg, DEVLINK_ATTR_PORT_PCI_PF_NUMBER, attrs->pci_vf.pf) ||
		    nla_put_u16(msg, DEVLINK_ATTR_PORT_PCI_VF_NUMBER, attrs->pci_vf.vf) ||
		    nla_put_u8(msg, DEVLINK_ATTR_PORT_EXTERNAL, attrs->pci_vf.external))
			return -EMSGSIZE;
		break;
	case DEVLINK_PORT_FLAVOUR_PHYSICAL:
	case DEVLINK_PORT_FLAVOUR_CPU:
	case DEVLINK_PORT_FLAVOUR_DSA:
		if (nla_put_u32(msg, DEVLINK_ATTR_PORT_NUMBER, attrs->phys.port_number))
			return -EMSGSIZE;
		if (attrs->split &&
		    (nla_put_u32(msg, DEVLINK_ATTR_PORT_SPLIT_GROUP, attrs->phys.port_number) ||
		     nla_put_u32(msg, DEVLINK_ATTR_PORT_SPLIT_SUBPORT_NUMBER, attrs->phys.split_subport_number)))
			return -EMSGSIZE;
		break;
	default:
		break;
	}
	return 0;
}

// The type and the interface on the port (under the routing-netlink lock
// and the port's type lock).
int devlink_nl_port_type_put(struct sk_buff *msg, struct devlink *devlink, struct devlink_port *port)
{
	ovrin::spin_lock_bh_guard guard(port->type_lock);
	if (nla_put_u16(msg, DEVLINK_ATTR_PORT_TYPE, u16(port->type)))
		return -EMSGSIZE;
	if (port->desired_type != DEVLINK_PORT_TYPE_NOTSET &&
	    nla_put_u16(msg, DEVLINK_ATTR_PORT_DESIRED_TYPE, u16(port->desired_type)))
		return -EMSGSIZE;
	if (port->type == DEVLINK_PORT_TYPE_ETH && port->type_dev) {
		auto *netdev = static_cast<struct net_device *>(port->type_dev);
		if (net_eq(dev_net(netdev), devlink_net(devlink)) &&
		    (nla_put_u32(msg, DEVLINK_ATTR_PORT_NETDEV_IFINDEX, u32(netdev->ifindex)) ||
		     nla_put_string(msg, DEVLINK_ATTR_PORT_NETDEV_NAME, netdev->name)))
			return -EMSGSIZE;
	}
	// The InfiniBand core is not part of the system: its device starts
	// with its name.
	if (port->type == DEVLINK_PORT_TYPE_IB && port->type_dev &&
	    nla_put_string(msg, DEVLINK_ATTR_PORT_IBDEV_NAME, static_cast<const char *>(port->type_dev)))
		return -EMSGSIZE;
	return 0;
}

int devlink_nl_port_fill(struct sk_buff *msg, struct devlink *devlink, struct devlink_port *port, u8 cmd, u32 portid,
			 u32 seq, int flags, struct netlink_ext_ack *extack)
{
	void *hdr = devlink_genlmsg_put(msg, portid, seq, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	int err = 0;
	if (devlink_nl_put_handle(msg, devlink) || nla_put_u32(msg, DEVLINK_ATTR_PORT_INDEX, port->index))
		goto cancel;
	{
		ovrin::rtnl_guard rtnl;
		err = devlink_nl_port_type_put(msg, devlink, port);
	}
	if (err || devlink_nl_port_attrs_put(msg, port) || devlink_port_function_fill(devlink, msg, port, extack))
		goto cancel;
	genlmsg_end(msg, hdr);
	return 0;
cancel:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

void devlink_port_type_warn(struct work_struct *work)
{
	auto *port = container_of(to_delayed_work(work), struct devlink_port, type_warn_dw);
	dev_warn(port->devlink->dev, "Type was not set for devlink port.");
}

bool devlink_port_type_should_warn(const struct devlink_port *port)
{
	// Switch CPU and DSA ports and unused ones have no interface.
	const enum devlink_port_flavour f = port->attrs.flavour;
	return f != DEVLINK_PORT_FLAVOUR_CPU && f != DEVLINK_PORT_FLAVOUR_DSA && f != DEVLINK_PORT_FLAVOUR_UNUSED;
}

void devlink_port_type_warn_schedule(struct devlink_port *port)
{
	if (devlink_port_type_should_warn(port))
		schedule_delayed_work(&port->type_warn_dw, DEVLINK_PORT_TYPE_WARN_TIMEOUT);
}

void devlink_port_type_warn_cancel(struct devlink_port *port)
{
	if (devlink_port_type_should_warn(port))
		cancel_delayed_work_sync(&port->type_warn_dw);
}

void devlink_port_type_set(struct devlink_port *port, enum devlink_port_type type, void *type_dev)
{
	if (WARN_ON(!port->registered))
		return;
	devlink_port_type_warn_cancel(port);
	{
		ovrin::spin_lock_bh_guard guard(port->type_lock);
		port->type = type;
		port->type_dev = type_dev;
	}
	devlink_port_notify(port, DEVLINK_CMD_PORT_NEW);
}

bool devlink_port_attrs_common_set(struct devlink_port *port, enum devlink_port_flavour flavour)
{
	if (WARN_ON(port->registered))
		return false;
	struct devlink_port_attrs *attrs = &port->attrs;
	port->attrs_set = true;
	attrs->flavour = flavour;
	if (attrs->switch_id.id_len) {
		port->switch_port = true;
		if (WARN_ON(attrs->switch_id.id_len > MAX_PHYS_ITEM_ID_LEN))
			attrs->switch_id.id_len = MAX_PHYS_ITEM_ID_LEN;
	} else {
		port->switch_port = false;
	}
	return true;
}

struct devlink_port *netdev_to_devlink_port(struct net_device *dev)
{
	if (!dev->netdev_ops || !dev->netdev_ops->ndo_get_devlink_port)
		return nullptr;
	return dev->netdev_ops->ndo_get_devlink_port(dev);
}

// snprintf into the rest of the buffer: -EINVAL when it does not fit.
int name_put(char *name, size_t len, size_t *used, const char *fmt, unsigned int a, unsigned int b = 0)
{
	int n = snprintf(name + *used, len - *used, fmt, a, b);
	if (n < 0 || size_t(n) >= len - *used)
		return -EINVAL;
	*used += size_t(n);
	return 0;
}

int port_set_function(struct devlink *devlink, struct devlink_port *port, const struct nlattr *attr,
		      struct netlink_ext_ack *extack)
{
	struct nlattr *tb[DEVLINK_PORT_FUNCTION_ATTR_MAX + 1];
	int err = nla_parse_nested(tb, DEVLINK_PORT_FUNCTION_ATTR_MAX, attr, devlink_function_nl_policy.p, extack);
	if (err < 0) {
		NL_SET_ERR_MSG(extack, "devlink: Fail to parse port function attributes");
		return err;
	}
	const struct nlattr *addr = tb[DEVLINK_PORT_FUNCTION_ATTR_HW_ADDR];
	if (!addr)
		return 0;
	const int len = nla_len(addr);
	const u8 *hw_addr = static_cast<const u8 *>(nla_data(addr));
	if (len > MAX_ADDR_LEN) {
		NL_SET_ERR_MSG(extack, "devlink: Port function hardware address too long");
		return -EINVAL;
	}
	if (port->type == DEVLINK_PORT_TYPE_ETH) {
		if (len != ETH_ALEN) {
			NL_SET_ERR_MSG(extack, "devlink: Address must be 6 bytes for Ethernet device");
			return -EINVAL;
		}
		if (is_multicast_ether_addr(hw_addr)) {
			NL_SET_ERR_MSG(extack, "devlink: Non-unicast hardware address unsupported");
			return -EINVAL;
		}
	}
	if (!devlink->ops->port_function_hw_addr_set) {
		NL_SET_ERR_MSG(extack, "devlink: Port doesn't support function attributes");
		return -EOPNOTSUPP;
	}
	err = devlink->ops->port_function_hw_addr_set(devlink, port, hw_addr, len, extack);
	if (err)
		return err;
	devlink_port_notify(port, DEVLINK_CMD_PORT_NEW);
	return 0;
}

} // namespace

extern "C" {

void devlink_port_notify(struct devlink_port *port, enum devlink_command cmd)
{
	WARN_ON(cmd != DEVLINK_CMD_PORT_NEW && cmd != DEVLINK_CMD_PORT_DEL);
	if (!port->registered)
		return;
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return;
	devlink_notify_filled(port->devlink, msg,
			      devlink_nl_port_fill(msg, port->devlink, port, u8(cmd), 0, 0, 0, nullptr));
}

DEVLINK_DOIT(port_get_doit)
{
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	return devlink_reply_filled(info, msg,
				    devlink_nl_port_fill(msg, devlink_info_devlink(info), devlink_info_port(info),
							 DEVLINK_CMD_PORT_NEW, info->snd_portid, info->snd_seq, 0,
							 info->extack));
}

DEVLINK_DUMPIT(port_get_dumpit)
{
	const int start = int(cb->args[0]);
	int idx = 0;
	struct net *net = sock_net(cb->skb->sk);
	struct devlink *devlink;
	ovrin::mutex_guard guard(devlink_mutex);
	list_for_each_entry(devlink, &devlink_list, list) {
		if (!net_eq(devlink_net(devlink), net))
			continue;
		ovrin::mutex_guard lock(devlink->lock);
		struct devlink_port *port;
		list_for_each_entry(port, &devlink->port_list, list) {
			if (idx < start) {
				idx++;
				continue;
			}
			if (devlink_nl_port_fill(msg, devlink, port, DEVLINK_CMD_PORT_NEW, NETLINK_CB(cb->skb).portid,
						 cb->nlh->nlmsg_seq, NLM_F_MULTI, cb->extack))
				goto out;
			idx++;
		}
	}
out:
	cb->args[0] = idx;
	return int(msg->len);
}

DEVLINK_DOIT(port_set_doit)
{
	struct devlink *devlink = devlink_info_devlink(info);
	struct devlink_port *port = devlink_info_port(info);
	if (info->attrs[DEVLINK_ATTR_PORT_TYPE]) {
		auto type = static_cast<enum devlink_port_type>(nla_get_u16(info->attrs[DEVLINK_ATTR_PORT_TYPE]));
		if (!devlink->ops->port_type_set)
			return -EOPNOTSUPP;
		if (type != port->type) {
			int err = devlink->ops->port_type_set(port, type);
			if (err)
				return err;
			port->desired_type = type;
			devlink_port_notify(port, DEVLINK_CMD_PORT_NEW);
		}
	}
	if (info->attrs[DEVLINK_ATTR_PORT_FUNCTION])
		return port_set_function(devlink, port, info->attrs[DEVLINK_ATTR_PORT_FUNCTION], info->extack);
	return 0;
}

DEVLINK_DOIT(port_split_doit)
{
	struct devlink *devlink = devlink_info_devlink(info);
	struct netlink_ext_ack *extack = info->extack;
	if (!info->attrs[DEVLINK_ATTR_PORT_INDEX] || !info->attrs[DEVLINK_ATTR_PORT_SPLIT_COUNT])
		return -EINVAL;
	const u32 index = nla_get_u32(info->attrs[DEVLINK_ATTR_PORT_INDEX]);
	const u32 count = nla_get_u32(info->attrs[DEVLINK_ATTR_PORT_SPLIT_COUNT]);
	struct devlink_port *port = devlink_port_get_by_index(devlink, index);
	if (!port)
		return -EINVAL;
	if (!port->attrs.splittable) {
		if (port->attrs.split)
			NL_SET_ERR_MSG(extack, "devlink: Port cannot be split further");
		else
			NL_SET_ERR_MSG(extack, "devlink: Port cannot be split");
		return -EINVAL;
	}
	if (count < 2 || !is_power_of_2(count) || count > port->attrs.lanes) {
		NL_SET_ERR_MSG(extack, "devlink: Invalid split count");
		return -EINVAL;
	}
	if (!devlink->ops->port_split)
		return -EOPNOTSUPP;
	return devlink->ops->port_split(devlink, index, count, extack);
}

DEVLINK_DOIT(port_unsplit_doit)
{
	struct devlink *devlink = devlink_info_devlink(info);
	if (!info->attrs[DEVLINK_ATTR_PORT_INDEX])
		return -EINVAL;
	if (!devlink->ops->port_unsplit)
		return -EOPNOTSUPP;
	return devlink->ops->port_unsplit(devlink, nla_get_u32(info->attrs[DEVLINK_ATTR_PORT_INDEX]), info->extack);
}

int devlink_port_register(struct devlink *devlink, struct devlink_port *port, unsigned int port_index)
{
	{
		ovrin::mutex_guard lock(devlink->lock);
		if (devlink_port_get_by_index(devlink, port_index))
			return -EEXIST;
		port->registered = true;
		INIT_LIST_HEAD(&port->reporter_list);
		port->devlink = devlink;
		port->index = port_index;
		spin_lock_init(&port->type_lock);
		mutex_init(&port->reporters_lock);
		list_add_tail(&port->list, &devlink->port_list);
		INIT_LIST_HEAD(&port->param_list);
		INIT_LIST_HEAD(&port->region_list);
	}
	INIT_DELAYED_WORK(&port->type_warn_dw, devlink_port_type_warn);
	devlink_port_type_warn_schedule(port);
	devlink_port_notify(port, DEVLINK_CMD_PORT_NEW);
	return 0;
}
EXPORT_SYMBOL_GPL(devlink_port_register);

void devlink_port_unregister(struct devlink_port *port)
{
	struct devlink *devlink = port->devlink;
	devlink_port_type_warn_cancel(port);
	devlink_port_notify(port, DEVLINK_CMD_PORT_DEL);
	{
		ovrin::mutex_guard lock(devlink->lock);
		list_del(&port->list);
	}
	WARN_ON(!list_empty(&port->reporter_list));
	WARN_ON(!list_empty(&port->region_list));
}
EXPORT_SYMBOL_GPL(devlink_port_unregister);

void devlink_port_type_eth_set(struct devlink_port *port, struct net_device *netdev)
{
	if (netdev) {
		// The port's names must come from devlink, not from the driver.
		const struct net_device_ops *ops = netdev->netdev_ops;
		if (ops && ops->ndo_get_phys_port_name) {
			char name[IFNAMSIZ];
			WARN_ON(ops->ndo_get_phys_port_name(netdev, name, sizeof name) != -EOPNOTSUPP);
		}
		if (ops && ops->ndo_get_port_parent_id) {
			struct netdev_phys_item_id ppid;
			WARN_ON(ops->ndo_get_port_parent_id(netdev, &ppid) != -EOPNOTSUPP);
		}
	} else {
		dev_warn(port->devlink->dev,
			 "devlink port type for port %d set to Ethernet without a software interface reference, "
			 "device type not supported by the kernel?\n",
			 port->index);
	}
	devlink_port_type_set(port, DEVLINK_PORT_TYPE_ETH, netdev);
}
EXPORT_SYMBOL_GPL(devlink_port_type_eth_set);

void devlink_port_type_ib_set(struct devlink_port *port, struct ib_device *ibdev)
{
	devlink_port_type_set(port, DEVLINK_PORT_TYPE_IB, ibdev);
}
EXPORT_SYMBOL_GPL(devlink_port_type_ib_set);

void devlink_port_type_clear(struct devlink_port *port)
{
	devlink_port_type_set(port, DEVLINK_PORT_TYPE_NOTSET, nullptr);
	devlink_port_type_warn_schedule(port);
}
EXPORT_SYMBOL_GPL(devlink_port_type_clear);

void devlink_port_attrs_set(struct devlink_port *port, const struct devlink_port_attrs *attrs)
{
	if (port->registered) {
		WARN_ON(1);
		return;
	}
	port->attrs = *attrs;
	if (!devlink_port_attrs_common_set(port, attrs->flavour))
		return;
	WARN_ON(attrs->splittable && attrs->split);
}
EXPORT_SYMBOL_GPL(devlink_port_attrs_set);

void devlink_port_attrs_pci_pf_set(struct devlink_port *port, u32 controller, u16 pf, bool external)
{
	if (!devlink_port_attrs_common_set(port, DEVLINK_PORT_FLAVOUR_PCI_PF))
		return;
	port->attrs.pci_pf.controller = controller;
	port->attrs.pci_pf.pf = pf;
	port->attrs.pci_pf.external = external;
}
EXPORT_SYMBOL_GPL(devlink_port_attrs_pci_pf_set);

void devlink_port_attrs_pci_vf_set(struct devlink_port *port, u32 controller, u16 pf, u16 vf, bool external)
{
	if (!devlink_port_attrs_common_set(port, DEVLINK_PORT_FLAVOUR_PCI_VF))
		return;
	port->attrs.pci_vf.controller = controller;
	port->attrs.pci_vf.pf = pf;
	port->attrs.pci_vf.vf = vf;
	port->attrs.pci_vf.external = external;
}
EXPORT_SYMBOL_GPL(devlink_port_attrs_pci_vf_set);

int devlink_compat_phys_port_name_get(struct net_device *dev, char *name, size_t len)
{
	// This site's own one-time warning, not the one the other
	// assertions share.
	WARN_ONCE(!rtnl_is_locked(), "RTNL: assertion failed at %s (%d)\n", __FILE__, __LINE__);
	struct devlink_port *port = netdev_to_devlink_port(dev);
	if (!port || !port->attrs_set)
		return -EOPNOTSUPP;
	const struct devlink_port_attrs *attrs = &port->attrs;
	size_t used = 0;
	if (!len)
		return -EINVAL;
	switch (attrs->flavour) {
	case DEVLINK_PORT_FLAVOUR_PHYSICAL:
		if (!attrs->split)
			return name_put(name, len, &used, "p%u", attrs->phys.port_number);
		return name_put(name, len, &used, "p%us%u", attrs->phys.port_number, attrs->phys.split_subport_number);
	case DEVLINK_PORT_FLAVOUR_PCI_PF:
		if (attrs->pci_pf.external && name_put(name, len, &used, "c%u", attrs->pci_pf.controller))
			return -EINVAL;
		return name_put(name, len, &used, "pf%u", attrs->pci_pf.pf);
	case DEVLINK_PORT_FLAVOUR_PCI_VF:
		if (attrs->pci_vf.external && name_put(name, len, &used, "c%u", attrs->pci_vf.controller))
			return -EINVAL;
		return name_put(name, len, &used, "pf%uvf%u", attrs->pci_vf.pf, attrs->pci_vf.vf);
	case DEVLINK_PORT_FLAVOUR_VIRTUAL:
		return -EOPNOTSUPP;
	default:
		// Switch CPU, DSA and unused ports have no interface to name.
		WARN_ON(1);
		return -EINVAL;
	}
}
EXPORT_SYMBOL_GPL(devlink_compat_phys_port_name_get);

int devlink_compat_switch_id_get(struct net_device *dev, struct netdev_phys_item_id *ppid)
{
	struct devlink_port *port = netdev_to_devlink_port(dev);
	if (!port || !port->switch_port)
		return -EOPNOTSUPP;
	*ppid = port->attrs.switch_id;
	return 0;
}
EXPORT_SYMBOL_GPL(devlink_compat_switch_id_get);

} // extern "C"
