// Address resolution for IPv4: the IPv4 neighbour table, the requests
// and replies on the wire, the table ioctls and the output path's
// neighbour look-up.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/err.h>
#include <ovrin/neighbour.h>
#include <ovrin/netdevice.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/if.h>
#include <uapi/ovrin/if_arp.h>

struct net;

// The neighbour tables' indexes.
#define NEIGH_ARP_TABLE 0

__BEGIN_DECLS
extern struct neigh_table arp_tbl;
// Sets the table, the receive handler, /proc/net/arp and the device
// events up (start-up).
void arp_init(void);
// The handler of received ARP frames: NET_RX_SUCCESS or NET_RX_DROP.
int arp_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev);
// Builds an ARP packet of operation type (link protocol ptype) and sends
// it on dev; null hardware addresses mean the device's broadcast
// (dest_hw), its own (src_hw) and zeros (target_hw).  Nothing goes out
// on a device that does not resolve, or when memory is short.
void arp_send(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip, const unsigned char *dest_hw,
	      const unsigned char *src_hw, const unsigned char *target_hw);
// The same packet, built (null when memory is short or the link-layer
// header cannot be made) ...
struct sk_buff *arp_create(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
			   const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw);
// ... and queued on its device.
void arp_xmit(struct sk_buff *skb);
// The link-layer multicast address of group addr on dev into haddr: 0,
// or -EINVAL for a device type without a mapping (unless dir, which
// gives the broadcast address then).
int arp_mc_map(__be32 addr, u8 *haddr, struct net_device *dev, int dir);
// Drops the entry of ip on dev: a valid one stays unless force.  0,
// -ENXIO when there is none, or neigh_update's error.
int arp_invalidate(struct net_device *dev, __be32 ip, bool force);
// The table ioctls SIOCDARP, SIOCGARP and SIOCSARP on a struct arpreq.
int arp_ioctl(struct net *net, unsigned int cmd, user_ptr<void> arg);
// The device lost IPv4 or went down: its entries go.
void arp_ifdown(struct net_device *dev);
__END_DECLS

// The key of dst on dev: one entry serves every address on loopback and
// point-to-point devices.
inline __be32 arp_hashkey(const struct net_device *dev, __be32 key)
{
	if (dev->flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
		key = 0;
	return key;
}

inline struct neighbour *__ipv4_neigh_lookup_noref(struct net_device *dev, u32 key)
{
	__be32 k = arp_hashkey(dev, key);
	return ___neigh_lookup_noref(&arp_tbl, &k, dev);
}

// The entry for next hop addr on dev, made when missing (with the real
// address; the table keeps it under its key), no reference taken; or an
// error pointer.
inline struct neighbour *ip_neigh_gw4(struct net_device *dev, __be32 addr)
{
	struct neighbour *n = __ipv4_neigh_lookup_noref(dev, addr);
	if (n)
		return n;
	return __neigh_create(&arp_tbl, &addr, dev, false);
}
