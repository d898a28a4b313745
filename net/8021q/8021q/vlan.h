// What the files of the vlan module share: the link kind, making and
// unmaking a VLAN device on its lower device, and its flags.
#pragma once

#include <ovrin/if_vlan.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>

__BEGIN_DECLS
extern struct rtnl_link_ops vlan_link_ops;
// How ADD_VLAN_CMD names its devices (VLAN_NAME_TYPE_*); one setting for
// every namespace, as vconfig expects.
extern unsigned int vlan_name_type;
// /proc/net/vlan: the namespaces' directories (registered with the
// module), and a device's own file, made as it registers and removed
// as it goes (or renamed by removing and making it again).
int vlan_proc_init(void);
void vlan_proc_cleanup(void);
void vlan_proc_add_dev(struct net_device *dev);
void vlan_proc_rem_dev(struct net_device *dev);
// The VLAN devices' set-up (the link kind's and the ioctl's).
void vlan_setup(struct net_device *dev);
// Whether real_dev may carry the VLAN: 0, -EOPNOTSUPP (a device that
// cannot), -EEXIST (the id taken on it), with the reason in extack.
int vlan_check_real_dev(struct net_device *real_dev, __be16 protocol, u16 vlan_id, struct netlink_ext_ack *extack);
// Registers dev (set up, its vlan_dev_priv filled) on its lower device:
// the id added to the lower device's filter, dev put on its list.
int register_vlan_dev(struct net_device *dev);
// Queues dev on head for unregistration (none: at once).
void unregister_vlan_dev(struct net_device *dev, struct list_head *head);
// Changes the flags of mask to flags: 0, or -EINVAL (a flag not known).
int vlan_dev_change_flags(struct net_device *dev, u32 flags, u32 mask);
// A packet priority's tag priority bits (already shifted).
void vlan_dev_set_egress_priority(struct net_device *dev, u32 skb_prio, u32 vlan_prio);
__END_DECLS
