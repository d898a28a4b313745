// Ethernet devices: the header, its building and parsing, the default
// settings of an Ethernet device and its hardware address.
#pragma once

#include <ovrin/byteorder.h>
#include <ovrin/compiler.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/types.h>
#include <uapi/ovrin/if_ether.h>

struct ethhdr {
	unsigned char h_dest[ETH_ALEN];
	unsigned char h_source[ETH_ALEN];
	__be16 h_proto;
} __packed;

static_assert(sizeof(struct ethhdr) == ETH_HLEN);

// How an address was given (addr_assign_type).
#define NET_ADDR_PERM 0
#define NET_ADDR_RANDOM 1
#define NET_ADDR_SET 3

__BEGIN_DECLS
extern const struct header_ops eth_header_ops;
// Sets the device and the link-layer header of a received frame, pulls
// the 14 header bytes and answers the protocol (network order); the
// packet type follows the destination.
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);
int eth_header(struct sk_buff *skb, struct net_device *dev, unsigned short type, const void *daddr, const void *saddr,
	       unsigned int len);
int eth_header_parse(const struct sk_buff *skb, unsigned char *haddr);
__be16 eth_header_parse_protocol(const struct sk_buff *skb);
void ether_setup(struct net_device *dev);
int eth_mac_addr(struct net_device *dev, void *p);
int eth_prepare_mac_addr_change(struct net_device *dev, void *p);
void eth_commit_mac_addr_change(struct net_device *dev, void *p);
int eth_validate_addr(struct net_device *dev);
// The station address kept in the device's "mac-address" NVMEM cell.
int nvmem_get_mac_address(struct device *dev, void *addrbuf);
struct net_device *alloc_etherdev_mqs(int sizeof_priv, unsigned int txqs, unsigned int rxqs);
void eth_hw_addr_random(struct net_device *dev);
__END_DECLS

inline struct ethhdr *eth_hdr(const struct sk_buff *skb)
{
	return reinterpret_cast<struct ethhdr *>(skb_mac_header(skb));
}

inline bool is_zero_ether_addr(const u8 *addr)
{
	return !(addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]);
}

inline bool is_multicast_ether_addr(const u8 *addr)
{
	return addr[0] & 0x01;
}

inline bool is_broadcast_ether_addr(const u8 *addr)
{
	return (addr[0] & addr[1] & addr[2] & addr[3] & addr[4] & addr[5]) == 0xff;
}

inline bool is_valid_ether_addr(const u8 *addr)
{
	return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr);
}

// Byte by byte, as the addresses of a frame have no alignment to rely on,
// but in place: every received frame's destination is compared.
inline bool ether_addr_equal(const u8 *a, const u8 *b)
{
	static_assert(ETH_ALEN == 6, "six bytes compared");
	return !((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4]) | (a[5] ^ b[5]));
}

inline void eth_broadcast_addr(u8 *addr)
{
	memset(addr, 0xff, ETH_ALEN);
}

inline struct net_device *alloc_etherdev(int sizeof_priv)
{
	return alloc_etherdev_mqs(sizeof_priv, 1, 1);
}
