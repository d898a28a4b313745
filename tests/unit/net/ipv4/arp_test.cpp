// ARP on netsim: requests answered (or not, by arp_ignore) and their
// senders learnt, duplicate-address probes, unsolicited replies under
// arp_accept, the locktime rule and gratuitous packets, resolution of a
// queued packet by a solicitation and its reply, the source a request
// carries by arp_announce, proxied answers, the entries that need no
// resolution, and one entry per loopback device.
#include "arp_fixture.h"

#include <ovrin/err.h>
#include <ovrin/ip.h>

using namespace arptest;

namespace {

constexpr __be32 LOCAL = addr(10, 0, 0, 1);
constexpr __be32 PEER_IP = addr(10, 0, 0, 2);

// An outgoing packet from src to daddr with its route attached, or null.
struct sk_buff *outgoing(struct net *net, __be32 src, __be32 daddr)
{
	struct flowi4 fl4 = {};
	fl4.daddr = daddr;
	fl4.saddr = src;
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt))
		return nullptr;
	struct sk_buff *skb = packet(rt->dst.dev, fl4.saddr, daddr, 32);
	skb->dev = nullptr;
	skb_dst_set(skb, &rt->dst);
	return skb;
}

} // namespace

OVTEST(arp, a_request_for_a_local_address_is_answered_and_teaches_its_sender)
{
	net_fixture f;
	drain(f.sim);
	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, LOCAL}), NET_RX_SUCCESS);
	sent_arp r = next_arp(f.sim);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(memcmp(r.eth_dst, PEER, ETH_ALEN), 0);
	EXPECT_EQ(r.hrd, ARPHRD_ETHER);
	EXPECT_EQ(r.pro, ETH_P_IP);
	EXPECT_EQ(r.op, ARPOP_REPLY);
	EXPECT_EQ(memcmp(r.sha, f.sim->dev_addr, ETH_ALEN), 0);
	EXPECT_EQ(r.sip, LOCAL);
	EXPECT_EQ(memcmp(r.tha, PEER, ETH_ALEN), 0);
	EXPECT_EQ(r.tip, PEER_IP);
	entry_view e = entry(f.sim, PEER_IP);
	EXPECT_TRUE(e.has(PEER));
	EXPECT_EQ(e.state, NUD_STALE);
	// A reply to us confirms it.
	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REPLY, PEER, PEER_IP, f.sim->dev_addr, LOCAL, f.sim->dev_addr}),
		  NET_RX_SUCCESS);
	EXPECT_EQ(entry(f.sim, PEER_IP).state, NUD_REACHABLE);
	EXPECT_FALSE(next_arp(f.sim).ok);
}

// Which requests are answered, by arp_ignore, for an address of the
// receiving device, of another device, and from a sender in or out of
// the receiving device's subnet; and the duplicate-address probes.
OVTEST(arp, arp_ignore_decides_which_requests_are_answered)
{
	net_fixture f;
	second_device other(f.net(), addr(10, 0, 1, 1), 24);
	// A sender outside the receiving device's subnet needs a route back
	// for the request to be routed as local.
	ASSERT_EQ(add_route(f.net(), addr(10, 9, 0, 0), 16, RTN_UNICAST, f.sim), 0);
	constexpr __be32 ON_OTHER = addr(10, 0, 1, 1);
	constexpr __be32 FAR = addr(10, 9, 0, 7);
	const struct {
		int ignore;
		__be32 sip;
		__be32 tip;
		bool answered;
	} cases[] = {
		{0, PEER_IP, LOCAL, true},
		{0, PEER_IP, ON_OTHER, true},
		{1, PEER_IP, LOCAL, true},
		{1, PEER_IP, ON_OTHER, false},
		{2, PEER_IP, LOCAL, true},
		{2, FAR, LOCAL, false},
		{3, PEER_IP, ON_OTHER, true},
		{5, PEER_IP, ON_OTHER, true},
		{8, PEER_IP, LOCAL, false},
		// Probes from 0.0.0.0 obey it too.
		{0, 0, LOCAL, true},
		{0, 0, ON_OTHER, true},
		{1, 0, ON_OTHER, false},
	};
	for (const auto &k : cases) {
		IPV4_DEVCONF(f.conf(f.sim), ARP_IGNORE) = k.ignore;
		drain(f.sim);
		ASSERT_EQ(inject_arp(f.sim, {ARPOP_REQUEST, PEER, k.sip, nullptr, k.tip}), NET_RX_SUCCESS);
		sent_arp r = next_arp(f.sim);
		EXPECT_EQ(r.ok, k.answered);
		if (r.ok) {
			EXPECT_EQ(r.op, ARPOP_REPLY);
			EXPECT_EQ(r.sip, k.tip);
			EXPECT_EQ(r.tip, k.sip);
			EXPECT_EQ(memcmp(r.tha, PEER, ETH_ALEN), 0);
		}
	}
	// The "all" value counts when it is the larger.
	IPV4_DEVCONF(f.conf(f.sim), ARP_IGNORE) = 0;
	netdevtest::scoped_value<int> all(IPV4_DEVCONF(f.all(), ARP_IGNORE), 1);
	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, ON_OTHER}), NET_RX_SUCCESS);
	EXPECT_FALSE(next_arp(f.sim).ok);
	// A probe teaches nothing about 0.0.0.0.
	EXPECT_FALSE(entry(f.sim, 0).found);
}

// arp_filter answers only when the route back to the sender leaves
// through the receiving device, and counts the refusals.
OVTEST(arp, arp_filter_answers_only_where_the_route_back_leaves)
{
	net_fixture f;
	second_device other(f.net(), addr(10, 0, 1, 1), 24);
	const struct {
		int filter;
		__be32 sip;
		bool answered;
		u64 refused;
	} cases[] = {
		{0, addr(10, 0, 1, 5), true, 0},
		{1, PEER_IP, true, 0},
		{1, addr(10, 0, 1, 5), false, 1},
	};
	for (const auto &k : cases) {
		IPV4_DEVCONF(f.conf(f.sim), ARPFILTER) = k.filter;
		drain(f.sim);
		ASSERT_EQ(inject_arp(f.sim, {ARPOP_REQUEST, PEER, k.sip, nullptr, LOCAL}), NET_RX_SUCCESS);
		EXPECT_EQ(next_arp(f.sim).ok, k.answered);
		EXPECT_EQ(static_cast<struct ovrin_mib *>(f.net()->mib.net_statistics)->mibs[OVRIN_MIB_ARPFILTER],
			  k.refused);
	}
}

OVTEST(arp, frames_that_are_malformed_or_not_ours_are_dropped)
{
	net_fixture f;
	drain(f.sim);
	struct {
		arp_pkt p;
		int result;
	} const cases[] = {
		// Requests for multicast and loopback addresses.
		{{ARPOP_REQUEST, PEER, PEER_IP, nullptr, addr(224, 0, 0, 1)}, NET_RX_DROP},
		{{ARPOP_REQUEST, PEER, PEER_IP, nullptr, addr(127, 0, 0, 1)}, NET_RX_DROP},
		// An operation other than request and reply.
		{{3, PEER, PEER_IP, nullptr, LOCAL}, NET_RX_DROP},
		// For another host's address: consumed, not answered.
		{{ARPOP_REQUEST, PEER, PEER_IP, nullptr, LOCAL, OTHER}, NET_RX_SUCCESS},
	};
	for (const auto &k : cases) {
		EXPECT_EQ(receive_arp(f.sim, k.p), k.result);
		EXPECT_FALSE(next_arp(f.sim).ok);
	}
	EXPECT_FALSE(entry(f.sim, PEER_IP).found);
	// Loopback addresses may be asked for with route_localnet.
	IPV4_DEVCONF(f.conf(f.sim), ROUTE_LOCALNET) = 1;
	EXPECT_EQ(receive_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, addr(127, 0, 0, 1)}), NET_RX_SUCCESS);
	// drop_gratuitous_arp drops sip = tip.
	IPV4_DEVCONF(f.conf(f.sim), DROP_GRATUITOUS_ARP) = 1;
	EXPECT_EQ(receive_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, PEER_IP}), NET_RX_DROP);
}

// Unsolicited packets from an unknown sender make an entry only with
// arp_accept, and only for a unicast sender.
OVTEST(arp, arp_accept_decides_whether_unknown_senders_are_learnt)
{
	net_fixture f;
	const struct {
		int accept;
		arp_pkt p;
		u8 state; // 0: no entry
	} cases[] = {
		{0, {ARPOP_REPLY, PEER, addr(10, 0, 0, 3), f.sim->dev_addr, LOCAL, f.sim->dev_addr}, 0},
		{1, {ARPOP_REPLY, PEER, addr(10, 0, 0, 4), f.sim->dev_addr, LOCAL, f.sim->dev_addr}, NUD_REACHABLE},
		// A reply broadcast to us is only stale.
		{1, {ARPOP_REPLY, PEER, addr(10, 0, 0, 5), f.sim->dev_addr, LOCAL}, NUD_STALE},
		// Gratuitous requests: learnt with arp_accept.
		{0, {ARPOP_REQUEST, PEER, addr(10, 0, 0, 6), nullptr, addr(10, 0, 0, 6)}, 0},
		{1, {ARPOP_REQUEST, PEER, addr(10, 0, 0, 7), nullptr, addr(10, 0, 0, 7)}, NUD_STALE},
		// Not from the subnet's broadcast address, nor from one of ours.
		{1, {ARPOP_REPLY, PEER, addr(10, 0, 0, 255), f.sim->dev_addr, LOCAL, f.sim->dev_addr}, 0},
		{1, {ARPOP_REPLY, PEER, LOCAL, f.sim->dev_addr, LOCAL, f.sim->dev_addr}, 0},
	};
	for (const auto &k : cases) {
		IPV4_DEVCONF(f.conf(f.sim), ARP_ACCEPT) = k.accept;
		ASSERT_EQ(inject_arp(f.sim, k.p), NET_RX_SUCCESS);
		entry_view e = entry(f.sim, k.p.sip);
		EXPECT_EQ(e.found, k.state != 0);
		if (k.state) {
			EXPECT_EQ(e.state, k.state);
			EXPECT_TRUE(e.has(PEER));
		}
	}
}

// Of replies within locktime (1 s) the first keeps the entry; a
// gratuitous one (sip = tip, and tha = sha) overrides; one with tha !=
// sha is not gratuitous; after locktime a reply overrides.
OVTEST(arp, replies_within_locktime_keep_the_first_address_unless_gratuitous)
{
	net_fixture f;
	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REPLY, PEER, PEER_IP, f.sim->dev_addr, LOCAL, f.sim->dev_addr}),
		  NET_RX_SUCCESS);
	// Unknown and arp_accept off: nothing yet.
	EXPECT_FALSE(entry(f.sim, PEER_IP).found);
	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, LOCAL}), NET_RX_SUCCESS);
	ASSERT_TRUE(entry(f.sim, PEER_IP).has(PEER));

	const struct {
		const u8 *sha;
		__be32 tip;
		const u8 *tha;
		unsigned long wait;
		const u8 *after;
	} steps[] = {
		{OTHER, LOCAL, f.sim->dev_addr, 0, PEER},
		{OTHER, PEER_IP, OTHER, 0, OTHER},
		{THIRD, PEER_IP, PEER, 0, OTHER},
		{THIRD, LOCAL, f.sim->dev_addr, HZ + 1, THIRD},
	};
	for (const auto &s : steps) {
		time_test::pass_jiffies(s.wait);
		ASSERT_EQ(inject_arp(f.sim, {ARPOP_REPLY, s.sha, PEER_IP, s.tha, s.tip, f.sim->dev_addr}),
			  NET_RX_SUCCESS);
		EXPECT_TRUE(entry(f.sim, PEER_IP).has(s.after));
	}
}

// A packet to an unresolved neighbour waits while a broadcast request
// asks for it; the reply sends it with the peer's address.
OVTEST(arp, a_queued_packet_leaves_once_the_solicitation_is_answered)
{
	net_fixture f;
	drain(f.sim);
	struct sk_buff *skb = outgoing(f.net(), LOCAL, PEER_IP);
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), 0);
	EXPECT_EQ(entry(f.sim, PEER_IP).state, NUD_INCOMPLETE);
	sent_arp req = next_arp(f.sim);
	ASSERT_TRUE(req.ok);
	EXPECT_EQ(memcmp(req.eth_dst, BCAST, ETH_ALEN), 0);
	EXPECT_EQ(req.op, ARPOP_REQUEST);
	EXPECT_EQ(memcmp(req.sha, f.sim->dev_addr, ETH_ALEN), 0);
	EXPECT_EQ(req.sip, LOCAL);
	EXPECT_EQ(req.tip, PEER_IP);
	const u8 zero[ETH_ALEN] = {};
	EXPECT_EQ(memcmp(req.tha, zero, ETH_ALEN), 0);
	EXPECT_TRUE(next_frame(f.sim, ETH_P_IP) == nullptr);

	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REPLY, PEER, PEER_IP, f.sim->dev_addr, LOCAL, f.sim->dev_addr}),
		  NET_RX_SUCCESS);
	struct sk_buff *frame = next_frame(f.sim, ETH_P_IP);
	ASSERT_TRUE(frame != nullptr);
	EXPECT_EQ(memcmp(frame->data, PEER, ETH_ALEN), 0);
	EXPECT_EQ(memcmp(frame->data + ETH_ALEN, f.sim->dev_addr, ETH_ALEN), 0);
	EXPECT_EQ(reinterpret_cast<const struct iphdr *>(frame->data + ETH_HLEN)->daddr, PEER_IP);
	kfree_skb(frame);
	EXPECT_EQ(entry(f.sim, PEER_IP).state, NUD_REACHABLE);

	// Unanswered, the entry fails after three broadcast requests, one a
	// second.
	skb = outgoing(f.net(), LOCAL, addr(10, 0, 0, 3));
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), 0);
	for (int tick = 0; tick < 5 * HZ; tick += 10)
		time_test::pass_jiffies(10);
	EXPECT_EQ(entry(f.sim, addr(10, 0, 0, 3)).state, NUD_FAILED);
	int requests = 0;
	for (sent_arp r; (r = next_arp(f.sim)).ok;)
		requests += r.tip == addr(10, 0, 0, 3);
	EXPECT_EQ(requests, 3);
}

// The request's source: the packet's own when local (at 1 only when it
// shares a subnet with the target), else the device's choice.
OVTEST(arp, arp_announce_picks_the_source_of_a_request)
{
	net_fixture f;
	second_device other(f.net(), addr(10, 0, 1, 1), 24);
	ASSERT_EQ(add_addr(f.sim, addr(10, 0, 0, 9), 24), 0);
	const struct {
		int announce;
		__be32 src;
		__be32 sip;
	} cases[] = {
		{0, addr(10, 0, 0, 9), addr(10, 0, 0, 9)},
		{0, addr(10, 0, 1, 1), addr(10, 0, 1, 1)},
		{1, addr(10, 0, 0, 9), addr(10, 0, 0, 9)},
		{1, addr(10, 0, 1, 1), LOCAL},
		{2, addr(10, 0, 0, 9), LOCAL},
		{9, addr(10, 0, 1, 1), addr(10, 0, 1, 1)},
	};
	u8 last = 20;
	for (const auto &k : cases) {
		IPV4_DEVCONF(f.conf(f.sim), ARP_ANNOUNCE) = k.announce;
		drain(f.sim);
		__be32 target = addr(10, 0, 0, last++);
		struct sk_buff *skb = outgoing(f.net(), k.src, target);
		ASSERT_TRUE(skb != nullptr);
		EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), 0);
		sent_arp r = next_arp(f.sim);
		ASSERT_TRUE(r.ok);
		EXPECT_EQ(r.tip, target);
		EXPECT_EQ(r.sip, k.sip);
	}
}

// With forwarding on, a request for an address routed through another
// device is answered for a proxy entry, or with proxy_arp; at once when
// proxy_delay is 0, else from the proxy queue after a delay.
OVTEST(arp, proxied_requests_are_answered_at_once_or_after_the_delay)
{
	net_fixture f;
	second_device other(f.net(), addr(10, 0, 1, 1), 24);
	IPV4_DEVCONF(f.conf(f.sim), FORWARDING) = 1;
	constexpr __be32 BEYOND = addr(10, 0, 1, 7);
	struct neigh_parms *p = __in_dev_get_rtnl(f.sim)->arp_parms;
	ASSERT_TRUE(p != nullptr);

	// Neither a proxy entry nor proxy_arp: nothing.
	drain(f.sim);
	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, BEYOND}), NET_RX_SUCCESS);
	EXPECT_FALSE(next_arp(f.sim).ok);

	{
		ovrin::rtnl_guard rtnl;
		ASSERT_TRUE(pneigh_lookup(&arp_tbl, f.net(), &BEYOND, f.sim, 1) != nullptr);
	}
	NEIGH_VAR_SET(p, PROXY_DELAY, 0);
	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, BEYOND}), NET_RX_SUCCESS);
	sent_arp r = next_arp(f.sim);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.sip, BEYOND);
	EXPECT_EQ(memcmp(r.sha, f.sim->dev_addr, ETH_ALEN), 0);
	EXPECT_TRUE(entry(f.sim, PEER_IP).has(PEER));
	EXPECT_EQ(pneigh_delete(&arp_tbl, f.net(), &BEYOND, f.sim), 0);

	// proxy_arp with the default delay: queued, answered later.
	IPV4_DEVCONF(f.conf(f.sim), PROXY_ARP) = 1;
	NEIGH_VAR_SET(p, PROXY_DELAY, HZ * 8 / 10);
	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, BEYOND}), NET_RX_SUCCESS);
	EXPECT_FALSE(next_arp(f.sim).ok);
	time_test::pass_jiffies(HZ);
	r = next_arp(f.sim);
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.op, ARPOP_REPLY);
	EXPECT_EQ(r.sip, BEYOND);
	EXPECT_EQ(r.tip, PEER_IP);
	// Addressed to us, it is answered at once.
	ASSERT_EQ(inject_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, BEYOND, f.sim->dev_addr}), NET_RX_SUCCESS);
	EXPECT_TRUE(next_arp(f.sim).ok);
}

// Multicast, broadcast, loopback and no-ARP devices need no resolution;
// a loopback (or point-to-point) device has one entry for every address.
OVTEST(arp, entries_without_resolution_and_one_entry_per_loopback)
{
	net_fixture f;
	const struct {
		__be32 key;
		u8 ha[ETH_ALEN];
	} cases[] = {
		{addr(224, 1, 2, 3), {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}},
		{addr(239, 129, 2, 3), {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}},
		{addr(10, 0, 0, 255), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
	};
	{
		ovrin::irq_save_guard bh;
		for (const auto &k : cases) {
			struct neighbour *n = ip_neigh_gw4(f.sim, k.key);
			ASSERT_TRUE(!IS_ERR_OR_NULL(n));
			EXPECT_EQ(n->nud_state, NUD_NOARP);
			EXPECT_EQ(memcmp(n->ha, k.ha, ETH_ALEN), 0);
		}
		struct neighbour *a = ip_neigh_gw4(f.n.lo(), addr(127, 0, 0, 1));
		struct neighbour *b = ip_neigh_gw4(f.n.lo(), addr(127, 0, 0, 5));
		ASSERT_TRUE(!IS_ERR_OR_NULL(a));
		EXPECT_TRUE(a == b);
		EXPECT_EQ(a->nud_state, NUD_NOARP);
		__be32 key;
		memcpy(&key, a->primary_key, sizeof key);
		EXPECT_EQ(key, 0u);
	}
	// A device that does not resolve sends nothing and answers nothing.
	drain(f.sim);
	{
		ovrin::rtnl_guard rtnl;
		ASSERT_EQ(dev_change_flags(f.sim, f.sim->flags | IFF_NOARP, nullptr), 0);
	}
	arp_send(ARPOP_REQUEST, ETH_P_ARP, PEER_IP, f.sim, LOCAL, nullptr, nullptr, nullptr);
	EXPECT_EQ(receive_arp(f.sim, {ARPOP_REQUEST, PEER, PEER_IP, nullptr, LOCAL}), NET_RX_SUCCESS);
	EXPECT_FALSE(next_arp(f.sim).ok);
	{
		ovrin::irq_save_guard bh;
		struct neighbour *n = ip_neigh_gw4(f.sim, addr(10, 0, 0, 77));
		ASSERT_TRUE(!IS_ERR_OR_NULL(n));
		EXPECT_EQ(n->nud_state, NUD_NOARP);
		EXPECT_EQ(memcmp(n->ha, f.sim->dev_addr, ETH_ALEN), 0);
	}
}

OVTEST(arp, multicast_mapping_by_device_type)
{
	static struct net_device dev;
	u8 ha[MAX_ADDR_LEN];
	const struct {
		unsigned short type;
		u8 brd0;
		int dir;
		int result;
		u8 first;
	} cases[] = {
		{ARPHRD_ETHER, 0, 0, 0, 0x01},	    {ARPHRD_FDDI, 0, 0, 0, 0x01},	{ARPHRD_IPGRE, 0, 0, 0, 239},
		{ARPHRD_IPGRE, 192, 0, 0, 192},	    {ARPHRD_INFINIBAND, 0, 0, 0, 0x00}, {ARPHRD_VOID, 0x55, 1, 0, 0x55},
		{ARPHRD_VOID, 0x55, 0, -EINVAL, 0},
	};
	for (const auto &k : cases) {
		memset(&dev, 0, sizeof dev);
		dev.type = k.type;
		dev.addr_len = 4;
		dev.broadcast[0] = k.brd0;
		memset(ha, 0, sizeof ha);
		EXPECT_EQ(arp_mc_map(addr(239, 255, 1, 2), ha, &dev, k.dir), k.result);
		EXPECT_EQ(ha[0], k.first);
	}
	memset(&dev, 0, sizeof dev);
	dev.type = ARPHRD_INFINIBAND;
	dev.broadcast[5] = 0x2A;
	dev.broadcast[8] = 0x80;
	dev.broadcast[9] = 0x01;
	ASSERT_EQ(arp_mc_map(addr(239, 255, 1, 2), ha, &dev, 0), 0);
	const u8 ib[20] = {0, 0xff, 0xff, 0xff, 0xff, 0x1A, 0x40, 0x1b, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0x0F, 0xff, 1, 2};
	EXPECT_EQ(memcmp(ha, ib, sizeof ib), 0);
}
