// TCP over IPv4, receive side: resets for segments no socket owns, the
// early checksum drop, the backlog of an owned socket (its limit and the
// merging of pure ACKs), ICMP errors reaching a connection, and connect's
// errors.
#include "tcp_fixture.h"

#include <ovrin/icmp.h>
#include <ovrin/math.h>
#include <ovrin/route.h>
#include <ovrin/secure_seq.h>

using namespace tcptest;
using tcppeer::ACK;
using tcppeer::FIN;
using tcppeer::RST;
using tcppeer::SYN;

namespace {

struct unmatched_case {
	const char *name;
	u8 flags;
	u32 seq, ack;
	unsigned int len;
	// The reset expected: none, or its flags and numbers.
	bool reset;
	u8 rst_flags;
	u32 rst_seq, rst_ack;
};

const unmatched_case unmatched_cases[] = {
	{"SYN", SYN, 1000, 0, 0, true, RST | ACK, 0, 1001},
	{"SYN with data and FIN", SYN | FIN, 1000, 0, 7, true, RST | ACK, 0, 1009},
	{"FIN with data, no ACK", FIN, 0xfffffffe, 0, 3, true, RST | ACK, 0, 2},
	{"ACK with data", ACK, 1000, 777, 100, true, RST, 777, 0},
	{"FIN-ACK", FIN | ACK, 1000, 42, 0, true, RST, 42, 0},
	{"RST", RST, 1000, 0, 0, false, 0, 0, 0},
	{"RST-ACK", RST | ACK, 1000, 5, 0, false, 0, 0, 0},
};

} // namespace

OVTEST(tcp_demux, a_segment_no_socket_owns_gets_exactly_one_reset_unless_it_is_one)
{
	for (const unmatched_case &c : unmatched_cases) {
		t->context = c.name;
		tcp_fixture f;
		tcppeer::peer p = f.peer_of(80);
		tcppeer::segment s;
		s.flags = c.flags;
		s.seq = c.seq;
		s.ack = c.ack;
		s.len = c.len;
		ASSERT_EQ(send(p, s), 0);
		tcppeer::parsed r = p.next();
		EXPECT_EQ(r.valid, c.reset);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_INSEGS), 1UL);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_OUTRSTS), c.reset ? 1UL : 0UL);
		if (!r.valid)
			continue;
		EXPECT_EQ(r.flags, c.rst_flags);
		EXPECT_EQ(r.seq, c.rst_seq);
		EXPECT_EQ(r.ack, c.rst_ack);
		EXPECT_EQ(r.sport, 80);
		EXPECT_EQ(r.dport, PEER_PORT);
		EXPECT_EQ(r.saddr, LOCAL);
		EXPECT_EQ(r.daddr, PEER);
		EXPECT_EQ(r.doff, 20);
		EXPECT_EQ(r.len, 0U);
		EXPECT_TRUE(r.tcp_csum_ok);
		EXPECT_FALSE(p.next().valid);
	}
}

// A short segment with a bad checksum never reaches a socket; a longer one
// is found first and checked later.  Neither is answered.
OVTEST(tcp_demux, short_segments_with_bad_checksums_are_dropped_before_the_lookup)
{
	struct {
		const char *name;
		unsigned int len;
		bool connected;
		bool reaches_socket;
		unsigned long csum_errors;
	} cases[] = {
		{"36-byte payload, 76-byte segment, connected", 56, true, false, 1},
		{"57-byte payload, 77-byte segment, connected", 57, true, true, 1},
		{"no socket, short", 0, false, false, 1},
		{"no socket, long", 200, false, false, 1},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		u16 port = 80;
		if (c.connected) {
			ASSERT_EQ(s.establish(), 0);
			port = s.port();
		}
		tcppeer::peer p = f.peer_of(port);
		tcppeer::segment seg;
		seg.seq = 5001;
		seg.ack = 1001;
		seg.len = c.len;
		seg.bad_csum = true;
		ASSERT_EQ(send(p, seg), 0);
		EXPECT_EQ(s.tp()->segs_in, c.reaches_socket ? 1U : 0U);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_CSUMERRORS), c.csum_errors);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_INERRS), c.csum_errors);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_INSEGS), 1UL);
		EXPECT_FALSE(p.next().valid);
	}
}

// A segment this host sent over loopback carries its checksum unfinished
// (left to a device that never computes it): it is taken as sound, short
// or long, and answered, not counted as a checksum error.
OVTEST(tcp_demux, a_segment_whose_checksum_was_left_to_the_device_is_taken_as_sound)
{
	const unsigned int lens[] = {0, 200};
	for (const unsigned int len : lens) {
		t->context = len ? "long" : "short";
		tcp_fixture f;
		tcppeer::peer p = f.peer_of(80);
		tcppeer::segment seg;
		seg.flags = SYN;
		seg.seq = 1000;
		seg.len = len;
		unsigned int flen = 0;
		u8 *frame = p.frame(seg, &flen);
		ASSERT_TRUE(frame != nullptr);
		// Only the pseudo header's sum would be there: anything but the
		// finished checksum.
		frame[ETH_HLEN + 20 + 16] ^= 0x5a;
		struct sk_buff *skb = alloc_skb(64 + flen, GFP_KERNEL);
		ASSERT_TRUE(skb != nullptr);
		skb_reserve(skb, 64);
		memcpy(skb_put(skb, flen - ETH_HLEN), frame + ETH_HLEN, flen - ETH_HLEN);
		kfree(frame);
		skb_reset_network_header(skb);
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(skb_headroom(skb) + 20);
		skb->csum_offset = 16;
		skb->dev = p.dev;
		skb->skb_iif = p.dev->ifindex;
		skb->protocol = htons(ETH_P_IP);
		skb->pkt_type = PACKET_HOST;
		ip_rcv(skb, p.dev, nullptr, p.dev);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_CSUMERRORS), 0UL);
		const tcppeer::parsed r = p.next();
		EXPECT_TRUE(r.valid);
		EXPECT_EQ(r.flags, RST | ACK);
		EXPECT_EQ(r.ack, 1001 + len);
	}
}

OVTEST(tcp_demux, a_connected_socket_takes_its_segments_and_counts_them)
{
	tcp_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	// A receive window open for the data.
	s.tp()->rcv_wup = s.tp()->rcv_nxt;
	s.tp()->rcv_wnd = 65535;
	tcppeer::peer p = f.peer_of(s.port());
	tcppeer::segment seg;
	seg.seq = 5001;
	seg.ack = 1001;
	seg.len = 10;
	ASSERT_EQ(send(p, seg), 0);
	seg.seq = 5011;
	seg.len = 0;
	ASSERT_EQ(send(p, seg), 0);
	EXPECT_EQ(s.tp()->segs_in, 2U);
	EXPECT_EQ(s.tp()->data_segs_in, 1U);
	// The data went in: the first data of a connection is acknowledged at
	// once, the pure ACK after it is not answered.
	EXPECT_EQ(s.tp()->rcv_nxt, 5011U);
	const tcppeer::parsed ack = p.next();
	EXPECT_EQ(ack.flags, ACK);
	EXPECT_EQ(ack.ack, 5011U);
	EXPECT_FALSE(p.next().valid);
	// Another peer port is no segment of this connection.
	tcppeer::peer other(f.sim, PEER, LOCAL, PEER_PORT + 1, s.port());
	ASSERT_EQ(send(other, seg), 0);
	EXPECT_EQ(s.tp()->segs_in, 2U);
	EXPECT_EQ(other.next().flags, RST);
}

namespace {

// Two in-order pure ACKs for an owned socket, the second shaped by the case.
struct merge_case {
	const char *name;
	void (*shape)(tcppeer::segment &second);
	bool merged;
};

const u8 TS_A[12] = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};
const u8 TS_B[12] = {1, 1, 8, 10, 0, 0, 0, 9, 0, 0, 0, 2};

const merge_case merge_cases[] = {
	{"identical options", [](tcppeer::segment &) {}, true},
	{"other options", [](tcppeer::segment &s) { s.opts = TS_B; }, false},
	{"other TOS", [](tcppeer::segment &s) { s.tos = 0x10; }, false},
	{"with URG", [](tcppeer::segment &s) { s.flags |= tcppeer::URG; }, false},
	{"with ECE", [](tcppeer::segment &s) { s.flags |= tcppeer::ECE; }, false},
	{"out of order", [](tcppeer::segment &s) { s.seq += 1; }, false},
};

} // namespace

OVTEST(tcp_demux, consecutive_pure_acks_for_an_owned_socket_merge_in_the_backlog)
{
	for (const merge_case &c : merge_cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		tcppeer::peer p = f.peer_of(s.port());
		lock_sock(s.sk());
		tcppeer::segment a;
		a.seq = 5001;
		a.ack = 1001;
		a.window = 1000;
		a.opts = TS_A;
		a.optlen = sizeof TS_A;
		tcppeer::segment b = a;
		b.ack = 1101;
		b.window = 2000;
		c.shape(b);
		ASSERT_EQ(send(p, a), 0);
		ASSERT_EQ(send(p, b), 0);
		struct sk_buff *head = s.sk()->sk_backlog.head;
		ASSERT_TRUE(head != nullptr);
		EXPECT_EQ(head->next == nullptr, c.merged);
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPBACKLOGCOALESCE), c.merged ? 1UL : 0UL);
		if (c.merged) {
			// The merged entry acknowledges and offers what the later one did.
			EXPECT_EQ(TCP_SKB_CB(head)->ack_seq, 1101U);
			EXPECT_EQ(ntohs(reinterpret_cast<struct tcphdr *>(head->data)->window), 2000);
			EXPECT_EQ(ntohl(reinterpret_cast<struct tcphdr *>(head->data)->ack_seq), 1101U);
		}
		release_sock(s.sk());
		// The first ACK, taken on its own, moved the window; merged, only
		// the later one (acknowledging what was never sent) came in.
		EXPECT_EQ(s.tp()->snd_wnd, c.merged ? 65535U : 1000U);
		EXPECT_EQ(s.tp()->segs_in, 2U);
	}
}

OVTEST(tcp_demux, an_owned_socket_drops_what_its_backlog_cannot_hold)
{
	tcp_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	tcppeer::peer p = f.peer_of(s.port());
	struct sock *sk = s.sk();
	sk->sk_rcvbuf = 2048;
	sk->sk_sndbuf = 4096;
	const unsigned int limit = 2 * 2048 + 4096 / 2 + 65536;
	lock_sock(sk);
	int sent = 0;
	// Gaps between the segments keep them apart.
	for (u32 seq = 5001; netstat(f.net(), OVRIN_MIB_TCPBACKLOGDROP) == 0 && sent < 200; seq += 2000, sent++) {
		tcppeer::segment seg;
		seg.seq = seq;
		seg.ack = 1001;
		seg.len = 1000;
		const unsigned int before = unsigned(sk->sk_backlog.len);
		ASSERT_EQ(send(p, seg), 0);
		// Queued while the backlog was within the limit, dropped once past it.
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPBACKLOGDROP) != 0, before > limit);
	}
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPBACKLOGDROP), 1UL);
	EXPECT_GT(sent, 10);
	int queued = 0;
	for (struct sk_buff *skb = sk->sk_backlog.head; skb; skb = skb->next)
		queued++;
	EXPECT_EQ(queued, sent - 1);
	EXPECT_EQ(sk->sk_drops.counter, 1);
	release_sock(sk);
	// What the backlog held went to the input.
	EXPECT_TRUE(sk->sk_backlog.head == nullptr);
}

OVTEST(tcp_demux, icmp_errors_reach_only_the_connection_and_window_they_quote)
{
	struct {
		const char *name;
		u8 type, code;
		u32 seq;
		bool recverr;
		int sk_err, sk_err_soft;
		unsigned long out_of_window;
	} cases[] = {
		{"host unreachable, soft", ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 1001, false, 0, EHOSTUNREACH, 0},
		{"host unreachable, recverr", ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 1001, true, EHOSTUNREACH, 0, 0},
		{"port unreachable", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 1001, false, 0, ECONNREFUSED, 0},
		{"time exceeded", ICMP_TIME_EXCEEDED, 0, 1001, false, 0, EHOSTUNREACH, 0},
		{"parameter problem", ICMP_PARAMETERPROB, 0, 1001, false, 0, EPROTO, 0},
		{"source quench", ICMP_SOURCE_QUENCH, 0, 1001, false, 0, 0, 0},
		{"before snd_una", ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 1000, true, 0, 0, 1},
		{"after snd_nxt", ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 1002, true, 0, 0, 1},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		inet_sk(s.sk())->recverr = c.recverr;
		ASSERT_EQ(send_icmp_error(f.sim, s.port(), c.type, c.code, c.seq), 0);
		EXPECT_EQ(s.sk()->sk_err, c.sk_err);
		EXPECT_EQ(s.sk()->sk_err_soft, c.sk_err_soft);
		EXPECT_EQ(s.sk()->sk_state, TCP_ESTABLISHED);
		EXPECT_EQ(netstat(f.net(), OVRIN_MIB_OUTOFWINDOWICMPS), c.out_of_window);
	}
}

OVTEST(tcp_demux, an_icmp_error_during_the_handshake_ends_the_attempt)
{
	tcp_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.connect(PEER, PEER_PORT), -EINPROGRESS);
	const u32 iss = s.tp()->write_seq;
	s.tp()->snd_una = iss;
	s.tp()->snd_nxt = iss + 1;
	ASSERT_EQ(send_icmp_error(f.sim, s.port(), ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, iss), 0);
	EXPECT_EQ(s.sk()->sk_err, ECONNREFUSED);
	EXPECT_EQ(s.sk()->sk_state, TCP_CLOSE);
	EXPECT_EQ(tcpstat(f.net(), TCP_MIB_ATTEMPTFAILS), 1UL);
	// An error about a connection nobody has counts against ICMP.
	const unsigned long before =
		static_cast<struct icmp_mib *>(f.net()->mib.icmp_statistics)->mibs[ICMP_MIB_INERRORS];
	ASSERT_EQ(send_icmp_error(f.sim, 4321, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 1), 0);
	EXPECT_EQ(static_cast<struct icmp_mib *>(f.net()->mib.icmp_statistics)->mibs[ICMP_MIB_INERRORS], before + 1);
}

OVTEST(tcp_demux, host_unreachable_takes_back_one_backoff_step_of_the_retransmission_timer)
{
	struct {
		const char *name;
		u32 srtt_us, rttvar_us;
		u8 backoff;
		unsigned int sent_ago; // jiffies
		// What follows: the timer re-armed for this many jiffies, or a
		// timeout now (0), which backs off again.
		unsigned long rearm;
		u8 backoff_after;
	} cases[] = {
		{"no RTT sample, backoff 3", 0, 0, 3, 100, 250 * 4 - 100, 2},
		{"srtt 100 ms, backoff 1", 8 * 100000, 0, 1, 10, 25 - 10, 0},
		{"shorter timeout already passed", 0, 0, 2, 600, 0, 2},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		f.net()->ipv4.sysctl_tcp_retries2 = 15;
		tsock s(f.net());
		ASSERT_EQ(s.establish(), 0);
		struct sock *sk = s.sk();
		struct tcp_sock *tp = s.tp();
		struct inet_connection_sock *icsk = inet_csk(sk);
		// One segment in flight, sent sent_ago jiffies ago.
		// (Ten bytes of data: a timeout retransmits it.)
		struct sk_buff *skb = alloc_skb(MAX_TCP_HEADER + 10, GFP_KERNEL);
		ASSERT_TRUE(skb != nullptr);
		skb_reserve(skb, MAX_TCP_HEADER);
		skb_put(skb, 10);
		INIT_LIST_HEAD(&skb->tcp_tsorted_anchor);
		TCP_SKB_CB(skb)->seq = 1001;
		TCP_SKB_CB(skb)->end_seq = 1011;
		TCP_SKB_CB(skb)->tcp_flags = TCPHDR_ACK;
		tcp_skb_pcount_set(skb, 1);
		skb->skb_mstamp_ns = ktime_get_ns();
		sk->sk_wmem_queued += skb->truesize;
		sk_mem_charge(sk, skb->truesize);
		rb_link_node(&skb->rbnode, nullptr, &tcp_rtx_queue_root(sk).rb_node);
		rb_insert_color(&skb->rbnode, &tcp_rtx_queue_root(sk));
		tp->snd_nxt = 1011;
		tp->packets_out = 1;
		tp->srtt_us = c.srtt_us;
		tp->rttvar_us = c.rttvar_us;
		icsk->icsk_backoff = c.backoff;
		icsk->icsk_retransmits = c.backoff;
		time_test::pass_jiffies(c.sent_ago);
		const unsigned long timeouts = netstat(f.net(), OVRIN_MIB_TCPTIMEOUTS);
		ASSERT_EQ(send_icmp_error(f.sim, s.port(), ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 1001), 0);
		EXPECT_EQ(icsk->icsk_backoff, c.backoff_after);
		if (c.rearm) {
			EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPTIMEOUTS), timeouts);
			EXPECT_EQ(icsk->icsk_pending, ICSK_TIME_RETRANS);
			const long left = long(icsk->icsk_timeout - jiffies);
			EXPECT_LE(left, long(c.rearm) + 1);
			EXPECT_GE(left, long(c.rearm) - 1);
		} else {
			EXPECT_EQ(netstat(f.net(), OVRIN_MIB_TCPTIMEOUTS), timeouts + 1);
		}
		lock_sock(sk);
		tcp_write_queue_purge(sk);
		inet_csk_clear_xmit_timers(sk);
		release_sock(sk);
	}
}

OVTEST(tcp_demux, fragmentation_needed_for_an_owned_socket_waits_for_its_release)
{
	tcp_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	struct sock *sk = s.sk();
	lock_sock(sk);
	ASSERT_EQ(send_icmp_error(f.sim, s.port(), ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, 1001, 1200), 0);
	EXPECT_EQ(s.tp()->mtu_info, 1200U);
	EXPECT_TRUE(test_bit(TCP_MTU_REDUCED_DEFERRED, &sk->sk_tsq_flags));
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_LOCKDROPPEDICMPS), 0UL);
	EXPECT_EQ(sk->sk_err_soft, 0);
	release_sock(sk);
	EXPECT_FALSE(test_bit(TCP_MTU_REDUCED_DEFERRED, &sk->sk_tsq_flags));
	// The path learnt the smaller MTU when the owner let go; the route
	// took it, so the socket has no error to hear.
	struct flowi4 fl4 = {};
	fl4.daddr = PEER;
	struct rtable *rt = ip_route_output_key(f.net(), &fl4);
	ASSERT_TRUE(!IS_ERR(rt));
	EXPECT_EQ(dst_mtu(&rt->dst), 1200U);
	ip_rt_put(rt);
	EXPECT_EQ(sk->sk_err_soft, 0);
	// Another error while owned is only counted.
	lock_sock(sk);
	ASSERT_EQ(send_icmp_error(f.sim, s.port(), ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 1001), 0);
	EXPECT_EQ(netstat(f.net(), OVRIN_MIB_LOCKDROPPEDICMPS), 1UL);
	EXPECT_EQ(sk->sk_err, 0);
	release_sock(sk);
}

OVTEST(tcp_demux, connect_errors_leave_the_socket_as_it_was)
{
	struct {
		const char *name;
		__be32 daddr;
		int addr_len;
		unsigned short family;
		int err;
	} cases[] = {
		{"short address", PEER, 15, AF_INET, -EINVAL},
		{"other family", PEER, sizeof(struct sockaddr_in), AF_INET6, -EAFNOSUPPORT},
		{"limited broadcast", addr(255, 255, 255, 255), sizeof(struct sockaddr_in), AF_INET, -ENETUNREACH},
		{"subnet broadcast", addr(10, 0, 0, 255), sizeof(struct sockaddr_in), AF_INET, -ENETUNREACH},
		{"multicast", addr(224, 0, 0, 9), sizeof(struct sockaddr_in), AF_INET, -ENETUNREACH},
		{"no route", addr(192, 168, 9, 9), sizeof(struct sockaddr_in), AF_INET, -ENETUNREACH},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcp_fixture f;
		tsock s(f.net());
		EXPECT_EQ(s.connect(c.daddr, PEER_PORT, c.addr_len, c.family), c.err);
		EXPECT_EQ(s.sk()->sk_state, TCP_CLOSE);
		EXPECT_EQ(s.port(), 0);
		EXPECT_EQ(inet_sk(s.sk())->inet_saddr, 0U);
		EXPECT_EQ(s.sk()->sk_dport, 0);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_ACTIVEOPENS), 0UL);
		// The socket can still connect.
		EXPECT_EQ(s.connect(PEER, PEER_PORT), -EINPROGRESS);
	}
}

OVTEST(tcp_demux, connect_picks_a_port_and_an_isn_and_refuses_a_second_attempt)
{
	tcp_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.connect(PEER, PEER_PORT), -EINPROGRESS);
	struct tcp_sock *tp = s.tp();
	EXPECT_EQ(s.sk()->sk_state, TCP_SYN_SENT);
	EXPECT_NE(s.port(), 0);
	EXPECT_EQ(inet_sk(s.sk())->inet_saddr, LOCAL);
	// The SYN left with the ISN, and took one sequence number.
	const u32 isn = secure_tcp_seq(LOCAL, PEER, htons(s.port()), htons(PEER_PORT));
	EXPECT_EQ(tp->write_seq, isn + 1);
	EXPECT_EQ(tp->rx_opt.mss_clamp, 536);
	EXPECT_EQ(tcpstat(f.net(), TCP_MIB_ACTIVEOPENS), 1UL);
	const tcppeer::parsed syn = f.peer_of(s.port()).next();
	EXPECT_TRUE(syn.valid);
	EXPECT_EQ(syn.flags, tcppeer::SYN);
	EXPECT_EQ(syn.seq, isn);
	const u16 port = s.port();
	EXPECT_EQ(s.connect(PEER, PEER_PORT), -EALREADY);
	EXPECT_EQ(s.connect(PEER, PEER_PORT + 1), -EALREADY);
	EXPECT_EQ(s.port(), port);
	EXPECT_EQ(s.sk()->sk_state, TCP_SYN_SENT);

	tsock e(f.net());
	ASSERT_EQ(e.establish(), 0);
	EXPECT_EQ(e.connect(PEER, PEER_PORT + 1), -EISCONN);
	EXPECT_EQ(e.sk()->sk_state, TCP_ESTABLISHED);
	EXPECT_EQ(e.sk()->sk_dport, htons(PEER_PORT));
}
