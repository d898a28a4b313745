// RACK: time-based loss detection.  The send time of the most recently
// delivered packet is remembered; a packet sent before it and still not
// delivered after that delivery's RTT plus a reordering window is lost.
// The window grows in steps of a quarter of the minimum RTT when D-SACKs
// show spurious retransmissions; packets not yet old enough arm the
// reordering timer.
#include "tcp_loss_internal.h"

#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/list.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>

using ovrin::max;
using ovrin::min;
using namespace tcploss;

namespace {

// A widened window is held for this many recoveries.
constexpr u8 RACK_RECOVERY_THRESH = 16;

// The reordering window (us): none before any reordering was seen when
// recovering, or when enough duplicates arrived for the classic rule.
u32 reo_wnd(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (!tp->reord_seen) {
		if (inet_csk(sk)->icsk_ca_state >= TCP_CA_Recovery)
			return 0;
		if (tp->sacked_out >= tp->reordering &&
		    !(READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_recovery) & TCP_RACK_NO_DUPTHRESH))
			return 0;
	}
	return min((min_rtt(tp) >> 2) * tp->rack.reo_wnd_steps, tp->srtt_us >> 3);
}

// Walks the packets in send order up to the recorded delivery: those
// past their time are lost and leave the list; *reo_timeout gets the
// longest wait of the others (0: none).
void detect_loss(struct sock *sk, u32 *reo_timeout)
{
	struct tcp_sock *tp = tcp_sk(sk);
	*reo_timeout = 0;
	const u32 wnd = reo_wnd(sk);
	struct sk_buff *skb, *n;
	list_for_each_entry_safe(skb, n, &tp->tsorted_sent_queue, tcp_tsorted_anchor) {
		struct tcp_skb_cb *scb = TCP_SKB_CB(skb);
		// Lost and not yet resent: nothing more to learn from it.
		if ((scb->sacked & TCPCB_LOST) && !(scb->sacked & TCPCB_SACKED_RETRANS))
			continue;
		if (!sent_after(tp->rack.mstamp, tcp_skb_timestamp_us(skb), tp->rack.end_seq, scb->end_seq))
			break;
		const s32 remaining = tcp_rack_skb_timeout(tp, skb, wnd);
		if (remaining <= 0) {
			tcp_mark_skb_lost(sk, skb);
			list_del_init(&skb->tcp_tsorted_anchor);
		} else {
			*reo_timeout = max(*reo_timeout, u32(remaining));
		}
	}
}

} // namespace

extern "C" {

void tcp_rack_advance(struct tcp_sock *tp, u8 sacked, u32 end_seq, u64 xmit_time)
{
	const u32 rtt_us = stamp_us_delta(tp->tcp_mstamp, xmit_time);
	// Shorter than any RTT seen and the packet was resent: the
	// delivery may be the original's.
	if (rtt_us < min_rtt(tp) && (sacked & TCPCB_RETRANS))
		return;
	tp->rack.advanced = 1;
	tp->rack.rtt_us = rtt_us;
	if (sent_after(xmit_time, tp->rack.mstamp, end_seq, tp->rack.end_seq)) {
		tp->rack.mstamp = xmit_time;
		tp->rack.end_seq = end_seq;
	}
}

s32 tcp_rack_skb_timeout(struct tcp_sock *tp, struct sk_buff *skb, u32 reo_wnd)
{
	return s32(tp->rack.rtt_us + reo_wnd - stamp_us_delta(tp->tcp_mstamp, tcp_skb_timestamp_us(skb)));
}

bool tcp_rack_mark_lost(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!tp->rack.advanced)
		return false;
	tp->rack.advanced = 0;
	u32 wait;
	detect_loss(sk, &wait);
	if (!wait)
		return false;
	// The timer fires a little after the oldest pending packet's time,
	// never later than the RTO.
	struct inet_connection_sock *icsk = inet_csk(sk);
	const unsigned long when = usecs_to_jiffies(wait + TCP_TIMEOUT_MIN_US);
	if (when > icsk->icsk_rto)
		pr_debug("reset_xmit_timer: sk=%p %d when=0x%lx, caller=%p\n", static_cast<void *>(sk),
			 ICSK_TIME_REO_TIMEOUT, when, __builtin_return_address(0));
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_REO_TIMEOUT, when, icsk->icsk_rto);
	return true;
}

void tcp_rack_reo_timeout(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	const u32 prior_inflight = tcp_packets_in_flight(tp);
	u32 wait;
	detect_loss(sk, &wait);
	if (prior_inflight != tcp_packets_in_flight(tp)) {
		if (inet_csk(sk)->icsk_ca_state != TCP_CA_Recovery) {
			tcp_enter_recovery(sk, false);
			if (!inet_csk(sk)->icsk_ca_ops->cong_control)
				tcp_cwnd_reduction(sk, 1, 0);
		}
		tcp_xmit_retransmit_queue(sk);
	}
	if (inet_csk(sk)->icsk_pending != ICSK_TIME_RETRANS)
		tcp_rearm_rto(sk);
}

// A D-SACK seen at least one RTT after the last widening widens the
// window by one step and holds it; once the hold is spent it shrinks
// back to one step.
void tcp_rack_update_reo_wnd(struct sock *sk, struct rate_sample *rs)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if ((READ_ONCE(sock_net(sk)->ipv4.sysctl_tcp_recovery) & TCP_RACK_STATIC_REO_WND) || !rs->prior_delivered)
		return;
	if (before(rs->prior_delivered, tp->rack.last_delivered))
		tp->rack.dsack_seen = 0;
	if (tp->rack.dsack_seen) {
		tp->rack.reo_wnd_steps = u8(min(0xFFU, tp->rack.reo_wnd_steps + 1U));
		tp->rack.dsack_seen = 0;
		tp->rack.last_delivered = tp->delivered;
		tp->rack.reo_wnd_persist = RACK_RECOVERY_THRESH;
	} else if (!tp->rack.reo_wnd_persist) {
		tp->rack.reo_wnd_steps = 1;
	}
}

} // extern "C"
