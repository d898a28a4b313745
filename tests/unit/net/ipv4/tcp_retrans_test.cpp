// Retransmission: one packet sent again (what the peer sees, the
// counters and marks), the refusals (send buffer, host queue, shrunken
// window, already acknowledged), the head going as a one-MSS probe past
// a closed window, the walk over lost packets within the congestion
// window, and the tail loss probe: when it is scheduled, its timing, and
// what it sends.
#include "tcp_ack_fixture.h"

#include <ovrin/sch_generic.h>

using namespace tcpacktest;

namespace {

struct sk_buff *nth_sent(struct sock *sk, unsigned int n)
{
	struct sk_buff *skb = tcp_rtx_queue_head(sk);
	while (skb && n--) {
		struct rb_node *next = rb_next(&skb->rbnode);
		skb = next ? rb_entry(next, struct sk_buff, rbnode) : nullptr;
	}
	return skb;
}

} // namespace

OVTEST(tcp_retrans, a_retransmission_repeats_the_segment_and_marks_it)
{
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_segments(2);
	struct sk_buff *skb = nth_sent(c.sk, 1);
	const unsigned long segs = tcpstat(c.net(), TCP_MIB_RETRANSSEGS);
	c.set_clock(c.t0 + 5000);
	ASSERT_EQ(tcp_retransmit_skb(c.sk, skb, 1), 0);
	tcppeer::parsed p = c.peer.next();
	ASSERT_TRUE(p.valid);
	EXPECT_EQ(p.seq, ISS + 1000);
	EXPECT_EQ(p.len, 1000U);
	EXPECT_EQ(p.data[0], u8(ISS + 1000));
	EXPECT_TRUE(p.tcp_csum_ok);
	EXPECT_EQ(tcpstat(c.net(), TCP_MIB_RETRANSSEGS), segs + 1);
	EXPECT_EQ(tp->total_retrans, 1U);
	EXPECT_EQ(tp->bytes_retrans, 1000U);
	EXPECT_EQ(TCP_SKB_CB(skb)->sacked, TCPCB_RETRANS);
	EXPECT_EQ(tp->retrans_out, 1U);
	EXPECT_EQ(tp->retrans_stamp, u32((c.t0 + 5000) / 1000));
	EXPECT_EQ(tp->undo_retrans, 1);
	// The snd_nxt did not move: nothing new left.
	EXPECT_EQ(tp->snd_nxt, ISS + 2000);
}

OVTEST(tcp_retrans, refusals_leave_the_segment_queued)
{
	struct row {
		const char *name;
		int err;
		unsigned long host_queue_count;
	};
	static constexpr row rows[] = {
		{"send buffer spent", -EAGAIN, 0},
		{"a copy still in the host queue", -EBUSY, 1},
		{"beyond a shrunken window", -EAGAIN, 0},
		{"already acknowledged", -EINVAL, 0},
	};
	for (int i = 0; i < 4; i++) {
		const row &r = rows[i];
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.queue(1000);
		c.queue(1000);
		c.push(TCP_NAGLE_OFF);
		// The copies stay on the device for the first two.
		if (i >= 2)
			c.peer.drain();
		struct sk_buff *skb = nth_sent(c.sk, 1);
		switch (i) {
		case 0:
			c.sk->sk_sndbuf = 1;
			break;
		case 2:
			tp->snd_wnd = 1000;
			break;
		case 3:
			tp->snd_una = ISS + 2001;
			break;
		}
		const unsigned long fails = netstat(c.net(), OVRIN_MIB_TCPRETRANSFAIL);
		EXPECT_EQ(__tcp_retransmit_skb(c.sk, skb, 1), r.err);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPSPURIOUS_RTX_HOSTQUEUES), r.host_queue_count);
		EXPECT_EQ(tcpstat(c.net(), TCP_MIB_RETRANSSEGS), 0UL);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPRETRANSFAIL), fails);
		EXPECT_EQ(tp->total_retrans, 0U);
		c.peer.drain();
		EXPECT_FALSE(c.peer.next().valid);
		tp->snd_una = ISS;
	}
}

OVTEST(tcp_retrans, the_head_past_a_closed_window_goes_as_one_mss)
{
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	// One packet of three 1460-byte segments, sent.
	struct sk_buff *skb = c.queue(3000);
	tcp_set_skb_tso_segs(skb, 1460);
	skb->skb_mstamp_ns = c.t0 * 1000;
	tcp_event_new_data_sent(c.sk, skb);
	tp->snd_wnd = 0;
	ASSERT_EQ(tcp_retransmit_skb(c.sk, skb, 3), 0);
	tcppeer::parsed p = c.peer.next();
	ASSERT_TRUE(p.valid);
	EXPECT_EQ(p.seq, ISS);
	EXPECT_EQ(p.len, 1460U);
	EXPECT_FALSE(c.peer.next().valid);
	// The rest stays queued as its own packet.
	EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, ISS + 1460);
	ASSERT_TRUE(nth_sent(c.sk, 1) != nullptr);
	EXPECT_EQ(TCP_SKB_CB(nth_sent(c.sk, 1))->seq, ISS + 1460);
	EXPECT_EQ(tp->packets_out, 3U);
	EXPECT_EQ(tp->retrans_out, 1U);
}

OVTEST(tcp_retrans, the_lost_packets_go_again_within_the_congestion_window)
{
	struct row {
		const char *name;
		u32 cwnd;
		unsigned int sent;
	};
	static constexpr row rows[] = {
		{"room for both", 10, 2},
		{"room for one", 3, 1},
		{"no room", 2, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_segments(4);
		// The first and third are lost; the second is a hole not yet
		// known lost.
		TCP_SKB_CB(nth_sent(c.sk, 0))->sacked |= TCPCB_LOST;
		TCP_SKB_CB(nth_sent(c.sk, 2))->sacked |= TCPCB_LOST;
		tp->lost_out = 2;
		tp->snd_cwnd = r.cwnd;
		tcp_xmit_retransmit_queue(c.sk);
		EXPECT_EQ(tp->retrans_out, r.sent);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPFASTRETRANS), r.sent);
		tcppeer::parsed p = c.peer.next();
		EXPECT_EQ(p.valid, r.sent > 0);
		if (r.sent) {
			EXPECT_EQ(p.seq, ISS);
			// The head went again: its RTO starts over.
			EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_RETRANS);
		}
		p = c.peer.next();
		EXPECT_EQ(p.valid, r.sent > 1);
		if (r.sent > 1)
			EXPECT_EQ(p.seq, ISS + 2000);
		tp->lost_out = tp->retrans_out = 0;
	}
}

OVTEST(tcp_retrans, a_loss_probe_is_scheduled_only_where_it_can_help)
{
	struct row {
		const char *name;
		u32 srtt_us;
		unsigned int out;
		u8 ca_state;
		bool sack;
		int early_retrans;
		bool scheduled;
		unsigned long when;
	};
	static constexpr row rows[] = {
		// RTT 10 ms: 2 RTT, plus the minimal RTO with one packet out.
		{"one out, RTT 10 ms: 20 + 200 ms", 80000, 1, TCP_CA_Open, true, 3, true, 55},
		{"two out, RTT 10 ms: 20 + 2 ms", 80000, 2, TCP_CA_Open, true, 3, true, 6},
		{"no RTT yet: 1 s", 0, 2, TCP_CA_Open, true, 3, true, 250},
		{"in CWR", 80000, 2, TCP_CA_CWR, true, 4, true, 6},
		{"in Disorder", 80000, 2, TCP_CA_Disorder, true, 3, false, 0},
		{"in Recovery", 80000, 2, TCP_CA_Recovery, true, 3, false, 0},
		{"in Loss", 80000, 2, TCP_CA_Loss, true, 3, false, 0},
		{"without SACK", 80000, 2, TCP_CA_Open, false, 3, false, 0},
		{"early_retrans 2", 80000, 2, TCP_CA_Open, true, 2, false, 0},
		{"early_retrans 5", 80000, 2, TCP_CA_Open, true, 5, false, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_segments(r.out);
		tp->srtt_us = r.srtt_us;
		inet_csk(c.sk)->icsk_ca_state = r.ca_state;
		tp->rx_opt.sack_ok = r.sack;
		c.net()->ipv4.sysctl_tcp_early_retrans = r.early_retrans;
		inet_csk(c.sk)->icsk_pending = ICSK_TIME_RETRANS;
		EXPECT_EQ(tcp_schedule_loss_probe(c.sk, true), r.scheduled);
		EXPECT_EQ(inet_csk(c.sk)->icsk_pending, r.scheduled ? ICSK_TIME_LOSS_PROBE : ICSK_TIME_RETRANS);
		if (r.scheduled)
			EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + r.when);
	}
}

OVTEST(tcp_retrans, a_loss_probe_never_waits_past_the_rto)
{
	ack_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_segments(1);
	tp->srtt_us = 80000;
	inet_csk(c.sk)->icsk_rto = 60;
	// Advancing: the whole RTO (240 ms) is further than 220 ms.
	EXPECT_TRUE(tcp_schedule_loss_probe(c.sk, true));
	EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + 55);
	// Not advancing: the head left 100 ms ago, its RTO is 140 ms away.
	c.set_clock(c.t0 + 100000);
	EXPECT_TRUE(tcp_schedule_loss_probe(c.sk, false));
	EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + 35);
}

OVTEST(tcp_retrans, the_loss_probe_sends_new_data_or_the_last_segment_once)
{
	struct row {
		const char *name;
		bool new_data;
		u32 probe_seq;
		bool retrans;
	};
	static constexpr row rows[] = {
		{"new data that fits the window", true, ISS + 2000, false},
		{"nothing new: the last segment", false, ISS + 1000, true},
	};
	for (const row &r : rows) {
		t->context = r.name;
		ack_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_segments(2);
		if (r.new_data)
			c.queue(500);
		tp->srtt_us = 80000;
		inet_csk(c.sk)->icsk_pending = ICSK_TIME_LOSS_PROBE;
		tcp_send_loss_probe(c.sk);
		tcppeer::parsed p = c.peer.next();
		ASSERT_TRUE(p.valid);
		EXPECT_EQ(p.seq, r.probe_seq);
		EXPECT_EQ(tp->tlp_high_seq, tp->snd_nxt);
		EXPECT_EQ(tp->tlp_retrans, r.retrans);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPLOSSPROBES), 1UL);
		// The RTO restarts from now.
		EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_RETRANS);
		EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + TCP_TIMEOUT_INIT);
		// One per episode: a second call only re-arms.
		c.peer.drain();
		tcp_send_loss_probe(c.sk);
		EXPECT_FALSE(c.peer.next().valid);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPLOSSPROBES), 1UL);
	}
}
