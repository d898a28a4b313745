// The dummy network device: Ethernet-like devices without hardware that
// count and discard what they are sent.  Loading registers the "dummy"
// link kind (further devices come and go by link messages) and makes
// "numdummies" devices, dummy0 and up; unloading the kind takes every
// device of it along.
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/ethtool.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/percpu.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <uapi/ovrin/if_link.h>

#define DRV_NAME "dummy"

namespace {

int numdummies = 1;

// What every dummy device offers: it takes any packet whole, so it
// claims every segmentation and checksum offload it may.
constexpr netdev_features_t DUMMY_FEATURES = NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_HIGHDMA | NETIF_F_FRAGLIST |
					     NETIF_F_LLTX | NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID |
					     NETIF_F_TSO6 | NETIF_F_GSO_GRE | NETIF_F_GSO_GRE_CSUM |
					     NETIF_F_GSO_IPXIP4 | NETIF_F_GSO_IPXIP6 | NETIF_F_GSO_UDP_TUNNEL |
					     NETIF_F_GSO_UDP_TUNNEL_CSUM | NETIF_F_GSO_SCTP;
static_assert(DUMMY_FEATURES == 0x4FDD1069);

void set_multicast_list(struct net_device *)
{
}

void dummy_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *stats)
{
	dev_lstats_read(dev, &stats->tx_packets, &stats->tx_bytes);
}

netdev_tx_t dummy_xmit(struct sk_buff *skb, struct net_device *dev)
{
	dev_lstats_add(dev, skb->len);
	if (skb_shinfo(skb)->tx_flags & SKBTX_SW_TSTAMP)
		skb_tstamp_tx(skb, nullptr);
	consume_skb(skb);
	return NETDEV_TX_OK;
}

int dummy_dev_init(struct net_device *dev)
{
	dev->lstats = static_cast<struct pcpu_lstats __percpu *>(
		__alloc_percpu_gfp(sizeof(struct pcpu_lstats), 16, GFP_KERNEL));
	if (!dev->lstats)
		return -ENOMEM;
	return 0;
}

void dummy_dev_uninit(struct net_device *dev)
{
	free_percpu(dev->lstats);
}

int dummy_change_carrier(struct net_device *dev, bool new_carrier)
{
	if (new_carrier)
		netif_carrier_on(dev);
	else
		netif_carrier_off(dev);
	return 0;
}

constinit const struct net_device_ops dummy_netdev_ops = {
	.ndo_init = dummy_dev_init,
	.ndo_uninit = dummy_dev_uninit,
	.ndo_start_xmit = dummy_xmit,
	.ndo_set_rx_mode = set_multicast_list,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_get_stats64 = dummy_get_stats64,
	.ndo_change_carrier = dummy_change_carrier,
};

void dummy_get_drvinfo(struct net_device *, struct ethtool_drvinfo *info)
{
	static_assert(sizeof DRV_NAME <= sizeof info->driver);
	memcpy(info->driver, DRV_NAME, sizeof DRV_NAME);
}

constinit const struct ethtool_ops dummy_ethtool_ops = {
	.get_drvinfo = dummy_get_drvinfo,
	.get_ts_info = ethtool_op_get_ts_info,
};

// Built with a frame record: its unwind entry takes the long form
// (__aeabi_unwind_cpp_pr1), which the module's version records list.
[[gnu::optimize("no-omit-frame-pointer")]] void dummy_setup(struct net_device *dev)
{
	ether_setup(dev);

	dev->netdev_ops = &dummy_netdev_ops;
	dev->ethtool_ops = &dummy_ethtool_ops;
	dev->needs_free_netdev = true;

	dev->flags |= IFF_NOARP;
	dev->flags &= ~IFF_MULTICAST;
	dev->priv_flags |= IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE;
	dev->features |= DUMMY_FEATURES;
	dev->hw_features |= DUMMY_FEATURES;
	dev->hw_enc_features |= DUMMY_FEATURES;

	eth_hw_addr_random(dev);

	dev->min_mtu = 0;
	dev->max_mtu = 0;
}

int dummy_validate(struct nlattr *tb[], struct nlattr *[], struct netlink_ext_ack *extack)
{
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN)
			return -EINVAL;
		if (!is_valid_ether_addr(static_cast<const u8 *>(nla_data(tb[IFLA_ADDRESS]))))
			return -EADDRNOTAVAIL;
	}
	if (tb[IFLA_LINK]) {
		NL_SET_ERR_MSG(extack, "A dummy device has no lower device");
		return -EOPNOTSUPP;
	}
	return 0;
}

constinit struct rtnl_link_ops dummy_link_ops = {
	.kind = DRV_NAME,
	.priv_size = 0,
	.setup = dummy_setup,
	.validate = dummy_validate,
};

__init int dummy_init_one(void)
{
	struct net_device *dev_dummy = alloc_netdev(0, "dummy%d", NET_NAME_ENUM, dummy_setup);
	if (!dev_dummy)
		return -ENOMEM;
	dev_dummy->rtnl_link_ops = &dummy_link_ops;
	int err = register_netdevice(dev_dummy);
	if (err < 0) {
		free_netdev(dev_dummy);
		return err;
	}
	return 0;
}

__init int dummy_init_module(void)
{
	down_write(&pernet_ops_rwsem);
	rtnl_lock();
	int err = __rtnl_link_register(&dummy_link_ops);
	if (err < 0)
		goto out;
	for (int i = 0; i < numdummies && !err; i++) {
		err = dummy_init_one();
		_cond_resched();
	}
	if (err < 0)
		__rtnl_link_unregister(&dummy_link_ops);
out:
	rtnl_unlock();
	up_write(&pernet_ops_rwsem);
	return err;
}

void dummy_cleanup_module(void)
{
	rtnl_link_unregister(&dummy_link_ops);
}

} // namespace

module_init(dummy_init_module);
module_exit(dummy_cleanup_module);
module_param(numdummies, int, 0);
MODULE_PARM_DESC(numdummies, "Number of dummy pseudo devices");
MODULE_ALIAS("rtnl-link-" DRV_NAME);
