// The veth link kind: pairs of Ethernet devices joined back to back, what
// one sends the other receives, each end in a namespace of its own if
// asked ("ip link add v0 type veth peer name v1 netns ctr").  An end has
// carrier while both are up; its counters count what it sent and what
// its peer handed it; XDP frames redirected to an end (a device map's)
// are received by its peer.  Deleting either end, or the namespace of
// either, takes both away.
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/ethtool.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/percpu.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/if_link.h>
#include <uapi/ovrin/veth.h>

#define DRV_NAME "veth"

namespace {

struct veth_priv {
	// The other end: set once both are registered, cleared (under the
	// routing-netlink lock) as they go; the transmit paths read it once.
	struct net_device *peer;
};

struct veth_priv *priv_of(const struct net_device *dev)
{
	return static_cast<struct veth_priv *>(netdev_priv(dev));
}

// What it takes whole and its peer receives whole: the offloads of the
// loopback device.
constexpr netdev_features_t VETH_FEATURES = NETIF_F_SG | NETIF_F_FRAGLIST | NETIF_F_TSO | NETIF_F_TSO_ECN |
					    NETIF_F_TSO_MANGLEID | NETIF_F_TSO6 | NETIF_F_GSO_SCTP | NETIF_F_HW_CSUM |
					    NETIF_F_RXCSUM | NETIF_F_HIGHDMA | NETIF_F_LLTX;

constexpr unsigned int VETH_MAX_MTU = 65535;
constexpr unsigned int VETH_MIN_MTU = 68;

// Headroom of a packet made of an XDP frame: two bytes past a word, so
// that the IP header behind the Ethernet header is word-aligned.
constexpr unsigned int RX_HEADROOM = 2;

void count(struct net_device *dev, unsigned int len, bool tx)
{
	struct pcpu_sw_netstats *s = this_cpu_ptr(dev->tstats);
	unsigned long flags;
	local_irq_save(flags);
	if (tx) {
		s->tx_packets++;
		s->tx_bytes += len;
	} else {
		s->rx_packets++;
		s->rx_bytes += len;
	}
	local_irq_restore(flags);
}

netdev_tx_t veth_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct net_device *rcv = READ_ONCE(priv_of(dev)->peer);
	unsigned int len = skb->len;
	if (!rcv) {
		atomic_long_inc(&dev->tx_dropped);
		kfree_skb(skb);
		return NETDEV_TX_OK;
	}
	// The peer counts a packet it could not take among its drops.
	if (dev_forward_skb(rcv, skb) == NET_RX_SUCCESS) {
		count(dev, len, true);
		count(rcv, len, false);
	}
	return NETDEV_TX_OK;
}

// Each frame as a packet its peer receives; the frames' memory goes back
// to its owner.  The count taken.
int veth_xdp_xmit(struct net_device *dev, int n, struct xdp_frame **frames, u32)
{
	struct net_device *rcv = READ_ONCE(priv_of(dev)->peer);
	if (!rcv || !(rcv->flags & IFF_UP))
		return -ENXIO;
	int sent = 0;
	for (int i = 0; i < n; i++) {
		struct xdp_frame *f = frames[i];
		unsigned int len = f->len;
		struct sk_buff *skb = len >= ETH_HLEN ? alloc_skb(len + RX_HEADROOM, GFP_ATOMIC) : nullptr;
		if (skb) {
			skb_reserve(skb, RX_HEADROOM);
			memcpy(skb_put(skb, len), f->data, len);
			skb->protocol = eth_type_trans(skb, rcv);
			if (netif_rx(skb) == NET_RX_SUCCESS) {
				count(dev, len, true);
				count(rcv, len, false);
			}
			sent++;
		} else {
			atomic_long_inc(&dev->tx_dropped);
		}
		xdp_return_frame(f);
	}
	return sent;
}

int veth_open(struct net_device *dev)
{
	struct net_device *peer = priv_of(dev)->peer;
	if (!peer)
		return -ENOTCONN;
	if (peer->flags & IFF_UP) {
		netif_carrier_on(dev);
		netif_carrier_on(peer);
	}
	return 0;
}

int veth_close(struct net_device *dev)
{
	struct net_device *peer = priv_of(dev)->peer;
	netif_carrier_off(dev);
	if (peer)
		netif_carrier_off(peer);
	return 0;
}

int veth_dev_init(struct net_device *dev)
{
	dev->tstats = static_cast<struct pcpu_sw_netstats __percpu *>(
		__alloc_percpu_gfp(sizeof(struct pcpu_sw_netstats), 8, GFP_KERNEL));
	return dev->tstats ? 0 : -ENOMEM;
}

void veth_dev_uninit(struct net_device *dev)
{
	free_percpu(dev->tstats);
	dev->tstats = nullptr;
}

void veth_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *stats)
{
	dev_fetch_sw_netstats(stats, dev->tstats);
}

int veth_get_iflink(const struct net_device *dev)
{
	struct net_device *peer = READ_ONCE(priv_of(dev)->peer);
	return peer ? peer->ifindex : 0;
}

struct net_device *veth_peer_dev(struct net_device *dev)
{
	return READ_ONCE(priv_of(dev)->peer);
}

void veth_set_rx_mode(struct net_device *)
{
}

constinit const struct net_device_ops veth_netdev_ops = {
	.ndo_init = veth_dev_init,
	.ndo_uninit = veth_dev_uninit,
	.ndo_open = veth_open,
	.ndo_stop = veth_close,
	.ndo_start_xmit = veth_xmit,
	.ndo_set_rx_mode = veth_set_rx_mode,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_get_stats64 = veth_get_stats64,
	.ndo_get_iflink = veth_get_iflink,
	.ndo_get_peer_dev = veth_peer_dev,
	.ndo_xdp_xmit = veth_xdp_xmit,
};

void veth_get_drvinfo(struct net_device *, struct ethtool_drvinfo *info)
{
	static_assert(sizeof DRV_NAME <= sizeof info->driver);
	memcpy(info->driver, DRV_NAME, sizeof DRV_NAME);
}

constinit const struct ethtool_ops veth_ethtool_ops = {
	.get_drvinfo = veth_get_drvinfo,
	.get_link = ethtool_op_get_link,
};

void veth_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->priv_flags &= ~IFF_TX_SKB_SHARING;
	dev->priv_flags |= IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE;
	dev->netdev_ops = &veth_netdev_ops;
	dev->ethtool_ops = &veth_ethtool_ops;
	dev->needs_free_netdev = true;
	dev->features |= VETH_FEATURES;
	dev->hw_features = VETH_FEATURES;
	dev->hw_enc_features = VETH_FEATURES;
	dev->min_mtu = VETH_MIN_MTU;
	dev->max_mtu = VETH_MAX_MTU;
	eth_hw_addr_random(dev);
}

int veth_validate(struct nlattr *tb[], struct nlattr *[], struct netlink_ext_ack *extack)
{
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN)
			return -EINVAL;
		if (!is_valid_ether_addr(static_cast<const u8 *>(nla_data(tb[IFLA_ADDRESS]))))
			return -EADDRNOTAVAIL;
	}
	if (tb[IFLA_LINK]) {
		NL_SET_ERR_MSG(extack, "A veth end has no lower device");
		return -EOPNOTSUPP;
	}
	return 0;
}

struct net *veth_get_link_net(const struct net_device *dev)
{
	struct net_device *peer = priv_of(dev)->peer;
	return peer ? dev_net(peer) : dev_net(dev);
}

// The peer's name, as the attribute gives it (at most IFNAMSIZ - 1 bytes).
void peer_name(const struct nlattr *a, char (&name)[IFNAMSIZ])
{
	size_t len = size_t(nla_len(a));
	const char *s = static_cast<const char *>(nla_data(a));
	size_t i = 0;
	for (; i < len && i < IFNAMSIZ - 1 && s[i]; i++)
		name[i] = s[i];
	name[i] = '\0';
}

extern struct rtnl_link_ops veth_link_ops;

// The peer first, from VETH_INFO_PEER (its header and attributes; none:
// "veth%d" beside the first end), then the end the request names.
int veth_newlink(struct net *src_net, struct net_device *dev, struct nlattr *tb[], struct nlattr *data[],
		 struct netlink_ext_ack *extack)
{
	struct nlattr *peer_tb[IFLA_MAX + 1] = {};
	const struct ifinfomsg *ifmp = nullptr;
	if (data && data[VETH_INFO_PEER]) {
		const struct nlattr *info = data[VETH_INFO_PEER];
		if (nla_len(info) < int(sizeof *ifmp)) {
			NL_SET_ERR_MSG(extack, "The peer's description is too short");
			return -EINVAL;
		}
		ifmp = static_cast<const struct ifinfomsg *>(nla_data(info));
		auto *attrs =
			reinterpret_cast<const struct nlattr *>(reinterpret_cast<const char *>(ifmp) + sizeof *ifmp);
		int err = rtnl_nla_parse_ifla(peer_tb, attrs, nla_len(info) - int(sizeof *ifmp), extack);
		if (!err)
			err = veth_validate(peer_tb, nullptr, extack);
		if (!err && peer_tb[IFLA_LINKINFO]) {
			NL_SET_ERR_MSG(extack, "The peer of a veth end is a veth end");
			err = -EOPNOTSUPP;
		}
		if (err)
			return err;
	}
	char name[IFNAMSIZ] = "veth%d";
	unsigned char assign = NET_NAME_ENUM;
	if (peer_tb[IFLA_IFNAME]) {
		peer_name(peer_tb[IFLA_IFNAME], name);
		assign = NET_NAME_USER;
	}
	struct net *net = peer_tb[IFLA_NET_NS_PID] || peer_tb[IFLA_NET_NS_FD] || peer_tb[IFLA_IF_NETNSID]
				  ? rtnl_link_get_net_capable(nullptr, src_net, peer_tb, extack)
				  : get_net(dev_net(dev));
	if (IS_ERR(net))
		return int(PTR_ERR(net));
	struct net_device *peer = rtnl_create_link(net, name, assign, &veth_link_ops, peer_tb, extack);
	if (IS_ERR(peer)) {
		put_net(net);
		return int(PTR_ERR(peer));
	}
	if (ifmp && ifmp->ifi_index > 0)
		peer->ifindex = ifmp->ifi_index;
	int err = register_netdevice(peer);
	put_net(net);
	if (err < 0) {
		free_netdev(peer);
		return err;
	}
	netif_carrier_off(peer);
	err = rtnl_configure_link(peer, ifmp, peer_tb, extack);
	if (!err)
		err = register_netdevice(dev);
	if (err < 0) {
		unregister_netdevice_queue(peer, nullptr);
		return err;
	}
	netif_carrier_off(dev);
	WRITE_ONCE(priv_of(dev)->peer, peer);
	WRITE_ONCE(priv_of(peer)->peer, dev);
	return 0;
}

void veth_dellink(struct net_device *dev, struct list_head *head)
{
	struct net_device *peer = priv_of(dev)->peer;
	unregister_netdevice_queue(dev, head);
	if (peer) {
		WRITE_ONCE(priv_of(dev)->peer, nullptr);
		WRITE_ONCE(priv_of(peer)->peer, nullptr);
		unregister_netdevice_queue(peer, head);
	}
}

constexpr ovrin::policy_table<VETH_INFO_MAX + 1> make_veth_policy()
{
	ovrin::policy_table<VETH_INFO_MAX + 1> t = {};
	t.p[VETH_INFO_PEER] = ovrin::pol(NLA_BINARY);
	return t;
}

constexpr ovrin::policy_table<VETH_INFO_MAX + 1> veth_policy = make_veth_policy();

constinit struct rtnl_link_ops veth_link_ops = {
	.kind = DRV_NAME,
	.priv_size = sizeof(struct veth_priv),
	.setup = veth_setup,
	.maxtype = VETH_INFO_MAX,
	.policy = veth_policy.p,
	.validate = veth_validate,
	.newlink = veth_newlink,
	.dellink = veth_dellink,
	.get_link_net = veth_get_link_net,
};

__init int veth_init(void)
{
	return rtnl_link_register(&veth_link_ops);
}

void veth_exit(void)
{
	rtnl_link_unregister(&veth_link_ops);
}

} // namespace

module_init(veth_init);
module_exit(veth_exit);
MODULE_ALIAS("rtnl-link-" DRV_NAME);
