// Stand-in for ARP: the IPv4 neighbour table without the protocol.
// Entries on loopback, point-to-point and no-ARP devices need no
// resolution (one entry per loopback or point-to-point device); the
// others start unresolved and are never solicited, so they wait until
// something (a test) updates them with a link-layer address.  A device
// going down or away flushes its entries.
#include <ovrin/arp.h>
#include <ovrin/etherdevice.h>
#include <ovrin/jiffies.h>
#include <ovrin/string.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/socket.h>

namespace {

void arp_solicit(struct neighbour *, struct sk_buff *) {}

void arp_error_report(struct neighbour *, struct sk_buff *skb)
{
	kfree_skb(skb);
}

constexpr struct neigh_ops arp_generic_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

constexpr struct neigh_ops arp_direct_ops = {
	.family = AF_INET,
	.output = neigh_direct_output,
	.connected_output = neigh_direct_output,
};

u32 arp_hash(const void *pkey, const struct net_device *dev, u32 *rnd)
{
	u32 k;
	memcpy(&k, pkey, sizeof k);
	k = arp_hashkey(dev, k);
	return (k ^ u32(dev->ifindex)) * *rnd;
}

bool arp_key_eq(const struct neighbour *n, const void *pkey)
{
	u32 a, b;
	memcpy(&a, n->primary_key, sizeof a);
	memcpy(&b, pkey, sizeof b);
	return arp_hashkey(n->dev, a) == arp_hashkey(n->dev, b);
}

int arp_constructor(struct neighbour *n)
{
	struct net_device *dev = n->dev;
	if (!dev->header_ops) {
		n->nud_state = NUD_NOARP;
		n->ops = &arp_direct_ops;
		n->output = neigh_direct_output;
		return 0;
	}
	n->ops = &arp_generic_ops;
	if (dev->flags & (IFF_NOARP | IFF_LOOPBACK | IFF_POINTOPOINT)) {
		n->nud_state = NUD_NOARP;
		memcpy(n->ha, dev->dev_addr, dev->addr_len);
		n->output = neigh_connected_output;
	} else {
		n->output = neigh_resolve_output;
	}
	return 0;
}

// A device going down or away takes its entries with it.
int arp_netdev_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	if (event == NETDEV_DOWN || event == NETDEV_UNREGISTER)
		neigh_ifdown(&arp_tbl, dev);
	return NOTIFY_DONE;
}

constinit struct notifier_block arp_netdev_notifier = {.notifier_call = arp_netdev_event};

} // namespace

extern "C" {
constinit struct neigh_table arp_tbl = {};
}

extern "C" void arp_init(void)
{
	arp_tbl.family = AF_INET;
	arp_tbl.entry_size = sizeof(struct neighbour) + 4;
	arp_tbl.key_len = 4;
	arp_tbl.protocol = htons(ETH_P_IP);
	arp_tbl.hash = arp_hash;
	arp_tbl.key_eq = arp_key_eq;
	arp_tbl.constructor = arp_constructor;
	arp_tbl.id = "arp_cache";
	struct neigh_parms *p = &arp_tbl.parms;
	NEIGH_VAR_SET(p, MCAST_PROBES, 3);
	NEIGH_VAR_SET(p, UCAST_PROBES, 3);
	NEIGH_VAR_SET(p, RETRANS_TIME, HZ);
	NEIGH_VAR_SET(p, BASE_REACHABLE_TIME, 30 * HZ);
	NEIGH_VAR_SET(p, DELAY_PROBE_TIME, 5 * HZ);
	NEIGH_VAR_SET(p, GC_STALETIME, 60 * HZ);
	NEIGH_VAR_SET(p, QUEUE_LEN_BYTES, 212992);
	NEIGH_VAR_SET(p, PROXY_QLEN, 64);
	NEIGH_VAR_SET(p, ANYCAST_DELAY, HZ);
	NEIGH_VAR_SET(p, PROXY_DELAY, HZ * 8 / 10);
	NEIGH_VAR_SET(p, LOCKTIME, HZ);
	arp_tbl.gc_interval = 30 * HZ;
	arp_tbl.gc_thresh1 = 128;
	arp_tbl.gc_thresh2 = 512;
	arp_tbl.gc_thresh3 = 1024;
	neigh_table_init(NEIGH_ARP_TABLE, &arp_tbl);
	register_netdevice_notifier(&arp_netdev_notifier);
}
