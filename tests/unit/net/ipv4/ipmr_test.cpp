// Multicast forwarding between netsim devices under a routing daemon's
// socket: the unresolved queue (its limit, its upcall, its expiry with
// the announcement), resolution by a new entry, TTL thresholds, (*,G)
// entries, wrong-interface upcalls and their rate, a vif too narrow for
// a DF packet, PIM registers, the daemon's socket closing, and the
// netlink side (route messages, the strict query's checks, the table and
// vif dump).
#include "arp_fixture.h"
#include "../netlink_fixture.h"

#include <ovrin/interrupt.h>
#include <ovrin/mroute.h>
#include <ovrin/string.h>
#include <uapi/ovrin/if_link.h>
#include <uapi/ovrin/ip.h>
#include <uapi/ovrin/route.h>

using namespace ipv4test;
using namespace nltest;
using arptest::second_device;

namespace {

constexpr __be32 SENDER = addr(10, 0, 0, 2);
constexpr __be32 GROUP = addr(239, 1, 2, 3);
constexpr u32 MROUTE_GROUP_BIT = 1U << (RTNLGRP_IPV4_MROUTE - 1);

// A router with three devices (netsim 10.0.0.1/24 as vif 0, two more as
// vifs 1 and 2) and a daemon attached through a raw IGMP socket.
struct mrouter {
	socktest::session s;
	net_fixture f;
	second_device out{f.net(), addr(10, 0, 1, 1), 24};
	second_device out2{f.net(), addr(10, 0, 2, 1), 24};
	in_net in{f.net()};
	struct socket *daemon = nullptr;
	// The first set-up step that failed (0: none).
	int setup = 0;
	mrouter()
	{
		if (sock_create_kern(f.net(), AF_INET, SOCK_RAW, IPPROTO_IGMP, &daemon))
			setup = 1;
		else if (set(MRT_INIT, 1))
			setup = 2;
		else if (add_vif(0, f.sim) || add_vif(1, out.dev) || add_vif(2, out2.dev))
			setup = 3;
	}
	~mrouter()
	{
		if (daemon)
			sock_release(daemon);
	}
	mrouter(const mrouter &) = delete;

	int setopt(int opt, const void *v, unsigned int len)
	{
		return daemon->ops->setsockopt(daemon, SOL_IP, opt, KERNEL_SOCKPTR(const_cast<void *>(v)), len);
	}
	int set(int opt, int v) { return setopt(opt, &v, sizeof v); }
	int add_vif(u16 i, struct net_device *dev)
	{
		struct vifctl v = {};
		v.vifc_vifi = i;
		v.vifc_flags = VIFF_USE_IFINDEX;
		v.vifc_threshold = 1;
		v.vifc_lcl_ifindex = dev->ifindex;
		return setopt(MRT_ADD_VIF, &v, sizeof v);
	}
	// An entry (origin 0: (*,G)) arriving on parent, leaving on the vifs
	// with a threshold (0: not at all).
	int add_mfc(__be32 origin, u16 parent, u8 t0, u8 t1, u8 t2)
	{
		struct mfcctl m = {};
		m.mfcc_origin = origin;
		m.mfcc_mcastgrp = GROUP;
		m.mfcc_parent = parent;
		m.mfcc_ttls[0] = t0;
		m.mfcc_ttls[1] = t1;
		m.mfcc_ttls[2] = t2;
		return setopt(MRT_ADD_MFC, &m, sizeof m);
	}
	struct mr_table *table() const { return list_first_entry(&f.net()->ipv4.mr_tables, struct mr_table, list); }
	// A packet from the sender to the group received on dev, through
	// input routing: what its input returned.
	int receive(struct net_device *dev, u8 ttl, unsigned int payload = 16, bool df = false)
	{
		struct sk_buff *skb = packet(dev, SENDER, GROUP, payload);
		ip_hdr(skb)->ttl = ttl;
		ip_hdr(skb)->frag_off = df ? htons(IP_DF) : 0;
		ip_send_check(ip_hdr(skb));
		memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
		rcu_read_lock();
		int ret = ip_route_input_noref(skb, GROUP, SENDER, 0, dev);
		if (ret)
			kfree_skb(skb);
		else
			ret = skb_dst(skb)->input(skb);
		rcu_read_unlock();
		return ret;
	}
	// The next upcall the daemon reads (type 0: none).
	struct igmpmsg upcall()
	{
		struct igmpmsg m = {};
		struct sk_buff *skb = skb_dequeue(&daemon->sk->sk_receive_queue);
		if (skb) {
			skb_copy_bits(skb, 0, &m, sizeof m);
			kfree_skb(skb);
		}
		return m;
	}
	// TTLs of the frames dev sent (at most 8), and how many.
	int sent(struct net_device *dev, u8 *ttls = nullptr)
	{
		int n = 0;
		while (struct sk_buff *frame = netsim::captured(dev)) {
			struct iphdr iph;
			if (skb_copy_bits(frame, ETH_HLEN, &iph, sizeof iph) == 0 && iph.daddr == GROUP) {
				if (ttls && n < 8)
					ttls[n] = iph.ttl;
				n++;
			}
			kfree_skb(frame);
		}
		return n;
	}
};

} // namespace

// Four packets of an unknown (S,G) wait, the fifth is dropped, one upcall
// names the arrival vif; the daemon's entry sends the four on, one hop
// less, and only where it says.
OVTEST(ipmr, unresolved_queue_and_resolution)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	const int expect[] = {0, 0, 0, 0, -ENOBUFS};
	for (int want : expect)
		EXPECT_EQ(r.receive(r.f.sim, 64), want);
	struct igmpmsg m = r.upcall();
	EXPECT_EQ(m.im_msgtype, IGMPMSG_NOCACHE);
	EXPECT_EQ(m.im_vif | m.im_vif_hi << 8, 0);
	EXPECT_EQ(m.im_src, SENDER);
	EXPECT_EQ(m.im_dst, GROUP);
	EXPECT_EQ(r.upcall().im_msgtype, 0);
	EXPECT_EQ(atomic_read(&r.table()->cache_resolve_queue_len), 1);
	EXPECT_EQ(r.sent(r.out.dev), 0);

	ASSERT_EQ(r.add_mfc(SENDER, 0, 0, 1, 0), 0);
	EXPECT_EQ(atomic_read(&r.table()->cache_resolve_queue_len), 0);
	u8 ttls[8] = {};
	EXPECT_EQ(r.sent(r.out.dev, ttls), 4);
	EXPECT_EQ(ttls[0], 63);
	EXPECT_EQ(r.sent(r.out2.dev), 0);
	EXPECT_EQ(r.sent(r.f.sim), 0);
	// Now known: straight through.
	EXPECT_EQ(r.receive(r.f.sim, 64), 0);
	EXPECT_EQ(r.sent(r.out.dev), 1);
	EXPECT_EQ(r.upcall().im_msgtype, 0);
	EXPECT_EQ(r.table()->vif_table[0].pkt_in, 5UL);
	EXPECT_EQ(r.table()->vif_table[1].pkt_out, 5UL);
}

// Ten seconds without an answer (not less): the entry and its packets go, and
// listeners hear RTM_DELROUTE for the unresolved route.
OVTEST(ipmr, unresolved_entry_expires)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	nl_sock listener(NETLINK_ROUTE, MROUTE_GROUP_BIT);
	ASSERT_TRUE(listener.ok());
	EXPECT_EQ(r.receive(r.f.sim, 64), 0);
	time_test::pass_jiffies(MFC_UNRES_LIFE - 1);
	EXPECT_EQ(atomic_read(&r.table()->cache_resolve_queue_len), 1);
	// The timer may run a little late, never early.
	time_test::pass_jiffies(HZ);
	EXPECT_EQ(atomic_read(&r.table()->cache_resolve_queue_len), 0);
	EXPECT_TRUE(list_empty(&r.table()->mfc_unres_queue));
	static replies rep;
	rep = replies();
	rep.read(listener, false);
	ASSERT_EQ(rep.n, 2);
	EXPECT_EQ(rep.msg[0]->nlmsg_type, RTM_NEWROUTE);
	EXPECT_EQ(rep.msg[1]->nlmsg_type, RTM_DELROUTE);
	const auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(rep.msg[1]));
	EXPECT_EQ(rtm->rtm_family, RTNL_FAMILY_IPMR);
	EXPECT_TRUE(rtm->rtm_flags & RTNH_F_UNRESOLVED);
	const struct nlattr *dst = rep.attr(1, sizeof(struct rtmsg), RTA_DST);
	ASSERT_TRUE(dst != nullptr);
	EXPECT_EQ(nla_get_u32(dst), u32(GROUP));
	// A late answer finds nothing to send.
	EXPECT_EQ(r.add_mfc(SENDER, 0, 0, 1, 0), 0);
	EXPECT_EQ(r.sent(r.out.dev), 0);
}

// A vif takes a packet only when its TTL is above the vif's threshold.
OVTEST(ipmr, ttl_thresholds)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	ASSERT_EQ(r.add_mfc(SENDER, 0, 0, 1, 64), 0);
	struct row {
		u8 ttl;
		int on1, on2;
	};
	static const row rows[] = {{1, 0, 0}, {2, 1, 0}, {64, 1, 0}, {65, 1, 1}};
	for (const row &c : rows) {
		EXPECT_EQ(r.receive(r.f.sim, c.ttl), 0);
		EXPECT_EQ(r.sent(r.out.dev), c.on1);
		EXPECT_EQ(r.sent(r.out2.dev), c.on2);
	}
}

// A (*,G) entry serves every source but never sends a packet back out of
// the vif it came in on.
OVTEST(ipmr, star_g_skips_arrival_vif)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	ASSERT_EQ(r.add_mfc(0, 0, 1, 1, 1), 0);
	EXPECT_EQ(r.receive(r.f.sim, 64), 0);
	EXPECT_EQ(r.sent(r.f.sim), 0);
	EXPECT_EQ(r.sent(r.out.dev), 1);
	EXPECT_EQ(r.sent(r.out2.dev), 1);
	EXPECT_EQ(r.upcall().im_msgtype, 0);
}

// On the wrong vif a packet is dropped; with asserts on the daemon hears
// of it at most once every three seconds (and, with PIM switch 4, also
// gets the whole packet).
OVTEST(ipmr, wrong_vif_upcall_rate)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	ASSERT_EQ(r.add_mfc(SENDER, 1, 1, 0, 1), 0);
	EXPECT_EQ(r.receive(r.f.sim, 64), 0);
	EXPECT_EQ(r.upcall().im_msgtype, 0);
	ASSERT_EQ(r.set(MRT_PIM, IGMPMSG_WRVIFWHOLE), 0);
	EXPECT_TRUE(r.table()->mroute_do_assert);
	EXPECT_EQ(r.receive(r.f.sim, 64), 0);
	EXPECT_EQ(r.upcall().im_msgtype, IGMPMSG_WRONGVIF);
	struct igmpmsg whole = r.upcall();
	EXPECT_EQ(whole.im_msgtype, IGMPMSG_WRVIFWHOLE);
	EXPECT_EQ(whole.im_vif, 0);
	EXPECT_EQ(r.receive(r.f.sim, 64), 0);
	EXPECT_EQ(r.upcall().im_msgtype, 0);
	time_test::pass_jiffies(MFC_ASSERT_THRESH + 1);
	EXPECT_EQ(r.receive(r.f.sim, 64), 0);
	EXPECT_EQ(r.upcall().im_msgtype, IGMPMSG_WRONGVIF);
	const struct mfc_cache_cmp_arg key = {GROUP, SENDER};
	auto *c = static_cast<struct mr_mfc *>(mr_mfc_find_parent(r.table(), &key, -1));
	ASSERT_TRUE(c != nullptr);
	EXPECT_EQ(c->mfc_un.res.wrong_if, 4UL);
	EXPECT_EQ(r.sent(r.out.dev) + r.sent(r.out2.dev) + r.sent(r.f.sim), 0);
	// Switch 1 once PIM is on changes nothing.
	ASSERT_EQ(r.set(MRT_PIM, 1), 0);
	EXPECT_TRUE(r.table()->mroute_do_wrvifwhole);
}

// A packet too big for one vif's route that may not be split is dropped
// there, counted as "FragFails" and never answered; other vifs get it.
OVTEST(ipmr, df_packet_too_big_for_a_vif)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(dev_set_mtu(r.out2.dev, 576), 0);
	}
	ASSERT_EQ(r.add_mfc(SENDER, 0, 0, 1, 1), 0);
	struct row {
		bool df;
		int on2;
		u64 fails;
	};
	static const row rows[] = {{true, 0, 1}, {false, 2, 0}};
	for (const row &c : rows) {
		const u64 fails = ipstat(r.f.net(), IPSTATS_MIB_FRAGFAILS);
		EXPECT_EQ(r.receive(r.f.sim, 64, 1000, c.df), 0);
		EXPECT_EQ(r.sent(r.out.dev), 1);
		// Split in two when it may be.
		EXPECT_EQ(r.sent(r.out2.dev), c.on2);
		EXPECT_EQ(ipstat(r.f.net(), IPSTATS_MIB_FRAGFAILS), fails + c.fails);
		EXPECT_FALSE(bool(sent_icmp(r.f.sim)));
	}
}

namespace {

// A PIM register for the router's address: header, then an IPv4 packet
// from the sender to group (its whole length given) with 8 bytes.
struct sk_buff *pim_register(struct net_device *dev, u32 flags, __be32 group)
{
	const unsigned int len = sizeof(struct pimreghdr) + sizeof(struct iphdr) + 8;
	struct sk_buff *skb = packet(dev, SENDER, addr(10, 0, 0, 1), len, IPPROTO_PIM);
	u8 *p = skb->data + sizeof(struct iphdr);
	memset(p, 0, len);
	auto *pim = reinterpret_cast<struct pimreghdr *>(p);
	pim->type = (PIM_VERSION << 4) | PIM_REGISTER;
	pim->flags = htonl(flags);
	pim->csum = csum_fold(csum_partial(pim, sizeof *pim, 0));
	auto *inner = reinterpret_cast<struct iphdr *>(p + sizeof *pim);
	inner->version = 4;
	inner->ihl = 5;
	inner->ttl = 16;
	inner->protocol = TEST_PROTO;
	inner->tot_len = htons(sizeof(struct iphdr) + 8);
	inner->saddr = addr(10, 9, 9, 9);
	inner->daddr = group;
	ip_send_check(inner);
	memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
	skb_set_transport_header(skb, sizeof(struct iphdr));
	return skb;
}

} // namespace

// The register vif's device is "pimreg" ("pimreg10" for table 10), one
// per table.  A register is unpacked onto it and routed from there (here:
// an upcall naming that vif); a null register, or one carrying a unicast
// packet, is dropped.
OVTEST(ipmr, pim_registers)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	struct vifctl v = {};
	v.vifc_vifi = 3;
	v.vifc_flags = VIFF_REGISTER;
	ASSERT_EQ(r.setopt(MRT_ADD_VIF, &v, sizeof v), 0);
	v.vifc_vifi = 4;
	EXPECT_EQ(r.setopt(MRT_ADD_VIF, &v, sizeof v), -EADDRINUSE);
	struct net_device *reg = r.table()->vif_table[3].dev;
	ASSERT_TRUE(reg != nullptr);
	EXPECT_EQ(strcmp(reg->name, "pimreg"), 0);
	EXPECT_EQ(r.table()->mroute_reg_vif_num, 3);

	struct row {
		const char *what;
		u32 flags;
		__be32 group;
		bool unpacked;
	};
	static const row rows[] = {
		{"null register", PIM_NULL_REGISTER, GROUP, false},
		{"unicast inside", 0, addr(10, 0, 2, 9), false},
		{"register", 0, GROUP, true},
	};
	for (const row &c : rows) {
		t->context = c.what;
		const unsigned long rx = reg->stats.rx_packets;
		struct sk_buff *skb = pim_register(r.f.sim, c.flags, c.group);
		rcu_read_lock();
		if (ip_route_input_noref(skb, addr(10, 0, 0, 1), SENDER, 0, r.f.sim))
			kfree_skb(skb);
		else
			skb_dst(skb)->input(skb);
		rcu_read_unlock();
		do_softirq();
		EXPECT_EQ(reg->stats.rx_packets, rx + (c.unpacked ? 1 : 0));
		struct igmpmsg m = r.upcall();
		EXPECT_EQ(m.im_msgtype, c.unpacked ? IGMPMSG_NOCACHE : 0);
		if (c.unpacked) {
			EXPECT_EQ(m.im_vif, 3);
			EXPECT_EQ(m.im_src, addr(10, 9, 9, 9));
		}
	}
	t->context = nullptr;

	// Another table's register device is named after it.
	struct socket *other = nullptr;
	ASSERT_EQ(sock_create_kern(r.f.net(), AF_INET, SOCK_RAW, IPPROTO_IGMP, &other), 0);
	const u32 id = 10;
	EXPECT_EQ(other->ops->setsockopt(other, SOL_IP, MRT_TABLE, KERNEL_SOCKPTR(const_cast<u32 *>(&id)), sizeof id),
		  0);
	v.vifc_vifi = 0;
	EXPECT_EQ(other->ops->setsockopt(other, SOL_IP, MRT_ADD_VIF, KERNEL_SOCKPTR(&v), sizeof v), 0);
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_TRUE(__dev_get_by_name(r.f.net(), "pimreg10") != nullptr);
	}
	sock_release(other);
}

// Closing the daemon's socket takes its vifs and entries and leaves what
// another socket added.
OVTEST(ipmr, daemon_close_keeps_static_state)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	struct socket *admin = nullptr;
	ASSERT_EQ(sock_create_kern(r.f.net(), AF_INET, SOCK_RAW, IPPROTO_IGMP, &admin), 0);
	struct vifctl v = {};
	v.vifc_vifi = 3;
	v.vifc_flags = VIFF_USE_IFINDEX;
	v.vifc_lcl_ifindex = r.out.dev->ifindex;
	// One device, one vif: the slot is taken per index, not per device.
	EXPECT_EQ(admin->ops->setsockopt(admin, SOL_IP, MRT_ADD_VIF, KERNEL_SOCKPTR(&v), sizeof v), 0);
	struct mfcctl m = {};
	m.mfcc_mcastgrp = GROUP;
	m.mfcc_origin = addr(10, 0, 0, 9);
	m.mfcc_ttls[3] = 1;
	EXPECT_EQ(admin->ops->setsockopt(admin, SOL_IP, MRT_ADD_MFC, KERNEL_SOCKPTR(&m), sizeof m), 0);
	ASSERT_EQ(r.add_mfc(SENDER, 0, 0, 1, 0), 0);
	EXPECT_EQ(IPV4_DEVCONF(r.f.all(), MC_FORWARDING), 1);
	sock_release(r.daemon);
	r.daemon = nullptr;
	struct mr_table *tbl = r.table();
	EXPECT_EQ(IPV4_DEVCONF(r.f.all(), MC_FORWARDING), 0);
	EXPECT_TRUE(tbl->mroute_sk == nullptr);
	EXPECT_EQ(tbl->maxvif, 4);
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(tbl->vif_table[i].dev == nullptr);
	EXPECT_TRUE(tbl->vif_table[3].dev == r.out.dev);
	EXPECT_EQ(tbl->vif_table[3].flags, VIFF_USE_IFINDEX | VIFF_STATIC);
	ASSERT_TRUE(!list_empty(&tbl->mfc_cache_list));
	struct mr_mfc *left = list_first_entry(&tbl->mfc_cache_list, struct mr_mfc, list);
	EXPECT_EQ(reinterpret_cast<struct mfc_cache *>(left)->mfc_origin, addr(10, 0, 0, 9));
	EXPECT_TRUE(left->list.next == &tbl->mfc_cache_list);
	sock_release(admin);
}

namespace {

struct mr_req : request {
	explicit mr_req(u16 type, u16 flags, u8 dst_len = 32, u8 proto = RTPROT_STATIC, u8 rtype = RTN_MULTICAST)
	    : request(type, flags, &hdr(dst_len, proto, rtype), sizeof(struct rtmsg))
	{
	}
	static const struct rtmsg &hdr(u8 dst_len, u8 proto, u8 rtype)
	{
		static struct rtmsg h;
		h = {};
		h.rtm_family = RTNL_FAMILY_IPMR;
		h.rtm_dst_len = dst_len;
		h.rtm_src_len = dst_len;
		h.rtm_protocol = proto;
		h.rtm_type = rtype;
		return h;
	}
};

replies &shared()
{
	static replies r;
	return r;
}

} // namespace

// Routes of family 128: added with a next-hop list of vifs and
// thresholds, read back whole, refused when malformed; the strict query
// names what it refuses.
OVTEST(ipmr, netlink_routes)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	nl_sock n;
	ASSERT_TRUE(n.ok());
	replies &rep = shared();

	struct {
		struct rtnexthop a;
		struct rtnexthop b;
	} hops = {{sizeof(struct rtnexthop), 0, 1, 1}, {sizeof(struct rtnexthop), 0, 64, 2}};
	static mr_req add(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE);
	add = mr_req(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE);
	add.u32_(RTA_SRC, SENDER);
	add.u32_(RTA_DST, GROUP);
	add.u32_(RTA_IIF, u32(r.f.sim->ifindex));
	add.attr(RTA_MULTIPATH, &hops, sizeof hops);
	ASSERT_EQ(talk(n, add, rep), 0);
	EXPECT_EQ(r.receive(r.f.sim, 65), 0);
	EXPECT_EQ(r.sent(r.out.dev) + r.sent(r.out2.dev), 2);

	static mr_req get(RTM_GETROUTE, NLM_F_REQUEST, 32, 0, 0);
	get = mr_req(RTM_GETROUTE, NLM_F_REQUEST, 32, 0, 0);
	get.u32_(RTA_SRC, SENDER);
	get.u32_(RTA_DST, GROUP);
	EXPECT_EQ(talk(n, get, rep), 1);
	ASSERT_EQ(rep.n, 1);
	ASSERT_EQ(rep.msg[0]->nlmsg_type, RTM_NEWROUTE);
	const auto *rtm = static_cast<const struct rtmsg *>(nlmsg_data(rep.msg[0]));
	EXPECT_EQ(rtm->rtm_table, RT_TABLE_DEFAULT_MR);
	EXPECT_EQ(rtm->rtm_protocol, RTPROT_STATIC);
	const struct nlattr *iif = rep.attr(0, sizeof(struct rtmsg), RTA_IIF);
	ASSERT_TRUE(iif != nullptr);
	EXPECT_EQ(nla_get_u32(iif), u32(r.f.sim->ifindex));
	const struct nlattr *mp = rep.attr(0, sizeof(struct rtmsg), RTA_MULTIPATH);
	ASSERT_TRUE(mp != nullptr);
	ASSERT_EQ(nla_len(mp), int(2 * sizeof(struct rtnexthop)));
	const auto *nh = static_cast<const struct rtnexthop *>(nla_data(mp));
	EXPECT_EQ(nh[0].rtnh_ifindex, r.out.dev->ifindex);
	EXPECT_EQ(nh[0].rtnh_hops, 1);
	EXPECT_EQ(nh[1].rtnh_ifindex, r.out2.dev->ifindex);
	EXPECT_EQ(nh[1].rtnh_hops, 64);
	const struct nlattr *stats = rep.attr(0, sizeof(struct rtmsg), RTA_MFC_STATS);
	ASSERT_TRUE(stats != nullptr);
	EXPECT_EQ(static_cast<const struct rta_mfc_stats *>(nla_data(stats))->mfcs_packets, 1ULL);

	// Refusals: the header, the next-hop list, the table.
	struct bad {
		const char *what;
		u8 dst_len, proto, rtype;
		int hop_vif;
		u32 table;
		int err;
	};
	static const bad bads[] = {
		{"prefix length", 24, RTPROT_STATIC, RTN_MULTICAST, 1, 0, -EINVAL},
		{"protocol", 32, RTPROT_BOOT, RTN_MULTICAST, 1, 0, -EINVAL},
		{"type", 32, RTPROT_STATIC, RTN_UNICAST, 1, 0, -EINVAL},
		{"vif 32", 32, RTPROT_STATIC, RTN_MULTICAST, 32, 0, -EINVAL},
		{"missing table", 32, RTPROT_STATIC, RTN_MULTICAST, 1, 77, -ENOENT},
	};
	for (const bad &c : bads) {
		t->context = c.what;
		static mr_req b(RTM_NEWROUTE, 0);
		b = mr_req(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE, c.dst_len, c.proto, c.rtype);
		b.u32_(RTA_DST, addr(239, 9, 9, 9));
		struct rtnexthop h = {sizeof(struct rtnexthop), 0, 1, c.hop_vif};
		b.attr(RTA_MULTIPATH, &h, sizeof h);
		if (c.table)
			b.u32_(RTA_TABLE, c.table);
		EXPECT_EQ(talk(n, b, rep), c.err);
	}
	t->context = nullptr;

	// Strict checking names an attribute a query may not carry.
	ASSERT_EQ(n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1), 0);
	ASSERT_EQ(n.setopt(SOL_NETLINK, NETLINK_GET_STRICT_CHK, 1), 0);
	static mr_req strict(RTM_GETROUTE, NLM_F_REQUEST, 32, 0, 0);
	strict = mr_req(RTM_GETROUTE, NLM_F_REQUEST, 32, 0, 0);
	strict.u32_(RTA_DST, GROUP);
	strict.u32_(RTA_OIF, u32(r.f.sim->ifindex));
	EXPECT_EQ(talk(n, strict, rep), -EINVAL);
	const char *text = ack_text(rep, strict);
	ASSERT_TRUE(text != nullptr);
	EXPECT_EQ(strcmp(text, "ipv4: Unsupported attribute in multicast route get request"), 0);

	// Deleted, it is gone.
	static mr_req del(RTM_DELROUTE, 0);
	del = mr_req(RTM_DELROUTE, NLM_F_REQUEST | NLM_F_ACK);
	del.u32_(RTA_SRC, SENDER);
	del.u32_(RTA_DST, GROUP);
	EXPECT_EQ(talk(n, del, rep), 0);
	EXPECT_EQ(talk(n, del, rep), -ENOENT);
}

// The link dump of family 128: a message per table with its vifs.
OVTEST(ipmr, table_and_vif_dump)
{
	mrouter r;
	ASSERT_EQ(r.setup, 0);
	nl_sock n;
	ASSERT_TRUE(n.ok());
	replies &rep = shared();
	struct ifinfomsg ifm = {};
	ifm.ifi_family = RTNL_FAMILY_IPMR;
	static request dump(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, &ifm, sizeof ifm);
	dump = request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, &ifm, sizeof ifm);
	EXPECT_EQ(talk(n, dump, rep), 1);
	int vifs = 0;
	bool table = false;
	for (int i = 0; i < rep.n; i++) {
		if (rep.msg[i]->nlmsg_type != RTM_NEWLINK)
			continue;
		const struct nlattr *af = rep.attr(i, sizeof(struct ifinfomsg), IFLA_AF_SPEC);
		ASSERT_TRUE(af != nullptr);
		const struct nlattr *id =
			nla_find(static_cast<const struct nlattr *>(nla_data(af)), nla_len(af), IPMRA_TABLE_ID);
		ASSERT_TRUE(id != nullptr);
		table = nla_get_u32(id) == RT_TABLE_DEFAULT_MR;
		const struct nlattr *list =
			nla_find(static_cast<const struct nlattr *>(nla_data(af)), nla_len(af), IPMRA_TABLE_VIFS);
		ASSERT_TRUE(list != nullptr);
		const struct nlattr *v;
		int rem;
		nla_for_each_nested(v, list, rem) {
			const struct nlattr *idx = nla_find(static_cast<const struct nlattr *>(nla_data(v)), nla_len(v),
							    IPMRA_VIFA_VIF_ID);
			ASSERT_TRUE(idx != nullptr);
			EXPECT_EQ(nla_get_u32(idx), u32(vifs));
			vifs++;
		}
	}
	EXPECT_TRUE(table);
	EXPECT_EQ(vifs, 3);
	EXPECT_EQ(dump_error(rep), 0);
}
