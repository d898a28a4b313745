// ARP: the IPv4 neighbour table (its parameters, how each entry
// resolves), the requests it sends to resolve an entry, the receive path
// that answers for local and proxied addresses and learns senders, and
// the reactions to device events; the netfilter hooks of ARP input and
// output.
#include <ovrin/bug.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/export.h>
#include <ovrin/inetdevice.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/jiffies.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netfilter.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/socket.h>

#include "arp_internal.h"

namespace {

// The protocol type AX.25 and NET/ROM carry IPv4 with.
constexpr u16 AX25_P_IP = 0x00CC;

void arp_solicit(struct neighbour *neigh, struct sk_buff *skb);
void arp_error_report(struct neighbour *neigh, struct sk_buff *skb);

constexpr struct neigh_ops arp_generic_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

constexpr struct neigh_ops arp_hh_ops = {
	.family = AF_INET,
	.solicit = arp_solicit,
	.error_report = arp_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_resolve_output,
};

constexpr struct neigh_ops arp_direct_ops = {
	.family = AF_INET,
	.output = neigh_direct_output,
	.connected_output = neigh_direct_output,
};

inline __be32 key_of(const struct neighbour *n)
{
	__be32 k;
	memcpy(&k, n->primary_key, sizeof k);
	return k;
}

u32 arp_hash(const void *pkey, const struct net_device *dev, u32 *hash_rnd)
{
	u32 key;
	memcpy(&key, pkey, sizeof key);
	return (key ^ u32(reinterpret_cast<uintptr_t>(dev))) * hash_rnd[0];
}

bool arp_key_eq(const struct neighbour *n, const void *pkey)
{
	// The key looked up need not be word-aligned: compared in place.
	return get_unaligned_le32(n->primary_key) == get_unaligned_le32(pkey);
}

// A device's own parameters (the table's while it has none).
struct neigh_parms *arp_parms_of(const struct in_device *in_dev)
{
	return in_dev && in_dev->arp_parms ? in_dev->arp_parms : &arp_tbl.parms;
}

int arp_constructor(struct neighbour *neigh)
{
	struct net_device *dev = neigh->dev;
	// One entry serves every address of a loopback or point-to-point
	// device.
	if (dev->flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
		memset(neigh->primary_key, 0, sizeof(__be32));
	__be32 addr = key_of(neigh);
	{
		rcu_read_lock();
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev) {
			rcu_read_unlock();
			return -EINVAL;
		}
		neigh->type = u8(inet_addr_type_dev_table(dev_net(dev), dev, addr));
		struct neigh_parms *parms = in_dev->arp_parms;
		if (parms && parms != neigh->parms) {
			refcount_dec(&neigh->parms->refcnt);
			refcount_inc(&parms->refcnt);
			neigh->parms = parms;
		}
		rcu_read_unlock();
	}
	if (!dev->header_ops) {
		neigh->nud_state = NUD_NOARP;
		neigh->ops = &arp_direct_ops;
		neigh->output = neigh_direct_output;
		return 0;
	}
	if (neigh->type == RTN_MULTICAST) {
		neigh->nud_state = NUD_NOARP;
		arp_mc_map(addr, neigh->ha, dev, 1);
	} else if (dev->flags & (IFF_NOARP | IFF_LOOPBACK)) {
		neigh->nud_state = NUD_NOARP;
		memcpy(neigh->ha, dev->dev_addr, dev->addr_len);
	} else if (neigh->type == RTN_BROADCAST || (dev->flags & IFF_POINTOPOINT)) {
		neigh->nud_state = NUD_NOARP;
		memcpy(neigh->ha, dev->broadcast, dev->addr_len);
	}
	// A device that builds its own headers has them cached.
	neigh->ops = dev->header_ops->create ? &arp_hh_ops : &arp_generic_ops;
	neigh->output = (neigh->nud_state & NUD_VALID) ? neigh->ops->connected_output : neigh->ops->output;
	return 0;
}

unsigned int arp_hdr_len(const struct net_device *dev)
{
	// IEEE 1394 leaves the target hardware address out.
	if (dev->type == ARPHRD_IEEE1394)
		return sizeof(struct arphdr) + dev->addr_len + 2 * sizeof(u32);
	return sizeof(struct arphdr) + 2 * (dev->addr_len + sizeof(u32));
}

inline struct arphdr *arp_hdr(const struct sk_buff *skb)
{
	return reinterpret_cast<struct arphdr *>(skb_network_header(skb));
}

// The entry's address, consistent with a concurrent update.
void neigh_ha_snapshot(u8 *dst, const struct neighbour *n, const struct net_device *dev)
{
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&n->ha_seq);
		memcpy(dst, n->ha, dev->addr_len);
	} while (read_seqcount_retry(&n->ha_seq, seq));
}

void arp_send_dst(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
		  const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw,
		  struct dst_entry *dst)
{
	if (dev->flags & IFF_NOARP)
		return;
	struct sk_buff *skb = arp_create(type, ptype, dest_ip, dev, src_ip, dest_hw, src_hw, target_hw);
	if (!skb)
		return;
	if (dst)
		skb_dst_set(skb, dst_clone(dst));
	arp_xmit(skb);
}

// Which source a request carries, by arp_announce: the queued packet's
// own source when it is local (and, at 1, on a subnet of the device
// with the target), else the device's choice for the target.
__be32 solicit_source(struct net_device *dev, struct in_device *in_dev, __be32 target, struct sk_buff *skb)
{
	__be32 saddr = 0;
	switch (IN_DEV_ARP_ANNOUNCE(in_dev)) {
	default:
	case 0:
		if (skb && inet_addr_type_dev_table(dev_net(dev), dev, ip_hdr(skb)->saddr) == RTN_LOCAL)
			saddr = ip_hdr(skb)->saddr;
		break;
	case 1:
		if (!skb)
			break;
		saddr = ip_hdr(skb)->saddr;
		if (inet_addr_type_dev_table(dev_net(dev), dev, saddr) == RTN_LOCAL &&
		    inet_addr_onlink(in_dev, target, saddr))
			break;
		saddr = 0;
		break;
	case 2:
		break;
	}
	return saddr;
}

void arp_solicit(struct neighbour *neigh, struct sk_buff *skb)
{
	struct net_device *dev = neigh->dev;
	__be32 target = key_of(neigh);
	__be32 saddr;
	{
		rcu_read_lock();
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev) {
			rcu_read_unlock();
			return;
		}
		saddr = solicit_source(dev, in_dev, target, skb);
		rcu_read_unlock();
	}
	if (!saddr)
		saddr = inet_select_addr(dev, target, RT_SCOPE_LINK);

	u8 dst_ha[MAX_ADDR_LEN];
	const u8 *dst_hw = nullptr;
	int probes = atomic_read(&neigh->probes) - NEIGH_VAR(neigh->parms, UCAST_PROBES);
	if (probes < 0) {
		// Still within the unicast probes: ask the address we have.
		if (!(READ_ONCE(neigh->nud_state) & NUD_VALID))
			pr_debug("arp: trying to ucast probe in NUD_INVALID\n");
		neigh_ha_snapshot(dst_ha, neigh, dev);
		dst_hw = dst_ha;
	} else if (probes - NEIGH_VAR(neigh->parms, APP_PROBES) < 0) {
		neigh_app_ns(neigh);
		return;
	}
	struct dst_entry *dst = nullptr;
	if (skb && !(dev->priv_flags & IFF_XMIT_DST_RELEASE))
		dst = skb_dst(skb);
	arp_send_dst(ARPOP_REQUEST, ETH_P_ARP, target, dev, saddr, dst_hw, dev->dev_addr, nullptr, dst);
}

void arp_error_report(struct neighbour *, struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	if (dst && dst->ops && dst->ops->link_failure)
		dst->ops->link_failure(skb);
	kfree_skb(skb);
}

// Whether arp_ignore keeps a request for tip from sip unanswered.
bool arp_ignore(struct in_device *in_dev, __be32 sip, __be32 tip)
{
	struct net *net = dev_net(in_dev->dev);
	int scope;
	switch (IN_DEV_ARP_IGNORE(in_dev)) {
	case 0:
		return false;
	case 1:
		// tip on the receiving device, from anywhere.
		sip = 0;
		scope = RT_SCOPE_HOST;
		break;
	case 2:
		// tip on the receiving device, in a subnet with sip.
		scope = RT_SCOPE_HOST;
		break;
	case 3:
		// tip on any device, with link scope or wider.
		sip = 0;
		scope = RT_SCOPE_LINK;
		in_dev = nullptr;
		break;
	case 8:
		return true;
	default:
		return false;
	}
	return !inet_confirm_addr(net, in_dev, sip, tip, scope);
}

// Whether arp_filter keeps the answer back: the route from tip to sip
// fails or leaves through another device.
bool arp_filter(__be32 sip, __be32 tip, struct net_device *dev)
{
	struct net *net = dev_net(dev);
	struct flowi4 fl4 = {};
	fl4.daddr = sip;
	fl4.saddr = tip;
	fl4.flowi4_oif = l3mdev_master_ifindex_rcu(dev);
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt))
		return true;
	bool filtered = rt->dst.dev != dev;
	if (filtered)
		__NET_INC_STATS(net, OVRIN_MIB_ARPFILTER);
	ip_rt_put(rt);
	return filtered;
}

// Proxy ARP towards another device, with the medium ids' say.
bool arp_fwd_proxy(struct in_device *in_dev, struct net_device *dev, struct rtable *rt)
{
	if (rt->dst.dev == dev || !IN_DEV_PROXY_ARP(in_dev))
		return false;
	int imi = IN_DEV_MEDIUM_ID(in_dev);
	if (imi == 0)
		return true;
	if (imi == -1)
		return false;
	int omi = -1;
	struct in_device *out_dev = __in_dev_get_rcu(rt->dst.dev);
	if (out_dev)
		omi = IN_DEV_MEDIUM_ID(out_dev);
	return omi != imi && omi != -1;
}

// Private VLAN proxy: hosts of one device that cannot see each other.
bool arp_fwd_pvlan(struct in_device *in_dev, struct net_device *dev, struct rtable *rt, __be32 sip, __be32 tip)
{
	if (rt->dst.dev != dev || sip == tip)
		return false;
	return IN_DEV_CONF_GET(in_dev, PROXY_ARP_PVLAN) != 0;
}

// A packet announcing its sender's own address: sip = tip, and a reply
// names its sender as the target too; only from a unicast address
// (whose type *addr_type keeps).
bool arp_is_garp(struct net *net, struct net_device *dev, int *addr_type, __be16 ar_op, __be32 sip, __be32 tip,
		 const unsigned char *sha, const unsigned char *tha)
{
	bool is_garp = tip == sip;
	if (is_garp && ar_op == htons(ARPOP_REPLY))
		is_garp = tha && !memcmp(tha, sha, dev->addr_len);
	if (is_garp) {
		*addr_type = int(inet_addr_type_dev_table(net, dev, sip));
		if (*addr_type != RTN_UNICAST)
			is_garp = false;
	}
	return is_garp;
}

// Whether the frame's hardware and protocol types suit the device.
bool types_match(const struct net_device *dev, const struct arphdr *arp)
{
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802:
		return (arp->ar_hrd == htons(ARPHRD_ETHER) || arp->ar_hrd == htons(ARPHRD_IEEE802)) &&
		       arp->ar_pro == htons(ETH_P_IP);
	case ARPHRD_AX25:
		return arp->ar_pro == htons(AX25_P_IP) && arp->ar_hrd == htons(ARPHRD_AX25);
	case ARPHRD_NETROM:
		return arp->ar_pro == htons(AX25_P_IP) && arp->ar_hrd == htons(ARPHRD_NETROM);
	default:
		return arp->ar_pro == htons(ETH_P_IP) && arp->ar_hrd == htons(dev->type);
	}
}

// A received request or reply: answered for local and proxied
// addresses, its sender learnt.  Consumes skb (or hands it to the proxy
// queue).  Shaped as the continuation of the ARP input hook.
int arp_process(struct net *net, struct sock *, struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		goto drop;
	{
		struct arphdr *arp = arp_hdr(skb);
		if (!types_match(dev, arp))
			goto drop;
		if (arp->ar_op != htons(ARPOP_REPLY) && arp->ar_op != htons(ARPOP_REQUEST))
			goto drop;

		unsigned char *arp_ptr = reinterpret_cast<unsigned char *>(arp + 1);
		unsigned char *sha = arp_ptr;
		arp_ptr += dev->addr_len;
		__be32 sip, tip;
		memcpy(&sip, arp_ptr, 4);
		arp_ptr += 4;
		unsigned char *tha = nullptr;
		if (dev->type != ARPHRD_IEEE1394) {
			tha = arp_ptr;
			arp_ptr += dev->addr_len;
		}
		memcpy(&tip, arp_ptr, 4);

		// No requests for multicast addresses, nor for loopback ones
		// unless they may be routed.
		if (ipv4_is_multicast(tip) || (!IN_DEV_ROUTE_LOCALNET(in_dev) && ipv4_is_loopback(tip)))
			goto drop;
		if (sip == tip && IN_DEV_ORCONF(in_dev, DROP_GRATUITOUS_ARP))
			goto drop;
		// Frame relay: the link-layer address is the circuit's.
		if (dev->type == ARPHRD_DLCI)
			sha = dev->broadcast;

		const bool request = arp->ar_op == htons(ARPOP_REQUEST);

		// Duplicate address detection: a probe from 0.0.0.0 for one of
		// ours is answered to 0.0.0.0, and teaches nothing.
		if (sip == 0) {
			if (request && inet_addr_type_dev_table(net, dev, tip) == RTN_LOCAL &&
			    !arp_ignore(in_dev, sip, tip))
				arp_send_dst(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha, nullptr);
			goto consume;
		}

		if (request && ip_route_input_noref(skb, tip, sip, 0, dev) == 0) {
			struct rtable *rt = skb_rtable(skb);
			if (rt->rt_type == RTN_LOCAL) {
				bool dont_send = arp_ignore(in_dev, sip, tip);
				if (!dont_send && IN_DEV_ARPFILTER(in_dev))
					dont_send = arp_filter(sip, tip, dev);
				if (!dont_send) {
					struct neighbour *n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
					if (n) {
						arp_send_dst(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr,
							     sha, nullptr);
						neigh_release(n);
					}
				}
				goto consume;
			}
			if (IN_DEV_FORWARD(in_dev) && rt->rt_type == RTN_UNICAST &&
			    (arp_fwd_proxy(in_dev, dev, rt) || arp_fwd_pvlan(in_dev, dev, rt, sip, tip) ||
			     (rt->dst.dev != dev && pneigh_lookup(&arp_tbl, net, &tip, dev, 0)))) {
				struct neighbour *n = neigh_event_ns(&arp_tbl, sha, &sip, dev);
				if (n)
					neigh_release(n);
				struct neigh_parms *parms = arp_parms_of(in_dev);
				if ((NEIGH_CB(skb)->flags & LOCALLY_ENQUEUED) || skb->pkt_type == PACKET_HOST ||
				    NEIGH_VAR(parms, PROXY_DELAY) == 0) {
					arp_send_dst(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr, sha,
						     nullptr);
				} else {
					// Answered later, after a random delay.
					pneigh_enqueue(&arp_tbl, parms, skb);
					return NET_RX_SUCCESS;
				}
				goto consume;
			}
		}

		// Learning: the sender's entry, when there is one or
		// arp_accept asks for new ones.
		struct neighbour *n = neigh_lookup(&arp_tbl, &sip, dev);
		const bool accept = IN_DEV_ARP_ACCEPT(in_dev);
		int addr_type = -1;
		bool is_garp = false;
		if (n || accept)
			is_garp = arp_is_garp(net, dev, &addr_type, arp->ar_op, sip, tip, sha, tha);
		if (accept && !n) {
			if (is_garp || (arp->ar_op == htons(ARPOP_REPLY) &&
					(addr_type == RTN_UNICAST ||
					 (addr_type < 0 && inet_addr_type_dev_table(net, dev, sip) == RTN_UNICAST)))) {
				n = __neigh_create(&arp_tbl, &sip, dev, true);
				if (IS_ERR(n))
					n = nullptr;
			}
		}
		if (n) {
			// Of replies within locktime the first wins, unless a
			// later one announces its own address.
			int state = NUD_REACHABLE;
			bool override =
				time_after(jiffies, n->updated + unsigned(NEIGH_VAR(n->parms, LOCKTIME))) || is_garp;
			if (arp->ar_op != htons(ARPOP_REPLY) || skb->pkt_type != PACKET_HOST)
				state = NUD_STALE;
			neigh_update(n, sha, u8(state), override ? NEIGH_UPDATE_F_OVERRIDE : 0, 0);
			neigh_release(n);
		}
	}
consume:
	consume_skb(skb);
	return NET_RX_SUCCESS;
drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}

// The continuation of the ARP output hook.
int arp_xmit_finish(struct net *, struct sock *, struct sk_buff *skb)
{
	return dev_queue_xmit(skb);
}

// A request back from the proxy queue.
void parp_redo(struct sk_buff *skb)
{
	rcu_read_lock();
	arp_process(dev_net(skb->dev), nullptr, skb);
	rcu_read_unlock();
}

// The device's entries go with its link-layer address, its no-ARP flag
// or (all but the permanent ones) its carrier; a new name moves its
// settings directory.
int arp_netdev_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	switch (event) {
	case NETDEV_CHANGEADDR:
		neigh_changeaddr(&arp_tbl, dev);
		rt_cache_flush(dev_net(dev));
		break;
	case NETDEV_CHANGE: {
		const auto *info = static_cast<const struct netdev_notifier_change_info *>(ptr);
		if (info->flags_changed & IFF_NOARP)
			neigh_changeaddr(&arp_tbl, dev);
		if (!netif_carrier_ok(dev))
			neigh_carrier_down(&arp_tbl, dev);
		break;
	}
	case NETDEV_CHANGENAME: {
		struct in_device *in_dev = __in_dev_get_rtnl(dev);
		struct neigh_parms *p = in_dev ? in_dev->arp_parms : nullptr;
		if (p && p->sysctl_table) {
			neigh_sysctl_unregister(p);
			neigh_sysctl_register(dev, p, nullptr);
		}
		break;
	}
	default:
		break;
	}
	return NOTIFY_DONE;
}

constinit struct notifier_block arp_netdev_notifier = {.notifier_call = arp_netdev_event};

constinit struct packet_type arp_packet_type = {
	.type = 0,
	.func = arp_rcv,
};

// Gives the eth-style multicast mapping: 01:00:5e and the group's low 23
// bits.
void ip_eth_mc_map(__be32 naddr, u8 *buf)
{
	u32 addr = ntohl(naddr);
	buf[0] = 0x01;
	buf[1] = 0x00;
	buf[2] = 0x5e;
	buf[3] = u8((addr >> 16) & 0x7F);
	buf[4] = u8(addr >> 8);
	buf[5] = u8(addr);
}

void ip_ib_mc_map(__be32 naddr, const u8 *broadcast, u8 *buf)
{
	u32 addr = ntohl(naddr);
	buf[0] = 0;
	buf[1] = 0xff;
	buf[2] = 0xff;
	buf[3] = 0xff;
	buf[4] = 0xff;
	buf[5] = u8(0x10 | (broadcast[5] & 0xF));
	buf[6] = 0x40;
	buf[7] = 0x1b;
	buf[8] = broadcast[8];
	buf[9] = broadcast[9];
	memset(buf + 10, 0, 6);
	buf[16] = u8((addr >> 24) & 0x0F);
	buf[17] = u8(addr >> 16);
	buf[18] = u8(addr >> 8);
	buf[19] = u8(addr);
}

} // namespace

extern "C" {

// Zero-initialised but for the seven words below, which the entry code
// stores with the bss: the parameters and statistics take no room in the
// image.
constinit struct neigh_table arp_tbl;
BSS_INIT_FIELD(arp_tbl_family, arp_tbl.family, AF_INET);
BSS_INIT_FIELD(arp_tbl_key_len, arp_tbl.key_len, 4);
BSS_INIT_FIELD(arp_tbl_hash, arp_tbl.hash, arp_hash);
BSS_INIT_FIELD(arp_tbl_key_eq, arp_tbl.key_eq, arp_key_eq);
BSS_INIT_FIELD(arp_tbl_constructor, arp_tbl.constructor, arp_constructor);
BSS_INIT_FIELD(arp_tbl_proxy_redo, arp_tbl.proxy_redo, parp_redo);
BSS_INIT_FIELD(arp_tbl_id, arp_tbl.id, "arp_cache");

int arp_mc_map(__be32 addr, u8 *haddr, struct net_device *dev, int dir)
{
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802:
		ip_eth_mc_map(addr, haddr);
		return 0;
	case ARPHRD_INFINIBAND:
		ip_ib_mc_map(addr, dev->broadcast, haddr);
		return 0;
	case ARPHRD_IPGRE: {
		__be32 brd;
		memcpy(&brd, dev->broadcast, sizeof brd);
		memcpy(haddr, brd ? &brd : &addr, sizeof addr);
		return 0;
	}
	default:
		if (dir) {
			memcpy(haddr, dev->broadcast, dev->addr_len);
			return 0;
		}
	}
	return -EINVAL;
}

struct sk_buff *arp_create(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip,
			   const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw)
{
	unsigned int hlen = (dev->hard_header_len & ~(HH_DATA_MOD - 1u)) + HH_DATA_MOD;
	struct sk_buff *skb = alloc_skb(arp_hdr_len(dev) + hlen, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, int(hlen));
	skb_reset_network_header(skb);
	auto *arp = static_cast<struct arphdr *>(skb_put(skb, arp_hdr_len(dev)));
	skb->dev = dev;
	skb->protocol = htons(ETH_P_ARP);
	if (!src_hw)
		src_hw = dev->dev_addr;
	if (!dest_hw)
		dest_hw = dev->broadcast;
	if (dev_hard_header(skb, dev, u16(ptype), dest_hw, src_hw, skb->len) < 0) {
		kfree_skb(skb);
		return nullptr;
	}

	switch (dev->type) {
	case ARPHRD_AX25:
		arp->ar_hrd = htons(ARPHRD_AX25);
		arp->ar_pro = htons(AX25_P_IP);
		break;
	case ARPHRD_NETROM:
		arp->ar_hrd = htons(ARPHRD_NETROM);
		arp->ar_pro = htons(AX25_P_IP);
		break;
	default:
		arp->ar_hrd = htons(dev->type);
		arp->ar_pro = htons(ETH_P_IP);
		break;
	}
	arp->ar_hln = dev->addr_len;
	arp->ar_pln = 4;
	arp->ar_op = htons(u16(type));

	unsigned char *p = reinterpret_cast<unsigned char *>(arp + 1);
	memcpy(p, src_hw, dev->addr_len);
	p += dev->addr_len;
	memcpy(p, &src_ip, 4);
	p += 4;
	if (dev->type != ARPHRD_IEEE1394) {
		if (target_hw)
			memcpy(p, target_hw, dev->addr_len);
		else
			memset(p, 0, dev->addr_len);
		p += dev->addr_len;
	}
	memcpy(p, &dest_ip, 4);
	return skb;
}
EXPORT_SYMBOL(arp_create);

void arp_xmit(struct sk_buff *skb)
{
	NF_HOOK(NFPROTO_ARP, NF_ARP_OUT, dev_net(skb->dev), nullptr, skb, nullptr, skb->dev, arp_xmit_finish);
}
EXPORT_SYMBOL(arp_xmit);

void arp_send(int type, int ptype, __be32 dest_ip, struct net_device *dev, __be32 src_ip, const unsigned char *dest_hw,
	      const unsigned char *src_hw, const unsigned char *target_hw)
{
	arp_send_dst(type, ptype, dest_ip, dev, src_ip, dest_hw, src_hw, target_hw, nullptr);
}
EXPORT_SYMBOL(arp_send);

int arp_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *, struct net_device *)
{
	// Not ours to resolve, or our own frame coming back.
	if ((dev->flags & IFF_NOARP) || skb->pkt_type == PACKET_OTHERHOST || skb->pkt_type == PACKET_LOOPBACK) {
		consume_skb(skb);
		return NET_RX_SUCCESS;
	}
	if (skb_shared(skb)) {
		struct sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!nskb)
			return NET_RX_DROP;
		skb = nskb;
	}
	if (!pskb_may_pull(skb, arp_hdr_len(dev))) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	const struct arphdr *arp = arp_hdr(skb);
	if (arp->ar_hln != dev->addr_len || arp->ar_pln != 4) {
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	memset(NEIGH_CB(skb), 0, sizeof(struct neighbour_cb));
	rcu_read_lock();
	int ret = NF_HOOK(NFPROTO_ARP, NF_ARP_IN, dev_net(dev), nullptr, skb, dev, nullptr, arp_process);
	rcu_read_unlock();
	return ret;
}

int arp_invalidate(struct net_device *dev, __be32 ip, bool force)
{
	struct neighbour *neigh = neigh_lookup(&arp_tbl, &ip, dev);
	if (!neigh)
		return -ENXIO;
	if ((neigh->nud_state & NUD_VALID) && !force) {
		neigh_release(neigh);
		return 0;
	}
	int err = -ENXIO;
	if (neigh->nud_state & ~NUD_NOARP)
		err = neigh_update(neigh, nullptr, NUD_FAILED, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	// Unlinked unless a flush did that meanwhile (its entry then goes
	// with this last reference).
	ovrin::spin_lock_irqsave_guard lock(arp_tbl.lock);
	bool linked = !neigh->dead;
	neigh_release(neigh);
	if (linked)
		neigh_remove_one(neigh, &arp_tbl);
	return err;
}

void arp_ifdown(struct net_device *dev)
{
	neigh_ifdown(&arp_tbl, dev);
}

void arp_init(void)
{
	arp_tbl.protocol = htons(ETH_P_IP);
	struct neigh_parms *p = &arp_tbl.parms;
	NEIGH_VAR_SET(p, MCAST_PROBES, 3);
	NEIGH_VAR_SET(p, UCAST_PROBES, 3);
	NEIGH_VAR_SET(p, APP_PROBES, 0);
	NEIGH_VAR_SET(p, MCAST_REPROBES, 0);
	NEIGH_VAR_SET(p, RETRANS_TIME, HZ);
	NEIGH_VAR_SET(p, BASE_REACHABLE_TIME, 30 * HZ);
	NEIGH_VAR_SET(p, DELAY_PROBE_TIME, 5 * HZ);
	NEIGH_VAR_SET(p, GC_STALETIME, 60 * HZ);
	NEIGH_VAR_SET(p, QUEUE_LEN_BYTES, 180224);
	NEIGH_VAR_SET(p, PROXY_QLEN, 64);
	NEIGH_VAR_SET(p, ANYCAST_DELAY, HZ);
	NEIGH_VAR_SET(p, PROXY_DELAY, HZ * 8 / 10);
	NEIGH_VAR_SET(p, LOCKTIME, HZ);
	arp_tbl.gc_interval = 30 * HZ;
	arp_tbl.gc_thresh1 = 128;
	arp_tbl.gc_thresh2 = 512;
	arp_tbl.gc_thresh3 = 1024;
	neigh_table_init(NEIGH_ARP_TABLE, &arp_tbl);
	arp_packet_type.type = htons(ETH_P_ARP);
	dev_add_pack(&arp_packet_type);
	register_pernet_subsys(&arp_net_ops);
	neigh_sysctl_register(nullptr, &arp_tbl.parms, nullptr);
	register_netdevice_notifier(&arp_netdev_notifier);
}

} // extern "C"
