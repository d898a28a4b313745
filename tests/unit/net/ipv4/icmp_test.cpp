// ICMP: echo and time stamp requests answered as captured on netsim, the
// receive checks with their counters, errors sent (their size, TOS and
// source) and the packets never answered with one, the system-wide and
// per-host output limits with their exemptions, and errors received
// reaching the protocol whose packet they quote, and the extension an
// error may carry after its quote.
#include "ipv4_fixture.h"
#include "../../security/hook_fixture.h"

#include <ovrin/err.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/rtnetlink.h>

using namespace ipv4test;

namespace {

constexpr __be32 self = addr(10, 0, 0, 1);
constexpr __be32 peer = addr(10, 0, 0, 2);

u64 icmpstat(struct net *net, int field)
{
	return static_cast<struct icmp_mib *>(net->mib.icmp_statistics)->mibs[field];
}

long icmp_in(struct net *net, int type)
{
	return atomic_long_read(&static_cast<struct icmpmsg_mib *>(net->mib.icmpmsg_statistics)->mibs[type]);
}

long icmp_out(struct net *net, int type)
{
	return atomic_long_read(&static_cast<struct icmpmsg_mib *>(net->mib.icmpmsg_statistics)->mibs[type | 0x100]);
}

// An ICMP message of type/code with the 4-byte field rest and len body
// bytes (0, 1, 2, ...) as received on dev, its checksum right.
struct sk_buff *icmp_packet(struct net_device *dev, __be32 saddr, __be32 daddr, u8 type, u8 code, __be32 rest,
			    unsigned int len)
{
	struct sk_buff *skb = packet(dev, saddr, daddr, 8 + len, IPPROTO_ICMP);
	auto *icmph = reinterpret_cast<struct icmphdr *>(ip_hdr(skb) + 1);
	icmph->type = type;
	icmph->code = code;
	icmph->checksum = 0;
	icmph->un.gateway = rest;
	u8 *body = reinterpret_cast<u8 *>(icmph + 1);
	for (unsigned int i = 0; i < len; i++)
		body[i] = u8(i);
	icmph->checksum = csum_fold(csum_partial(icmph, int(8 + len), 0));
	return skb;
}

// Whether the ICMP message's checksum holds.
bool sums_to_zero(const icmp_msg &m)
{
	return csum_fold(csum_partial(m.icmph(), int(m.icmp_len()), 0)) == 0 &&
	       ip_fast_csum(m.iph(), m.iph()->ihl) == 0;
}

// A namespace whose peer 10.0.0.2 is resolved on netsim.
struct icmp_fixture : net_fixture {
	icmp_fixture() { resolve_peer(sim, peer); }
	void rcv(struct sk_buff *skb) { ip_rcv(skb, sim, nullptr, sim); }
};

// A packet from src on netsim with its input route: ready to be the
// subject of an error.
struct sk_buff *routed(struct net_device *dev, __be32 src, __be32 dst, unsigned int payload, u8 proto = TEST_PROTO)
{
	struct sk_buff *skb = packet(dev, src, dst, payload, proto);
	memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
	if (ip_route_input_noref(skb, dst, src, 0, dev)) {
		kfree_skb(skb);
		return nullptr;
	}
	skb_dst_force(skb);
	return skb;
}

// Frames netsim sent since the last call, dropped: how many were ICMP.
int drain_icmp(struct net_device *dev)
{
	int n = 0;
	while (sent_icmp(dev))
		n++;
	return n;
}

// Lets a second pass: the system-wide bucket is full on its next use.
void refill_global()
{
	time_test::pass_jiffies(HZ);
}

} // namespace

OVTEST(icmp, an_echo_request_is_answered_with_its_id_sequence_and_data)
{
	icmp_fixture f;
	struct net *net = f.net();
	const __be32 idseq = htonl(0x12340007);
	f.rcv(icmp_packet(f.sim, peer, self, ICMP_ECHO, 0, idseq, 56));

	icmp_msg m = sent_icmp(f.sim);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.iph()->saddr, self);
	EXPECT_EQ(m.iph()->daddr, peer);
	EXPECT_EQ(m.iph()->frag_off & htons(IP_DF), 0); // the control socket never sets DF
	EXPECT_EQ(m.icmph()->type, ICMP_ECHOREPLY);
	EXPECT_EQ(m.icmph()->code, 0);
	EXPECT_EQ(m.icmph()->un.gateway, idseq);
	EXPECT_EQ(ntohs(m.icmph()->un.echo.id), 0x1234);
	EXPECT_EQ(ntohs(m.icmph()->un.echo.sequence), 7);
	ASSERT_EQ(m.icmp_len(), 64u);
	for (unsigned int i = 0; i < 56; i++)
		EXPECT_EQ(m.body()[i], u8(i));
	EXPECT_TRUE(sums_to_zero(m));

	// The control socket it left from.
	struct sock *sk = net->ipv4.icmp_sk;
	ASSERT_TRUE(sk != nullptr);
	EXPECT_EQ(sk->sk_sndbuf, 131968);
	EXPECT_EQ(inet_sk(sk)->pmtudisc, IP_PMTUDISC_DONT);
	EXPECT_EQ(sk->sk_protocol, IPPROTO_ICMP);

	EXPECT_EQ(icmpstat(net, ICMP_MIB_INMSGS), 1u);
	EXPECT_EQ(icmp_in(net, ICMP_ECHO), 1);
	EXPECT_EQ(icmpstat(net, ICMP_MIB_OUTMSGS), 1u);
	EXPECT_EQ(icmp_out(net, ICMP_ECHOREPLY), 1);

	// Told to ignore them all: consumed, unanswered, not an error.
	net->ipv4.sysctl_icmp_echo_ignore_all = 1;
	f.rcv(icmp_packet(f.sim, peer, self, ICMP_ECHO, 0, idseq, 8));
	EXPECT_FALSE(sent_icmp(f.sim));
	EXPECT_EQ(icmpstat(net, ICMP_MIB_INERRORS), 0u);
}

namespace {

// Echo requests whose body bytes are all fill (id and sequence 0), the
// body in the linear part or, past a few head bytes, in a page.
struct sk_buff *echo_with_body(struct net_device *dev, u8 fill, unsigned int len, unsigned int in_page)
{
	struct sk_buff *skb = packet(dev, peer, self, 8 + len - in_page, IPPROTO_ICMP);
	auto *icmph = reinterpret_cast<struct icmphdr *>(ip_hdr(skb) + 1);
	memset(icmph, fill, 8 + len - in_page);
	icmph->type = ICMP_ECHO;
	icmph->code = 0;
	icmph->checksum = 0;
	icmph->un.gateway = 0;
	__wsum sum = csum_partial(icmph, int(8 + len - in_page), 0);
	if (in_page) {
		struct page *page = alloc_page(GFP_KERNEL);
		// An odd start in the page, so the body's halves fall in other lanes.
		u8 *bytes = static_cast<u8 *>(page_address(page)) + 1;
		memset(bytes, fill, in_page);
		sum = csum_block_add(sum, csum_partial(bytes, int(in_page), 0), int(8 + len - in_page));
		skb_fill_page_desc(skb, 0, page, 1, int(in_page));
		skb->len += in_page;
		skb->data_len += in_page;
		skb->truesize += PAGE_SIZE;
		ip_hdr(skb)->tot_len = htons(u16(20 + 8 + len));
		ip_send_check(ip_hdr(skb));
	}
	icmph->checksum = csum_fold(sum);
	return skb;
}

} // namespace

// The reply's checksum is summed as its body is copied, from the head or
// a page alike; a message of nothing but zeros still needs 0xffff.
OVTEST(icmp, an_echo_reply_sums_right_whatever_its_body_and_where_it_lies)
{
	struct body_case {
		const char *what;
		u8 fill;
		unsigned int len;
		unsigned int in_page;
	};
	static const body_case cases[] = {
		{"zeros in the head", 0x00, 56, 0},	   {"ones in the head", 0xff, 57, 0},
		{"a pattern in the head", 0xa5, 1, 0},	   {"zeros mostly in a page", 0x00, 56, 51},
		{"ones mostly in a page", 0xff, 301, 300},
	};
	icmp_fixture f;
	for (const body_case &c : cases) {
		t->context = c.what;
		f.rcv(echo_with_body(f.sim, c.fill, c.len, c.in_page));
		icmp_msg m = sent_icmp(f.sim);
		ASSERT_TRUE(m);
		EXPECT_EQ(m.icmph()->type, ICMP_ECHOREPLY);
		ASSERT_EQ(m.icmp_len(), 8 + c.len);
		unsigned int same = 0;
		for (unsigned int i = 0; i < c.len; i++)
			same += m.body()[i] == c.fill;
		EXPECT_EQ(same, c.len);
		EXPECT_TRUE(sums_to_zero(m));
	}
	t->context = nullptr;
}

OVTEST(icmp, a_timestamp_request_gets_the_originate_time_back_with_ours)
{
	icmp_fixture f;
	__be32 before = inet_current_timestamp();
	f.rcv(icmp_packet(f.sim, peer, self, ICMP_TIMESTAMP, 0, htonl(0x00010002), 12));
	icmp_msg m = sent_icmp(f.sim);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.icmph()->type, ICMP_TIMESTAMPREPLY);
	EXPECT_EQ(m.icmph()->un.gateway, htonl(0x00010002));
	ASSERT_EQ(m.icmp_len(), 20u);
	const u8 originate[4] = {0, 1, 2, 3};
	EXPECT_EQ(memcmp(m.body(), originate, 4), 0);
	__be32 rcv, xmit;
	memcpy(&rcv, m.body() + 4, 4);
	memcpy(&xmit, m.body() + 8, 4);
	EXPECT_EQ(rcv, xmit);
	EXPECT_GE(ntohl(rcv), ntohl(before));
	EXPECT_TRUE(sums_to_zero(m));
}

OVTEST(icmp, receive_drops_what_it_must_and_counts_why)
{
	struct rcv_case {
		const char *name;
		__be32 daddr;
		u8 type;
		unsigned int len; // body bytes
		void (*mangle)(struct sk_buff *skb);
		u8 ignore_broadcasts;
		int reply; // type of the answer, -1 none
		u64 in_errors, csum_errors;
	};
	const rcv_case cases[] = {
		{"bad checksum", self, ICMP_ECHO, 8, [](struct sk_buff *skb) { skb->data[24] ^= 0xff; }, 1, -1, 1, 1},
		{"shorter than a header", self, ICMP_ECHO, 0,
		 [](struct sk_buff *skb) {
			 ip_hdr(skb)->tot_len = htons(26);
			 ip_send_check(ip_hdr(skb));
			 skb_trim(skb, 26);
			 auto *b = skb->data + 20;
			 b[2] = b[3] = 0;
			 *reinterpret_cast<__sum16 *>(b + 2) = csum_fold(csum_partial(b, 6, 0));
		 },
		 1, -1, 1, 0},
		{"type 19", self, 19, 8, nullptr, 1, -1, 1, 0},
		{"timestamp request, 3 bytes", self, ICMP_TIMESTAMP, 3, nullptr, 1, -1, 1, 0},
		{"echo to a broadcast", addr(10, 0, 0, 255), ICMP_ECHO, 8, nullptr, 1, -1, 1, 0},
		{"echo to a broadcast, answered", addr(10, 0, 0, 255), ICMP_ECHO, 8, nullptr, 0, ICMP_ECHOREPLY, 0, 0},
		{"echo reply to a broadcast", addr(10, 0, 0, 255), ICMP_ECHOREPLY, 8, nullptr, 0, -1, 1, 0},
		{"address mask request to a broadcast", addr(10, 0, 0, 255), ICMP_ADDRESS, 8, nullptr, 1, -1, 0, 0},
	};
	for (const rcv_case &c : cases) {
		t->context = c.name;
		icmp_fixture f;
		struct net *net = f.net();
		net->ipv4.sysctl_icmp_echo_ignore_broadcasts = c.ignore_broadcasts;
		struct sk_buff *skb = icmp_packet(f.sim, peer, c.daddr, c.type, 0, htonl(0x00010001), c.len);
		if (c.mangle)
			c.mangle(skb);
		f.rcv(skb);
		icmp_msg m = sent_icmp(f.sim);
		EXPECT_EQ(m ? int(m.icmph()->type) : -1, c.reply);
		if (m) // a reply to a broadcast comes from the address it reached
			EXPECT_EQ(m.iph()->saddr, self);
		EXPECT_EQ(icmpstat(net, ICMP_MIB_INMSGS), 1u);
		EXPECT_EQ(icmpstat(net, ICMP_MIB_INERRORS), c.in_errors);
		EXPECT_EQ(icmpstat(net, ICMP_MIB_CSUMERRORS), c.csum_errors);
	}
	// An unknown type still counts as received by type.
	icmp_fixture f;
	f.rcv(icmp_packet(f.sim, peer, self, 42, 0, 0, 8));
	EXPECT_EQ(icmp_in(f.net(), 42), 1);
	EXPECT_EQ(icmpstat(f.net(), ICMP_MIB_INERRORS), 1u);
}

OVTEST(icmp, an_error_quotes_at_most_576_bytes_with_control_precedence)
{
	icmp_fixture f;
	struct sk_buff *skb = routed(f.sim, peer, self, 1000);
	ASSERT_TRUE(skb != nullptr);
	ip_hdr(skb)->tos = 0x15;
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
	icmp_msg m = sent_icmp(f.sim);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.len, 576u);
	EXPECT_EQ(m.icmp_len(), 8u + 548);
	EXPECT_EQ(m.iph()->tos, (0x15 & 0x1e) | 0xc0);
	EXPECT_EQ(m.iph()->saddr, self);
	EXPECT_EQ(m.iph()->daddr, peer);
	EXPECT_EQ(m.icmph()->type, ICMP_DEST_UNREACH);
	EXPECT_EQ(m.icmph()->code, ICMP_PORT_UNREACH);
	// The quote starts with the offending header as it arrived.
	EXPECT_EQ(memcmp(m.body(), ip_hdr(skb), 20), 0);
	EXPECT_TRUE(sums_to_zero(m));
	EXPECT_EQ(icmp_out(f.net(), ICMP_DEST_UNREACH), 1);
	kfree_skb(skb);

	// A short packet is quoted whole.
	skb = routed(f.sim, peer, self, 12);
	icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl(22u << 24));
	m = sent_icmp(f.sim);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.icmp_len(), 8u + 32);
	EXPECT_EQ(m.icmph()->un.gateway, htonl(22u << 24));
	kfree_skb(skb);

	// A route of MTU 48 leaves 20 bytes of room: nothing is built.  One
	// more byte and the message is built, but assembly refuses a path
	// under 68 bytes (an output error).
	const struct {
		__be32 host;
		u32 mtu;
		u64 out_errors;
	} small[] = {{addr(10, 0, 0, 5), 48, 0}, {addr(10, 0, 0, 6), 49, 1}};
	for (auto &c : small) {
		resolve_peer(f.sim, c.host);
		{
			ovrin::rtnl_guard rtnl;
			struct {
				struct nlattr nla;
				u32 mtu;
			} mx = {{8, RTAX_MTU}, c.mtu};
			struct fib_config cfg = {};
			cfg.fc_dst = c.host;
			cfg.fc_dst_len = 32;
			cfg.fc_type = RTN_UNICAST;
			cfg.fc_protocol = RTPROT_STATIC;
			cfg.fc_scope = RT_SCOPE_LINK;
			cfg.fc_table = RT_TABLE_MAIN;
			cfg.fc_oif = f.sim->ifindex;
			cfg.fc_mx = &mx.nla;
			cfg.fc_mx_len = sizeof mx;
			cfg.fc_nlflags = NLM_F_CREATE | NLM_F_EXCL;
			cfg.fc_nlinfo.nl_net = f.net();
			ASSERT_EQ(fib_table_insert(f.net(), fib_new_table(f.net(), RT_TABLE_MAIN), &cfg, nullptr), 0);
		}
		skb = routed(f.sim, c.host, self, 1000);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
		EXPECT_FALSE(sent_icmp(f.sim));
		EXPECT_EQ(icmpstat(f.net(), ICMP_MIB_OUTERRORS), c.out_errors);
		kfree_skb(skb);
	}
}

OVTEST(icmp, no_error_about_later_fragments_broadcasts_or_errors)
{
	struct quiet_case {
		const char *name;
		__be32 daddr;
		u8 proto;
		void (*mangle)(struct sk_buff *skb);
		bool sent;
	};
	const quiet_case cases[] = {
		{"plain packet", self, TEST_PROTO, nullptr, true},
		{"first fragment", self, TEST_PROTO, [](struct sk_buff *skb) { ip_hdr(skb)->frag_off = htons(IP_MF); },
		 true},
		{"later fragment", self, TEST_PROTO, [](struct sk_buff *skb) { ip_hdr(skb)->frag_off = htons(185); },
		 false},
		{"link-level broadcast", self, TEST_PROTO,
		 [](struct sk_buff *skb) { skb->pkt_type = PACKET_BROADCAST; }, false},
		{"routed as broadcast", addr(10, 0, 0, 255), TEST_PROTO, nullptr, false},
		{"an ICMP error", self, IPPROTO_ICMP, [](struct sk_buff *skb) { skb->data[20] = ICMP_DEST_UNREACH; },
		 false},
		{"an ICMP of unknown type", self, IPPROTO_ICMP, [](struct sk_buff *skb) { skb->data[20] = 40; }, false},
		{"an ICMP echo request", self, IPPROTO_ICMP, [](struct sk_buff *skb) { skb->data[20] = ICMP_ECHO; },
		 true},
	};
	for (const quiet_case &c : cases) {
		t->context = c.name;
		icmp_fixture f;
		struct sk_buff *skb = routed(f.sim, peer, c.daddr, 16, c.proto);
		ASSERT_TRUE(skb != nullptr);
		if (c.mangle)
			c.mangle(skb);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0);
		EXPECT_EQ(drain_icmp(f.sim), c.sent ? 1 : 0);
		kfree_skb(skb);
	}
}

OVTEST(icmp, the_system_wide_bucket_bounds_a_burst_and_refills_with_time)
{
	icmp_fixture f;
	struct net *net = f.net();
	net->ipv4.sysctl_icmp_ratemask = ICMP_RATEMASK_DEFAULT;
	net->ipv4.sysctl_icmp_ratelimit = 0; // no per-host limit here
	struct sk_buff *skb = routed(f.sim, peer, self, 16);
	ASSERT_TRUE(skb != nullptr);
	auto burst = [&](int type, int code) {
		int sent = 0;
		for (int i = 0; i < 300; i++) {
			icmp_send(skb, type, code, 0);
			sent += drain_icmp(f.sim);
		}
		return sent;
	};

	// A full bucket of 50: each message takes 0 to 2 tokens.
	refill_global();
	int first = burst(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH);
	EXPECT_GE(first, 25);
	EXPECT_LT(first, 300);
	// Empty: nothing more until 5 jiffies have passed.
	EXPECT_EQ(burst(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH), 0);
	time_test::pass_jiffies(4);
	EXPECT_EQ(burst(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH), 0);
	// Fragmentation needed, and types outside the mask, pass regardless.
	EXPECT_EQ(burst(ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED), 300);
	EXPECT_EQ(burst(ICMP_ECHOREPLY, 0), 300);
	// The fifth jiffy brings 20 tokens.
	time_test::pass_jiffies(1);
	int refill = burst(ICMP_TIME_EXCEEDED, 0);
	EXPECT_GE(refill, 10);
	EXPECT_LT(refill, 300);
	// A second or more brings 1000, capped at 50.
	time_test::pass_jiffies(3 * HZ);
	int later = burst(ICMP_PARAMETERPROB, 0);
	EXPECT_GE(later, 25);
	EXPECT_LT(later, 300);
	kfree_skb(skb);
}

OVTEST(icmp, each_host_gets_six_errors_then_one_per_interval)
{
	icmp_fixture f;
	struct net *net = f.net();
	net->ipv4.sysctl_icmp_ratemask = ICMP_RATEMASK_DEFAULT;
	const __be32 other = addr(10, 0, 0, 3);
	resolve_peer(f.sim, other);
	struct sk_buff *a = routed(f.sim, peer, self, 16);
	struct sk_buff *b = routed(f.sim, other, self, 16);
	ASSERT_TRUE(a && b);
	auto send = [&](struct sk_buff *skb, int n, int code = ICMP_HOST_UNREACH) {
		int sent = 0;
		for (int i = 0; i < n; i++) {
			icmp_send(skb, ICMP_DEST_UNREACH, code, 0);
			sent += drain_icmp(f.sim);
		}
		return sent;
	};
	// The system-wide bucket holds enough for what follows.
	refill_global();
	// The default interval is a second, the burst six.
	EXPECT_EQ(send(a, 10), 6);
	EXPECT_EQ(send(b, 1), 1); // another host has its own bucket
	EXPECT_EQ(send(a, 3, ICMP_FRAG_NEEDED), 3);
	time_test::pass_jiffies(HZ);
	EXPECT_EQ(send(a, 2), 1);
	kfree_skb(a);
	kfree_skb(b);
}

OVTEST(icmp, errors_reach_the_protocol_of_the_quoted_packet)
{
	// What a received error about one of our TEST_PROTO packets (from
	// 10.0.0.1 to 10.0.0.2) hands the protocol.
	struct deliver_case {
		const char *name;
		u8 type, code;
		__be32 rest;
		u8 no_pmtu_disc;
		bool strict_tags;
		int errors;
		u32 info;
	};
	const deliver_case cases[] = {
		{"port unreachable", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0, 0, false, 1, 0},
		{"fragmentation needed", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(1400), 0, false, 1, 1400},
		{"fragmentation needed, discovery off", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(1400), 1, false, 1,
		 0},
		{"fragmentation needed, ignored", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(1400), 2, false, 0, 0},
		{"fragmentation needed, unvalidated protocol", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(1400), 3,
		 false, 0, 0},
		{"fragmentation needed, validated protocol", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(1400), 3, true,
		 1, 1400},
		{"unknown unreachable code", ICMP_DEST_UNREACH, 16, 0, 0, false, 0, 0},
		{"parameter problem", ICMP_PARAMETERPROB, 0, htonl(22u << 24), 0, false, 1, 22},
		{"ttl exceeded", ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0, 0, false, 1, 0},
		{"reassembly time exceeded", ICMP_TIME_EXCEEDED, ICMP_EXC_FRAGTIME, 0, 0, false, 0, 0},
		{"redirect", ICMP_REDIRECT, ICMP_REDIR_HOST, addr(10, 0, 0, 9), 0, false, 1, 0x0a000009},
	};
	for (const deliver_case &c : cases) {
		t->context = c.name;
		icmp_fixture f;
		handler h;
		h.prot.icmp_strict_tag_validation = c.strict_tags;
		f.net()->ipv4.sysctl_ip_no_pmtu_disc = c.no_pmtu_disc;
		// The quoted packet: its header and 8 bytes.
		struct sk_buff *skb = icmp_packet(f.sim, peer, self, c.type, c.code, c.rest, 28);
		u8 *quote = skb->data + 28;
		struct sk_buff *orig = packet(f.sim, self, peer, 8);
		memcpy(quote, orig->data, 28);
		kfree_skb(orig);
		auto *icmph = reinterpret_cast<struct icmphdr *>(skb->data + 20);
		icmph->checksum = 0;
		icmph->checksum = csum_fold(csum_partial(icmph, 36, 0));
		f.rcv(skb);
		EXPECT_EQ(h.errors, c.errors);
		if (h.errors) {
			EXPECT_EQ(h.err_type, c.type);
			EXPECT_EQ(h.err_info, c.info);
		}
		EXPECT_EQ(icmpstat(f.net(), ICMP_MIB_INERRORS), 0u);
	}
}

OVTEST(icmp, fragmentation_needed_for_our_echo_reply_lowers_the_path_mtu)
{
	icmp_fixture f;
	const __be32 far = addr(192, 168, 1, 1);
	ASSERT_EQ(add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254)), 0);
	auto path_mtu = [&] {
		struct flowi4 fl4 = {};
		fl4.daddr = far;
		struct rtable *rt = ip_route_output_key(f.net(), &fl4);
		if (IS_ERR(rt))
			return 0u;
		unsigned int mtu = dst_mtu(&rt->dst);
		ip_rt_put(rt);
		return mtu;
	};
	EXPECT_EQ(path_mtu(), 1500u);
	// A router on the way could not pass an echo reply we sent there.
	struct sk_buff *skb =
		icmp_packet(f.sim, addr(10, 0, 0, 254), self, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(1400), 28);
	struct sk_buff *orig = packet(f.sim, self, far, 8, IPPROTO_ICMP);
	orig->data[20] = ICMP_ECHOREPLY;
	memcpy(skb->data + 28, orig->data, 28);
	kfree_skb(orig);
	auto *icmph = reinterpret_cast<struct icmphdr *>(skb->data + 20);
	icmph->checksum = 0;
	icmph->checksum = csum_fold(csum_partial(icmph, 36, 0));
	f.rcv(skb);
	EXPECT_EQ(path_mtu(), 1400u);
}

OVTEST(icmp, an_error_with_no_source_address_goes_out_from_192_0_0_8)
{
	// A namespace whose only device has no address: the error about a
	// packet it forwards finds no source on the way out.
	own_net n;
	struct net *net = n.net;
	net->ipv4.sysctl_icmp_ratemask = 0;
	struct net_device *sim = netsim::create(net);
	ASSERT_TRUE(sim != nullptr);
	{
		ovrin::rtnl_guard rtnl;
		IPV4_DEVCONF(*net->ipv4.devconf_all, FORWARDING) = 1;
		IPV4_DEVCONF(__in_dev_get_rtnl(sim)->cnf, FORWARDING) = 1;
	}
	ASSERT_EQ(add_route(net, addr(172, 16, 0, 0), 16, RTN_UNICAST, sim), 0);
	ASSERT_EQ(add_route(net, addr(192, 168, 0, 0), 16, RTN_UNICAST, sim), 0);
	resolve_peer(sim, addr(172, 16, 0, 5));
	struct sk_buff *skb = routed(sim, addr(172, 16, 0, 5), addr(192, 168, 1, 1), 16);
	ASSERT_TRUE(skb != nullptr);
	icmp_send(skb, ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0);
	icmp_msg m = sent_icmp(sim);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.iph()->saddr, htonl(INADDR_DUMMY));
	EXPECT_EQ(m.iph()->daddr, addr(172, 16, 0, 5));
	EXPECT_EQ(m.icmph()->type, ICMP_TIME_EXCEEDED);
	kfree_skb(skb);
	{
		ovrin::rtnl_guard rtnl;
		dev_close(sim);
	}
	netdevtest::finish_cleanups();
	destroy_device(sim);
}

OVTEST(icmp, the_extension_after_a_quoted_datagram_is_found_and_checked)
{
	// An error's ICMP header, the quoted IP and UDP headers, 100 bytes
	// of quoted payload (128 of datagram), then the extension: its
	// header and one object of `olen` bytes (of which 8 are present).
	struct ext_case {
		const char *name;
		u8 version;
		u16 olen;
		bool sum; // a correct checksum in the header
		int off;
		int len; // the record's len, 0: not filled
		bool invalid;
	};
	const ext_case cases[] = {
		{"one object to the end", 2, 8, false, 128, 100, false},
		{"checksummed", 2, 8, true, 128, 100, false},
		{"object shorter than its header", 2, 3, false, 128, 100, true},
		{"object past the end", 2, 12, false, 128, 100, true},
		{"another version", 1, 3, false, 128, 100, false},
		{"datagram under 128 bytes", 2, 8, false, 100, 0, false},
	};
	for (const ext_case &c : cases) {
		t->context = c.name;
		struct sk_buff *skb = alloc_skb(512, GFP_KERNEL);
		skb_reserve(skb, 64);
		u8 *p = static_cast<u8 *>(skb_put(skb, 8 + 20 + 8 + 100 + 4 + 8));
		memset(p, 0, 8 + 20 + 8 + 100 + 4 + 8);
		skb_reset_transport_header(skb);
		u8 *ext = p + 136;
		ext[0] = u8(c.version << 4);
		ext[4] = u8(c.olen >> 8);
		ext[5] = u8(c.olen);
		ext[6] = 1;
		ext[7] = 1;
		if (c.sum)
			*reinterpret_cast<__sum16 *>(ext + 2) = csum_fold(csum_partial(ext, 12, 0));
		skb_pull(skb, 36);
		struct sock_ee_data_rfc4884 out = {};
		ip_icmp_error_rfc4884(skb, &out, 8, c.off);
		EXPECT_EQ(out.len, c.len);
		EXPECT_EQ((out.flags & SO_EE_RFC4884_FLAG_INVALID) != 0, c.invalid);
		kfree_skb(skb);
	}
}

// An echo reply and an error both let the security module label their
// flow from the packet they answer (a check that may not fail).
OVTEST(icmp, replies_and_errors_are_labelled_from_the_packet_they_answer)
{
	icmp_fixture f;
	static constinit struct sk_buff *labelled = nullptr;
	static constinit int classified = 0;
	qfxtest::hook label(QFX_HOOK_INIT(xfrm_decode_session, [](struct sk_buff *skb, u32 *secid, int ckall) {
		if (!ckall) {
			labelled = skb;
			classified++;
			*secid = 5;
		}
		return 0;
	}));
	f.rcv(icmp_packet(f.sim, peer, self, ICMP_ECHO, 0, htonl(0x12340001), 8));
	EXPECT_EQ(classified, 1);
	EXPECT_TRUE(sent_icmp(f.sim));

	struct sk_buff *skb = routed(f.sim, peer, self, 100);
	ASSERT_TRUE(skb != nullptr);
	classified = 0;
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
	EXPECT_EQ(classified, 1);
	EXPECT_TRUE(labelled == skb);
	EXPECT_TRUE(sent_icmp(f.sim));
	kfree_skb(skb);
}
