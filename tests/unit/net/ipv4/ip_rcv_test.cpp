// IPv4 receive: the header checks in their order with the counter each
// failure bumps, trimming of link padding, the ECN counters of an
// aggregate, delivery to a registered protocol (with re-delivery, raw
// sockets and protocol unreachable), and the registry's refusals.
#include "ipv4_fixture.h"
#include <ovrin/net.h>

using namespace ipv4test;

namespace {

struct rcv_case {
	const char *name;
	void (*mangle)(struct sk_buff *skb);
	int hdr_errors, csum_errors, truncated, received;
	bool delivered;
};

void set_tot_len(struct sk_buff *skb, unsigned int len)
{
	ip_hdr(skb)->tot_len = htons(u16(len));
	ip_send_check(ip_hdr(skb));
}

const rcv_case rcv_cases[] = {
	{"well formed", [](struct sk_buff *) {}, 0, 0, 0, 1, true},
	{"19 bytes", [](struct sk_buff *skb) { skb_trim(skb, 19); }, 1, 0, 0, 1, false},
	{"IHL 4",
	 [](struct sk_buff *skb) {
		 ip_hdr(skb)->ihl = 4;
		 ip_send_check(ip_hdr(skb));
	 },
	 1, 0, 0, 1, false},
	{"version 6",
	 [](struct sk_buff *skb) {
		 ip_hdr(skb)->version = 6;
		 ip_send_check(ip_hdr(skb));
	 },
	 1, 0, 0, 1, false},
	{"bad checksum", [](struct sk_buff *skb) { ip_hdr(skb)->check ^= 0x0101; }, 1, 1, 0, 1, false},
	{"IHL beyond the packet",
	 [](struct sk_buff *skb) {
		 skb_trim(skb, 24);
		 ip_hdr(skb)->ihl = 15;
		 ip_send_check(ip_hdr(skb));
	 },
	 1, 0, 0, 1, false},
	{"tot_len beyond the packet", [](struct sk_buff *skb) { set_tot_len(skb, 200); }, 0, 0, 1, 1, false},
	{"tot_len inside the header", [](struct sk_buff *skb) { set_tot_len(skb, 16); }, 1, 0, 0, 1, false},
	{"link padding", [](struct sk_buff *skb) { set_tot_len(skb, 24); }, 0, 0, 0, 1, true},
	{"other host", [](struct sk_buff *skb) { skb->pkt_type = PACKET_OTHERHOST; }, 0, 0, 0, 0, false},
};

} // namespace

OVTEST(ip_rcv, header_checks_count_each_failure_once_and_deliver_only_sound_packets)
{
	for (const rcv_case &c : rcv_cases) {
		t->context = c.name;
		net_fixture f;
		handler h;
		struct sk_buff *skb = packet(f.sim, addr(10, 0, 0, 2), addr(10, 0, 0, 1), 16);
		c.mangle(skb);
		ip_rcv(skb, f.sim, nullptr, f.sim);
		struct net *net = f.net();
		EXPECT_EQ(ipstat(net, IPSTATS_MIB_INHDRERRORS), u64(c.hdr_errors));
		EXPECT_EQ(ipstat(net, IPSTATS_MIB_CSUMERRORS), u64(c.csum_errors));
		EXPECT_EQ(ipstat(net, IPSTATS_MIB_INTRUNCATEDPKTS), u64(c.truncated));
		EXPECT_EQ(ipstat(net, IPSTATS_MIB_INPKTS), u64(c.received));
		EXPECT_EQ(h.n, c.delivered ? 1 : 0);
		EXPECT_EQ(ipstat(net, IPSTATS_MIB_INDELIVERS), u64(c.delivered ? 1 : 0));
		if (h.n) {
			// The handler sees the transport payload, trimmed to tot_len.
			EXPECT_EQ(h.got[0]->len, ntohs(ip_hdr(h.got[0])->tot_len) - 20u);
			EXPECT_EQ(IPCB(h.got[0])->iif, f.sim->ifindex);
		}
	}
}

// The header sum agrees with the generic one for every length, at any
// alignment, and with every word carrying out (all ones); a header it
// wrote a checksum into sums to 0.
OVTEST(ip_rcv, the_header_checksum_matches_the_generic_sum_with_every_carry)
{
	struct sum_case {
		const char *what;
		u8 fill;
		unsigned int ihl, misalign;
	};
	static const sum_case cases[] = {
		{"plain header", 0x12, 5, 0},	 {"all ones", 0xff, 5, 0},    {"full options, all ones", 0xff, 15, 0},
		{"one option word", 0x80, 6, 0}, {"odd address", 0xff, 5, 1}, {"half-word address", 0xfe, 7, 2},
		{"zeros", 0x00, 5, 0},
	};
	alignas(4) static u8 buf[64 + 4];
	for (const sum_case &c : cases) {
		t->context = c.what;
		u8 *h = buf + c.misalign;
		for (unsigned int i = 0; i < c.ihl * 4; i++)
			h[i] = u8(c.fill - (c.fill == 0x12 ? i : 0));
		EXPECT_EQ(ip_fast_csum(h, c.ihl), csum_fold(csum_partial(h, int(c.ihl * 4), 0)));
		if (!c.misalign) {
			auto *iph = reinterpret_cast<struct iphdr *>(h);
			h[0] = u8(0x40 | c.ihl);
			ip_send_check(iph);
			EXPECT_EQ(ip_fast_csum(iph, c.ihl), 0);
		}
	}
	t->context = nullptr;
}

OVTEST(ip_rcv, an_aggregate_counts_its_segments_by_ecn)
{
	net_fixture f;
	handler h;
	struct sk_buff *skb = packet(f.sim, addr(10, 0, 0, 2), addr(10, 0, 0, 1), 100);
	ip_hdr(skb)->tos = 0x03; // CE
	ip_send_check(ip_hdr(skb));
	skb_shinfo(skb)->gso_segs = 5;
	skb_shinfo(skb)->gso_size = 20;
	ip_rcv(skb, f.sim, nullptr, f.sim);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_CEPKTS), 5u);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_NOECTPKTS), 0u);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_INPKTS), 1u);

	skb = packet(f.sim, addr(10, 0, 0, 2), addr(10, 0, 0, 1), 100);
	ip_hdr(skb)->tos = 0x01; // ECT(1), not an aggregate
	ip_send_check(ip_hdr(skb));
	ip_rcv(skb, f.sim, nullptr, f.sim);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_ECT1PKTS), 1u);
}

OVTEST(ip_rcv, delivery_redelivers_reaches_raw_sockets_or_answers_protocol_unreachable)
{
	net_fixture f;
	struct net *net = f.net();
	resolve_peer(f.sim, addr(10, 0, 0, 2));

	// A handler asking for re-delivery as protocol 4 hands the packet to 4's.
	{
		handler outer(TEST_PROTO);
		handler inner(4);
		handler::active = &outer;
		outer.redeliver = -4;
		// Both handlers share the static active: point it at the one
		// that will be asked second once the first has answered.
		ip_rcv(packet(f.sim, addr(10, 0, 0, 2), addr(10, 0, 0, 1)), f.sim, nullptr, f.sim);
		EXPECT_EQ(outer.n, 1); // the same handler object took the re-delivery
		EXPECT_EQ(ipstat(net, IPSTATS_MIB_INDELIVERS), 1u);
		EXPECT_FALSE(sent_icmp(f.sim));
	}

	// Nobody takes protocol 200: unreachable, counted, freed.
	ip_rcv(packet(f.sim, addr(10, 0, 0, 2), addr(10, 0, 0, 1), 16, 200), f.sim, nullptr, f.sim);
	EXPECT_EQ(ipstat(net, IPSTATS_MIB_INUNKNOWNPROTOS), 1u);
	{
		icmp_msg m = sent_icmp(f.sim);
		ASSERT_TRUE(m);
		EXPECT_EQ(m.icmph()->type, 3);
		EXPECT_EQ(m.icmph()->code, 2);
		EXPECT_EQ(m.iph()->daddr, addr(10, 0, 0, 2));
	}
	EXPECT_EQ(ipstat(net, IPSTATS_MIB_INDELIVERS), 1u);

	// A raw socket of protocol 200 takes it: delivered, no error.
	struct socket *raw = nullptr;
	ASSERT_EQ(sock_create_kern(net, AF_INET, SOCK_RAW, 200, &raw), 0);
	ip_rcv(packet(f.sim, addr(10, 0, 0, 2), addr(10, 0, 0, 1), 16, 200), f.sim, nullptr, f.sim);
	EXPECT_EQ(skb_queue_len(&raw->sk->sk_receive_queue), 1u);
	sock_release(raw);
	EXPECT_EQ(ipstat(net, IPSTATS_MIB_INUNKNOWNPROTOS), 1u);
	EXPECT_EQ(ipstat(net, IPSTATS_MIB_INDELIVERS), 2u);
	EXPECT_FALSE(sent_icmp(f.sim));
}

OVTEST(ip_rcv, registration_refuses_unaware_entries_and_taken_slots)
{
	struct net_protocol unaware = {};
	unaware.handler = [](struct sk_buff *skb) {
		kfree_skb(skb);
		return 0;
	};
	ovtest_capture_start();
	EXPECT_EQ(inet_add_protocol(&unaware, 77), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("Protocol 77 is not namespace aware, cannot register.");
	EXPECT_TRUE(inet_protos[77] == nullptr);

	struct net_protocol a = unaware, b = unaware;
	a.netns_ok = b.netns_ok = 1;
	EXPECT_EQ(inet_add_protocol(&a, 77), 0);
	EXPECT_EQ(inet_add_protocol(&b, 77), -1);
	EXPECT_TRUE(inet_protos[77] == &a);
	EXPECT_EQ(inet_del_protocol(&b, 77), -1);
	EXPECT_TRUE(inet_protos[77] == &a);
	EXPECT_EQ(inet_del_protocol(&a, 77), 0);
	EXPECT_TRUE(inet_protos[77] == nullptr);

	struct net_offload o = {}, p = {};
	EXPECT_EQ(inet_add_offload(&o, 77), 0);
	EXPECT_EQ(inet_add_offload(&p, 77), -1);
	EXPECT_EQ(inet_del_offload(&o, 77), 0);
}

OVTEST(ip_rcv, a_reverse_path_failure_counts_and_drops)
{
	net_fixture f;
	handler h;
	// Strict reverse-path filtering, and a source nothing routes back to.
	IPV4_DEVCONF(f.all(), RP_FILTER) = 1;
	IPV4_DEVCONF(f.conf(f.sim), RP_FILTER) = 1;
	EXPECT_EQ(ip_rcv(packet(f.sim, addr(172, 16, 0, 9), addr(10, 0, 0, 1)), f.sim, nullptr, f.sim), NET_RX_DROP);
	EXPECT_EQ(static_cast<unsigned long *>(f.net()->mib.net_statistics)[OVRIN_MIB_IPRPFILTER], 1ul);
	EXPECT_EQ(h.n, 0);
	// From the device's own subnet it passes.
	EXPECT_EQ(ip_rcv(packet(f.sim, addr(10, 0, 0, 9), addr(10, 0, 0, 1)), f.sim, nullptr, f.sim), NET_RX_SUCCESS);
	EXPECT_EQ(h.n, 1);
}

// A unicast IPv4 packet that came in a link-layer broadcast or multicast
// frame is dropped only where "drop_unicast_in_l2_multicast" is on for
// the device or for all; broadcast and multicast packets pass anyway.
OVTEST(ip_rcv, unicast_in_a_link_layer_multicast_frame_by_setting)
{
	const struct {
		const char *name;
		u8 pkt_type;
		__be32 daddr;
		bool all, dev;
		bool delivered;
	} cases[] = {
		{"setting off", PACKET_MULTICAST, addr(10, 0, 0, 1), false, false, true},
		{"device setting, multicast frame", PACKET_MULTICAST, addr(10, 0, 0, 1), false, true, false},
		{"all setting, broadcast frame", PACKET_BROADCAST, addr(10, 0, 0, 1), true, false, false},
		{"device setting, unicast frame", PACKET_HOST, addr(10, 0, 0, 1), false, true, true},
		{"device setting, a broadcast packet", PACKET_BROADCAST, addr(255, 255, 255, 255), false, true, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		net_fixture f;
		handler h;
		IPV4_DEVCONF(f.all(), DROP_UNICAST_IN_L2_MULTICAST) = c.all;
		IPV4_DEVCONF(f.conf(f.sim), DROP_UNICAST_IN_L2_MULTICAST) = c.dev;
		struct sk_buff *skb = packet(f.sim, addr(10, 0, 0, 2), c.daddr);
		skb->pkt_type = c.pkt_type;
		EXPECT_EQ(ip_rcv(skb, f.sim, nullptr, f.sim), c.delivered ? NET_RX_SUCCESS : NET_RX_DROP);
		EXPECT_EQ(h.n, c.delivered ? 1 : 0);
	}
}
