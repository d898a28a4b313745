// A SYN on a listener: the request it makes (options, numbers, the saved
// SYN), and when it makes none: the SYN queue full (with its one warning
// per listener), the accept queue full, the last quarter of the queue kept
// for proven peers, a broadcast destination.
#include "tcp_passive_fixture.h"

#include <ovrin/string.h>

using namespace passivetest;
using tcppeer::ACK;
using tcppeer::SYN;

OVTEST(tcp_passive_request, a_syn_makes_a_request_from_its_options)
{
	const struct {
		const char *name;
		bool options;
		u16 mss;
		bool ts, sack, wscale;
	} cases[] = {
		{"no options: MSS 536", false, 536, false, false, false},
		{"MSS, SACK, time stamps, scale 7", true, 1460, true, true, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		passive_fixture f;
		syn_options so(4242);
		const unsigned long before = jiffies;
		tcppeer::parsed r = c.options ? f.syn(4000, ISN, so.b, so.len()) : f.syn(4000);
		EXPECT_EQ(r.flags, u8(SYN | ACK));
		EXPECT_EQ(r.ack, ISN + 1);
		EXPECT_EQ(r.sport, PORT);
		EXPECT_EQ(r.dport, 4000);
		EXPECT_EQ(r.saddr, LOCAL);
		EXPECT_EQ(r.daddr, PEER);
		EXPECT_TRUE(r.tcp_csum_ok);
		struct request_sock *req = f.req(4000);
		ASSERT_TRUE(req != nullptr);
		struct inet_request_sock *ireq = inet_rsk(req);
		struct tcp_request_sock *treq = tcp_rsk(req);
		EXPECT_EQ(req->mss, c.mss);
		EXPECT_EQ(bool(ireq->tstamp_ok), c.ts);
		EXPECT_EQ(bool(ireq->sack_ok), c.sack);
		EXPECT_EQ(bool(ireq->wscale_ok), c.wscale);
		EXPECT_EQ(ireq->snd_wscale, c.wscale ? 7 : 0);
		EXPECT_EQ(req->ts_recent, c.ts ? 4242U : 0U);
		EXPECT_EQ(treq->rcv_isn, ISN);
		EXPECT_EQ(treq->rcv_nxt, ISN + 1);
		EXPECT_EQ(treq->snt_isn, r.seq);
		EXPECT_TRUE(treq->txhash != 0);
		EXPECT_TRUE(treq->af_specific == &tcp_request_sock_ipv4_ops);
		EXPECT_EQ(ireq->ir_loc_addr, LOCAL);
		EXPECT_EQ(ireq->ir_rmt_addr, PEER);
		EXPECT_EQ(ireq->ir_num, PORT);
		EXPECT_EQ(ireq->ir_rmt_port, htons(4000));
		EXPECT_FALSE(ireq->acked);
		EXPECT_TRUE(req->rsk_listener == f.lsk());
		EXPECT_EQ(req->rsk_timer.expires - before, 250UL);
		// The SYN-ACK's window is the request's, never scaled.
		EXPECT_TRUE(req->__req_common.skc_rcv_wnd > 0);
		EXPECT_EQ(r.window, u16(req->__req_common.skc_rcv_wnd > 65535 ? 65535 : req->__req_common.skc_rcv_wnd));
		EXPECT_EQ(int(ireq->ireq_state), int(TCP_NEW_SYN_RECV));
		EXPECT_FALSE(f.from(4000).next().valid);
	}
}

// The request socket cache takes its name from the protocol; the flood
// warning names it.
OVTEST(tcp_passive_request, the_request_cache_is_named_after_the_protocol)
{
	ASSERT_TRUE(tcp_request_sock_ops.slab_name != nullptr);
	EXPECT_STREQ(tcp_request_sock_ops.slab_name, "request_sock_TCP");
	EXPECT_TRUE(tcp_request_sock_ops.slab != nullptr);
}

// A listener with backlog 1 keeps two requests (the SYN queue is full only
// above the backlog); without cookies the third SYN is dropped and warned
// about once, for this listener only.
OVTEST(tcp_passive_request, a_full_syn_queue_drops_and_warns_once_per_listener)
{
	passive_fixture f(1);
	f.net()->ipv4.sysctl_tcp_syncookies = 0;
	tsock other(f.net());
	ASSERT_EQ(other.bind(LOCAL, 81), 0);
	ASSERT_EQ(kernel_listen(other.sock, 1), 0);
	const char *warning =
		"TCP: request_sock_TCP: Possible SYN flooding on port 80. Dropping request.  Check SNMP counters.";
	const char *warning81 =
		"TCP: request_sock_TCP: Possible SYN flooding on port 81. Dropping request.  Check SNMP counters.";
	// Earlier cases may have used up the rate limit of network messages.
	time_test::pass_jiffies(6 * HZ);
	ovtest_capture_start();
	EXPECT_TRUE(f.syn(4000).valid);
	EXPECT_TRUE(f.syn(4001).valid);
	EXPECT_EQ(f.qlen(), 2);
	EXPECT_FALSE(f.syn(4002).valid);
	EXPECT_FALSE(f.syn(4003).valid);
	ovtest_capture_stop();
	EXPECT_EQ(f.qlen(), 2);
	EXPECT_TRUE(f.req(4002) == nullptr);
	EXPECT_EQ(f.mib(OVRIN_MIB_TCPREQQFULLDROP), 2UL);
	EXPECT_EQ(f.mib(OVRIN_MIB_TCPREQQFULLDOCOOKIES), 0UL);
	EXPECT_EQ(f.mib(OVRIN_MIB_LISTENDROPS), 2UL);
	EXPECT_EQ(atomic_read(&f.lsk()->sk_drops), 2);
	EXPECT_LOGGED(warning);
	const char *first = strstr(ovtest_captured(), warning);
	EXPECT_TRUE(first && !strstr(first + 1, warning));

	// The other listener warns for itself.
	tcppeer::peer p(f.sim, PEER, LOCAL, 5000, 81);
	tcppeer::segment s;
	s.flags = SYN;
	s.seq = ISN;
	ovtest_capture_start();
	for (u16 i = 0; i < 4; i++) {
		p.port = u16(5000 + i);
		send(p, s);
	}
	ovtest_capture_stop();
	EXPECT_EQ(p.drain(), 2U);
	EXPECT_LOGGED(warning81);
	EXPECT_FALSE(ovtest_captured_contains(warning));
}

// Without SYN cookies, the last quarter of tcp_max_syn_backlog is kept for
// peers the metrics cache knows (none yet); with cookies the queue fills to
// the listener's backlog and the SYNs past it get cookies, and with the
// setting at 2 every SYN gets one and nothing is queued.
OVTEST(tcp_passive_request, the_last_quarter_of_the_syn_backlog_waits_for_proven_peers)
{
	const struct {
		const char *name;
		u8 syncookies;
		int backlog;
		int queued; // of 10 SYNs
		int answered;
		unsigned long cookies;
	} cases[] = {
		{"cookies 0: 7 of a backlog of 8", 0, 100, 7, 7, 0},
		{"cookies 1: the listener's backlog, then cookies", 1, 4, 5, 10, 5},
		{"cookies 2: cookies only", 2, 100, 0, 10, 10},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		passive_fixture f(c.backlog);
		f.net()->ipv4.sysctl_max_syn_backlog = 8;
		f.net()->ipv4.sysctl_tcp_syncookies = c.syncookies;
		int answered = 0;
		for (u16 i = 0; i < 10; i++)
			answered += f.syn(u16(4000 + i)).valid;
		EXPECT_EQ(answered, c.answered);
		EXPECT_EQ(f.qlen(), c.queued);
		EXPECT_EQ(f.mib(OVRIN_MIB_LISTENDROPS), 10UL - c.answered);
		EXPECT_EQ(f.mib(OVRIN_MIB_TCPREQQFULLDROP), 0UL);
		EXPECT_EQ(f.mib(OVRIN_MIB_SYNCOOKIESSENT), c.cookies);
	}
}

// A SYN while the accept queue is over its limit is dropped and counted.
OVTEST(tcp_passive_request, a_syn_on_a_full_accept_queue_is_dropped)
{
	passive_fixture f(0);
	const u32 S = f.syn(4000).seq;
	tcppeer::segment s;
	s.seq = ISN + 1;
	s.ack = S + 1;
	send(f.from(4000), s);
	ASSERT_EQ(f.backlog(), 1U);
	EXPECT_FALSE(f.syn(4001).valid);
	EXPECT_TRUE(f.req(4001) == nullptr);
	EXPECT_EQ(f.mib(OVRIN_MIB_LISTENOVERFLOWS), 1UL);
	EXPECT_EQ(f.mib(OVRIN_MIB_LISTENDROPS), 1UL);
}

// With the save-SYN option the child keeps the SYN's IP and TCP headers.
OVTEST(tcp_passive_request, a_saved_syn_goes_from_the_request_to_the_child)
{
	passive_fixture f;
	tcp_sk(f.lsk())->save_syn = 1;
	syn_options so(1);
	const u32 S = f.syn(4000, ISN, so.b, so.len()).seq;
	struct request_sock *req = f.req(4000);
	ASSERT_TRUE(req && req->saved_syn);
	EXPECT_EQ(req->saved_syn->network_hdrlen, 20U);
	EXPECT_EQ(req->saved_syn->tcp_hdrlen, 40U);
	EXPECT_EQ(req->saved_syn->mac_hdrlen, 0U);
	// The IPv4 header's addresses, then the TCP header's ports.
	EXPECT_EQ(memcmp(req->saved_syn->data + 12, &PEER, 4), 0);
	EXPECT_EQ(req->saved_syn->data[20], 4000 >> 8);
	EXPECT_EQ(req->saved_syn->data[21], 4000 & 0xff);
	tcppeer::segment s;
	s.seq = ISN + 1;
	s.ack = S + 1;
	send(f.from(4000), s);
	struct sock *child = f.child(4000);
	ASSERT_TRUE(child != nullptr);
	ASSERT_TRUE(tcp_sk(child)->saved_syn != nullptr);
	EXPECT_EQ(tcp_sk(child)->saved_syn->tcp_hdrlen, 40U);
}

// ECN is granted to a SYN asking with ECE and CWR in a packet not already
// ECN-marked, when the namespace allows it.
OVTEST(tcp_passive_request, ecn_is_granted_to_a_syn_that_asks_for_it)
{
	const struct {
		const char *name;
		u8 tcp_ecn;
		u8 flags;
		u8 tos;
		bool ecn_ok;
	} cases[] = {
		{"ECN off", 0, SYN | tcppeer::ECE | tcppeer::CWR, 0, false},
		{"ECN on", 1, SYN | tcppeer::ECE | tcppeer::CWR, 0, true},
		{"ECN on request", 2, SYN | tcppeer::ECE | tcppeer::CWR, 0, true},
		{"ECE without CWR", 2, SYN | tcppeer::ECE, 0, false},
		{"an ECT-marked SYN", 2, SYN | tcppeer::ECE | tcppeer::CWR, 2, false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		passive_fixture f;
		f.net()->ipv4.sysctl_tcp_ecn = c.tcp_ecn;
		tcppeer::peer p = f.from(4000);
		tcppeer::segment s;
		s.flags = c.flags;
		s.seq = ISN;
		s.tos = c.tos;
		send(p, s);
		tcppeer::parsed r = p.next();
		EXPECT_EQ(r.flags & (SYN | ACK), SYN | ACK);
		struct request_sock *req = f.req(4000);
		ASSERT_TRUE(req != nullptr);
		EXPECT_EQ(bool(inet_rsk(req)->ecn_ok), c.ecn_ok);
		EXPECT_EQ(bool(r.flags & tcppeer::ECE), c.ecn_ok);
	}
}

// A child takes the namespace's default algorithm unless its listener
// chose one by option, and starts in the Open state.
OVTEST(tcp_passive_request, a_child_starts_with_its_listeners_chosen_or_the_default_algorithm)
{
	for (int chosen = 0; chosen <= 1; chosen++) {
		t->context = chosen ? "reno chosen by the listener" : "the namespace default";
		passive_fixture f;
		ASSERT_EQ(tcp_set_default_congestion_control(f.net(), "cubic"), 0);
		if (chosen)
			ASSERT_EQ(tcp_set_congestion_control(f.lsk(), "reno", false, true), 0);
		const u32 S = f.syn(4000).seq;
		tcppeer::segment s;
		s.seq = ISN + 1;
		s.ack = S + 1;
		send(f.from(4000), s);
		struct sock *child = f.child(4000);
		ASSERT_TRUE(child != nullptr);
		const struct tcp_congestion_ops *ca = inet_csk(child)->icsk_ca_ops;
		ASSERT_TRUE(ca != nullptr);
		EXPECT_STREQ(ca->name, chosen ? "reno" : "cubic");
		EXPECT_EQ(inet_csk(child)->icsk_ca_state, TCP_CA_Open);
	}
}
