// ACK processing: where an ACK falls decides what it may do (beyond what
// was sent, blind and old, old but recent, duplicate, advancing), window
// updates are no duplicates, acknowledged packets leave the queue with
// their RTT sample (never from retransmitted data without time stamps),
// the estimator's first figures and later ones, the RTO and loss-probe
// timers after an ACK, the zero-window probe with nothing out, and the
// pacing rate.
#include "tcp_ack_fixture.h"

using namespace tcpacktest;

OVTEST(tcp_ack, where_an_ack_falls_decides_what_it_may_do)
{
	// Three segments out: 1000..4000; 2000 bytes were acknowledged
	// before, so an ACK more than that below snd_una is blind.
	struct row {
		const char *name;
		s32 ack; // relative to snd_una
		int result;
		u32 packets_out;
		bool dubious;
	};
	static constexpr row rows[] = {
		{"beyond snd_nxt", 3001, -1, 3, false},
		{"far below snd_una", -2001, -1, 3, false},
		{"below, within what was acknowledged", -2000, 0, 3, false},
		{"duplicate", 0, 1, 3, true},
		{"advancing one segment", 1000, 1, 2, false},
		{"everything", 3000, 1, 0, false},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_segments(3);
		tp->bytes_acked = 2000;
		const u32 una = tp->snd_una;
		const u32 wl1 = tp->snd_wl1 = IRS;
		tp->snd_wnd = 65535;
		// Loss recovery in Open forgets the retransmission time: the
		// sign that it ran.
		tp->retrans_stamp = 1234;
		EXPECT_EQ(c.ack(una + u32(r.ack)), r.result);
		EXPECT_EQ(tp->packets_out, r.packets_out);
		EXPECT_EQ(tp->snd_una, r.result == 1 ? una + u32(r.ack) : una);
		// Refused ACKs leave the window alone.
		if (r.result < 0)
			EXPECT_EQ(tp->snd_wl1, wl1);
		EXPECT_EQ(tp->retrans_stamp, r.dubious ? 0U : 1234U);
	}
}

OVTEST(tcp_ack, a_window_update_is_no_duplicate_ack)
{
	struct row {
		const char *name;
		u16 window;
		u32 seq; // relative to snd_wl1
		bool update;
	};
	static constexpr row rows[] = {
		{"larger window, same segment", 40000, 0, true},
		{"same window, same segment", 30000, 0, false},
		{"smaller window, same segment", 20000, 0, false},
		{"smaller window, newer segment", 20000, 1, true},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_segments(2);
		tp->snd_wnd = 30000;
		tp->snd_wl1 = IRS;
		tp->retrans_stamp = 1234;
		EXPECT_EQ(c.ack(tp->snd_una, ACKF_SLOWPATH, r.window, IRS + r.seq), 1);
		EXPECT_EQ(tp->snd_wnd, r.update ? r.window : 30000U);
		EXPECT_EQ(tp->snd_wl1, IRS + (r.update ? r.seq : 0));
		// Only a true duplicate goes to loss recovery.
		EXPECT_EQ(tp->retrans_stamp, r.update ? 1234U : 0U);
		EXPECT_EQ(ca_heard.last_ack_event,
			  r.update ? u32(CA_ACK_SLOWPATH | CA_ACK_WIN_UPDATE) : u32(CA_ACK_SLOWPATH));
	}
}

OVTEST(tcp_ack, a_larger_window_than_ever_resizes_the_mss_and_a_scaled_one_counts_scaled)
{
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_segments(1);
	tp->rx_opt.snd_wscale = 2;
	EXPECT_EQ(c.ack(tp->snd_una + 1000, ACKF_SLOWPATH, 30000), 1);
	EXPECT_EQ(tp->snd_wnd, 120000U);
	EXPECT_EQ(tp->max_window, 120000U);
	EXPECT_EQ(tp->bytes_acked, 1000U);
}

OVTEST(tcp_ack, acknowledged_packets_leave_the_queue_with_their_rtt_sample)
{
	// An ACK 100 ms after the send.
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_segments(3);
	c.set_clock(c.t0 + 100000);
	EXPECT_EQ(c.ack(tp->snd_una + 2000), 1);
	EXPECT_EQ(tp->packets_out, 1U);
	ASSERT_TRUE(tcp_rtx_queue_head(c.sk) != nullptr);
	EXPECT_EQ(TCP_SKB_CB(tcp_rtx_queue_head(c.sk))->seq, ISS + 2000);
	EXPECT_EQ(tp->delivered, 2U);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPDELIVERED), 2UL);
	EXPECT_EQ(tp->srtt_us, 800000U);
	EXPECT_EQ(tp->mdev_us, 200000U);
	EXPECT_EQ(tp->rttvar_us, 200000U);
	EXPECT_EQ(inet_csk(c.sk)->icsk_rto, 75U);
	EXPECT_EQ(minmax_get(&tp->rtt_min), 100000U);
	EXPECT_EQ(ca_heard.pkts_acked_calls, 1);
	EXPECT_EQ(ca_heard.rtt_us, 100000);
	EXPECT_EQ(ca_heard.cong_avoids, 1);
	EXPECT_EQ(ca_heard.acked, 2U);
	// With one packet still out the loss probe is armed: 2 RTT + the
	// minimal RTO, capped by the RTO (300 ms).
	EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_LOSS_PROBE);
	EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + 75);
	// The last one acknowledged: no timer is left.
	c.set_clock(c.t0 + 150000);
	EXPECT_EQ(c.ack(tp->snd_nxt), 1);
	EXPECT_EQ(tp->packets_out, 0U);
	EXPECT_TRUE(tcp_rtx_queue_empty(c.sk));
	EXPECT_EQ(inet_csk(c.sk)->icsk_pending, 0);
}

OVTEST(tcp_ack, the_estimator_first_sets_then_smooths)
{
	struct row {
		const char *name;
		u32 first_us, second_us;
		u32 srtt_us, mdev_us, rto;
	};
	static constexpr row rows[] = {
		// 8m and 2m; the RTO is srtt/8 + the variance, at least the
		// minimal RTO's worth.
		{"100 ms", 100000, 0, 800000, 200000, 75},
		{"10 ms: the variance is the minimal RTO", 10000, 0, 80000, 20000, 53},
		{"100 ms then 200 ms", 100000, 200000, 900000, 250000, 91},
		// A falling RTT moves the deviation by an eighth only.
		{"200 ms then 50 ms", 200000, 50000, 1450000, 406250, 147},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_segments(2);
		c.set_clock(c.t0 + r.first_us);
		ASSERT_EQ(c.ack(tp->snd_una + 1000), 1);
		if (r.second_us) {
			// The second packet leaves again now; its ACK comes later.
			c.set_clock(c.t0 + 300000);
			tcp_rtx_queue_head(c.sk)->skb_mstamp_ns = (c.t0 + 300000) * 1000;
			c.set_clock(c.t0 + 300000 + r.second_us);
			ASSERT_EQ(c.ack(tp->snd_nxt), 1);
		}
		EXPECT_EQ(tp->srtt_us, r.srtt_us);
		EXPECT_EQ(tp->mdev_us, r.mdev_us);
		EXPECT_EQ(inet_csk(c.sk)->icsk_rto, r.rto);
		EXPECT_EQ(inet_csk(c.sk)->icsk_backoff, 0);
	}
}

OVTEST(tcp_ack, retransmitted_data_gives_no_rtt_sample_without_time_stamps)
{
	struct row {
		const char *name;
		bool retransmitted;
		bool echo; // the ACK echoes a time stamp 40 ms old
		u32 srtt_us;
	};
	static constexpr row rows[] = {
		{"original: 100 ms", false, false, 800000},
		{"retransmitted: no sample", true, false, 0},
		{"retransmitted, echoed: 40 ms", true, true, 320000},
		{"original, echoed: its own 100 ms", false, true, 800000},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_segments(1);
		inet_csk(c.sk)->icsk_rto = 250;
		inet_csk(c.sk)->icsk_backoff = 3;
		if (r.retransmitted) {
			TCP_SKB_CB(tcp_rtx_queue_head(c.sk))->sacked |= TCPCB_EVER_RETRANS;
			inet_csk(c.sk)->icsk_retransmits = 1;
		}
		c.set_clock(c.t0 + 100000);
		tp->rx_opt.saw_tstamp = r.echo;
		tp->rx_opt.rcv_tsecr = r.echo ? u32((c.t0 + 100000) / 1000 - 40) : 0;
		ASSERT_EQ(c.ack(tp->snd_nxt), 1);
		EXPECT_EQ(tp->srtt_us, r.srtt_us);
		// Without a sample the backed-off RTO stays.
		EXPECT_EQ(inet_csk(c.sk)->icsk_backoff, r.srtt_us ? 0 : 3);
		EXPECT_EQ(inet_csk(c.sk)->icsk_rto, r.srtt_us ? inet_csk(c.sk)->icsk_rto : 250U);
		EXPECT_EQ(inet_csk(c.sk)->icsk_retransmits, 0);
	}
}

OVTEST(tcp_ack, a_packet_partly_acknowledged_loses_only_whole_segments)
{
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	// One packet of three 1000-byte segments.
	struct sk_buff *skb = c.queue(3000);
	tcp_set_skb_tso_segs(skb, 1000);
	// Sent as the device would cut it (the test device cannot).
	skb->skb_mstamp_ns = c.t0 * 1000;
	tcp_event_new_data_sent(c.sk, skb);
	EXPECT_EQ(tp->packets_out, 3U);
	c.set_clock(c.t0 + 50000);
	EXPECT_EQ(c.ack(ISS + 1500), 1);
	ASSERT_TRUE(tcp_rtx_queue_head(c.sk) == skb);
	EXPECT_EQ(TCP_SKB_CB(skb)->seq, ISS + 1000);
	EXPECT_EQ(tcp_skb_pcount(skb), 2);
	EXPECT_EQ(tp->packets_out, 2U);
	EXPECT_EQ(tp->snd_una, ISS + 1500);
	// Less than a segment more: nothing to trim.
	EXPECT_EQ(c.ack(ISS + 1900), 1);
	EXPECT_EQ(TCP_SKB_CB(skb)->seq, ISS + 1000);
	EXPECT_EQ(tp->packets_out, 2U);
}

OVTEST(tcp_ack, with_nothing_out_the_ack_settles_the_zero_window_probe)
{
	struct row {
		const char *name;
		u16 window;
		u8 backoff;
		u8 pending;
		unsigned long when;
	};
	static constexpr row rows[] = {
		{"the queued packet fits: probing ends", 2000, 3, 0, 0},
		{"closed: probe after the RTO", 0, 0, ICSK_TIME_PROBE0, 250},
		{"closed, backed off twice", 0, 2, ICSK_TIME_PROBE0, 1000},
		{"closed, backed off 7 times: 120 s", 0, 7, ICSK_TIME_PROBE0, 30000},
		{"closed, backed off 40 times: 120 s", 0, 40, ICSK_TIME_PROBE0, 30000},
		{"closed, backed off 255 times: 120 s", 0, 255, ICSK_TIME_PROBE0, 30000},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.queue(1000);
		inet_csk(c.sk)->icsk_backoff = r.backoff;
		inet_csk(c.sk)->icsk_pending = ICSK_TIME_PROBE0;
		EXPECT_EQ(c.ack(tp->snd_una, ACKF_SLOWPATH, r.window, IRS + 1), 1);
		EXPECT_EQ(inet_csk(c.sk)->icsk_pending, r.pending);
		if (r.pending)
			EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + r.when);
		else
			EXPECT_EQ(inet_csk(c.sk)->icsk_backoff, 0);
	}
}

OVTEST(tcp_ack, the_header_predicted_path_advances_without_reading_the_window)
{
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_segments(2);
	tp->snd_wnd = 30000;
	const unsigned long hp = netstat(c.net(), OVRIN_MIB_TCPHPACKS);
	struct sk_buff *skb = c.ack_skb(tp->snd_una + 1000, 100, IRS + 7);
	EXPECT_EQ(tcp_ack(c.sk, skb, 0), 1);
	kfree_skb(skb);
	EXPECT_EQ(tp->snd_wnd, 30000U);
	EXPECT_EQ(tp->snd_wl1, IRS + 7);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPHPACKS), hp + 1);
	EXPECT_EQ(ca_heard.last_ack_event, u32(CA_ACK_WIN_UPDATE));
}

OVTEST(tcp_ack, pacing_follows_the_window_over_the_rtt)
{
	struct row {
		const char *name;
		u32 cwnd, ssthresh, packets_out;
		unsigned long rate;
	};
	// mss 1460, RTT 100 ms: 14,600 bytes per window-segment per second.
	static constexpr row rows[] = {
		{"slow start: 200 %", 10, 100, 0, 292000},
		{"congestion avoidance: 120 %", 10, 10, 0, 175200},
		{"more out than the window", 10, 10, 20, 350400},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		tp->srtt_us = 800000;
		tp->snd_cwnd = r.cwnd;
		tp->snd_ssthresh = r.ssthresh;
		tp->packets_out = r.packets_out;
		c.sk->sk_max_pacing_rate = ~0UL;
		tcp_update_pacing_rate(c.sk);
		EXPECT_EQ(c.sk->sk_pacing_rate, r.rate);
		c.sk->sk_max_pacing_rate = 100000;
		tcp_update_pacing_rate(c.sk);
		EXPECT_EQ(c.sk->sk_pacing_rate, 100000UL);
		tp->packets_out = 0;
	}
	t->context = nullptr;

	// The division by the RTT goes through a reciprocal the socket keeps,
	// and a quotient at the cap is found without dividing: an RTT that
	// changes, comes back or divides to more than 32 bits, and a cap at
	// the quotient or just above it, must give what the division gives.
	static constexpr struct {
		u32 srtt_us;
		unsigned long cap, rate;
	} steps[] = {
		{800000, ~0UL, 175200},	  {800000, ~0UL, 175200},  {800000, ~0UL, 175200},   {123457, ~0UL, 1135294},
		{123457, ~0UL, 1135294},  {123457, ~0UL, 1135294}, {800000, ~0UL, 175200},   {7, ~0UL, ~0UL},
		{7, ~0UL, ~0UL},	  {800001, ~0UL, 175199},  {800000, 175200, 175200}, {800000, 175201, 175200},
		{800000, 175199, 175199}, {800000, 0, 0},
	};
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	tp->snd_cwnd = tp->snd_ssthresh = 10;
	for (const auto &step : steps) {
		tp->srtt_us = step.srtt_us;
		c.sk->sk_max_pacing_rate = step.cap;
		tcp_update_pacing_rate(c.sk);
		EXPECT_EQ(c.sk->sk_pacing_rate, step.rate);
	}
}
