// Ethernet: building and parsing the 14-byte header, classifying a
// received frame, and the settings and address handling every Ethernet
// device shares.
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/export.h>
#include <ovrin/err.h>
#include <ovrin/netdevice.h>
#include <ovrin/nvmem.h>
#include <ovrin/random.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

extern "C" {

int eth_header(struct sk_buff *skb, struct net_device *dev, unsigned short type, const void *daddr, const void *saddr,
	       unsigned int len)
{
	auto *eth = static_cast<struct ethhdr *>(skb_push(skb, ETH_HLEN));
	// 802.3 frames carry their length instead of a type.
	if (type != ETH_P_802_3 && type != ETH_P_802_2)
		eth->h_proto = htons(type);
	else
		eth->h_proto = htons(u16(len));
	memcpy(eth->h_source, saddr ? saddr : dev->dev_addr, ETH_ALEN);
	if (daddr) {
		memcpy(eth->h_dest, daddr, ETH_ALEN);
		return ETH_HLEN;
	}
	// Loopback devices need no destination; others learn it later.
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP)) {
		memset(eth->h_dest, 0, ETH_ALEN);
		return ETH_HLEN;
	}
	return -ETH_HLEN;
}

int eth_header_parse(const struct sk_buff *skb, unsigned char *haddr)
{
	memcpy(haddr, eth_hdr(skb)->h_source, ETH_ALEN);
	return ETH_ALEN;
}

__be16 eth_header_parse_protocol(const struct sk_buff *skb)
{
	return eth_hdr(skb)->h_proto;
}

__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	skb->dev = dev;
	skb_reset_mac_header(skb);
	const struct ethhdr *eth = reinterpret_cast<const struct ethhdr *>(skb->data);
	__skb_pull(skb, ETH_HLEN);
	if (unlikely(!ether_addr_equal(dev->dev_addr, eth->h_dest))) {
		if (is_multicast_ether_addr(eth->h_dest))
			skb->pkt_type = is_broadcast_ether_addr(eth->h_dest) ? PACKET_BROADCAST : PACKET_MULTICAST;
		else
			skb->pkt_type = PACKET_OTHERHOST;
	}
	if (ntohs(eth->h_proto) >= ETH_P_802_3_MIN)
		return eth->h_proto;
	// A length: raw 802.3 (IPX's all-ones checksum) or 802.2 LLC.
	if (skb->len >= 2 && *reinterpret_cast<const u16 *>(skb->data) == 0xFFFF)
		return htons(ETH_P_802_3);
	return htons(ETH_P_802_2);
}
EXPORT_SYMBOL(eth_type_trans);

constinit const struct header_ops eth_header_ops = {
	.create = eth_header,
	.parse = eth_header_parse,
	.parse_protocol = eth_header_parse_protocol,
};

void ether_setup(struct net_device *dev)
{
	dev->header_ops = &eth_header_ops;
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->min_header_len = ETH_HLEN;
	dev->mtu = ETH_DATA_LEN;
	dev->min_mtu = 68;
	dev->max_mtu = ETH_DATA_LEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->priv_flags |= IFF_TX_SKB_SHARING;
	eth_broadcast_addr(dev->broadcast);
}
EXPORT_SYMBOL(ether_setup);

int eth_prepare_mac_addr_change(struct net_device *dev, void *p)
{
	auto *addr = static_cast<struct sockaddr *>(p);
	if (!(dev->priv_flags & IFF_LIVE_ADDR_CHANGE) && netif_running(dev))
		return -EBUSY;
	if (!is_valid_ether_addr(reinterpret_cast<const u8 *>(addr->sa_data)))
		return -EADDRNOTAVAIL;
	return 0;
}

void eth_commit_mac_addr_change(struct net_device *dev, void *p)
{
	auto *addr = static_cast<struct sockaddr *>(p);
	memcpy(dev->dev_addr, addr->sa_data, ETH_ALEN);
	dev->addr_assign_type = NET_ADDR_SET;
}

int eth_mac_addr(struct net_device *dev, void *p)
{
	int ret = eth_prepare_mac_addr_change(dev, p);
	if (ret < 0)
		return ret;
	eth_commit_mac_addr_change(dev, p);
	return 0;
}
EXPORT_SYMBOL(eth_mac_addr);

int eth_validate_addr(struct net_device *dev)
{
	if (!is_valid_ether_addr(dev->dev_addr))
		return -EADDRNOTAVAIL;
	return 0;
}
EXPORT_SYMBOL(eth_validate_addr);

struct net_device *alloc_etherdev_mqs(int sizeof_priv, unsigned int txqs, unsigned int rxqs)
{
	return alloc_netdev_mqs(sizeof_priv, "eth%d", NET_NAME_UNKNOWN, ether_setup, txqs, rxqs);
}

void eth_hw_addr_random(struct net_device *dev)
{
	dev->addr_assign_type = NET_ADDR_RANDOM;
	get_random_bytes(dev->dev_addr, ETH_ALEN);
	dev->dev_addr[0] &= 0xfe; // not multicast
	dev->dev_addr[0] |= 0x02; // locally assigned
}
EXPORT_SYMBOL(eth_hw_addr_random);

} // extern "C"

extern "C" int nvmem_get_mac_address(struct device *dev, void *addrbuf)
{
	struct nvmem_cell *cell = nvmem_cell_get(dev, "mac-address");
	if (IS_ERR(cell))
		return int(PTR_ERR(cell));
	size_t len;
	void *mac = nvmem_cell_read(cell, &len);
	nvmem_cell_put(cell);
	if (IS_ERR(mac))
		return int(PTR_ERR(mac));
	if (len != ETH_ALEN || !is_valid_ether_addr(static_cast<const u8 *>(mac))) {
		kfree(mac);
		return -EINVAL;
	}
	memcpy(addrbuf, mac, ETH_ALEN);
	kfree(mac);
	return 0;
}
EXPORT_SYMBOL(nvmem_get_mac_address);
