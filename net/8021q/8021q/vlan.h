// What the files of the vlan module share: the link kind, making and
// unmaking a VLAN device on its lower device, and its flags.
#pragma once

#include <ovrin/if_vlan.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>

__BEGIN_DECLS
extern struct rtnl_link_ops vlan_link_ops;
// The VLAN devices' set-up (the link kind's and the ioctl's).
void vlan_setup(struct net_device *dev);
// Whether real_dev may carry the VLAN: 0, -EOPNOTSUPP (a device that
// cannot), -EEXIST (the id taken on it), with the reason in extack.
int vlan_check_real_dev(struct net_device *real_dev, __be16 protocol, u16 vlan_id,
			struct netlink_ext_ack *extack);
// Registers dev (set up, its vlan_dev_priv filled) on its lower device:
// the id added to the lower device's filter, dev put on its list.
int register_vlan_dev(struct net_device *dev);
// Takes dev off its lower device and queues it on head (none: at once).
void unregister_vlan_dev(struct net_device *dev, struct list_head *head);
// Changes the flags of mask to flags: 0, or -EINVAL (a flag not known).
int vlan_dev_change_flags(struct net_device *dev, u32 flags, u32 mask);
// A packet priority's tag priority bits (already shifted).
void vlan_dev_set_egress_priority(struct net_device *dev, u32 skb_prio, u32 vlan_prio);
__END_DECLS
