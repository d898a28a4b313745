// Loss recovery: duplicate ACKs without SACK start a fast retransmit and
// partial ACKs resend the next hole; SACK with RACK enters Recovery when
// a loss is evident; proportional rate reduction; a timeout marks what
// is out lost (everything when the receiver reneged); undo by F-RTO, by
// time stamps and by D-SACK; a congestion signal is never undone.
#include "tcp_loss_fixture.h"

using namespace tcplosstest;

OVTEST(tcp_loss, three_duplicate_acks_without_sack_retransmit_the_head)
{
	loss_conn c(false);
	struct tcp_sock *tp = c.c_tp();
	c.send_spaced(5);
	const u8 states[] = {TCP_CA_Disorder, TCP_CA_Disorder, TCP_CA_Recovery};
	for (int i = 0; i < 3; i++) {
		t->context = i == 0 ? "first" : i == 1 ? "second" : "third";
		c.set_clock(c.t0 + 50000 + u64(i));
		EXPECT_EQ(c.ack_at(0), 1);
		EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, states[i]);
		EXPECT_EQ(tp->sacked_out, u32(i + 1));
		// Nothing goes out before the third.
		const tcppeer::parsed r = c.peer.next();
		EXPECT_EQ(r.valid, i == 2);
		if (r.valid)
			EXPECT_EQ(r.seq, ISS);
	}
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPRENORECOVERY), 1UL);
	EXPECT_EQ(c.marks(0) & TCPCB_TAGBITS, TCPCB_LOST | TCPCB_SACKED_RETRANS);
	EXPECT_EQ(tp->lost_out, 1U);
	EXPECT_EQ(tp->snd_ssthresh, 5U);
	EXPECT_EQ(tp->prior_ssthresh, 8U);
	EXPECT_EQ(tp->high_seq, ISS + 5 * SEG);

	// A partial ACK: the next hole is the new head, resent at once.
	EXPECT_EQ(c.ack_at(SEG), 1);
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Recovery);
	const tcppeer::parsed r = c.peer.next();
	EXPECT_TRUE(r.valid);
	EXPECT_EQ(r.seq, ISS + SEG);
	EXPECT_TRUE(c.marks(SEG) & TCPCB_LOST);

	// Everything acknowledged: without SACK the state is held until an
	// ACK goes beyond high_seq.
	EXPECT_EQ(c.ack_at(5 * SEG), 1);
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Recovery);
	EXPECT_EQ(tp->sacked_out, 0U);
}

OVTEST(tcp_loss, duplicates_beyond_what_is_out_raise_the_reno_reordering)
{
	// Two packets out, three duplicates: the third cannot be a hole's
	// echo, so the network reordered.
	loss_conn c(false);
	struct tcp_sock *tp = c.c_tp();
	c.send_spaced(2);
	tcp_add_reno_sack(c.sk, 3, false);
	EXPECT_EQ(tp->sacked_out, 1U);
	EXPECT_EQ(tp->reordering, 2U);
	EXPECT_EQ(tp->delivered, 1U);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPRENOREORDER), 1UL);
	// A cumulative ACK of both: one counted by the duplicate, one new.
	tcp_remove_reno_sacks(c.sk, 2, false);
	EXPECT_EQ(tp->sacked_out, 0U);
	EXPECT_EQ(tp->delivered, 2U);
}

OVTEST(tcp_loss, sack_recovery_begins_when_rack_marks_a_loss)
{
	struct row {
		const char *what;
		u32 sacked_to; // SACK of [SEG, sacked_to)
		bool recovery;
	};
	static constexpr row rows[] = {
		// Four SACKed beyond the head and no reordering ever seen: no
		// window, the head is lost.
		{"four SACKed", 5 * SEG, true},
		// One SACKed: the head may be reordered; the timer waits.
		{"one SACKed", 2 * SEG, false},
	};
	for (const row &r : rows) {
		t->context = r.what;
		loss_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_spaced(5);
		c.set_rtt(40000, 40000);
		c.set_clock(c.t0 + 4000 + 40000);
		EXPECT_EQ(c.sack(0, {{SEG, r.sacked_to}}), 1);
		EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, r.recovery ? TCP_CA_Recovery : TCP_CA_Disorder);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPSACKRECOVERY), r.recovery ? 1UL : 0UL);
		EXPECT_EQ((c.marks(0) & TCPCB_LOST) != 0, r.recovery);
		const tcppeer::parsed p = c.peer.next();
		EXPECT_EQ(p.valid, r.recovery);
		if (p.valid)
			EXPECT_EQ(p.seq, ISS);
		if (!r.recovery)
			EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_REO_TIMEOUT);
		EXPECT_EQ(tp->reord_seen, 0U);
	}
}

OVTEST(tcp_loss, proportional_rate_reduction)
{
	struct row {
		const char *what;
		u32 ssthresh, prior_cwnd, in_flight, prr_delivered, prr_out;
		int newly, flag;
		u32 cwnd;
	};
	static constexpr row rows[] = {
		// ceil(10 * 2 / 20) - 0 = 1 on top of 15 in flight.
		{"above the threshold, first ACK", 10, 20, 15, 1, 0, 1, 0, 16},
		{"above the threshold, one already sent", 10, 20, 15, 1, 1, 1, 0, 15},
		{"above, nothing sent yet: the fast retransmit may go", 10, 20, 15, 0, 0, 1, 0, 16},
		// Below: at most the gap, one more than delivered while
		// retransmissions get through.
		{"below, retransmissions delivered", 10, 20, 5, 4, 2, 2, ACKF_RETRANS_DATA_ACKED, 10},
		{"below, conservative", 10, 20, 5, 4, 2, 2, 0, 7},
		{"below, a retransmission lost", 10, 20, 5, 4, 2, 2, ACKF_RETRANS_DATA_ACKED | ACKF_LOST_RETRANS, 7},
		{"below, small gap", 10, 20, 9, 4, 2, 3, 0, 10},
		{"nothing delivered", 10, 20, 15, 1, 0, 0, 0, 20},
	};
	for (const row &r : rows) {
		t->context = r.what;
		loss_conn c;
		struct tcp_sock *tp = c.c_tp();
		tp->snd_cwnd = r.prior_cwnd;
		tp->snd_ssthresh = r.ssthresh;
		tp->prior_cwnd = r.prior_cwnd;
		tp->packets_out = r.in_flight;
		tp->prr_delivered = r.prr_delivered;
		tp->prr_out = r.prr_out;
		tcp_cwnd_reduction(c.sk, r.newly, r.flag);
		EXPECT_EQ(tp->snd_cwnd, r.cwnd);
		EXPECT_EQ(tp->prr_delivered, r.prr_delivered + u32(r.newly));
		tp->packets_out = 0;
	}
}

OVTEST(tcp_loss, a_timeout_marks_what_is_out_lost)
{
	struct row {
		const char *what;
		u32 sack_from, sack_to;
		u32 lost_out, sacked_out;
		bool reneged;
	};
	static constexpr row rows[] = {
		{"nothing SACKed", 0, 0, 5, 0, false},
		{"the third SACKed", 2 * SEG, 3 * SEG, 4, 1, false},
		// The receiver dropped what it had SACKed: every mark goes.
		{"the head SACKed", 0, SEG, 5, 0, true},
	};
	for (const row &r : rows) {
		t->context = r.what;
		loss_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_spaced(5);
		if (r.sack_to) {
			for (u32 off = r.sack_from; off < r.sack_to; off += SEG)
				TCP_SKB_CB(c.at(off))->sacked |= TCPCB_SACKED_ACKED;
			tp->sacked_out = (r.sack_to - r.sack_from) / SEG;
		}
		tcp_enter_loss(c.sk);
		EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Loss);
		EXPECT_EQ(tp->lost_out, r.lost_out);
		EXPECT_EQ(tp->sacked_out, r.sacked_out);
		EXPECT_EQ(tp->is_sack_reneg, r.reneged ? 1 : 0);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPSACKRENEGING), r.reneged ? 1UL : 0UL);
		EXPECT_EQ(c.marks(0), u8(TCPCB_LOST));
		// One segment beyond what is in flight; the undo point kept.
		EXPECT_EQ(tp->snd_cwnd, 1U);
		EXPECT_EQ(tp->snd_ssthresh, 5U);
		EXPECT_EQ(tp->prior_ssthresh, 8U);
		EXPECT_EQ(tp->undo_marker, ISS);
		EXPECT_EQ(tp->high_seq, ISS + 5 * SEG);
		EXPECT_EQ(tp->frto, 1);
	}
}

OVTEST(tcp_loss, a_reneging_ack_waits_before_retransmitting)
{
	loss_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_spaced(3);
	tp->srtt_us = 800000; // an RTT of 100 ms: half of it, above the 10 ms floor
	int flag = ACKF_SACK_RENEGING | ACKF_SND_UNA_ADVANCED | ACKF_SET_XMIT_TIMER;
	int rexmit = REXMIT_NONE;
	tcp_fastretrans_alert(c.sk, ISS, 0, &flag, &rexmit);
	EXPECT_EQ(rexmit, REXMIT_NONE);
	EXPECT_EQ(flag & ACKF_SET_XMIT_TIMER, 0);
	EXPECT_EQ(inet_csk(c.sk)->icsk_pending, ICSK_TIME_RETRANS);
	EXPECT_EQ(inet_csk(c.sk)->icsk_timeout, jiffies + usecs_to_jiffies(50000));
}

OVTEST(tcp_loss, frto_undoes_a_spurious_timeout)
{
	loss_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_spaced(4);
	c.queue(SEG); // unsent: F-RTO's new data
	tcp_enter_loss(c.sk);
	ASSERT_EQ(tp->frto, 1);
	ASSERT_EQ(tcp_retransmit_skb(c.sk, tcp_rtx_queue_head(c.sk), 1), 0);
	c.peer.drain();
	// The retransmitted head acknowledged: new data goes out instead of
	// more retransmissions.
	c.set_clock(c.t0 + 100000);
	EXPECT_EQ(c.ack_at(SEG), 1);
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Loss);
	const tcppeer::parsed p = c.peer.next();
	EXPECT_TRUE(p.valid);
	EXPECT_EQ(p.seq, ISS + 4 * SEG);
	// Then data sent before the timeout and never resent: the original
	// flight was only delayed.
	c.set_clock(c.t0 + 110000);
	EXPECT_EQ(c.ack_at(2 * SEG), 1);
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Open);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPSPURIOUSRTOS), 1UL);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPLOSSUNDO), 1UL);
	EXPECT_EQ(tp->snd_cwnd, 10U);
	EXPECT_EQ(tp->snd_ssthresh, 8U);
	EXPECT_EQ(tp->lost_out, 0U);
	EXPECT_EQ(c.marks(2 * SEG) & TCPCB_LOST, 0);
	EXPECT_EQ(tp->undo_marker, 0U);
}

OVTEST(tcp_loss, an_echo_older_than_the_retransmission_undoes_the_timeout)
{
	struct row {
		const char *what;
		s32 echo; // relative to retrans_stamp
		bool undone;
	};
	static constexpr row rows[] = {
		{"echo before the retransmission", -1, true},
		{"echo of the retransmission", 0, false},
	};
	for (const row &r : rows) {
		t->context = r.what;
		loss_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.net()->ipv4.sysctl_tcp_frto = 0;
		c.send_spaced(4);
		c.set_clock(c.t0 + 300000);
		tcp_enter_loss(c.sk);
		ASSERT_EQ(tcp_retransmit_skb(c.sk, tcp_rtx_queue_head(c.sk), 1), 0);
		c.peer.drain();
		ASSERT_NE(tp->retrans_stamp, 0U);
		tp->rx_opt.saw_tstamp = 1;
		tp->rx_opt.rcv_tsecr = tp->retrans_stamp + u32(r.echo);
		c.set_clock(c.t0 + 310000);
		EXPECT_EQ(c.ack_at(SEG), 1);
		EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, r.undone ? TCP_CA_Open : TCP_CA_Loss);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPLOSSUNDO), r.undone ? 1UL : 0UL);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPSPURIOUSRTOS), 0UL);
		EXPECT_EQ(tp->snd_ssthresh, r.undone ? 8U : 5U);
		EXPECT_EQ(tp->lost_out, r.undone ? 0U : 3U);
	}
}

OVTEST(tcp_loss, a_dsack_for_every_retransmission_undoes_recovery)
{
	struct row {
		const char *what;
		bool ece;
	};
	static constexpr row rows[] = {
		{"loss from duplicates", false},
		// A congestion signal is no loss to undo: the threshold stays.
		{"entered with ECE", true},
	};
	for (const row &r : rows) {
		t->context = r.what;
		loss_conn c;
		struct tcp_sock *tp = c.c_tp();
		c.send_spaced(5);
		// The retransmission's ACK, quicker than any RTT, says nothing
		// to RACK.
		c.set_rtt(60000, 60000);
		tcp_enter_recovery(c.sk, r.ece);
		EXPECT_EQ(tp->prior_ssthresh, r.ece ? 0U : 8U);
		tcp_mark_skb_lost(c.sk, tcp_rtx_queue_head(c.sk));
		ASSERT_EQ(tcp_retransmit_skb(c.sk, tcp_rtx_queue_head(c.sk), 1), 0);
		c.peer.drain();
		ASSERT_EQ(tp->undo_retrans, 1);
		// The original arrives, then the retransmission: a duplicate
		// ACK reports it with a D-SACK.
		c.set_clock(c.t0 + 50000);
		EXPECT_EQ(c.ack_at(SEG), 1);
		EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Recovery);
		EXPECT_EQ(c.sack(SEG, {{0, SEG}}), 1);
		EXPECT_EQ(tp->undo_retrans, 0);
		EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPDSACKUNDO), 1UL);
		EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Open);
		EXPECT_EQ(tp->snd_ssthresh, r.ece ? 5U : 8U);
		EXPECT_EQ(tp->rack.reo_wnd_persist, 1);
		if (!r.ece)
			EXPECT_EQ(tp->snd_cwnd, 10U);
	}
}

OVTEST(tcp_loss, cwr_ends_once_data_sent_after_the_cut_is_acknowledged)
{
	loss_conn c;
	struct tcp_sock *tp = c.c_tp();
	c.send_spaced(4);
	tcp_enter_cwr(c.sk);
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_CWR);
	EXPECT_EQ(tp->snd_ssthresh, 5U);
	EXPECT_EQ(tp->high_seq, ISS + 4 * SEG);
	// Up to high_seq: still reducing.
	EXPECT_EQ(c.ack_at(2 * SEG), 1);
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_CWR);
	c.send_spaced(1);
	EXPECT_EQ(c.ack_at(5 * SEG), 1);
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Open);
	EXPECT_EQ(tp->snd_cwnd, 5U);
}

OVTEST(tcp_loss, a_lost_mtu_probe_shrinks_the_search_instead_of_the_window)
{
	loss_conn c(false);
	struct tcp_sock *tp = c.c_tp();
	struct inet_connection_sock *icsk = inet_csk(c.sk);
	c.send_spaced(5);
	icsk->icsk_mtup.probe_size = 1400;
	icsk->icsk_mtup.search_high = 1500;
	tp->mtu_probe.probe_seq_start = ISS;
	tp->mtu_probe.probe_seq_end = ISS + SEG;
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(c.ack_at(0), 1);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPMTUPFAIL), 1UL);
	EXPECT_EQ(icsk->icsk_mtup.probe_size, 0);
	EXPECT_EQ(icsk->icsk_mtup.search_high, 1399);
	EXPECT_EQ(netstat(c.net(), OVRIN_MIB_TCPRENORECOVERY), 0UL);
	// The head goes again at the old size, the window a segment wider
	// and the threshold as it was.
	EXPECT_EQ(inet_csk(c.sk)->icsk_ca_state, TCP_CA_Loss);
	EXPECT_EQ(tp->snd_ssthresh, 8U);
	EXPECT_EQ(tp->snd_cwnd, 11U);
}
