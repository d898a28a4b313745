// Control segments: the SYN of an active open as the scripted peer reads
// it, the SYN-ACK of a simultaneous open, FIN (alone, on queued data, on
// a sent packet under memory pressure), RST's sequence number and its
// allocation failure, pure ACKs backing off when they cannot be
// allocated, the delayed ACK's timing, and zero-window probes (backing
// off, saturating, and repeating soon after local congestion).
#include "tcp_ack_fixture.h"
#include "tcp_fixture.h"

#include <ovrin/sch_generic.h>

namespace {

struct sk_buff *sent_head(struct sock *sk)
{
	return tcp_rtx_queue_head(sk);
}

// A queue that refuses everything (never called: the queue is marked
// deactivated, which drops on the way in).
int refusing_enqueue(struct sk_buff *skb, struct Qdisc *, struct sk_buff **to_free)
{
	skb->next = *to_free;
	*to_free = skb;
	return NET_XMIT_DROP;
}

} // namespace

OVTEST(tcp_ctl, the_syn_carries_the_options_of_the_namespace)
{
	using namespace tcptest;
	struct row {
		const char *name;
		int ecn;
		u8 flags;
	};
	static constexpr row rows[] = {
		{"plain", 0, tcppeer::SYN},
		{"ECN asked for", 1, tcppeer::SYN | tcppeer::ECE | tcppeer::CWR},
		{"ECN only answered", 2, tcppeer::SYN},
	};
	for (const row &r : rows) {
		t->context = r.name;
		tcp_fixture f;
		f.net()->ipv4.sysctl_tcp_ecn = u8(r.ecn);
		tsock s(f.net());
		ASSERT_EQ(s.connect(PEER, PEER_PORT), -EINPROGRESS);
		struct tcp_sock *tp = s.tp();
		tcppeer::parsed p = f.peer_of(s.port()).next();
		ASSERT_TRUE(p.valid);
		EXPECT_EQ(p.flags, r.flags);
		EXPECT_EQ(p.seq, tp->write_seq - 1);
		EXPECT_EQ(p.ack, 0U);
		EXPECT_EQ(p.mss, 1460);
		EXPECT_TRUE(p.sack_perm);
		EXPECT_TRUE(p.ts);
		EXPECT_EQ(p.wscale, int(tp->rx_opt.rcv_wscale));
		EXPECT_LE(p.window, 65535);
		EXPECT_EQ(u32(p.window), tp->rcv_wnd < 65535 ? tp->rcv_wnd : 65535U);
		EXPECT_TRUE(p.tcp_csum_ok);
		// Queued for retransmission, timed by the initial RTO.
		EXPECT_EQ(tp->packets_out, 1U);
		EXPECT_EQ(tp->snd_nxt, tp->write_seq);
		EXPECT_EQ(tp->tcp_header_len, 32);
		EXPECT_EQ(tp->ecn_flags, r.ecn == 1 ? 1 : 0);
		EXPECT_EQ(inet_csk(s.sk())->icsk_pending, ICSK_TIME_RETRANS);
		EXPECT_EQ(inet_csk(s.sk())->icsk_timeout, jiffies + TCP_TIMEOUT_INIT);
		EXPECT_EQ(tcpstat(f.net(), TCP_MIB_ACTIVEOPENS), 1UL);
	}
}

OVTEST(tcp_ctl, a_simultaneous_open_turns_the_queued_syn_into_a_syn_ack)
{
	using namespace tcpacktest;
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	// Without a SYN at the head there is nothing to answer with.
	EXPECT_EQ(tcp_send_synack(c.sk), -EFAULT);
	struct sk_buff *syn = c.queue(0, TCPHDR_SYN | TCPHDR_ECE | TCPHDR_CWR);
	tcp_skb_pcount_set(syn, 1);
	tcp_event_new_data_sent(c.sk, syn);
	tp->rcv_wnd = 200000;
	ASSERT_EQ(tcp_send_synack(c.sk), 0);
	tcppeer::parsed p = c.peer.next();
	ASSERT_TRUE(p.valid);
	// No ECN was negotiated: neither ECE nor CWR stays.
	EXPECT_EQ(p.flags, tcppeer::SYN | tcppeer::ACK);
	EXPECT_EQ(p.seq, ISS);
	EXPECT_EQ(p.ack, IRS);
	// Never scaled, never above 65535.
	EXPECT_EQ(p.window, 65535);
}

OVTEST(tcp_ctl, a_fin_goes_alone_rides_on_queued_data_or_on_the_last_packet_sent)
{
	using namespace tcpacktest;
	struct row {
		const char *name;
		unsigned int queued; // unsent bytes
		bool pressure;
		bool wire_fin;
		u32 fin_seq; // relative to ISS
		unsigned int wire_len;
	};
	static constexpr row rows[] = {
		{"nothing queued", 0, false, true, 1000, 0},
		{"on queued data", 300, false, true, 1000, 300},
		{"memory pressure: on the packet sent", 0, true, false, 1000, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_segments(1);
		if (r.queued)
			c.queue(r.queued);
		WRITE_ONCE(tcp_memory_pressure, r.pressure ? 1UL : 0UL);
		tcp_send_fin(c.sk);
		WRITE_ONCE(tcp_memory_pressure, 0UL);
		EXPECT_EQ(tp->write_seq, ISS + 1000 + r.queued + 1);
		EXPECT_EQ(tp->snd_nxt, tp->write_seq);
		tcppeer::parsed p = c.peer.next();
		EXPECT_EQ(p.valid, r.wire_fin);
		if (r.wire_fin) {
			EXPECT_EQ(p.flags & (tcppeer::FIN | tcppeer::ACK), tcppeer::FIN | tcppeer::ACK);
			EXPECT_EQ(p.seq, ISS + r.fin_seq);
			EXPECT_EQ(p.len, r.wire_len);
		} else {
			// It goes with the next retransmission of that packet.
			EXPECT_TRUE(TCP_SKB_CB(sent_head(c.sk))->tcp_flags & TCPHDR_FIN);
			EXPECT_EQ(TCP_SKB_CB(sent_head(c.sk))->end_seq, ISS + 1001);
		}
		EXPECT_FALSE(c.peer.next().valid);
	}
}

OVTEST(tcp_ctl, a_reset_takes_a_sequence_number_the_peer_accepts)
{
	using namespace tcpacktest;
	struct row {
		const char *name;
		u32 snd_wnd;
		bool wscale_ok;
		u8 rcv_wscale;
		u32 seq; // relative to ISS
	};
	static constexpr row rows[] = {
		{"snd_nxt inside the window", 65535, false, 0, 2000},
		{"beyond a shrunken window: its edge", 500, false, 0, 500},
		{"within one scaling step of the edge", 1000, true, 11, 2000},
		{"beyond one scaling step", 1000, true, 9, 1000},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_segments(2);
		tp->snd_wnd = r.snd_wnd;
		tp->rx_opt.wscale_ok = r.wscale_ok;
		tp->rx_opt.rcv_wscale = r.rcv_wscale & 0xf;
		tcp_send_active_reset(c.sk, GFP_KERNEL);
		tcppeer::parsed p = c.peer.next();
		ASSERT_TRUE(p.valid);
		EXPECT_EQ(p.flags, tcppeer::RST | tcppeer::ACK);
		EXPECT_EQ(p.seq, ISS + r.seq);
		EXPECT_EQ(p.ack, IRS);
		EXPECT_EQ(p.len, 0U);
		EXPECT_EQ(p.doff, 20);
		EXPECT_EQ(tcpstat(c.net(), TCP_MIB_OUTRSTS), 1UL);
		// Never queued.
		EXPECT_EQ(tp->packets_out, 2U);
	}
	// No memory: counted, nothing sent.
	ack_conn c;
	stub_slab_fail_next(1);
	tcp_send_active_reset(c.sk, GFP_ATOMIC);
	stub_slab_fail_next(0);
	EXPECT_FALSE(c.peer.next().valid);
	EXPECT_EQ(tcpstat(c.net(), TCP_MIB_OUTRSTS), 1UL);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPABORTFAILED), 1UL);
}

OVTEST(tcp_ctl, an_ack_without_memory_is_retried_ever_later_up_to_120_s)
{
	using namespace tcpacktest;
	ack_conn c;
	struct inet_connection_sock *icsk = inet_csk(c.sk);
	// 200 ms doubling on each failure; from 102.4 s the delay is 120 s and
	// the count stops.
	static constexpr unsigned long delays[] = {50,	 100,  200,   400,   800,   1600,
						   3200, 6400, 12800, 25600, 30000, 30000};
	static constexpr u8 retries[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10};
	for (unsigned int i = 0; i < sizeof delays / sizeof delays[0]; i++) {
		icsk->icsk_ack.ato = 40;
		stub_slab_fail_next(1);
		tcp_send_ack(c.sk);
		stub_slab_fail_next(0);
		EXPECT_FALSE(c.peer.next().valid);
		EXPECT_EQ(icsk->icsk_ack.timeout, jiffies + delays[i]);
		EXPECT_EQ(icsk->icsk_ack.retry, retries[i]);
		EXPECT_EQ(icsk->icsk_ack.pending, ICSK_ACK_SCHED | ICSK_ACK_TIMER);
		EXPECT_EQ(icsk->icsk_ack.ato, TCP_ATO_MIN);
	}
	// With memory it goes: a pure ACK at snd_nxt, the state cleared.
	tcp_send_ack(c.sk);
	tcppeer::parsed p = c.peer.next();
	ASSERT_TRUE(p.valid);
	EXPECT_EQ(p.flags, tcppeer::ACK);
	EXPECT_EQ(p.seq, ISS);
	EXPECT_EQ(p.ack, IRS);
	EXPECT_EQ(p.len, 0U);
	EXPECT_EQ(icsk->icsk_ack.pending, 0);
	EXPECT_EQ(icsk->icsk_ack.retry, 0);
}

OVTEST(tcp_ctl, the_delayed_ack_waits_by_ato_bounded_by_mode_and_rtt)
{
	using namespace tcpacktest;
	struct row {
		const char *name;
		u32 ato;
		bool pingpong;
		u32 srtt_us;
		unsigned long wait;
	};
	static constexpr row rows[] = {
		{"short ato as it is", 5, false, 0, 5},
		{"bulk: ato, at most the delayed-ACK maximum", 100, false, 0, 50},
		{"ping-pong: at most 200 ms", 100, true, 0, 50},
		{"ping-pong, RTT 100 ms: the RTT", 100, true, 800000, 25},
		{"ping-pong, RTT 4 ms: never below 40 ms", 100, true, 32000, 10},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct inet_connection_sock *icsk = inet_csk(c.sk);
		icsk->icsk_ack.ato = r.ato;
		icsk->icsk_ack.pingpong = r.pingpong;
		c.c_tp()->srtt_us = r.srtt_us;
		tcp_send_delayed_ack(c.sk);
		EXPECT_EQ(icsk->icsk_ack.pending, ICSK_ACK_SCHED | ICSK_ACK_TIMER);
		EXPECT_EQ(icsk->icsk_ack.timeout, jiffies + r.wait);
		EXPECT_TRUE(timer_pending(&icsk->icsk_delack_timer));
		EXPECT_FALSE(c.peer.next().valid);
	}
	// A timer already due within a quarter of the delay: the ACK goes now.
	ack_conn c;
	struct inet_connection_sock *icsk = inet_csk(c.sk);
	icsk->icsk_ack.ato = 40;
	icsk->icsk_delack_max = 200;
	icsk->icsk_ack.pending = ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	icsk->icsk_ack.timeout = jiffies + 10;
	tcp_send_delayed_ack(c.sk);
	EXPECT_TRUE(c.peer.next().valid);
	EXPECT_EQ(icsk->icsk_ack.pending, 0);
	// Due later: the earlier expiry is kept.
	icsk->icsk_ack.pending = ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	icsk->icsk_ack.timeout = jiffies + 30;
	tcp_send_delayed_ack(c.sk);
	EXPECT_FALSE(c.peer.next().valid);
	EXPECT_EQ(icsk->icsk_ack.timeout, jiffies + 30);
}

OVTEST(tcp_ctl, zero_window_probes_back_off_and_saturate)
{
	using namespace tcpacktest;
	struct row {
		const char *name;
		u8 backoff;
		int retries2;
		u8 backoff_after;
		unsigned long when;
	};
	static constexpr row rows[] = {
		{"first probe", 0, 15, 1, 500},	    {"sixth", 5, 15, 6, 16000},
		{"past 120 s", 6, 15, 7, 30000},    {"at the retry limit", 15, 15, 15, 30000},
		{"backoff 40", 39, 255, 40, 30000}, {"backoff 255", 254, 255, 255, 30000},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.net()->ipv4.sysctl_tcp_retries2 = u8(r.retries2);
		c.queue(1000);
		tp->snd_wnd = 0;
		inet_csk(c.sk)->icsk_backoff = r.backoff;
		tcp_send_probe0(c.sk);
		// The probe: a sequence number the peer has seen, no data.
		tcppeer::parsed p = c.peer.next();
		ASSERT_TRUE(p.valid);
		EXPECT_EQ(p.flags, tcppeer::ACK);
		EXPECT_EQ(p.seq, ISS - 1);
		EXPECT_EQ(p.len, 0U);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPWINPROBE), 1UL);
		EXPECT_EQ(inet_csk(c.sk)->icsk_probes_out, 1);
		EXPECT_EQ(inet_csk(c.sk)->icsk_backoff, r.backoff_after);
		EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_PROBE0);
		EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + r.when);
	}
}

OVTEST(tcp_ctl, a_zero_window_probe_held_back_locally_is_repeated_after_500_ms)
{
	using namespace tcpacktest;
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.queue(1000);
	tp->snd_wnd = 0;
	inet_csk(c.sk)->icsk_backoff = 2;
	// The device's queue refuses what it is given.
	struct Qdisc *q = c.f.sim->_tx[0].qdisc;
	auto *const enqueue = q->enqueue;
	q->enqueue = refusing_enqueue;
	set_bit(__QDISC_STATE_DEACTIVATED, &q->state);
	tcp_send_probe0(c.sk);
	clear_bit(__QDISC_STATE_DEACTIVATED, &q->state);
	q->enqueue = enqueue;
	EXPECT_EQ(inet_csk(c.sk)->icsk_backoff, 2);
	EXPECT_EQ(inet_csk(c.sk)->icsk_probes_out, 1);
	EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_PROBE0);
	EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + 125);
	// Once the window opened, probing stops.
	tp->snd_wnd = 65535;
	c.push(TCP_NAGLE_OFF);
	c.peer.drain();
	tcp_send_probe0(c.sk);
	EXPECT_EQ(inet_csk(c.sk)->icsk_backoff, 0);
	EXPECT_EQ(inet_csk(c.sk)->icsk_probes_out, 0);
}

OVTEST(tcp_ctl, a_syn_ack_for_a_request_carries_its_numbers_and_an_unscaled_window)
{
	using namespace tcpacktest;
	struct row {
		const char *name;
		u32 rcv_wnd;
		bool ecn, ts, sack, ws;
		u16 window;
		unsigned int doff;
	};
	static constexpr row rows[] = {
		{"all options, large window", 200000, false, true, true, true, 65535, 40},
		{"small window, ECN", 30000, true, true, true, true, 30000, 40},
		{"no time stamps: SACK alone", 65535, false, false, true, false, 65535, 28},
		{"nothing but the MSS", 1000, false, false, false, false, 1000, 24},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		c.send_segments(1);
		struct dst_entry *dst = dst_clone(__sk_dst_get(c.sk));
		ASSERT_TRUE(dst != nullptr);
		auto *treq =
			static_cast<struct tcp_request_sock *>(kzalloc(sizeof(struct tcp_request_sock), GFP_KERNEL));
		struct request_sock *req = &treq->req.req;
		struct inet_request_sock *ireq = &treq->req;
		ireq->ir_num = 80;
		ireq->ir_rmt_port = htons(PPORT);
		ireq->ecn_ok = r.ecn;
		ireq->tstamp_ok = r.ts;
		ireq->sack_ok = r.sack;
		ireq->wscale_ok = r.ws;
		ireq->rcv_wscale = 7;
		req->ts_recent = 0x01020304;
		req->__req_common.skc_rcv_wnd = r.rcv_wnd;
		treq->snt_isn = 0x11111111;
		treq->rcv_nxt = 0x22222222;
		struct sk_buff *skb = tcp_make_synack(c.sk, dst, req, nullptr, TCP_SYNACK_COOKIE, nullptr);
		ASSERT_TRUE(skb != nullptr);
		const struct tcphdr *th = tcp_hdr(skb);
		const u8 *b = reinterpret_cast<const u8 *>(th);
		EXPECT_EQ(b[13], u8(TCPHDR_SYN | TCPHDR_ACK | (r.ecn ? TCPHDR_ECE : 0)));
		EXPECT_EQ(ntohs(th->source), 80);
		EXPECT_EQ(ntohs(th->dest), PPORT);
		EXPECT_EQ(ntohl(th->seq), 0x11111111U);
		EXPECT_EQ(ntohl(th->ack_seq), 0x22222222U);
		EXPECT_EQ(ntohs(th->window), r.window);
		EXPECT_EQ(th->doff * 4U, r.doff);
		EXPECT_EQ(skb->len, r.doff);
		// The MSS first, from the route.
		EXPECT_EQ(b[20], TCPOPT_MSS);
		EXPECT_EQ((b[22] << 8) | b[23], 1460);
		EXPECT_NE(treq->snt_synack, 0ULL);
		EXPECT_EQ(tcpstat(c.net(), TCP_MIB_OUTSEGS), 2UL);
		kfree_skb(skb);
		kfree(treq);
	}
}
