// What the IPv4 packet-path tests share: a namespace of the case's own
// with "lo" up and a netsim device, both with IPv4 state and one address
// each, a FIB answer set by the case, a protocol handler that keeps what
// it is given, and IPv4 packets built to order.
#pragma once

#include "../core/netdev_fixture.h"

#include <ovrin/arp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/route.h>
#include <ovrin/slab.h>
#include <stubs/fib_standin.h>
#include <stubs/ipv4_services.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/socket.h>

namespace ipv4test {

using netdevtest::own_net;

constexpr __be32 addr(u8 a, u8 b, u8 c, u8 d)
{
	return __builtin_bswap32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

inline constexpr u8 TEST_PROTO = 253;

inline u64 ipstat(struct net *net, int field)
{
	return static_cast<struct ipstats_mib *>(net->mib.ip_statistics)->mibs[field];
}

// One route a case's FIB answers with: a record with one path.
struct route {
	struct fib_info *fi = nullptr;
	struct rtable *pcpu_slot = nullptr;
	u8 type = RTN_UNICAST;
	u8 prefixlen = 24;

	route(struct net_device *dev, u8 rtype, __be32 gw = 0, u8 scope = RT_SCOPE_LINK)
	{
		type = rtype;
		fi = static_cast<struct fib_info *>(kzalloc(sizeof(struct fib_info) + sizeof(struct fib_nh), GFP_KERNEL));
		fi->fib_nhs = 1;
		fi->fib_type = rtype;
		fi->fib_metrics = const_cast<struct dst_metrics *>(&dst_default_metrics);
		struct fib_nh_common *nhc = &fi->fib_nh[0].nh_common;
		nhc->nhc_dev = dev;
		nhc->nhc_oif = dev->ifindex;
		nhc->nhc_family = AF_INET;
		nhc->nhc_scope = u8(scope);
		if (gw) {
			nhc->nhc_gw_family = AF_INET;
			nhc->nhc_gw.ipv4 = gw;
		}
		nhc->nhc_pcpu_rth_output = &pcpu_slot;
	}
	~route()
	{
		struct fib_nh_common *nhc = &fi->fib_nh[0].nh_common;
		if (nhc->nhc_rth_input)
			dst_release(&nhc->nhc_rth_input->dst);
		if (pcpu_slot)
			dst_release(&pcpu_slot->dst);
		kfree(fi);
	}
	struct fib_nh_common *nhc() { return &fi->fib_nh[0].nh_common; }
	route(const route &) = delete;
};

// The case's FIB: one route for every destination (or none).
struct fib {
	static inline route *active = nullptr;
	static inline int lookups = 0;
	fib(route *r)
	{
		active = r;
		lookups = 0;
		stub_fib.lookup = [](struct net *, struct flowi4 *, struct fib_result *res) {
			lookups++;
			if (!active)
				return -ENETUNREACH;
			*res = {};
			res->type = active->type;
			res->prefixlen = active->prefixlen;
			res->fi = active->fi;
			res->nhc = active->nhc();
			return 0;
		};
	}
	~fib()
	{
		stub_fib.lookup = nullptr;
		active = nullptr;
	}
};

// IPv4 state with one address on a device, taken away after the case.
struct ipv4_dev {
	struct net_device *dev;
	struct in_device in_dev = {};
	struct in_ifaddr ifa = {};
	ipv4_dev(struct net_device *d, __be32 local, int prefixlen, u8 scope = RT_SCOPE_UNIVERSE) : dev(d)
	{
		in_dev.dev = d;
		refcount_set(&in_dev.refcnt, 1);
		ifa.ifa_dev = &in_dev;
		ifa.ifa_local = ifa.ifa_address = local;
		ifa.ifa_mask = inet_make_mask(prefixlen);
		ifa.ifa_prefixlen = u8(prefixlen);
		ifa.ifa_scope = scope;
		in_dev.ifa_list = &ifa;
		d->ip_ptr = &in_dev;
	}
	~ipv4_dev() { dev->ip_ptr = nullptr; }
	ipv4_dev(const ipv4_dev &) = delete;
};

// A namespace with "lo" (127.0.0.1/8) and netsim (10.0.0.1/24), and the
// namespace-wide settings all 0.
struct net_fixture {
	own_net n;
	struct ipv4_devconf all = {};
	struct net_device *sim = netsim::create(n.net);
	ipv4_dev lo4{n.lo(), addr(127, 0, 0, 1), 8, RT_SCOPE_HOST};
	ipv4_dev sim4{sim, addr(10, 0, 0, 1), 24};
	net_fixture()
	{
		n.net->ipv4.devconf_all = &all;
		stub_icmp = {};
		stub_raw = {-1, 0};
		stub_fib.validate = 0;
	}
	~net_fixture()
	{
		netdevtest::finish_cleanups();
		netsim::destroy(sim);
		n.net->ipv4.devconf_all = nullptr;
	}
	struct net *net() const { return n.net; }
};

// Keeps the packets of TEST_PROTO handed to it; answers redeliver when
// it is negative.
struct handler {
	static constexpr int MAX = 8;
	static inline handler *active = nullptr;
	struct sk_buff *got[MAX] = {};
	int n = 0;
	int redeliver = 0;
	struct net_protocol prot = {};
	u8 num;
	explicit handler(u8 proto = TEST_PROTO) : num(proto)
	{
		prot.handler = [](struct sk_buff *skb) {
			handler *h = active;
			if (h->redeliver < 0) {
				int r = h->redeliver;
				h->redeliver = 0;
				return r;
			}
			if (h->n < MAX)
				h->got[h->n++] = skb;
			else
				kfree_skb(skb);
			return 0;
		};
		prot.netns_ok = 1;
		active = this;
		inet_add_protocol(&prot, num);
	}
	~handler()
	{
		inet_del_protocol(&prot, num);
		for (int i = 0; i < n; i++)
			kfree_skb(got[i]);
		active = nullptr;
	}
};

// An IPv4 packet of payload bytes as received on dev: the header at the
// data, the checksum right.
inline struct sk_buff *packet(struct net_device *dev, __be32 saddr, __be32 daddr, unsigned int payload = 16,
			      u8 proto = TEST_PROTO, unsigned int headroom = 64)
{
	struct sk_buff *skb = alloc_skb(headroom + 60 + payload + 64, GFP_KERNEL);
	skb_reserve(skb, int(headroom));
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr)));
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(u16(sizeof(struct iphdr) + payload));
	iph->ttl = 64;
	iph->protocol = proto;
	iph->saddr = saddr;
	iph->daddr = daddr;
	ip_send_check(iph);
	memset(skb_put(skb, payload), 0x5A, payload);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->skb_iif = dev->ifindex;
	skb->protocol = htons(ETH_P_IP);
	return skb;
}

} // namespace ipv4test
