// The IPv4 neighbour table as routes and the output path use it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/err.h>
#include <ovrin/neighbour.h>
#include <ovrin/netdevice.h>
#include <uapi/ovrin/if.h>

// The neighbour tables' indexes.
#define NEIGH_ARP_TABLE 0

__BEGIN_DECLS
extern struct neigh_table arp_tbl;
// Sets the table up (start-up).
void arp_init(void);
// Drops the entry of ip on dev (unless it is permanent, or force): a
// broadcast address just appeared there.
int arp_invalidate(struct net_device *dev, __be32 ip, bool force);
// The device lost IPv4: its entries go.
void arp_ifdown(struct net_device *dev);
// The ARP table requests of the socket ioctls (SIOCDARP, SIOCGARP, SIOCSARP).
int arp_ioctl(struct net *net, unsigned int cmd, user_ptr<void> arg);
__END_DECLS

// The key of dst on dev: one entry serves every address on loopback and
// point-to-point devices.
static inline __be32 arp_hashkey(const struct net_device *dev, __be32 key)
{
	if (dev->flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
		key = 0;
	return key;
}

static inline struct neighbour *__ipv4_neigh_lookup_noref(struct net_device *dev, u32 key)
{
	__be32 k = arp_hashkey(dev, key);
	return ___neigh_lookup_noref(&arp_tbl, &k, dev);
}

// The entry for next hop addr on dev, made when missing (no reference
// taken for a found one), or an error pointer.
static inline struct neighbour *ip_neigh_gw4(struct net_device *dev, __be32 addr)
{
	struct neighbour *n = __ipv4_neigh_lookup_noref(dev, addr);
	if (n)
		return n;
	return __neigh_create(&arp_tbl, &addr, dev, false);
}
