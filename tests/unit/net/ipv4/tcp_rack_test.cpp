// RACK: the reordering window decides between marking a packet lost and
// arming the reordering timer (its time + 2 ms); the timer's action; a
// too-quick delivery of a retransmitted packet is ignored; D-SACKs widen
// the window.  Delivery-rate samples: a simple flight, invalid and
// application-limited samples, and application-limited detection.
#include "tcp_loss_fixture.h"

using namespace tcplosstest;

namespace {

// Three packets sent at t0, t0 + 1 ms and t0 + 2 ms; the third is
// delivered 40 ms after its send: the first two were sent 42 and 41 ms
// before now.
struct rack_conn : loss_conn {
	rack_conn()
	{
		send_spaced(3);
		set_rtt(40000, 40000);
		set_clock(t0 + 42000);
	}
	void deliver_third()
	{
		struct sk_buff *skb = at(2 * SEG);
		tcp_rack_advance(c_tp(), TCP_SKB_CB(skb)->sacked, TCP_SKB_CB(skb)->end_seq, tcp_skb_timestamp_us(skb));
	}
};

} // namespace

OVTEST(tcp_rack, the_reordering_window_decides_between_loss_and_waiting)
{
	struct row {
		const char *what;
		u8 steps;
		u32 reord_seen;
		u8 ca_state;
		u32 sacked_out, reordering;
		int recovery_bits;
		u32 srtt;
		u32 lost_out;
		u32 wait_us; // longest wait left, 0 = no timer
	};
	static constexpr row rows[] = {
		// min RTT / 4 = 10 ms: 8 and 9 ms left.
		{"one step", 1, 1, TCP_CA_Open, 0, 3, 1, 40000, 0, 9000},
		{"capped by the smoothed RTT", 4, 1, TCP_CA_Open, 0, 3, 1, 12000, 0, 11000},
		{"no reordering seen, in Recovery", 1, 0, TCP_CA_Recovery, 0, 3, 1, 40000, 2, 0},
		{"no reordering seen, enough SACKed", 1, 0, TCP_CA_Disorder, 1, 1, 1, 40000, 2, 0},
		{"the same without the duplicate threshold", 1, 0, TCP_CA_Disorder, 1, 1, 5, 40000, 0, 9000},
		{"no reordering seen, few SACKed", 1, 0, TCP_CA_Disorder, 0, 3, 1, 40000, 0, 9000},
	};
	for (const row &r : rows) {
		t->context = r.what;
		rack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.net()->ipv4.sysctl_tcp_recovery = r.recovery_bits;
		tp->rack.reo_wnd_steps = r.steps;
		tp->reord_seen = r.reord_seen;
		inet_csk(c.sk)->icsk_ca_state = r.ca_state & 0x1f;
		tp->sacked_out = r.sacked_out;
		tp->reordering = r.reordering;
		tp->srtt_us = r.srtt << 3;
		c.deliver_third();
		EXPECT_EQ(tcp_rack_mark_lost(c.sk), r.wait_us != 0);
		EXPECT_EQ(tp->lost_out, r.lost_out);
		EXPECT_EQ((c.marks(0) & TCPCB_LOST) != 0, r.lost_out != 0);
		if (r.wait_us) {
			EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_REO_TIMEOUT);
			EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + usecs_to_jiffies(r.wait_us + 2000));
		} else {
			EXPECT_NE(inet_csk(c.sk)->icsk_pending, ICSK_TIME_REO_TIMEOUT);
		}
		// Nothing new delivered: the next scan does nothing.
		EXPECT_FALSE(tcp_rack_mark_lost(c.sk));
		tp->sacked_out = 0;
	}
}

OVTEST(tcp_rack, the_reordering_timer_marks_what_expired_and_enters_recovery)
{
	rack_conn c;
	struct tcp_sock *tp = c.c_tp();
	tp->reord_seen = 1;
	c.deliver_third();
	ASSERT_TRUE(tcp_rack_mark_lost(c.sk));
	// Fired late enough for the first packet only.
	c.set_clock(c.t0 + 42000 + 8500);
	tcp_rack_reo_timeout(c.sk);
	EXPECT_EQ(tp->lost_out, 1U);
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Recovery);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPSACKRECOVERY), 1UL);
	const tcppeer::parsed p = c.peer.next();
	EXPECT_TRUE(p.valid);
	EXPECT_EQ(p.seq, ISS);
	EXPECT_FALSE(c.peer.next().valid);
	EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_RETRANS);
	// Nothing more expired: no second Recovery, only the RTO again.
	c.set_clock(c.t0 + 42000 + 8600);
	tcp_rack_reo_timeout(c.sk);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPSACKRECOVERY), 1UL);
	EXPECT_FALSE(c.peer.next().valid);
}

OVTEST(tcp_rack, which_deliveries_are_recorded)
{
	struct row {
		const char *what;
		u8 sacked;
		u64 sent; // relative to t0
		u32 end_off;
		bool recorded;
		bool newest;
	};
	// Now is t0 + 50 ms, the minimum RTT 40 ms; the newest delivery so
	// far was sent at t0 + 5 ms, ending at 3 * SEG.
	static constexpr row rows[] = {
		{"retransmitted, quicker than any RTT", TCPCB_RETRANS, 20000, 4 * SEG, false, false},
		{"retransmitted, slow enough", TCPCB_RETRANS, 5000, 4 * SEG, true, true},
		{"original, quick", 0, 20000, 4 * SEG, true, true},
		{"sent earlier", 0, 1000, SEG, true, false},
		{"sent at the same time, ending later", 0, 5000, 4 * SEG, true, true},
		{"sent at the same time, ending earlier", 0, 5000, 2 * SEG, true, false},
	};
	for (const row &r : rows) {
		t->context = r.what;
		loss_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.set_rtt(40000, 40000);
		c.set_clock(c.t0 + 50000);
		tp->rack.mstamp = c.t0 + 5000;
		tp->rack.end_seq = ISS + 3 * SEG;
		tp->rack.rtt_us = 45000;
		tcp_rack_advance(tp, r.sacked, ISS + r.end_off, c.t0 + r.sent);
		EXPECT_EQ(tp->rack.advanced, r.recorded ? 1 : 0);
		EXPECT_EQ(tp->rack.rtt_us, r.recorded ? u32(50000 - r.sent) : 45000U);
		EXPECT_EQ(tp->rack.mstamp, r.newest ? c.t0 + r.sent : c.t0 + 5000);
		EXPECT_EQ(tp->rack.end_seq, ISS + (r.newest ? r.end_off : 3 * SEG));
	}
}

OVTEST(tcp_rack, dsacks_widen_the_window_and_hold_it)
{
	loss_conn c;
	struct tcp_sock *tp = c.c_tp();
	struct rate_sample rs = {};
	tp->delivered = 10;
	// A D-SACK, then an ACK of data sent after the last widening.
	tp->rack.dsack_seen = 1;
	rs.prior_delivered = 5;
	tcp_rack_update_reo_wnd(c.sk, &rs);
	EXPECT_EQ(tp->rack.reo_wnd_steps, 2);
	EXPECT_EQ(tp->rack.reo_wnd_persist, 16);
	EXPECT_EQ(tp->rack.last_delivered, 10U);
	EXPECT_EQ(tp->rack.dsack_seen, 0);
	// Another within the same round trip: forgotten.
	tp->rack.dsack_seen = 1;
	rs.prior_delivered = 8;
	tcp_rack_update_reo_wnd(c.sk, &rs);
	EXPECT_EQ(tp->rack.reo_wnd_steps, 2);
	EXPECT_EQ(tp->rack.dsack_seen, 0);
	// One round trip later: wider again.
	tp->rack.dsack_seen = 1;
	tp->delivered = 20;
	rs.prior_delivered = 12;
	tcp_rack_update_reo_wnd(c.sk, &rs);
	EXPECT_EQ(tp->rack.reo_wnd_steps, 3);
	// No sample, or a static window: nothing changes.
	tp->rack.reo_wnd_persist = 0;
	rs.prior_delivered = 0;
	tcp_rack_update_reo_wnd(c.sk, &rs);
	EXPECT_EQ(tp->rack.reo_wnd_steps, 3);
	rs.prior_delivered = 25;
	c.net()->ipv4.sysctl_tcp_recovery = TCP_RACK_LOSS_DETECTION | TCP_RACK_STATIC_REO_WND;
	tcp_rack_update_reo_wnd(c.sk, &rs);
	EXPECT_EQ(tp->rack.reo_wnd_steps, 3);
	// The hold spent: back to one step.
	c.net()->ipv4.sysctl_tcp_recovery = TCP_RACK_LOSS_DETECTION;
	tcp_rack_update_reo_wnd(c.sk, &rs);
	EXPECT_EQ(tp->rack.reo_wnd_steps, 1);
}

OVTEST(tcp_rack, a_recovery_ending_without_undo_spends_the_hold)
{
	loss_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_spaced(2);
	tp->rack.reo_wnd_persist = 16;
	tcp_enter_recovery(c.sk, false);
	tcp_mark_skb_lost(c.sk, tcp_rtx_queue_head(c.sk));
	ASSERT_EQ(tcp_retransmit_skb(c.sk, tcp_rtx_queue_head(c.sk), 1), 0);
	c.set_clock(c.t0 + 50000);
	EXPECT_EQ(c.ack_at(2 * SEG), 1);
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Open);
	EXPECT_EQ(tp->rack.reo_wnd_persist, 15);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPFULLUNDO), 0UL);
}

OVTEST(tcp_rate, a_simple_flight_gives_its_delivery_rate)
{
	// Four packets over 3 ms, all acknowledged 50 ms after the last:
	// four delivered over the ACK interval of 53 ms.
	loss_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_spaced(4);
	const struct sk_buff *last = c.at(3 * SEG);
	EXPECT_EQ(TCP_SKB_CB(last)->tx.first_tx_mstamp, c.t0);
	EXPECT_EQ(TCP_SKB_CB(last)->tx.delivered_mstamp, c.t0);
	EXPECT_EQ(TCP_SKB_CB(last)->tx.delivered, 0U);
	c.set_clock(c.t0 + 53000);
	EXPECT_EQ(c.ack_at(4 * SEG), 1);
	EXPECT_EQ(tp->rate_delivered, 4U);
	EXPECT_EQ(tp->rate_interval_us, 53000U);
	EXPECT_EQ(tp->rate_app_limited, 0);
	EXPECT_EQ(tp->delivered_mstamp, c.t0 + 53000);
	// The next flight starts its own interval.
	c.send_spaced(1);
	EXPECT_EQ(TCP_SKB_CB(c.at(4 * SEG))->tx.first_tx_mstamp, c.t0);
	EXPECT_EQ(TCP_SKB_CB(c.at(4 * SEG))->tx.delivered, 4U);
}

OVTEST(tcp_rate, which_samples_are_recorded)
{
	struct row {
		const char *what;
		u32 min_rtt;
		bool app_limited;
		bool reneging;
		u32 rate_delivered, rate_interval; // recorded before
		s32 delivered;
		long interval;
		bool recorded;
	};
	static constexpr row rows[] = {
		{"a plain sample", 40000, false, false, 100, 1000, 4, 53000, true},
		{"shorter than the minimum RTT", 60000, false, false, 1, 100000, 4, -1, false},
		{"application-limited and slower", 40000, true, false, 10, 10000, 4, 53000, false},
		{"application-limited and faster", 40000, true, false, 1, 100000, 4, 53000, true},
		{"while the receiver reneges", 40000, false, true, 1, 100000, -1, -1, false},
	};
	for (const row &r : rows) {
		t->context = r.what;
		loss_conn c;
		struct tcp_sock *tp = c.c_tp();
		if (r.app_limited)
			tp->app_limited = 100;
		c.send_spaced(4);
		c.set_rtt(r.min_rtt, 40000);
		tp->rate_delivered = r.rate_delivered;
		tp->rate_interval_us = r.rate_interval;
		c.set_clock(c.t0 + 53000);
		struct rate_sample rs = {};
		for (struct sk_buff *skb = tcp_rtx_queue_head(c.sk); skb; skb = loss_conn::next(skb))
			tcp_rate_skb_delivered(c.sk, skb, &rs);
		tp->delivered = 4;
		tcp_rate_gen(c.sk, 4, 0, r.reneging, &rs);
		EXPECT_EQ(rs.delivered, r.delivered);
		EXPECT_EQ(rs.interval_us, r.interval);
		EXPECT_EQ(rs.acked_sacked, 4U);
		EXPECT_EQ(rs.is_app_limited, r.app_limited);
		EXPECT_EQ(tp->rate_delivered, r.recorded ? 4U : r.rate_delivered);
		EXPECT_EQ(tp->rate_interval_us, r.recorded ? 53000U : r.rate_interval);
	}
}

OVTEST(tcp_rate, a_sacked_packet_counts_once)
{
	loss_conn c;
	c.send_spaced(2);
	c.set_clock(c.t0 + 50000);
	struct sk_buff *second = c.at(SEG);
	TCP_SKB_CB(second)->sacked |= TCPCB_SACKED_ACKED;
	struct rate_sample rs = {};
	tcp_rate_skb_delivered(c.sk, second, &rs);
	EXPECT_EQ(rs.last_end_seq, ISS + 2 * SEG);
	EXPECT_EQ(TCP_SKB_CB(second)->tx.delivered_mstamp, 0U);
	// Its cumulative ACK later takes nothing from it.
	struct rate_sample later = {};
	tcp_rate_skb_delivered(c.sk, second, &later);
	EXPECT_EQ(later.prior_mstamp, 0U);
	tcp_rate_gen(c.sk, 1, 0, false, &later);
	EXPECT_EQ(later.delivered, -1);
}

OVTEST(tcp_rate, application_limited_detection)
{
	struct row {
		const char *what;
		u32 unsent;
		u32 lost_out, retrans_out;
		u32 cwnd;
		u32 app_limited;
	};
	// Two packets in flight, 7 delivered before.
	static constexpr row rows[] = {
		{"nothing to send, room in the window", 0, 0, 0, 10, 9},
		{"less than a segment unsent", 500, 0, 0, 10, 9},
		{"a full segment unsent", 1460, 0, 0, 10, 0},
		{"the window full", 0, 0, 0, 2, 0},
		{"losses not yet resent", 0, 1, 0, 10, 0},
	};
	for (const row &r : rows) {
		t->context = r.what;
		loss_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_spaced(2);
		tp->delivered = 7;
		tp->snd_cwnd = r.cwnd;
		tp->write_seq = tp->snd_nxt + r.unsent;
		tp->lost_out = r.lost_out;
		tp->retrans_out = r.retrans_out;
		tcp_rate_check_app_limited(c.sk);
		EXPECT_EQ(tp->app_limited, r.app_limited);
		tp->write_seq = tp->snd_nxt;
		tp->lost_out = 0;
	}
	// With nothing delivered or in flight the mark is still set, and it
	// ends once delivery passes it.
	loss_conn c;
	struct tcp_sock *tp = c.c_tp();
	tcp_rate_check_app_limited(c.sk);
	EXPECT_EQ(tp->app_limited, 1U);
	struct rate_sample rs = {};
	tp->delivered = 1;
	tcp_rate_gen(c.sk, 0, 0, false, &rs);
	EXPECT_EQ(tp->app_limited, 1U);
	tp->delivered = 2;
	tcp_rate_gen(c.sk, 0, 0, false, &rs);
	EXPECT_EQ(tp->app_limited, 0U);
}
