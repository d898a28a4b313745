// What the IPv4 packet-path tests share: a namespace of the case's own
// with "lo" up and a netsim device with an address, routes added to its
// tables, a protocol handler that keeps what it is given, and IPv4
// packets built to order.
#pragma once

#include "../core/netdev_fixture.h"
#include "../../kernel/child_fixture.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/arp.h>
#include <ovrin/icmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/route.h>
#include <ovrin/slab.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>

namespace ipv4test {

// An IPv4 socket address (of another family when a case asks).
inline struct sockaddr_in sin(__be32 a, u16 port, unsigned short family = AF_INET)
{
	struct sockaddr_in s = {};
	s.sin_family = family;
	s.sin_port = htons(port);
	s.sin_addr.s_addr = a;
	return s;
}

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

// Adds local/prefixlen to dev (with its local, broadcast and prefix
// routes): 0 or the error.
inline int add_addr(struct net_device *dev, __be32 local, int prefixlen)
{
	ovrin::rtnl_guard rtnl;
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	struct in_ifaddr *ifa = inet_alloc_ifa();
	if (!in_dev || !ifa)
		return -ENOMEM;
	ifa->ifa_local = ifa->ifa_address = local;
	ifa->ifa_prefixlen = u8(prefixlen);
	ifa->ifa_mask = inet_make_mask(prefixlen);
	ifa->ifa_broadcast = local | ~ifa->ifa_mask;
	ifa->ifa_scope = RT_SCOPE_UNIVERSE;
	refcount_inc(&in_dev->refcnt);
	ifa->ifa_dev = in_dev;
	memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
	set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	return inet_insert_ifa(ifa);
}

// Adds dst/len of the given type through dev (via gw when given) to the
// main table: 0 or the error.
inline int add_route(struct net *net, __be32 dst, int len, u8 type, struct net_device *dev, __be32 gw = 0)
{
	ovrin::rtnl_guard rtnl;
	struct fib_config cfg = {};
	cfg.fc_dst = dst;
	cfg.fc_dst_len = u8(len);
	cfg.fc_type = type;
	cfg.fc_protocol = RTPROT_STATIC;
	cfg.fc_scope = gw ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
	if (type != RTN_UNICAST && type != RTN_LOCAL)
		cfg.fc_scope = RT_SCOPE_UNIVERSE;
	cfg.fc_table = RT_TABLE_MAIN;
	cfg.fc_oif = dev ? dev->ifindex : 0;
	if (gw) {
		cfg.fc_gw_family = AF_INET;
		cfg.fc_gw4 = gw;
	}
	cfg.fc_nlflags = NLM_F_CREATE | NLM_F_EXCL;
	cfg.fc_nlinfo.nl_net = net;
	struct fib_table *tb = fib_new_table(net, RT_TABLE_MAIN);
	return tb ? fib_table_insert(net, tb, &cfg, nullptr) : -ENOMEM;
}

// The path the FIB answers for daddr (null when none).
inline struct fib_nh_common *path_to(struct net *net, __be32 daddr)
{
	struct flowi4 fl4 = {};
	fl4.daddr = daddr;
	struct fib_result res = {};
	rcu_read_lock();
	int err = fib_lookup(net, &fl4, &res, 0);
	rcu_read_unlock();
	return err ? nullptr : res.nhc;
}

// Unregisters dev from a kernel thread while time and grace periods pass
// here: the device's IPv4 state lets go of it only after a grace period,
// and the unregistration sleeps until it has.
inline void destroy_device(struct net_device *dev)
{
	static struct net_device *victim;
	victim = dev;
	const unsigned int flags = current->flags;
	current->flags |= PF_KTHREAD;
	struct task_struct *p = unit_thread_create(
		[](void *) {
			netsim::destroy(victim);
			return 0;
		},
		nullptr, 0);
	current->flags = flags;
	if (IS_ERR(p))
		return;
	get_task_struct(p);
	while (!READ_ONCE(p->exit_state)) {
		schedule();
		rcu_test::run_workers();
		rcu_test::grace_period();
		time_test::pass_jiffies(1);
	}
	put_task_struct(p);
}

// A namespace with "lo" (127.0.0.1/8) and netsim (10.0.0.1/24).
struct net_fixture {
	own_net n;
	struct net_device *sim = netsim::create(n.net);
	net_fixture()
	{
		add_addr(sim, addr(10, 0, 0, 1), 24);
		// ICMP's output limits (system-wide and per host) are tested on
		// their own; elsewhere every error a case causes goes out.
		n.net->ipv4.sysctl_icmp_ratemask = 0;
	}
	~net_fixture()
	{
		// Down first: its routes go and, after the grace periods, the
		// entries cached in them let go of the device.
		{
			ovrin::rtnl_guard rtnl;
			dev_close(sim);
		}
		netdevtest::finish_cleanups();
		destroy_device(sim);
	}
	struct net *net() const { return n.net; }
	struct ipv4_devconf &all() const { return *n.net->ipv4.devconf_all; }
	struct ipv4_devconf &conf(struct net_device *dev) const { return __in_dev_get_rtnl(dev)->cnf; }
};

// The link address the fixture's neighbours answer from.
inline constexpr u8 PEER_HW[ETH_ALEN] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x51};

// Gives nexthop on dev a permanent link address: what is sent to it
// leaves at once.
inline void resolve_peer(struct net_device *dev, __be32 nexthop)
{
	struct neighbour *n = __neigh_create(&arp_tbl, &nexthop, dev, true);
	neigh_update(n, PEER_HW, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	neigh_release(n);
}

// An ICMP message a device transmitted, copied out of its frame.
struct icmp_msg {
	u8 *bytes = nullptr; // the IP packet
	unsigned int len = 0;
	icmp_msg() = default;
	icmp_msg(const icmp_msg &) = delete;
	icmp_msg &operator=(const icmp_msg &) = delete;
	icmp_msg(icmp_msg &&o) : bytes(o.bytes), len(o.len) { o.bytes = nullptr; }
	icmp_msg &operator=(icmp_msg &&o)
	{
		kfree(bytes);
		bytes = o.bytes;
		len = o.len;
		o.bytes = nullptr;
		return *this;
	}
	~icmp_msg() { kfree(bytes); }
	explicit operator bool() const { return bytes != nullptr; }
	const struct iphdr *iph() const { return reinterpret_cast<const struct iphdr *>(bytes); }
	const struct icmphdr *icmph() const { return reinterpret_cast<const struct icmphdr *>(bytes + iph()->ihl * 4); }
	// The ICMP message's own bytes (header and body).
	unsigned int icmp_len() const { return len - iph()->ihl * 4u; }
	const u8 *body() const { return reinterpret_cast<const u8 *>(icmph() + 1); }
};

// The next ICMP message dev transmitted (frames before it are dropped),
// or an empty one when there is none.
inline icmp_msg sent_icmp(struct net_device *dev)
{
	icmp_msg m;
	while (struct sk_buff *frame = netsim::captured(dev)) {
		unsigned int len = frame->len > ETH_HLEN ? frame->len - ETH_HLEN : 0;
		u8 *buf = static_cast<u8 *>(kmalloc(len + 1, GFP_KERNEL));
		bool icmp = buf && len >= 28 && !skb_copy_bits(frame, ETH_HLEN, buf, int(len)) &&
			    reinterpret_cast<struct iphdr *>(buf)->protocol == IPPROTO_ICMP;
		kfree_skb(frame);
		if (icmp) {
			m.bytes = buf;
			m.len = len;
			break;
		}
		kfree(buf);
	}
	return m;
}

// Keeps the packets of TEST_PROTO handed to it (and notes the ICMP
// errors about them); answers redeliver when it is negative.
struct handler {
	static constexpr int MAX = 8;
	static inline handler *active = nullptr;
	struct sk_buff *got[MAX] = {};
	int n = 0;
	int redeliver = 0;
	// ICMP errors quoting its packets: how many, and the last one's
	// type, code and info.
	int errors = 0;
	u8 err_type = 0, err_code = 0;
	u32 err_info = 0;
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
		prot.err_handler = [](struct sk_buff *skb, u32 info) {
			handler *h = active;
			h->errors++;
			h->err_type = icmp_hdr(skb)->type;
			h->err_code = icmp_hdr(skb)->code;
			h->err_info = info;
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
