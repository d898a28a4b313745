// What the IPv4 benchmarks share: a netsim device with an address of its
// own and a peer whose link-layer address is already resolved, so that
// the measured path never waits on ARP.
#pragma once

#include <ovrin/arp.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/inetdevice.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rtnetlink.h>
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/if_ether.h>

namespace inetbench {

// A netsim device of init_net named after name, with the given extra
// features and local/24 on it (with its local, broadcast and prefix
// routes).
inline struct net_device *device(const char *name, netdev_features_t features, __be32 local)
{
	struct net_device *dev = netsim::create(&init_net, features, name);
	BUG_ON(!dev);
	ovrin::rtnl_guard rtnl;
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	struct in_ifaddr *ifa = inet_alloc_ifa();
	BUG_ON(!in_dev || !ifa);
	ifa->ifa_local = ifa->ifa_address = local;
	ifa->ifa_prefixlen = 24;
	ifa->ifa_mask = inet_make_mask(24);
	ifa->ifa_broadcast = local | ~ifa->ifa_mask;
	refcount_inc(&in_dev->refcnt);
	ifa->ifa_dev = in_dev;
	set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	BUG_ON(inet_insert_ifa(ifa));
	return dev;
}

// Peer's ARP entry on dev, set for good to hw.
inline void resolve(struct net_device *dev, __be32 peer, const u8 (&hw)[ETH_ALEN])
{
	struct neighbour *n = __neigh_create(&arp_tbl, &peer, dev, true);
	BUG_ON(IS_ERR_OR_NULL(n));
	neigh_update(n, hw, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	neigh_release(n);
}

} // namespace inetbench
