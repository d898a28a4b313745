// Loss recovery: the congestion-avoidance state machine of a connection
// (Open, Disorder, CWR, Recovery, Loss), run for every dubious ACK.  It
// decides when data is lost (duplicate ACKs without SACK, the SACK
// scoreboard or RACK), enters fast recovery and the loss state, cuts the
// window with proportional rate reduction, undoes cuts that time stamps,
// D-SACK or F-RTO show were spurious, and keeps the reordering degree.
#include "tcp_loss_internal.h"
#include "tcp_output_internal.h"

#include <ovrin/inet_connection_sock.h>
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/printk.h>

using ovrin::max;
using ovrin::min;
using namespace tcploss;

namespace {

// D-SACK undo holds the RACK window for this many recoveries.
constexpr u8 RACK_RECOVERY_THRESH = 16;

void count_delivered(struct tcp_sock *tp, u32 delivered, bool ece_ack)
{
	tp->delivered += delivered;
	if (ece_ack)
		tp->delivered_ce += delivered;
}

void clear_retrans_hints(struct tcp_sock *tp)
{
	tp->lost_skb_hint = nullptr;
	tp->retransmit_skb_hint = nullptr;
}

void ecn_queue_cwr(struct tcp_sock *tp)
{
	if (tp->ecn_flags & TCP_ECN_OK)
		tp->ecn_flags |= TCP_ECN_QUEUE_CWR;
}

// Anything this episode retransmitted still unaccounted for.
bool any_retrans_done(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (tp->retrans_out)
		return true;
	const struct sk_buff *skb = tcp_rtx_queue_head(sk);
	return skb && (TCP_SKB_CB(skb)->sacked & TCPCB_EVER_RETRANS);
}

void retrans_stamp_cleanup(struct sock *sk)
{
	if (!any_retrans_done(sk))
		tcp_sk(sk)->retrans_stamp = 0;
}

void init_undo(struct tcp_sock *tp)
{
	tp->undo_marker = tp->snd_una;
	tp->undo_retrans = int(tp->retrans_out);
	// A retransmitting loss probe still out may prove the episode
	// spurious as well.
	if (tp->tlp_high_seq && tp->tlp_retrans)
		tp->undo_retrans++;
	if (!tp->undo_retrans)
		tp->undo_retrans = -1;
}

// The peer echoes a time stamp older than the first retransmission: the
// original arrived, it was only delayed.  With nothing retransmitted
// there is nothing to disprove either.
bool packet_delayed(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (tp->retrans_stamp && tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr &&
	    before(tp->rx_opt.rcv_tsecr, tp->retrans_stamp))
		return true;
	return !tp->retrans_stamp && sk->sk_state != TCP_SYN_SENT;
}

bool may_undo(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	return tp->undo_marker && (!tp->undo_retrans || packet_delayed(sk));
}

void undo_cwnd_reduction(struct sock *sk, bool unmark_loss)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (unmark_loss) {
		for (struct sk_buff *skb = tcp_rtx_queue_head(sk); skb; skb = rtx_next(skb))
			TCP_SKB_CB(skb)->sacked &= u8(~TCPCB_LOST);
		tp->lost_out = 0;
		clear_retrans_hints(tp);
	}
	if (tp->prior_ssthresh) {
		tp->snd_cwnd = inet_csk(sk)->icsk_ca_ops->undo_cwnd(sk);
		if (tp->prior_ssthresh > tp->snd_ssthresh) {
			tp->snd_ssthresh = tp->prior_ssthresh;
			tp->ecn_flags &= u8(~TCP_ECN_QUEUE_CWR);
		}
	}
	tp->snd_cwnd_stamp = u32(jiffies);
	tp->undo_marker = 0;
	tp->rack.advanced = 1;
}

void reset_reno_sack(struct tcp_sock *tp)
{
	tp->sacked_out = 0;
}

// Without SACK, duplicate ACKs beyond what can be outstanding show
// reordering: the count is cut back and the degree raised.
void check_reno_reordering(struct sock *sk, u32 addend)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 holes = min(max(tp->lost_out, 1U), tp->packets_out);
	if (tp->sacked_out + holes <= tp->packets_out)
		return;
	tp->sacked_out = tp->packets_out - holes;
	tp->reordering = min(tp->packets_out + addend, u32(READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_max_reordering)));
	tp->reord_seen++;
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPRENOREORDER);
}

// The state after an ACK that needs no recovery: Disorder while anything
// is SACKed, lost or retransmitted, else Open.
void try_keep_open(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u8 state = tp->sacked_out + tp->lost_out || any_retrans_done(sk) ? TCP_CA_Disorder : TCP_CA_Open;
	if (inet_csk(sk)->icsk_ca_state != state) {
		tcp_set_ca_state(sk, state);
		tp->high_seq = tp->snd_nxt;
	}
}

// Full undo at the end of an episode.  True when the state is held: a
// NewReno sender stays until something above high_seq is acknowledged.
bool try_undo_recovery(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (may_undo(sk)) {
		undo_cwnd_reduction(sk, false);
		NET_INC_STATS(sock_net(sk), inet_csk(sk)->icsk_ca_state == TCP_CA_Loss ? OVRIN_MIB_TCPLOSSUNDO
										       : OVRIN_MIB_TCPFULLUNDO);
	} else if (tp->rack.reo_wnd_persist) {
		tp->rack.reo_wnd_persist--;
	}
	if (tp->snd_una == tp->high_seq && !is_sack(tp)) {
		retrans_stamp_cleanup(sk);
		return true;
	}
	tcp_set_ca_state(sk, TCP_CA_Open);
	tp->is_sack_reneg = 0;
	return false;
}

// Every retransmission was reported duplicate.
bool try_undo_dsack(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!tp->undo_marker || tp->undo_retrans)
		return false;
	tp->rack.reo_wnd_persist = min<u8>(RACK_RECOVERY_THRESH, u8(tp->rack.reo_wnd_persist + 1));
	undo_cwnd_reduction(sk, false);
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPDSACKUNDO);
	return true;
}

// Undo of a timeout, proved by F-RTO or by the undo rules.
bool try_undo_loss(struct sock *sk, bool frto_undo)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!frto_undo && !may_undo(sk))
		return false;
	undo_cwnd_reduction(sk, true);
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPLOSSUNDO);
	if (frto_undo)
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPSPURIOUSRTOS);
	inet_csk(sk)->icsk_retransmits = 0;
	if (frto_undo || is_sack(tp)) {
		tcp_set_ca_state(sk, TCP_CA_Open);
		tp->is_sack_reneg = 0;
	}
	return true;
}

// A partial ACK in Recovery: undo when the retransmissions were not
// needed; else the ACK forces the next retransmission.
bool try_undo_partial(struct sock *sk, u32 prior_snd_una, bool *do_lost)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (tp->undo_marker && packet_delayed(sk)) {
		tcp_check_sack_reordering(sk, prior_snd_una, 1);
		// Wait for the ACKs of the retransmissions still out.
		if (tp->retrans_out)
			return true;
		retrans_stamp_cleanup(sk);
		undo_cwnd_reduction(sk, true);
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPPARTIALUNDO);
		try_keep_open(sk);
		return true;
	}
	*do_lost = after(tcp_highest_sack_seq(tp), tp->snd_una + tp->reordering * tp->mss_cache);
	return false;
}

bool time_to_recover(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (tp->lost_out)
		return true;
	return !is_rack(sk) && tp->sacked_out + 1 > tp->reordering;
}

// Marks lost the head packets up to packets SACKed ones (just the head
// with mark_head), resuming from the hint of the previous walk.
void mark_head_lost(struct sock *sk, int packets, bool mark_head)
{
	struct tcp_sock *tp = tcp_sk(sk);
	WARN_ON(packets > int(tp->packets_out));
	struct sk_buff *skb = tp->lost_skb_hint;
	int cnt;
	if (skb) {
		if (mark_head && after(TCP_SKB_CB(skb)->seq, tp->snd_una))
			return;
		cnt = tp->lost_cnt_hint;
	} else {
		skb = tcp_rtx_queue_head(sk);
		cnt = 0;
	}
	for (; skb; skb = rtx_next(skb)) {
		tp->lost_skb_hint = skb;
		tp->lost_cnt_hint = cnt;
		if (after(TCP_SKB_CB(skb)->end_seq, tp->snd_nxt))
			break;
		if (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED)
			cnt += tcp_skb_pcount(skb);
		if (cnt > packets)
			break;
		if (!(TCP_SKB_CB(skb)->sacked & TCPCB_LOST))
			tcp_mark_skb_lost(sk, skb);
		if (mark_head)
			break;
	}
	verify_left_out(tp);
}

// NewReno: the head is lost once enough duplicates came in (or, in
// Recovery, on every partial ACK); only its first segment is resent.
void newreno_mark_lost(struct sock *sk, bool snd_una_advanced)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u8 state = inet_csk(sk)->icsk_ca_state;
	if (!((state < TCP_CA_Recovery && tp->sacked_out >= tp->reordering) ||
	      (state == TCP_CA_Recovery && snd_una_advanced)))
		return;
	struct sk_buff *skb = tcp_rtx_queue_head(sk);
	if (TCP_SKB_CB(skb)->sacked & TCPCB_LOST)
		return;
	const unsigned int mss = tcp_skb_mss(skb);
	// A failed split leaves the packet whole; it is lost all the same.
	if (tcp_skb_pcount(skb) > 1 && skb->len > mss)
		tcp_fragment(sk, TCP_FRAG_IN_RTX_QUEUE, skb, mss, mss, GFP_ATOMIC);
	tcp_mark_skb_lost(sk, skb);
}

void identify_packet_loss(struct sock *sk, int *ack_flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (tcp_rtx_queue_empty(sk))
		return;
	if (!is_sack(tp)) {
		newreno_mark_lost(sk, *ack_flag & ACKF_SND_UNA_ADVANCED);
	} else if (is_rack(sk)) {
		const u32 prior_retrans = tp->retrans_out;
		if (tcp_rack_mark_lost(sk))
			*ack_flag &= ~ACKF_SET_XMIT_TIMER;
		if (prior_retrans > tp->retrans_out)
			*ack_flag |= ACKF_LOST_RETRANS;
	}
}

// The ACKs after a timeout: F-RTO's verdict, the end of the episode, and
// retransmission of what is still lost.
void process_loss(struct sock *sk, int flag, int num_dupack, int *rexmit)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const bool recovered = !before(tp->snd_una, tp->high_seq);
	if (((flag & ACKF_SND_UNA_ADVANCED) || tp->fastopen_rsk) && try_undo_loss(sk, false))
		return;
	if (tp->frto) {
		// Data never retransmitted was (S)ACKed: the timeout was
		// spurious.
		if ((flag & ACKF_ORIG_SACK_ACKED) && try_undo_loss(sk, true))
			return;
		if (after(tp->snd_nxt, tp->high_seq)) {
			// New data went out after the timeout; a SACK or a
			// duplicate now means the loss was real.
			if ((flag & ACKF_DATA_SACKED) || num_dupack)
				tp->frto = 0;
		} else if ((flag & ACKF_SND_UNA_ADVANCED) && !recovered) {
			tp->high_seq = tp->snd_nxt;
			// Send new data and see what the next ACK says.
			if (!tcp_write_queue_empty(sk) && after(tcp_wnd_end(tp), tp->snd_nxt)) {
				*rexmit = REXMIT_NEW;
				return;
			}
			tp->frto = 0;
		}
	}
	if (recovered) {
		try_undo_recovery(sk);
		return;
	}
	if (!is_sack(tp)) {
		if (after(tp->snd_nxt, tp->high_seq) && num_dupack)
			tcp_add_reno_sack(sk, num_dupack, flag & ACKF_ECE);
		else if (flag & ACKF_SND_UNA_ADVANCED)
			reset_reno_sack(tp);
	}
	*rexmit = REXMIT_LOST;
}

void mtup_probe_failed(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_mtup.search_high = icsk->icsk_mtup.probe_size - 1;
	icsk->icsk_mtup.probe_size = 0;
	NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPMTUPFAIL);
}

// Everything out is lost on a timeout, except, with RACK, packets sent
// too recently to tell.  A SACKed head means the receiver dropped what
// it SACKed: every mark goes.
void timeout_mark_lost(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *head = tcp_rtx_queue_head(sk);
	const bool reneged = head && (TCP_SKB_CB(head)->sacked & TCPCB_SACKED_ACKED);
	if (reneged) {
		NET_INC_STATS(sock_net(sk), OVRIN_MIB_TCPSACKRENEGING);
		tp->sacked_out = 0;
		tp->is_sack_reneg = 1;
	} else if (!is_sack(tp)) {
		reset_reno_sack(tp);
	}
	const bool rack = is_rack(sk);
	for (struct sk_buff *skb = head; skb; skb = rtx_next(skb)) {
		if (reneged)
			TCP_SKB_CB(skb)->sacked &= u8(~TCPCB_SACKED_ACKED);
		else if (rack && skb != head && tcp_rack_skb_timeout(tp, skb, 0) > 0)
			continue;
		tcp_mark_skb_lost(sk, skb);
	}
	verify_left_out(tp);
	clear_retrans_hints(tp);
}

} // namespace

extern "C" {

void tcp_clear_retrans(struct tcp_sock *tp)
{
	tp->retrans_out = 0;
	tp->lost_out = 0;
	tp->undo_marker = 0;
	tp->undo_retrans = -1;
	tp->sacked_out = 0;
}

void tcp_mark_skb_lost(struct sock *sk, struct sk_buff *skb)
{
	struct tcp_sock *tp = tcp_sk(sk);
	u8 *sacked = &TCP_SKB_CB(skb)->sacked;
	if (*sacked & TCPCB_SACKED_ACKED)
		return;
	// The retransmission walk starts at the earliest lost packet.
	if ((!tp->retransmit_skb_hint && tp->retrans_out >= tp->lost_out) ||
	    (tp->retransmit_skb_hint && before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->retransmit_skb_hint)->seq)))
		tp->retransmit_skb_hint = skb;
	const u32 pcount = u32(tcp_skb_pcount(skb));
	if (*sacked & TCPCB_LOST) {
		// A retransmission lost in turn.
		if (*sacked & TCPCB_SACKED_RETRANS) {
			*sacked &= u8(~TCPCB_SACKED_RETRANS);
			tp->retrans_out -= pcount;
			NET_ADD_STATS(sock_net(sk), OVRIN_MIB_TCPLOSTRETRANSMIT, pcount);
			tp->lost += pcount;
		}
	} else {
		tp->lost_out += pcount;
		*sacked |= TCPCB_LOST;
		tp->lost += pcount;
	}
}

void tcp_check_sack_reordering(struct sock *sk, u32 low_seq, int ts)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 fack = tcp_highest_sack_seq(tp);
	if (!before(low_seq, fack))
		return;
	const u32 metric = fack - low_seq;
	if (tp->mss_cache && metric > tp->reordering * tp->mss_cache) {
		const u32 segs = (metric + tp->mss_cache - 1) / tp->mss_cache;
		tp->reordering = min(segs, u32(READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_max_reordering)));
	}
	tp->reord_seen++;
	NET_INC_STATS(sock_net(sk), ts ? OVRIN_MIB_TCPTSREORDER : OVRIN_MIB_TCPSACKREORDER);
}

void tcp_add_reno_sack(struct sock *sk, int num_dupack, bool ece_ack)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (num_dupack <= 0)
		return;
	const u32 prior_sacked = tp->sacked_out;
	tp->sacked_out += u32(num_dupack);
	check_reno_reordering(sk, 0);
	const s32 delivered = s32(tp->sacked_out - prior_sacked);
	if (delivered > 0)
		count_delivered(tp, u32(delivered), ece_ack);
	verify_left_out(tp);
}

void tcp_remove_reno_sacks(struct sock *sk, int acked, bool ece_ack)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (acked > 0) {
		count_delivered(tp, u32(max(acked - int(tp->sacked_out), 1)), ece_ack);
		if (u32(acked - 1) >= tp->sacked_out)
			tp->sacked_out = 0;
		else
			tp->sacked_out -= u32(acked - 1);
	}
	check_reno_reordering(sk, u32(max(acked, 0)));
	verify_left_out(tp);
}

void tcp_init_cwnd_reduction(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	tp->high_seq = tp->snd_nxt;
	tp->tlp_high_seq = 0;
	tp->snd_cwnd_cnt = 0;
	tp->prior_cwnd = tp->snd_cwnd;
	tp->prr_delivered = 0;
	tp->prr_out = 0;
	tp->snd_ssthresh = inet_csk(sk)->icsk_ca_ops->ssthresh(sk);
	ecn_queue_cwr(tp);
}

// Proportional rate reduction: while more is in flight than the new
// threshold, send in proportion to what is delivered; below it, grow
// back towards the threshold (by one more than delivered when
// retransmissions are getting through).
void tcp_cwnd_reduction(struct sock *sk, int newly_acked_sacked, int flag)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (newly_acked_sacked <= 0 || WARN_ON_ONCE(!tp->prior_cwnd))
		return;
	const int in_flight = int(tcp_packets_in_flight(tp));
	const int delta = int(tp->snd_ssthresh) - in_flight;
	tp->prr_delivered += u32(newly_acked_sacked);
	int sndcnt;
	if (delta < 0) {
		const u64 dividend = u64(tp->snd_ssthresh) * tp->prr_delivered + tp->prior_cwnd - 1;
		sndcnt = int(div_u64(dividend, tp->prior_cwnd)) - int(tp->prr_out);
	} else if ((flag & (ACKF_RETRANS_DATA_ACKED | ACKF_LOST_RETRANS)) == ACKF_RETRANS_DATA_ACKED) {
		sndcnt = min(delta, max(int(tp->prr_delivered - tp->prr_out), newly_acked_sacked) + 1);
	} else {
		sndcnt = min(delta, newly_acked_sacked);
	}
	// The first ACK of the reduction always lets the fast retransmit go.
	sndcnt = max(sndcnt, tp->prr_out ? 0 : 1);
	tp->snd_cwnd = u32(in_flight + sndcnt);
}

void tcp_end_cwnd_reduction(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (inet_csk(sk)->icsk_ca_ops->cong_control)
		return;
	// A reduction that was undone keeps the restored window.
	if (tp->snd_ssthresh < TCP_INFINITE_SSTHRESH &&
	    (inet_csk(sk)->icsk_ca_state == TCP_CA_CWR || tp->undo_marker)) {
		tp->snd_cwnd = tp->snd_ssthresh;
		tp->snd_cwnd_stamp = u32(jiffies);
	}
	tcp_ca_event(sk, CA_EVENT_COMPLETE_CWR);
}

void tcp_enter_cwr(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	tp->prior_ssthresh = 0;
	if (inet_csk(sk)->icsk_ca_state < TCP_CA_CWR) {
		tp->undo_marker = 0;
		tcp_init_cwnd_reduction(sk);
		tcp_set_ca_state(sk, TCP_CA_CWR);
	}
}

void tcp_try_to_open(struct sock *sk, int flag)
{
	verify_left_out(tcp_sk(sk));
	retrans_stamp_cleanup(sk);
	if (flag & ACKF_ECE)
		tcp_enter_cwr(sk);
	if (inet_csk(sk)->icsk_ca_state != TCP_CA_CWR)
		try_keep_open(sk);
}

void tcp_enter_recovery(struct sock *sk, bool ece_ack)
{
	struct tcp_sock *tp = tcp_sk(sk);
	retrans_stamp_cleanup(sk);
	NET_INC_STATS(sock_net(sk), is_sack(tp) ? OVRIN_MIB_TCPSACKRECOVERY : OVRIN_MIB_TCPRENORECOVERY);
	tp->prior_ssthresh = 0;
	init_undo(tp);
	if (!tcp_in_cwnd_reduction(sk)) {
		// A congestion signal from the network is never undone.
		if (!ece_ack)
			tp->prior_ssthresh = tcp_current_ssthresh(sk);
		tcp_init_cwnd_reduction(sk);
	}
	tcp_set_ca_state(sk, TCP_CA_Recovery);
}

void tcp_enter_loss(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	struct net *net = sock_net(sk);
	const bool new_recovery = icsk->icsk_ca_state < TCP_CA_Recovery;
	timeout_mark_lost(sk);
	// A new episode (not a timeout repeated within Loss): the undo
	// point and the reduced threshold.
	if (icsk->icsk_ca_state <= TCP_CA_Disorder || !before(tp->snd_una, tp->high_seq) ||
	    (icsk->icsk_ca_state == TCP_CA_Loss && !icsk->icsk_retransmits)) {
		tp->prior_ssthresh = tcp_current_ssthresh(sk);
		tp->prior_cwnd = tp->snd_cwnd;
		tp->snd_ssthresh = icsk->icsk_ca_ops->ssthresh(sk);
		tcp_ca_event(sk, CA_EVENT_LOSS);
		init_undo(tp);
	}
	tp->snd_cwnd = tcp_packets_in_flight(tp) + 1;
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = u32(jiffies);
	// A timeout after many duplicate ACKs: the reordering degree was
	// overestimated.
	const u8 reordering = u8(READ_ONCE(net->ipv4.sysctl_tcp_reordering));
	if (icsk->icsk_ca_state <= TCP_CA_Disorder && tp->sacked_out >= reordering)
		tp->reordering = min(tp->reordering, u32(reordering));
	tcp_set_ca_state(sk, TCP_CA_Loss);
	tp->high_seq = tp->snd_nxt;
	ecn_queue_cwr(tp);
	// F-RTO may prove this timeout spurious, unless it repeats one of
	// a recovery or a path-MTU probe is out.
	tp->frto = READ_ONCE(net->ipv4.sysctl_tcp_frto) && (new_recovery || icsk->icsk_retransmits) &&
		   !icsk->icsk_mtup.probe_size;
}

void tcp_try_undo_spurious_syn(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 syn_stamp = tp->retrans_stamp;
	if (tp->undo_marker && syn_stamp && tp->rx_opt.saw_tstamp && syn_stamp == tp->rx_opt.rcv_tsecr)
		tp->undo_marker = 0;
}

void tcp_fastretrans_alert(struct sock *sk, u32 prior_snd_una, int num_dupack, int *ack_flag, int *rexmit)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	struct tcp_sock *tp = tcp_sk(sk);
	const int flag = *ack_flag;
	const bool ece_ack = flag & ACKF_ECE;
	bool fast_rexmit = false;
	bool do_lost = num_dupack || ((flag & ACKF_DATA_SACKED) &&
				      after(tcp_highest_sack_seq(tp), tp->snd_una + tp->reordering * tp->mss_cache));

	if (!tp->packets_out && tp->sacked_out)
		tp->sacked_out = 0;
	if (ece_ack)
		tp->prior_ssthresh = 0;
	// The receiver dropped data it had SACKed: give it time to send
	// ACKs for the repaired data before retransmitting it all.
	if ((flag & ACKF_SACK_RENEGING) && (flag & ACKF_SND_UNA_ADVANCED)) {
		const unsigned long delay = max(usecs_to_jiffies(tp->srtt_us >> 4), msecs_to_jiffies(10));
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, delay, TCP_RTO_MAX);
		*ack_flag &= ~ACKF_SET_XMIT_TIMER;
		return;
	}
	verify_left_out(tp);

	// The end of an episode.
	if (icsk->icsk_ca_state == TCP_CA_Open) {
		WARN_ON(tp->retrans_out != 0 && !tp->syn_data);
		tp->retrans_stamp = 0;
	} else if (!before(tp->snd_una, tp->high_seq)) {
		switch (icsk->icsk_ca_state) {
		case TCP_CA_CWR:
			// Leave CWR once something sent after the cut is
			// acknowledged.
			if (tp->snd_una != tp->high_seq) {
				tcp_end_cwnd_reduction(sk);
				tcp_set_ca_state(sk, TCP_CA_Open);
			}
			break;
		case TCP_CA_Recovery:
			if (!is_sack(tp))
				reset_reno_sack(tp);
			if (try_undo_recovery(sk))
				return;
			tcp_end_cwnd_reduction(sk);
			break;
		default:
			break;
		}
	}

	switch (icsk->icsk_ca_state) {
	case TCP_CA_Recovery:
		if (!(flag & ACKF_SND_UNA_ADVANCED)) {
			if (!is_sack(tp))
				tcp_add_reno_sack(sk, num_dupack, ece_ack);
		} else if (try_undo_partial(sk, prior_snd_una, &do_lost)) {
			return;
		}
		if (try_undo_dsack(sk))
			tcp_try_to_open(sk, flag);
		identify_packet_loss(sk, ack_flag);
		if (icsk->icsk_ca_state != TCP_CA_Recovery) {
			// An undo left Recovery; evident loss starts another.
			if (!time_to_recover(sk))
				return;
			tcp_enter_recovery(sk, ece_ack);
		}
		break;
	case TCP_CA_Loss:
		process_loss(sk, flag, num_dupack, rexmit);
		identify_packet_loss(sk, ack_flag);
		if (!(icsk->icsk_ca_state == TCP_CA_Open || (*ack_flag & ACKF_LOST_RETRANS)))
			return;
		// The timeout was undone or retransmissions were lost again.
		[[fallthrough]];
	default:
		if (!is_sack(tp)) {
			if (flag & ACKF_SND_UNA_ADVANCED)
				reset_reno_sack(tp);
			tcp_add_reno_sack(sk, num_dupack, ece_ack);
		}
		if (icsk->icsk_ca_state <= TCP_CA_Disorder)
			try_undo_dsack(sk);
		identify_packet_loss(sk, ack_flag);
		if (!time_to_recover(sk)) {
			tcp_try_to_open(sk, flag);
			return;
		}
		// A lost path-MTU probe is no congestion: the search range
		// shrinks and the probe's data goes out again at the old size.
		if (icsk->icsk_ca_state < TCP_CA_CWR && icsk->icsk_mtup.probe_size &&
		    tp->snd_una == tp->mtu_probe.probe_seq_start) {
			mtup_probe_failed(sk);
			tp->snd_cwnd++;
			tcp_simple_retransmit(sk);
			return;
		}
		tcp_enter_recovery(sk, ece_ack);
		fast_rexmit = true;
	}

	if (!is_rack(sk) && do_lost && is_sack(tp)) {
		const int sacked_upto = int(tp->sacked_out) - int(tp->reordering);
		if (sacked_upto >= 0)
			mark_head_lost(sk, sacked_upto, false);
		else if (fast_rexmit)
			mark_head_lost(sk, 1, true);
	}
	*rexmit = REXMIT_LOST;
}

} // extern "C"
