// 802.1Q VLANs: the records the receive path shares with the vlan link
// kind's module (net/8021q/8021q), the tag's layout, and the calls of the
// 802.1Q core.  The image holds only what every received packet needs
// (taking a tag off and finding its VLAN device) and the way the socket
// ioctls reach the module; the devices themselves, their transmit path
// and the lower devices' filters are the module's.
#pragma once

#include <ovrin/byteorder.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/netdevice.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/if_vlan.h>

#define VLAN_HLEN 4
#define VLAN_ETH_HLEN 18
#define VLAN_VID_MASK 0x0fff
#define VLAN_PRIO_MASK 0xe000
#define VLAN_PRIO_SHIFT 13
#define VLAN_N_VID 4096

// priv_flags: the device is a VLAN device (its private area is a struct
// vlan_dev_priv).
#define IFF_802_1Q_VLAN (1u << 0)

// The tag as it follows the addresses of an Ethernet header.
struct vlan_hdr {
	__be16 h_vlan_TCI;
	__be16 h_vlan_encapsulated_proto;
} __packed;

struct vlan_ethhdr {
	u8 h_dest[ETH_ALEN];
	u8 h_source[ETH_ALEN];
	__be16 h_vlan_proto;
	__be16 h_vlan_TCI;
	__be16 h_vlan_encapsulated_proto;
} __packed;

static_assert(sizeof(struct vlan_ethhdr) == VLAN_ETH_HLEN);

// The VLANs of one lower device (its vlan_info), made with its first VLAN
// device or filter entry and freed after a grace period with its last.
struct vlan_info {
	struct net_device *real_dev;
	// Its VLAN devices (struct vlan_dev_priv, by list): changed under the
	// routing-netlink lock, read under RCU by the receive path.
	struct list_head vlan_devices;
	// The ids its receive filter was asked to pass (struct vlan_vid_info),
	// each with the count of its users; under the routing-netlink lock.
	struct list_head vid_list;
	unsigned int nr_vids;
	struct rcu_head rcu;
};

// The private area of a VLAN device.
struct vlan_dev_priv {
	// On the lower device's vlan_info; dev is the VLAN device itself.
	struct list_head list;
	struct net_device *dev;
	struct net_device *real_dev;
	__be16 vlan_proto;
	u16 vlan_id;
	u32 flags; // VLAN_FLAG_*
	// A received tag's priority (0-7) to the packet's priority.
	u32 ingress_priority_map[8];
	// A sent packet's priority to its tag's priority bits (already
	// shifted), for the packet priorities 0-15; others send 0.
	u16 egress_priority_map[16];
	// The per-device file under /proc/net/vlan, or null.
	struct proc_dir_entry *dent;
};

inline bool is_vlan_dev(const struct net_device *dev)
{
	return dev->priv_flags & IFF_802_1Q_VLAN;
}

inline struct vlan_dev_priv *vlan_dev_priv(const struct net_device *dev)
{
	return static_cast<struct vlan_dev_priv *>(netdev_priv(dev));
}

inline bool eth_type_vlan(__be16 ethertype)
{
	return ethertype == htons(ETH_P_8021Q) || ethertype == htons(ETH_P_8021AD);
}

// Puts the tag into the frame at data (an Ethernet header): after the
// addresses, the type moved behind it.  0, or -ENOMEM when no private
// headroom could be had (the packet is left as it was).
inline int vlan_insert_inband_tag(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci)
{
	if (skb_cow_head(skb, VLAN_HLEN) < 0)
		return -ENOMEM;
	__skb_push(skb, VLAN_HLEN);
	memmove(skb->data, skb->data + VLAN_HLEN, 2 * ETH_ALEN);
	if (skb_mac_header_was_set(skb))
		skb->mac_header = u16(skb->mac_header - VLAN_HLEN);
	auto *veth = reinterpret_cast<struct vlan_ethhdr *>(skb->data);
	veth->h_vlan_proto = vlan_proto;
	veth->h_vlan_TCI = htons(vlan_tci);
	return 0;
}

__BEGIN_DECLS
// Receive: a tag in the data (skb->protocol 802.1Q or 802.1ad, data past
// the Ethernet header) moved into the tag fields, the Ethernet header
// moved up to the inner type.  The packet (perhaps another, the first
// given away), or null when it was too short or memory was short (it is
// freed).
struct sk_buff *skb_vlan_untag(struct sk_buff *skb);
// Receive: a packet whose tag names a VLAN device of skb->dev becomes that
// device's, untagged (true: the receive path starts again with it).
// False when no device serves the tag (the packet untouched), or when the
// device is down or memory short (*skbp freed and null).  A packet a tap
// holds too is cloned first.  Under RCU.
bool vlan_do_receive(struct sk_buff **skbp);
// The device of a lower device's VLAN, under RCU or the routing-netlink
// lock; null if none.
struct net_device *vlan_find_dev(struct net_device *real_dev, __be16 vlan_proto, u16 vlan_id);
// SIOCGIFVLAN and SIOCSIFVLAN on any socket of net: handed to the vlan
// module (loaded on demand: -ENOPKG without it), which copies the request
// (struct vlan_ioctl_args) in and the answer out.
int vlan_ioctl(struct net *net, user_ptr<void> arg);
// The module's handler of those requests (null as it goes); a request
// holds off the change while it runs.
void vlan_ioctl_set(int (*hook)(struct net *net, user_ptr<void> arg));

// The module's (8021q): a lower device's receive filter asked to pass an
// id (vid 0 too, for priority-tagged frames), counted per user; its
// ndo_vlan_rx_add_vid when it filters tags (NETIF_F_HW_VLAN_CTAG_FILTER).
// 0, or -ENOMEM or the device's error.  Under the routing-netlink lock.
int vlan_vid_add(struct net_device *dev, __be16 proto, u16 vid);
void vlan_vid_del(struct net_device *dev, __be16 proto, u16 vid);
// The lower device and the id of a VLAN device.
struct net_device *vlan_dev_real_dev(const struct net_device *dev);
u16 vlan_dev_vlan_id(const struct net_device *dev);
__END_DECLS
