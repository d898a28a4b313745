// A VLAN device: what it sends goes out of its lower device with its tag
// (in the tag fields when the lower device inserts tags itself, else put
// into the frame here), what the receive path hands it comes untagged.
// It opens only while its lower device is up and has carrier while that
// one has; its MTU stays within the lower device's.
#include "vlan.h"

#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/ethtool.h>
#include <ovrin/percpu.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

#define DRV_NAME "802.1Q VLAN Support"

namespace {

netdev_tx_t vlan_dev_hard_start_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct vlan_dev_priv *vlan = vlan_dev_priv(dev);
	struct net_device *real = vlan->real_dev;
	u16 tci = vlan->vlan_id;
	if (skb->priority < 16)
		tci |= vlan->egress_priority_map[skb->priority];
	if ((real->features & NETIF_F_HW_VLAN_CTAG_TX) && vlan->vlan_proto == htons(ETH_P_8021Q) &&
	    !skb_vlan_tag_present(skb)) {
		__vlan_hwaccel_put_tag(skb, vlan->vlan_proto, tci);
	} else if (vlan_insert_inband_tag(skb, vlan->vlan_proto, tci)) {
		atomic_long_inc(&dev->tx_dropped);
		kfree_skb(skb);
		return NETDEV_TX_OK;
	}
	unsigned int len = skb->len;
	skb->dev = real;
	int ret = dev_queue_xmit(skb);
	if (ret == NET_XMIT_SUCCESS || ret == NET_XMIT_CN)
		dev_sw_netstats_tx_add(dev, 1, len);
	else
		atomic_long_inc(&dev->tx_dropped);
	return NETDEV_TX_OK;
}

int vlan_dev_open(struct net_device *dev)
{
	struct vlan_dev_priv *vlan = vlan_dev_priv(dev);
	struct net_device *real = vlan->real_dev;
	if (!(real->flags & IFF_UP) && !(vlan->flags & VLAN_FLAG_LOOSE_BINDING))
		return -ENETDOWN;
	if (netif_carrier_ok(real))
		netif_carrier_on(dev);
	else
		netif_carrier_off(dev);
	return 0;
}

int vlan_dev_stop(struct net_device *dev)
{
	netif_carrier_off(dev);
	return 0;
}

int vlan_dev_change_mtu(struct net_device *dev, int new_mtu)
{
	if (unsigned(new_mtu) > vlan_dev_priv(dev)->real_dev->mtu)
		return -ERANGE;
	dev->mtu = unsigned(new_mtu);
	return 0;
}

int vlan_dev_init(struct net_device *dev)
{
	dev->tstats = static_cast<struct pcpu_sw_netstats __percpu *>(
		__alloc_percpu_gfp(sizeof(struct pcpu_sw_netstats), 8, GFP_KERNEL));
	return dev->tstats ? 0 : -ENOMEM;
}

void vlan_dev_uninit(struct net_device *dev)
{
	free_percpu(dev->tstats);
	dev->tstats = nullptr;
}

void vlan_dev_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *stats)
{
	dev_fetch_sw_netstats(stats, dev->tstats);
}

// A sysfs read of "iflink" holds no lock an unregistration takes, and it
// may come after the VLAN was taken off its lower device (real_dev cleared
// and its hold given back) until the file is removed.  The lower device
// itself lasts until a grace period after that, as no reader can still
// have it then; a VLAN taken off it is its own link.
int vlan_dev_get_iflink(const struct net_device *dev)
{
	rcu_read_lock();
	const struct net_device *real = READ_ONCE(vlan_dev_priv(dev)->real_dev);
	int iflink = real ? real->ifindex : dev->ifindex;
	rcu_read_unlock();
	return iflink;
}

void vlan_dev_set_rx_mode(struct net_device *)
{
}

constinit const struct net_device_ops vlan_netdev_ops = {
	.ndo_init = vlan_dev_init,
	.ndo_uninit = vlan_dev_uninit,
	.ndo_open = vlan_dev_open,
	.ndo_stop = vlan_dev_stop,
	.ndo_start_xmit = vlan_dev_hard_start_xmit,
	.ndo_set_rx_mode = vlan_dev_set_rx_mode,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = vlan_dev_change_mtu,
	.ndo_get_stats64 = vlan_dev_get_stats64,
	.ndo_get_iflink = vlan_dev_get_iflink,
};

void vlan_get_drvinfo(struct net_device *, struct ethtool_drvinfo *info)
{
	static_assert(sizeof DRV_NAME <= sizeof info->driver);
	memcpy(info->driver, DRV_NAME, sizeof DRV_NAME);
}

constinit const struct ethtool_ops vlan_ethtool_ops = {
	.get_drvinfo = vlan_get_drvinfo,
	.get_link = ethtool_op_get_link,
};

} // namespace

extern "C" {

void vlan_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->priv_flags |= IFF_802_1Q_VLAN | IFF_NO_QUEUE;
	dev->priv_flags &= ~IFF_TX_SKB_SHARING;
	dev->netdev_ops = &vlan_netdev_ops;
	dev->ethtool_ops = &vlan_ethtool_ops;
	dev->needs_free_netdev = true;
	// It stays in its lower device's namespace.
	dev->features |= NETIF_F_LLTX | NETIF_F_NETNS_LOCAL;
	dev->tx_queue_len = 0;
	dev->min_mtu = 0;
	dev->max_mtu = 65535;
	vlan_dev_priv(dev)->dev = dev;
	vlan_dev_priv(dev)->flags = VLAN_FLAG_REORDER_HDR;
}

int vlan_dev_change_flags(struct net_device *dev, u32 flags, u32 mask)
{
	constexpr u32 known = VLAN_FLAG_REORDER_HDR | VLAN_FLAG_GVRP | VLAN_FLAG_LOOSE_BINDING | VLAN_FLAG_MVRP |
			      VLAN_FLAG_BRIDGE_BINDING;
	if (mask & ~known)
		return -EINVAL;
	struct vlan_dev_priv *vlan = vlan_dev_priv(dev);
	vlan->flags = (vlan->flags & ~mask) | (flags & mask);
	return 0;
}

void vlan_dev_set_egress_priority(struct net_device *dev, u32 skb_prio, u32 vlan_prio)
{
	if (skb_prio < 16)
		vlan_dev_priv(dev)->egress_priority_map[skb_prio] =
			u16((vlan_prio << VLAN_PRIO_SHIFT) & VLAN_PRIO_MASK);
}

struct net_device *vlan_dev_real_dev(const struct net_device *dev)
{
	return vlan_dev_priv(dev)->real_dev;
}

u16 vlan_dev_vlan_id(const struct net_device *dev)
{
	return vlan_dev_priv(dev)->vlan_id;
}

} // extern "C"
