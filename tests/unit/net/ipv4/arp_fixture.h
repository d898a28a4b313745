// What the ARP tests share: ARP frames injected into netsim as if a peer
// sent them, the ARP frames netsim transmitted, and a look at an entry.
#pragma once

#include "ipv4_fixture.h"

#include <ovrin/etherdevice.h>
#include <ovrin/interrupt.h>
#include <ovrin/neighbour.h>
#include <uapi/ovrin/if_arp.h>

namespace arptest {

using namespace ipv4test;

inline constexpr u8 PEER[ETH_ALEN] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
inline constexpr u8 OTHER[ETH_ALEN] = {0x02, 0x66, 0x66, 0x66, 0x66, 0x66};
inline constexpr u8 THIRD[ETH_ALEN] = {0x02, 0x77, 0x77, 0x77, 0x77, 0x77};
inline constexpr u8 BCAST[ETH_ALEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline constexpr unsigned int ARP_LEN = 28;

// An ARP packet on Ethernet; a null target hardware address is zeros, a
// null link-layer destination the broadcast address.
struct arp_pkt {
	u16 op;
	const u8 *sha;
	__be32 sip;
	const u8 *tha;
	__be32 tip;
	const u8 *eth_dst = nullptr;
};

// p as a frame.
struct arp_frame {
	u8 buf[ETH_HLEN + ARP_LEN] = {};
	explicit arp_frame(const arp_pkt &p);
};

// Hands p to dev as if received: netsim's answer.
inline int inject_arp(struct net_device *dev, const arp_pkt &p)
{
	arp_frame f(p);
	return netsim::inject(dev, f.buf, sizeof f.buf);
}

// Hands p to the ARP handler as dev received it: the handler's answer.
inline int receive_arp(struct net_device *dev, const arp_pkt &p)
{
	arp_frame f(p);
	struct sk_buff *skb = alloc_skb(64 + sizeof f.buf, GFP_KERNEL);
	skb_reserve(skb, 64);
	skb_put_data(skb, f.buf, sizeof f.buf);
	skb->dev = dev;
	skb->protocol = eth_type_trans(skb, dev);
	skb_reset_network_header(skb);
	local_bh_disable();
	int r = arp_rcv(skb, dev, nullptr, dev);
	local_bh_enable();
	return r;
}

inline arp_frame::arp_frame(const arp_pkt &p)
{
	memcpy(buf, p.eth_dst ? p.eth_dst : BCAST, ETH_ALEN);
	memcpy(buf + ETH_ALEN, p.sha, ETH_ALEN);
	buf[12] = ETH_P_ARP >> 8;
	buf[13] = ETH_P_ARP & 0xff;
	u8 *a = buf + ETH_HLEN;
	a[0] = 0;
	a[1] = ARPHRD_ETHER;
	a[2] = ETH_P_IP >> 8;
	a[3] = ETH_P_IP & 0xff;
	a[4] = ETH_ALEN;
	a[5] = 4;
	a[6] = u8(p.op >> 8);
	a[7] = u8(p.op);
	memcpy(a + 8, p.sha, ETH_ALEN);
	memcpy(a + 14, &p.sip, 4);
	if (p.tha)
		memcpy(a + 18, p.tha, ETH_ALEN);
	memcpy(a + 24, &p.tip, 4);
}

// An ARP frame dev sent.
struct sent_arp {
	bool ok = false;
	u8 eth_dst[ETH_ALEN];
	u16 hrd, pro, op;
	u8 sha[ETH_ALEN];
	__be32 sip;
	u8 tha[ETH_ALEN];
	__be32 tip;
};

// The oldest captured frame of ethertype type (older frames of other
// types are dropped), or null.
inline struct sk_buff *next_frame(struct net_device *dev, u16 type)
{
	struct sk_buff *skb;
	while ((skb = netsim::captured(dev))) {
		if (skb->len >= ETH_HLEN && skb->data[12] == (type >> 8) && skb->data[13] == (type & 0xff))
			return skb;
		kfree_skb(skb);
	}
	return nullptr;
}

inline sent_arp next_arp(struct net_device *dev)
{
	sent_arp s;
	struct sk_buff *skb = next_frame(dev, ETH_P_ARP);
	if (!skb)
		return s;
	if (skb->len >= ETH_HLEN + ARP_LEN) {
		const u8 *a = skb->data + ETH_HLEN;
		memcpy(s.eth_dst, skb->data, ETH_ALEN);
		s.hrd = u16(a[0] << 8 | a[1]);
		s.pro = u16(a[2] << 8 | a[3]);
		s.op = u16(a[6] << 8 | a[7]);
		memcpy(s.sha, a + 8, ETH_ALEN);
		memcpy(&s.sip, a + 14, 4);
		memcpy(s.tha, a + 18, ETH_ALEN);
		memcpy(&s.tip, a + 24, 4);
		s.ok = true;
	}
	kfree_skb(skb);
	return s;
}

inline void drain(struct net_device *dev)
{
	while (struct sk_buff *skb = netsim::captured(dev))
		kfree_skb(skb);
}

// An entry's state and address as the table has them.
struct entry_view {
	bool found = false;
	u8 state = 0;
	u8 ha[ETH_ALEN] = {};
	bool has(const u8 *mac) const { return found && !memcmp(ha, mac, ETH_ALEN); }
};

inline entry_view entry(struct net_device *dev, __be32 ip)
{
	entry_view v;
	struct neighbour *n = neigh_lookup(&arp_tbl, &ip, dev);
	if (!n)
		return v;
	v.found = true;
	v.state = n->nud_state;
	memcpy(v.ha, n->ha, ETH_ALEN);
	neigh_release(n);
	return v;
}

// A second netsim device in the fixture's namespace, with an address.
struct second_device {
	struct net_device *dev;
	second_device(struct net *net, __be32 local, int prefixlen) : dev(netsim::create(net))
	{
		add_addr(dev, local, prefixlen);
	}
	~second_device()
	{
		{
			ovrin::rtnl_guard rtnl;
			dev_close(dev);
		}
		netdevtest::finish_cleanups();
		destroy_device(dev);
	}
	second_device(const second_device &) = delete;
};

} // namespace arptest
