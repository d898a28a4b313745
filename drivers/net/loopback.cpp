// The loopback device "lo" of every namespace, whose transmit hands each
// packet straight back to the receive path, counted per CPU; and the
// blackhole device, never registered, which drops what it is given and
// which routes of vanished devices point at.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/ethtool.h>
#include <ovrin/init.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/panic.h>
#include <ovrin/neighbour.h>
#include <ovrin/netdevice.h>
#include <ovrin/percpu.h>
#include <ovrin/sch_generic.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>

namespace {

netdev_tx_t loopback_xmit(struct sk_buff *skb, struct net_device *dev)
{
	if (skb_shinfo(skb)->tx_flags & SKBTX_SW_TSTAMP)
		skb_tstamp_tx(skb, nullptr);
	skb->tstamp = 0;
	skb_orphan(skb);
	// The route stays with the packet while it is queued: with a
	// reference of its own.
	skb_dst_force(skb);
	skb->protocol = eth_type_trans(skb, dev);
	unsigned int len = skb->len;
	if (netif_rx(skb) == NET_RX_SUCCESS)
		dev_lstats_add(dev, len);
	return NETDEV_TX_OK;
}

void loopback_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *stats)
{
	u64 packets, bytes;
	dev_lstats_read(dev, &packets, &bytes);
	stats->rx_packets = packets;
	stats->tx_packets = packets;
	stats->rx_bytes = bytes;
	stats->tx_bytes = bytes;
}

u32 always_on(struct net_device *)
{
	return 1;
}

int loopback_dev_init(struct net_device *dev)
{
	dev->lstats = alloc_percpu_gfp(struct pcpu_lstats, GFP_KERNEL | __GFP_ZERO);
	return dev->lstats ? 0 : -ENOMEM;
}

void loopback_dev_free(struct net_device *dev)
{
	dev_net(dev)->loopback_dev = nullptr;
	free_percpu(dev->lstats);
	dev->lstats = nullptr;
}

constinit const struct ethtool_ops loopback_ethtool_ops = {
	.get_link = always_on,
	.get_ts_info = ethtool_op_get_ts_info,
};

constinit const struct net_device_ops loopback_ops = {
	.ndo_init = loopback_dev_init,
	.ndo_start_xmit = loopback_xmit,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_get_stats64 = loopback_get_stats64,
};

netdev_tx_t blackhole_netdev_xmit(struct sk_buff *skb, struct net_device *)
{
	kfree_skb(skb);
	if (net_ratelimit())
		pr_warn("%s(): Dropping skb.\n", "blackhole_netdev_xmit");
	return NETDEV_TX_OK;
}

// What is sent through a neighbour of the blackhole device is dropped
// quietly.
int blackhole_neigh_output(struct neighbour *, struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

int blackhole_neigh_construct(struct net_device *, void *neigh)
{
	static_cast<struct neighbour *>(neigh)->output = blackhole_neigh_output;
	return 0;
}

constinit const struct net_device_ops blackhole_netdev_ops = {
	.ndo_start_xmit = blackhole_netdev_xmit,
	.ndo_neigh_construct = blackhole_neigh_construct,
};

// What "lo" and "blackhole_dev" share.
void gen_lo_setup(struct net_device *dev, unsigned int mtu, const struct ethtool_ops *eth_ops,
		  const struct header_ops *hdr_ops, const struct net_device_ops *dev_ops,
		  void (*dev_destructor)(struct net_device *dev))
{
	dev->mtu = mtu;
	dev->hard_header_len = ETH_HLEN;
	dev->min_header_len = ETH_HLEN;
	dev->addr_len = ETH_ALEN;
	dev->type = ARPHRD_LOOPBACK;
	dev->flags = IFF_LOOPBACK;
	dev->priv_flags |= IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE;
	dev->priv_flags &= ~(IFF_XMIT_DST_RELEASE | IFF_XMIT_DST_RELEASE_PERM);
	dev->hw_features = NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID | NETIF_F_TSO6 | NETIF_F_GSO_SCTP;
	dev->features = NETIF_F_SG | NETIF_F_FRAGLIST | NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID |
			NETIF_F_TSO6 | NETIF_F_GSO_SCTP | NETIF_F_HW_CSUM | NETIF_F_RXCSUM | NETIF_F_SCTP_CRC |
			NETIF_F_HIGHDMA | NETIF_F_LLTX | NETIF_F_NETNS_LOCAL | NETIF_F_VLAN_CHALLENGED |
			NETIF_F_LOOPBACK;
	dev->ethtool_ops = eth_ops;
	dev->header_ops = hdr_ops;
	dev->netdev_ops = dev_ops;
	dev->needs_free_netdev = true;
	dev->priv_destructor = dev_destructor;
}

void loopback_setup(struct net_device *dev)
{
	gen_lo_setup(dev, 65536, &loopback_ethtool_ops, &eth_header_ops, &loopback_ops, loopback_dev_free);
}

void blackhole_netdev_setup(struct net_device *dev)
{
	gen_lo_setup(dev, 68, nullptr, nullptr, &blackhole_netdev_ops, nullptr);
}

int loopback_net_init(struct net *net)
{
	int err = -ENOMEM;
	struct net_device *dev = alloc_netdev(0, "lo", NET_NAME_PREDICTABLE, loopback_setup);
	if (!dev)
		goto out;
	dev_net_set(dev, net);
	err = register_netdev(dev);
	if (err)
		goto out_free_netdev;
	// The first device of every namespace.
	BUG_ON(dev->ifindex != 1);
	net->loopback_dev = dev;
	return 0;

out_free_netdev:
	free_netdev(dev);
out:
	if (net_eq(net, &init_net))
		panic("loopback: Failed to register netdevice: %d\n", err);
	return err;
}

// Legacy probes of numbered Ethernet units: none in this system.
struct devprobe2 {
	struct net_device *(*probe)(int unit);
	int status;
};

constinit struct devprobe2 m68k_probes[] = {
	{nullptr, 0},
};

constinit struct devprobe2 isa_probes[] = {
	{nullptr, 0},
};

int probe_list2(int unit, struct devprobe2 *p, int autoprobe)
{
	for (; p->probe; p++) {
		if (autoprobe && p->status)
			continue;
		struct net_device *dev = p->probe(unit);
		if (!IS_ERR(dev))
			return 0;
		if (autoprobe)
			p->status = int(PTR_ERR(dev));
	}
	return -ENODEV;
}

void ethif_probe2(int unit)
{
	unsigned long base_addr = netdev_boot_base("eth", unit);
	if (base_addr == 1)
		return;
	int autoprobe = base_addr == 0;
	if (probe_list2(unit, m68k_probes, autoprobe))
		probe_list2(unit, isa_probes, autoprobe);
}

int __init net_olddevs_initcall(void)
{
	return net_olddevs_init();
}
device_initcall(net_olddevs_initcall);

int __init blackhole_netdev_initcall(void)
{
	return blackhole_netdev_init();
}
device_initcall(blackhole_netdev_initcall);

} // namespace

extern "C" {

constinit struct net_device *blackhole_netdev = nullptr;

constinit struct pernet_operations loopback_net_ops = {
	.init = loopback_net_init,
};

int net_olddevs_init(void)
{
	for (int num = 0; num < 8; num++) {
		ovrin::rtnl_guard rtnl;
		ethif_probe2(num);
	}
	return 0;
}

int blackhole_netdev_init(void)
{
	blackhole_netdev = alloc_netdev(0, "blackhole_dev", NET_NAME_UNKNOWN, blackhole_netdev_setup);
	if (!blackhole_netdev)
		return -ENOMEM;
	{
		ovrin::rtnl_guard rtnl;
		dev_init_scheduler(blackhole_netdev);
		dev_activate(blackhole_netdev);
	}
	blackhole_netdev->flags |= IFF_UP | IFF_RUNNING;
	set_bit(__LINK_STATE_START, &blackhole_netdev->state);
	dev_net_set(blackhole_netdev, &init_net);
	return 0;
}

} // extern "C"
