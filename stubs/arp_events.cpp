// Stand-in for ARP's reactions to address and device changes: a new
// broadcast address fails the entry that held it (unless permanent, or
// forced), and a device that loses IPv4 loses its entries.
#include <ovrin/arp.h>
#include <ovrin/errno.h>

extern "C" int arp_invalidate(struct net_device *dev, __be32 ip, bool force)
{
	struct neighbour *neigh = neigh_lookup(&arp_tbl, &ip, dev);
	if (!neigh)
		return -ENXIO;
	int err = -ENXIO;
	if ((neigh->nud_state & ~NUD_NOARP) && (force || !(neigh->nud_state & NUD_PERMANENT)))
		err = neigh_update(neigh, nullptr, NUD_FAILED, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	neigh_release(neigh);
	return err;
}

extern "C" void arp_ifdown(struct net_device *dev)
{
	neigh_ifdown(&arp_tbl, dev);
}
