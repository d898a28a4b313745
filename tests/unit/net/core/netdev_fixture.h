// What the packet-path tests share: frames of a test ethertype built for
// a device, a handler of that ethertype that keeps what it receives, and
// a namespace of a case's own with its "lo" up.
#pragma once

#include "ovtest.h"
#include "../../kernel/deferred.h"

#include <ovrin/etherdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>
#include <tests/fixtures/netsim/netsim.h>

namespace netdevtest {

// A local experimental ethertype no handler of the system takes.
inline constexpr u16 TEST_TYPE = 0x88B5;

inline u8 pattern(unsigned int i, u8 seed)
{
	return u8(i * 13 + seed);
}

// An Ethernet frame to dev's own address with len payload bytes of
// pattern(seed), headroom in front, the link-layer header at the data.
inline struct sk_buff *frame(struct net_device *dev, unsigned int len, u8 seed = 0, u16 type = TEST_TYPE)
{
	struct sk_buff *skb = alloc_skb(64 + ETH_HLEN + len, GFP_KERNEL);
	skb_reserve(skb, 64);
	auto *eth = static_cast<struct ethhdr *>(skb_put(skb, ETH_HLEN));
	memcpy(eth->h_dest, dev->dev_addr, ETH_ALEN);
	memset(eth->h_source, 0x02, ETH_ALEN);
	eth->h_proto = htons(type);
	auto *payload = static_cast<u8 *>(skb_put(skb, len));
	for (unsigned int i = 0; i < len; i++)
		payload[i] = pattern(i, seed);
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, ETH_HLEN);
	skb->dev = dev;
	skb->protocol = htons(type);
	return skb;
}

// The same frame as flat bytes (for injection).
struct flat_frame {
	u8 bytes[ETH_HLEN + 256];
	unsigned int len;
	flat_frame(struct net_device *dev, unsigned int payload, u8 seed = 0)
	{
		struct sk_buff *skb = frame(dev, payload, seed);
		len = skb->len;
		memcpy(bytes, skb->data, len);
		kfree_skb(skb);
	}
};

// Keeps the packets of TEST_TYPE it receives, in order.
struct catcher {
	static constexpr int MAX = 16;
	struct sk_buff *got[MAX] = {};
	int n = 0;
	struct packet_type pt = {};
	static inline catcher *current_catcher = nullptr;

	catcher()
	{
		pt.type = htons(TEST_TYPE);
		pt.func = [](struct sk_buff *skb, struct net_device *, struct packet_type *, struct net_device *) {
			catcher *c = current_catcher;
			if (c->n < MAX) {
				c->got[c->n++] = skb;
				return NET_RX_SUCCESS;
			}
			kfree_skb(skb);
			return NET_RX_DROP;
		};
		current_catcher = this;
		dev_add_pack(&pt);
	}
	void drop_all()
	{
		for (int i = 0; i < n; i++)
			kfree_skb(got[i]);
		n = 0;
	}
	~catcher()
	{
		dev_remove_pack(&pt);
		drop_all();
		current_catcher = nullptr;
	}
};

inline void finish_cleanups()
{
	for (int i = 0; i < 4; i++) {
		rcu_test::run_workers();
		rcu_test::grace_period();
	}
}

// A namespace of the case's own, its "lo" up.
struct own_net {
	struct net *net = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	struct net_device *lo() const { return net->loopback_dev; }
	own_net()
	{
		ovrin::rtnl_guard rtnl;
		dev_open(net->loopback_dev, nullptr);
	}
	~own_net()
	{
		put_net(net);
		finish_cleanups();
	}
	own_net(const own_net &) = delete;
};

// A setting a case changes, put back after it (the framework's).
using ::scoped_value;

} // namespace netdevtest
